// Semantic versions as https://semver.org/spec/v2.0.0.html defines them. The manifest
// tool refuses a bad version at build time and the program parses it again at start-up,
// so both must agree on every corner of the grammar: one parser serves both.
#include "kaldo/shell/manifest.h"

#include <limits>
#include <optional>

namespace kaldo::shell {
namespace {

// Compares plain ASCII ranges rather than calling std::isdigit, which is undefined for negative
// char values, as the bytes of accented letters may be.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

// True for an empty text, so callers deal with emptiness themselves.
bool all_digits(std::string_view text) {
    for (char c : text) {
        if (!is_digit(c)) return false;
    }
    return true;
}

// Quotes the whole version, not just the faulty part, and adds the final full stop, so a reason is
// passed without one.
std::string refusal(std::string_view text, std::string_view reason) {
    std::string message = "la version « ";
    message += text;
    message += " » n'est pas une version sémantique : ";
    message += reason;
    message += '.';
    return message;
}

std::string guillemets(std::string_view text) {
    std::string out = "« ";
    out += text;
    out += " »";
    return out;
}

// <numeric identifier> ::= "0" | <positive digit> <digits>
std::expected<std::uint64_t, std::string> parse_number(std::string_view version, std::string_view part) {
    if (part.empty()) return std::unexpected(refusal(version, "un des trois nombres est vide"));
    if (!all_digits(part)) return std::unexpected(refusal(version, guillemets(part) + " n'est pas un nombre"));
    // A lone "0" is valid, while "01" and "00" are not.
    if (part.size() > 1 && part.front() == '0') {
        return std::unexpected(refusal(version, "le nombre " + guillemets(part) + " commence par un zéro"));
    }
    std::uint64_t value = 0;
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    for (char c : part) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, because unsigned arithmetic would wrap silently. With value at
        // 1844674407370955161, a digit 5 gives the limit 1844674407370955161 and is accepted, as
        // the largest 64-bit number; a digit 6 lowers the limit to 1844674407370955160 and is
        // refused.
        if (value > (max - digit) / 10) {
            return std::unexpected(refusal(version, "le nombre " + guillemets(part) + " dépasse 64 bits"));
        }
        value = value * 10 + digit;
    }
    return value;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty; in a pre-release a purely
// numeric identifier follows the number rule (no leading zero).
std::optional<std::string> check_identifiers(std::string_view version, std::string_view list,
                                             bool pre_release) {
    const std::string_view kind = pre_release ? "de pré-version" : "de métadonnées de construction";
    std::size_t start = 0;
    // Runs at least once, even for an empty list, so "1.0.0-" and "1.0.0+" are refused for an
    // empty identifier, as are "a..b" and a trailing dot.
    while (true) {
        const std::size_t dot = list.find('.', start);
        const std::string_view id = list.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (id.empty()) return refusal(version, "un identifiant " + std::string(kind) + " est vide");
        for (char c : id) {
            if (!is_identifier_char(c)) {
                return refusal(version, "l'identifiant " + std::string(kind) + " " + guillemets(id) +
                                            " contient un caractère autre que lettre, chiffre ou « - »");
            }
        }
        // Only for pre-releases: "1.0.0-01" is refused, whereas "1.0.0+01" and "1.0.0-0a" pass.
        if (pre_release && id.size() > 1 && id.front() == '0' && all_digits(id)) {
            return refusal(version, "l'identifiant numérique de pré-version " + guillemets(id) + " commence par un zéro");
        }
        if (dot == std::string_view::npos) return std::nullopt;
        start = dot + 1;
    }
}

}  // namespace

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
    if (text.empty()) return std::unexpected(std::string("la version est vide."));

    // Neither the core nor a pre-release holds '+', and the core holds no '-': the first
    // of each character is where the next part starts.
    std::string_view rest = text;
    std::optional<std::string_view> build;
    // The build is cut off first because it may itself hold a '-': searching for the dash first
    // would read "1.0.0+x-y" as having the pre-release "y". So "1.2.3-rc.1+x-y" gives the build
    // "x-y", then the pre-release "rc.1", then the core "1.2.3".
    if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
        build = rest.substr(plus + 1);
        rest = rest.substr(0, plus);
    }
    // The optional keeps "1.0.0", which has no pre-release, apart from "1.0.0-", whose pre-release
    // is empty and must be refused.
    std::optional<std::string_view> pre;
    if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
        pre = rest.substr(dash + 1);
        rest = rest.substr(0, dash);
    }

    std::string_view parts[3];
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = rest.find('.', start);
        if (count == 3) return std::unexpected(refusal(text, "il faut exactement trois nombres MAJEUR.MINEUR.CORRECTIF"));
        parts[count++] = rest.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // Catches too few parts: "1.2" leaves the count at 2.
    if (count != 3) return std::unexpected(refusal(text, "il faut exactement trois nombres MAJEUR.MINEUR.CORRECTIF"));

    SemVer version;
    std::uint64_t* const targets[3] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        auto number = parse_number(text, parts[i]);
        if (!number) return std::unexpected(number.error());
        *targets[i] = *number;
    }
    if (pre) {
        if (auto error = check_identifiers(text, *pre, true)) return std::unexpected(*error);
        version.pre_release = std::string(*pre);
    }
    if (build) {
        if (auto error = check_identifiers(text, *build, false)) return std::unexpected(*error);
        version.build = std::string(*build);
    }
    return version;
}

// An empty field means an absent part, which holds for parsed versions because the parser refuses
// empty identifiers. With leading zeros refused in the numbers too, a parsed version comes back as
// exactly the text it was read from.
std::string to_string(const SemVer& version) {
    std::string out = std::to_string(version.major) + '.' + std::to_string(version.minor) + '.' +
                      std::to_string(version.patch);
    if (!version.pre_release.empty()) out += '-' + version.pre_release;
    if (!version.build.empty()) out += '+' + version.build;
    return out;
}

}  // namespace kaldo::shell
