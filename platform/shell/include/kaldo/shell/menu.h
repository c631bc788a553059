// The application menu as data, and the event that one of its items sends.
#pragma once

#include <string>
#include <vector>

namespace kaldo::shell {

// A menu as data. The shell gives submenus and separators ids of its own. Texts are shown
// as they are (an underscore is an underscore, not a keyboard mnemonic). Items need a
// non-empty id; the quit entry is the platform's own (its title, its shortcut) and ends
// the application without reaching the menu-event handler.
struct MenuEntry {
    enum class Kind { item,
                      separator,
                      quit,
                      submenu };
    Kind kind = Kind::item;
    std::string id;    // items only: what the menu event carries
    std::string text;  // items and submenus; the quit item takes the platform's title
    bool enabled = true;
    std::vector<MenuEntry> children;  // submenus only
};
struct Menu {
    std::vector<MenuEntry> entries;
};

struct MenuEvent {
    std::string id;
};

}  // namespace kaldo::shell
