// F5 and Ctrl+R reload what the window's page shows, as browsers do; on the shell's
// failure page that is a new try of the page it stands for. The window sees the keys
// before the page does.
#include <gdk/gdkkeysyms.h>

#include "gtk/backend_gtk.h"

namespace kaldo::shell::gtk {
namespace {

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
    const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    const auto key = gdk_keyval_to_lower(event->keyval);
    const bool reload = (key == GDK_KEY_F5 && modifiers == 0) || (key == GDK_KEY_r && modifiers == GDK_CONTROL_MASK);
    if (!reload) return FALSE;
    const auto& ref = *static_cast<ViewRef*>(data);
    auto* backend = WebBackend::of(ref.link);
    if (backend == nullptr) return FALSE;
    backend->reload(ref.label);
    return TRUE;
}

}  // namespace

void watch_reload_keys(GtkBackend& backend, GtkWindow* window, const std::string& label) {
    connect_with(window, "key-press-event", G_CALLBACK(on_key_press), backend.ref(label));
}

}  // namespace kaldo::shell::gtk
