#include "gtk4/menu_gtk4.h"

namespace kaldo::shell::gtk4 {
namespace {

constexpr const char* quit_action = "quit";
// GTK's attribute for the action whose enabled state makes a submenu sensitive; GLib
// gives no constant for it.
constexpr const char* submenu_action_attribute = "submenu-action";
constexpr const char* quit_accelerator = "<Control>q";
constexpr std::string_view separator_text = "---";
constexpr std::string_view disabled_suffix = " (inactif)";
// What a screen reader calls the bar; GTK 4 would give it the widget's class name.
constexpr const char* bar_accessible_name = "Menu principal";

struct ItemRef {
    std::shared_ptr<const MenuCallbacks> callbacks;
    std::string id;
};

// The popover menus read labels with mnemonics: a doubled underscore shows one.
std::string shown_as_is(std::string_view text) {
    std::string label;
    for (const char c : text) {
        if (c == '_') label += '_';
        label += c;
    }
    return label;
}

// The other way: the label as shown, "__" being one underscore and a lone one a mnemonic.
std::string without_mnemonic(std::string_view text) {
    std::string label;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '_') {
            if (i + 1 < text.size() && text[i + 1] == '_') {
                label += '_';
                ++i;
            }
            continue;
        }
        label += text[i];
    }
    return label;
}

void on_item_activated(GSimpleAction*, GVariant*, gpointer data) {
    const auto& ref = *static_cast<ItemRef*>(data);
    // After the menu has closed: the handler may replace this very menu.
    post_to_ui([callbacks = ref.callbacks, id = ref.id] {
        if (callbacks->item) callbacks->item(id);
    });
}

void on_quit_activated(GSimpleAction*, GVariant*, gpointer data) {
    const auto& callbacks = *static_cast<std::shared_ptr<const MenuCallbacks>*>(data);
    if (callbacks->quit) callbacks->quit();
}

// The submenu-action of a submenu: GTK shows the submenu insensitive while it is disabled.
void on_submenu_toggled(GSimpleAction* action, GVariant* state, gpointer) { g_simple_action_set_state(action, state); }

class ModelBuilder {
public:
    ModelBuilder(GSimpleActionGroup* actions, std::shared_ptr<const MenuCallbacks> callbacks)
        : actions_(actions), callbacks_(std::move(callbacks)) {}

    // A menu's entries: separators split them into sections, which GTK draws apart.
    void fill(GMenu* menu, const std::vector<MenuEntry>& entries) {
        GObjectPtr<GMenu> section(g_menu_new());
        for (const auto& entry : entries) {
            if (entry.kind == MenuEntry::Kind::separator) {
                close_section(menu, section);
                continue;
            }
            append(section.get(), entry);
        }
        close_section(menu, section);
    }

    // The bar's own entries: GTK shows them side by side, without separators.
    void fill_bar(GMenu* bar, const std::vector<MenuEntry>& entries) {
        for (const auto& entry : entries) {
            if (entry.kind != MenuEntry::Kind::separator) append(bar, entry);
        }
    }

private:
    void close_section(GMenu* menu, GObjectPtr<GMenu>& section) {
        if (g_menu_model_get_n_items(G_MENU_MODEL(section.get())) == 0) return;
        g_menu_append_section(menu, nullptr, G_MENU_MODEL(section.get()));
        section.reset(g_menu_new());
    }

