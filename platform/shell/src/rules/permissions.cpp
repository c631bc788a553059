// The shell's permission table and the per-call decision. The table is the shell's own
// vocabulary: which commands each module's default set allows, and the few permissions
// that allow one command each. Capabilities select from it; nothing else grants.
#include "kaldo/shell/permissions.h"

#include <algorithm>
#include <array>
#include <tuple>

#include "command_table.h"
#include "kaldo/shell/manifest.h"

namespace kaldo::shell {
namespace {

using namespace std::string_view_literals;
using rules::ShellCommand;

// The shell's commands (see command_table.h).
constexpr ShellCommand rows[] = {
    {"app:name"sv, {}, rules::Run::app_name},
    {"app:version"sv, {}, rules::Run::app_version},
    {"app:identifier"sv, {}, rules::Run::app_identifier},
    {"app:bundle_type"sv, {}, rules::Run::app_bundle_type},
    {"app:shell_version"sv, {}, rules::Run::app_shell_version},
    {"app:register_listener"sv, {}, rules::Run::app_register_listener},
    {"app:remove_listener"sv, {}, rules::Run::app_remove_listener},
    {"app:supports_multiple_windows"sv, {}, rules::Run::app_supports_multiple_windows},

    {"event:listen"sv, {}, rules::Run::event_listen},
    {"event:unlisten"sv, {}, rules::Run::event_unlisten},
    {"event:emit"sv, {}, rules::Run::event_emit},
    {"event:emit_to"sv, {}, rules::Run::event_emit_to},

    {"image:new"sv, {}, rules::Run::none},
    {"image:from_bytes"sv, {}, rules::Run::none},
    {"image:from_path"sv, {}, rules::Run::none},
    {"image:rgba"sv, {}, rules::Run::none},
    {"image:size"sv, {}, rules::Run::none},

    {"menu:new"sv, {}, rules::Run::none},
    {"menu:append"sv, {}, rules::Run::none},
    {"menu:prepend"sv, {}, rules::Run::none},
    {"menu:insert"sv, {}, rules::Run::none},
    {"menu:remove"sv, {}, rules::Run::none},
    {"menu:remove_at"sv, {}, rules::Run::none},
    {"menu:items"sv, {}, rules::Run::none},
    {"menu:get"sv, {}, rules::Run::none},
    {"menu:popup"sv, {}, rules::Run::none},
    {"menu:create_default"sv, {}, rules::Run::none},
    {"menu:set_as_app_menu"sv, {}, rules::Run::none},
    {"menu:set_as_window_menu"sv, {}, rules::Run::none},
    {"menu:text"sv, {}, rules::Run::none},
    {"menu:set_text"sv, {}, rules::Run::none},
    {"menu:is_enabled"sv, {}, rules::Run::none},
    {"menu:set_enabled"sv, {}, rules::Run::none},
    {"menu:set_accelerator"sv, {}, rules::Run::none},
    {"menu:set_as_windows_menu_for_nsapp"sv, {}, rules::Run::none},
    {"menu:set_as_help_menu_for_nsapp"sv, {}, rules::Run::none},
    {"menu:is_checked"sv, {}, rules::Run::none},
    {"menu:set_checked"sv, {}, rules::Run::none},
    {"menu:set_icon"sv, {}, rules::Run::none},

    {"path:resolve_directory"sv, {}, rules::Run::none},
    {"path:resolve"sv, {}, rules::Run::none},
    {"path:normalize"sv, {}, rules::Run::none},
    {"path:join"sv, {}, rules::Run::none},
    {"path:dirname"sv, {}, rules::Run::none},
    {"path:extname"sv, {}, rules::Run::none},
    {"path:basename"sv, {}, rules::Run::none},
    {"path:is_absolute"sv, {}, rules::Run::none},

    {"resources:close"sv, {}, rules::Run::none},

    {"tray:new"sv, {}, rules::Run::none},
    {"tray:get_by_id"sv, {}, rules::Run::none},
    {"tray:remove_by_id"sv, {}, rules::Run::none},
    {"tray:set_icon"sv, {}, rules::Run::none},
    {"tray:set_menu"sv, {}, rules::Run::none},
    {"tray:set_tooltip"sv, {}, rules::Run::none},
    {"tray:set_title"sv, {}, rules::Run::none},
    {"tray:set_visible"sv, {}, rules::Run::none},
    {"tray:set_temp_dir_path"sv, {}, rules::Run::none},
    {"tray:set_icon_as_template"sv, {}, rules::Run::none},
    {"tray:set_show_menu_on_left_click"sv, {}, rules::Run::none},
    {"tray:set_menu_on_left_click"sv, {}, rules::Run::none},

    {"webview:list"sv, {}, rules::Run::webview_list},
    {"webview:position"sv, {}, rules::Run::webview_position},
    {"webview:size"sv, {}, rules::Run::webview_size},
    {"webview:toggle_devtools"sv, {}, rules::Run::webview_toggle_devtools},

    // Reads only, apart from the maximise toggle: moving, resizing, hiding or closing a
    // window is deliberately absent.
    {"window:list"sv, {}, rules::Run::window_list},
    {"window:scale_factor"sv, {}, rules::Run::window_scale_factor},
    {"window:inner_position"sv, {}, rules::Run::window_inner_position},
    {"window:outer_position"sv, {}, rules::Run::window_outer_position},
    {"window:inner_size"sv, {}, rules::Run::window_inner_size},
    {"window:outer_size"sv, {}, rules::Run::window_outer_size},
    {"window:is_fullscreen"sv, {}, rules::Run::window_is_fullscreen},
    {"window:is_minimized"sv, {}, rules::Run::window_is_minimized},
    {"window:is_maximized"sv, {}, rules::Run::window_is_maximized},
    {"window:is_focused"sv, {}, rules::Run::window_is_focused},
    {"window:is_decorated"sv, {}, rules::Run::window_is_decorated},
    {"window:is_resizable"sv, {}, rules::Run::window_is_resizable},
    {"window:is_maximizable"sv, {}, rules::Run::window_is_resizable},
    {"window:is_minimizable"sv, {}, rules::Run::window_is_minimizable},
    {"window:is_closable"sv, {}, rules::Run::window_is_closable},
    {"window:is_visible"sv, {}, rules::Run::window_is_visible},
    {"window:is_enabled"sv, {}, rules::Run::window_is_enabled},
    {"window:is_always_on_top"sv, {}, rules::Run::window_is_always_on_top},
    {"window:title"sv, {}, rules::Run::window_title},
    {"window:theme"sv, {}, rules::Run::window_theme},
    {"window:current_monitor"sv, {}, rules::Run::window_current_monitor},
    {"window:primary_monitor"sv, {}, rules::Run::window_primary_monitor},
    {"window:monitor_from_point"sv, {}, rules::Run::window_monitor_from_point},
    {"window:available_monitors"sv, {}, rules::Run::window_available_monitors},
    {"window:cursor_position"sv, {}, rules::Run::window_cursor_position},
    {"window:activity_name"sv, {}, rules::Run::window_platform_notion},
    {"window:scene_identifier"sv, {}, rules::Run::window_platform_notion},
    {"window:toggle_maximize"sv, {}, rules::Run::window_toggle_maximize},

    {"window:create"sv, "window:allow-create"sv, rules::Run::window_create},
    {"window:set_title"sv, "window:allow-set-title"sv, rules::Run::window_set_title},
    {"webview:create_webview_window"sv, "webview:allow-create-webview-window"sv, rules::Run::webview_create},
};

// Both read from the shell's one table of commands, once.
struct Tables {
    // Runs parallel to the constructor's list of modules: the same index gives a module and its
    // commands.
    std::vector<std::vector<std::string_view>> commands;  // per module, in table order
    std::vector<ModuleDefaultSet> sets;
    std::vector<SinglePermission> singles;

