// GTK 4's key presses and wheel turns for the keys people expect (webkitgtk/keys.h), and
// the window's shortcuts (F5 and Ctrl+R reload, Ctrl+P prints the page shown), all taken
// in the capture phase: the webview would take them first otherwise.
#include "gtk4/backend_gtk4.h"
#include "webkitgtk/dialogs.h"
#include "webkitgtk/keys.h"

namespace kaldo::shell::gtk4 {
namespace {

using webkitgtk::PageKey;

// Runs for each key the window sees before its children do. FALSE lets the key travel on to the
// focused widget, TRUE ends its journey here.
gboolean on_key_pressed(GtkEventControllerKey* controller, guint keyval, guint, GdkModifierType state,
                        gpointer data) {
    const auto key = webkitgtk::page_key(keyval, state);
    if (key == PageKey::none) return FALSE;
    const auto& ref = *static_cast<ViewRef*>(data);
    // The backend and window are looked up anew at each press, by link and label, so no pointer is
    // kept that could outlive them.
    auto* backend = Gtk4Backend::of(ref.link);
    auto* window = backend != nullptr ? backend->find_window(ref.label) : nullptr;
    auto* widget = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller));
    // A label alone doesn't prove it is the same window: the one found must be the widget this
    // controller sits on. The webview is checked here too, as it is dereferenced below.
    if (window == nullptr || GTK_WIDGET(window->window.get()) != widget || !window->webview) return FALSE;
    auto* gtk_window = window->window.get();
    return webkitgtk::press_page_key(gtk_window, gtk_window_is_fullscreen(gtk_window) != FALSE, *window->webview, key)
               ? TRUE
               : FALSE;
}

// Turns Ctrl with the wheel into zoom; without Ctrl, FALSE leaves the event to the page.
gboolean on_scroll(GtkEventControllerScroll* controller, double, double dy, gpointer data) {
    const auto state = gtk_event_controller_get_current_event_state(GTK_EVENT_CONTROLLER(controller));
    if ((state & GDK_CONTROL_MASK) == 0) return FALSE;
    const auto& ref = *static_cast<ViewRef*>(data);
    auto* backend = Gtk4Backend::of(ref.link);
    auto* webview = backend != nullptr ? backend->find_webview(ref.label) : nullptr;
    if (webview == nullptr) return FALSE;
    // Only the sign of dy counts: -1 (wheel up) gives 1, while 2 gives -1, a single step.
    if (dy != 0) webkitgtk::zoom_page(*webview, dy < 0 ? 1 : -1);
    return TRUE;  // Ctrl with the wheel never scrolls the page
}

// When nothing was reloaded, FALSE lets the key go on to the page.
gboolean on_reload_key(GtkWidget*, GVariant*, gpointer data) {
    return webkitgtk::reload_page(*static_cast<ViewRef*>(data)) ? TRUE : FALSE;
}

gboolean on_print_key(GtkWidget*, GVariant*, gpointer data) {
    // A copy, since the action owns the original and frees it when destroyed; the label passed to
    // print_page then doesn't depend on the action.
    const ViewRef ref = *static_cast<ViewRef*>(data);
    if (auto* backend = Gtk4Backend::of(ref.link)) print_page(*backend, ref.label);
    return TRUE;
}

// A shortcut controller of the window, in the capture phase, whose one shortcut runs
// `callback` with the window's reference.
void add_shortcut(Gtk4Backend& backend, WindowWidgets& window, GtkShortcutTrigger* trigger, GtkShortcutFunc callback) {
    auto* keys = gtk_shortcut_controller_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    // Ownership goes down the chain: the controller takes the shortcut, which takes the trigger
    // and the action. The ViewRef is deleted with its action.
    gtk_shortcut_controller_add_shortcut(
        GTK_SHORTCUT_CONTROLLER(keys),
        gtk_shortcut_new(trigger, gtk_callback_action_new(callback, new ViewRef(backend.ref(window.label)),
                                                          [](gpointer data) { delete static_cast<ViewRef*>(data); })));
    gtk_widget_add_controller(GTK_WIDGET(window.window.get()), keys);
}

}  // namespace

void watch_keys(Gtk4Backend& backend, WindowWidgets& window) {
    // Either trigger fires the one action; F5 matches only without modifiers.
    add_shortcut(backend, window,
                 gtk_alternative_trigger_new(gtk_keyval_trigger_new(GDK_KEY_F5, GdkModifierType{}),
                                             gtk_keyval_trigger_new(GDK_KEY_r, GDK_CONTROL_MASK)),
                 on_reload_key);
    auto* widget = GTK_WIDGET(window.window.get());
    auto* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    connect_with(keys, "key-pressed", G_CALLBACK(on_key_pressed), backend.ref(window.label));
    gtk_widget_add_controller(widget, keys);
    // DISCRETE makes GTK add up smooth touchpad deltas and emit whole steps, so a slow swipe
    // doesn't zoom at every tiny movement.
    auto* wheel = gtk_event_controller_scroll_new(
        static_cast<GtkEventControllerScrollFlags>(GTK_EVENT_CONTROLLER_SCROLL_VERTICAL | GTK_EVENT_CONTROLLER_SCROLL_DISCRETE));
    gtk_event_controller_set_propagation_phase(wheel, GTK_PHASE_CAPTURE);
    connect_with(wheel, "scroll", G_CALLBACK(on_scroll), backend.ref(window.label));
    gtk_widget_add_controller(widget, wheel);
    add_shortcut(backend, window, gtk_shortcut_trigger_parse_string("<Control>p"), on_print_key);
}

}  // namespace kaldo::shell::gtk4
