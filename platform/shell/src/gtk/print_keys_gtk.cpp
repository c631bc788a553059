// The window's own keys, which no page can take: an accelerator group of the window acts
// before the focused webview sees the key. Ctrl+P prints the page shown.
#include "gtk/backend_gtk.h"
#include "webkitgtk/dialogs.h"

namespace kaldo::shell::gtk {
namespace {

gboolean on_print_key(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
    const ViewRef ref = *static_cast<ViewRef*>(data);
    if (auto* backend = GtkBackend::of(ref.link)) print_page(*backend, ref.label);
    return TRUE;
}

}  // namespace

void watch_print_key(GtkBackend& backend, WindowWidgets& window) {
    GObjectPtr<GtkAccelGroup> keys(gtk_accel_group_new());
    auto* closure = g_cclosure_new(G_CALLBACK(on_print_key), new ViewRef(backend.ref(window.label)),
                                   [](gpointer data, GClosure*) { delete static_cast<ViewRef*>(data); });
    gtk_accel_group_connect(keys.get(), GDK_KEY_p, GDK_CONTROL_MASK, GtkAccelFlags{}, closure);
    gtk_window_add_accel_group(window.window.get(), keys.get());
}

}  // namespace kaldo::shell::gtk
