// Decoding of bridge messages and encoding of envelopes. A page, local or remote, can send
// anything here, so each check answers a sentence instead of failing later.
#include "bridge/message.h"

#include <cstdint>

#include "kaldo/json/strict.h"

namespace kaldo::shell::bridge {
namespace {

using nlohmann::json;

// Shared by refuse() and oversized_text(), so that a page sees one form of refusal for a bad
// message.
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
        // The text is longer than 40 bytes here, so text[cut] exists. Continuation bytes have the
        // form 10xxxxxx: with a two-byte letter at 39 and 40, the cut moves back to 39 and the
        // letter is left out whole.
        std::size_t cut = shown;
        // Never cut inside a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        out += text.substr(0, cut);
        out += "…";
    }
    out += " »";
    return out;
}

bool has_control_character(std::string_view text) {
    for (const char c : text) {
        // char may be signed: without the cast, the bytes of an accented letter would be negative
        // and pass for control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return true;
    }
    return false;
}

std::string dump(const json& value) {
    // Compact, with non-ASCII text left unescaped. The replace handler turns invalid UTF-8 into
    // U+FFFD, where the default one would throw.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::size_t utf8_boundary_at_most(std::string_view text, std::size_t cut) {
    // Returns before text[cut] would be read past the end. Otherwise the cut moves back to the
    // start of a sequence, by at most three bytes in valid UTF-8.
    if (cut >= text.size()) return text.size();
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

// Expects a code point that is no surrogate; read_string() replaces those before it calls. U+00E9
// becomes C3 A9, U+20AC becomes E2 82 AC and U+1F600 becomes F0 9F 98 80.
void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// A forward-only reader of a message's first characters. It never looks past the head
// and builds nothing but the two strings it is after, so its cost is bounded by the head
// whatever the page sent. Lenient where leniency costs nothing (raw control characters,
// lone surrogates): a refusal that names the command is the better answer.
class HeadReader {
public:
    // out_of_head means that the text stopped before the value was complete, so more text might
    // finish it; not_json means that no further text could.
    enum class Step { done,
                      out_of_head,
                      not_json };

    explicit HeadReader(std::string_view text) : text_(text) {}

    [[nodiscard]] bool at_end() const { return at_ >= text_.size(); }
    // Needs a character left: callers test at_end() first.
    [[nodiscard]] char peek() const { return text_[at_]; }
    void advance() { ++at_; }

    void skip_space() {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) advance();
    }

    // At an opening quote: the string's value, as far as the head holds it.
    Step read_string(std::string& out, std::size_t keep) {
        advance();
        while (!at_end()) {
            const char c = peek();
            if (c == '"') {
                advance();
                return Step::done;
            }
            if (c != '\\') {
                // Past `keep` bytes the characters are dropped but still scanned, so the reader
                // ends after the closing quote whatever the length. Raw bytes stop exactly at
                // `keep`; an escape appended just below it can exceed it by up to three bytes.
                if (out.size() < keep) out += c;
                advance();
                continue;
            }
            advance();
            if (at_end()) return Step::out_of_head;
            const char escape = peek();
            advance();
            std::uint32_t code = 0;
            switch (escape) {
            case '"': code = '"'; break;
            case '\\': code = '\\'; break;
            case '/': code = '/'; break;
            case 'b': code = '\b'; break;
            case 'f': code = '\f'; break;
            case 'n': code = '\n'; break;
            case 'r': code = '\r'; break;
            case 't': code = '\t'; break;
            case 'u': {
                const auto unit = read_hex4();
                if (!unit) return unit.error();
                code = *unit;
                // A high surrogate at the end of the head may have its pair just past it.
                const auto rest = text_.substr(at_);
                // Covers a head that ends right after the first escape or after the backslash of
                // the second. A second escape that breaks off within its digits is caught below,
                // through read_hex4().
                if (code >= 0xD800 && code < 0xDC00 && (rest.empty() || rest == "\\")) return Step::out_of_head;
                if (code >= 0xD800 && code < 0xDC00 && rest.starts_with("\\u")) {
                    const auto saved = at_;
                    at_ += 2;
                    const auto low = read_hex4();
                    if (low && *low >= 0xDC00 && *low < 0xE000) {
                        // Each half carries ten bits. D83D and DE00 give 0x10000 + (0x3D << 10) +
                        // 0x200 = 0x1F600.
                        code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
                    } else if (!low && low.error() == Step::out_of_head) {
                        return Step::out_of_head;
                    } else {
                        // No low half followed, so the position goes back and the loop reads the
                        // second escape on its own: D800 followed by an escaped 0041 gives U+FFFD,
                        // then "A". Without this the "A" would be lost.
                        at_ = saved;
                    }
                }
                // What is still a surrogate here has no partner and has no UTF-8 form, so it
                // becomes U+FFFD.
                if (code >= 0xD800 && code < 0xE000) code = 0xFFFD;
                break;
            }
            default:
                return Step::not_json;
            }
            if (out.size() < keep) append_utf8(out, code);
        }
        return Step::out_of_head;
    }

    // Any value, unread.
    Step skip_value() {
        // Expects to stand on the first character of the value, with spaces already skipped.
        if (peek() == '"') {
            std::string ignored;
            return read_string(ignored, 0);
        }
        if (peek() == '{' || peek() == '[') {
            // Counts open brackets without recursion, so deep nesting costs no stack. The kinds
            // are not matched against each other; decode_message() parses strictly.
            std::size_t depth = 0;
            while (!at_end()) {
                const char c = peek();
                if (c == '"') {
                    std::string ignored;
                    // Strings are skipped whole, so a bracket inside one does not count.
                    if (const auto step = read_string(ignored, 0); step != Step::done) return step;
                    if (depth == 0) return Step::done;
                    continue;
                }
                advance();
                if (c == '{' || c == '[') {
                    ++depth;
                } else if (c == '}' || c == ']') {
                    if (depth == 0) return Step::not_json;
                    // For {"a":[1]} the depth goes 1, 2, 1, 0 and reading stops just after the
                    // last brace.
                    if (--depth == 0) return Step::done;
                }
            }
            return Step::out_of_head;
        }
        const auto start = at_;
        while (!at_end() && std::string_view(",}] \t\r\n").find(peek()) == std::string_view::npos) advance();
        // Nothing was consumed, so a delimiter stands where a value belongs, as in {"a":,}.
        if (at_ == start) return Step::not_json;
        // A number or word that touches the end of the head may go on beyond it, so it does not
        // count as finished.
        return at_end() ? Step::out_of_head : Step::done;
    }

private:
    // On success the position is just after the four digits. On failure it stays where reading
    // stopped, and read_string() either rewinds or gives up.
    std::expected<std::uint32_t, Step> read_hex4() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            if (at_end()) return std::unexpected(Step::out_of_head);
            const char c = peek();
            std::uint32_t digit = 0;
            if (c >= '0' && c <= '9') {
                digit = static_cast<std::uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                digit = static_cast<std::uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                digit = static_cast<std::uint32_t>(c - 'A' + 10);
            } else {
                return std::unexpected(Step::not_json);
            }
            value = value * 16 + digit;
            advance();
        }
        return value;
    }

    // A view: the text must outlive the reader.
    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace

