// The shell's permission table and the per-call decision. The table is the shell's own
// vocabulary: which commands each module's default set allows, and the few permissions
// that allow one command each. Capabilities select from it; nothing else grants.
#include "kaldo/shell/permissions.h"

#include <algorithm>
#include <array>
#include <tuple>

#include "kaldo/shell/manifest.h"

namespace kaldo::shell {
namespace {

using namespace std::string_view_literals;

// Turns capability files into a sorted list of grants, then answers each call from that list.
// Permissions::from_capabilities expands permission ids through permission_commands, pairs each
// command with each window pattern, and sorts the result. Permissions::decide first separates the
// shell's commands from the program's by their module prefix, then searches the grants for one
// whose kind and window pattern fit. The tables below are constant, so string views into them stay
// valid for the life of the process.
constexpr std::array app_commands = {
    "app:name"sv, "app:version"sv, "app:identifier"sv, "app:bundle_type"sv,
    "app:shell_version"sv, "app:register_listener"sv, "app:remove_listener"sv,
    "app:supports_multiple_windows"sv,
};

constexpr std::array event_commands = {
    "event:listen"sv, "event:unlisten"sv, "event:emit"sv, "event:emit_to"sv,
};

constexpr std::array image_commands = {
    "image:new"sv, "image:from_bytes"sv, "image:from_path"sv, "image:rgba"sv, "image:size"sv,
};

constexpr std::array menu_commands = {
    "menu:new"sv, "menu:append"sv, "menu:prepend"sv, "menu:insert"sv, "menu:remove"sv,
    "menu:remove_at"sv, "menu:items"sv, "menu:get"sv, "menu:popup"sv, "menu:create_default"sv,
    "menu:set_as_app_menu"sv, "menu:set_as_window_menu"sv, "menu:text"sv, "menu:set_text"sv,
    "menu:is_enabled"sv, "menu:set_enabled"sv, "menu:set_accelerator"sv,
    "menu:set_as_windows_menu_for_nsapp"sv, "menu:set_as_help_menu_for_nsapp"sv,
    "menu:is_checked"sv, "menu:set_checked"sv, "menu:set_icon"sv,
};

constexpr std::array path_commands = {
    "path:resolve_directory"sv, "path:resolve"sv, "path:normalize"sv, "path:join"sv,
    "path:dirname"sv, "path:extname"sv, "path:basename"sv, "path:is_absolute"sv,
};

constexpr std::array resources_commands = {
    "resources:close"sv,
};

constexpr std::array tray_commands = {
    "tray:new"sv, "tray:get_by_id"sv, "tray:remove_by_id"sv, "tray:set_icon"sv,
    "tray:set_menu"sv, "tray:set_tooltip"sv, "tray:set_title"sv, "tray:set_visible"sv,
    "tray:set_temp_dir_path"sv, "tray:set_icon_as_template"sv,
    "tray:set_show_menu_on_left_click"sv, "tray:set_menu_on_left_click"sv,
};

constexpr std::array webview_commands = {
    "webview:list"sv, "webview:position"sv, "webview:size"sv, "webview:toggle_devtools"sv,
};

// Reads only, apart from the maximise toggle: moving, resizing, hiding or closing a
// window is deliberately absent.
constexpr std::array window_commands = {
    "window:list"sv, "window:scale_factor"sv, "window:inner_position"sv,
    "window:outer_position"sv, "window:inner_size"sv, "window:outer_size"sv,
    "window:is_fullscreen"sv, "window:is_minimized"sv, "window:is_maximized"sv,
    "window:is_focused"sv, "window:is_decorated"sv, "window:is_resizable"sv,
    "window:is_maximizable"sv, "window:is_minimizable"sv, "window:is_closable"sv,
    "window:is_visible"sv, "window:is_enabled"sv, "window:is_always_on_top"sv,
    "window:title"sv, "window:theme"sv, "window:current_monitor"sv,
    "window:primary_monitor"sv, "window:monitor_from_point"sv, "window:available_monitors"sv,
    "window:cursor_position"sv, "window:activity_name"sv, "window:scene_identifier"sv,
    "window:toggle_maximize"sv,
};

// A row here does two jobs: it makes "<module>:default" a valid permission, and it reserves the
// prefix. is_shell_command reads these names, so adding a module takes every "module:" command
// away from the program's own handlers.
constexpr std::array<ModuleDefaultSet, 9> default_sets = {{
    {"app", app_commands},
    {"event", event_commands},
    {"image", image_commands},
    {"menu", menu_commands},
    {"path", path_commands},
    {"resources", resources_commands},
    {"tray", tray_commands},
    {"webview", webview_commands},
    {"window", window_commands},
}};

// None of these commands is in a default set, so "window:default" alone does not allow
// window:create. Their prefixes must also be rows of default_sets, or decide would hand the local
// calls to the program instead of checking them.
constexpr std::array<SinglePermission, 3> singles = {{
    {"window:allow-create", "window:create"},
    {"window:allow-set-title", "window:set_title"},
    {"webview:allow-create-webview-window", "webview:create_webview_window"},
}};

constexpr std::string_view default_suffix = ":default";

// Command comes first because decide searches by command alone. Kind and pattern complete the
// order so that identical grants end up side by side for the duplicate removal.
bool grant_less(const Grant& a, const Grant& b) {
    return std::tie(a.command, a.kind, a.window_pattern) < std::tie(b.command, b.kind, b.window_pattern);
}

}  // namespace

std::span<const ModuleDefaultSet> module_default_sets() { return default_sets; }

std::span<const SinglePermission> single_permissions() { return singles; }

// Expands one permission id into the commands it allows, or returns an error listing what would
// have been valid. The match is exact and case-sensitive. The views point into the constant
// tables, not into permission_id.
std::expected<std::vector<std::string_view>, std::string> permission_commands(std::string_view permission_id) {
    if (permission_id.ends_with(default_suffix)) {
        // The suffix test guarantees the subtraction cannot wrap. "menu:default" leaves "menu"; a
        // bare ":default" leaves an empty name, which matches no row and ends in the error below.
        const auto module = permission_id.substr(0, permission_id.size() - default_suffix.size());
        for (const auto& set : default_sets) {
            if (set.module == module) return std::vector<std::string_view>(set.commands.begin(), set.commands.end());
        }
    }
    for (const auto& single : singles) {
        if (single.id == permission_id) return std::vector<std::string_view>{single.command};
    }
    std::string message = "la permission « ";
    message += permission_id;
    // The module names are written out by hand, unlike the single permissions, which are read from
    // their table; a new row in default_sets must be added to this text too.
    message += " » n'existe pas : il faut « <module>:default » pour l'un des modules app, event, image, "
               "menu, path, resources, tray, webview, window, ou l'une des permissions unitaires";
    for (std::size_t i = 0; i < singles.size(); ++i) {
        message += i == 0 ? " « " : ", « ";
        message += singles[i].id;
        message += " »";
    }
    message += '.';
    return std::unexpected(message);
}

// Tests the prefix only, not whether the command exists: "window:close" is a shell command
// although no table lists it, so it gets refused rather than passed to the program. "greet",
// without a colon, is not one.
bool is_shell_command(std::string_view command) {
    const auto colon = command.find(':');
    if (colon == std::string_view::npos) return false;
    const auto module = command.substr(0, colon);
    return std::any_of(default_sets.begin(), default_sets.end(),
                       [module](const ModuleDefaultSet& set) { return set.module == module; });
}

std::string refusal_text(std::string_view command) {
    std::string text = "Command ";
    text += command;
    text += " not allowed by ACL";
    return text;
}

// Matches the whole label, case-sensitively; '*' stands for any run of characters, even none, and
// no other character is special. An empty label matches only an empty pattern or one made of
// stars.
bool window_pattern_matches(std::string_view pattern, std::string_view label) {
    // Greedy matching with one back-track point: the last '*' seen absorbs one more
    // character whenever the literal part after it fails. Linear for practical patterns.
    std::size_t p = 0;
    std::size_t l = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (l < label.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = l;
        } else if (p < pattern.size() && pattern[p] == label[l]) {
            ++p;
            ++l;
        } else if (star != std::string_view::npos) {
            // Retry just after the star, with one more label character given to it. For "*-a"
            // against "x-b-a", the first "-" matches but "a" fails on "b", so the star grows until
            // it covers "x-b" and "-a" fits the end.
            p = star + 1;
            l = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Leftover literal text means the label was too short: "main*" accepts "main", while "main-a"
    // does not.
    return p == pattern.size();
}

// All or nothing: the first invalid capability returns an error naming it, and the grants gathered
// so far are discarded.
std::expected<Permissions, std::string> Permissions::from_capabilities(std::span<const Capability> capabilities) {
    Permissions table;
    for (const auto& capability : capabilities) {
        const std::string context = "capacité « " + capability.identifier + " » : ";
        if (!capability.remote_urls.empty()) {
            return std::unexpected(context + "les adresses distantes ne sont pas prises en charge ; "
                                             "aucun site distant ne peut recevoir de permission.");
        }
        if (!capability.webviews.empty()) {
            return std::unexpected(context + "les motifs de webviews ne sont pas pris en charge ; "
                                             "seuls les motifs de fenêtres le sont.");
        }
        if (capability.windows.empty()) {
            return std::unexpected(context + "aucun motif de fenêtre : la capacité ne s'appliquerait à rien.");
        }
        for (const auto& pattern : capability.windows) {
            if (pattern.empty()) return std::unexpected(context + "un motif de fenêtre est vide.");
        }
        std::vector<std::string_view> commands;
        for (const auto& id : capability.permissions) {
            auto allowed = permission_commands(id);
            if (!allowed) return std::unexpected(context + allowed.error());
            commands.insert(commands.end(), allowed->begin(), allowed->end());
        }
        // Placed after the checks so that a capability that is not local still fails on an unknown
        // permission; once valid, it grants nothing.
        if (!capability.local) continue;
        // One grant per command and pattern: "event:default" on two patterns gives 4 x 2 = 8
        // entries.
        for (const auto command : commands) {
            for (const auto& pattern : capability.windows) {
                table.grants_.push_back(Grant{std::string(command), ContentKind::local, pattern});
            }
        }
    }
    std::sort(table.grants_.begin(), table.grants_.end(), grant_less);
    // Overlapping capabilities can yield the same grant twice. std::unique removes only adjacent
    // equals, so it depends on the sort just above.
    table.grants_.erase(std::unique(table.grants_.begin(), table.grants_.end()), table.grants_.end());
    return table;
}

// Local calls outside the shell's modules go to the program without consulting the grants. Other
// content gets no such path: its call to "greet" finds no grant and is refused.
Permissions::Decision Permissions::decide(std::string_view command, ContentKind kind,
                                          std::string_view window_label) const {
    if (kind == ContentKind::local && !is_shell_command(command)) return Decision::to_program;
    // Jumps to the first grant for this command; the loop then walks its neighbours, since one
    // command may have several patterns. This relies on grants_ staying sorted by command.
    const auto first = std::lower_bound(grants_.begin(), grants_.end(), command,
                                        [](const Grant& grant, std::string_view name) { return grant.command < name; });
    for (auto it = first; it != grants_.end() && it->command == command; ++it) {
        if (it->kind == kind && window_pattern_matches(it->window_pattern, window_label)) return Decision::to_shell;
    }
    return Decision::refused;
}

}  // namespace kaldo::shell
