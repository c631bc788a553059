// Absolute URLs as the web's URL Standard reads them, so that the program and the
// webview agree on what a string means (which host, which origin) before it is loaded,
// compared or sent anywhere.
//
// Contract: parse() and every getter are pure and reentrant; call them from any thread.
// A Url is a self-contained value (no references into the input, no shared state); copy
// or move it freely, but do not modify one object from two threads at once. Input is
// UTF-8 bytes; invalid sequences are read as U+FFFD, as a UTF-8 decoder would. Any
// input, of any length, including NUL bytes, either parses or fails with a ParseError;
// time is linear in the input's length. Nothing throws (allocation failure terminates).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kaldo/url/host.h"
#include "kaldo/url/parse_error.h"

namespace kaldo::url {

namespace detail {
class Parser;
}

// https://url.spec.whatwg.org/#concept-url
// Getters follow the URL API's of the same names (https://url.spec.whatwg.org/#api):
// what they return for a given input is what a browser's URL object returns.
class Url {
public:
    // The URL serializer's output. https://url.spec.whatwg.org/#concept-url-serializer
    [[nodiscard]] std::string href() const;

    // "https://shop.example:8443", or "null" for an opaque origin (file:, data:, most
    // non-special schemes). https://url.spec.whatwg.org/#concept-url-origin
    [[nodiscard]] std::string origin() const;

    // Lowercase scheme without ':' ("https"); protocol() is the same followed by ':'.
    [[nodiscard]] std::string_view scheme() const noexcept { return scheme_; }
    [[nodiscard]] std::string protocol() const;

    // Percent-encoded as stored; empty when absent.
    [[nodiscard]] std::string_view username() const noexcept { return username_; }
    [[nodiscard]] std::string_view password() const noexcept { return password_; }

    // hostname() followed by ":port" when there is a port; empty when there is no host.
    [[nodiscard]] std::string host() const;

    // The serialized host ("xn--bcher-kva.de", "127.0.0.1", "[::1]"); empty when the URL
    // has no host or the empty host.
    [[nodiscard]] std::string_view hostname() const noexcept;

    // The port, or nullopt when absent or equal to the scheme's default port (an
    // "https://h:443/" has no port).
    [[nodiscard]] std::optional<std::uint16_t> port() const noexcept { return port_; }

    // The serialized path: "/a/b" or, for an opaque path, the text after "scheme:".
    [[nodiscard]] std::string pathname() const;

    // "?query" and "#fragment", or "" when absent or empty (as in the URL API).
    [[nodiscard]] std::string search() const;
    [[nodiscard]] std::string hash() const;

    // True for "mailto:x", "data:...": no "//" and no path segments.
    [[nodiscard]] bool has_opaque_path() const noexcept { return has_opaque_path_; }

    // Scheme is one of ftp, file, http, https, ws, wss.
    // https://url.spec.whatwg.org/#is-special
    [[nodiscard]] bool is_special() const noexcept;

    // The record behind the getters, for code that must tell "no query" from "empty
    // query" or inspect the host's kind.
    [[nodiscard]] const std::optional<Host>& host_record() const noexcept { return host_; }
    [[nodiscard]] std::optional<std::string_view> query() const noexcept;
    [[nodiscard]] std::optional<std::string_view> fragment() const noexcept;
    // Segments of a non-opaque path, percent-encoded; empty for an opaque path.
    [[nodiscard]] std::span<const std::string> path_segments() const noexcept { return path_; }
    [[nodiscard]] bool includes_credentials() const noexcept {
        return !username_.empty() || !password_.empty();
    }

    friend bool operator==(const Url&, const Url&) = default;

private:
    Url() = default;
    friend class detail::Parser;

    std::string scheme_;
    std::string username_;
    std::string password_;
    std::optional<Host> host_;
    std::optional<std::uint16_t> port_;
    bool has_opaque_path_ = false;
    std::string opaque_path_;
    std::vector<std::string> path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

// The basic URL parser without a base URL: input must be an absolute URL
// ("https://shop.example/p?q#f", "mailto:x@y"). A relative or scheme-less input
// ("/p", "shop.example") fails with ParseError::missing_scheme.
// https://url.spec.whatwg.org/#concept-basic-url-parser
[[nodiscard]] std::expected<Url, ParseError> parse(std::string_view input) noexcept;

}  // namespace kaldo::url
