/*
 * Checks which texts the strict reader refuses, with which fault, and that those it accepts give
 * the same value as nlohmann's own parser. Two tables drive it: Refused rows name the fault and
 * the repeated keys expected with it, Accepted rows hold a reference text to parse and compare.
 * Both pass a depth limit, where 0 means none. A last test pins the position in the parser's
 * message.
 */
#include "kaldo/json/strict.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kaldo::json::Fault;
using namespace std::string_literals;

// `duplicate_keys` lists the repeats in the order they are met, and is empty where none is to be
// reported.
struct RefusedCase {
    const char* name;
    std::string text;
    std::size_t max_depth;
    Fault fault;
    std::vector<std::string> duplicate_keys;
};

// Names make a failed comparison readable; "?" is reached only by a value outside the enum.
const char* fault_name(Fault fault) {
    switch (fault) {
    case Fault::byte_order_mark: return "byte_order_mark";
    case Fault::nul_byte: return "nul_byte";
    case Fault::too_deep: return "too_deep";
    case Fault::not_json: return "not_json";
    case Fault::duplicate_key: return "duplicate_key";
    }
    return "?";
}

void PrintTo(const RefusedCase& c, std::ostream* out) {
    *out << c.name << ": " << testing::PrintToString(c.text) << " -> " << fault_name(c.fault);
}

// nested_arrays(3) gives "[[[]]]"; a depth of 0 gives an empty text.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Holds no state; it gives these rows a suite of their own, apart from Accepted.
class Refused : public testing::TestWithParam<RefusedCase> {};

TEST_P(Refused, SaysWhy) {
    const auto& c = GetParam();
    const auto read = kaldo::json::read(c.text, {.max_depth = c.max_depth});
    // Must be an ASSERT: error() below may not be called on a result that holds a value. The dump
    // is evaluated only when the check fails, and then there is a value to print.
    ASSERT_FALSE(read.has_value()) << read->dump();
    EXPECT_STREQ(fault_name(read.error().fault), fault_name(c.fault));
    EXPECT_EQ(read.error().duplicate_keys, c.duplicate_keys);
    // Only the parser's refusals carry its words.
    EXPECT_EQ(read.error().parser_message.empty(), c.fault != Fault::not_json) << read.error().parser_message;
}

INSTANTIATE_TEST_SUITE_P(
    EveryRow, Refused,
    testing::Values(
        RefusedCase{"byte_order_mark", "\xEF\xBB\xBF{}", 0, Fault::byte_order_mark, {}},
        RefusedCase{"byte_order_mark_before_duplicate", "\xEF\xBB\xBF{\"a\":1,\"a\":2}", 0, Fault::byte_order_mark, {}},
        RefusedCase{"nul_after_value", "{}\0garbage"s, 0, Fault::nul_byte, {}},
        RefusedCase{"nul_in_string", "[\"a\0b\"]"s, 0, Fault::nul_byte, {}},
        RefusedCase{"nul_alone", "\0"s, 0, Fault::nul_byte, {}},
        RefusedCase{"one_level_too_deep", nested_arrays(4), 3, Fault::too_deep, {}},
        RefusedCase{"too_deep_and_broken", "[[[[", 3, Fault::too_deep, {}},
        RefusedCase{"objects_count_too", R"({"a":{"b":{"c":{}}}})", 3, Fault::too_deep, {}},
        RefusedCase{"empty", "", 0, Fault::not_json, {}},
        RefusedCase{"white_space_only", " \n", 0, Fault::not_json, {}},
        RefusedCase{"unclosed", "{", 0, Fault::not_json, {}},
        RefusedCase{"two_values", "{} {}", 0, Fault::not_json, {}},
        RefusedCase{"trailing_bytes", "[1]x", 0, Fault::not_json, {}},
        RefusedCase{"line_comment", "// note\n{}", 0, Fault::not_json, {}},
        RefusedCase{"block_comment", "{/* note */}", 0, Fault::not_json, {}},
        RefusedCase{"trailing_comma", R"({"a":1,})", 0, Fault::not_json, {}},
        RefusedCase{"single_quotes", "{'a':1}", 0, Fault::not_json, {}},
        RefusedCase{"invalid_utf8_in_string", "[\"\xC3\"]", 0, Fault::not_json, {}},
        RefusedCase{"overlong_in_string", "[\"\xC0\xAF\"]", 0, Fault::not_json, {}},
        RefusedCase{"surrogate_in_string", "[\"\xED\xA0\x80\"]", 0, Fault::not_json, {}},
        RefusedCase{"lone_escaped_surrogate", R"(["\ud800"])", 0, Fault::not_json, {}},
        RefusedCase{"raw_control_in_string", "[\"a\tb\"]", 0, Fault::not_json, {}},
        RefusedCase{"number_overflow", "[1e999]", 0, Fault::not_json, {}},
        RefusedCase{"leading_zero", "[01]", 0, Fault::not_json, {}},
        RefusedCase{"bare_word", "[nan]", 0, Fault::not_json, {}},
        RefusedCase{"duplicate", R"({"a":1,"a":2})", 0, Fault::duplicate_key, {"a"}},
        RefusedCase{"duplicate_after_nested_same_key", R"({"a":{"a":1},"a":2})", 0, Fault::duplicate_key, {"a"}},
        RefusedCase{"duplicates_in_two_objects", R"([{"b":1,"b":2},{"c":1,"c":2,"c":3}])", 0, Fault::duplicate_key, {"b", "c", "c"}},
        RefusedCase{"duplicate_written_with_escape", R"({"a":1,"\u0061":2})", 0, Fault::duplicate_key, {"a"}},
        RefusedCase{"duplicate_then_broken", R"({"a":1,"a":2,)", 0, Fault::not_json, {"a"}}),
    [](const testing::TestParamInfo<RefusedCase>& row) { return std::string(row.param.name); });

