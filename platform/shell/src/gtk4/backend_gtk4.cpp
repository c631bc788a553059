// The backend's start (display, web engine, icon), its loop, and its windows: each holds
// one webview of the same label, below the menu bar. It sets what the core asks for and
// leaves every other behaviour of GTK and WebKit as it is (new windows, printing, the
// page title); downloads follow the GLib layer's rules (downloads_gtk4.cpp). GTK 4 keeps window positions, frames and the pointer's place
// on screen to the windowing system: on X11 they are read from it, elsewhere they are 0.
#include "gtk4/backend_gtk4.h"

#include <X11/Xatom.h>
#include <gdk/x11/gdkx.h>

#include <cmath>
#include <cstdio>

namespace kaldo::shell::gtk4 {
namespace {

int pixels(double logical) { return static_cast<int>(std::lround(logical)); }

bool on_x11(GdkDisplay* display) { return display != nullptr && GDK_IS_X11_DISPLAY(display); }

GdkSurface* surface_of(WindowWidgets& window) { return gtk_native_get_surface(GTK_NATIVE(window.window.get())); }

struct ScreenPlace {
    int x = 0;
    int y = 0;
    // What the window manager's frame adds on each side.
    long left = 0, right = 0, top = 0, bottom = 0;
};

ScreenPlace screen_place(GdkDisplay* display, GdkSurface* surface) {
    ScreenPlace place;
    if (!on_x11(display) || surface == nullptr || !GDK_IS_X11_SURFACE(surface)) return place;
    Display* x_display = gdk_x11_display_get_xdisplay(display);
    const Window window = gdk_x11_surface_get_xid(surface);
    Window child = 0;
    XTranslateCoordinates(x_display, window, DefaultRootWindow(x_display), 0, 0, &place.x, &place.y, &child);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const Atom extents = XInternAtom(x_display, "_NET_FRAME_EXTENTS", True);
    if (extents != None &&
        XGetWindowProperty(x_display, window, extents, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr) {
        if (type == XA_CARDINAL && format == 32 && count == 4) {
            const auto* sides = reinterpret_cast<const long*>(data);
            place.left = sides[0];
            place.right = sides[1];
            place.top = sides[2];
            place.bottom = sides[3];
        }
        XFree(data);
    }
    return place;
}

core::MonitorFacts monitor_facts(GdkMonitor* monitor) {
    core::MonitorFacts facts;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    GdkRectangle work = area;
    if (GDK_IS_X11_MONITOR(monitor)) gdk_x11_monitor_get_workarea(monitor, &work);
    if (const char* model = gdk_monitor_get_model(monitor)) facts.name = model;
    facts.area = core::Rect{double(area.x), double(area.y), double(area.width), double(area.height)};
    facts.work_area = core::Rect{double(work.x), double(work.y), double(work.width), double(work.height)};
    facts.scale = gdk_monitor_get_scale_factor(monitor);
    return facts;
}

GdkToplevelState toplevel_state(WindowWidgets& window) {
    auto* surface = surface_of(window);
    return surface != nullptr && GDK_IS_TOPLEVEL(surface) ? gdk_toplevel_get_state(GDK_TOPLEVEL(surface))
                                                          : GdkToplevelState{};
}

}  // namespace

WindowWidgets::~WindowWidgets() {
    menu.reset();
    for (const gulong handler : {destroy_handler, close_handler}) {
        if (window && handler != 0 && g_signal_handler_is_connected(window.get(), handler)) {
            g_signal_handler_disconnect(window.get(), handler);
        }
    }
}

Gtk4Backend::Gtk4Backend(core::BackendEvents& reported, WebEngine web_engine)
    : WindowBackend(reported, std::move(web_engine)) {}

Gtk4Backend::~Gtk4Backend() {
    for (auto& [label, window] : windows_to_close()) {
        for (gulong* handler : {&window->destroy_handler, &window->close_handler}) {
            if (*handler != 0) g_signal_handler_disconnect(window->window.get(), std::exchange(*handler, 0));
        }
        window->menu.reset();
        gtk_window_destroy(window->window.get());
    }
    // Off the UI thread the loop may still run there: it is left to the process too.
    if (loop_ != nullptr && on_ui_thread()) g_main_loop_unref(loop_);
}

// GTK 4 emits "destroy" only once the last reference goes, and the backend holds one: a
// window asked to close (its close button, the window manager, close_window()) is
// forgotten and destroyed here instead.
gboolean on_close_request(GtkWindow* window, gpointer data) {
    const ViewRef ref = *static_cast<ViewRef*>(data);
    auto* backend = Gtk4Backend::of(ref.link);
    if (backend == nullptr) return FALSE;
    // GTK's own reference keeps the window alive until it is destroyed.
    if (!backend->forget(ref.label, GTK_WIDGET(window))) return FALSE;
    gtk_window_destroy(window);
    backend->events->window_closed(ref.label);
    return TRUE;
}

std::expected<void, std::string> Gtk4Backend::open_window(const core::WindowOpening& opening) {
    auto webview = make_webview(opening.label);
    if (!webview) return std::unexpected(webview.error());
    watch_presses(*this, **webview);

    auto state = std::make_unique<WindowWidgets>();
    state->label = opening.label;
    state->window.reset(GTK_WINDOW(g_object_ref(gtk_window_new())));
    auto* window = state->window.get();
    gtk_window_set_title(window, opening.title.c_str());
    gtk_window_set_default_size(window, pixels(opening.width), pixels(opening.height));
    gtk_window_set_resizable(window, opening.resizable ? TRUE : FALSE);
    // GTK 4 has no geometry hints: the window's own size request is its minimum, which
    // GTK hands on to the window manager.
    if (opening.min_size) {
        gtk_widget_set_size_request(GTK_WIDGET(window), pixels(opening.min_size->first),
                                    pixels(opening.min_size->second));
    }
    state->box.reset(GTK_BOX(g_object_ref_sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0))));
    gtk_window_set_child(window, GTK_WIDGET(state->box.get()));
    auto* view_widget = GTK_WIDGET((*webview)->view.get());
    gtk_widget_set_hexpand(view_widget, TRUE);
    gtk_widget_set_vexpand(view_widget, TRUE);
    gtk_box_append(state->box.get(), view_widget);
    state->webview = std::move(*webview);
    show_menu(*state);
    watch_keys(*this, *state);
    state->destroy_handler = watch_destroy(window, opening.label);
    state->close_handler = connect_with(window, "close-request", G_CALLBACK(on_close_request), ref(opening.label));
    windows_.emplace(opening.label, std::move(state));
    gtk_window_present(window);
    // The page takes the keys from the start, as on GTK 3, where nothing else can.
    gtk_widget_grab_focus(view_widget);
    return {};
}

