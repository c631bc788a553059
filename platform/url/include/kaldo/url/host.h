// Hosts of URLs: the host parser (domains through IDNA, IPv4, IPv6, opaque hosts) and
// domain to ASCII, for code that checks or compares a host on its own.
//
// Contract: every function here is pure and reentrant; call it from any thread.
// Inputs are UTF-8 bytes; invalid sequences are read as U+FFFD, as a UTF-8 decoder
// would, so they never crash and never pass as something else. Failures come back as
// a ParseError value; nothing throws (allocation failure terminates).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "kaldo/url/parse_error.h"

namespace kaldo::url {

class Host;

// The host parser: https://url.spec.whatwg.org/#concept-host-parser
// `input` is the host as it stands between "//" (and any "user@") and the port, still
// percent-encoded. is_opaque is true for non-special URLs ("sc://h"), whose hosts are
// not domains. An empty input gives the empty host when is_opaque, host_missing
// otherwise.
[[nodiscard]] std::expected<Host, ParseError> parse_host(std::string_view input,
                                                         bool is_opaque = false) noexcept;

// https://url.spec.whatwg.org/#concept-host
enum class HostKind : std::uint8_t {
    domain,  // ASCII, lowercase, already through domain to ASCII
    ipv4,
    ipv6,
    opaque,  // host of a non-special URL, percent-encoded, kept as written
    empty,   // the empty host: "file:///x", "sc://"
};

// A parsed host, a value. Made by parse_host(), Host::empty() or the URL parser.
class Host {
public:
    [[nodiscard]] static Host empty() { return Host(HostKind::empty, std::string()); }

    [[nodiscard]] HostKind kind() const noexcept { return kind_; }

    // The host serializer's output: "example.com", "127.0.0.1", "[::1]", "".
    // https://url.spec.whatwg.org/#concept-host-serializer
    [[nodiscard]] std::string_view serialized() const noexcept { return serialized_; }

    // The address as a number (127.0.0.1 is 0x7F000001); 0 unless kind() is ipv4.
    [[nodiscard]] std::uint32_t ipv4_address() const noexcept { return ipv4_; }

    // The eight 16-bit pieces, most significant first; all 0 unless kind() is ipv6.
    [[nodiscard]] const std::array<std::uint16_t, 8>& ipv6_pieces() const noexcept {
        return ipv6_;
    }

    friend bool operator==(const Host&, const Host&) = default;

private:
    Host(HostKind kind, std::string serialized) : kind_(kind), serialized_(std::move(serialized)) {}

    friend std::expected<Host, ParseError> parse_host(std::string_view input,
                                                      bool is_opaque) noexcept;

    HostKind kind_;
    std::string serialized_;
    std::uint32_t ipv4_ = 0;
    std::array<std::uint16_t, 8> ipv6_{};
};

// Domain to ASCII: https://url.spec.whatwg.org/#concept-domain-to-ascii
// "Bücher.DE" gives "xn--bcher-kva.de". Not strict (the default), as browsers use it:
// an ASCII domain is only lowercased, and hyphen placement and DNS lengths are not
// checked. be_strict applies STD3 rules, hyphen checks and DNS lengths as well.
// `domain` is not percent-decoded here (parse_host does that).
// Non-ASCII domains go through the system ICU's UTS #46 data (ICU 72 on Debian 12:
// Unicode 15.0), the same library the webview uses, so both agree on every host. Two
// limits come from ICU: a label of more than 200 code points that needs Punycode fails,
// and code points whose IDNA status changed after that Unicode version follow the older
// table (e.g. U+1E9E maps to "ss", not to U+00DF).
[[nodiscard]] std::expected<std::string, ParseError> domain_to_ascii(std::string_view domain,
                                                                     bool be_strict = false) noexcept;

}  // namespace kaldo::url
