// Addresses from pages, from the user and from the network: any bytes. A URL that
// parses must serialise to printable ASCII that parses back to the very same URL, or two
// parts of the program could disagree on what one address means.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "kaldo/url/url.h"

namespace {

using kaldo::fuzz::check;

bool is_printable_ascii(std::string_view text) {
    for (const char c : text) {
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = kaldo::fuzz::as_text(data, size);
    const auto url = kaldo::url::parse(input);
    if (!url) {
        check(!kaldo::url::describe(url.error()).empty(), "every parse error has a description");
        return 0;
    }

    const std::string href = url->href();
    check(is_printable_ascii(href), "href is printable ASCII", href);
    check(href.starts_with(url->protocol()), "href starts with the protocol", href);
    check(url->protocol() == std::string(url->scheme()) + ":", "protocol is the scheme and ':'", href);

    const auto again = kaldo::url::parse(href);
    check(again.has_value(), "href parses again", href);
    check(again->href() == href, "href parses again to the same href", again->href());
    check(*again == *url, "href parses again to the same URL record", href);

    // The getters a caller reads: none may fail on a parsed URL.
    const std::string origin = url->origin();
    check(is_printable_ascii(origin), "origin is printable ASCII", origin);
    check(href.find(url->hostname()) != std::string::npos, "href holds the hostname", href);
    (void)url->host();
    (void)url->pathname();
    (void)url->search();
    (void)url->hash();
    return 0;
}
