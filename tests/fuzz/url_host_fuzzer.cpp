// Hosts on their own: the host parser, for special and opaque URLs, and domain to ASCII,
// lax and strict. What they give must be ASCII and stable: given back to them, the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "kaldo/url/host.h"

namespace {

using kaldo::fuzz::check;
using kaldo::fuzz::is_ascii;

// A refusal ends the check without a failure, because the properties below are promised only for
// input that the parser accepts.
void check_host(std::string_view input, bool is_opaque) {
    const auto host = kaldo::url::parse_host(input, is_opaque);
    if (!host) return;
    const std::string serialized(host->serialized());
    check(is_ascii(serialized), "a serialized host is ASCII", serialized);
    const auto again = kaldo::url::parse_host(serialized, is_opaque);
    // check aborts when it fails, so the dereference of again on the next line is reached only
    // with a value in it.
    check(again.has_value(), "a serialized host parses again", serialized);
    check(*again == *host, "a serialized host parses again to the same host", again->serialized());
    if (host->kind() == kaldo::url::HostKind::domain) {
        check(!is_opaque, "only special URLs have domains", serialized);
        // The domain takes a second route here, through domain_to_ascii alone, and must come back
        // byte for byte, so the two functions cannot disagree on it.
        const auto ascii = kaldo::url::domain_to_ascii(serialized);
        check(ascii.has_value() && *ascii == serialized, "a domain is already its ASCII form", serialized);
    }
}

void check_domain(std::string_view input, bool be_strict) {
    const auto ascii = kaldo::url::domain_to_ascii(input, be_strict);
    if (!ascii) return;
    check(is_ascii(*ascii), "domain to ASCII gives ASCII", *ascii);
    for (const char c : *ascii) check(c < 'A' || c > 'Z', "domain to ASCII gives lower case", *ascii);
    // The second pass keeps be_strict: what the lax mode gives is not promised to pass the strict
    // one.
    const auto again = kaldo::url::domain_to_ascii(*ascii, be_strict);
    check(again.has_value(), "an ASCII domain is accepted again", *ascii);
    check(*again == *ascii, "an ASCII domain is its own ASCII form", *again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = kaldo::fuzz::as_text(data, size);
    // Each call stands alone: input refused in one mode still reaches the others.
    check_host(input, false);
    check_host(input, true);
    check_domain(input, false);
    check_domain(input, true);
    return 0;
}