    void append(GMenu* menu, const MenuEntry& entry) {
        switch (entry.kind) {
        case MenuEntry::Kind::separator:
            return;
        case MenuEntry::Kind::quit: {
            GObjectPtr<GMenuItem> item(g_menu_item_new(shown_as_is(quit_label()).c_str(), nullptr));
            g_menu_item_set_action_and_target_value(item.get(), action_name(quit_action).c_str(), nullptr);
            g_menu_item_set_attribute(item.get(), "accel", "s", quit_accelerator);
            g_menu_append_item(menu, item.get());
            if (!g_action_map_lookup_action(G_ACTION_MAP(actions_), quit_action)) {
                GObjectPtr<GSimpleAction> action(g_simple_action_new(quit_action, nullptr));
                connect_with(action.get(), "activate", G_CALLBACK(on_quit_activated), callbacks_);
                g_action_map_add_action(G_ACTION_MAP(actions_), G_ACTION(action.get()));
            }
            return;
        }
        case MenuEntry::Kind::item: {
            // Actions are numbered: an id may hold what action names may not.
            const std::string name = "item-" + std::to_string(items_++);
            GObjectPtr<GSimpleAction> action(g_simple_action_new(name.c_str(), nullptr));
            g_simple_action_set_enabled(action.get(), entry.enabled ? TRUE : FALSE);
            connect_with(action.get(), "activate", G_CALLBACK(on_item_activated), ItemRef{callbacks_, entry.id});
            g_action_map_add_action(G_ACTION_MAP(actions_), G_ACTION(action.get()));
            GObjectPtr<GMenuItem> item(g_menu_item_new(shown_as_is(entry.text).c_str(), nullptr));
            g_menu_item_set_action_and_target_value(item.get(), action_name(name).c_str(), nullptr);
            g_menu_append_item(menu, item.get());
            return;
        }
        case MenuEntry::Kind::submenu: {
            GObjectPtr<GMenu> submenu(g_menu_new());
            fill(submenu.get(), entry.children);
            GObjectPtr<GMenuItem> item(
                g_menu_item_new_submenu(shown_as_is(entry.text).c_str(), G_MENU_MODEL(submenu.get())));
            const std::string name = "submenu-" + std::to_string(submenus_++);
            GObjectPtr<GSimpleAction> action(
                g_simple_action_new_stateful(name.c_str(), nullptr, g_variant_new_boolean(FALSE)));
            g_simple_action_set_enabled(action.get(), entry.enabled ? TRUE : FALSE);
            g_signal_connect(action.get(), "change-state", G_CALLBACK(on_submenu_toggled), nullptr);
            g_action_map_add_action(G_ACTION_MAP(actions_), G_ACTION(action.get()));
            g_menu_item_set_attribute(item.get(), submenu_action_attribute, "s", action_name(name).c_str());
            g_menu_append_item(menu, item.get());
            return;
        }
        }
    }

    static std::string action_name(std::string_view name) {
        return std::string(menu_action_prefix) + "." + std::string(name);
    }

    GSimpleActionGroup* actions_;
    std::shared_ptr<const MenuCallbacks> callbacks_;
    int items_ = 0;
    int submenus_ = 0;
};

std::string attribute(GMenuModel* model, int index, const char* name) {
    GCharPtr value;
    gchar* raw = nullptr;
    if (g_menu_model_get_item_attribute(model, index, name, "s", &raw)) value.reset(raw);
    return value ? std::string(value.get()) : std::string();
}

// The action behind an entry, without the window's prefix.
std::string local_action(std::string_view detailed) {
    const std::string prefix = std::string(menu_action_prefix) + ".";
    return detailed.starts_with(prefix) ? std::string(detailed.substr(prefix.size())) : std::string(detailed);
}

// Depth first over a menu of sections (or the bar's plain list): calls visit(path, model,
// index) for each entry, visit_separator(prefix) between sections. Stops when visit says so.
template <class Visit, class Separator>
bool walk(GMenuModel* menu, const std::string& prefix, Visit& visit, Separator& separator) {
    bool shown_before = false;
    for (int i = 0; i < g_menu_model_get_n_items(menu); ++i) {
        if (GObjectPtr<GMenuModel> section{g_menu_model_get_item_link(menu, i, G_MENU_LINK_SECTION)}) {
            if (shown_before) separator(prefix);
            if (walk(section.get(), prefix, visit, separator)) return true;
            shown_before = true;
            continue;
        }
        const std::string path = prefix + without_mnemonic(attribute(menu, i, G_MENU_ATTRIBUTE_LABEL));
        if (visit(path, menu, i)) return true;
        shown_before = true;
        if (GObjectPtr<GMenuModel> submenu{g_menu_model_get_item_link(menu, i, G_MENU_LINK_SUBMENU)}) {
            if (walk(submenu.get(), path + "/", visit, separator)) return true;
        }
    }
    return false;
}

