// IPv4 and IPv6 addresses in hosts: parsers and serializers.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "kaldo/url/parse_error.h"

namespace kaldo::url::detail {

using Ipv6Address = std::array<std::uint16_t, 8>;

// https://url.spec.whatwg.org/#ends-in-a-number-checker
[[nodiscard]] bool ends_in_a_number(std::string_view input) noexcept;

// https://url.spec.whatwg.org/#concept-ipv4-parser
[[nodiscard]] std::expected<std::uint32_t, ParseError> parse_ipv4(std::string_view input);

// https://url.spec.whatwg.org/#concept-ipv4-serializer
[[nodiscard]] std::string serialize_ipv4(std::uint32_t address);

// https://url.spec.whatwg.org/#concept-ipv6-parser; `input` is without the brackets.
[[nodiscard]] std::expected<Ipv6Address, ParseError> parse_ipv6(std::string_view input) noexcept;

// https://url.spec.whatwg.org/#concept-ipv6-serializer; without the brackets.
[[nodiscard]] std::string serialize_ipv6(const Ipv6Address& address);

}  // namespace kaldo::url::detail
