// The application menu on GTK 4, which has no menu bar widget of its own making: the
// shell's Menu becomes a GMenu model whose items name actions of one GSimpleActionGroup,
// shown at the top of the window by a GtkPopoverMenuBar. F10 opens its first menu with no
// entry chosen yet, as on GTK 3 (see on_menu_key); Ctrl+Q, the quit entry's shortcut, is
// a shortcut of the window caught before the webview sees the key, as the GTK 3 backend's
// accelerator group is.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "glib/glib_util.h"
#include "kaldo/shell/app.h"

namespace kaldo::shell::gtk4 {

using namespace glib;  // the GLib layer's names, as this backend's own

// What the entries do. `item` gets the entry's id and runs from an idle turn, after the
// menu has closed (it may replace this very menu); `quit` runs inside the activation.
struct MenuCallbacks {
    std::function<void(const std::string& id)> item;
    std::function<void()> quit;
};

// The prefix under which the window holds the menu's actions ("menu.item-0", "menu.quit").
inline constexpr std::string_view menu_action_prefix = "menu";

// GTK's own translation of its stock Quit label, in the user's language, without the
// mnemonic. GTK 4 dropped stock labels: the GTK 3 catalogue is the one that has it.
std::string quit_label();

// One window's menu: its model, its actions, its shortcut and the bar. Destroy it before
// the window; it takes the bar, the actions and the shortcut out of the window with it.
class MenuBar {
public:
    // Builds the bar from `menu` (validated by the caller) and puts it first in `box`, the
    // window's content. An empty menu gives no bar and no shortcut.
    MenuBar(GtkWindow* window, GtkBox* box, const Menu& menu, MenuCallbacks callbacks);
    MenuBar(const MenuBar&) = delete;
    MenuBar& operator=(const MenuBar&) = delete;
    ~MenuBar();

    [[nodiscard]] GMenuModel* model() const noexcept { return G_MENU_MODEL(model_.get()); }
    [[nodiscard]] GActionGroup* actions() const noexcept { return G_ACTION_GROUP(actions_.get()); }
    [[nodiscard]] GtkWidget* widget() const noexcept { return bar_; }

    // Whether one of the bar's menus is shown.
    [[nodiscard]] bool open() const;

    // The entries as the bar shows them, depth first: "KALDO", "KALDO/Changer de
    // magasin", "KALDO/---" for a separator, " (inactif)" after a disabled one.
    [[nodiscard]] std::vector<std::string> entries() const;

    // Activates the entry at that path, as a click would; false when there is none or it
    // is disabled.
    bool activate(std::string_view path) const;

private:
    static void on_focus_changed(GObject* window, GParamSpec*, gpointer self);
    static void on_menu_closed(GtkPopover* popover, gpointer self);
    static gboolean on_menu_key(GtkWidget* window, GVariant* args, gpointer self);
    static gboolean on_close_key(GtkWidget* window, GVariant* args, gpointer self);
    void close() const;
    // The focus back where it was before the menu, if it is in the bar (or nowhere) while
    // no menu is open; later: from an idle turn, once GTK is done moving it.
    void restore_focus();
    void restore_focus_later();

    GtkWindow* window_;
    GtkBox* box_;
    GtkWidget* bar_ = nullptr;
    // Where the focus was before the menu took it, and goes back to when it closes: GTK
    // leaves it on the chosen entry, in a menu no longer shown, and keys would go nowhere.
    GtkWidget* return_focus_ = nullptr;
    gulong focus_handler_ = 0;
    guint restore_source_ = 0;
    std::vector<std::pair<GtkWidget*, gulong>> closed_handlers_;
    std::vector<std::pair<GtkWidget*, GtkEventController*>> popover_keys_;
    GtkEventController* shortcuts_ = nullptr;
    GObjectPtr<GMenu> model_;
    GObjectPtr<GSimpleActionGroup> actions_;
};

}  // namespace kaldo::shell::gtk4