// `value` may be spelled differently from `text`, without the outer white space or with an escape
// written out as its UTF-8 bytes.
struct AcceptedCase {
    const char* name;
    std::string text;
    std::size_t max_depth;
    const char* value;  // as nlohmann::json::parse reads it
};

void PrintTo(const AcceptedCase& c, std::ostream* out) { *out << c.name << ": " << testing::PrintToString(c.text); }

class Accepted : public testing::TestWithParam<AcceptedCase> {};

TEST_P(Accepted, GivesTheValue) {
    const auto& c = GetParam();
    const auto read = kaldo::json::read(c.text, {.max_depth = c.max_depth});
    // Stops here on a refusal, since *read below needs a value; the parser's words are empty
    // unless the fault is not_json.
    ASSERT_TRUE(read.has_value()) << read.error().parser_message;
    // The reference text is parsed with nlohmann's defaults, which throw on bad JSON, so a
    // mistyped row fails too.
    EXPECT_EQ(*read, nlohmann::json::parse(c.value));
}

// These rows mark the near side of the refusals. "[[[]]]" passes a limit of 3, where one more
// level is too deep. With a limit of 1, the brackets inside a string must not count, and the
// escaped quote must not end the string early, or the brackets after it would be taken as
// structure. The same key may come back in a sibling or nested object. An escaped NUL is accepted
// where a raw one is refused, and the escaped pair must come out as one four-byte character.
INSTANTIATE_TEST_SUITE_P(
    EveryRow, Accepted,
    testing::Values(
        AcceptedCase{"object", R"({"cmd":"x","args":[1,2.5,true,null]})", 0, R"({"cmd":"x","args":[1,2.5,true,null]})"},
        AcceptedCase{"scalar", R"("texte")", 0, R"("texte")"},
        AcceptedCase{"white_space_around", " \t\r\n{} \n", 0, "{}"},
        AcceptedCase{"same_key_in_sibling_objects", R"([{"k":1},{"k":2}])", 0, R"([{"k":1},{"k":2}])"},
        AcceptedCase{"same_key_at_two_depths", R"({"k":{"k":1}})", 0, R"({"k":{"k":1}})"},
        AcceptedCase{"escaped_nul", R"(["a\u0000b"])", 0, R"(["a\u0000b"])"},
        AcceptedCase{"escaped_pair", R"(["\ud83d\ude00"])", 0, "[\"\xF0\x9F\x98\x80\"]"},
        AcceptedCase{"utf8_text", "[\"\xC3\xA9\xE2\x82\xAC\"]", 0, "[\"\xC3\xA9\xE2\x82\xAC\"]"},
        AcceptedCase{"byte_order_mark_inside_string", "[\"\xEF\xBB\xBF\"]", 0, "[\"\xEF\xBB\xBF\"]"},
        AcceptedCase{"at_the_depth_limit", "[[[]]]", 3, "[[[]]]"},
        AcceptedCase{"brackets_in_strings_not_counted", R"(["[[[[{{{{\"]]"])", 1, R"(["[[[[{{{{\"]]"])"},
        AcceptedCase{"no_limit", "[[[[[[[[[[]]]]]]]]]]", 0, "[[[[[[[[[[]]]]]]]]]]"}),
    [](const testing::TestParamInfo<AcceptedCase>& row) { return std::string(row.param.name); });

// The parser's line says where it stopped, for whoever reads the refusal to find it.
TEST(StrictJson, ParserMessageSaysWhere) {
    const auto read = kaldo::json::read("{\n  \"a\": 1,\n}");
    ASSERT_FALSE(read.has_value());
    // Searches for the position alone, so the rest of the library's wording may change.
    EXPECT_NE(read.error().parser_message.find("parse error at line 3, column 1"), std::string::npos)
        << read.error().parser_message;
}

}  // namespace
