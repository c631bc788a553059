// What this toolkit does for the layer's downloads (webkitgtk/downloads.h): the presses in
// each page that let a download through, and the notice above each window's page.
#include <optional>

#include "gtk4/backend_gtk4.h"
#include "webkitgtk/downloads.h"

namespace kaldo::shell::gtk4 {
namespace {

gboolean on_event(GtkEventControllerLegacy*, GdkEvent* event, gpointer data) {
    const auto type = gdk_event_get_event_type(event);
    if (type != GDK_BUTTON_PRESS && type != GDK_KEY_PRESS && type != GDK_TOUCH_BEGIN) return FALSE;
    const auto& ref = *static_cast<ViewRef*>(data);
    webkitgtk::user_pressed(ref);
    return FALSE;  // the page gets it as before
}

}  // namespace

void watch_downloads(Gtk4Backend& backend) {
    webkitgtk::watch_window_downloads(backend);
    GObjectPtr<GtkCssProvider> style(gtk_css_provider_new());
#if GTK_CHECK_VERSION(4, 12, 0)
    gtk_css_provider_load_from_string(style.get(), webkitgtk::notice_style);
#else
    gtk_css_provider_load_from_data(style.get(), webkitgtk::notice_style, -1);
#endif
    gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(style.get()),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void watch_presses(Gtk4Backend& backend, WebviewWidgets& webview) {
    // Ahead of the page's own handlers, which may claim what they get.
    auto* watcher = gtk_event_controller_legacy_new();
    gtk_event_controller_set_propagation_phase(watcher, GTK_PHASE_CAPTURE);
    webview.connections.emplace_back(watcher,
                                     connect_with(watcher, "event", G_CALLBACK(on_event), backend.ref(webview.label)));
    gtk_widget_add_controller(GTK_WIDGET(webview.view.get()), watcher);
}

void show_notice(Gtk4Backend& backend, WindowWidgets& window, const std::optional<Notice>& notice) {
    if (window.notice != nullptr) {
        gtk_box_remove(window.box.get(), window.notice);
        window.notice = nullptr;
    }
    if (!notice || !window.webview) return;
    auto* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_widget_add_css_class(bar, "kaldo-notice");
    if (notice->kind == Notice::Kind::failed) gtk_widget_add_css_class(bar, "failed");
    if (notice->kind == Notice::Kind::question) gtk_widget_add_css_class(bar, "question");
    auto* text = gtk_label_new(notice->text.c_str());
    gtk_label_set_ellipsize(GTK_LABEL(text), PANGO_ELLIPSIZE_MIDDLE);
    gtk_label_set_xalign(GTK_LABEL(text), 0);
    gtk_widget_set_hexpand(text, TRUE);
    gtk_box_append(GTK_BOX(bar), text);
    for (const auto& action : notice->actions) {
        auto* button = gtk_button_new_with_label(action.label.c_str());
        // Clicked, it still leaves the keyboard to the page.
        gtk_widget_set_focusable(button, FALSE);
        gtk_widget_set_focus_on_click(button, FALSE);
        webkitgtk::connect_notice_button(backend, GTK_BUTTON(button), window.label, action.id);
        gtk_box_append(GTK_BOX(bar), button);
    }
    // Right above the page, below the menu bar.
    auto* page = GTK_WIDGET(window.webview->view.get());
    gtk_box_insert_child_after(window.box.get(), bar, gtk_widget_get_prev_sibling(page));
    window.notice = bar;
}

}  // namespace kaldo::shell::gtk4
