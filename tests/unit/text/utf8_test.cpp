#include "kaldo/text/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iomanip>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace {

using kaldo::text::Utf8Decoder;
using namespace std::string_literals;

constexpr char32_t fffd = 0xFFFD;

struct Utf8Case {
    const char* name;
    std::string bytes;
    std::optional<char32_t> first;  // what decode_first gives
    std::size_t first_length;       // and over how many bytes
    bool valid;
    std::u32string lenient;  // U+FFFD for each maximal ill-formed subsequence
};

std::string hex(std::string_view bytes) {
    std::ostringstream out;
    for (const char c : bytes) {
        out << ' ' << std::hex << std::setw(2) << std::setfill('0') << (static_cast<unsigned>(c) & 0xFFU);
    }
    return out.str();
}

void PrintTo(const Utf8Case& c, std::ostream* out) { *out << c.name << ":" << hex(c.bytes); }

// A lenient reader, as the decoder's steps tell one to be.
std::u32string decode_leniently(std::string_view bytes) {
    std::u32string out;
    Utf8Decoder decoder;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto step = decoder.feed(static_cast<std::uint8_t>(bytes[i]));
        if (step != Utf8Decoder::Step::error_reread) ++i;
        if (step == Utf8Decoder::Step::code_point) out += decoder.code_point();
        if (step == Utf8Decoder::Step::error || step == Utf8Decoder::Step::error_reread) out += fffd;
    }
    if (decoder.in_sequence()) out += fffd;
    return out;
}

class Utf8 : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8, DecodesAsTheEncodingStandard) {
    const auto& c = GetParam();
    const auto first = kaldo::text::decode_first(c.bytes);
    if (c.first) {
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(static_cast<std::uint32_t>(first->code_point), static_cast<std::uint32_t>(*c.first));
        EXPECT_EQ(first->length, c.first_length);
    } else {
        EXPECT_FALSE(first.has_value()) << std::hex << static_cast<std::uint32_t>(first->code_point);
    }
    EXPECT_EQ(kaldo::text::is_valid_utf8(c.bytes), c.valid);
    EXPECT_EQ(decode_leniently(c.bytes), c.lenient);
}