// Looks for the command, and the token if it comes within the head, without parsing the message.
// `complete` says that the head is the whole message, which turns "not found yet" into a definite
// fault.
std::expected<MessageHead, std::string> read_head(std::string_view head, bool complete) {
    using Step = HeadReader::Step;
    HeadReader reader(head);
    // A byte order mark is no JSON space, so skip_space() would stop on it; it is refused before
    // anything is read.
    if (head.starts_with("\xEF\xBB\xBF")) return refuse("ce n'est pas un texte JSON.");
    reader.skip_space();
    if (reader.at_end()) return refuse(complete ? "ce n'est pas un texte JSON." : "« cmd » n'est pas au début du message.");
    if (reader.peek() != '{') {
        // Another kind of JSON value gets a sentence of its own. Its first character, or its first
        // word for null, true and false, is enough to tell: [1] is "not an object", while hello is
        // "not JSON".
        const auto rest = head.substr(head.find_first_not_of(" \t\r\n"));
        const bool other_value = std::string_view("[\"-0123456789").find(reader.peek()) != std::string_view::npos ||
                                 rest.starts_with("null") || rest.starts_with("true") || rest.starts_with("false");
        return refuse(other_value ? "un objet JSON est attendu." : "ce n'est pas un texte JSON.");
    }
    reader.advance();

    MessageHead found;
    bool has_command = false;
    bool closed = false;
    bool broken = false;
    // One more byte than a refusal shows: enough to know that the name was longer.
    constexpr std::size_t keep = max_command_bytes + 4;
    // Leaving the loop with neither `closed` nor `broken` set means that the head ran out. Reading
    // goes on after "cmd", since the token may follow it and a second "cmd" is to be refused.
    for (bool first = true;; first = false) {
        reader.skip_space();
        if (reader.at_end()) break;
        if (reader.peek() == '}') {
            closed = true;
            break;
        }
        if (!first) {
            if (reader.peek() != ',') {
                broken = true;
                break;
            }
            reader.advance();
            reader.skip_space();
            if (reader.at_end()) break;
        }
        // Also stops a trailing comma: in {"a":1,} the character after the comma is a brace, not a
        // key.
        if (reader.peek() != '"') {
            broken = true;
            break;
        }
        std::string key;
        // Eight bytes are enough to compare with "cmd" and "token": a longer key such as
        // "tokenizer" is kept as "tokenize" and still differs from both.
        auto step = reader.read_string(key, 8);
        if (step == Step::done) {
            reader.skip_space();
            if (reader.at_end()) break;
            if (reader.peek() != ':') {
                broken = true;
                break;
            }
            reader.advance();
            reader.skip_space();
            if (reader.at_end()) break;
        }
        if (step == Step::not_json) {
            broken = true;
            break;
        }
        if (step == Step::out_of_head) break;

        if (key == "cmd") {
            if (has_command) return refuse("la clé « cmd » apparaît deux fois.");
            if (reader.peek() != '"') return refuse("« cmd » doit être une chaîne.");
            step = reader.read_string(found.command, keep);
            if (step == Step::not_json) {
                broken = true;
                break;
            }
            // Set before the head's end is handled, so a name cut short still counts as a command,
            // marked by command_cut. A name with a bad escape does not get this far.
            has_command = true;
            if (step == Step::out_of_head) {
                found.command_cut = true;
                break;
            }
        } else if (key == "token" && !found.token && reader.peek() == '"') {
            // Whole, as decode_message() reads it: the caller compares it with the page key,
            // and the head bounds it.
            std::string token;
            step = reader.read_string(token, head.size());
            // A token that the head cuts short is not stored, since a part of it could not match.
            // Once one is stored, a later "token" is skipped as a plain value.
            if (step == Step::done) found.token = std::move(token);
        } else {
            step = reader.skip_value();
        }
        if (step == Step::not_json) {
            broken = true;
            break;
        }
        if (step == Step::out_of_head) break;
    }
    // A command that was read wins over a fault found after it, so that the answer can name the
    // command. Finding one does not mean that the message is valid.
    if (has_command) {
        // An empty name that was cut is no fault: the head ended right after the opening quote.
        if (found.command.empty() && !found.command_cut) return refuse("« cmd » est vide.");
        return found;
    }
    // The order matters: an object that closed lacks the key for certain, even when the head is
    // only a part of the message. The last sentence is left for a head that simply ran out.
    if (closed) return refuse("« cmd » manque.");
    if (broken || complete) return refuse("ce n'est pas un texte JSON.");
    return refuse("« cmd » n'est pas au début du message.");
}

