// The shell's own command modules that this backend provides: app, event, window and
// webview. Positions and sizes are answered in physical pixels ({x, y}, {width, height}),
// as the window's scale factor turns GTK's logical ones into them. Commands run on the
// UI thread, inside the dispatch.
#include <cmath>

#include "bridge/command_args.h"
#include "gtk/app_core.h"

namespace kaldo::shell::gtk {
namespace {

using nlohmann::json;
using Outcome = CommandResult;

// The text travels unchanged to the page: call_shell rejects the call with it, so it has to read
// as a full sentence for whoever sees it there.
Outcome fail(std::string text) { return CommandResult::failure(std::move(text)); }

// Callers multiply by the scale factor before they come here; nothing is rounded or converted. A
// logical x of 100 on a window of scale 2 arrives as 200.
json point(double x, double y) { return json{{"x", x}, {"y", y}}; }
json extent(double width, double height) { return json{{"width", width}, {"height", height}}; }

// The label comes from the Caller that the bridge filled in, not from the call's arguments, so a
// page can only reach its own webview by this way. Null when that webview is no longer in the
// core.
WebviewState* caller_webview(AppCore& core, const Caller& caller) { return core.find_webview(caller.webview_label); }

// app

Outcome listener_command(AppCore& core, const Caller& caller, bridge::ListenerScope scope, bool add,
                         const json& args) {
    // Shared by the app and event modules: scope keeps their listeners apart, and add chooses
    // between registering and removing. The arguments are read first, so malformed ones are
    // reported before the webview is looked up.
    auto listen = bridge::read_listen_args(args);
    if (!listen) return fail(std::move(listen.error()));
    auto* webview = caller_webview(core, caller);
    if (webview == nullptr) return fail("La webview « " + caller.webview_label + " » n'existe plus.");
    // The listener is tied to the page as well as to the webview: begin_page raises the generation
    // at each commit, so a page loaded later builds a different listener even with the same event
    // and handler.
    bridge::Listener listener{webview->label, webview->generation, scope, listen->event, listen->handler};
    if (add) {
        core.listeners.add(std::move(listener));
        // The page gets back the handler it sent, which it needs again to remove the listener,
        // since removal rebuilds the same five fields from its arguments.
        return Outcome::of(listen->handler);
    }
    core.listeners.remove(listener);
    return Outcome::of(nullptr);
}

// The manifest and constant answers need no arguments and ignore them; only the two listener
// commands read any.
Outcome app_command(AppCore& core, const Caller& caller, std::string_view name, const json& args) {
    const auto& manifest = core.manifest;
    if (name == "name") return Outcome::of(manifest.product_name);
    if (name == "version") return Outcome::of(to_string(manifest.version));
    if (name == "identifier") return Outcome::of(manifest.identifier);
    // How the program was installed is the package's business, not something the
    // running shell can know: it says so rather than guess.
    if (name == "bundle_type") return Outcome::of(nullptr);
    if (name == "shell_version") return Outcome::of(std::string(shell_version));
    if (name == "supports_multiple_windows") return Outcome::of(true);
    if (name == "register_listener") return listener_command(core, caller, bridge::ListenerScope::app, true, args);
    if (name == "remove_listener") return listener_command(core, caller, bridge::ListenerScope::app, false, args);
    // A result that is neither a value nor a failure means that this module has no such command;
    // call_shell turns it into the unknown-command rejection. The other modules end the same way.
    return Outcome{};
}

// event

Outcome event_command(AppCore& core, const Caller& caller, std::string_view name, const json& args) {
    if (name == "listen") return listener_command(core, caller, bridge::ListenerScope::event, true, args);
    if (name == "unlisten") return listener_command(core, caller, bridge::ListenerScope::event, false, args);
    if (name == "emit") {
        auto emit = bridge::read_emit_args(args);
        if (!emit) return fail(std::move(emit.error()));
        // No target is given here, unlike in emit_to, which passes a webview label as the last
        // argument.
        emit_event(core, bridge::ListenerScope::event, emit->event, emit->payload, std::nullopt);
        return Outcome::of(nullptr);
    }
    if (name == "emit_to") {
        auto emit = bridge::read_emit_to_args(args);
        if (!emit) return fail(std::move(emit.error()));
        // Checked before emitting, so that a mistyped or closed target rejects the call; otherwise
        // the page would be told null, the same answer as for an event that was emitted.
        if (core.find_webview(emit->target) == nullptr) return fail("La webview « " + emit->target + " » n'existe pas.");
        emit_event(core, bridge::ListenerScope::event, emit->emit.event, emit->emit.payload, emit->target);
        return Outcome::of(nullptr);
    }
    return Outcome{};
}

// window

GdkWindow* surface_of(WindowState& window) { return gtk_widget_get_window(GTK_WIDGET(window.window.get())); }

// GTK gives a whole number; widening it to double makes each product with a coordinate a double
// too, as point and extent take them.
double scale_of(WindowState& window) { return gtk_widget_get_scale_factor(GTK_WIDGET(window.window.get())); }

// A window that is not realized yet has no GDK window. It then counts as having no state flag set,
// so the queries built on this answer false rather than fail.
GdkWindowState state_of(WindowState& window) {
    auto* surface = surface_of(window);
    return surface != nullptr ? gdk_window_get_state(surface) : GdkWindowState{};
}

// Null in, JSON null out: the callers pass on what GDK returns without testing it, for instance
// when the display names no primary monitor. Both rectangles are scaled by the monitor's own
// factor: a logical 1920 by 1080 at scale 2 is answered as 3840 by 2160.
json monitor_json(GdkMonitor* monitor) {
    if (monitor == nullptr) return nullptr;
    const double scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle area{};
    GdkRectangle work{};
    gdk_monitor_get_geometry(monitor, &area);
    gdk_monitor_get_workarea(monitor, &work);
    // GDK may not know the model. The pointer has to be tested before it becomes a JSON string,
    // because building a string from null is undefined.
    const char* model = gdk_monitor_get_model(monitor);
    return json{{"name", model != nullptr ? json(model) : json(nullptr)},
                {"position", point(area.x * scale, area.y * scale)},
                {"size", extent(area.width * scale, area.height * scale)},
                {"scale_factor", scale},
                {"work_area",
                 {{"position", point(work.x * scale, work.y * scale)},
                  {"size", extent(work.width * scale, work.height * scale)}}}};
}

// Dark if either sign says so: the application's preference for a dark variant, or a theme name
// that ends in a dark suffix. "Adwaita-dark" gives dark even with the preference off, and
// "Adwaita" with the preference on does too.
std::string theme_of(WindowState& window) {
    auto* settings = gtk_widget_get_settings(GTK_WIDGET(window.window.get()));
    gboolean prefer_dark = FALSE;
    gchar* theme_name = nullptr;
    // g_object_get hands over a fresh copy of the theme name, which the caller must free; the
    // smart pointer on the next line takes it, and theme_name stays usable until the function
    // returns.
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme_name, nullptr);
    GCharPtr owned(theme_name);
    const bool dark_theme =
        theme_name != nullptr && (g_str_has_suffix(theme_name, "-dark") || g_str_has_suffix(theme_name, ":dark"));
    return prefer_dark || dark_theme ? "dark" : "light";
}

// One function per query of the window module, each for the window that the call names.
using WindowQuery = Outcome (*)(WindowState& window, const json& args);

GdkDisplay* display_of(WindowState& window) { return gtk_widget_get_display(GTK_WIDGET(window.window.get())); }

// Several flags can be set at once, so the one asked for is masked out rather than compared: a
// maximized window that is also kept above answers true to both queries.
Outcome state_flag(WindowState& window, GdkWindowState flag) { return Outcome::of((state_of(window) & flag) != 0); }

Outcome query_scale_factor(WindowState& window, const json&) { return Outcome::of(scale_of(window)); }

Outcome query_inner_position(WindowState& window, const json&) {
    int x = 0;
    int y = 0;
    // The origin is that of the content, in root coordinates. Without a GDK window both values
    // keep their zero, and the answer is (0, 0) rather than an error.
    if (auto* surface = surface_of(window)) gdk_window_get_origin(surface, &x, &y);
    const double scale = scale_of(window);
    return Outcome::of(point(x * scale, y * scale));
}

// The frame extents include the window manager's decorations, so this differs from the inner
// position by the title bar and borders where there are any.
Outcome query_outer_position(WindowState& window, const json&) {
    GdkRectangle frame{};
    if (auto* surface = surface_of(window)) gdk_window_get_frame_extents(surface, &frame);
    const double scale = scale_of(window);
    return Outcome::of(point(frame.x * scale, frame.y * scale));
}

Outcome query_inner_size(WindowState& window, const json&) {
    int width = 0;
    int height = 0;
    // GTK knows this size even before the window is realized, so no GDK window is needed here.
    gtk_window_get_size(window.window.get(), &width, &height);
    const double scale = scale_of(window);
    return Outcome::of(extent(width * scale, height * scale));
}

Outcome query_outer_size(WindowState& window, const json&) {
    GdkRectangle frame{};
    // Before the window is realized there is no frame to measure, so the inner size stands in for
    // the outer one instead of an answer of zero by zero.
    if (auto* surface = surface_of(window)) {
        gdk_window_get_frame_extents(surface, &frame);
    } else {
        gtk_window_get_size(window.window.get(), &frame.width, &frame.height);
    }
    const double scale = scale_of(window);
    return Outcome::of(extent(frame.width * scale, frame.height * scale));
}

Outcome query_is_fullscreen(WindowState& window, const json&) { return state_flag(window, GDK_WINDOW_STATE_FULLSCREEN); }
Outcome query_is_minimized(WindowState& window, const json&) { return state_flag(window, GDK_WINDOW_STATE_ICONIFIED); }
Outcome query_is_maximized(WindowState& window, const json&) { return state_flag(window, GDK_WINDOW_STATE_MAXIMIZED); }
Outcome query_is_always_on_top(WindowState& window, const json&) { return state_flag(window, GDK_WINDOW_STATE_ABOVE); }

Outcome query_is_focused(WindowState& window, const json&) {
    // The comparison turns GTK's gboolean, which is an int, into a bool, so that the page receives
    // true or false and not 1 or 0. The queries below do the same.
    return Outcome::of(gtk_window_is_active(window.window.get()) != FALSE);
}

Outcome query_is_decorated(WindowState& window, const json&) {
    return Outcome::of(gtk_window_get_decorated(window.window.get()) != FALSE);
}

// GTK has no separate maximise switch: a window that resizes can be maximised.
Outcome query_is_resizable(WindowState& window, const json&) {
    return Outcome::of(gtk_window_get_resizable(window.window.get()) != FALSE);
}

Outcome query_is_minimizable(WindowState& window, const json&) {
    // GTK offers no question about minimizing, so the type hint decides: a window with the normal
    // hint answers true, a dialog or utility window false.
    return Outcome::of(gtk_window_get_type_hint(window.window.get()) == GDK_WINDOW_TYPE_HINT_NORMAL);
}

Outcome query_is_closable(WindowState& window, const json&) {
    return Outcome::of(gtk_window_get_deletable(window.window.get()) != FALSE);
}

Outcome query_is_visible(WindowState& window, const json&) {
    // This is the widget's own visible flag, not what the user can see: a window that is minimized
    // or fully covered still answers true.
    return Outcome::of(gtk_widget_is_visible(GTK_WIDGET(window.window.get())) != FALSE);
}

Outcome query_is_enabled(WindowState& window, const json&) {
    return Outcome::of(gtk_widget_is_sensitive(GTK_WIDGET(window.window.get())) != FALSE);
}

Outcome query_title(WindowState& window, const json&) {
    // A window whose title was never set returns null, which must not reach the std::string
    // constructor; the page gets an empty string.
    const char* title = gtk_window_get_title(window.window.get());
    return Outcome::of(std::string(title != nullptr ? title : ""));
}

Outcome query_theme(WindowState& window, const json&) { return Outcome::of(theme_of(window)); }

Outcome query_current_monitor(WindowState& window, const json&) {
    auto* surface = surface_of(window);
    // An unrealized window is on no monitor yet: the answer is null, not a failure.
    if (surface == nullptr) return Outcome::of(json(nullptr));
    return Outcome::of(monitor_json(gdk_display_get_monitor_at_window(display_of(window), surface)));
}

Outcome query_primary_monitor(WindowState& window, const json&) {
    return Outcome::of(monitor_json(gdk_display_get_primary_monitor(display_of(window))));
}

Outcome query_available_monitors(WindowState& window, const json&) {
    auto* display = display_of(window);
    json monitors = json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        monitors.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    }
    return Outcome::of(std::move(monitors));
}

