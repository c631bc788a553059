// The window side of the test window into the running shell (see kaldo/shell/testing.h;
// the page side is testing/webkitgtk/), over the GTK 4 backend.
#include "kaldo/shell/testing.h"
#include "kaldo/shell/testing/x11.h"

#include <gdk/x11/gdkx.h>

#include "common/on_ui.h"
#include "gtk4/backend_gtk4.h"
#include "webkitgtk/window_calls.h"

namespace kaldo::shell::testing {
namespace {

using gtk4::Gtk4Backend;
using internal::AppCore;
using internal::on_ui;

// Throws std::bad_cast if the application runs on another backend.
Gtk4Backend& gtk4_backend(AppCore& core) { return internal::backend_of<Gtk4Backend>(core); }

}  // namespace

std::future<std::vector<std::string>> menu_bar_entries(const AppHandle& app, std::string window) {
    return on_ui<std::vector<std::string>>(
        app, [window = std::move(window)](AppCore& core, std::promise<std::vector<std::string>>& promise) {
            auto* state = gtk4_backend(core).find_window(window);
            // GTK 4 has no menu item widgets to walk, so the backend's own menu object lists its
            // entries. A missing window or menu gives an empty list.
            promise.set_value(state != nullptr && state->menu ? state->menu->entries() : std::vector<std::string>());
        });
}

std::future<bool> activate_menu_entry(const AppHandle& app, std::string window, std::string path) {
    return on_ui<bool>(app, [window = std::move(window), path = std::move(path)](AppCore& core,
                                                                                 std::promise<bool>& promise) {
        auto* state = gtk4_backend(core).find_window(window);
        // The checks run left to right, so activate() is reached only with a window and a menu.
        // False therefore means no window, no menu, or a path that activate() turned down.
        promise.set_value(state != nullptr && state->menu && state->menu->activate(path));
    });
}

std::future<bool> menu_bar_open(const AppHandle& app, std::string window) {
    return on_ui<bool>(app, [window = std::move(window)](AppCore& core, std::promise<bool>& promise) {
        auto* state = gtk4_backend(core).find_window(window);
        // False covers a missing window and a missing menu as well as a closed one.
        promise.set_value(state != nullptr && state->menu && state->menu->open());
    });
}

std::future<bool> close_window(const AppHandle& app, std::string window) {
    // The shared helper completes the future before it closes the window, so true means that
    // closing was asked for, not that the window is gone.
    return internal::close_window_of<Gtk4Backend>(app, std::move(window));
}

std::future<unsigned long> x11_window(const AppHandle& app, std::string window) {
    return internal::x11_window_of<Gtk4Backend>(app, std::move(window), [](GtkWindow* toplevel) {
        // In GTK 4 the surface belongs to the GtkNative and is null until the window is realized.
        GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(toplevel));
        // The XID call is valid only for an X11 surface, so any other kind gives 0.
        return surface != nullptr && GDK_IS_X11_SURFACE(surface) ? gdk_x11_surface_get_xid(surface) : 0UL;
    });
}

}  // namespace kaldo::shell::testing