// `cut` tells of a name that was already shortened, which its length alone may not show. The mark
// is added after the cut, so the result can be three bytes longer than max_command_bytes.
std::string shown_command(std::string_view command, bool cut) {
    if (!cut && command.size() <= max_command_bytes) return std::string(command);
    std::string shown(command.substr(0, utf8_boundary_at_most(command, max_command_bytes)));
    shown += "…";
    return shown;
}

std::string oversized_text() {
    std::string text(invalid);
    // The limit is spelled out here, so it has to change together with max_message_bytes.
    text += "plus de 64 Kio.";
    return text;
}

std::expected<Message, std::string> decode_message(std::string_view text) {
    // Comes before parsing, so an oversized message costs no more than this comparison.
    if (text.size() > max_message_bytes) return std::unexpected(oversized_text());
    auto read = kaldo::json::read(text, {.max_depth = max_nesting});
    if (!read) {
        switch (read.error().fault) {
        case kaldo::json::Fault::too_deep: return refuse("imbrication trop profonde.");
        case kaldo::json::Fault::duplicate_key:
            // The key comes from the page and can be long, so quote_key() shortens it.
            return refuse("la clé " + quote_key(read.error().duplicate_keys.front()) + " apparaît deux fois.");
        case kaldo::json::Fault::byte_order_mark:
        case kaldo::json::Fault::nul_byte:
        case kaldo::json::Fault::not_json: break;
        }
        return refuse("ce n'est pas un texte JSON.");
    }
    json& value = *read;
    if (!value.is_object()) return refuse("un objet JSON est attendu.");

    Message message;
    bool has_command = false;
    // Duplicates were refused above, so each key comes up once and no field overwrites an earlier
    // one.
    for (auto& [key, field] : value.items()) {
        if (key == "cmd") {
            if (!field.is_string()) return refuse("« cmd » doit être une chaîne.");
            message.command = field.get<std::string>();
            has_command = true;
        } else if (key == "args") {
            // Moved to spare a copy of what may be most of the message. Its type is left to the
            // readers of each command's arguments.
            message.args = std::move(field);
        } else if (key == "token") {
            if (!field.is_string()) return refuse("« token » doit être une chaîne.");
            message.token = field.get<std::string>();
        } else {
            // Stricter than read_head(), which skips the keys that it does not know.
            return refuse("clé " + quote_key(key) + " inconnue.");
        }
    }
    if (!has_command) return refuse("« cmd » manque.");
    if (message.command.empty()) return refuse("« cmd » est vide.");
    // Counted in bytes, after the escapes are decoded.
    if (message.command.size() > max_command_bytes) return refuse("« cmd » dépasse 256 octets.");
    // An escaped line feed passes the JSON parser and becomes a real one in the name, so the test
    // has to run on the decoded text.
    if (has_control_character(message.command)) return refuse("« cmd » contient un caractère de contrôle.");
    return message;
}

// noexcept, so a failure while the envelope is built, such as a failed allocation, still gives the
// page an answer: an envelope with ok false.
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
        // Invalid UTF-8 in the error does not make this fail: dump() replaces it.
        envelope["error"] = std::string(error);
        return dump(envelope);
    } catch (...) {
        // Only allocation can fail above; this text needs none beyond the literal.
        return R"({"ok":false,"error":"Erreur interne du pont."})";
    }
}

std::string unknown_command_text(std::string_view command) {
    std::string text = "Commande inconnue : ";
    // Added at whatever length it has; shown_command() is what shortens a name.
    text += command;
    return text;
}

std::string unanswered_text() { return "La commande s'est terminée sans répondre."; }

}  // namespace kaldo::shell::bridge
