// The shell's commands, one row each: the name a page calls, what grants it (its module's
// default set, or one permission of its own), and what runs it. Both the permission table
// (permissions.cpp) and the dispatch (commands.cpp) are read from these rows. A name
// granted here with Run::none is answered with the shell's unknown-command error: the
// shell names the whole module but provides only what this application uses.
#pragma once

#include <string_view>

namespace kaldo::shell::core {

enum class Run {
    none,
    // app
    app_name, app_version, app_identifier, app_bundle_type, app_shell_version, app_register_listener,
    app_remove_listener, app_supports_multiple_windows,
    // event
    event_listen, event_unlisten, event_emit, event_emit_to,
    // webview
    webview_list, webview_position, webview_size, webview_toggle_devtools, webview_create,
    // window: list and create, then the queries of one window (named by args.label or the caller's)
    window_list, window_create,
    window_scale_factor, window_inner_position, window_outer_position, window_inner_size, window_outer_size,
    window_is_fullscreen, window_is_minimized, window_is_maximized, window_is_focused, window_is_decorated,
    window_is_resizable, window_is_minimizable, window_is_closable, window_is_visible, window_is_enabled,
    window_is_always_on_top, window_title, window_theme, window_current_monitor, window_primary_monitor,
    window_monitor_from_point, window_available_monitors, window_cursor_position, window_platform_notion,
    window_toggle_maximize, window_set_title,
    count_
};

struct ShellCommand {
    std::string_view name;
    // Empty: in the default set of its module (the text before ':'); else the id of the
    // one permission that grants it alone.
    std::string_view permission;
    Run run = Run::none;
};

// Module by module, in the order of their default sets; the single permissions last.
inline constexpr ShellCommand shell_commands[] = {
    {"app:name", {}, Run::app_name},
    {"app:version", {}, Run::app_version},
    {"app:identifier", {}, Run::app_identifier},
    {"app:bundle_type", {}, Run::app_bundle_type},
    {"app:shell_version", {}, Run::app_shell_version},
    {"app:register_listener", {}, Run::app_register_listener},
    {"app:remove_listener", {}, Run::app_remove_listener},
    {"app:supports_multiple_windows", {}, Run::app_supports_multiple_windows},

    {"event:listen", {}, Run::event_listen},
    {"event:unlisten", {}, Run::event_unlisten},
    {"event:emit", {}, Run::event_emit},
    {"event:emit_to", {}, Run::event_emit_to},

    {"image:new", {}, Run::none},
    {"image:from_bytes", {}, Run::none},
    {"image:from_path", {}, Run::none},
    {"image:rgba", {}, Run::none},
    {"image:size", {}, Run::none},

    {"menu:new", {}, Run::none},
    {"menu:append", {}, Run::none},
    {"menu:prepend", {}, Run::none},
    {"menu:insert", {}, Run::none},
    {"menu:remove", {}, Run::none},
    {"menu:remove_at", {}, Run::none},
    {"menu:items", {}, Run::none},
    {"menu:get", {}, Run::none},
    {"menu:popup", {}, Run::none},
    {"menu:create_default", {}, Run::none},
    {"menu:set_as_app_menu", {}, Run::none},
    {"menu:set_as_window_menu", {}, Run::none},
    {"menu:text", {}, Run::none},
    {"menu:set_text", {}, Run::none},
    {"menu:is_enabled", {}, Run::none},
    {"menu:set_enabled", {}, Run::none},
    {"menu:set_accelerator", {}, Run::none},
    {"menu:set_as_windows_menu_for_nsapp", {}, Run::none},
    {"menu:set_as_help_menu_for_nsapp", {}, Run::none},
    {"menu:is_checked", {}, Run::none},
    {"menu:set_checked", {}, Run::none},
    {"menu:set_icon", {}, Run::none},

    {"path:resolve_directory", {}, Run::none},
    {"path:resolve", {}, Run::none},
    {"path:normalize", {}, Run::none},
    {"path:join", {}, Run::none},
    {"path:dirname", {}, Run::none},
    {"path:extname", {}, Run::none},
    {"path:basename", {}, Run::none},
    {"path:is_absolute", {}, Run::none},

    {"resources:close", {}, Run::none},

    {"tray:new", {}, Run::none},
    {"tray:get_by_id", {}, Run::none},
    {"tray:remove_by_id", {}, Run::none},
    {"tray:set_icon", {}, Run::none},
    {"tray:set_menu", {}, Run::none},
    {"tray:set_tooltip", {}, Run::none},
    {"tray:set_title", {}, Run::none},
    {"tray:set_visible", {}, Run::none},
    {"tray:set_temp_dir_path", {}, Run::none},
    {"tray:set_icon_as_template", {}, Run::none},
    {"tray:set_show_menu_on_left_click", {}, Run::none},
    {"tray:set_menu_on_left_click", {}, Run::none},

    {"webview:list", {}, Run::webview_list},
    {"webview:position", {}, Run::webview_position},
    {"webview:size", {}, Run::webview_size},
    {"webview:toggle_devtools", {}, Run::webview_toggle_devtools},

    // Reads only, apart from the maximise toggle: moving, resizing, hiding or closing a
    // window is deliberately absent.
    {"window:list", {}, Run::window_list},
    {"window:scale_factor", {}, Run::window_scale_factor},
    {"window:inner_position", {}, Run::window_inner_position},
    {"window:outer_position", {}, Run::window_outer_position},
    {"window:inner_size", {}, Run::window_inner_size},
    {"window:outer_size", {}, Run::window_outer_size},
    {"window:is_fullscreen", {}, Run::window_is_fullscreen},
    {"window:is_minimized", {}, Run::window_is_minimized},
    {"window:is_maximized", {}, Run::window_is_maximized},
    {"window:is_focused", {}, Run::window_is_focused},
    {"window:is_decorated", {}, Run::window_is_decorated},
    {"window:is_resizable", {}, Run::window_is_resizable},
    {"window:is_maximizable", {}, Run::window_is_resizable},
    {"window:is_minimizable", {}, Run::window_is_minimizable},
    {"window:is_closable", {}, Run::window_is_closable},
    {"window:is_visible", {}, Run::window_is_visible},
    {"window:is_enabled", {}, Run::window_is_enabled},
    {"window:is_always_on_top", {}, Run::window_is_always_on_top},
    {"window:title", {}, Run::window_title},
    {"window:theme", {}, Run::window_theme},
    {"window:current_monitor", {}, Run::window_current_monitor},
    {"window:primary_monitor", {}, Run::window_primary_monitor},
    {"window:monitor_from_point", {}, Run::window_monitor_from_point},
    {"window:available_monitors", {}, Run::window_available_monitors},
    {"window:cursor_position", {}, Run::window_cursor_position},
    {"window:activity_name", {}, Run::window_platform_notion},
    {"window:scene_identifier", {}, Run::window_platform_notion},
    {"window:toggle_maximize", {}, Run::window_toggle_maximize},

    {"window:create", "window:allow-create", Run::window_create},
    {"window:set_title", "window:allow-set-title", Run::window_set_title},
    {"webview:create_webview_window", "webview:allow-create-webview-window", Run::webview_create},
};

// The row of that exact name, or null.
[[nodiscard]] constexpr const ShellCommand* find_shell_command(std::string_view name) noexcept {
    for (const auto& command : shell_commands) {
        if (command.name == name) return &command;
    }
    return nullptr;
}

[[nodiscard]] constexpr std::string_view module_of(std::string_view name) noexcept {
    return name.substr(0, name.find(':'));
}

}  // namespace kaldo::shell::core