void each_popover(GtkWidget* widget, const std::function<void(GtkWidget*)>& visit) {
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child != nullptr;
         child = gtk_widget_get_next_sibling(child)) {
        if (GTK_IS_POPOVER(child)) visit(child);
        each_popover(child, visit);
    }
}

// The text a title of the bar shows: its own label, not one inside its menu.
const char* title_text(GtkWidget* title) {
    for (GtkWidget* child = gtk_widget_get_first_child(title); child != nullptr;
         child = gtk_widget_get_next_sibling(child)) {
        if (GTK_IS_LABEL(child)) return gtk_label_get_text(GTK_LABEL(child));
    }
    return nullptr;
}

// Names the bar and each of its menus, after the title that opens it, as GTK 3 names its
// menus; without names GTK 4 reads out "GtkPopoverMenuBar" and "GtkPopoverMenu".
void name_for_screen_readers(GtkWidget* bar) {
    gtk_accessible_update_property(GTK_ACCESSIBLE(bar), GTK_ACCESSIBLE_PROPERTY_LABEL, bar_accessible_name, -1);
    for (GtkWidget* title = gtk_widget_get_first_child(bar); title != nullptr;
         title = gtk_widget_get_next_sibling(title)) {
        const char* text = title_text(title);
        if (text == nullptr) continue;
        each_popover(title, [text](GtkWidget* popover) {
            gtk_accessible_update_property(GTK_ACCESSIBLE(popover), GTK_ACCESSIBLE_PROPERTY_LABEL, text, -1);
        });
    }
}

bool any_popover_mapped(GtkWidget* widget) {
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child != nullptr;
         child = gtk_widget_get_next_sibling(child)) {
        if (GTK_IS_POPOVER(child) && gtk_widget_get_mapped(child)) return true;
        if (any_popover_mapped(child)) return true;
    }
    return false;
}

}  // namespace

std::string quit_label() { return without_mnemonic(g_dpgettext2("gtk30", "Stock label", "_Quit")); }

MenuBar::MenuBar(GtkWindow* window, GtkBox* box, const Menu& menu, MenuCallbacks callbacks)
    : window_(window), box_(box), model_(g_menu_new()), actions_(g_simple_action_group_new()) {
    auto shared = std::make_shared<const MenuCallbacks>(std::move(callbacks));
    ModelBuilder(actions_.get(), shared).fill_bar(model_.get(), menu.entries);
    const std::string prefix(menu_action_prefix);
    gtk_widget_insert_action_group(GTK_WIDGET(window_), prefix.c_str(), G_ACTION_GROUP(actions_.get()));
    if (menu.entries.empty()) return;

    bar_ = gtk_popover_menu_bar_new_from_model(G_MENU_MODEL(model_.get()));
    gtk_box_prepend(box_, bar_);
    name_for_screen_readers(bar_);
    on_focus_changed(G_OBJECT(window_), nullptr, this);
    focus_handler_ = g_signal_connect(window_, "notify::focus-widget", G_CALLBACK(on_focus_changed), this);
    each_popover(bar_, [this](GtkWidget* popover) {
        closed_handlers_.emplace_back(popover, g_signal_connect(popover, "closed", G_CALLBACK(on_menu_closed), this));
        // An open menu takes the keys, the window does not see them: F10 closes it there.
        auto* keys = gtk_shortcut_controller_new();
        gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
        gtk_shortcut_controller_add_shortcut(
            GTK_SHORTCUT_CONTROLLER(keys), gtk_shortcut_new(gtk_keyval_trigger_new(GDK_KEY_F10, GdkModifierType{}),
                                                            gtk_callback_action_new(on_close_key, this, nullptr)));
        gtk_widget_add_controller(popover, keys);
        popover_keys_.emplace_back(popover, keys);
    });
    // The capture phase: the webview would take the keys first otherwise.
    shortcuts_ = gtk_shortcut_controller_new();
    gtk_event_controller_set_propagation_phase(shortcuts_, GTK_PHASE_CAPTURE);
    auto* controller = GTK_SHORTCUT_CONTROLLER(shortcuts_);
    gtk_shortcut_controller_add_shortcut(
        controller, gtk_shortcut_new(gtk_keyval_trigger_new(GDK_KEY_F10, GdkModifierType{}),
                                     gtk_callback_action_new(on_menu_key, this, nullptr)));
    if (g_action_map_lookup_action(G_ACTION_MAP(actions_.get()), quit_action) != nullptr) {
        const std::string action = prefix + "." + quit_action;
        gtk_shortcut_controller_add_shortcut(controller,
                                             gtk_shortcut_new(gtk_shortcut_trigger_parse_string(quit_accelerator),
                                                              gtk_named_action_new(action.c_str())));
    }
    gtk_widget_add_controller(GTK_WIDGET(window_), shortcuts_);
}

