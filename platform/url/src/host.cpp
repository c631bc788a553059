// The host parser: what a URL's host is, from its text.
#include <string>

#include "checkers.h"
#include "ip_address.h"
#include "kaldo/url/host.h"
#include "percent_encode.h"
#include "unicode.h"

namespace kaldo::url {
namespace {

// https://url.spec.whatwg.org/#concept-opaque-host-parser
std::expected<std::string, ParseError> parse_opaque_host(std::string_view input) {
    const std::string text = detail::utf8_sanitize(input);
    // 1. If input contains a forbidden host code point, host-invalid-code-point validation
    //    error, return failure.
    for (const char ch : text) {
        if (detail::is_forbidden_host_code_point(static_cast<unsigned char>(ch))) {
            return std::unexpected(ParseError::host_invalid_code_point);
        }
    }
    // 2. If input contains a code point that is not a URL code point and not U+0025 (%),
    //    invalid-URL-unit validation error.
    // 3. If input contains a U+0025 (%) and the two code points following it are not ASCII
    //    hex digits, invalid-URL-unit validation error.
    // 4. Return the result of running UTF-8 percent-encode on input using the C0 control
    //    percent-encode set.
    std::string output;
    output.reserve(text.size());
    detail::percent_encode_bytes(text, detail::PercentEncodeSet::c0_control, output);
    return output;
}

}  // namespace

// https://url.spec.whatwg.org/#concept-host-parser
std::expected<Host, ParseError> parse_host(std::string_view input, bool is_opaque) noexcept {
    // 1. If input starts with U+005B ([), then:
    if (!input.empty() && input.front() == '[') {
        // 1.1. If input does not end with U+005D (]), IPv6-unclosed validation error, return
        //      failure.
        if (input.size() < 2 || input.back() != ']') {
            return std::unexpected(ParseError::ipv6_unclosed);
        }
        // 1.2. Return the result of IPv6 parsing input with its leading U+005B ([) and
        //      trailing U+005D (]) removed.
        const auto address = detail::parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) {
            return std::unexpected(address.error());
        }
        Host host(HostKind::ipv6, "[" + detail::serialize_ipv6(*address) + "]");
        host.ipv6_ = *address;
        return host;
    }
    // 2. If isOpaque is true, then return the result of opaque-host parsing input.
    if (is_opaque) {
        auto opaque = parse_opaque_host(input);
        if (!opaque) {
            return std::unexpected(opaque.error());
        }
        if (opaque->empty()) {
            return Host::empty();
        }
        return Host(HostKind::opaque, std::move(*opaque));
    }
    // 3. Assert: input is not the empty string. (The URL parser never gets here with it;
    //    other callers get an error rather than an empty domain.)
    if (input.empty()) {
        return std::unexpected(ParseError::host_missing);
    }
    // 4. Let domain be the result of running UTF-8 decode without BOM on the
    //    percent-decoding of input.
    const std::string domain = detail::utf8_sanitize(detail::percent_decode(input));
    // 5. Let asciiDomain be the result of running domain to ASCII with domain and false.
    // 6. If asciiDomain is failure, then return failure.
    auto ascii_domain = domain_to_ascii(domain, false);
    if (!ascii_domain) {
        return std::unexpected(ascii_domain.error());
    }
    // 7. If asciiDomain ends in a number, then return the result of IPv4 parsing
    //    asciiDomain.
    if (detail::ends_in_a_number(*ascii_domain)) {
        const auto address = detail::parse_ipv4(*ascii_domain);
        if (!address) {
            return std::unexpected(address.error());
        }
        Host host(HostKind::ipv4, detail::serialize_ipv4(*address));
        host.ipv4_ = *address;
        return host;
    }
    // 8. Return asciiDomain.
    return Host(HostKind::domain, std::move(*ascii_domain));
}

}  // namespace kaldo::url
