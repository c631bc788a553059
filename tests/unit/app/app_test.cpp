/*
 * Table-driven Google Test cases check three free functions. One table feeds command names to
 * own_command, which must recognise three exact spellings and answer nullopt for near misses.
 * Another feeds an optional stored host to start_address_for and checks which alternative of the
 * returned variant is held, an app path or a URL. The last test walks the tree returned by
 * shop_menu by index. Each table row runs as a test named after the row, and a PrintTo overload
 * for its type makes a failing row readable.
 */
#include "lib/program.h"

#include <gtest/gtest.h>

#include <variant>

namespace kaldo::app {
namespace {

struct NameCase {
    const char* name;
    std::string_view command;
    std::optional<OwnCommand> expected;
};

// Google Test finds this by argument-dependent lookup, so it must stay in the namespace of
// NameCase. PrintToString quotes the command, which makes a space at either end visible in the
// output.
void PrintTo(const NameCase& c, std::ostream* out) {
    *out << c.name << ": " << testing::PrintToString(std::string(c.command)) << " -> "
         << (c.expected ? "command " + std::to_string(static_cast<int>(*c.expected)) : std::string("not ours"));
}

class OwnCommandNames : public testing::TestWithParam<NameCase> {};

TEST_P(OwnCommandNames, MatchExactly) { EXPECT_EQ(own_command(GetParam().command), GetParam().expected); }

// The rejected names include near misses: other letter case, a space at one end, a shorter or
// longer text. with_nul passes an explicit length of 16, the 15 characters plus a NUL, because a
// view built from the bare literal would end before the NUL and match.
INSTANTIATE_TEST_SUITE_P(
    Names, OwnCommandNames,
    testing::Values(NameCase{"get", "get_shop_config", OwnCommand::get_shop_config},
                    NameCase{"save", "save_shop_config", OwnCommand::save_shop_config},
                    NameCase{"open", "open_config_screen", OwnCommand::open_config_screen},
                    NameCase{"upper_case", "Get_shop_config", std::nullopt},
                    NameCase{"all_caps", "SAVE_SHOP_CONFIG", std::nullopt},
                    NameCase{"trailing_space", "save_shop_config ", std::nullopt},
                    NameCase{"leading_space", " get_shop_config", std::nullopt},
                    NameCase{"prefix", "open_config", std::nullopt},
                    NameCase{"longer", "open_config_screens", std::nullopt},
                    NameCase{"with_nul", std::string_view("get_shop_config\0", 16), std::nullopt},
                    NameCase{"empty", "", std::nullopt},
                    NameCase{"shell_command", "window:set_title", std::nullopt}),
    [](const testing::TestParamInfo<NameCase>& row) { return std::string(row.param.name); });

struct StartCase {
    const char* name;
    std::optional<std::string> stored;
    std::optional<std::string> expected_href;  // nullopt: the selection page
};

void PrintTo(const StartCase& c, std::ostream* out) {
    *out << c.name << ": " << (c.stored ? testing::PrintToString(*c.stored) : std::string("no file")) << " -> "
         << (c.expected_href ? *c.expected_href : std::string("the selection page"));
}

class StartAddress : public testing::TestWithParam<StartCase> {};

TEST_P(StartAddress, FollowsTheStoredHost) {
    const auto& [name, stored, expected] = GetParam();
    std::optional<shop::ShopConfig> config;
    // An empty stored string still makes a ShopConfig, so no_file and empty_host give different
    // inputs that must both lead to the selection page.
    if (stored) config = shop::ShopConfig{*stored};
    const auto address = start_address_for(config);
    if (!expected) {
        // Fatal, since std::get on the wrong alternative would throw instead of reporting a failed
        // check.
        ASSERT_TRUE(std::holds_alternative<shell::AppPath>(address));
        EXPECT_EQ(std::get<shell::AppPath>(address).path, "index.html");
    } else {
        ASSERT_TRUE(std::holds_alternative<url::Url>(address));
        EXPECT_EQ(std::get<url::Url>(address).href(), *expected);
    }
}

// The expected text is the normalised URL: MaBoutique.Kaldo.App comes back in lower case with a
// final slash, and :443 vanishes as the https default while :8443 stays. A space in the host, or
// 400 as an IPv4 part above 255, leads to the selection page.
INSTANTIATE_TEST_SUITE_P(
    Table, StartAddress,
    testing::Values(StartCase{"no_file", std::nullopt, std::nullopt},
                    StartCase{"plain_host", "maboutique.kaldo.app", "https://maboutique.kaldo.app/"},
                    StartCase{"empty_host", "", std::nullopt},
                    StartCase{"space", "ma boutique.kaldo.app", std::nullopt},
                    StartCase{"upper_case_lowered", "MaBoutique.Kaldo.App", "https://maboutique.kaldo.app/"},
                    StartCase{"path", "maboutique.kaldo.app/caisse", "https://maboutique.kaldo.app/caisse"},
                    StartCase{"port", "maboutique.kaldo.app:8443", "https://maboutique.kaldo.app:8443/"},
                    StartCase{"default_port_dropped", "maboutique.kaldo.app:443", "https://maboutique.kaldo.app/"},
                    StartCase{"bad_ipv4", "1.2.3.400", std::nullopt}),
    [](const testing::TestParamInfo<StartCase>& row) { return std::string(row.param.name); });

// The menu as installed: one "KALDO" submenu, and in it exactly the shop item, a
// separator and the platform's Quit (no title of its own, no id: the shell's).
TEST(ShopMenu, IsKaldoWithChangeShopSeparatorAndQuit) {
    using Kind = shell::MenuEntry::Kind;
    const auto menu = shop_menu();
    ASSERT_EQ(menu.entries.size(), 1u);
    const auto& kaldo = menu.entries[0];
    EXPECT_EQ(kaldo.kind, Kind::submenu);
    EXPECT_EQ(kaldo.text, "KALDO");
    EXPECT_TRUE(kaldo.enabled);
    // Fatal, as the checks below index children 0 to 2.
    ASSERT_EQ(kaldo.children.size(), 3u);

    const auto& change = kaldo.children[0];
    EXPECT_EQ(change.kind, Kind::item);
    EXPECT_EQ(change.id, "change_shop");
    EXPECT_EQ(change.text, "Changer de magasin");
    EXPECT_TRUE(change.enabled);
    EXPECT_TRUE(change.children.empty());

    EXPECT_EQ(kaldo.children[1].kind, Kind::separator);
    EXPECT_EQ(kaldo.children[1].id, "");

    const auto& quit = kaldo.children[2];
    EXPECT_EQ(quit.kind, Kind::quit);
    EXPECT_EQ(quit.id, "");
    EXPECT_EQ(quit.text, "");
    EXPECT_TRUE(quit.enabled);
}

}  // namespace
}  // namespace kaldo::app
