/*
 * Reduces typed text to a host through successive cuts on one string_view: outer white space,
 * leading schemes, everything from the first slash, trailing dots. Only then is the remainder
 * copied, and a name without a dot gets the base domain appended. The character check comes last,
 * over the finished host, so whatever the cuts leave behind, such as a port or an inner space, is
 * refused there.
 */
#include "shop/shop_rules.h"

#include <cstdint>
#include <optional>

#include "kaldo/text/utf8.h"
#include "kaldo_build_config.h"

namespace kaldo::shop {
namespace {

constexpr std::string_view empty_sentence = "Le sous-domaine ne peut pas être vide.";

// Unicode White_Space property (PropList.txt).
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Anything but a well-formed UTF-8 sequence at `at` never counts as white space.
std::optional<kaldo::text::Decoded> decode_at(std::string_view s, std::size_t at) {
    return kaldo::text::decode_first(s.substr(at));
}

std::string_view trim_white_space(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        auto decoded = decode_at(s, begin);
        if (!decoded || !is_white_space(decoded->code_point)) break;
        begin += decoded->length;
    }
    std::size_t end = s.size();
    while (end > begin) {
        // A sequence is at most 4 bytes: find the lead byte of the last one.
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && (static_cast<std::uint8_t>(s[start]) & 0xC0) == 0x80) --start;
        auto decoded = decode_at(s, start);
        // The length test keeps stray bytes: for a space followed by a lone 0x80, the search steps
        // back to the space, whose length of 1 does not reach `end`, so trimming stops.
        if (!decoded || start + decoded->length != end || !is_white_space(decoded->code_point)) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

void strip_repeated_prefix(std::string_view& s, std::string_view prefix) {
    while (s.starts_with(prefix)) s.remove_prefix(prefix.size());
}

bool is_host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

}  // namespace

std::string_view base_domain() noexcept { return KALDO_BASE_DOMAIN; }

std::expected<std::string, std::string> shop_host_from_input(std::string_view text) {
    std::string_view rest = trim_white_space(text);
    if (rest.empty()) return std::unexpected(std::string(empty_sentence));

    // Case-sensitive on purpose: "HTTPS://" stays and is refused below for its ":".
    strip_repeated_prefix(rest, "https://");
    strip_repeated_prefix(rest, "http://");
    rest = rest.substr(0, rest.find('/'));
    while (rest.ends_with('.')) rest.remove_suffix(1);
    if (rest.empty()) return std::unexpected(std::string(empty_sentence));

    std::string host(rest);
    if (rest.find('.') == std::string_view::npos) {
        host += '.';
        host += base_domain();
    }

    bool valid = host.front() != '-' && host.front() != '.';
    for (char c : host) valid = valid && is_host_char(c);
    if (!valid) {
        // Quotes the input as it was typed, not the trimmed remainder.
        std::string sentence = "« ";
        sentence += text;
        sentence += " » n'est pas un sous-domaine valide.";
        return std::unexpected(std::move(sentence));
    }
    return host;
}

std::string shop_address(std::string_view shop_host) {
    std::string address = "https://";
    address += shop_host;
    return address;
}

}  // namespace kaldo::shop
