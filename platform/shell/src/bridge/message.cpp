// Decoding of bridge messages and encoding of envelopes. A page, local or remote, can send
// anything here, so each check answers a sentence instead of failing later.
#include "bridge/message.h"

#include <set>
#include <vector>

namespace kaldo::shell::bridge {
namespace {

using nlohmann::json;

constexpr std::string_view invalid = "Message du pont invalide : ";

std::unexpected<std::string> refuse(std::string_view why) {
    std::string text(invalid);
    text += why;
    return std::unexpected(std::move(text));
}

// Quotes page-supplied text in a sentence without letting a huge key make a huge error.
std::string quote_key(std::string_view text) {
    constexpr std::size_t shown = 40;
    std::string out = "« ";
    if (text.size() <= shown) {
        out += text;
    } else {
        std::size_t cut = shown;
        // Never cut inside a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        out += text.substr(0, cut);
        out += "…";
    }
    out += " »";
    return out;
}

// Nesting depth of the JSON text, strings skipped; stops counting past the limit so
// the parser never builds (and nothing later walks) a deeper value.
bool nesting_within_limit(std::string_view text) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_nesting) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

bool has_control_character(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return true;
    }
    return false;
}

std::string dump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::expected<Message, std::string> decode_message(std::string_view text) {
    if (text.size() > max_message_bytes) return refuse("plus de 1 Mio.");
    // The JSON reader takes a NUL byte for the end of its input, which would let
    // anything follow a valid message; no JSON text holds a raw NUL anyway.
    if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) {
        return refuse("ce n'est pas un texte JSON.");
    }
    if (!nesting_within_limit(text)) return refuse("imbrication trop profonde.");

    // One set of keys per nesting level; an object clears the level it opens, and
    // objects at one level never overlap, so a key repeated in one object shows here.
    std::vector<std::set<std::string, std::less<>>> keys_at_depth(max_nesting + 2);
    std::string duplicate;
    const json::parser_callback_t watch = [&](int depth, json::parse_event_t event, json& parsed) {
        const auto level = static_cast<std::size_t>(depth);
        if (level >= keys_at_depth.size()) return true;
        if (event == json::parse_event_t::object_start && level + 1 < keys_at_depth.size()) {
            keys_at_depth[level + 1].clear();
        } else if (event == json::parse_event_t::key && duplicate.empty() && parsed.is_string()) {
            const auto& key = parsed.get_ref<const std::string&>();
            if (!keys_at_depth[level].insert(key).second) duplicate = key;
        }
        return true;
    };
    json value;
    try {
        value = json::parse(text.begin(), text.end(), watch, false);
    } catch (...) {
        return refuse("ce n'est pas un texte JSON.");
    }
    if (value.is_discarded()) return refuse("ce n'est pas un texte JSON.");
    if (!duplicate.empty()) return refuse("la clé " + quote_key(duplicate) + " apparaît deux fois.");
    if (!value.is_object()) return refuse("un objet JSON est attendu.");

    Message message;
    bool has_command = false;
    for (auto& [key, field] : value.items()) {
        if (key == "cmd") {
            if (!field.is_string()) return refuse("« cmd » doit être une chaîne.");
            message.command = field.get<std::string>();
            has_command = true;
        } else if (key == "args") {
            if (!field.is_object()) return refuse("« args » doit être un objet.");
            message.args = std::move(field);
        } else if (key == "token") {
            if (!field.is_string()) return refuse("« token » doit être une chaîne.");
            message.token = field.get<std::string>();
        } else {
            return refuse("clé " + quote_key(key) + " inconnue.");
        }
    }
    if (!has_command) return refuse("« cmd » manque.");
    if (message.command.empty()) return refuse("« cmd » est vide.");
    if (message.command.size() > max_command_bytes) return refuse("« cmd » dépasse 256 octets.");
    if (has_control_character(message.command)) return refuse("« cmd » contient un caractère de contrôle.");
    return message;
}

std::string encode_success(const json& value) noexcept {
    try {
        json envelope = json::object();
        envelope["ok"] = true;
        envelope["value"] = value;
        return dump(envelope);
    } catch (...) {
        return encode_failure("Réponse impossible à transmettre.");
    }
}

std::string encode_failure(std::string_view error) noexcept {
    try {
        json envelope = json::object();
        envelope["ok"] = false;
        envelope["error"] = std::string(error);
        return dump(envelope);
    } catch (...) {
        // Only allocation can fail above; this text needs none beyond the literal.
        return R"({"ok":false,"error":"Erreur interne du pont."})";
    }
}

std::string unknown_command_text(std::string_view command) {
    std::string text = "Commande inconnue : ";
    text += command;
    return text;
}

std::string unanswered_text() { return "La commande s'est terminée sans répondre."; }

}  // namespace kaldo::shell::bridge
