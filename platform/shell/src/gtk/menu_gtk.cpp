// The application menu as a GtkMenuBar at the top of every window. Labels are plain text
// (no mnemonics); the bar stays reachable from the keyboard through GTK's own F10. The
// quit entry takes GTK's own title and shortcut for Quit.
#include <gdk/gdkkeysyms.h>

#include "gtk/backend_gtk.h"

namespace kaldo::shell::gtk {
namespace {

// What a screen reader calls the bar, as on GTK 4; its menus take their titles' names.
constexpr const char* bar_accessible_name = "Menu principal";

struct MenuItemRef {
    std::weak_ptr<Link> link;
    std::string id;
};

void on_item_activated(GtkMenuItem*, gpointer data) {
    const auto& ref = *static_cast<MenuItemRef*>(data);
    if (auto* backend = GtkBackend::of(ref.link)) backend->events->menu_item_activated(ref.id);
}

void on_quit_activated(GtkMenuItem*, gpointer data) {
    if (auto* backend = GtkBackend::of(*static_cast<std::weak_ptr<Link>*>(data))) backend->events->quit_requested();
}

// GTK's own translation of its stock Quit label, in the user's language ("Quitter" in
// French), without the mnemonic underscore: "__" stands for one underscore.
std::string quit_label() {
    const std::string stock = g_dpgettext2("gtk30", "Stock label", "_Quit");
    std::string label;
    for (std::size_t i = 0; i < stock.size(); ++i) {
        if (stock[i] == '_') {
            if (i + 1 < stock.size() && stock[i + 1] == '_') {
                label += '_';
                ++i;
            }
            continue;
        }
        label += stock[i];
    }
    return label;
}

GtkWidget* build_entry(GtkBackend& backend, const MenuEntry& entry, GtkAccelGroup* accelerators) {
    switch (entry.kind) {
    case MenuEntry::Kind::separator:
        return gtk_separator_menu_item_new();
    case MenuEntry::Kind::quit: {
        auto* item = gtk_menu_item_new_with_label(quit_label().c_str());
        connect_with(item, "activate", G_CALLBACK(on_quit_activated), backend.link());
        gtk_widget_add_accelerator(item, "activate", accelerators, GDK_KEY_q, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE);
        return item;
    }
    case MenuEntry::Kind::item: {
        auto* item = gtk_menu_item_new_with_label(entry.text.c_str());
        gtk_widget_set_sensitive(item, entry.enabled ? TRUE : FALSE);
        connect_with(item, "activate", G_CALLBACK(on_item_activated), MenuItemRef{backend.link(), entry.id});
        return item;
    }
    case MenuEntry::Kind::submenu: {
        auto* item = gtk_menu_item_new_with_label(entry.text.c_str());
        gtk_widget_set_sensitive(item, entry.enabled ? TRUE : FALSE);
        auto* submenu = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(submenu), accelerators);
        for (const auto& child : entry.children) {
            gtk_menu_shell_append(GTK_MENU_SHELL(submenu), build_entry(backend, child, accelerators));
        }
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
        return item;
    }
    }
    return gtk_separator_menu_item_new();
}

}  // namespace

void install_menu_bar(GtkBackend& backend, WindowWidgets& window, const std::optional<Menu>& menu) {
    if (window.menu_bar != nullptr) {
        gtk_widget_destroy(window.menu_bar);
        window.menu_bar = nullptr;
    }
    // The old menu's shortcuts go with it.
    if (window.accelerators) gtk_window_remove_accel_group(window.window.get(), window.accelerators.get());
    window.accelerators.reset(gtk_accel_group_new());
    gtk_window_add_accel_group(window.window.get(), window.accelerators.get());
    if (!menu || menu->entries.empty()) return;

    auto* bar = gtk_menu_bar_new();
    atk_object_set_name(gtk_widget_get_accessible(bar), bar_accessible_name);
    for (const auto& entry : menu->entries) {
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), build_entry(backend, entry, window.accelerators.get()));
    }
    gtk_box_pack_start(window.box, bar, FALSE, FALSE, 0);
    gtk_box_reorder_child(window.box, bar, 0);
    gtk_widget_show_all(bar);
    window.menu_bar = bar;
}

}  // namespace kaldo::shell::gtk
