// GTK 3's key presses and wheel turns for the keys people expect (webkitgtk/keys.h): the
// window sees a key before the page does, the webview a wheel turn before it scrolls.
#include "gtk/backend_gtk.h"
#include "webkitgtk/keys.h"

namespace kaldo::shell::gtk {
namespace {

gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer data) {
    const auto key = page_key(event->keyval, static_cast<GdkModifierType>(event->state));
    if (key == PageKey::none) return FALSE;
    const auto& ref = *static_cast<ViewRef*>(data);
    auto* backend = GtkBackend::of(ref.link);
    auto* window = backend != nullptr ? backend->find_window(ref.label) : nullptr;
    if (window == nullptr || GTK_WIDGET(window->window.get()) != widget || !window->webview) return FALSE;
    auto* surface = gtk_widget_get_window(widget);
    const bool full_screen = surface != nullptr && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return press_page_key(window->window.get(), full_screen, *window->webview, key) ? TRUE : FALSE;
}

gboolean on_scroll(GtkWidget* widget, GdkEventScroll* event, gpointer data) {
    if ((event->state & GDK_CONTROL_MASK) == 0) return FALSE;
    const auto& ref = *static_cast<ViewRef*>(data);
    auto* backend = GtkBackend::of(ref.link);
    auto* webview = backend != nullptr ? backend->find_webview(ref.label) : nullptr;
    if (webview == nullptr || GTK_WIDGET(webview->view.get()) != widget) return FALSE;
    int steps = 0;
    switch (event->direction) {
    case GDK_SCROLL_UP: steps = 1; break;
    case GDK_SCROLL_DOWN: steps = -1; break;
    case GDK_SCROLL_SMOOTH: steps = event->delta_y < 0 ? 1 : (event->delta_y > 0 ? -1 : 0); break;
    default: break;
    }
    if (steps != 0) zoom_page(*webview, steps);
    return TRUE;  // Ctrl with the wheel never scrolls the page
}

}  // namespace

void watch_keys(GtkBackend& backend, WindowWidgets& window) {
    connect_with(window.window.get(), "key-press-event", G_CALLBACK(on_key_press), backend.ref(window.label));
    auto* view = window.webview->view.get();
    gtk_widget_add_events(GTK_WIDGET(view), GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK);
    window.webview->connections.emplace_back(
        view, connect_with(view, "scroll-event", G_CALLBACK(on_scroll), backend.ref(window.label)));
}

}  // namespace kaldo::shell::gtk
