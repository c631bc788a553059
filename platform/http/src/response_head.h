// What the header lines of a transfer say, response after response: the status being
// read, whether libcurl will follow it, and when the final head is complete. Knows
// nothing of libcurl but the order in which it hands lines over.
#pragma once

#include <cstdint>
#include <string_view>

namespace kaldo::http::detail {

// "HTTP/1.1 503 Service Unavailable" gives 503; 0 when the line has no three-digit code.
[[nodiscard]] int status_of(std::string_view status_line) noexcept;

// "Location:" with a value: what makes libcurl follow a 3xx when following is on.
[[nodiscard]] bool is_location_with_value(std::string_view line) noexcept;

// One per transfer, fed on the network thread by libcurl's callbacks.
class ResponseHead {
public:
    enum class Line : std::uint8_t {
        more,        // keep reading
        final_head,  // that line ended the final head: nothing after it is wanted
    };

    // A request went out on a ready connection (the first one, or one libcurl follows).
    void request_sent() noexcept;
    // One header line as libcurl hands it over, its line ending included.
    Line header_line(std::string_view line) noexcept;
    // Body bytes arrived. libcurl skips the bodies of the redirects it follows, so they
    // belong to the final response, whose head is then complete.
    void body_started() noexcept { final_head_ = true; }

    // Of the response whose head is being read, or of the final one once complete.
    [[nodiscard]] int status() const noexcept { return status_; }
    // That response is a 3xx with a Location, and no request has followed it yet.
    [[nodiscard]] bool redirecting() const noexcept { return redirecting_; }
    // A request went out and its answer's head is not complete.
    [[nodiscard]] bool awaiting_head() const noexcept { return awaiting_head_; }
    [[nodiscard]] bool final_head() const noexcept { return final_head_; }

private:
    int status_ = 0;
    bool redirecting_ = false;
    bool awaiting_head_ = false;
    bool final_head_ = false;
};

}  // namespace kaldo::http::detail