// The point is compared in the same scaled coordinates that monitor_json answers, so a position
// read from a monitor can be passed back here. A point outside every monitor gives null, while
// unreadable arguments reject the call.
Outcome query_monitor_from_point(WindowState& window, const json& args) {
    auto where = bridge::read_point_args(args);
    if (!where) return fail(std::move(where.error()));
    auto* display = display_of(window);
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        auto* monitor = gdk_display_get_monitor(display, i);
        const double monitor_scale = gdk_monitor_get_scale_factor(monitor);
        GdkRectangle area{};
        gdk_monitor_get_geometry(monitor, &area);
        // Left and top edges belong to the monitor, right and bottom edges do not, so a shared
        // edge has one owner. A monitor at x 0, logical width 1920 and scale 2, covers 0 up to but
        // not including 3840; 3840 falls to its right-hand neighbour.
        if (where->x >= area.x * monitor_scale && where->x < (area.x + area.width) * monitor_scale &&
            where->y >= area.y * monitor_scale && where->y < (area.y + area.height) * monitor_scale) {
            return Outcome::of(monitor_json(monitor));
        }
    }
    return Outcome::of(nullptr);
}

Outcome query_cursor_position(WindowState& window, const json&) {
    // The default seat may have no pointer, for instance with touch alone; the position then stays
    // at (0, 0).
    auto* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display_of(window)));
    int x = 0;
    int y = 0;
    if (pointer != nullptr) gdk_device_get_position(pointer, nullptr, &x, &y);
    const double scale = scale_of(window);
    return Outcome::of(point(x * scale, y * scale));
}

