// Reading the response heads of one transfer as libcurl hands their lines over: which
// status counts, when a redirect will be followed, and where the final head ends.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "response_head.h"

namespace {

using kaldo::http::detail::is_location_with_value;
using kaldo::http::detail::ResponseHead;
using kaldo::http::detail::status_of;

TEST(StatusLine, GivesTheThreeDigitCodeOrZero) {
    struct Case {
        std::string_view line;
        int status;
    };
    const Case cases[] = {
        {"HTTP/1.1 503 Service Unavailable\r\n", 503},
        {"HTTP/1.1 200 OK\r\n", 200},
        {"HTTP/1.0 404\r\n", 404},
        {"HTTP/1.1 599 \r\n", 599},
        {"HTTP/2 204\r\n", 204},
        {"HTTP/1.1 2x0 OK\r\n", 0},
        {"HTTP/1.1 20\r\n", 0},
        {"HTTP/1.1\r\n", 0},
        {"", 0},
    };
    for (const auto& [line, status] : cases) EXPECT_EQ(status_of(line), status) << line;
}

TEST(LocationHeader, NeedsAValueWhateverTheCase) {
    struct Case {
        std::string_view line;
        bool location;
    };
    const Case cases[] = {
        {"Location: /next\r\n", true},
        {"location:/next\r\n", true},
        {"LOCATION:\thttps://shop.example/\r\n", true},
        {"Location:\r\n", false},
        {"Location:  \t \r\n", false},
        {"Content-Location: /next\r\n", false},
        {"Locatio: /next\r\n", false},
    };
    for (const auto& [line, location] : cases) EXPECT_EQ(is_location_with_value(line), location) << line;
}

// The lines of a transfer, in libcurl's order: "sent" stands for a request going out
// on a ready connection, "body" for the first body bytes; every other line is a header
// line. Gives what the head says after the last one, and where it said "final head".
struct Steps {
    const char* name;
    std::vector<std::string_view> lines;
    int status;
    bool redirecting;
    bool awaiting_head;
    bool final_head;
    int final_at;  // index of the line that ended the final head; -1 if none did
};

void PrintTo(const Steps& steps, std::ostream* out) { *out << steps.name; }

class ResponseHeadSteps : public ::testing::TestWithParam<Steps> {};

TEST_P(ResponseHeadSteps, SayWhatTheLinesSaid) {
    const Steps& steps = GetParam();
    ResponseHead head;
    int final_at = -1;
    for (std::size_t i = 0; i < steps.lines.size(); ++i) {
        const std::string_view line = steps.lines[i];
        if (line == "sent") {
            head.request_sent();
        } else if (line == "body") {
            head.body_started();
        } else if (head.header_line(line) == ResponseHead::Line::final_head && final_at < 0) {
            final_at = static_cast<int>(i);
        }
    }
    EXPECT_EQ(head.status(), steps.status);
    EXPECT_EQ(head.redirecting(), steps.redirecting);
    EXPECT_EQ(head.awaiting_head(), steps.awaiting_head);
    EXPECT_EQ(head.final_head(), steps.final_head);
    EXPECT_EQ(final_at, steps.final_at);
}

const Steps step_cases[] = {
    {"nothing_yet", {}, 0, false, false, false, -1},
    {"sent_no_answer", {"sent"}, 0, false, true, false, -1},
    {"ok", {"sent", "HTTP/1.1 200 OK\r\n", "Content-Length: 3\r\n", "\r\n"}, 200, false, true, true, 3},
    {"bare_line_feeds", {"sent", "HTTP/1.1 404 Not Found\n", "\n"}, 404, false, true, true, 2},
    {"server_error", {"sent", "HTTP/1.1 503 Service Unavailable\r\n", "\r\n"}, 503, false, true, true, 2},
    {"head_half_read", {"sent", "HTTP/1.1 200 OK\r\n", "Content-Type: text/html\r\n"}, 200, false, true, false, -1},
    {"interim_then_final",
     {"sent", "HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 200 OK\r\n", "\r\n"},
     200,
     false,
     true,
     true,
     4},
    {"redirect_pending",
     {"sent", "HTTP/1.1 301 Moved Permanently\r\n", "Location: /next\r\n", "\r\n"},
     301,
     true,
     false,
     false,
     -1},
    {"redirect_followed",
     {"sent", "HTTP/1.1 301 Moved Permanently\r\n", "Location: /next\r\n", "\r\n", "sent"},
     301,
     false,
     true,
     false,
     -1},
    {"redirect_then_final",
     {"sent", "HTTP/1.1 302 Found\r\n", "location: https://other.example/\r\n", "\r\n", "sent", "HTTP/1.1 200 OK\r\n",
      "\r\n"},
     200,
     false,
     true,
     true,
     6},
    // Without a Location libcurl does not follow: the 3xx is the final answer.
    {"redirect_without_location", {"sent", "HTTP/1.1 302 Found\r\n", "\r\n"}, 302, false, true, true, 2},
    {"redirect_with_empty_location", {"sent", "HTTP/1.1 301 Moved\r\n", "Location: \r\n", "\r\n"}, 301, false, true, true, 3},
    // A Location on a response that is not a redirect changes nothing.
    {"location_on_ok", {"sent", "HTTP/1.1 201 Created\r\n", "Location: /made\r\n", "\r\n"}, 201, false, true, true, 3},
    // Body bytes come only for the final response, whose head is then complete.
    {"body_without_blank_line", {"sent", "HTTP/1.1 200 OK\r\n", "body"}, 200, false, true, true, -1},
};

INSTANTIATE_TEST_SUITE_P(Transfers, ResponseHeadSteps, ::testing::ValuesIn(step_cases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