MenuBar::~MenuBar() {
    if (restore_source_ != 0) g_source_remove(restore_source_);
    if (focus_handler_ != 0) g_signal_handler_disconnect(window_, focus_handler_);
    for (const auto& [popover, handler] : closed_handlers_) g_signal_handler_disconnect(popover, handler);
    for (const auto& [popover, keys] : popover_keys_) gtk_widget_remove_controller(popover, keys);
    if (return_focus_ != nullptr) g_object_remove_weak_pointer(G_OBJECT(return_focus_), reinterpret_cast<gpointer*>(&return_focus_));
    if (shortcuts_ != nullptr) gtk_widget_remove_controller(GTK_WIDGET(window_), shortcuts_);
    if (bar_ != nullptr) gtk_box_remove(box_, bar_);
    const std::string prefix(menu_action_prefix);
    gtk_widget_insert_action_group(GTK_WIDGET(window_), prefix.c_str(), nullptr);
}

void MenuBar::on_focus_changed(GObject*, GParamSpec*, gpointer data) {
    auto& self = *static_cast<MenuBar*>(data);
    GtkWidget* focus = gtk_window_get_focus(self.window_);
    if (focus != nullptr && gtk_widget_is_ancestor(focus, self.bar_)) {
        // GTK gives a title of the bar the focus on its own when no menu is open: the
        // pointer crossing it, or a menu's window going away under the pointer. Keys
        // would then go to a closed menu's title instead of the page.
        if (!self.open()) self.restore_focus_later();
        return;
    }
    if (focus == nullptr || focus == self.return_focus_) return;
    if (self.return_focus_ != nullptr) {
        g_object_remove_weak_pointer(G_OBJECT(self.return_focus_), reinterpret_cast<gpointer*>(&self.return_focus_));
    }
    self.return_focus_ = focus;
    g_object_add_weak_pointer(G_OBJECT(focus), reinterpret_cast<gpointer*>(&self.return_focus_));
}

void MenuBar::on_menu_closed(GtkPopover*, gpointer data) {
    auto& self = *static_cast<MenuBar*>(data);
    self.restore_focus();
    // The bar takes the focus back for its title after "closed" has been emitted.
    self.restore_focus_later();
}

void MenuBar::restore_focus() {
    // Moving from one menu of the bar to the next closes the first: the focus stays then.
    if (open() || return_focus_ == nullptr) return;
    GtkWidget* focus = gtk_window_get_focus(window_);
    if (focus == nullptr || gtk_widget_is_ancestor(focus, bar_)) gtk_widget_grab_focus(return_focus_);
}

