// Strict reading of one JSON text that comes from outside (a page, a file): exactly one
// value, with only white space after it, and none of what nlohmann/json would let through
// in silence: a byte order mark (its lexer skips one), a NUL byte (it takes one for the
// end of the text, so anything could follow), a key repeated in one object (it keeps the
// last), comments. Invalid UTF-8 and numbers out of range are its own syntax errors.
// Nesting can be bounded, checked before any value is built or walked.
//
// Pure and thread-safe. Nothing throws but allocation outside the parser; running out of
// memory inside it is a refusal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kaldo::json {

enum class Fault : std::uint8_t {
    byte_order_mark,  // the text begins with U+FEFF's bytes
    nul_byte,         // a raw NUL anywhere
    too_deep,         // nesting beyond Limits::max_depth
    not_json,         // refused by the parser, or memory ran out while parsing
    duplicate_key,    // otherwise valid, but a key appears twice in one object
};

struct Refusal {
    // The first fault, in the order above: each of the first three is found before
    // parsing, so nothing else is known about that text.
    Fault fault = Fault::not_json;
    // With not_json: the parser's own line (English, with the position); empty when
    // memory ran out.
    std::string parser_message;
    // Every key met again in the object that holds it, in the order met, as far as the
    // parser went: filled with not_json as with duplicate_key.
    std::vector<std::string> duplicate_keys;
};

struct Limits {
    // The deepest nesting of arrays and objects accepted, the outermost one counting 1;
    // 0 accepts any.
    std::size_t max_depth = 0;
};

[[nodiscard]] std::expected<nlohmann::json, Refusal> read(std::string_view text, Limits limits = {});

}  // namespace kaldo::json