INSTANTIATE_TEST_SUITE_P(
    EveryRow, Utf8,
    testing::Values(
        // Well-formed, each length at its bounds.
        Utf8Case{"ascii", "A", U'A', 1, true, U"A"},
        Utf8Case{"nul", "\0"s, U'\0', 1, true, U"\0"s},
        Utf8Case{"ascii_last", "\x7F", 0x7F, 1, true, U"\x7F"},
        Utf8Case{"two_bytes_first", "\xC2\x80", 0x80, 2, true, U"\x80"},
        Utf8Case{"two_bytes", "\xC3\xA9", 0xE9, 2, true, U"\xE9"},
        Utf8Case{"two_bytes_last", "\xDF\xBF", 0x7FF, 2, true, U"\x7FF"},
        Utf8Case{"three_bytes_first", "\xE0\xA0\x80", 0x800, 3, true, U"\x800"},
        Utf8Case{"three_bytes", "\xE2\x82\xAC", 0x20AC, 3, true, U"\x20AC"},
        Utf8Case{"before_surrogates", "\xED\x9F\xBF", 0xD7FF, 3, true, U"\xD7FF"},
        Utf8Case{"after_surrogates", "\xEE\x80\x80", 0xE000, 3, true, U"\xE000"},
        Utf8Case{"three_bytes_last", "\xEF\xBF\xBF", 0xFFFF, 3, true, U"\xFFFF"},
        Utf8Case{"four_bytes_first", "\xF0\x90\x80\x80", 0x10000, 4, true, U"\x10000"},
        Utf8Case{"four_bytes", "\xF0\x9F\x98\x80", 0x1F600, 4, true, U"\x1F600"},
        Utf8Case{"four_bytes_last", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true, U"\x10FFFF"},
        Utf8Case{"first_of_several", "\xC3\xA9Z", 0xE9, 2, true, U"\xE9Z"},
        Utf8Case{"empty", "", std::nullopt, 0, true, U""},
        // Overlong forms.
        Utf8Case{"overlong_slash_c0", "\xC0\xAF", std::nullopt, 0, false, {fffd, fffd}},
        Utf8Case{"overlong_c1", "\xC1\xBF", std::nullopt, 0, false, {fffd, fffd}},
        Utf8Case{"overlong_three_bytes", "\xE0\x80\xAF", std::nullopt, 0, false, {fffd, fffd, fffd}},
        Utf8Case{"overlong_three_bytes_last", "\xE0\x9F\xBF", std::nullopt, 0, false, {fffd, fffd, fffd}},
        Utf8Case{"overlong_four_bytes", "\xF0\x8F\xBF\xBF", std::nullopt, 0, false, {fffd, fffd, fffd, fffd}},
        // Surrogates.
        Utf8Case{"high_surrogate", "\xED\xA0\x80", std::nullopt, 0, false, {fffd, fffd, fffd}},
        Utf8Case{"low_surrogate_last", "\xED\xBF\xBF", std::nullopt, 0, false, {fffd, fffd, fffd}},
        Utf8Case{"surrogate_pair_encoded", "\xED\xA0\xBD\xED\xB8\x80", std::nullopt, 0, false, {fffd, fffd, fffd, fffd, fffd, fffd}},
        // Beyond U+10FFFF, and bytes that begin nothing.
        Utf8Case{"above_last", "\xF4\x90\x80\x80", std::nullopt, 0, false, {fffd, fffd, fffd, fffd}},
        Utf8Case{"lead_f5", "\xF5\x80\x80\x80", std::nullopt, 0, false, {fffd, fffd, fffd, fffd}},
        Utf8Case{"lead_ff", "\xFF", std::nullopt, 0, false, {fffd}},
        Utf8Case{"lone_continuation", "\x80", std::nullopt, 0, false, {fffd}},
        Utf8Case{"ascii_then_continuation", "A\x80", U'A', 1, false, {U'A', fffd}},
        // Truncated sequences: one U+FFFD for each, and what interrupts one is read anew.
        Utf8Case{"truncated_two_bytes", "\xC3", std::nullopt, 0, false, {fffd}},
        Utf8Case{"truncated_three_bytes", "\xE2\x82", std::nullopt, 0, false, {fffd}},
        Utf8Case{"truncated_four_bytes", "\xF0\x9F\x98", std::nullopt, 0, false, {fffd}},
        Utf8Case{"truncated_by_ascii",
                 "\xE2\x82"
                 "A",
                 std::nullopt,
                 0,
                 false,
                 {fffd, U'A'}},
        Utf8Case{"truncated_by_lead", "\xC3\xC3\xA9", std::nullopt, 0, false, {fffd, 0xE9}},
        Utf8Case{"truncated_by_four_byte_lead", "\xF0\x9F\xF0\x9F\x98\x80", std::nullopt, 0, false, {fffd, 0x1F600}}),
    [](const testing::TestParamInfo<Utf8Case>& row) { return std::string(row.param.name); });

// After an error the decoder starts afresh, so one bad byte costs one code point only.
TEST(Utf8Decoder, StartsAfreshAfterAnError) {
    Utf8Decoder decoder;
    EXPECT_EQ(decoder.feed(0xE2), Utf8Decoder::Step::incomplete);
    EXPECT_TRUE(decoder.in_sequence());
    EXPECT_EQ(decoder.feed('A'), Utf8Decoder::Step::error_reread);
    EXPECT_FALSE(decoder.in_sequence());
    EXPECT_EQ(decoder.feed('A'), Utf8Decoder::Step::code_point);
    EXPECT_EQ(decoder.code_point(), U'A');
    EXPECT_EQ(decoder.feed(0xFE), Utf8Decoder::Step::error);
    EXPECT_FALSE(decoder.in_sequence());
}

}  // namespace
