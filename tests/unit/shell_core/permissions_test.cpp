// The permission table and the per-call decision, as the page sees them: which commands
// exist under which permission, and what a call from each kind of page comes to.
#include "kaldo/shell/permissions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kaldo/shell/manifest.h"

namespace kaldo::shell {
namespace {

using namespace std::string_view_literals;
using Decision = Permissions::Decision;

// The command names of each default set, as the shell's contract lists them.
struct ExpectedSet {
    std::string_view module;
    // Written apart from the names, so that a command dropped both from the shell and from the
    // string below still shows up as a wrong count.
    std::size_t count;
    // The string is made of adjacent literals, so each continued line must end with a space;
    // without it the last name of one line and the first of the next would merge.
    std::string_view names;  // space-separated
};
// The order of the rows matters, because the test compares them by index with
// module_default_sets(). The counts add up to 92, the total checked further down.
constexpr std::array<ExpectedSet, 9> expected_sets = {{
    {"app", 8,
     "app:name app:version app:identifier app:bundle_type app:shell_version app:register_listener "
     "app:remove_listener app:supports_multiple_windows"},
    {"event", 4, "event:listen event:unlisten event:emit event:emit_to"},
    {"image", 5, "image:new image:from_bytes image:from_path image:rgba image:size"},
    {"menu", 22,
     "menu:new menu:append menu:prepend menu:insert menu:remove menu:remove_at menu:items menu:get "
     "menu:popup menu:create_default menu:set_as_app_menu menu:set_as_window_menu menu:text menu:set_text "
     "menu:is_enabled menu:set_enabled menu:set_accelerator menu:set_as_windows_menu_for_nsapp "
     "menu:set_as_help_menu_for_nsapp menu:is_checked menu:set_checked menu:set_icon"},
    {"path", 8,
     "path:resolve_directory path:resolve path:normalize path:join path:dirname path:extname "
     "path:basename path:is_absolute"},
    {"resources", 1, "resources:close"},
    {"tray", 12,
     "tray:new tray:get_by_id tray:remove_by_id tray:set_icon tray:set_menu tray:set_tooltip "
     "tray:set_title tray:set_visible tray:set_temp_dir_path tray:set_icon_as_template "
     "tray:set_show_menu_on_left_click tray:set_menu_on_left_click"},
    {"webview", 4, "webview:list webview:position webview:size webview:toggle_devtools"},
    {"window", 28,
     "window:list window:scale_factor window:inner_position window:outer_position window:inner_size "
     "window:outer_size window:is_fullscreen window:is_minimized window:is_maximized window:is_focused "
     "window:is_decorated window:is_resizable window:is_maximizable window:is_minimizable "
     "window:is_closable window:is_visible window:is_enabled window:is_always_on_top window:title "
     "window:theme window:current_monitor window:primary_monitor window:monitor_from_point "
     "window:available_monitors window:cursor_position window:activity_name window:scene_identifier "
     "window:toggle_maximize"},
}};

// Expects single spaces: two in a row would give an empty name. A trailing space adds nothing,
// since start then equals the size and the loop ends. Empty text gives an empty list.
std::vector<std::string> split(std::string_view names) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < names.size()) {
        auto end = names.find(' ', start);
        // The last name has no space after it. Ending it at the size moves start one past the
        // size, which stops the loop.
        if (end == std::string_view::npos) end = names.size();
        out.emplace_back(names.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Copies the views into strings so that the result can be compared directly with what split()
// returns.
std::vector<std::string> as_strings(std::span<const std::string_view> views) {
    return {views.begin(), views.end()};
}

Manifest real_manifest() {
    auto manifest = generated_manifest();
    EXPECT_TRUE(manifest.has_value()) << (manifest ? "" : manifest.error());
    // After a failed load the caller gets an empty manifest: the failure is already recorded, and
    // dereferencing the result would be undefined.
    return manifest ? *manifest : Manifest{};
}

// Takes the same way from manifest to table for every test that needs the real grants. On failure
// it returns an empty table, which refuses the shell's commands, so the tests that expect grants
// fail on their checks instead of crashing.
Permissions real_permissions() {
    const auto manifest = real_manifest();
    auto table = Permissions::from_capabilities(manifest.capabilities);
    EXPECT_TRUE(table.has_value()) << (table ? "" : table.error());
    return table ? *table : Permissions{};
}

// Sets only the identifier, windows and permissions. The other fields keep the defaults of
// Capability, and the tests that expect local grants rely on local being true by default.
Capability capability_with(std::vector<std::string> permissions, std::vector<std::string> windows = {"main"}) {
    Capability capability;
    // RefusesWhatItCannotHonour looks for this identifier in the error text, so the two have to
    // change together.
    capability.identifier = "test";
    capability.windows = std::move(windows);
    capability.permissions = std::move(permissions);
    return capability;
}

TEST(ModuleDefaultSets, HoldExactlyTheContractsNamesModuleByModule) {
    const auto sets = module_default_sets();
    // Stops here on a mismatch, because the loop uses an index bounded by sets.size() to read
    // expected_sets.
    ASSERT_EQ(sets.size(), expected_sets.size());
    for (std::size_t i = 0; i < sets.size(); ++i) {
        const auto& [module, count, names] = expected_sets[i];
        SCOPED_TRACE(std::string(module));
        EXPECT_EQ(sets[i].module, module);
        EXPECT_EQ(sets[i].commands.size(), count);
        // Compares the lists in order, so a command that has merely moved within its module also
        // fails.
        EXPECT_EQ(as_strings(sets[i].commands), split(names));
    }
}

TEST(ModuleDefaultSets, NamesAreQualifiedByTheirModuleAndUnique) {
    // Declared outside both loops, so a name is caught as a duplicate even when the two copies
    // belong to different modules.
    std::set<std::string_view> seen;
    std::size_t total = 0;
    for (const auto& set : module_default_sets()) {
        for (const auto command : set.commands) {
            // The colon is part of the prefix, so a command of a module whose name merely starts
            // the same way would not pass.
            EXPECT_TRUE(command.starts_with(std::string(set.module) + ":")) << command;
            EXPECT_TRUE(is_shell_command(command)) << command;
            // insert() reports false in second when the name was already there.
            EXPECT_TRUE(seen.insert(command).second) << "twice: " << command;
            ++total;
        }
    }
    // Also keeps the loops honest: with an empty list of sets they would check nothing and pass.
    EXPECT_EQ(total, 92u);
}

TEST(SinglePermissions, MapEachIdToItsOneCommand) {
    constexpr std::array<std::pair<std::string_view, std::string_view>, 3> expected = {{
        {"window:allow-create", "window:create"},
        {"window:allow-set-title", "window:set_title"},
        {"webview:allow-create-webview-window", "webview:create_webview_window"},
    }};
    const auto singles = single_permissions();
    // As with the default sets, entries are compared by index, so the order is part of what is
    // expected.
    ASSERT_EQ(singles.size(), expected.size());
    for (std::size_t i = 0; i < singles.size(); ++i) {
        EXPECT_EQ(singles[i].id, expected[i].first);
        EXPECT_EQ(singles[i].command, expected[i].second);
        const auto commands = permission_commands(singles[i].id);
        ASSERT_TRUE(commands.has_value());
        // A single permission must give a list of exactly one command, with nothing from the
        // module's default set added.
        EXPECT_EQ(*commands, std::vector<std::string_view>{expected[i].second});
    }
}

TEST(PermissionCommands, DefaultIdOfEachModuleGivesItsSet) {
    for (const auto& [module, count, names] : expected_sets) {
        const auto commands = permission_commands(std::string(module) + ":default");
        ASSERT_TRUE(commands.has_value()) << module;
        // The result holds views and split() gives strings, so the views are copied into strings
        // before the comparison.
        EXPECT_EQ(std::vector<std::string>(commands->begin(), commands->end()), split(names)) << module;
    }
}

TEST(PermissionCommands, UnknownIdsAreRefusedWithTheirName) {
    // Near misses of real ids: another case, a plural, a space before or after, a missing or extra
    // part. "window:set_title" is the name of a command, which is not accepted in place of the
    // permission "window:allow-set-title".
    constexpr std::array unknown = {
        "window:defaults"sv,
        "Window:default"sv,
        "window:Default"sv,
        "window:allow-set-size"sv,
        "window:allow-close"sv,
        "window:set_title"sv,
        "windows:default"sv,
        ":default"sv,
        "default"sv,
        ""sv,
        "window:allow-create "sv,
        " window:default"sv,
        "event:default:extra"sv,
        "shell:default"sv,
    };
    for (const auto id : unknown) {
        const auto commands = permission_commands(id);
        ASSERT_FALSE(commands.has_value()) << "accepted: '" << id << "'";
        // The id must appear in the message exactly as given, between guillemets. For the empty id
        // the text looked for is the two marks with two spaces between them.
        EXPECT_NE(commands.error().find("« " + std::string(id) + " »"), std::string::npos) << commands.error();
    }
}

TEST(IsShellCommand, DependsOnTheExactModulePrefix) {
    // The answer depends only on how the name begins: module, then colon, in exact case. So
    // "window" without a colon fails, and so does "plugin:window:title", where the module is not
    // at the start.
    constexpr std::array<std::pair<std::string_view, bool>, 16> cases = {{
        {"window:set_title", true},
        {"window:set_size", true},  // exists but is granted by nothing
        {"window:", true},          // a module prefix with no command is still the shell's
        {"resources:close", true},
        {"tray:anything", true},
        {"get_shop_config", false},
        {"save_shop_config", false},
        {"open_config_screen", false},
        {"Window:title", false},
        {"WINDOW:title", false},
        {"windows:title", false},
        {" window:title", false},
        {":title", false},
        {"window", false},
        {"", false},
        {"plugin:window:title", false},
    }};
    for (const auto& [name, expected] : cases) EXPECT_EQ(is_shell_command(name), expected) << "'" << name << "'";
}

TEST(RefusalText, QuotesTheNameAsSent) {
    EXPECT_EQ(refusal_text("save_shop_config"), "Command save_shop_config not allowed by ACL");
    EXPECT_EQ(refusal_text("window:set_size"), "Command window:set_size not allowed by ACL");
    // Nothing is trimmed: the space at the end of the name and the one in the sentence leave two
    // in a row. The empty name below has the same effect.
    EXPECT_EQ(refusal_text("Window:Title "), "Command Window:Title  not allowed by ACL");
    EXPECT_EQ(refusal_text(""), "Command  not allowed by ACL");
}

TEST(WindowPattern, MatchesExactlyOrThroughStars) {
    struct Case {
        std::string_view pattern;
        std::string_view label;
        bool matches;
    };
    // A star may stand for nothing, as in "main*" against "main". For "a*b*c" against "abcbc" the
    // matcher must not settle for the first "c": the second star has to take "cb" so that the
    // final "c" meets the end of the label.
    constexpr std::array<Case, 20> cases = {{
        {"main", "main", true},
        {"main", "Main", false},
        {"main", "main2", false},
        {"main", "mai", false},
        {"main", "", false},
        {"main", "main ", false},
        {"*", "main", true},
        {"*", "", true},
        {"main*", "main", true},
        {"main*", "main-2", true},
        {"main*", "xmain", false},
        {"*-popup", "help-popup", true},
        {"*-popup", "help-popup2", false},
        {"a*b*c", "abc", true},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "aXbY", false},
        {"a*b*c", "abcbc", true},
        {"**", "x", true},
        {"", "", true},
        {"m?in", "main", false},  // only '*' is special
    }};
    for (const auto& [pattern, label, matches] : cases) {
        EXPECT_EQ(window_pattern_matches(pattern, label), matches) << "'" << pattern << "' vs '" << label << "'";
    }
}

TEST(FromCapabilities, RealManifestGrantsThe95CommandsLocallyInMainOnly) {
    const auto permissions = real_permissions();
    const auto& grants = permissions.grants();
    // 92 commands from the nine default sets and 3 from the single permissions. window:set_title
    // and the two create commands are in none of the default sets, so nothing overlaps.
    EXPECT_EQ(grants.size(), 95u);

    std::set<std::string> expected;
    for (const auto& [module, count, names] : expected_sets) {
        for (auto& name : split(names)) expected.insert(name);
    }
    expected.insert({"window:create", "window:set_title", "webview:create_webview_window"});
    // Checks the test's own list: a name written twice above would vanish in the set and leave
    // fewer than 95.
    ASSERT_EQ(expected.size(), 95u);

    std::set<std::string> granted;
    for (const auto& grant : grants) {
        EXPECT_EQ(grant.kind, ContentKind::local) << grant.command;
        EXPECT_EQ(grant.window_pattern, "main") << grant.command;
        // The set would hide a command granted twice, so the result of each insertion is checked
        // before the sets are compared.
        EXPECT_TRUE(granted.insert(grant.command).second) << "twice: " << grant.command;
    }
    EXPECT_EQ(granted, expected);

    std::map<std::string, std::size_t> per_module;
    // The module is the text before the first colon, so each grant is counted under exactly one
    // module.
    for (const auto& grant : grants) ++per_module[grant.command.substr(0, grant.command.find(':'))];
    // window has its 28 default commands plus create and set_title, which makes 30; webview has 4
    // plus create_webview_window, which makes 5.
    const std::map<std::string, std::size_t> expected_per_module = {
        {"app", 8},
        {"event", 4},
        {"image", 5},
        {"menu", 22},
        {"path", 8},
        {"resources", 1},
        {"tray", 12},
        {"webview", 5},
        {"window", 30},
    };
    EXPECT_EQ(per_module, expected_per_module);  // webview and window include their singles
}

TEST(FromCapabilities, EveryGrantedCommandReachesTheShellOnlyFromLocalContentInMain) {
    const auto permissions = real_permissions();
    // Tries each command with both kinds of content in two windows, so that kind and window are
    // each shown to be enough for a refusal on their own.
    for (const auto& grant : permissions.grants()) {
        SCOPED_TRACE(grant.command);
        EXPECT_EQ(permissions.decide(grant.command, ContentKind::local, "main"), Decision::to_shell);
        EXPECT_EQ(permissions.decide(grant.command, ContentKind::local, "settings"), Decision::refused);
        EXPECT_EQ(permissions.decide(grant.command, ContentKind::remote, "main"), Decision::refused);
        EXPECT_EQ(permissions.decide(grant.command, ContentKind::remote, "settings"), Decision::refused);
    }
}

TEST(FromCapabilities, GrantsOncePerCommandAndPattern) {
    // window:set_title is asked for five times: twice for each of two patterns in the first
    // capability and once more for "main" in the second. Two distinct pairs of command and pattern
    // remain.
    const std::array capabilities = {
        capability_with({"window:allow-set-title", "window:allow-set-title"}, {"main", "popup-*"}),
        capability_with({"window:allow-set-title", "event:default"}, {"main"}),
    };
    const auto table = Permissions::from_capabilities(capabilities);
    ASSERT_TRUE(table.has_value()) << table.error();
    // The expected order is by command and then by pattern, not the order in which the
    // capabilities list them: the event commands come first although they are given last.
    const std::vector<Grant> expected = {
        {"event:emit", ContentKind::local, "main"},
        {"event:emit_to", ContentKind::local, "main"},
        {"event:listen", ContentKind::local, "main"},
        {"event:unlisten", ContentKind::local, "main"},
        {"window:set_title", ContentKind::local, "main"},
        {"window:set_title", ContentKind::local, "popup-*"},
    };
    EXPECT_EQ(table->grants(), expected);
    EXPECT_EQ(table->decide("window:set_title", ContentKind::local, "popup-3"), Decision::to_shell);
    // The patterns of one capability do not reach into another: "popup-*" belongs to the first,
    // while the event commands come from the second, which names only "main".
    EXPECT_EQ(table->decide("event:listen", ContentKind::local, "popup-3"), Decision::refused);
}

TEST(FromCapabilities, RefusesWhatItCannotHonour) {
    struct Case {
        const char* name;
        Capability capability;
        std::string_view message;
    };
    // Each case departs from an acceptable capability in one respect, so the fragment looked for
    // in the message belongs to that one reason.
    Capability remote = capability_with({"app:default"});
    remote.remote_urls = {"https://*.kaldo.app"};
    Capability webviews = capability_with({"app:default"});
    webviews.webviews = {"main"};
    // The last two rows differ: one has no pattern at all, the other has a usable "main" beside an
    // empty one, and a single empty pattern is enough to refuse the whole capability.
    const std::array<Case, 5> cases = {{
        {"unknown permission", capability_with({"app:default", "window:allow-set-size"}), "« window:allow-set-size »"},
        {"remote addresses", remote, "distantes"},
        {"webview patterns", webviews, "webviews"},
        {"no window pattern", capability_with({"app:default"}, {}), "aucun motif"},
        {"empty window pattern", capability_with({"app:default"}, {"main", ""}), "vide"},
    }};
    for (const auto& [name, capability, message] : cases) {
        SCOPED_TRACE(name);
        // Wraps the one capability in a span without copying it; the row it points to lives in
        // cases for the whole loop.
        const auto table = Permissions::from_capabilities(std::span(&capability, 1));
        ASSERT_FALSE(table.has_value());
        EXPECT_NE(table.error().find(message), std::string::npos) << table.error();
        // The message must also name the capability, so that a manifest's author can tell which
        // one was refused.
        EXPECT_NE(table.error().find("« test »"), std::string::npos) << table.error();
    }
}

TEST(FromCapabilities, ACapabilityForNoLocalContentGrantsNothing) {
    Capability capability = capability_with({"window:default"});
    capability.local = false;
    const auto table = Permissions::from_capabilities(std::span(&capability, 1));
    // Not being local is no error: the table is built, only without grants. This differs from the
    // cases above, where from_capabilities() returns a message.
    ASSERT_TRUE(table.has_value()) << table.error();
    EXPECT_TRUE(table->grants().empty());
    EXPECT_EQ(table->decide("window:title", ContentKind::local, "main"), Decision::refused);
}

TEST(Decide, EmptyTableSendsOwnLocalCallsToTheProgramAndRefusesTheRest) {
    // With no grants at all, the program's own commands still pass from local content, so they do
    // not depend on the table. A shell command without a grant is refused.
    const Permissions none;
    EXPECT_EQ(none.decide("get_shop_config", ContentKind::local, "main"), Decision::to_program);
    EXPECT_EQ(none.decide("get_shop_config", ContentKind::remote, "main"), Decision::refused);
    EXPECT_EQ(none.decide("window:title", ContentKind::local, "main"), Decision::refused);
}

struct DecisionCase {
    std::string_view command;
    ContentKind kind;
    std::string_view window;
    Decision expected;
};

constexpr auto local = ContentKind::local;
constexpr auto remote = ContentKind::remote;

// The rows follow one rule. A name that starts with a shell module and a colon goes to the shell
// if a grant fits its command, content and window, and is refused otherwise. Another name goes to
// the program from local content and is refused from remote content. So from the local page in
// "main", "window:set_size" is refused, while "windows:set_size", which is no shell module, goes
// to the program.
constexpr std::array decision_cases = std::to_array<DecisionCase>({
    // The program's own commands: any window for the local page, never for a remote one.
    {"get_shop_config", local, "main", Decision::to_program},
    {"save_shop_config", local, "main", Decision::to_program},
    {"open_config_screen", local, "main", Decision::to_program},
    {"get_shop_config", local, "settings", Decision::to_program},
    {"save_shop_config", local, "", Decision::to_program},
    {"no_such_command", local, "main", Decision::to_program},  // the dispatcher says it is unknown
    {"get_shop_config", remote, "main", Decision::refused},
    {"save_shop_config", remote, "main", Decision::refused},
    {"open_config_screen", remote, "main", Decision::refused},
    {"open_config_screen", remote, "settings", Decision::refused},
    // Granted shell commands.
    {"window:set_title", local, "main", Decision::to_shell},
    {"window:title", local, "main", Decision::to_shell},
    {"window:toggle_maximize", local, "main", Decision::to_shell},
    {"window:create", local, "main", Decision::to_shell},
    {"webview:create_webview_window", local, "main", Decision::to_shell},
    {"webview:toggle_devtools", local, "main", Decision::to_shell},
    {"event:listen", local, "main", Decision::to_shell},
    {"app:version", local, "main", Decision::to_shell},
    {"resources:close", local, "main", Decision::to_shell},
    {"window:set_title", local, "settings", Decision::refused},
    {"window:set_title", local, "Main", Decision::refused},
    {"window:set_title", local, "main ", Decision::refused},
    {"window:set_title", local, "mainwindow", Decision::refused},
    {"window:set_title", local, "", Decision::refused},
    {"window:set_title", remote, "main", Decision::refused},
    {"event:listen", remote, "main", Decision::refused},
    {"app:version", remote, "main", Decision::refused},
    // Shell commands that nothing grants: moving, resizing, hiding, closing.
    {"window:set_size", local, "main", Decision::refused},
    {"window:set_position", local, "main", Decision::refused},
    {"window:close", local, "main", Decision::refused},
    {"window:hide", local, "main", Decision::refused},
    {"window:show", local, "main", Decision::refused},
    {"window:minimize", local, "main", Decision::refused},
    {"window:set_resizable", local, "main", Decision::refused},
    {"window:destroy", local, "main", Decision::refused},
    {"webview:set_webview_size", local, "main", Decision::refused},
    {"window:set_size", remote, "main", Decision::refused},
    // Names near the granted ones.
    {"window:Title", local, "main", Decision::refused},
    {"window:title ", local, "main", Decision::refused},
    {"window:set-title", local, "main", Decision::refused},
    {"window:allow-set-title", local, "main", Decision::refused},
    {"window:default", local, "main", Decision::refused},
    {"window:", local, "main", Decision::refused},
    {"window::title", local, "main", Decision::refused},
    {"event:listen_all", local, "main", Decision::refused},
    // Not a shell module: the program's dispatcher answers for the local page...
    {"Window:title", local, "main", Decision::to_program},
    {"windows:set_size", local, "main", Decision::to_program},
    {" window:set_size", local, "main", Decision::to_program},
    // ...and the remote page is refused whatever the spelling.
    {"Window:title", remote, "main", Decision::refused},
    {"windows:set_size", remote, "main", Decision::refused},
    {"", remote, "main", Decision::refused},
});

std::string_view kind_name(ContentKind kind) { return kind == ContentKind::local ? "local" : "remote"; }

// Has no default branch, so a compiler that checks switches over enumerations can point out a new
// Decision that lacks a name here. The "?" at the end covers a value outside the three.
std::string_view decision_name(Decision decision) {
    switch (decision) {
    case Decision::to_program: return "to_program";
    case Decision::to_shell: return "to_shell";
    case Decision::refused: return "refused";
    }
    return "?";
}

TEST(Decide, RealCapabilityGivesTheDocumentedAnswers) {
    const auto permissions = real_permissions();
    for (const auto& [command, kind, window, expected] : decision_cases) {
        // Compares names instead of enumerators so that a failure shows words. This is as strict
        // as comparing the values, because each of the three has a name of its own.
        EXPECT_EQ(decision_name(permissions.decide(command, kind, window)), decision_name(expected))
            << "'" << command << "' from " << kind_name(kind) << " content in window '" << window << "'";
    }
}

}  // namespace
}  // namespace kaldo::shell