void Gtk4Backend::show_menu(WindowWidgets& window) { install_menu_bar(*this, window, menu()); }

void Gtk4Backend::read_toolkit_facts(WindowWidgets& window, core::WindowFacts& facts) {
    auto* gtk_window = window.window.get();
    auto* widget = GTK_WIDGET(gtk_window);
    auto* surface = surface_of(window);
    auto* display = gtk_widget_get_display(widget);

    const auto place = screen_place(display, surface);
    const double width = gtk_widget_get_width(widget);
    const double height = gtk_widget_get_height(widget);
    facts.inner = core::Rect{double(place.x), double(place.y), width, height};
    facts.outer = core::Rect{double(place.x - place.left), double(place.y - place.top),
                             width + double(place.left + place.right), height + double(place.top + place.bottom)};

    const GdkToplevelState state = toplevel_state(window);
    facts.fullscreen = gtk_window_is_fullscreen(gtk_window) != FALSE;
    facts.minimized = (state & GDK_TOPLEVEL_STATE_MINIMIZED) != 0;
    facts.maximized = gtk_window_is_maximized(gtk_window) != FALSE;
    facts.always_on_top = (state & GDK_TOPLEVEL_STATE_ABOVE) != 0;
    // GTK 4 has no window types: every toplevel of ours can be minimised.
    facts.minimizable = true;

    if (surface != nullptr) {
        if (auto* monitor = gdk_display_get_monitor_at_surface(display, surface)) {
            facts.current_monitor = monitor_facts(monitor);
        }
    }
    GListModel* monitors = gdk_display_get_monitors(display);
    for (guint i = 0; i < g_list_model_get_n_items(monitors); ++i) {
        GObjectPtr<GdkMonitor> monitor(GDK_MONITOR(g_list_model_get_item(monitors, i)));
        facts.monitors.push_back(monitor_facts(monitor.get()));
    }
    // Only X11 names a primary monitor; elsewhere the first one stands for it.
    if (on_x11(display)) {
        if (auto* primary = gdk_x11_display_get_primary_monitor(display)) facts.primary_monitor = monitor_facts(primary);
    } else if (!facts.monitors.empty()) {
        facts.primary_monitor = facts.monitors.front();
    }
    if (on_x11(display)) {
        Display* x_display = gdk_x11_display_get_xdisplay(display);
        Window root = 0;
        Window child = 0;
        int root_x = 0;
        int root_y = 0;
        int x = 0;
        int y = 0;
        unsigned int mask = 0;
        if (XQueryPointer(x_display, DefaultRootWindow(x_display), &root, &child, &root_x, &root_y, &x, &y, &mask)) {
            facts.cursor_x = root_x / facts.scale;
            facts.cursor_y = root_y / facts.scale;
        }
    } else if (surface != nullptr) {
        auto* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        double x = 0;
        double y = 0;
        if (pointer != nullptr && gdk_surface_get_device_position(surface, pointer, &x, &y, nullptr)) {
            facts.cursor_x = x;
            facts.cursor_y = y;
        }
    }
}

