// Readers of a program command's arguments, as a page sends them, with the bridge's own
// wording for arguments that do not fit the command: a program's commands answer like
// the shell's. Pure.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kaldo::shell {

// args[key] as a string. Fails with "invalid args for command <command>: missing
// required key <key>" when args is not an object or lacks the key, and with "...: key
// <key> must be a string" when it holds something else.
[[nodiscard]] std::expected<std::string, std::string> string_arg(const nlohmann::json& args, std::string_view command,
                                                                 std::string_view key);

}  // namespace kaldo::shell
