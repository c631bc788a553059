// The shell's own commands (app, event, window, webview), as the rows of
// rules/command_table.h name them. Positions and sizes are answered in physical pixels
// ({x, y}, {width, height}), the backend's logical ones times the scale it reports.
// Commands run on the UI thread, inside the dispatch.
#include <array>

#include "bridge/command_args.h"
#include "core/app_core.h"
#include "rules/command_table.h"

namespace kaldo::shell::core {
namespace {

using nlohmann::json;
using Outcome = CommandResult;
using rules::Run;

Outcome fail(std::string text) { return CommandResult::failure(std::move(text)); }

// These two helpers give the answer's shape and do no scaling: callers multiply by the scale
// first.
json point(double x, double y) { return json{{"x", x}, {"y", y}}; }
json extent(double width, double height) { return json{{"width", width}, {"height", height}}; }

// Uses the monitor's own scale, not that of the window asked about: a 1440 × 900 area at scale 2
// is reported as 2880 × 1800. An absent monitor gives null, and a monitor without a name keeps its
// "name" key with a null value.
json monitor_json(const std::optional<core::MonitorFacts>& monitor) {
    if (!monitor) return nullptr;
    const double scale = monitor->scale;
    const auto& area = monitor->area;
    const auto& work = monitor->work_area;
    return json{{"name", monitor->name ? json(*monitor->name) : json(nullptr)},
                {"position", point(area.x * scale, area.y * scale)},
                {"size", extent(area.width * scale, area.height * scale)},
                {"scale_factor", scale},
                {"work_area",
                 {{"position", point(work.x * scale, work.y * scale)},
                  {"size", extent(work.width * scale, work.height * scale)}}}};
}

// Holds references alone, so it must not outlive the dispatch that built it; a handler that
// deferred work would have to copy what it needs.
struct Call {
    AppCore& core;
    const Caller& caller;
    const json& args;
};

// Serves both scopes, app and event, and both directions. The listener is tied to the calling
// webview, never to one named in the arguments, and carries that webview's current generation, so
// adding and removing build the same value as long as the generation has not changed.
Outcome listener_command(const Call& call, bridge::ListenerScope scope, bool add) {
    auto listen = bridge::read_listen_args(call.args);
    if (!listen) return fail(std::move(listen.error()));
    auto* webview = call.core.find_webview(call.caller.webview_label);
    if (webview == nullptr) return fail("La webview « " + call.caller.webview_label + " » n'existe plus.");
    bridge::Listener listener{webview->label, webview->generation, scope, listen->event, listen->handler};
    if (add) {
        call.core.listeners.add(std::move(listener));
        // The page gets back the handler it sent. It is still intact here because the listener was
        // built from copies of the event and handler.
        return Outcome::of(listen->handler);
    }
    call.core.listeners.remove(listener);
    return Outcome::of(nullptr);
}

Outcome emit_command(const Call& call) {
    auto emit = bridge::read_emit_args(call.args);
    if (!emit) return fail(std::move(emit.error()));
    // No target is passed, unlike in emit_to_command, which names one webview.
    call.core.emit_event(bridge::ListenerScope::event, emit->event, emit->payload, std::nullopt);
    return Outcome::of(nullptr);
}

Outcome emit_to_command(const Call& call) {
    auto emit = bridge::read_emit_to_args(call.args);
    if (!emit) return fail(std::move(emit.error()));
    // Checked before emitting so that an unknown target is answered with an error instead of a
    // success that reached nobody.
    if (call.core.find_webview(emit->target) == nullptr) return fail("La webview « " + emit->target + " » n'existe pas.");
    call.core.emit_event(bridge::ListenerScope::event, emit->emit.event, emit->emit.payload, emit->target);
    return Outcome::of(nullptr);
}

// Runs for both window:create and webview:create_webview_window, which therefore read the same
// arguments. Success answers null, not the new label.
Outcome create_command(const Call& call) {
    auto spec = bridge::read_window_spec(call.args);
    if (!spec) return fail(std::move(spec.error()));
    if (auto created = call.core.create_window(*spec); !created) return fail(std::move(created.error()));
    return Outcome::of(nullptr);
}

Outcome window_list(const Call& call) {
    // Starting from an explicit array makes the answer [] when there are no windows; a default
    // json value would be null.
    json labels = json::array();
    for (const auto& [label, window] : call.core.windows) labels.push_back(label);
    return Outcome::of(std::move(labels));
}

Outcome webview_list(const Call& call) {
    json webviews = json::array();
    for (const auto& [label, window] : call.core.windows) {
        // Each window contributes exactly one webview, the one it holds, so this list has as many
        // entries as window_list.
        webviews.push_back({{"label", window->webview.label}, {"window_label", window->webview.window_label}});
    }
    return Outcome::of(std::move(webviews));
}

// The webview a command is about (args.label, else the caller's), through `then`.
template <class Then>
Outcome on_webview(const Call& call, Then then) {
    // The fallback is the caller's webview label, whereas window_query falls back to its window
    // label. The callback runs once the core is known to hold that webview.
    auto label = bridge::target_label(call.args, call.caller.webview_label);
    if (!label) return fail(std::move(label.error()));
    if (call.core.find_webview(*label) == nullptr) return fail("La webview « " + *label + " » n'existe pas.");
    return then(*label);
}

Outcome webview_geometry(const Call& call, bool position) {
    return on_webview(call, [&](const std::string& label) {
        const auto facts = call.core.backend->webview_facts(label);
        // The core knowing the label does not settle it: the backend is asked separately and may
        // have no facts to give, which gets the same error.
        if (!facts) return fail("La webview « " + label + " » n'existe pas.");
        const double scale = facts->scale;
        const auto& bounds = facts->bounds;
        return Outcome::of(position ? point(bounds.x * scale, bounds.y * scale)
                                    : extent(bounds.width * scale, bounds.height * scale));
    });
}

Outcome toggle_devtools(const Call& call) {
    return on_webview(call, [&](const std::string& label) {
        // The page is answered with whatever the backend's toggle returns.
        return Outcome::of(call.core.backend->toggle_devtools(label));
    });
}

// A query of one window: the window the call names, and what the backend knows of it.
Outcome window_query(const Call& call, Run run) {
    auto label = bridge::target_label(call.args, call.caller.window_label);
    if (!label) return fail(std::move(label.error()));
    if (call.core.find_window(*label) == nullptr) return fail("La fenêtre « " + *label + " » n'existe pas.");
    auto& backend = *call.core.backend;
    // The toggle, the title change and the platform notions are settled before the facts are
    // fetched, since none of them needs a snapshot of the window. They still require the window to
    // exist.
    if (run == Run::window_toggle_maximize) {
        backend.toggle_maximize(*label);
        return Outcome::of(nullptr);
    }
    if (run == Run::window_set_title) {
        auto title = bridge::read_title_arg(call.args);
        if (!title) return fail(std::move(title.error()));
        backend.set_title(*label, *title);
        return Outcome::of(nullptr);
    }
    // Shared by window:activity_name and window:scene_identifier, which answer null for an
    // existing window.
    if (run == Run::window_platform_notion) return Outcome::of(nullptr);
    const auto facts = backend.window_facts(*label);
    if (!facts) return fail("La fenêtre « " + *label + " » n'existe pas.");
    // The window's own scale, applied to its frames and to the cursor: an inner x of 100 at scale
    // 1.5 is answered as 150. Monitors are converted with their own scale instead.
    const double scale = facts->scale;
    switch (run) {
    case Run::window_scale_factor: return Outcome::of(scale);
    case Run::window_inner_position: return Outcome::of(point(facts->inner.x * scale, facts->inner.y * scale));
    case Run::window_outer_position: return Outcome::of(point(facts->outer.x * scale, facts->outer.y * scale));
    case Run::window_inner_size:
        return Outcome::of(extent(facts->inner.width * scale, facts->inner.height * scale));
    case Run::window_outer_size:
        return Outcome::of(extent(facts->outer.width * scale, facts->outer.height * scale));
    case Run::window_is_fullscreen: return Outcome::of(facts->fullscreen);
    case Run::window_is_minimized: return Outcome::of(facts->minimized);
    case Run::window_is_maximized: return Outcome::of(facts->maximized);
    case Run::window_is_focused: return Outcome::of(facts->focused);
    case Run::window_is_decorated: return Outcome::of(facts->decorated);
    case Run::window_is_resizable: return Outcome::of(facts->resizable);
    case Run::window_is_minimizable: return Outcome::of(facts->minimizable);
    case Run::window_is_closable: return Outcome::of(facts->closable);
    case Run::window_is_visible: return Outcome::of(facts->visible);
    case Run::window_is_enabled: return Outcome::of(facts->enabled);
    case Run::window_is_always_on_top: return Outcome::of(facts->always_on_top);
    case Run::window_title: return Outcome::of(facts->title);
    case Run::window_theme: return Outcome::of(std::string(facts->dark_theme ? "dark" : "light"));
    case Run::window_current_monitor: return Outcome::of(monitor_json(facts->current_monitor));
    case Run::window_primary_monitor: return Outcome::of(monitor_json(facts->primary_monitor));
    case Run::window_available_monitors: {
        json monitors = json::array();
        // monitor_json takes an optional, so each monitor is wrapped in a temporary one holding a
        // copy.
        for (const auto& monitor : facts->monitors) monitors.push_back(monitor_json(monitor));
        return Outcome::of(std::move(monitors));
    }
    case Run::window_monitor_from_point: {
        auto where = bridge::read_point_args(call.args);
        if (!where) return fail(std::move(where.error()));
        for (const auto& monitor : facts->monitors) {
            const double s = monitor.scale;
            const auto& area = monitor.area;
            // The point is compared in physical pixels. Left and top edges are inside, right and
            // bottom ones outside: a monitor at x 0, 1440 wide at scale 2, covers 0 up to but not
            // including 2880. The first match in the backend's order wins, and a point on no
            // monitor gives null.
            if (where->x >= area.x * s && where->x < (area.x + area.width) * s && where->y >= area.y * s &&
                where->y < (area.y + area.height) * s) {
                return Outcome::of(monitor_json(monitor));
            }
        }
        return Outcome::of(nullptr);
    }
    case Run::window_cursor_position: return Outcome::of(point(facts->cursor_x * scale, facts->cursor_y * scale));
    // A default-constructed result is also what Run::none and an unlisted name produce, so an
    // unhandled value is answered as an unknown command.
    default: return Outcome{};
    }
}

// Commands that concern the application, events, webviews or the window list are picked out here;
// the rest go to window_query.
Outcome run(const Call& call, Run what) {
    const auto& manifest = call.core.manifest;
    switch (what) {
    case Run::none:
    case Run::count_: return Outcome{};
    case Run::app_name: return Outcome::of(manifest.product_name);
    case Run::app_version: return Outcome::of(to_string(manifest.version));
    case Run::app_identifier: return Outcome::of(manifest.identifier);
    // How the program was installed is the package's business, not something the
    // running shell can know: it says so rather than guess.
    case Run::app_bundle_type: return Outcome::of(nullptr);
    case Run::app_shell_version: return Outcome::of(std::string(shell_version));
    case Run::app_supports_multiple_windows: return Outcome::of(true);
    case Run::app_register_listener: return listener_command(call, bridge::ListenerScope::app, true);
    case Run::app_remove_listener: return listener_command(call, bridge::ListenerScope::app, false);
    case Run::event_listen: return listener_command(call, bridge::ListenerScope::event, true);
    case Run::event_unlisten: return listener_command(call, bridge::ListenerScope::event, false);
    case Run::event_emit: return emit_command(call);
    case Run::event_emit_to: return emit_to_command(call);
    case Run::webview_list: return webview_list(call);
    case Run::webview_position: return webview_geometry(call, true);
    case Run::webview_size: return webview_geometry(call, false);
    case Run::webview_toggle_devtools: return toggle_devtools(call);
    case Run::webview_create:
    case Run::window_create: return create_command(call);
    case Run::window_list: return window_list(call);
    // A new Run value with no case of its own lands here, and the default keeps the compiler from
    // flagging the omission. It would first be resolved as a window query, so it could fail on the
    // label before reaching the unknown-command answer.
    default: return window_query(call, what);
    }
}

}  // namespace

// Looks the name up exactly and uses the row's run value; the permission column is not read here.
// The Call is a temporary that lasts until run returns, which is long enough for its references.
CommandResult AppCore::run_shell_command(const Caller& caller, std::string_view command, const json& args) {
    const auto* row = rules::find_shell_command(command);
    if (row == nullptr) return Outcome{};
    return run(Call{*this, caller, args}, row->run);
}

}  // namespace kaldo::shell::core
