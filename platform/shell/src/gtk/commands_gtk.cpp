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

Outcome fail(std::string text) { return CommandResult::failure(std::move(text)); }

json point(double x, double y) { return json{{"x", x}, {"y", y}}; }
json extent(double width, double height) { return json{{"width", width}, {"height", height}}; }

WebviewState* caller_webview(AppCore& core, const Caller& caller) { return core.find_webview(caller.webview_label); }

// app

Outcome listener_command(AppCore& core, const Caller& caller, bridge::ListenerScope scope, bool add,
                         const json& args) {
    auto listen = bridge::read_listen_args(args);
    if (!listen) return fail(std::move(listen.error()));
    auto* webview = caller_webview(core, caller);
    if (webview == nullptr) return fail("La webview « " + caller.webview_label + " » n'existe plus.");
    bridge::Listener listener{webview->label, webview->generation, scope, listen->event, listen->handler};
    if (add) {
        core.listeners.add(std::move(listener));
        return Outcome::of(listen->handler);
    }
    core.listeners.remove(listener);
    return Outcome::of(nullptr);
}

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
    return Outcome{};
}

// event

Outcome event_command(AppCore& core, const Caller& caller, std::string_view name, const json& args) {
    if (name == "listen") return listener_command(core, caller, bridge::ListenerScope::event, true, args);
    if (name == "unlisten") return listener_command(core, caller, bridge::ListenerScope::event, false, args);
    if (name == "emit") {
        auto emit = bridge::read_emit_args(args);
        if (!emit) return fail(std::move(emit.error()));
        emit_event(core, bridge::ListenerScope::event, emit->event, emit->payload, std::nullopt);
        return Outcome::of(nullptr);
    }
    if (name == "emit_to") {
        auto emit = bridge::read_emit_to_args(args);
        if (!emit) return fail(std::move(emit.error()));
        if (core.find_webview(emit->target) == nullptr) return fail("La webview « " + emit->target + " » n'existe pas.");
        emit_event(core, bridge::ListenerScope::event, emit->emit.event, emit->emit.payload, emit->target);
        return Outcome::of(nullptr);
    }
    return Outcome{};
}

// window

GdkWindow* surface_of(WindowState& window) { return gtk_widget_get_window(GTK_WIDGET(window.window.get())); }

double scale_of(WindowState& window) { return gtk_widget_get_scale_factor(GTK_WIDGET(window.window.get())); }

GdkWindowState state_of(WindowState& window) {
    auto* surface = surface_of(window);
    return surface != nullptr ? gdk_window_get_state(surface) : GdkWindowState{};
}

json monitor_json(GdkMonitor* monitor) {
    if (monitor == nullptr) return nullptr;
    const double scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle area{};
    GdkRectangle work{};
    gdk_monitor_get_geometry(monitor, &area);
    gdk_monitor_get_workarea(monitor, &work);
    const char* model = gdk_monitor_get_model(monitor);
    return json{{"name", model != nullptr ? json(model) : json(nullptr)},
                {"position", point(area.x * scale, area.y * scale)},
                {"size", extent(area.width * scale, area.height * scale)},
                {"scale_factor", scale},
                {"work_area",
                 {{"position", point(work.x * scale, work.y * scale)},
                  {"size", extent(work.width * scale, work.height * scale)}}}};
}

std::string theme_of(WindowState& window) {
    auto* settings = gtk_widget_get_settings(GTK_WIDGET(window.window.get()));
    gboolean prefer_dark = FALSE;
    gchar* theme_name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme_name, nullptr);
    GCharPtr owned(theme_name);
    const bool dark_theme =
        theme_name != nullptr && (g_str_has_suffix(theme_name, "-dark") || g_str_has_suffix(theme_name, ":dark"));
    return prefer_dark || dark_theme ? "dark" : "light";
}