// Platform notions that GTK does not have.
Outcome query_platform_notion(WindowState&, const json&) { return Outcome::of(nullptr); }

Outcome query_toggle_maximize(WindowState& window, const json&) {
    // The choice rests on the last state GDK was told of. Maximizing is only a request to the
    // window manager and takes effect later, so the call answers null rather than the new state,
    // and is_maximized may lag behind it for a moment.
    if ((state_of(window) & GDK_WINDOW_STATE_MAXIMIZED) != 0) {
        gtk_window_unmaximize(window.window.get());
    } else {
        gtk_window_maximize(window.window.get());
    }
    return Outcome::of(nullptr);
}

Outcome query_set_title(WindowState& window, const json& args) {
    auto title = bridge::read_title_arg(args);
    if (!title) return fail(std::move(title.error()));
    // GTK copies the title, so the parsed string may go when this function returns.
    gtk_window_set_title(window.window.get(), title->c_str());
    return Outcome::of(nullptr);
}

struct NamedWindowQuery {
    std::string_view name;
    WindowQuery run;
};

// Maps each command name to its function. A new query needs a line here and its name in
// window_queries as well, because window_command tests that list before it gets here. Names may
// share a function, as is_maximizable and is_resizable do.
constexpr NamedWindowQuery window_query_table[] = {
    {"scale_factor", query_scale_factor},
    {"inner_position", query_inner_position},
    {"outer_position", query_outer_position},
    {"inner_size", query_inner_size},
    {"outer_size", query_outer_size},
    {"is_fullscreen", query_is_fullscreen},
    {"is_minimized", query_is_minimized},
    {"is_maximized", query_is_maximized},
    {"is_always_on_top", query_is_always_on_top},
    {"is_focused", query_is_focused},
    {"is_decorated", query_is_decorated},
    {"is_resizable", query_is_resizable},
    {"is_maximizable", query_is_resizable},
    {"is_minimizable", query_is_minimizable},
    {"is_closable", query_is_closable},
    {"is_visible", query_is_visible},
    {"is_enabled", query_is_enabled},
    {"title", query_title},
    {"theme", query_theme},
    {"current_monitor", query_current_monitor},
    {"primary_monitor", query_primary_monitor},
    {"available_monitors", query_available_monitors},
    {"monitor_from_point", query_monitor_from_point},
    {"cursor_position", query_cursor_position},
    {"activity_name", query_platform_notion},
    {"scene_identifier", query_platform_notion},
    {"toggle_maximize", query_toggle_maximize},
    {"set_title", query_set_title},
};

