// The application menu as a GtkMenuBar at the top of every window. Labels are plain text
// (no mnemonics); the bar stays reachable from the keyboard through GTK's own F10. The
// quit entry takes GTK's own title and shortcut for Quit and ends the loop itself.
#include <gdk/gdkkeysyms.h>

#include "gtk/app_core.h"

namespace kaldo::shell::gtk {
namespace {

constexpr int max_menu_depth = 16;

struct MenuItemRef {
    std::weak_ptr<AppCore> core;
    std::string id;
};

void on_item_activated(GtkMenuItem*, gpointer data) {
    const auto& ref = *static_cast<MenuItemRef*>(data);
    // After the menu has closed: the handler may replace this very menu.
    post_to_ui([core = ref.core, id = ref.id] {
        auto app = core.lock();
        if (!app) return;
        auto handler = app->menu_handler();
        if (!handler) return;
        try {
            handler(app->handle(), MenuEvent{id});
        } catch (...) {
        }
    });
}

void on_quit_activated(GtkMenuItem*, gpointer data) {
    if (auto core = static_cast<std::weak_ptr<AppCore>*>(data)->lock()) quit_application(*core);
}

std::expected<void, std::string> validate_entries(const std::vector<MenuEntry>& entries, int depth) {
    if (depth > max_menu_depth) return std::unexpected(std::string("Menu invalide : plus de 16 sous-menus imbriqués."));
    for (const auto& entry : entries) {
        if (entry.kind == MenuEntry::Kind::item && entry.id.empty()) {
            return std::unexpected("Menu invalide : l'élément « " + entry.text + " » n'a pas d'identifiant.");
        }
        if (entry.kind == MenuEntry::Kind::submenu) {
            if (auto valid = validate_entries(entry.children, depth + 1); !valid) return valid;
        }
    }
    return {};
}

GtkWidget* build_entry(AppCore& core, const MenuEntry& entry, GtkAccelGroup* accelerators) {
    switch (entry.kind) {
        case MenuEntry::Kind::separator:
            return gtk_separator_menu_item_new();
        case MenuEntry::Kind::quit: {
            auto* item = gtk_menu_item_new_with_label(quit_label().c_str());
            connect_with(item, "activate", G_CALLBACK(on_quit_activated), core.weak_from_this());
            gtk_widget_add_accelerator(item, "activate", accelerators, GDK_KEY_q, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE);
            return item;
        }
        case MenuEntry::Kind::item: {
            auto* item = gtk_menu_item_new_with_label(entry.text.c_str());
            gtk_widget_set_sensitive(item, entry.enabled ? TRUE : FALSE);
            connect_with(item, "activate", G_CALLBACK(on_item_activated), MenuItemRef{core.weak_from_this(), entry.id});
            return item;
        }
        case MenuEntry::Kind::submenu: {
            auto* item = gtk_menu_item_new_with_label(entry.text.c_str());
            gtk_widget_set_sensitive(item, entry.enabled ? TRUE : FALSE);
            auto* submenu = gtk_menu_new();
            gtk_menu_set_accel_group(GTK_MENU(submenu), accelerators);
            for (const auto& child : entry.children) {
                gtk_menu_shell_append(GTK_MENU_SHELL(submenu), build_entry(core, child, accelerators));
            }
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
            return item;
        }
    }
    return gtk_separator_menu_item_new();
}

}  // namespace

std::expected<void, std::string> validate_menu(const Menu& menu) { return validate_entries(menu.entries, 0); }

Menu default_menu(std::string_view product_name) {
    MenuEntry quit;
    quit.kind = MenuEntry::Kind::quit;
    MenuEntry application;
    application.kind = MenuEntry::Kind::submenu;
    application.text = std::string(product_name);
    application.children.push_back(quit);
    return Menu{{application}};
}

std::string quit_label() {
    // GTK's own translation of its stock Quit label, in the user's language ("Quitter"
    // in French), without the mnemonic underscore: "__" stands for one underscore.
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

void install_menu_bar(AppCore& core, WindowState& window) {
    if (window.menu_bar != nullptr) {
        gtk_widget_destroy(window.menu_bar);
        window.menu_bar = nullptr;
    }
    // The old menu's shortcuts go with it.
    if (window.accelerators) gtk_window_remove_accel_group(window.window.get(), window.accelerators.get());
    window.accelerators.reset(gtk_accel_group_new());
    gtk_window_add_accel_group(window.window.get(), window.accelerators.get());
    if (!core.menu || core.menu->entries.empty()) return;

    auto* bar = gtk_menu_bar_new();
    for (const auto& entry : core.menu->entries) {
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), build_entry(core, entry, window.accelerators.get()));
    }
    gtk_box_pack_start(window.box, bar, FALSE, FALSE, 0);
    gtk_box_reorder_child(window.box, bar, 0);
    gtk_widget_show_all(bar);
    window.menu_bar = bar;
}

void quit_application(AppCore& core) {
    // From an idle turn: the activation that asked is still on the stack.
    post_to_ui([weak = core.weak_from_this()] {
        if (weak.lock() && gtk_main_level() > 0) gtk_main_quit();
    });
}

}  // namespace kaldo::shell::gtk
