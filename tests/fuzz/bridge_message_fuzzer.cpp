// The text a page posts to the bridge: any page, local or remote, can post anything.
// decode_message is compared with an independent reading of the same text (a SAX pass
// for depth and repeated keys, then the plain document), so that it neither lets through
// what it must refuse nor refuses a good call. The head that the bridge decides on must
// name what the whole message names, and its refusals stay short. What is accepted then
// goes through the argument readers of the shell's commands and the answer encoders, as
// a call does.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/caller.h"
#include "bridge/command_args.h"
#include "bridge/message.h"
#include "bridge/script.h"
#include "fuzz_check.h"

namespace {

namespace bridge = kaldo::shell::bridge;
using kaldo::fuzz::check;
using kaldo::fuzz::is_valid_utf8;
using nlohmann::json;

constexpr std::string_view refusal_prefix = "Message du pont invalide : ";
// Refusals quote at most a shortened key; a page must not be able to make them large.
constexpr std::size_t longest_refusal = 512;

// Depth and repeated keys as the JSON text has them, without the decoder's shortcuts.
class Structure final : public nlohmann::json_sax<json> {
public:
    // Both results are complete only after the parse. Depth counts open containers, not scalars:
    // {"args":[1]} has depth 2.
    std::size_t max_depth = 0;
    bool repeated_key = false;

    // Scalars affect neither depth nor keys; true just tells the parser to go on.
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override {
        if (!open_.back()->insert(name).second) repeated_key = true;
        return true;
    }
    // Returning false makes sax_parse return false, which expected_message turns into a refusal.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool open(bool is_object) {
        open_.push_back(is_object ? std::optional<std::set<std::string>>(std::in_place) : std::nullopt);
        if (open_.size() > max_depth) max_depth = open_.size();
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }
    // One entry for each container still open, the innermost last: the keys seen so far for an
    // object, nothing for an array.
    std::vector<std::optional<std::set<std::string>>> open_;
};

bool has_control_character(std::string_view text) {
    for (const char c : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass for control
        // characters without this cast.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return true;
    }
    return false;
}

// The message the text is, or nothing when the bridge must refuse it.
std::optional<json> expected_message(std::string_view text) {
    if (text.size() > bridge::max_message_bytes) return std::nullopt;
    // Looked for in the raw text because the parser would hide them: it skips a leading byte order
    // mark and takes a NUL as the end of input, so "{}" followed by a NUL and junk would pass.
    if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) return std::nullopt;
    Structure structure;
    // The final `true` asks for the whole text to be consumed, so anything but white space after
    // the document is an error.
    if (!json::sax_parse(text.begin(), text.end(), &structure, json::input_format_t::json, true)) return std::nullopt;
    if (structure.max_depth > bridge::max_nesting || structure.repeated_key) return std::nullopt;
    // This document holds one value for each key, so a repetition can no longer be seen in it;
    // that is why the SAX pass comes first. With exceptions off, a failed parse gives a discarded
    // value, which is not an object.
    json document = json::parse(text.begin(), text.end(), nullptr, false);
    if (!document.is_object()) return std::nullopt;
    for (const auto& [key, value] : document.items()) {
        if (key != "cmd" && key != "args" && key != "token") return std::nullopt;
    }
    const auto cmd = document.find("cmd");
    if (cmd == document.end() || !cmd->is_string()) return std::nullopt;
    const auto& command = cmd->get_ref<const std::string&>();
    if (command.empty() || command.size() > bridge::max_command_bytes || has_control_character(command)) {
        return std::nullopt;
    }
    // A null token is refused like any other value that is not a string. The type of args is not
    // restricted here, so an array or a number is still a good message.
    if (document.contains("token") && !document["token"].is_string()) return std::nullopt;
    return document;
}

void check_refusal(const std::string& refusal) {
    check(refusal.starts_with(refusal_prefix), "a refusal says the message is invalid", refusal);
    check(refusal.size() > refusal_prefix.size() && refusal.size() <= longest_refusal, "a refusal is a short sentence",
          refusal);
    check(is_valid_utf8(refusal), "a refusal is UTF-8", refusal);
}

