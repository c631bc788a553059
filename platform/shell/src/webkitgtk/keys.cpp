// Zoom and full screen from the keys (see keys.h).
#include "webkitgtk/keys.h"

#include "core/zoom.h"

namespace kaldo::shell::webkitgtk {
namespace {

gboolean on_page_full_screen(WebKitWebView* view, gpointer data) {
    const auto& ref = *static_cast<ViewRef*>(data);
    auto* backend = WebBackend::of(ref.link);
    if (backend == nullptr) return FALSE;
    // The label alone is not enough: another view may carry it by now, and its flag must not
    // change for this one's signal.
    if (auto* webview = backend->find_webview(ref.label); webview != nullptr && webview->view.get() == view) {
        // While this is set, press_page_key leaves F11 and Escape to the engine.
        webview->page_full_screen = true;
    }
    return FALSE;  // the engine's own full screen
}

gboolean on_page_full_screen_left(WebKitWebView* view, gpointer data) {
    const auto& ref = *static_cast<ViewRef*>(data);
    auto* backend = WebBackend::of(ref.link);
    if (backend == nullptr) return FALSE;
    if (auto* webview = backend->find_webview(ref.label); webview != nullptr && webview->view.get() == view) {
        webview->page_full_screen = false;
    }
    return FALSE;
}

}  // namespace

// Turns a press into a request without acting on it. Alt, Super or Meta rules out every shortcut,
// so Ctrl+Alt+0 gives none.
PageKey page_key(guint keyval, GdkModifierType state) {
    const bool control = (state & GDK_CONTROL_MASK) != 0;
    // Shift is left out: "+" takes it on most layouts.
    if ((state & (compat::alt_mask | GDK_SUPER_MASK | GDK_META_MASK)) != 0) return PageKey::none;
    // Each path in this block returns, so a Ctrl press never reaches the keys below: Ctrl+F11
    // gives none, while Ctrl+Shift+"+" still zooms in.
    if (control) {
        switch (keyval) {
        case GDK_KEY_plus:
        case GDK_KEY_equal:
        case GDK_KEY_KP_Add: return PageKey::zoom_in;
        case GDK_KEY_minus:
        case GDK_KEY_KP_Subtract: return PageKey::zoom_out;
        case GDK_KEY_0:
        case GDK_KEY_KP_0:
        // The key of 0 on French keyboards, without Shift.
        case GDK_KEY_agrave: return PageKey::zoom_reset;
        default: return PageKey::none;
        }
    }
    // Without Ctrl, Shift does count: Shift+F11 and Shift+Escape stay with the page.
    if ((state & GDK_SHIFT_MASK) != 0) return PageKey::none;
    switch (keyval) {
    case GDK_KEY_F11: return PageKey::full_screen;
    case GDK_KEY_Escape: return PageKey::leave_full_screen;
    default: return PageKey::none;
    }
}

void zoom_page(WebviewWidgets& webview, int steps) {
    auto* view = webview.view.get();
    // Steps from the level the view has now, so no zoom state is kept here that could drift from
    // the engine's.
    webkit_web_view_set_zoom_level(view, zoom_step(webkit_web_view_get_zoom_level(view), steps));
}

bool reload_page(const ViewRef& view) {
    auto* backend = WebBackend::of(view.link);
    if (backend == nullptr) return false;
    // The result says only that there was a backend to ask, not that a view of that label was
    // found.
    backend->reload(view.label);
    return true;
}

bool press_page_key(GtkWindow* window, bool full_screen, WebviewWidgets& webview, PageKey key) {
    switch (key) {
    case PageKey::zoom_in: zoom_page(webview, 1); return true;
    case PageKey::zoom_out: zoom_page(webview, -1); return true;
    case PageKey::zoom_reset: webkit_web_view_set_zoom_level(webview.view.get(), zoom_reset_level); return true;
    case PageKey::full_screen:
        // The page's own full screen is the engine's to leave, Escape its key.
        if (webview.page_full_screen) return false;
        // F11 toggles on the caller's `full_screen`, so a stale value would ask for the state the
        // window is already in.
        if (full_screen) {
            gtk_window_unfullscreen(window);
        } else {
            gtk_window_fullscreen(window);
        }
        return true;
    case PageKey::leave_full_screen:
        // Escape is taken only to leave the window's own full screen. Otherwise the page gets it,
        // for instance to close a menu.
        if (!full_screen || webview.page_full_screen) return false;
        gtk_window_unfullscreen(window);
        return true;
    case PageKey::none: break;
    }
    return false;
}

void watch_page_full_screen(WebBackend& backend, WebviewWidgets& webview) {
    backend.connect_view(webview, {{"enter-fullscreen", G_CALLBACK(on_page_full_screen)},
                                   {"leave-fullscreen", G_CALLBACK(on_page_full_screen_left)}});
}

}  // namespace kaldo::shell::webkitgtk
