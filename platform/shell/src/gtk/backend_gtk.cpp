// The backend's start (display, web context, icon), its loop, and its windows: each
// holds one webview of the same label. It sets what the core asks for and leaves every
// other behaviour of GTK and WebKit as it is (new windows, printing, the page title);
// downloads follow the GLib layer's rules (downloads_gtk.cpp).
#include "gtk/backend_gtk.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <cmath>

namespace kaldo::shell::gtk {

namespace {

// Rounds to the nearest whole pixel, where a plain cast would cut the fraction off: 799.6 gives
// 800, not 799.
int pixels(double logical) { return static_cast<int>(std::lround(logical)); }

void set_default_icon(const Icon& icon) {
    // A zero width stands for no icon, and GTK's default is then left alone.
    if (icon.width == 0) return;
    // The pixels are borrowed, not copied: the icon's buffer has to stay alive and unchanged for
    // as long as the pixbuf may be read. Rows follow each other without padding, four bytes a
    // pixel, so an icon 32 wide has a row stride of 128.
    GBytesPtr bytes(g_bytes_new_static(icon.rgba.data(), icon.rgba.size()));
    GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                           static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                           static_cast<int>(icon.width * 4)));
    if (pixbuf) gtk_window_set_default_icon(pixbuf.get());
}

// Null until GTK has realized the window, so each caller has to handle a window without a surface.
GdkWindow* surface_of(WindowWidgets& window) { return gtk_widget_get_window(GTK_WIDGET(window.window.get())); }

core::MonitorFacts monitor_facts(GdkMonitor* monitor) {
    core::MonitorFacts facts;
    GdkRectangle area{};
    GdkRectangle work{};
    gdk_monitor_get_geometry(monitor, &area);
    gdk_monitor_get_workarea(monitor, &work);
    // GDK may know no model for a monitor; the name then keeps its default.
    if (const char* model = gdk_monitor_get_model(monitor)) facts.name = model;
    facts.area = core::Rect{double(area.x), double(area.y), double(area.width), double(area.height)};
    facts.work_area = core::Rect{double(work.x), double(work.y), double(work.width), double(work.height)};
    facts.scale = gdk_monitor_get_scale_factor(monitor);
    return facts;
}

}  // namespace

// Destroying a GTK window can already have dropped its handlers, and disconnecting one twice makes
// GLib complain, hence the check. Our own reference keeps the object valid for that question even
// after GTK has let go of it.
WindowWidgets::~WindowWidgets() {
    if (window && destroy_handler != 0 && g_signal_handler_is_connected(window.get(), destroy_handler)) {
        g_signal_handler_disconnect(window.get(), destroy_handler);
    }
}

GtkBackend::GtkBackend(core::BackendEvents& reported, WebEngine web_engine)
    : WindowBackend(reported, std::move(web_engine)) {}

GtkBackend::~GtkBackend() {
    for (auto& [label, window] : windows_to_close()) {
        // The handler goes first, so that closing the window here does not call back into a
        // backend that is being torn down. Zeroing the id tells the WindowWidgets destructor that
        // nothing is left to disconnect.
        if (window->destroy_handler != 0) {
            g_signal_handler_disconnect(window->window.get(), window->destroy_handler);
            window->destroy_handler = 0;
        }
        // GTK holds its own reference to a toplevel, so dropping ours would not close the window;
        // it has to be destroyed explicitly.
        gtk_widget_destroy(GTK_WIDGET(window->window.get()));
    }
}

std::expected<void, std::string> GtkBackend::open_window(const core::WindowOpening& opening) {
    // The webview comes first because it is the step that can fail: an error returns before any
    // GTK window exists, with nothing to undo.
    auto webview = make_webview(opening.label);
    if (!webview) return std::unexpected(webview.error());
    watch_presses(*this, **webview);

    auto state = std::make_unique<WindowWidgets>();
    state->label = opening.label;
    auto* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // gtk_window_new returns a pointer whose reference belongs to GTK. The one added here is ours,
    // and GObjectPtr gives it back.
    state->window.reset(GTK_WINDOW(g_object_ref(widget)));
    auto* window = state->window.get();
    gtk_window_set_title(window, opening.title.c_str());
    gtk_window_set_default_size(window, pixels(opening.width), pixels(opening.height));
    gtk_window_set_resizable(window, opening.resizable ? TRUE : FALSE);
    if (opening.min_size) {
        GdkGeometry geometry{};
        geometry.min_width = pixels(opening.min_size->first);
        geometry.min_height = pixels(opening.min_size->second);
        // GTK reads only the geometry fields named by the mask, so the zeros left in the others
        // set no limit.
        gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    state->box = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(state->box));
    // Packed from the end with expand and fill, the page takes all the height left over, and
    // whatever is packed from the start sits above it.
    gtk_box_pack_end(state->box, GTK_WIDGET((*webview)->view.get()), TRUE, TRUE, 0);
    state->webview = std::move(*webview);
    // The menu and the keys work on the state, so its window, box and webview are filled in by
    // now. The state lives on the heap: moving its pointer into the map below does not change its
    // address.
    show_menu(*state);
    watch_keys(*this, *state);
    state->destroy_handler = watch_destroy(window, opening.label);
    // Stored before it is shown, so that code run by the signals of showing already finds the
    // window in the map.
    windows_.emplace(opening.label, std::move(state));
    gtk_widget_show_all(widget);
    return {};
}

void GtkBackend::show_menu(WindowWidgets& window) { install_menu_bar(*this, window, menu()); }

