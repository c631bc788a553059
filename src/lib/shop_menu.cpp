/*
 * Builds the shop menu, installs it with its handler, and takes the main webview back to the local
 * selection page. A click runs through on_menu_event to show_config_screen, while the
 * open_config_screen command calls that function directly and emits no event.
 */
#include <cstdio>
#include <cstdlib>

#include "kaldo/url/url.h"
#include "lib/program.h"

namespace kaldo::app {

shell::Menu shop_menu() {
    using Entry = shell::MenuEntry;
    Entry change_shop;
    change_shop.id = std::string(change_shop_id);
    change_shop.text = "Changer de magasin";
    Entry separator;
    separator.kind = Entry::Kind::separator;
    Entry quit;
    quit.kind = Entry::Kind::quit;  // the platform's own title and action
    Entry submenu;
    submenu.kind = Entry::Kind::submenu;
    submenu.text = "KALDO";
    submenu.children = {change_shop, separator, quit};
    return shell::Menu{{submenu}};
}

std::expected<void, std::string> install_shop_menu(const shell::AppHandle& app) {
    if (auto installed = app.set_menu(shop_menu()); !installed) return installed;
    // Registered only once the menu is set; a failed set_menu returns first and leaves no handler
    // behind.
    app.on_menu_event(on_menu_event);
    return {};
}

void on_menu_event(const shell::AppHandle& app, const shell::MenuEvent& event) {
    if (event.id != change_shop_id) return;
    show_config_screen(app);
    (void)app.emit(change_shop_event, nullptr);
}

void show_config_screen(const shell::AppHandle& app) {
    auto webview = app.webview(main_label);
    if (!webview) return;
    auto window = app.window(webview->window_label());
    if (!window) return;
    // Goes on only if each webview in the window bears the window's own label. A window "main"
    // holding "main" and "other" stops at "other", before any navigation or title change.
    for (const auto& label : window->webview_labels()) {
        if (label != window->label()) return;
    }
    auto address = url::parse(shell::local_address(selection_page_path));
    if (!address) {
        std::fputs("URL de configuration locale invalide\n", stderr);
        std::abort();
    }
    // Failures are ignored: the window may be closing.
    (void)webview->navigate(*address);
    (void)window->set_title("KALDO - Changer de magasin");
}

}  // namespace kaldo::app
