// Local addresses, page tokens and the local/remote decision.
#include "bridge/caller.h"

#include <sys/random.h>

#include <array>

namespace kaldo::shell::bridge {
namespace {

std::string_view without_query_or_fragment(std::string_view address) {
    const auto end = address.find_first_of("?#");
    return end == std::string_view::npos ? address : address.substr(0, end);
}

}  // namespace

bool is_local_address(std::string_view address) noexcept {
    // The engine reports addresses canonically (lower-case scheme and host), so a prefix
    // test is exact; the '/' after the host rules out "kaldo://localhost.evil/".
    return address.size() > local_origin.size() && address.starts_with(local_origin) &&
           address[local_origin.size()] == '/';
}

std::optional<std::string> asset_path_of(std::string_view address) {
    if (!is_local_address(address)) return std::nullopt;
    auto path = without_query_or_fragment(address.substr(local_origin.size()));
    if (path == "/") return std::string("/index.html");
    return std::string(path);
}

std::expected<std::string, std::string> random_token() {
    std::array<unsigned char, 16> bytes{};
    // getentropy() is there on Linux and macOS alike, and fills up to 256 bytes at once.
    if (getentropy(bytes.data(), bytes.size()) != 0) {
        return std::unexpected(std::string("Aucune source d'aléa disponible pour protéger le pont des pages."));
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string token;
    token.reserve(bytes.size() * 2);
    for (const auto byte : bytes) {
        token += digits[byte >> 4];
        token += digits[byte & 0x0F];
    }
    return token;
}

std::expected<std::string, std::string> page_key() {
    auto random = random_token();
    if (!random) return random;
    std::string key(page_key_prefix);
    key += *random;
    return key;
}

bool tokens_equal(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        difference = static_cast<unsigned char>(difference | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i])));
    }
    // Read through a volatile so the loop is not turned into an early-exit compare.
    volatile unsigned char result = difference;
    return result == 0;
}

ContentKind classify_caller(std::string_view committed_address, const std::optional<std::string>& sent_token,
                            std::string_view page_key) noexcept {
    if (page_key.empty() || !sent_token) return ContentKind::remote;
    if (!is_local_address(committed_address)) return ContentKind::remote;
    return tokens_equal(*sent_token, page_key) ? ContentKind::local : ContentKind::remote;
}

}  // namespace kaldo::shell::bridge

namespace kaldo::shell {

std::string local_address(std::string_view app_path) {
    while (app_path.starts_with('/')) app_path.remove_prefix(1);
    std::string address(local_origin);
    address += '/';
    address += app_path.empty() ? std::string_view("index.html") : app_path;
    return address;
}

}  // namespace kaldo::shell