void GtkBackend::read_toolkit_facts(WindowWidgets& window, core::WindowFacts& facts) {
    auto* gtk_window = window.window.get();
    auto* widget = GTK_WIDGET(gtk_window);
    auto* surface = surface_of(window);
    auto* display = gtk_widget_get_display(widget);

    int x = 0;
    int y = 0;
    if (surface != nullptr) gdk_window_get_origin(surface, &x, &y);
    int width = 0;
    int height = 0;
    gtk_window_get_size(gtk_window, &width, &height);
    facts.inner = core::Rect{double(x), double(y), double(width), double(height)};
    GdkRectangle frame{};
    // The frame extents include the window manager's decorations. Without a surface, the outer
    // rectangle falls back to the content size at 0,0.
    if (surface != nullptr) {
        gdk_window_get_frame_extents(surface, &frame);
    } else {
        gtk_window_get_size(gtk_window, &frame.width, &frame.height);
    }
    facts.outer = core::Rect{double(frame.x), double(frame.y), double(frame.width), double(frame.height)};

    // Without a surface no flag is set, so all four facts below read false.
    const GdkWindowState state = surface != nullptr ? gdk_window_get_state(surface) : GdkWindowState{};
    facts.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    facts.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    facts.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    facts.always_on_top = (state & GDK_WINDOW_STATE_ABOVE) != 0;
    // Derived from the type hint: a dialog, for example, counts as not minimizable.
    facts.minimizable = gtk_window_get_type_hint(gtk_window) == GDK_WINDOW_TYPE_HINT_NORMAL;

    if (surface != nullptr) {
        if (auto* monitor = gdk_display_get_monitor_at_window(display, surface)) facts.current_monitor = monitor_facts(monitor);
    }
    // There may be no primary monitor, as is usual on Wayland; the fact then stays unset.
    if (auto* primary = gdk_display_get_primary_monitor(display)) facts.primary_monitor = monitor_facts(primary);
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        facts.monitors.push_back(monitor_facts(gdk_display_get_monitor(display, i)));
    }
    auto* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int cursor_x = 0;
    int cursor_y = 0;
    if (pointer != nullptr) gdk_device_get_position(pointer, nullptr, &cursor_x, &cursor_y);
    facts.cursor_x = cursor_x;
    facts.cursor_y = cursor_y;
}

void GtkBackend::toggle_maximize(std::string_view label) {
    auto* window = find_window(label);
    if (window == nullptr) return;
    auto* surface = surface_of(*window);
    // The state is asked of GDK each time, so a window the user maximized by hand is restored by
    // the first call. A window without a surface counts as not maximized.
    const GdkWindowState state = surface != nullptr ? gdk_window_get_state(surface) : GdkWindowState{};
    if ((state & GDK_WINDOW_STATE_MAXIMIZED) != 0) {
        gtk_window_unmaximize(window->window.get());
    } else {
        gtk_window_maximize(window->window.get());
    }
}

std::optional<core::WebviewFacts> GtkBackend::webview_facts(std::string_view label) {
    auto* webview = find_webview(label);
    if (webview == nullptr) return std::nullopt;
    auto* widget = GTK_WIDGET(webview->view.get());
    int x = 0;
    int y = 0;
    // Maps the view's top left corner into the toplevel's coordinates: with just a 28-pixel menu
    // bar above the page, y is 28.
    gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget), 0, 0, &x, &y);
    return core::WebviewFacts{
        double(gtk_widget_get_scale_factor(widget)),
        core::Rect{double(x), double(y), double(gtk_widget_get_allocated_width(widget)),
                   double(gtk_widget_get_allocated_height(widget))}};
}

void GtkBackend::present_window(std::string_view label) {
    auto* window = find_window(label);
    if (window == nullptr) return;
    // A window manager that keeps programs from taking the focus compares the time given
    // with the user's last action: on X11 the server's time now is later than the action
    // that started the asking program. GDK's "current time" is this program's last one.
    guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
    auto* surface = surface_of(*window);
    // A GDK with X11 support may still be running on Wayland, where asking for the X server's time
    // would be invalid; the surface's type decides at run time.
    if (surface != nullptr && GDK_IS_X11_WINDOW(surface)) time = gdk_x11_get_server_time(surface);
#endif
    gtk_window_present_with_time(window->window.get(), time);
}

void GtkBackend::run() { gtk_main(); }

void GtkBackend::quit() {
    // gtk_main_quit needs a running loop. A call made before run() therefore does nothing and is
    // not remembered.
    if (gtk_main_level() == 0) return;
    end_web_processes();
    gtk_main_quit();
}

}  // namespace kaldo::shell::gtk

namespace kaldo::shell::core {

std::expected<std::unique_ptr<Backend>, std::string> make_platform_backend(const Manifest& manifest,
                                                                           BackendEvents& events) {
    if (auto ready = webkitgtk::prepare_start(manifest); !ready) return std::unexpected(std::move(ready.error()));
    // Unlike gtk_init, this returns when no display opens instead of ending the process, so the
    // caller gets an error. Widgets and the icon need the display, so they come after.
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string(webkitgtk::no_display_error));
    auto backend = std::make_unique<gtk::GtkBackend>(events, webkitgtk::make_web_engine(manifest.identifier));
    webkitgtk::register_local_scheme(*backend);
    gtk::watch_downloads(*backend);
    gtk::set_default_icon(manifest.default_window_icon);
    return backend;
}

}  // namespace kaldo::shell::core
