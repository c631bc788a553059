// The window's own keys, which no page can take: a shortcut of the window in the capture
// phase acts before the focused webview sees the key. Ctrl+P prints the page shown.
#include "gtk4/backend_gtk4.h"
#include "webkitgtk/dialogs.h"

namespace kaldo::shell::gtk4 {
namespace {

gboolean on_print_key(GtkWidget*, GVariant*, gpointer data) {
    const ViewRef ref = *static_cast<ViewRef*>(data);
    if (auto* backend = Gtk4Backend::of(ref.link)) print_page(*backend, ref.label);
    return TRUE;
}

}  // namespace

void watch_print_key(Gtk4Backend& backend, WindowWidgets& window) {
    auto* keys = gtk_shortcut_controller_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    gtk_shortcut_controller_add_shortcut(
        GTK_SHORTCUT_CONTROLLER(keys),
        gtk_shortcut_new(gtk_shortcut_trigger_parse_string("<Control>p"),
                         gtk_callback_action_new(on_print_key, new ViewRef(backend.ref(window.label)),
                                                 [](gpointer data) { delete static_cast<ViewRef*>(data); })));
    gtk_widget_add_controller(GTK_WIDGET(window.window.get()), keys);
}

}  // namespace kaldo::shell::gtk4
