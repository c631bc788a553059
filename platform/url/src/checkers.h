// Small predicates of the URL Standard, each named as there.
#pragma once

#include <string_view>

#include "unicode.h"

namespace kaldo::url::detail {

// https://url.spec.whatwg.org/#forbidden-host-code-point
constexpr bool is_forbidden_host_code_point(char32_t c) noexcept {
    switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
        return true;
    default:
        return false;
    }
}

// https://url.spec.whatwg.org/#forbidden-domain-code-point: a forbidden host code
// point, a C0 control, U+0025 (%) or U+007F DELETE.
constexpr bool is_forbidden_domain_code_point(char32_t c) noexcept {
    return is_forbidden_host_code_point(c) || is_c0_control(c) || c == '%' || c == 0x7F;
}

// https://url.spec.whatwg.org/#windows-drive-letter: two code points, an ASCII alpha
// followed by ':' or '|'.
constexpr bool is_windows_drive_letter(std::string_view s) noexcept {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
           (s[1] == ':' || s[1] == '|');
}

// https://url.spec.whatwg.org/#normalized-windows-drive-letter: the second is ':'.
constexpr bool is_normalized_windows_drive_letter(std::string_view s) noexcept {
    return is_windows_drive_letter(s) && s[1] == ':';
}

// https://url.spec.whatwg.org/#single-dot-path-segment: "." or "%2e", ASCII
// case-insensitively.
[[nodiscard]] bool is_single_dot_segment(std::string_view segment) noexcept;

// https://url.spec.whatwg.org/#double-dot-path-segment: "..", ".%2e", "%2e." or
// "%2e%2e", ASCII case-insensitively.
[[nodiscard]] bool is_double_dot_segment(std::string_view segment) noexcept;

}  // namespace kaldo::url::detail
