// The table of special schemes.
#include "scheme.h"

#include <array>

namespace kaldo::url::detail {
namespace {

// Answers both scheme lookups by a linear, case-sensitive scan of one constant table, so a row
// added there makes a scheme special and sets its default port together.
struct SpecialScheme {
    std::string_view name;
    std::optional<std::uint16_t> port;
};

constexpr std::array<SpecialScheme, 6> special_schemes{{
    {"ftp", 21},
    {"file", std::nullopt},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

}  // namespace

bool is_special_scheme(std::string_view scheme) noexcept {
    for (const auto& special : special_schemes) {
        if (special.name == scheme) {
            return true;
        }
    }
    return false;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept {
    for (const auto& special : special_schemes) {
        if (special.name == scheme) {
            // For file this is nullopt too, so an empty result does not show that a scheme is
            // non-special.
            return special.port;
        }
    }
    return std::nullopt;
}

}  // namespace kaldo::url::detail
