/*
 * Walks a transfer's header lines past interim responses and redirects to the final head. A status
 * line clears the redirect mark, and a Location under a 3xx sets it. The blank line then decides
 * whether another head follows.
 */
#include "response_head.h"

#include <cstddef>

namespace kaldo::http::detail {
namespace {

// Only text is folded to lower case, so prefix must already be in lower case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) noexcept {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

bool is_location_with_value(std::string_view line) noexcept {
    if (!starts_with_ignoring_case(line, "location:")) return false;
    return line.substr(9).find_first_not_of(" \t\r\n") != std::string_view::npos;
}

int status_of(std::string_view status_line) noexcept {
    const auto space = status_line.find(' ');
    // Three characters must follow the first space: "HTTP/2 200" has it at index 6 and needs a
    // size of 10.
    if (space == std::string_view::npos || status_line.size() < space + 4) return 0;
    int code = 0;
    for (std::size_t i = space + 1; i < space + 4; ++i) {
        const char c = status_line[i];
        if (c < '0' || c > '9') return 0;
        code = code * 10 + (c - '0');
    }
    return code;
}

void ResponseHead::request_sent() noexcept {
    awaiting_head_ = true;
    redirecting_ = false;
}

ResponseHead::Line ResponseHead::header_line(std::string_view line) noexcept {
    if (line.starts_with("HTTP/")) {
        status_ = status_of(line);
        redirecting_ = false;
        return Line::more;
    }
    if (line == "\r\n" || line == "\n") {
        // A 1xx head leaves awaiting_head_ set, because the request's real answer is still to
        // come.
        const bool interim = status_ >= 100 && status_ < 200;
        if (interim) return Line::more;
        // This answer's head is complete; request_sent raises the flag again for the next hop.
        if (redirecting_) {
            awaiting_head_ = false;
            return Line::more;
        }
        final_head_ = true;
        return Line::final_head;
    }
    if (status_ >= 300 && status_ < 400 && is_location_with_value(line)) redirecting_ = true;
    return Line::more;
}

}  // namespace kaldo::http::detail
