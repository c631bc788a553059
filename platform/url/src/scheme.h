// Special schemes and their default ports. https://url.spec.whatwg.org/#special-scheme
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kaldo::url::detail {

// ftp, file, http, https, ws, wss; `scheme` is lowercase, without ':'.
[[nodiscard]] bool is_special_scheme(std::string_view scheme) noexcept;

// https://url.spec.whatwg.org/#default-port: ftp 21, http 80, https 443, ws 80, wss 443;
// nullopt for file and for every non-special scheme.
[[nodiscard]] std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept;

}  // namespace kaldo::url::detail