Outcome window_query(WindowState& window, std::string_view name, const json& args) {
    for (const auto& query : window_query_table) {
        if (query.name == name) return query.run(window, args);
    }
    return Outcome{};
}

// The names that act on a target window, tested before any argument is read. A name found here but
// not in window_query_table would still end as an unknown command.
constexpr std::string_view window_queries[] = {
    "scale_factor",    "inner_position",  "outer_position",  "inner_size",        "outer_size",
    "is_fullscreen",   "is_minimized",    "is_maximized",    "is_focused",        "is_decorated",
    "is_resizable",    "is_maximizable",  "is_minimizable",  "is_closable",       "is_visible",
    "is_enabled",      "is_always_on_top", "title",          "theme",             "current_monitor",
    "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position", "activity_name",
    "scene_identifier", "toggle_maximize", "set_title",
};

// Serves both window:create and webview:create_webview_window, so the two take the same arguments
// and fail with the same texts.
Outcome create_command(AppCore& core, const json& args) {
    auto spec = bridge::read_window_spec(args);
    if (!spec) return fail(std::move(spec.error()));
    if (auto created = create_window(core, *spec); !created) return fail(std::move(created.error()));
    return Outcome::of(nullptr);
}

Outcome window_command(AppCore& core, const Caller& caller, std::string_view name, const json& args) {
    // Listing and creating come first because they name no existing window: neither reads a target
    // label.
    if (name == "list") {
        json labels = json::array();
        for (const auto& [label, window] : core.windows) labels.push_back(label);
        return Outcome::of(std::move(labels));
    }
    if (name == "create") return create_command(core, args);
    bool known = false;
    for (const auto query : window_queries) known = known || query == name;
    // Leaving before the label is read means that a misspelt command is reported as unknown, not
    // as a bad or missing window.
    if (!known) return Outcome{};
    auto label = bridge::target_label(args, caller.window_label);
    if (!label) return fail(std::move(label.error()));
    auto* window = core.find_window(*label);
    if (window == nullptr) return fail("La fenêtre « " + *label + " » n'existe pas.");
    return window_query(*window, name, args);
}

