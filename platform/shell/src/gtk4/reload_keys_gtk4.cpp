// F5 and Ctrl+R reload what the window's page shows, as browsers do; on the shell's
// failure page that is a new try of the page it stands for. In the capture phase: the
// webview would take the keys first otherwise.
#include "gtk4/backend_gtk4.h"

namespace kaldo::shell::gtk4 {
namespace {

gboolean on_reload_key(GtkWidget*, GVariant*, gpointer data) {
    const auto& ref = *static_cast<ViewRef*>(data);
    auto* backend = WebBackend::of(ref.link);
    if (backend == nullptr) return FALSE;
    backend->reload(ref.label);
    return TRUE;
}

}  // namespace

void watch_reload_keys(Gtk4Backend& backend, GtkWindow* window, const std::string& label) {
    auto* keys = gtk_shortcut_controller_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    auto* controller = GTK_SHORTCUT_CONTROLLER(keys);
    gtk_shortcut_controller_add_shortcut(
        controller, gtk_shortcut_new(gtk_alternative_trigger_new(gtk_keyval_trigger_new(GDK_KEY_F5, GdkModifierType{}),
                                                                 gtk_keyval_trigger_new(GDK_KEY_r, GDK_CONTROL_MASK)),
                                     gtk_callback_action_new(on_reload_key, new ViewRef(backend.ref(label)),
                                                             [](gpointer owned) { delete static_cast<ViewRef*>(owned); })));
    gtk_widget_add_controller(GTK_WIDGET(window), keys);
}

}  // namespace kaldo::shell::gtk4
