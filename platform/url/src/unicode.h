// Code point classes and UTF-8 conversion shared by the URL and host parsers.
// https://infra.spec.whatwg.org/#code-points
#pragma once

#include <string>
#include <string_view>

namespace kaldo::url::detail {

inline constexpr char32_t replacement_character = 0xFFFD;

// https://infra.spec.whatwg.org/#ascii-alpha and neighbours.
constexpr bool is_ascii_digit(char32_t c) noexcept { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_upper_alpha(char32_t c) noexcept { return c >= 'A' && c <= 'Z'; }
constexpr bool is_ascii_lower_alpha(char32_t c) noexcept { return c >= 'a' && c <= 'z'; }
constexpr bool is_ascii_alpha(char32_t c) noexcept {
    return is_ascii_upper_alpha(c) || is_ascii_lower_alpha(c);
}
constexpr bool is_ascii_alphanumeric(char32_t c) noexcept {
    return is_ascii_alpha(c) || is_ascii_digit(c);
}
constexpr bool is_ascii_hex_digit(char32_t c) noexcept {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// https://infra.spec.whatwg.org/#c0-control
constexpr bool is_c0_control(char32_t c) noexcept { return c <= 0x1F; }
// https://infra.spec.whatwg.org/#c0-control-or-space
constexpr bool is_c0_control_or_space(char32_t c) noexcept {
    return is_c0_control(c) || c == ' ';
}
// https://infra.spec.whatwg.org/#ascii-tab-or-newline
constexpr bool is_ascii_tab_or_newline(char32_t c) noexcept {
    return c == '\t' || c == '\n' || c == '\r';
}

constexpr char32_t ascii_lowercase(char32_t c) noexcept {
    return is_ascii_upper_alpha(c) ? c + ('a' - 'A') : c;
}
constexpr char ascii_lowercase(char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

// Value of an ASCII hex digit; the caller checks is_ascii_hex_digit first.
constexpr unsigned hex_value(char32_t c) noexcept {
    if (is_ascii_digit(c)) {
        return static_cast<unsigned>(c - '0');
    }
    return static_cast<unsigned>(ascii_lowercase(c) - 'a') + 10U;
}

[[nodiscard]] bool is_ascii(std::string_view bytes) noexcept;

// UTF-8 decode with replacement, as https://encoding.spec.whatwg.org/#utf-8-decoder:
// every maximal ill-formed subsequence becomes one U+FFFD.
[[nodiscard]] std::u32string utf8_decode(std::string_view bytes);

// The same decode, encoded back: valid UTF-8 out, whatever came in.
[[nodiscard]] std::string utf8_sanitize(std::string_view bytes);

void append_utf8(std::string& out, char32_t code_point);

}  // namespace kaldo::url::detail