void Gtk4Backend::toggle_maximize(std::string_view label) {
    auto* window = find_window(label);
    if (window == nullptr) return;
    if (gtk_window_is_maximized(window->window.get())) {
        gtk_window_unmaximize(window->window.get());
    } else {
        gtk_window_maximize(window->window.get());
    }
}

std::optional<core::WebviewFacts> Gtk4Backend::webview_facts(std::string_view label) {
    auto* webview = find_webview(label);
    if (webview == nullptr) return std::nullopt;
    auto* widget = GTK_WIDGET(webview->view.get());
    graphene_rect_t bounds;
    auto* root = GTK_WIDGET(gtk_widget_get_root(widget));
    if (root == nullptr || !gtk_widget_compute_bounds(widget, root, &bounds)) {
        graphene_rect_init(&bounds, 0, 0, float(gtk_widget_get_width(widget)), float(gtk_widget_get_height(widget)));
    }
    return core::WebviewFacts{double(gtk_widget_get_scale_factor(widget)),
                              core::Rect{bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height}};
}

void Gtk4Backend::present_window(std::string_view label) {
    auto* window = find_window(label);
    if (window == nullptr) return;
    // As on GTK 3: without a time GDK gives this program's last one, which the X server or
    // a window manager finds older than the focus given since, and ignores.
    guint32 time = GDK_CURRENT_TIME;
    auto* surface = surface_of(*window);
    if (surface != nullptr && GDK_IS_X11_SURFACE(surface)) time = gdk_x11_get_server_time(surface);
    gtk_window_present_with_time(window->window.get(), time);
}

void Gtk4Backend::run() {
    if (loop_ == nullptr) loop_ = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop_);
}

void Gtk4Backend::quit() {
    if (loop_ == nullptr || !g_main_loop_is_running(loop_)) return;
    end_web_processes();
    g_main_loop_quit(loop_);
}

void install_menu_bar(Gtk4Backend& backend, WindowWidgets& window, const std::optional<Menu>& menu) {
    // The old menu's shortcut and actions go with it.
    window.menu.reset();
    if (!menu || menu->entries.empty()) return;
    MenuCallbacks callbacks{
        [link = backend.link()](const std::string& id) {
            if (auto* alive = Gtk4Backend::of(link)) alive->events->menu_item_activated(id);
        },
        [link = backend.link()] {
            if (auto* alive = Gtk4Backend::of(link)) alive->events->quit_requested();
        }};
    window.menu = std::make_unique<MenuBar>(window.window.get(), window.box.get(), *menu, std::move(callbacks));
}

}  // namespace kaldo::shell::gtk4

namespace kaldo::shell::core {

std::expected<std::unique_ptr<Backend>, std::string> make_platform_backend(const Manifest& manifest,
                                                                           BackendEvents& events) {
    if (auto ready = webkitgtk::prepare_start(manifest); !ready) return std::unexpected(std::move(ready.error()));
    gtk4::choose_toolkit_renderer();
    if (!gtk_init_check()) return std::unexpected(std::string(webkitgtk::no_display_error));
    auto backend = std::make_unique<gtk4::Gtk4Backend>(events, webkitgtk::make_web_engine(manifest.identifier));
    webkitgtk::register_local_scheme(*backend);
    gtk4::watch_downloads(*backend);
    // Windows without the icon are still the program's: say so, and go on.
    if (auto icon = gtk4::set_default_icon(manifest.default_window_icon, manifest.identifier); !icon) {
        std::fprintf(stderr, "%s\n", icon.error().c_str());
    }
    return backend;
}

}  // namespace kaldo::shell::core
