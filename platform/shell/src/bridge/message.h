// The command bridge's wire format. A page posts one JSON text per call:
//   {"cmd": "<command>", "token": "<page key>", "args": <any>}
// ("token" and "args" optional; the interface sends them in this order, so that the
// head of a message says who it claims to be and what it calls) and is answered with one
// JSON text, the envelope:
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

// The selection page's calls are under 1 KiB.
inline constexpr std::size_t max_message_bytes = std::size_t{64} << 10;
inline constexpr std::size_t max_command_bytes = 256;
// Deeper arguments are refused before anything walks them recursively (dump, compare).
inline constexpr std::size_t max_nesting = 128;
// How many characters of a message's beginning read_head() is given: room for "cmd" and
// "token" as the interface sends them, even with every character of the name escaped.
inline constexpr std::size_t head_characters = 2048;

struct Message {
    std::string command;
    nlohmann::json args = nlohmann::json::object();  // as sent, of any type; {} when absent
    std::optional<std::string> token;                // as sent; checked by the caller
};

// Reads one message. Fails, with a French sentence fit to be the page's rejection, on:
// more than max_message_bytes, text that is not exactly one JSON value (a byte-order mark
// included), a value that is not an object, a duplicated key at any depth, a key other
// than cmd/args/token, cmd missing, not a string, empty, longer than max_command_bytes
// or holding a control character, token present but not a string, nesting deeper than
// max_nesting. What args holds is the command's business.
[[nodiscard]] std::expected<Message, std::string> decode_message(std::string_view text);

// What the first members of a message say, read before anything is decided about it.
struct MessageHead {
    std::string command;               // as sent, possibly cut (see command_cut)
    bool command_cut = false;          // the name went on past the head
    std::optional<std::string> token;  // when sent as a string within the head
};

// Reads the top-level members of `head`, the first characters of a message (all of it
// when `complete`), in bounded time and without building any value. Gives the command
// that the message names, or the sentence that says why it names none: not an object,
// cmd missing, not a string, empty, sent twice, or not within the head. Values other
// than cmd and token are skipped, not checked: only decode_message() vouches for a
// whole message.
[[nodiscard]] std::expected<MessageHead, std::string> read_head(std::string_view head, bool complete);

// The name as a refusal quotes it: as sent, cut after max_command_bytes (never inside a
// UTF-8 sequence) with "…" when longer or already cut, so that it stays recognisable
// but short.
[[nodiscard]] std::string shown_command(std::string_view command, bool cut);

// The refusal for more than max_message_bytes.
[[nodiscard]] std::string oversized_text();

// The envelopes. Text that is not valid UTF-8 is carried with U+FFFD in its place.
[[nodiscard]] std::string encode_success(const nlohmann::json& value) noexcept;
[[nodiscard]] std::string encode_failure(std::string_view error) noexcept;

// The shell's answer for a name that neither the program nor the shell provides.
[[nodiscard]] std::string unknown_command_text(std::string_view command);

// The answer given when a call's answering means is dropped without an answer.
[[nodiscard]] std::string unanswered_text();

}  // namespace kaldo::shell::bridge