// webview

void on_inspector_closed(WebKitWebInspector*, gpointer data) {
    // The handler holds a label and a weak reference, never a pointer to the webview: either the
    // core or the webview may be gone when the signal comes, and then there is nothing to update.
    const auto& ref = *static_cast<detail::WebviewRef*>(data);
    auto core = ref.core.lock();
    if (!core) return;
    // Covers the inspector being closed by the user's own hand. Without this the flag would stay
    // true, and the next toggle would close an inspector that is already shut instead of showing
    // it.
    if (auto* webview = core->find_webview(ref.label)) webview->devtools_open = false;
}

Outcome toggle_devtools(AppCore& core, WebviewState& webview) {
    auto* settings = webkit_web_view_get_settings(webview.view.get());
    auto* inspector = webkit_web_view_get_inspector(webview.view.get());
    // The developer extras must be on before the inspector can be shown. Their being off also
    // marks the first use, so the closed signal is connected once here and not again at each
    // toggle.
    if (!webkit_settings_get_enable_developer_extras(settings)) {
        webkit_settings_set_enable_developer_extras(settings, TRUE);
        webview.connections.emplace_back(
            inspector, connect_with(inspector, "closed", G_CALLBACK(on_inspector_closed),
                                    detail::WebviewRef{core.weak_from_this(), webview.label}));
    }
    if (webview.devtools_open) {
        webkit_web_inspector_close(inspector);
        // Set here as well as in the signal handler, so that the value answered below is right
        // whether the closed signal has already arrived or not.
        webview.devtools_open = false;
    } else {
        webkit_web_inspector_show(inspector);
        webview.devtools_open = true;
    }
    return Outcome::of(webview.devtools_open);
}

