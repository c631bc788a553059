// Percent-encode sets and percent-encoding/decoding.
// https://url.spec.whatwg.org/#percent-encoded-bytes
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kaldo::url::detail {

enum class PercentEncodeSet : std::uint8_t {
    c0_control,     // https://url.spec.whatwg.org/#c0-control-percent-encode-set
    fragment,       // https://url.spec.whatwg.org/#fragment-percent-encode-set
    query,          // https://url.spec.whatwg.org/#query-percent-encode-set
    special_query,  // https://url.spec.whatwg.org/#special-query-percent-encode-set
    path,           // https://url.spec.whatwg.org/#path-percent-encode-set
    userinfo,       // https://url.spec.whatwg.org/#userinfo-percent-encode-set
    component,      // https://url.spec.whatwg.org/#component-percent-encode-set
};

// Each set is the one before it in the Standard plus a few ASCII code points; all of
// them hold every code point above U+007E, so any byte of a multi-byte UTF-8 sequence is
// always in the set.
constexpr bool in_percent_encode_set(PercentEncodeSet set, char32_t c) noexcept {
    // The C0 control percent-encode set is the C0 controls and all code points greater
    // than U+007E (~).
    if (c <= 0x1F || c > 0x7E) {
        return true;
    }
    switch (set) {
    case PercentEncodeSet::c0_control:
        return false;
    case PercentEncodeSet::fragment:
        // C0 control percent-encode set and U+0020 SPACE, U+0022 ("), U+003C (<),
        // U+003E (>), and U+0060 (`).
        return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case PercentEncodeSet::query:
        // C0 control percent-encode set and U+0020 SPACE, U+0022 ("), U+0023 (#),
        // U+003C (<), and U+003E (>).
        return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case PercentEncodeSet::special_query:
        // Query percent-encode set and U+0027 (').
        return in_percent_encode_set(PercentEncodeSet::query, c) || c == '\'';
    case PercentEncodeSet::path:
        // Query percent-encode set and U+003F (?), U+005E (^), U+0060 (`), U+007B ({),
        // and U+007D (}).
        return in_percent_encode_set(PercentEncodeSet::query, c) || c == '?' || c == '^' ||
               c == '`' || c == '{' || c == '}';
    case PercentEncodeSet::userinfo:
        // Path percent-encode set and U+002F (/), U+003A (:), U+003B (;), U+003D (=),
        // U+0040 (@), U+005B ([) to U+005E (^), inclusive, and U+007C (|).
        return in_percent_encode_set(PercentEncodeSet::path, c) || c == '/' || c == ':' ||
               c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|';
    case PercentEncodeSet::component:
        // Userinfo percent-encode set and U+0024 ($) to U+0026 (&), inclusive, U+002B (+),
        // and U+002C (,).
        return in_percent_encode_set(PercentEncodeSet::userinfo, c) ||
               (c >= '$' && c <= '&') || c == '+' || c == ',';
    }
    return true;
}

// Appends the UTF-8 percent-encoding of one code point.
// https://url.spec.whatwg.org/#utf-8-percent-encode
void utf8_percent_encode(char32_t code_point, PercentEncodeSet set, std::string& out);

// Appends `utf8` with every byte in `set` percent-encoded; for text that is already
// UTF-8 this is the same as UTF-8 percent-encoding it code point by code point.
// https://url.spec.whatwg.org/#string-percent-encode-after-encoding
void percent_encode_bytes(std::string_view utf8, PercentEncodeSet set, std::string& out);

// https://url.spec.whatwg.org/#percent-decode
[[nodiscard]] std::string percent_decode(std::string_view input);

}  // namespace kaldo::url::detail
