// The bridge's wire format: what a page may post, and what it gets back.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "bridge/message.h"

namespace {

using kaldo::shell::bridge::decode_message;
using kaldo::shell::bridge::encode_failure;
using kaldo::shell::bridge::encode_success;
using kaldo::shell::bridge::head_characters;
using kaldo::shell::bridge::max_command_bytes;
using kaldo::shell::bridge::max_message_bytes;
using kaldo::shell::bridge::max_nesting;
using kaldo::shell::bridge::read_head;
using kaldo::shell::bridge::shown_command;
using nlohmann::json;
using namespace std::string_literals;

// Pins down the bridge's message format in both directions. decode_message checks a whole text and
// gives the command, arguments and token, or a French sentence saying what is wrong. read_head is
// the lenient counterpart: it looks only at the start of a message to learn the command's name, so
// that even a message decode_message refuses can be answered by name, and shown_command shortens
// that name for display. encode_success and encode_failure build the replies. The rows in
// accepted_cases feed both readers, which must agree on them.
std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// The message object and "args" are two levels; the arrays make up the rest.
std::string nested_arrays(std::size_t depth) {
    // A depth of 2 gives {"cmd":"c","args":{"v":[[]]}}, which is four levels. So max_nesting - 2
    // is the deepest value that is accepted, and max_nesting - 1 is one level too many.
    return R"({"cmd":"c","args":{"v":)" + std::string(depth, '[') + std::string(depth, ']') + "}}";
}

struct RefusedCase {
    const char* name;
    // A std::string and not a C string, because some texts contain a NUL byte in the middle or at
    // the end.
    std::string text;
    const char* error_part;  // a part of the sentence that says what is wrong
};

// Prints the name only, since a text may hold raw control bytes or be larger than the message
// limit.
void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class Refused : public testing::TestWithParam<RefusedCase> {};

TEST_P(Refused, IsAnsweredWithASentence) {
    const auto& c = GetParam();
    const auto decoded = decode_message(c.text);
    // Only the first 80 bytes are shown, which keeps the log readable if one of the huge texts is
    // accepted by mistake.
    ASSERT_FALSE(decoded.has_value()) << "accepted: " << c.text.substr(0, 80);
    EXPECT_TRUE(decoded.error().starts_with("Message du pont invalide : ")) << decoded.error();
    // Matching a part of the sentence proves that the text was refused for the intended reason and
    // not for some other fault in it.
    EXPECT_NE(decoded.error().find(c.error_part), std::string::npos) << decoded.error();
}

// The s suffix on the NUL rows matters. Without it the literal would end at the NUL, and
// "nul_after_value" would shrink to the valid message {"cmd":"a"}. Duplicate keys are refused at
// any depth, inside array elements too, so no reader can pick a different one of the two values.
// Unknown top-level keys are refused as well, so a page cannot state its own window or kind.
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
    RefusedCase{"token_number", R"({"cmd":"a","token":12})", "« token » doit être une chaîne"},
    RefusedCase{"unknown_key", R"({"cmd":"a","kind":"local"})", "« kind » inconnue"},
    RefusedCase{"caller_claim", R"({"cmd":"a","window":"main"})", "« window » inconnue"},
    RefusedCase{"duplicate_cmd", R"({"cmd":"app:name","cmd":"save_shop_config"})", "« cmd » apparaît deux fois"},
    RefusedCase{"duplicate_nested_key", R"({"cmd":"a","args":{"x":{"y":1,"y":2}}})", "« y » apparaît deux fois"},
    RefusedCase{"duplicate_key_in_array_element", R"({"cmd":"a","args":{"l":[{"k":1},{"k":2,"k":3}]}})",
                "« k » apparaît deux fois"},
    RefusedCase{"one_level_too_deep", nested_arrays(max_nesting - 1), "imbrication"},
    // As deep as a message within the size limit can go.
    RefusedCase{"far_too_deep", nested_arrays(30000), "imbrication"},
    RefusedCase{"oversized", R"({"cmd":"a","args":{"p":")" + std::string(max_message_bytes, 'x') + R"("}})", "64 Kio"},
};

