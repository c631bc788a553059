// Readers of the arguments of the shell's own commands, as a page sends them. Each one
// fails with a French sentence that the page receives as its rejection. Pure.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kaldo/shell/app.h"

namespace kaldo::shell::bridge {

// Window and webview labels: 1 to 128 of A-Z a-z 0-9 - / : _
[[nodiscard]] bool valid_label(std::string_view label) noexcept;
// Event names: 1 to 256 of A-Z a-z 0-9 - / : _
[[nodiscard]] bool valid_event_name(std::string_view event) noexcept;

// The window or webview that a command is about: args.label when given, else the caller's.
[[nodiscard]] std::expected<std::string, std::string> target_label(const nlohmann::json& args,
                                                                   std::string_view caller_label);

struct ListenArgs {
    std::string event;
    std::uint64_t handler = 0;
};
// {event, handler}: handler is the page's integer id of its function, 0 to 2^53 - 1.
[[nodiscard]] std::expected<ListenArgs, std::string> read_listen_args(const nlohmann::json& args);

struct EmitArgs {
    std::string event;
    nlohmann::json payload;  // null when absent
};
[[nodiscard]] std::expected<EmitArgs, std::string> read_emit_args(const nlohmann::json& args);

struct EmitToArgs {
    std::string target;  // a webview label
    EmitArgs emit;
};
// target: a webview label, or {label} / {kind, label} as the interface's helpers send it.
[[nodiscard]] std::expected<EmitToArgs, std::string> read_emit_to_args(const nlohmann::json& args);

// {title, label?}
[[nodiscard]] std::expected<std::string, std::string> read_title_arg(const nlohmann::json& args);

struct Point {
    double x = 0;
    double y = 0;
};
// {x, y}, finite numbers.
[[nodiscard]] std::expected<Point, std::string> read_point_args(const nlohmann::json& args);

// {label, url?, title?, width?, height?, resizable?}: url is an absolute http, https or
// kaldo address, or a path of the embedded pages; absent means the index page. Sizes are
// logical pixels, 1 to 16384.
[[nodiscard]] std::expected<WindowSpec, std::string> read_window_spec(const nlohmann::json& args);

}  // namespace kaldo::shell::bridge
