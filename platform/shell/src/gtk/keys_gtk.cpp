// GTK 3's key presses and wheel turns for the keys people expect (webkitgtk/keys.h): the
// window sees a key before the page does, the webview a wheel turn before it scrolls.
// Ctrl+P is the window's own, which no page can take: an accelerator group of the window
// acts before the focused webview sees the key.
#include <gdk/gdkkeysyms.h>

#include "gtk/backend_gtk.h"
#include "webkitgtk/dialogs.h"
#include "webkitgtk/keys.h"

namespace kaldo::shell::gtk {
namespace {

bool is_reload_key(const GdkEventKey& event) {
    const auto modifiers = event.state & gtk_accelerator_get_default_mod_mask();
    const auto key = gdk_keyval_to_lower(event.keyval);
    return (key == GDK_KEY_F5 && modifiers == 0) || (key == GDK_KEY_r && modifiers == GDK_CONTROL_MASK);
}

gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer data) {
    const auto& ref = *static_cast<ViewRef*>(data);
    if (is_reload_key(*event)) return reload_page(ref) ? TRUE : FALSE;
    const auto key = page_key(event->keyval, static_cast<GdkModifierType>(event->state));
    if (key == PageKey::none) return FALSE;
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

gboolean on_print_key(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
    const ViewRef ref = *static_cast<ViewRef*>(data);
    if (auto* backend = GtkBackend::of(ref.link)) print_page(*backend, ref.label);
    return TRUE;
}

}  // namespace

void watch_keys(GtkBackend& backend, WindowWidgets& window) {
    connect_with(window.window.get(), "key-press-event", G_CALLBACK(on_key_press), backend.ref(window.label));
    auto* view = window.webview->view.get();
    gtk_widget_add_events(GTK_WIDGET(view), GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK);
    window.webview->connections.emplace_back(
        view, connect_with(view, "scroll-event", G_CALLBACK(on_scroll), backend.ref(window.label)));

    GObjectPtr<GtkAccelGroup> keys(gtk_accel_group_new());
    auto* closure = g_cclosure_new(G_CALLBACK(on_print_key), new ViewRef(backend.ref(window.label)),
                                   [](gpointer data, GClosure*) { delete static_cast<ViewRef*>(data); });
    gtk_accel_group_connect(keys.get(), GDK_KEY_p, GDK_CONTROL_MASK, GtkAccelFlags{}, closure);
    gtk_window_add_accel_group(window.window.get(), keys.get());
}

}  // namespace kaldo::shell::gtk