// The head, whole and as the bridge cuts it: what it names must be what the message
// names, and the name a refusal quotes stays short.
void check_head(std::string_view text, const std::optional<bridge::Message>& message) {
    const auto whole = bridge::read_head(text, true);
    // A text of exactly head_characters bytes is not cut, and its second reading is then flagged
    // as complete.
    const bool long_text = text.size() > bridge::head_characters;
    const auto cut = bridge::read_head(text.substr(0, bridge::head_characters), !long_text);
    for (const auto* head : {&whole, &cut}) {
        if (!*head) {
            check_refusal(head->error());
            continue;
        }
        const auto shown = bridge::shown_command((*head)->command, (*head)->command_cut);
        check(shown.size() <= bridge::max_command_bytes + std::string_view("…").size(), "a quoted name is short", shown);
        // Demanded only when the command itself is valid UTF-8: the cut at a fixed number of bytes
        // may fall inside a character, and shortening cannot repair that.
        check(!is_valid_utf8((*head)->command) || is_valid_utf8(shown), "a quoted name is cut between characters",
              shown);
    }
    // For a refused text the head may be readable or not, since the fault can lie after it; only
    // the rules above apply.
    if (!message) return;
    check(whole.has_value(), "the head of a good call names its command", text);
    check(whole->command == message->command && !whole->command_cut, "the head names the command sent", text);
    check(whole->token == message->token, "the head carries the token sent", text);
    if (cut && !long_text) check(cut->command == message->command, "a whole head is the head", text);
    if (cut && long_text) {
        // The cut may fall inside the command, so a prefix is enough. A token gets no such leeway:
        // it is either missing or complete, since part of one would be a different token.
        check(message->command.starts_with(cut->command), "a cut head names the start of the command", text);
        check(!cut->token || cut->token == message->token, "a cut head's token is the one sent", text);
    }
}

void check_envelopes(const bridge::Message& message) {
    // Compared as parsed values, not as text, so the encoders are free in their escaping and key
    // order. The message's own args and command serve as arbitrary test values.
    const json success = json::parse(bridge::encode_success(message.args), nullptr, false);
    check(success == json{{"ok", true}, {"value", message.args}}, "a success envelope carries the value unchanged",
          bridge::encode_success(message.args));
    const json failure = json::parse(bridge::encode_failure(message.command), nullptr, false);
    check(failure == json{{"ok", false}, {"error", message.command}}, "a failure envelope carries the text unchanged",
          message.command);
}

