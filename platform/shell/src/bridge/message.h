// The command bridge's wire format. A page posts one JSON text per call:
//   {"cmd": "<command>", "args": {...}, "token": "<32 hex digits>"}
// ("args" and "token" optional) and is answered with one JSON text, the envelope:
//   {"ok": true, "value": <any>}  or  {"ok": false, "error": "<sentence>"}.
// Everything here is pure and thread-safe; nothing throws.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kaldo::shell::bridge {

inline constexpr std::size_t max_message_bytes = std::size_t{1} << 20;
inline constexpr std::size_t max_command_bytes = 256;
// Deeper arguments are refused before anything walks them recursively (dump, compare).
inline constexpr std::size_t max_nesting = 128;
inline constexpr std::size_t token_hex_digits = 32;

struct Message {
    std::string command;
    nlohmann::json args = nlohmann::json::object();  // always an object
    std::optional<std::string> token;                 // as sent; checked by the caller
};

// Reads one message. Fails, with a French sentence fit to be the page's rejection, on:
// more than max_message_bytes, text that is not exactly one JSON value (a byte-order mark
// included), a value that is not an object, a duplicated key at any depth, a key other
// than cmd/args/token, cmd missing, not a string, empty, longer than max_command_bytes
// or holding a control character, args present but not an object, token present but not
// a string, nesting deeper than max_nesting.
[[nodiscard]] std::expected<Message, std::string> decode_message(std::string_view text);

// The envelopes. Text that is not valid UTF-8 is carried with U+FFFD in its place.
[[nodiscard]] std::string encode_success(const nlohmann::json& value) noexcept;
[[nodiscard]] std::string encode_failure(std::string_view error) noexcept;

// The shell's answer for a name that neither the program nor the shell provides.
[[nodiscard]] std::string unknown_command_text(std::string_view command);

// The answer given when a call's answering means is dropped without an answer.
[[nodiscard]] std::string unanswered_text();

}  // namespace kaldo::shell::bridge
