// What the user types into the shop field: any bytes. The rules either give a host that
// can go straight into "https://" + host, or one of their two sentences.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "shop/shop_config.h"
#include "shop/shop_rules.h"

namespace {

using kaldo::fuzz::check;

constexpr std::string_view empty_sentence = "Le sous-domaine ne peut pas être vide.";

bool is_host_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

void check_host(const std::string& host) {
    check(!host.empty(), "an accepted host is not empty");
    check(host.front() != '-' && host.front() != '.', "an accepted host starts with a letter or a digit", host);
    for (const char c : host) check(is_host_byte(c), "an accepted host holds only [A-Za-z0-9.-]", host);
    check(kaldo::shop::shop_address(host) == "https://" + host, "the shop address is https:// + host", host);

    // The host comes back as itself when the rules see it again (a stored host re-checked).
    const auto again = kaldo::shop::shop_host_from_input(host);
    check(again.has_value() && *again == host, "an accepted host is accepted again unchanged", host);

    // Whatever the rules accept, the configuration file can hold and give back.
    const auto written = kaldo::shop::serialize_shop_config({host});
    check(written.has_value(), "an accepted host can be written", host);
    const auto read = kaldo::shop::parse_shop_config(*written);
    check(read.has_value() && read->subdomain == host, "an accepted host is read back from its file", host);
}

void check_sentence(std::string_view input, const std::string& sentence) {
    std::string quoted = "« ";
    quoted += input;
    quoted += " » n'est pas un sous-domaine valide.";
    check(sentence == empty_sentence || sentence == quoted, "a refusal is one of the two sentences", sentence);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = kaldo::fuzz::as_text(data, size);
    const auto host = kaldo::shop::shop_host_from_input(input);
    if (host) {
        check_host(*host);
    } else {
        check_sentence(input, host.error());
    }
    return 0;
}
