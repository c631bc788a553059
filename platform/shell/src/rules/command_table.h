// The shell's commands, one row each: the name a page calls, what grants it (its module's
// default set, or one permission of its own), and what runs it. The rows live with the
// permission table (permissions.cpp), which derives its grants from them; the dispatch
// (core/commands.cpp) finds its handlers through them. A name granted with Run::none is
// answered with the shell's unknown-command error: the shell names the whole module but
// provides only what this application uses.
#pragma once

#include <span>
#include <string_view>

namespace kaldo::shell::rules {

enum class Run {
    none,
    // app
    app_name,
    app_version,
    app_identifier,
    app_bundle_type,
    app_shell_version,
    app_register_listener,
    app_remove_listener,
    app_supports_multiple_windows,
    // event
    event_listen,
    event_unlisten,
    event_emit,
    event_emit_to,
    // webview
    webview_list,
    webview_position,
    webview_size,
    webview_toggle_devtools,
    webview_create,
    // window: list and create, then the queries of one window (named by args.label or the caller's)
    window_list,
    window_create,
    window_scale_factor,
    window_inner_position,
    window_outer_position,
    window_inner_size,
    window_outer_size,
    window_is_fullscreen,
    window_is_minimized,
    window_is_maximized,
    window_is_focused,
    window_is_decorated,
    window_is_resizable,
    window_is_minimizable,
    window_is_closable,
    window_is_visible,
    window_is_enabled,
    window_is_always_on_top,
    window_title,
    window_theme,
    window_current_monitor,
    window_primary_monitor,
    window_monitor_from_point,
    window_available_monitors,
    window_cursor_position,
    window_platform_notion,
    window_toggle_maximize,
    window_set_title,
    count_
};

struct ShellCommand {
    std::string_view name;
    // Empty: in the default set of its module (the text before ':'); else the id of the
    // one permission that grants it alone.
    std::string_view permission;
    Run run = Run::none;
};

// The rows (permissions.cpp), module by module in the order of their default sets, the
// single permissions last.
[[nodiscard]] std::span<const ShellCommand> shell_commands() noexcept;

// The row of that exact name, or null.
[[nodiscard]] const ShellCommand* find_shell_command(std::string_view name) noexcept;

[[nodiscard]] constexpr std::string_view module_of(std::string_view name) noexcept {
    return name.substr(0, name.find(':'));
}

}  // namespace kaldo::shell::rules