    // Splits the rows in two. A row that names a permission goes to singles and stays out of its
    // module's default set: "window:create" carries "window:allow-create", so "window:default"
    // does not grant it. The other rows are grouped by the text before the colon.
    Tables() {
        std::vector<std::string_view> modules;
        for (const auto& command : rows) {
            if (!command.permission.empty()) {
                singles.push_back(SinglePermission{command.permission, command.name});
                continue;
            }
            const auto module = rules::module_of(command.name);
            // The linear search keeps modules in the order of their first row, which is also the
            // order in which an error text lists them. A row placed far from the others of its
            // module still joins the same group.
            const auto found = std::find(modules.begin(), modules.end(), module);
            if (found == modules.end()) {
                modules.push_back(module);
                commands.emplace_back();
            }
            commands[static_cast<std::size_t>(std::find(modules.begin(), modules.end(), module) - modules.begin())]
                .push_back(command.name);
        }
        // The sets are made only after the last row has been read, so each one receives the
        // complete list of its module.
        for (std::size_t i = 0; i < modules.size(); ++i) sets.push_back(ModuleDefaultSet{modules[i], commands[i]});
    }
};

// Built on the first call, which C++ makes safe between threads, and constant from then on. The
// spans and views handed out from it therefore stay valid until the program ends.
const Tables& tables() {
    static const Tables built;
    return built;
}

constexpr std::string_view default_suffix = ":default";

// The command comes first because decide() searches by command alone. Kind and pattern complete
// the order, so that equal grants end up side by side for std::unique.
bool grant_less(const Grant& a, const Grant& b) {
    return std::tie(a.command, a.kind, a.window_pattern) < std::tie(b.command, b.kind, b.window_pattern);
}

}  // namespace

namespace rules {

std::span<const ShellCommand> shell_commands() noexcept { return rows; }

// The pointer is into the constant table, so the caller never frees it. A result that is not null
// does not mean that something runs the command: "image:new" is found, with Run::none.
const ShellCommand* find_shell_command(std::string_view name) noexcept {
    for (const auto& command : rows) {
        if (command.name == name) return &command;
    }
    return nullptr;
}

}  // namespace rules

std::span<const ModuleDefaultSet> module_default_sets() { return tables().sets; }

std::span<const SinglePermission> single_permissions() { return tables().singles; }

// Turns one permission id into the commands it grants: a whole default set, or the command of a
// single permission. The views returned point into the constant table, not into permission_id, so
// they outlive the argument.
std::expected<std::vector<std::string_view>, std::string> permission_commands(std::string_view permission_id) {
    const auto& default_sets = tables().sets;
    const auto& singles = tables().singles;
    if (permission_id.ends_with(default_suffix)) {
        // "event:default" has 13 characters and the suffix 8, which leaves "event" and its four
        // commands. When no module matches, the search goes on through the single permissions and
        // then ends in the error.
        const auto module = permission_id.substr(0, permission_id.size() - default_suffix.size());
        for (const auto& set : default_sets) {
            if (set.module == module) return std::vector<std::string_view>(set.commands.begin(), set.commands.end());
        }
    }
    for (const auto& single : singles) {
        if (single.id == permission_id) return std::vector<std::string_view>{single.command};
    }
    // The message lists the ids that would have been accepted, taken from the tables, so a new
    // module or single permission appears here without any change to this text.
    std::string message = "la permission « ";
    message += permission_id;
    message += " » n'existe pas : il faut « <module>:default » pour l'un des modules";
    for (std::size_t i = 0; i < default_sets.size(); ++i) {
        message += i == 0 ? " " : ", ";
        message += default_sets[i].module;
    }
    message += ", ou l'une des permissions unitaires";
    for (std::size_t i = 0; i < singles.size(); ++i) {
        message += i == 0 ? " « " : ", « ";
        message += singles[i].id;
        message += " »";
    }
    message += '.';
    return std::unexpected(message);
}

// Claims whole modules, not just the names in the table. "window:close" has no row, yet it counts
// as a shell command because "window" has a default set; a program's own "notes:save" does not. A
// module is known here only through its default set, so one whose rows all name a permission would
// not be recognised.
bool is_shell_command(std::string_view command) {
    const auto colon = command.find(':');
    // A name without a colon belongs to no module. module_of() would return the whole name, so
    // that a bare "window" would pass for the module.
    if (colon == std::string_view::npos) return false;
    const auto module = command.substr(0, colon);
    const auto& default_sets = tables().sets;
    return std::any_of(default_sets.begin(), default_sets.end(),
                       [module](const ModuleDefaultSet& set) { return set.module == module; });
}

std::string refusal_text(std::string_view command) {
    std::string text = "Command ";
    text += command;
    text += " not allowed by ACL";
    return text;
}

// The pattern must cover the whole label, byte by byte and with case. Only '*' is special and
// stands for any run of characters, even an empty one; '?' is an ordinary character. For "*-b" and
// "a-a-b", the star first takes "a", then "-b" fails against "-a", so the star grows to "a-a" and
// the rest matches.
bool window_pattern_matches(std::string_view pattern, std::string_view label) {
    // Greedy matching with one back-track point: the last '*' seen absorbs one more
    // character whenever the literal part after it fails. Linear for practical patterns.
    std::size_t p = 0;
    std::size_t l = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (l < label.size()) {
        // Tested before the literal comparison, so that a '*' in the pattern stays a wildcard even
        // when the label has a '*' at that place. The star starts by taking nothing: p moves on
        // while l stays.
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = l;
        } else if (p < pattern.size() && pattern[p] == label[l]) {
            ++p;
            ++l;
        } else if (star != std::string_view::npos) {
            // Matching restarts just after the star, one label character further than last time.
            // Going back to the latest star is enough, since an earlier one that took the shortest
            // run has already left the most text for what follows. As resume grows each time, the
            // loop ends.
            p = star + 1;
            l = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The label is used up here, and trailing stars have been skipped because they can match
    // nothing. Anything else left in the pattern is a failure: "main*" accepts "main", but "main-"
    // does not.
    return p == pattern.size();
}

// Expands the capabilities into a flat list of grants, one for each pair of command and window
// pattern: "event:default" on two patterns gives 4 x 2 = 8. It is all or nothing, as the first
// fault returns an error and no table. The error begins with the identifier of the capability at
// fault.
std::expected<Permissions, std::string> Permissions::from_capabilities(std::span<const Capability> capabilities) {
    Permissions table;
    for (const auto& capability : capabilities) {
        const std::string context = "capacité « " + capability.identifier + " » : ";
        // Refused rather than skipped, so that a manifest asking for remote access fails openly
        // instead of running with less than it states.
        if (!capability.remote_urls.empty()) {
            return std::unexpected(context +
                                   "les adresses distantes ne sont pas prises en charge ; "
                                   "aucun site distant ne peut recevoir de permission.");
        }
        if (!capability.webviews.empty()) {
            return std::unexpected(context +
                                   "les motifs de webviews ne sont pas pris en charge ; "
                                   "seuls les motifs de fenêtres le sont.");
        }
        if (capability.windows.empty()) {
            return std::unexpected(context + "aucun motif de fenêtre : la capacité ne s'appliquerait à rien.");
        }
        // An empty pattern would match only an empty label, so it is reported as a mistake.
        for (const auto& pattern : capability.windows) {
            if (pattern.empty()) return std::unexpected(context + "un motif de fenêtre est vide.");
        }
        std::vector<std::string_view> commands;
        // An empty list of permissions is accepted and simply adds no grant.
        for (const auto& id : capability.permissions) {
            auto allowed = permission_commands(id);
            if (!allowed) return std::unexpected(context + allowed.error());
            commands.insert(commands.end(), allowed->begin(), allowed->end());
        }
        // Tested only after the permissions have been resolved, so a misspelt id is still an error
        // in a capability that is not local. Such a capability then adds nothing, since the grants
        // made below are all for local content.
        if (!capability.local) continue;
        for (const auto command : commands) {
            for (const auto& pattern : capability.windows) {
                table.grants_.push_back(Grant{std::string(command), ContentKind::local, pattern});
            }
        }
    }
    // decide() does a binary search on this order, so nothing may be added to the grants later
    // without sorting again. Sorting also brings duplicates together, which std::unique needs;
    // they arise when two capabilities, or a repeated permission, grant the same command to the
    // same pattern.
    std::sort(table.grants_.begin(), table.grants_.end(), grant_less);
    table.grants_.erase(std::unique(table.grants_.begin(), table.grants_.end()), table.grants_.end());
    return table;
}

// Gives one of three answers. Local content calling a name outside the shell's modules goes to the
// program; a call with a matching grant goes to the shell; the rest is refused. Grants only add
// up: none can take away what another gives.
Permissions::Decision Permissions::decide(std::string_view command, ContentKind kind,
                                          std::string_view window_label) const {
    // This answer comes before the grants are read, so neither they nor the window label limit the
    // program's own commands. Content of another kind never gets it and needs a grant even for
    // those names. An unknown name in a shell module, such as "window:close", goes on to the
    // search and is refused there instead of reaching the program.
    if (kind == ContentKind::local && !is_shell_command(command)) return Decision::to_program;
    // Finds the first grant of this command. The comparison uses the command alone, which agrees
    // with grant_less because that compares commands first.
    const auto first = std::lower_bound(grants_.begin(), grants_.end(), command,
                                        [](const Grant& grant, std::string_view name) { return grant.command < name; });
    // Grants of one command are adjacent, so the walk stops at the first other name. When the
    // command has no grant, it stops at once.
    for (auto it = first; it != grants_.end() && it->command == command; ++it) {
        if (it->kind == kind && window_pattern_matches(it->window_pattern, window_label)) return Decision::to_shell;
    }
    return Decision::refused;
}

}  // namespace kaldo::shell