Outcome window_query(WindowState& window, std::string_view name, const json& args) {
    auto* gtk_window = window.window.get();
    auto* widget = GTK_WIDGET(gtk_window);
    auto* surface = surface_of(window);
    const double scale = scale_of(window);
    auto* display = gtk_widget_get_display(widget);

    if (name == "scale_factor") return Outcome::of(scale);
    if (name == "inner_position") {
        int x = 0;
        int y = 0;
        if (surface != nullptr) gdk_window_get_origin(surface, &x, &y);
        return Outcome::of(point(x * scale, y * scale));
    }
    if (name == "outer_position") {
        GdkRectangle frame{};
        if (surface != nullptr) gdk_window_get_frame_extents(surface, &frame);
        return Outcome::of(point(frame.x * scale, frame.y * scale));
    }
    if (name == "inner_size") {
        int width = 0;
        int height = 0;
        gtk_window_get_size(gtk_window, &width, &height);
        return Outcome::of(extent(width * scale, height * scale));
    }
    if (name == "outer_size") {
        GdkRectangle frame{};
        if (surface != nullptr) {
            gdk_window_get_frame_extents(surface, &frame);
        } else {
            gtk_window_get_size(gtk_window, &frame.width, &frame.height);
        }
        return Outcome::of(extent(frame.width * scale, frame.height * scale));
    }
    const auto state = state_of(window);
    if (name == "is_fullscreen") return Outcome::of((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
    if (name == "is_minimized") return Outcome::of((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
    if (name == "is_maximized") return Outcome::of((state & GDK_WINDOW_STATE_MAXIMIZED) != 0);
    if (name == "is_always_on_top") return Outcome::of((state & GDK_WINDOW_STATE_ABOVE) != 0);
    if (name == "is_focused") return Outcome::of(gtk_window_is_active(gtk_window) != FALSE);
    if (name == "is_decorated") return Outcome::of(gtk_window_get_decorated(gtk_window) != FALSE);
    // GTK has no separate maximise switch: a window that resizes can be maximised.
    if (name == "is_resizable" || name == "is_maximizable") return Outcome::of(gtk_window_get_resizable(gtk_window) != FALSE);
    if (name == "is_minimizable") return Outcome::of(gtk_window_get_type_hint(gtk_window) == GDK_WINDOW_TYPE_HINT_NORMAL);
    if (name == "is_closable") return Outcome::of(gtk_window_get_deletable(gtk_window) != FALSE);
    if (name == "is_visible") return Outcome::of(gtk_widget_is_visible(widget) != FALSE);
    if (name == "is_enabled") return Outcome::of(gtk_widget_is_sensitive(widget) != FALSE);
    if (name == "title") {
        const char* title = gtk_window_get_title(gtk_window);
        return Outcome::of(std::string(title != nullptr ? title : ""));
    }
    if (name == "theme") return Outcome::of(theme_of(window));
    if (name == "current_monitor") {
        return Outcome::of(surface != nullptr ? monitor_json(gdk_display_get_monitor_at_window(display, surface)) : json(nullptr));
    }
    if (name == "primary_monitor") return Outcome::of(monitor_json(gdk_display_get_primary_monitor(display)));
    if (name == "available_monitors") {
        json monitors = json::array();
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
            monitors.push_back(monitor_json(gdk_display_get_monitor(display, i)));
        }
        return Outcome::of(std::move(monitors));
    }
    if (name == "monitor_from_point") {
        auto where = bridge::read_point_args(args);
        if (!where) return fail(std::move(where.error()));
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
            auto* monitor = gdk_display_get_monitor(display, i);
            const double monitor_scale = gdk_monitor_get_scale_factor(monitor);
            GdkRectangle area{};
            gdk_monitor_get_geometry(monitor, &area);
            if (where->x >= area.x * monitor_scale && where->x < (area.x + area.width) * monitor_scale &&
                where->y >= area.y * monitor_scale && where->y < (area.y + area.height) * monitor_scale) {
                return Outcome::of(monitor_json(monitor));
            }
        }
        return Outcome::of(nullptr);
    }
    if (name == "cursor_position") {
        auto* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        int x = 0;
        int y = 0;
        if (pointer != nullptr) gdk_device_get_position(pointer, nullptr, &x, &y);
        return Outcome::of(point(x * scale, y * scale));
    }
    // Platform notions that GTK does not have.
    if (name == "activity_name" || name == "scene_identifier") return Outcome::of(nullptr);
    if (name == "toggle_maximize") {
        if ((state & GDK_WINDOW_STATE_MAXIMIZED) != 0) {
            gtk_window_unmaximize(gtk_window);
        } else {
            gtk_window_maximize(gtk_window);
        }
        return Outcome::of(nullptr);
    }
    if (name == "set_title") {
        auto title = bridge::read_title_arg(args);
        if (!title) return fail(std::move(title.error()));
        gtk_window_set_title(gtk_window, title->c_str());
        return Outcome::of(nullptr);
    }
    return Outcome{};
}

constexpr std::string_view window_queries[] = {
    "scale_factor",    "inner_position",  "outer_position",  "inner_size",        "outer_size",
    "is_fullscreen",   "is_minimized",    "is_maximized",    "is_focused",        "is_decorated",
    "is_resizable",    "is_maximizable",  "is_minimizable",  "is_closable",       "is_visible",
    "is_enabled",      "is_always_on_top", "title",          "theme",             "current_monitor",
    "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position", "activity_name",
    "scene_identifier", "toggle_maximize", "set_title",
};

Outcome create_command(AppCore& core, const json& args) {
    auto spec = bridge::read_window_spec(args);
    if (!spec) return fail(std::move(spec.error()));
    if (auto created = create_window(core, *spec); !created) return fail(std::move(created.error()));
    return Outcome::of(nullptr);
}

Outcome window_command(AppCore& core, const Caller& caller, std::string_view name, const json& args) {
    if (name == "list") {
        json labels = json::array();
        for (const auto& [label, window] : core.windows) labels.push_back(label);
        return Outcome::of(std::move(labels));
    }
    if (name == "create") return create_command(core, args);
    bool known = false;
    for (const auto query : window_queries) known = known || query == name;
    if (!known) return Outcome{};
    auto label = bridge::target_label(args, caller.window_label);
    if (!label) return fail(std::move(label.error()));
    auto* window = core.find_window(*label);
    if (window == nullptr) return fail("La fenêtre « " + *label + " » n'existe pas.");
    return window_query(*window, name, args);
}

// webview

void on_inspector_closed(WebKitWebInspector*, gpointer data) {
    const auto& ref = *static_cast<detail::WebviewRef*>(data);
    auto core = ref.core.lock();
    if (!core) return;
    if (auto* webview = core->find_webview(ref.label)) webview->devtools_open = false;
}

Outcome toggle_devtools(AppCore& core, WebviewState& webview) {
    auto* settings = webkit_web_view_get_settings(webview.view.get());
    auto* inspector = webkit_web_view_get_inspector(webview.view.get());
    if (!webkit_settings_get_enable_developer_extras(settings)) {
        webkit_settings_set_enable_developer_extras(settings, TRUE);
        webview.connections.emplace_back(
            inspector, connect_with(inspector, "closed", G_CALLBACK(on_inspector_closed),
                                    detail::WebviewRef{core.weak_from_this(), webview.label}));
    }
    if (webview.devtools_open) {
        webkit_web_inspector_close(inspector);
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
            if (window->webview) {
                webviews.push_back({{"label", window->webview->label}, {"window_label", window->webview->window_label}});
            }
        }
        return Outcome::of(std::move(webviews));
    }
    if (name == "create_webview_window") return create_command(core, args);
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
        gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget), 0, 0, &x, &y);
        return Outcome::of(point(x * scale, y * scale));
    }
    return Outcome::of(extent(gtk_widget_get_allocated_width(widget) * scale, gtk_widget_get_allocated_height(widget) * scale));
}

}  // namespace

CommandResult run_shell_command(AppCore& core, const Caller& caller, std::string_view command, const json& args) {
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
