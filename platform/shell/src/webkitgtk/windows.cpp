/*
 * Takes a snapshot of a window's state, read afresh from its GtkWindow at each call;
 * WindowBackend::window_facts then lets the toolkit's own reader complete the same record.
 */
#include "webkitgtk/windows.h"

namespace kaldo::shell::webkitgtk {
namespace {

bool dark_theme(GtkWindow* window) {
    auto* settings = gtk_widget_get_settings(GTK_WIDGET(window));
    gboolean prefer_dark = FALSE;
    gchar* theme_name = nullptr;
    // GLib writes a full gboolean through the pointer, so a bool would be too small; the theme
    // name comes back as a copy, which `owned` frees.
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme_name, nullptr);
    GCharPtr owned(theme_name);
    // Either sign is enough: "Adwaita-dark" counts as dark even with the preference off.
    const bool dark_name =
        theme_name != nullptr && (g_str_has_suffix(theme_name, "-dark") || g_str_has_suffix(theme_name, ":dark"));
    return prefer_dark || dark_name;
}

}  // namespace

void read_window_facts(GtkWindow* window, core::WindowFacts& facts) {
    auto* widget = GTK_WIDGET(window);
    facts.scale = gtk_widget_get_scale_factor(widget);
    facts.focused = gtk_window_is_active(window) != FALSE;
    facts.decorated = gtk_window_get_decorated(window) != FALSE;
    // GTK has no separate maximise switch: a window that resizes can be maximised.
    facts.resizable = gtk_window_get_resizable(window) != FALSE;
    facts.closable = gtk_window_get_deletable(window) != FALSE;
    facts.visible = gtk_widget_is_visible(widget) != FALSE;
    facts.enabled = gtk_widget_is_sensitive(widget) != FALSE;
    facts.dark_theme = dark_theme(window);
    const char* title = gtk_window_get_title(window);
    // A window never given a title returns null, which a std::string must not be assigned.
    facts.title = title != nullptr ? title : "";
}

}  // namespace kaldo::shell::webkitgtk