Outcome webview_command(AppCore& core, const Caller& caller, std::string_view name, const json& args) {
    if (name == "list") {
        json webviews = json::array();
        for (const auto& [label, window] : core.windows) {
            // A window can be in the core without a webview; it is left out of this list, though
            // window:list still names it.
            if (window->webview) {
                webviews.push_back({{"label", window->webview->label}, {"window_label", window->webview->window_label}});
            }
        }
        return Outcome::of(std::move(webviews));
    }
    if (name == "create_webview_window") return create_command(core, args);
    // As in window_command, the name is settled before the arguments, so an unknown command is
    // never reported as a bad label.
    if (name != "position" && name != "size" && name != "toggle_devtools") return Outcome{};
    auto label = bridge::target_label(args, caller.webview_label);
    if (!label) return fail(std::move(label.error()));
    auto* webview = core.find_webview(*label);
    if (webview == nullptr) return fail("La webview « " + *label + " » n'existe pas.");
    if (name == "toggle_devtools") return toggle_devtools(core, *webview);
    auto* widget = GTK_WIDGET(webview->view.get());
    const double scale = gtk_widget_get_scale_factor(widget);
    if (name == "position") {
        int x = 0;
        int y = 0;
        // Maps the widget's own corner (0, 0) into its toplevel, so the position is relative to
        // the window and not to the screen: a webview 40 logical pixels below the window's top, at
        // scale 2, answers y 80.
        gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget), 0, 0, &x, &y);
        return Outcome::of(point(x * scale, y * scale));
    }
    return Outcome::of(extent(gtk_widget_get_allocated_width(widget) * scale, gtk_widget_get_allocated_height(widget) * scale));
}

}  // namespace

// Entry point from call_shell, which has already checked that args is an object and turns anything
// thrown here into a rejection. Module and name are views into command, so the caller's string has
// to outlive the call.
CommandResult run_shell_command(AppCore& core, const Caller& caller, std::string_view command, const json& args) {
    // Only the first colon separates: "window:set_title" gives "window" and "set_title", while
    // "event:a:b" gives the name "a:b", which matches nothing. A command with no colon belongs to
    // no module and is unknown.
    const auto colon = command.find(':');
    if (colon == std::string_view::npos) return Outcome{};
    const auto module = command.substr(0, colon);
    const auto name = command.substr(colon + 1);
    if (module == "app") return app_command(core, caller, name, args);
    if (module == "event") return event_command(core, caller, name, args);
    if (module == "window") return window_command(core, caller, name, args);
    if (module == "webview") return webview_command(core, caller, name, args);
    return Outcome{};
}

}  // namespace kaldo::shell::gtk
