// Why a URL or a host was refused. Callers branch on the enumerator (for instance to
// retry a bare "shop.example" with a scheme in front) and show describe() to a person.
#pragma once

#include <cstdint>
#include <string_view>

namespace kaldo::url {

// One enumerator per validation error of the URL Standard that makes parsing fail;
// the comment gives the error's name in the table at
// https://url.spec.whatwg.org/#validation-error
enum class ParseError : std::uint8_t {
    missing_scheme,                   // missing-scheme-non-relative-URL: no scheme, and no base to lean on
    host_missing,                     // host-missing: "http://", "http://user@", "http://:80"
    host_invalid_code_point,          // host-invalid-code-point: forbidden code point in an opaque host
    domain_to_ascii,                  // domain-to-ASCII: UTS #46 ToASCII refused the domain
    domain_invalid_code_point,        // domain-invalid-code-point: forbidden code point left in the domain
    ipv4_too_many_parts,              // IPv4-too-many-parts
    ipv4_non_numeric_part,            // IPv4-non-numeric-part
    ipv4_out_of_range_part,           // IPv4-out-of-range-part
    ipv6_unclosed,                    // IPv6-unclosed
    ipv6_invalid_compression,         // IPv6-invalid-compression
    ipv6_too_many_pieces,             // IPv6-too-many-pieces
    ipv6_multiple_compression,        // IPv6-multiple-compression
    ipv6_invalid_code_point,          // IPv6-invalid-code-point
    ipv6_too_few_pieces,              // IPv6-too-few-pieces
    ipv4_in_ipv6_too_many_pieces,     // IPv4-in-IPv6-too-many-pieces
    ipv4_in_ipv6_invalid_code_point,  // IPv4-in-IPv6-invalid-code-point
    ipv4_in_ipv6_out_of_range_part,   // IPv4-in-IPv6-out-of-range-part
    ipv4_in_ipv6_too_few_parts,       // IPv4-in-IPv6-too-few-parts
    port_out_of_range,                // port-out-of-range: above 65535
    port_invalid,                     // port-invalid: something other than digits after ':'
};

// A finished French sentence for a person. Points to static storage; never empty.
// Thread-safe.
[[nodiscard]] std::string_view describe(ParseError error) noexcept;

}  // namespace kaldo::url
