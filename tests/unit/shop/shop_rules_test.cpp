#include "shop/shop_rules.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace kaldo::shop {
namespace {

const std::string B(base_domain());
const std::string empty_sentence = "Le sous-domaine ne peut pas être vide.";

std::string invalid(const std::string& text) { return "« " + text + " » n'est pas un sous-domaine valide."; }

struct RuleCase {
    const char* name;
    std::string input;
    bool accepted;
    std::string expected;  // the host, or the sentence
};

void PrintTo(const RuleCase& c, std::ostream* out) {
    *out << c.name << ": " << testing::PrintToString(c.input) << (c.accepted ? " -> host " : " -> sentence ")
         << testing::PrintToString(c.expected);
}

class ShopHostRules : public testing::TestWithParam<RuleCase> {};

TEST_P(ShopHostRules, GivesHostOrSentence) {
    const auto& [name, input, accepted, expected] = GetParam();
    auto host = shop_host_from_input(input);
    if (accepted) {
        ASSERT_TRUE(host.has_value()) << host.error();
        EXPECT_EQ(*host, expected);
    } else {
        ASSERT_FALSE(host.has_value()) << *host;
        EXPECT_EQ(host.error(), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryRow, ShopHostRules,
    testing::Values(
        RuleCase{"bare_name", "maboutique", true, "maboutique." + B},
        RuleCase{"spaces_and_tab", "  maboutique\t", true, "maboutique." + B},
        RuleCase{"pasted_address", "https://maboutique." + B + "/caisse?x=1", true, "maboutique." + B},
        RuleCase{"http_prefix", "http://maboutique", true, "maboutique." + B},
        RuleCase{"doubled_https", "https://https://maboutique", true, "maboutique." + B},
        RuleCase{"case_kept", "MaBoutique", true, "MaBoutique." + B},
        RuleCase{"trailing_dots", "maboutique...", true, "maboutique." + B},
        RuleCase{"full_host", "magasin.example", true, "magasin.example"},
        RuleCase{"empty_label", "a..b", true, "a..b"},
        RuleCase{"trailing_hyphen", "boutique-", true, "boutique-." + B},
        RuleCase{"digits", "123", true, "123." + B},
        RuleCase{"empty", "", false, empty_sentence},
        RuleCase{"only_spaces", "   ", false, empty_sentence},
        RuleCase{"scheme_only", "https://", false, empty_sentence},
        RuleCase{"leading_slash", "/maboutique", false, empty_sentence},
        RuleCase{"three_dots", "...", false, empty_sentence},
        RuleCase{"leading_hyphen", "-maboutique", false, invalid("-maboutique")},
        RuleCase{"leading_dot", ".maboutique", false, invalid(".maboutique")},
        RuleCase{"inner_space", "ma boutique", false, invalid("ma boutique")},
        RuleCase{"port", "maboutique:8080", false, invalid("maboutique:8080")},
        RuleCase{"capital_scheme", "HTTPS://maboutique", false, invalid("HTTPS://maboutique")},
        RuleCase{"http_then_https", "http://https://maboutique", false, invalid("http://https://maboutique")},
        RuleCase{"non_ascii", "café", false, invalid("café")},
        RuleCase{"quoted_as_received", " ma boutique", false, invalid(" ma boutique")},
        // Every Unicode white space is trimmed; the inner one stays and is refused.
        RuleCase{"unicode_white_space",
                 "\u0085\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000\v\f\r\nmaboutique\u3000\u00A0",
                 true, "maboutique." + B},
        RuleCase{"no_break_space_inside", "ma\u00A0boutique", false, invalid("ma\u00A0boutique")},
        RuleCase{"zero_width_space_is_not_white", "\u200Bmaboutique", false, invalid("\u200Bmaboutique")},
        RuleCase{"nul_byte", std::string("ma\0b", 4), false, invalid(std::string("ma\0b", 4))},
        RuleCase{"invalid_utf8", "\xC3(maboutique", false, invalid("\xC3(maboutique")},
        RuleCase{"truncated_utf8_at_end", "maboutique\xE3\x80", false, invalid("maboutique\xE3\x80")},
        RuleCase{"slash_then_dots", "maboutique./x", true, "maboutique." + B}),
    [](const testing::TestParamInfo<RuleCase>& row) { return std::string(row.param.name); });

TEST(ShopHostSentences, HaveTheExactBytes) {
    auto empty = shop_host_from_input("");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().size(), 39u);
    EXPECT_EQ(empty.error(), "Le sous-domaine ne peut pas \xC3\xAAtre vide.");

    auto refused = shop_host_from_input(" x y");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "\xC2\xAB\x20 x y\x20\xC2\xBB n'est pas un sous-domaine valide.");
}

TEST(ShopHostRules, LongInputsStayLinear) {
    // A megabyte of text either way: a host, or a sentence quoting it whole.
    const std::string name(1 << 20, 'a');
    auto host = shop_host_from_input(name);
    ASSERT_TRUE(host);
    EXPECT_EQ(host->size(), name.size() + 1 + B.size());

    const std::string spaces(1 << 20, ' ');
    EXPECT_EQ(shop_host_from_input(spaces).error(), empty_sentence);

    std::string prefixes;
    for (int i = 0; i < 100000; ++i) prefixes += "https://";
    EXPECT_EQ(shop_host_from_input(prefixes + "x").value(), "x." + B);

    const std::string bad(1 << 20, '%');
    EXPECT_EQ(shop_host_from_input(bad).error(), invalid(bad));
}

TEST(ShopAddress, PrefixesHttps) {
    EXPECT_EQ(shop_address("maboutique." + B), "https://maboutique." + B);
    EXPECT_EQ(shop_address("MaBoutique.example"), "https://MaBoutique.example");
}

}  // namespace
}  // namespace kaldo::shop