INSTANTIATE_TEST_SUITE_P(Messages, Refused, testing::ValuesIn(refused_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// What a valid text must decode to. The token is optional so that a message without one stays
// distinct from one with an empty token.
struct AcceptedCase {
    const char* name;
    std::string text;
    std::string command;
    json args;
    std::optional<std::string> token;
};

void PrintTo(const AcceptedCase& c, std::ostream* out) { *out << c.name; }

class Accepted : public testing::TestWithParam<AcceptedCase> {};

// The three parts are compared exactly: nothing is trimmed, changed in case or filled in, except
// that missing args become an empty object.
TEST_P(Accepted, GivesCommandArgumentsAndToken) {
    const auto& c = GetParam();
    const auto decoded = decode_message(c.text);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(decoded->command, c.command);
    EXPECT_EQ(decoded->args, c.args);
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
    // What args holds is the command's business: one ignores them, another refuses them.
    AcceptedCase{"args_array", R"({"cmd":"a","args":[1,2]})", "a", json::array({1, 2}), std::nullopt},
    AcceptedCase{"args_string", R"({"cmd":"a","args":"x"})", "a", json("x"), std::nullopt},
    AcceptedCase{"args_null", R"({"cmd":"a","args":null})", "a", json(nullptr), std::nullopt},
    AcceptedCase{"cmd_key_inside_args", R"({"cmd":"x","args":{"cmd":"y","token":"z"}})", "x",
                 json{{"cmd", "y"}, {"token", "z"}}, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Messages, Accepted, testing::ValuesIn(accepted_cases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(MessageSize, LimitIsOnTheWholeText) {
    const std::string prefix = R"({"cmd":"a","args":{"p":")";
    const std::string suffix = R"("}})";
    // The prefix is 24 bytes and the suffix 3, so the filler is max_message_bytes - 27 and the
    // text lands exactly on the limit.
    const std::string at_limit = prefix + std::string(max_message_bytes - prefix.size() - suffix.size(), 'x') + suffix;
    ASSERT_EQ(at_limit.size(), max_message_bytes);
    EXPECT_TRUE(decode_message(at_limit).has_value());
    // One more byte of filler puts the same valid JSON over the limit, so size is the only
    // possible reason for the refusal.
    const std::string over = prefix + std::string(max_message_bytes - prefix.size() - suffix.size() + 1, 'x') + suffix;
    EXPECT_FALSE(decode_message(over).has_value());
}

TEST(Envelope, SuccessCarriesTheValue) {
    for (const auto& value : {json(nullptr), json(true), json(0.5), json("https://maboutique.kaldo.app"),
                              json::array({1, "é", json::object()}), json{{"a", {{"b", nullptr}}}}}) {
        const auto envelope = json::parse(encode_success(value));
        // The whole envelope is compared, so an extra key would fail. A null result still has its
        // "value" key, which lets the page tell it from a missing one.
        EXPECT_EQ(envelope, (json{{"ok", true}, {"value", value}}));
    }
}

TEST(Envelope, FailureCarriesTheSentence) {
    const auto envelope = json::parse(encode_failure("Command x not allowed by ACL"));
    EXPECT_EQ(envelope, (json{{"ok", false}, {"error", "Command x not allowed by ACL"}}));
}

// The JSON library throws by default when it writes invalid UTF-8, which would leave the page
// without an answer.
TEST(Envelope, InvalidUtf8IsReplacedNotThrown) {
    // C3 opens a two-byte sequence that the space does not continue, and FF never occurs in UTF-8.
    // Each becomes one U+FFFD, the bytes EF BF BD, and the space between them survives.
    const auto failure = json::parse(encode_failure("caf\xC3 \xFF"));
    EXPECT_EQ(failure["error"], "caf\xEF\xBF\xBD \xEF\xBF\xBD");
    // Keys are repaired like values, and so is a sequence broken off by the end of the string.
    const auto success = json::parse(encode_success(json{{"k\xFF", "v\xC3"}}));
    EXPECT_EQ(success["value"], (json{{"k\xEF\xBF\xBD", "v\xEF\xBF\xBD"}}));
}

// The encoded reply contains no raw NUL or line break, so it can pass through code that stops at
// either. Parsing it gives the original bytes back.
TEST(Envelope, ControlCharactersAreEscaped) {
    const auto text = encode_success(json("a\0b\n"s));
    EXPECT_EQ(text.find('\0'), std::string::npos);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(json::parse(text)["value"], "a\0b\n"s);
}

TEST(Envelope, DecodedArgumentsCanBeEchoed) {
    // The arguments here are one object around max_nesting - 2 arrays. The envelope puts back the
    // one level that the message object took, so the reply is again max_nesting levels deep.
    const auto decoded = decode_message(nested_arrays(max_nesting - 2));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(json::parse(encode_success(decoded->args))["value"], decoded->args);
}

// The head: what a message says it calls, read from its first characters alone.

struct HeadCase {
    const char* name;
    std::string head;
    // Whether the head is the entire message. If not, running out of text means "cut here" and not
    // "malformed".
    bool complete;
    std::string command;  // empty: no command, `error_part` says why
    // True when the head ends inside the command name, so that only its beginning is known.
    bool cut = false;
    std::optional<std::string> token = std::nullopt;
    const char* error_part = "";
};

void PrintTo(const HeadCase& c, std::ostream* out) { *out << c.name; }

class Head : public testing::TestWithParam<HeadCase> {};

TEST_P(Head, NamesTheCommandOrSaysWhyNot) {
    const auto& c = GetParam();
    const auto head = read_head(c.head, c.complete);
    // An empty command alone does not mark a refusal; a row that also sets cut would expect a
    // result with an empty name.
    if (c.command.empty() && !c.cut) {
        // The dereference in the streamed part runs only if the assertion fails, which is when a
        // result exists.
        ASSERT_FALSE(head.has_value()) << head->command;
        EXPECT_TRUE(head.error().starts_with("Message du pont invalide : ")) << head.error();
        EXPECT_NE(head.error().find(c.error_part), std::string::npos) << head.error();
        return;
    }
    ASSERT_TRUE(head.has_value()) << head.error();
    EXPECT_EQ(head->command, c.command);
    EXPECT_EQ(head->command_cut, c.cut);
    EXPECT_EQ(head->token, c.token);
}

// Must stay above head_cases: both are initialised at run time, in the order in which they are
// defined.
const std::string key = "kaldo-page-key-0123456789abcdef0123456789abcdef";

const std::array head_cases = {
    HeadCase{"interface_order", R"({"cmd":"get_shop_config","token":")" + key + R"(","args":{}})", true,
             "get_shop_config", false, key},
    HeadCase{"without_token", R"({"cmd":"open_config_screen","args":null})", true, "open_config_screen"},
    HeadCase{"token_before_cmd", R"({"token":"t","cmd":"x"})", true, "x", false, "t"},
    HeadCase{"args_first_within_the_head", R"({"args":{"a":["}",{"b":"\""}]},"cmd":"x"})", true, "x"},
    // Whatever else is wrong, a message that names its command is refused by that name.
    HeadCase{"args_string", R"({"cmd":"get_shop_config","args":"x"})", true, "get_shop_config"},
    HeadCase{"unknown_key", R"({"cmd":"get_shop_config","kind":"local"})", true, "get_shop_config"},
    HeadCase{"truncated_text", R"({"cmd":"get_shop_config")", true, "get_shop_config"},
    HeadCase{"trailing_garbage", R"({"cmd":"get_shop_config"} x)", true, "get_shop_config"},
    HeadCase{"nul_after_value", "{\"cmd\":\"get_shop_config\"}\0{}"s, true, "get_shop_config"},
    HeadCase{"token_not_a_string", R"({"cmd":"get_shop_config","token":5})", true, "get_shop_config"},
    HeadCase{"escaped_control_characters", R"({"cmd":"get_shop_config\n\u0001"})", true, "get_shop_config\n\x01"},
    HeadCase{"escapes_and_surrogates", R"({"cmd":"caf\u00e9 \ud83d\ude00 \ud800"})", true,
             "café \xF0\x9F\x98\x80 \xEF\xBF\xBD"},
    HeadCase{"raw_control_character",
             "{\"cmd\":\"a\x01"
             "b\"}",
             true,
             "a\x01"
             "b"},
    // The head of a longer message: what it holds is all that is known.
    HeadCase{"cut_in_the_name", R"({"cmd":"aaaa)", false, "aaaa", true},
    HeadCase{"cut_in_an_escape", R"({"cmd":"ab\u00)", false, "ab", true},
    HeadCase{"cut_after_the_name", R"({"cmd":"x","args":{"p":"xxxx)", false, "x"},
    HeadCase{"no_object", "[1,2]", true, "", false, std::nullopt, "objet"},
    HeadCase{"string", R"("cmd")", true, "", false, std::nullopt, "objet"},
    HeadCase{"null", "null", true, "", false, std::nullopt, "objet"},
    HeadCase{"empty", "", true, "", false, std::nullopt, "JSON"},
    HeadCase{"words", "not json", true, "", false, std::nullopt, "JSON"},
    HeadCase{"word_like_a_literal", " nul", true, "", false, std::nullopt, "JSON"},
    HeadCase{"literal", " true", true, "", false, std::nullopt, "objet"},
    HeadCase{"byte_order_mark", "\xEF\xBB\xBF{\"cmd\":\"a\"}", true, "", false, std::nullopt, "JSON"},
    HeadCase{"lone_brace", "{", true, "", false, std::nullopt, "JSON"},
    HeadCase{"bad_escape_in_key", R"({"c\md":"a"})", true, "", false, std::nullopt, "JSON"},
    HeadCase{"missing_colon", R"({"cmd" "a"})", true, "", false, std::nullopt, "JSON"},
    HeadCase{"cmd_missing", R"({"args":{}})", true, "", false, std::nullopt, "« cmd » manque"},
    HeadCase{"cmd_number", R"({"cmd":42})", true, "", false, std::nullopt, "« cmd » doit être une chaîne"},
    HeadCase{"cmd_null", R"({"cmd":null})", true, "", false, std::nullopt, "« cmd » doit être une chaîne"},
    HeadCase{"cmd_empty", R"({"cmd":""})", true, "", false, std::nullopt, "« cmd » est vide"},
    HeadCase{"cmd_twice", R"({"cmd":"no_such_command","cmd":"get_shop_config"})", true, "", false, std::nullopt,
             "« cmd » apparaît deux fois"},
    HeadCase{"cmd_after_the_head", R"({"args":{"p":"xxxx)", false, "", false, std::nullopt,
             "« cmd » n'est pas au début du message"},
};

