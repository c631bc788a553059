// The bridge's wire format: what a page may post, and what it gets back.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "bridge/message.h"

namespace {

using kaldo::shell::bridge::decode_message;
using kaldo::shell::bridge::encode_failure;
using kaldo::shell::bridge::encode_success;
using kaldo::shell::bridge::max_command_bytes;
using kaldo::shell::bridge::max_message_bytes;
using kaldo::shell::bridge::max_nesting;
using nlohmann::json;
using namespace std::string_literals;

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// The message object and "args" are two levels; the arrays make up the rest.
std::string nested_arrays(std::size_t depth) {
    return R"({"cmd":"c","args":{"v":)" + std::string(depth, '[') + std::string(depth, ']') + "}}";
}

struct RefusedCase {
    const char* name;
    std::string text;
    const char* error_part;  // a part of the sentence that says what is wrong
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class Refused : public testing::TestWithParam<RefusedCase> {};

TEST_P(Refused, IsAnsweredWithASentence) {
    const auto& c = GetParam();
    const auto decoded = decode_message(c.text);
    ASSERT_FALSE(decoded.has_value()) << "accepted: " << c.text.substr(0, 80);
    EXPECT_TRUE(decoded.error().starts_with("Message du pont invalide : ")) << decoded.error();
    EXPECT_NE(decoded.error().find(c.error_part), std::string::npos) << decoded.error();
}

const std::array refused_cases = {
    RefusedCase{"empty", "", "JSON"},
    RefusedCase{"not_json", "save_shop_config", "JSON"},
    RefusedCase{"truncated", R"({"cmd":"a")", "JSON"},
    RefusedCase{"trailing_garbage", R"({"cmd":"a"} x)", "JSON"},
    RefusedCase{"two_values", R"({"cmd":"a"}{"cmd":"b"})", "JSON"},
    RefusedCase{"comment", R"({"cmd":"a" /* x */})", "JSON"},
    RefusedCase{"byte_order_mark", "\xEF\xBB\xBF{\"cmd\":\"a\"}", "JSON"},
    RefusedCase{"invalid_utf8_in_string", "{\"cmd\":\"a\xFF\"}", "JSON"},
    RefusedCase{"raw_nul_in_string", "{\"cmd\":\"a\0b\"}"s, "JSON"},
    RefusedCase{"nul_after_value", "{\"cmd\":\"a\"}\0"s, "JSON"},
    RefusedCase{"lone_surrogate_escape", R"({"cmd":"\ud800"})", "JSON"},
    RefusedCase{"array", R"(["cmd","a"])", "objet"},
    RefusedCase{"string", R"("cmd")", "objet"},
    RefusedCase{"number", "42", "objet"},
    RefusedCase{"null", "null", "objet"},
    RefusedCase{"no_cmd", R"({"args":{}})", "« cmd » manque"},
    RefusedCase{"cmd_number", R"({"cmd":7})", "« cmd » doit être une chaîne"},
    RefusedCase{"cmd_null", R"({"cmd":null})", "« cmd » doit être une chaîne"},
    RefusedCase{"cmd_object", R"({"cmd":{"name":"a"}})", "« cmd » doit être une chaîne"},
    RefusedCase{"cmd_empty", R"({"cmd":""})", "« cmd » est vide"},
    RefusedCase{"cmd_too_long", R"({"cmd":")" + std::string(max_command_bytes + 1, 'a') + R"("})", "256 octets"},
    // 301 bytes in 129 characters: the limit counts bytes.
    RefusedCase{"cmd_multibyte_too_long", R"({"cmd":")" + repeated("é", 86) + repeated("€", 43) + R"("})", "256 octets"},
    RefusedCase{"cmd_escaped_nul", R"({"cmd":"get\u0000shop"})", "contrôle"},
    RefusedCase{"cmd_newline", R"({"cmd":"get\nshop"})", "contrôle"},
    RefusedCase{"cmd_delete_character", "{\"cmd\":\"get\x7Fshop\"}", "contrôle"},
    RefusedCase{"args_array", R"({"cmd":"a","args":[1,2]})", "« args » doit être un objet"},
    RefusedCase{"args_string", R"({"cmd":"a","args":"x"})", "« args » doit être un objet"},
    RefusedCase{"args_null", R"({"cmd":"a","args":null})", "« args » doit être un objet"},
    RefusedCase{"token_number", R"({"cmd":"a","token":12})", "« token » doit être une chaîne"},
    RefusedCase{"unknown_key", R"({"cmd":"a","kind":"local"})", "« kind » inconnue"},
    RefusedCase{"caller_claim", R"({"cmd":"a","window":"main"})", "« window » inconnue"},
    RefusedCase{"duplicate_cmd", R"({"cmd":"app:name","cmd":"save_shop_config"})", "« cmd » apparaît deux fois"},
    RefusedCase{"duplicate_nested_key", R"({"cmd":"a","args":{"x":{"y":1,"y":2}}})", "« y » apparaît deux fois"},
    RefusedCase{"duplicate_key_in_array_element", R"({"cmd":"a","args":{"l":[{"k":1},{"k":2,"k":3}]}})",
                "« k » apparaît deux fois"},
    RefusedCase{"one_level_too_deep", nested_arrays(max_nesting - 1), "imbrication"},
    RefusedCase{"far_too_deep", nested_arrays(100000), "imbrication"},
    RefusedCase{"oversized", R"({"cmd":"a","args":{"p":")" + std::string(max_message_bytes, 'x') + R"("}})", "1 Mio"},
};

INSTANTIATE_TEST_SUITE_P(Messages, Refused, testing::ValuesIn(refused_cases),
                         [](const auto& row) { return std::string(row.param.name); });

struct AcceptedCase {
    const char* name;
    std::string text;
    std::string command;
    json args;
    std::optional<std::string> token;
};

void PrintTo(const AcceptedCase& c, std::ostream* out) { *out << c.name; }

class Accepted : public testing::TestWithParam<AcceptedCase> {};

TEST_P(Accepted, GivesCommandArgumentsAndToken) {
    const auto& c = GetParam();
    const auto decoded = decode_message(c.text);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(decoded->command, c.command);
    EXPECT_EQ(decoded->args, c.args);
    EXPECT_TRUE(decoded->args.is_object());
    EXPECT_EQ(decoded->token, c.token);
}

const std::array accepted_cases = {
    AcceptedCase{"command_only", R"({"cmd":"get_shop_config"})", "get_shop_config", json::object(), std::nullopt},
    AcceptedCase{"with_args", R"({"cmd":"save_shop_config","args":{"subdomain":"maboutique"}})", "save_shop_config",
                 json{{"subdomain", "maboutique"}}, std::nullopt},
    AcceptedCase{"with_token", R"({"token":"00112233445566778899aabbccddeeff","cmd":"x"})", "x", json::object(),
                 "00112233445566778899aabbccddeeff"},
    AcceptedCase{"empty_token_is_still_a_token", R"({"cmd":"x","token":""})", "x", json::object(), ""},
    AcceptedCase{"whitespace_around", " \n\t{ \"cmd\" : \"x\" }\r\n", "x", json::object(), std::nullopt},
    AcceptedCase{"trailing_space_kept", R"({"cmd":"get_shop_config "})", "get_shop_config ", json::object(), std::nullopt},
    AcceptedCase{"case_kept", R"({"cmd":"Get_Shop_Config"})", "Get_Shop_Config", json::object(), std::nullopt},
    AcceptedCase{"cmd_exactly_256", R"({"cmd":")" + std::string(max_command_bytes, 'a') + R"("})",
                 std::string(max_command_bytes, 'a'), json::object(), std::nullopt},
    AcceptedCase{"unicode_escapes", R"({"cmd":"caf\u00e9","args":{"s":"\ud83d\ude00 \u2028"}})", "café",
                 json{{"s", "\xF0\x9F\x98\x80 \xE2\x80\xA8"}}, std::nullopt},
    AcceptedCase{"raw_utf8", "{\"cmd\":\"état\",\"args\":{\"v\":\"日本\"}}", "état", json{{"v", "日本"}}, std::nullopt},
    AcceptedCase{"escaped_nul_inside_args", R"({"cmd":"x","args":{"s":"a\u0000b"}})", "x", json{{"s", "a\0b"s}},
                 std::nullopt},
    AcceptedCase{"same_key_in_sibling_objects", R"({"cmd":"x","args":{"a":{"k":1},"b":{"k":2}}})", "x",
                 json{{"a", {{"k", 1}}}, {"b", {{"k", 2}}}}, std::nullopt},
    AcceptedCase{"nested_at_the_limit", nested_arrays(max_nesting - 2), "c",
                 json::parse(R"({"v":)" + std::string(max_nesting - 2, '[') + std::string(max_nesting - 2, ']') + "}"),
                 std::nullopt},
    AcceptedCase{"brackets_inside_strings_do_not_nest",
                 R"({"cmd":"x","args":{"s":")" + std::string(1000, '[') + R"(\"{{"}})", "x",
                 json{{"s", std::string(1000, '[') + "\"{{"}}, std::nullopt},
    AcceptedCase{"cmd_key_inside_args", R"({"cmd":"x","args":{"cmd":"y","token":"z"}})", "x",
                 json{{"cmd", "y"}, {"token", "z"}}, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Messages, Accepted, testing::ValuesIn(accepted_cases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(MessageSize, LimitIsOnTheWholeText) {
    const std::string prefix = R"({"cmd":"a","args":{"p":")";
    const std::string suffix = R"("}})";
    const std::string at_limit = prefix + std::string(max_message_bytes - prefix.size() - suffix.size(), 'x') + suffix;
    ASSERT_EQ(at_limit.size(), max_message_bytes);
    EXPECT_TRUE(decode_message(at_limit).has_value());
    const std::string over = prefix + std::string(max_message_bytes - prefix.size() - suffix.size() + 1, 'x') + suffix;
    EXPECT_FALSE(decode_message(over).has_value());
}

