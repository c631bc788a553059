// What this toolkit does for the layer's downloads (webkitgtk/downloads.h): the presses in
// each page that let a download through, and the notice above each window's page.
#include <optional>

#include "gtk/backend_gtk.h"
#include "webkitgtk/downloads.h"

namespace kaldo::shell::gtk {
namespace {

gboolean on_press(GtkWidget*, GdkEvent*, gpointer data) {
    const auto& ref = *static_cast<ViewRef*>(data);
    webkitgtk::user_pressed(ref);
    return FALSE;  // the page gets it as before
}

}  // namespace

void watch_downloads(GtkBackend& backend) {
    webkitgtk::watch_window_downloads(backend);
    GObjectPtr<GtkCssProvider> style(gtk_css_provider_new());
    gtk_css_provider_load_from_data(style.get(), webkitgtk::notice_style, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(style.get()),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void watch_presses(GtkBackend& backend, WebviewWidgets& webview) {
    auto* view = webview.view.get();
    for (const char* signal : {"button-press-event", "key-press-event", "touch-event"}) {
        webview.connections.emplace_back(view, connect_with(view, signal, G_CALLBACK(on_press), backend.ref(webview.label)));
    }
}

void show_notice(GtkBackend& backend, WindowWidgets& window, const std::optional<Notice>& notice) {
    if (window.notice != nullptr) {
        gtk_widget_destroy(window.notice);
        window.notice = nullptr;
    }
    if (!notice) return;
    auto* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    auto* style = gtk_widget_get_style_context(bar);
    gtk_style_context_add_class(style, "kaldo-notice");
    if (notice->kind == Notice::Kind::failed) gtk_style_context_add_class(style, "failed");
    if (notice->kind == Notice::Kind::question) gtk_style_context_add_class(style, "question");
    auto* text = gtk_label_new(notice->text.c_str());
    gtk_label_set_ellipsize(GTK_LABEL(text), PANGO_ELLIPSIZE_MIDDLE);
    gtk_label_set_xalign(GTK_LABEL(text), 0);
    gtk_box_pack_start(GTK_BOX(bar), text, TRUE, TRUE, 0);
    for (const auto& action : notice->actions) {
        auto* button = gtk_button_new_with_label(action.label.c_str());
        // Clicked, it still leaves the keyboard to the page.
        gtk_widget_set_can_focus(button, FALSE);
        webkitgtk::connect_notice_button(backend, GTK_BUTTON(button), window.label, action.id);
        gtk_box_pack_start(GTK_BOX(bar), button, FALSE, FALSE, 0);
    }
    // Packed at the end after the page: right above it, below the menu bar.
    gtk_box_pack_end(window.box, bar, FALSE, FALSE, 0);
    gtk_widget_show_all(bar);
    window.notice = bar;
}

}  // namespace kaldo::shell::gtk