INSTANTIATE_TEST_SUITE_P(Messages, Head, testing::ValuesIn(head_cases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(HeadOfALongMessage, CostsTheHeadOnly) {
    // A 1 MiB name read from a head of head_characters: cut, recognisable, short.
    const std::string message = R"({"cmd":")" + std::string(std::size_t{1} << 20, 'a') + R"("})";
    // The view takes the head without copying the rest, and false tells read_head that more text
    // follows.
    const auto head = read_head(std::string_view(message).substr(0, head_characters), false);
    ASSERT_TRUE(head.has_value()) << head.error();
    EXPECT_TRUE(head->command_cut);
    EXPECT_LE(head->command.size(), head_characters);
    const auto shown = shown_command(head->command, head->command_cut);
    // The name starts after the 8 characters {"cmd":" so this holds only while head_characters is
    // at least max_command_bytes + 8. Lowering it further would shorten the name shown here.
    EXPECT_EQ(shown, std::string(max_command_bytes, 'a') + "…");
}

// Guards against the two readers drifting apart: if they disagreed, a message could be judged
// under one name and run under another. A row added to accepted_cases is checked here as well.
TEST(HeadAgreesWithTheWholeMessage, ForEveryAcceptedCase) {
    for (const auto& c : accepted_cases) {
        const auto head = read_head(c.text, true);
        // The row's name is streamed by hand because a plain TEST does not report which row of the
        // loop failed.
        ASSERT_TRUE(head.has_value()) << c.name << ": " << head.error();
        EXPECT_EQ(head->command, c.command) << c.name;
        EXPECT_EQ(head->token, c.token) << c.name;
    }
}

// The cut flag is an input here: it says that the name was already shortened by read_head,
// whatever its length.
struct ShownCase {
    const char* name;
    std::string command;
    bool cut;
    std::string shown;
};

// The ellipsis appears when the name is over the limit or was cut before. It comes on top of the
// limit, so the longest result is max_command_bytes plus the three bytes of "…". Control
// characters are kept, so escaping them is left to whoever writes the text out.
TEST(ShownCommand, KeepsTheNameRecognisableAndShort) {
    const std::array cases = {
        ShownCase{"as_sent", "get_shop_config", false, "get_shop_config"},
        ShownCase{"control_characters_kept", "get_shop_config\n", false, "get_shop_config\n"},
        ShownCase{"exactly_the_limit", std::string(max_command_bytes, 'x'), false, std::string(max_command_bytes, 'x')},
        ShownCase{"one_byte_more", std::string(max_command_bytes + 1, 'x'), false,
                  std::string(max_command_bytes, 'x') + "…"},
        ShownCase{"cut_by_the_head", "open_config", true, "open_config…"},
        // 255 bytes of "a", then "é" across the limit: cut before it, not inside it.
        ShownCase{"never_inside_a_sequence", std::string(max_command_bytes - 1, 'a') + "éé", false,
                  std::string(max_command_bytes - 1, 'a') + "…"},
    };
    // The bindings follow the order of the fields in ShownCase, so reordering the struct would
    // silently swap the two texts.
    for (const auto& [name, command, cut, shown] : cases) EXPECT_EQ(shown_command(command, cut), shown) << name;
}

}  // namespace