// The answer a page would get for each of the shell's commands given these arguments.
void check_readers(const json& args) {
    // Each reader gets the same arguments, as a page can send them with whichever command it
    // likes. A reader that declines is not questioned; only what it accepts is checked. Here a
    // missing label and a null one both mean the caller's, "main".
    if (const auto label = bridge::target_label(args, "main")) {
        const auto given = args.find("label");
        const bool absent = given == args.end() || given->is_null();
        check(*label == (absent ? std::string("main") : given->get<std::string>()),
              "the target is args.label or the caller's", *label);
    }
    if (const auto listen = bridge::read_listen_args(args)) {
        check(bridge::valid_event_name(listen->event), "a listened event has a valid name", listen->event);
        check(listen->handler <= (std::uint64_t{1} << 53) - 1, "a handler id is a safe integer");
        // The type is tested as well because the JSON library compares numbers by value: 1.0
        // equals 1 and would pass the equality alone.
        check(args.at("handler").is_number_integer() && args.at("handler") == listen->handler,
              "the handler id is the one sent");
    }
    if (const auto emit = bridge::read_emit_args(args)) {
        check(bridge::valid_event_name(emit->event), "an emitted event has a valid name", emit->event);
        // A missing payload counts as null.
        check(emit->payload == args.value("payload", json(nullptr)), "the payload is the one sent");
        // The key and the id 7 are fixed so that they can be found again in the script below.
        const std::string key = "00112233445566778899aabbccddeeff";
        const std::string script = bridge::delivery_script(key, 7, emit->event, emit->payload);
        check(kaldo::fuzz::is_ascii(script), "a delivery script is pure ASCII", script);
        const std::string head = "d.__deliver('" + key + "', ";
        const std::string tail = "); })();";
        const auto start = script.find(head);
        check(start != std::string::npos && script.ends_with(tail), "a delivery script has its frame", script);
        // Cuts the event out of its frame: what stands between `head` and `tail` must be a
        // complete JSON value. The check above comes first because `start` would otherwise be no
        // usable offset.
        const auto literal = std::string_view(script).substr(start + head.size());
        const json delivered =
            json::parse(literal.substr(0, literal.size() - tail.size()), nullptr, false);
        check(delivered == json{{"event", emit->event}, {"id", 7}, {"payload", emit->payload}},
              "a delivery script carries the event unchanged", script);
    }
    if (const auto emit_to = bridge::read_emit_to_args(args)) {
        check(bridge::valid_label(emit_to->target), "an emit target is a valid label", emit_to->target);
        check(bridge::valid_event_name(emit_to->emit.event), "an emit_to event has a valid name", emit_to->emit.event);
    }
    if (const auto title = bridge::read_title_arg(args)) {
        check(args.at("title") == *title, "the title is the one sent", *title);
    }
    if (const auto point = bridge::read_point_args(args)) {
        check(std::isfinite(point->x) && std::isfinite(point->y), "a point is finite");
    }
    if (const auto spec = bridge::read_window_spec(args)) {
        check(bridge::valid_label(spec->label), "a window label is valid", spec->label);
        check(spec->width >= 1 && spec->width <= 16384 && spec->height >= 1 && spec->height <= 16384,
              "a window size is 1 to 16384");
        // The address is either a full URL or a path within the embedded pages, and each kind has
        // its own rule.
        if (const auto* address = std::get_if<kaldo::url::Url>(&spec->address)) {
            const auto scheme = address->scheme();
            check(scheme == "http" || scheme == "https" || scheme == bridge::local_scheme,
                  "a window opens only http, https or embedded addresses", address->href());
        } else {
            const auto& path = std::get<kaldo::shell::AppPath>(spec->address);
            const std::string_view text = path.path;
            const auto colon = text.find(':');
            // A colon is harmless to this rule only after a slash: "a/b:c" passes, "data:x" does
            // not. With no slash, find gives npos, the largest value, which is not below the
            // colon's position.
            check(colon == std::string_view::npos || text.find('/') < colon,
                  "an embedded page's path names no other scheme", text);
        }
    }
}

}  // namespace

// Decodes the text twice, by the bridge and by expected_message, and demands the same verdict. A
// refusal must be justified and short; an accepted message must match the expected document field
// by field before it goes on to the encoders and readers.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = kaldo::fuzz::as_text(data, size);
    const auto decoded = bridge::decode_message(text);
    const auto expected = expected_message(text);

    if (!decoded) {
        const std::string& refusal = decoded.error();
        check(!expected, "a well-formed call is not refused", refusal);
        check_refusal(refusal);
        // No message to compare with: the head is then checked only for its own refusals and
        // quoted names.
        check_head(text, std::nullopt);
        return 0;
    }

    const bridge::Message& message = *decoded;
    check_head(text, message);
    // Has to come before the comparisons below, which read through `expected`.
    check(expected.has_value(), "only well-formed calls are decoded", text);
    check(expected->at("cmd") == message.command, "the command is the one sent", message.command);
    // A call without args is decoded as one with an empty object; an explicit null stays null.
    check(message.args == expected->value("args", json::object()), "args are the ones sent");
    if (message.token) {
        check(expected->contains("token") && expected->at("token") == *message.token, "the token is the one sent");
    } else {
        // The reverse direction: a decoder that dropped the token would otherwise go unnoticed.
        check(!expected->contains("token"), "a token that was sent is kept");
    }
    check_envelopes(message);
    // Args may be any JSON value, but check_readers looks up members by name and so needs an
    // object.
    if (message.args.is_object()) check_readers(message.args);
    return 0;
}
