// Dot segments, which the path state drops or turns into "go up one".
#include "checkers.h"

namespace kaldo::url::detail {
namespace {

bool is_encoded_dot(std::string_view s) noexcept {
    return s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] == 'e' || s[2] == 'E');
}

bool is_dot(std::string_view s) noexcept { return s == "." || is_encoded_dot(s); }

}  // namespace

bool is_single_dot_segment(std::string_view segment) noexcept { return is_dot(segment); }

bool is_double_dot_segment(std::string_view segment) noexcept {
    // Each half is "." or "%2e"; try both places where the first half can end.
    for (const std::size_t split : {std::size_t{1}, std::size_t{3}}) {
        if (segment.size() > split && is_dot(segment.substr(0, split)) &&
            is_dot(segment.substr(split))) {
            return true;
        }
    }
    return false;
}

}  // namespace kaldo::url::detail
