// Menus as data: what the shell accepts, and its default menu.
#include "core/app_core.h"

namespace kaldo::shell::core {
namespace {

// Checks a menu tree depth first, stopping at the first invalid entry, and builds a default menu
// that holds only a quit entry under the product's name.
constexpr int max_menu_depth = 16;

std::expected<void, std::string> validate_entries(const std::vector<MenuEntry>& entries, int depth) {
    // The top level is depth 0, so sixteen nested submenus pass and a seventeenth is refused, even
    // when empty. This also bounds the recursion.
    if (depth > max_menu_depth) return std::unexpected(std::string("Menu invalide : plus de 16 sous-menus imbriqués."));
    for (const auto& entry : entries) {
        // Only items need an identifier; other kinds pass without one.
        if (entry.kind == MenuEntry::Kind::item && entry.id.empty()) {
            return std::unexpected("Menu invalide : l'élément « " + entry.text + " » n'a pas d'identifiant.");
        }
        if (entry.kind == MenuEntry::Kind::submenu) {
            if (auto valid = validate_entries(entry.children, depth + 1); !valid) return valid;
        }
    }
    return {};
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

}  // namespace kaldo::shell::core