void MenuBar::restore_focus_later() {
    if (restore_source_ != 0) return;
    restore_source_ = g_idle_add(
        +[](gpointer data) -> gboolean {
            auto& self = *static_cast<MenuBar*>(data);
            self.restore_source_ = 0;
            self.restore_focus();
            return G_SOURCE_REMOVE;
        },
        this);
}

// GTK's own F10 opens the first menu on its first entry, so that Down goes to the second.
// As on GTK 3, the menu opens here with no entry chosen: the focus goes to its title in the
// bar, and the first arrow key goes into the menu from its edge (Down to its first entry,
// Up to its last). F10 again closes it, as Escape does.
gboolean MenuBar::on_menu_key(GtkWidget*, GVariant*, gpointer data) {
    auto& self = *static_cast<MenuBar*>(data);
    if (self.open()) return FALSE;
    GtkWidget* title = gtk_widget_get_first_child(self.bar_);
    GtkWidget* popover = nullptr;
    each_popover(self.bar_, [&popover](GtkWidget* found) {
        if (popover == nullptr) popover = found;
    });
    if (title == nullptr || popover == nullptr || !gtk_widget_is_ancestor(popover, title)) return FALSE;
    gtk_popover_popup(GTK_POPOVER(popover));
    GtkWidget* entry = gtk_window_get_focus(self.window_);
    if (entry == nullptr || !gtk_widget_is_ancestor(entry, popover)) return TRUE;
    gtk_widget_grab_focus(title);
    // Forgotten down to the menu, so that the next arrow key starts from its edge.
    for (GtkWidget* p = gtk_widget_get_parent(entry); p != nullptr && p != title; p = gtk_widget_get_parent(p)) {
        gtk_widget_set_focus_child(p, nullptr);
    }
    return TRUE;
}

gboolean MenuBar::on_close_key(GtkWidget*, GVariant*, gpointer data) {
    auto& self = *static_cast<MenuBar*>(data);
    if (!self.open()) return FALSE;
    self.close();
    return TRUE;
}

void MenuBar::close() const {
    if (bar_ == nullptr) return;
    each_popover(bar_, [](GtkWidget* popover) {
        if (gtk_widget_get_mapped(popover)) gtk_popover_popdown(GTK_POPOVER(popover));
    });
}

bool MenuBar::open() const { return bar_ != nullptr && any_popover_mapped(bar_); }

std::vector<std::string> MenuBar::entries() const {
    std::vector<std::string> shown;
    auto visit = [&](const std::string& path, GMenuModel* menu, int index) {
        const std::string action = local_action(attribute(menu, index, G_MENU_ATTRIBUTE_ACTION));
        const std::string submenu_action = local_action(attribute(menu, index, submenu_action_attribute));
        const std::string& controlling = action.empty() ? submenu_action : action;
        const bool enabled =
            controlling.empty() || g_action_group_get_action_enabled(G_ACTION_GROUP(actions_.get()), controlling.c_str());
        shown.push_back(enabled ? path : path + std::string(disabled_suffix));
        return false;
    };
    auto separator = [&](const std::string& prefix) { shown.push_back(prefix + std::string(separator_text)); };
    walk(G_MENU_MODEL(model_.get()), "", visit, separator);
    return shown;
}

bool MenuBar::activate(std::string_view path) const {
    bool activated = false;
    auto visit = [&](const std::string& entry, GMenuModel* menu, int index) {
        if (entry != path) return false;
        const std::string action = local_action(attribute(menu, index, G_MENU_ATTRIBUTE_ACTION));
        auto* group = G_ACTION_GROUP(actions_.get());
        if (!action.empty() && g_action_group_get_action_enabled(group, action.c_str())) {
            g_action_group_activate_action(group, action.c_str(), nullptr);
            activated = true;
        }
        return true;
    };
    auto separator = [](const std::string&) {};
    walk(G_MENU_MODEL(model_.get()), "", visit, separator);
    return activated;
}

}  // namespace kaldo::shell::gtk4
