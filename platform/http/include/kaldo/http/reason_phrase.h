// Standard reason phrases of HTTP status codes, for sentences shown to a person.
#pragma once

#include <string_view>

namespace kaldo::http {

// The phrase registered for `status` ("Service Unavailable" for 503), or
// "<unknown status code>" for a code without one (509, 599, 600). Points to static
// storage. Pure; any thread.
[[nodiscard]] std::string_view reason_phrase(int status) noexcept;

}  // namespace kaldo::http