TEST(Envelope, SuccessCarriesTheValue) {
    for (const auto& value : {json(nullptr), json(true), json(0.5), json("https://maboutique.kaldo.app"),
                              json::array({1, "é", json::object()}), json{{"a", {{"b", nullptr}}}}}) {
        const auto envelope = json::parse(encode_success(value));
        EXPECT_EQ(envelope, (json{{"ok", true}, {"value", value}}));
    }
}

TEST(Envelope, FailureCarriesTheSentence) {
    const auto envelope = json::parse(encode_failure("Command x not allowed by ACL"));
    EXPECT_EQ(envelope, (json{{"ok", false}, {"error", "Command x not allowed by ACL"}}));
}

TEST(Envelope, InvalidUtf8IsReplacedNotThrown) {
    const auto failure = json::parse(encode_failure("caf\xC3 \xFF"));
    EXPECT_EQ(failure["error"], "caf\xEF\xBF\xBD \xEF\xBF\xBD");
    const auto success = json::parse(encode_success(json{{"k\xFF", "v\xC3"}}));
    EXPECT_EQ(success["value"], (json{{"k\xEF\xBF\xBD", "v\xEF\xBF\xBD"}}));
}

TEST(Envelope, ControlCharactersAreEscaped) {
    const auto text = encode_success(json("a\0b\n"s));
    EXPECT_EQ(text.find('\0'), std::string::npos);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(json::parse(text)["value"], "a\0b\n"s);
}

TEST(Envelope, DecodedArgumentsCanBeEchoed) {
    const auto decoded = decode_message(nested_arrays(max_nesting - 2));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(json::parse(encode_success(decoded->args))["value"], decoded->args);
}

}  // namespace
