// Turns what the user typed into the shop host and the shop address.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace kaldo::shop {

// The service's domain under which every shop has its site, fixed at build time.
[[nodiscard]] std::string_view base_domain() noexcept;

// Accepts a bare shop name ("maboutique" → "maboutique.<base domain>"), a full host
// name, or an address pasted from a browser; refuses with a French sentence. Any bytes
// are accepted as input (invalid UTF-8 included); runs in linear time.
[[nodiscard]] std::expected<std::string, std::string> shop_host_from_input(std::string_view text);

// "https://" followed by the shop host.
[[nodiscard]] std::string shop_address(std::string_view shop_host);

}  // namespace kaldo::shop
