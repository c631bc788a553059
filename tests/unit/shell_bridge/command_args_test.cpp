// Arguments of the shell's own commands as pages send them.
#include <gtest/gtest.h>

#include <array>

#include "bridge/command_args.h"
#include "kaldo/shell/command_args.h"

namespace {

using namespace kaldo::shell::bridge;
using kaldo::shell::AppPath;
using nlohmann::json;

// A program command's string argument, in the bridge's wording for what does not fit.
TEST(ProgramArguments, StringArgumentsAndTheBridgesWording) {
    // Null, an array and an object without the key all count as a missing key, even when the array
    // holds the key's name as an element. Keys are case-sensitive, so "Subdomain" is missing too.
    // A key that is present with null is a type error instead, with its own sentence.
    const std::pair<json, std::string> refused[] = {
        {json::object(), "invalid args for command save_shop_config: missing required key subdomain"},
        {nullptr, "invalid args for command save_shop_config: missing required key subdomain"},
        {json::array({"subdomain"}), "invalid args for command save_shop_config: missing required key subdomain"},
        {json{{"Subdomain", "x"}}, "invalid args for command save_shop_config: missing required key subdomain"},
        {json{{"subdomain", 7}}, "invalid args for command save_shop_config: key subdomain must be a string"},
        {json{{"subdomain", nullptr}}, "invalid args for command save_shop_config: key subdomain must be a string"},
    };
    for (const auto& [args, sentence] : refused) {
        const auto read = kaldo::shell::string_arg(args, "save_shop_config", "subdomain");
        // ASSERT leaves the test here, so error() below is not read from a result that holds a
        // value.
        ASSERT_FALSE(read.has_value()) << args;
        EXPECT_EQ(read.error(), sentence) << args;
    }
    // Comparing the result itself with a text also fails when it holds an error, so no separate
    // has_value check is needed. The extra key "autre" is ignored.
    EXPECT_EQ(kaldo::shell::string_arg(json{{"subdomain", "ma boutique é"}, {"autre", 1}}, "save_shop_config", "subdomain"),
              "ma boutique é");
    // An empty string is a valid argument at this level; a command that needs more than that has
    // to check for it.
    EXPECT_EQ(kaldo::shell::string_arg(json{{"nom", ""}}, "autre_commande", "nom"), "");
}

// Labels take ASCII letters, digits and some punctuation such as - / : and _, but no dot, space,
// line break or accented letter. The length limits are inclusive: 128 bytes for a label and 256
// for an event name.
TEST(Names, LabelsAndEvents) {
    for (const auto* good : {"main", "a", "second-window", "win/1", "ns:win_2"}) EXPECT_TRUE(valid_label(good)) << good;
    for (const auto* bad : {"", "main window", "é", "a.b", "a\nb", "<main>"}) EXPECT_FALSE(valid_label(bad)) << bad;
    EXPECT_TRUE(valid_label(std::string(128, 'a')));
    EXPECT_FALSE(valid_label(std::string(129, 'a')));
    EXPECT_TRUE(valid_event_name("change-shop-requested"));
    EXPECT_TRUE(valid_event_name(std::string(256, 'e')));
    EXPECT_FALSE(valid_event_name(std::string(257, 'e')));
    EXPECT_FALSE(valid_event_name(""));
    EXPECT_FALSE(valid_event_name("change shop"));
}

// A missing label and a null one both mean the calling webview. A label of the wrong type is
// refused and does not fall back to the caller, so a malformed request cannot act on the caller's
// window by accident.
TEST(TargetLabel, DefaultsToTheCaller) {
    EXPECT_EQ(target_label(json::object(), "main"), "main");
    EXPECT_EQ(target_label(json{{"label", nullptr}}, "main"), "main");
    EXPECT_EQ(target_label(json{{"label", "other"}}, "main"), "other");
    EXPECT_FALSE(target_label(json{{"label", 3}}, "main").has_value());
}

// One set of arguments for read_listen_args. Accepted rows all use the event "ping", which the
// test body checks as a constant, so only the handler number varies.
struct ListenCase {
    const char* name;
    json args;
    std::optional<std::uint64_t> handler;  // nullopt: refused
};

void PrintTo(const ListenCase& c, std::ostream* out) { *out << c.name; }

class Listen : public testing::TestWithParam<ListenCase> {};

TEST_P(Listen, ReadsEventAndHandler) {
    const auto& c = GetParam();
    const auto read = read_listen_args(c.args);
    // Refused rows return here, because the checks below dereference both the row's handler and
    // the result.
    if (!c.handler) {
        EXPECT_FALSE(read.has_value());
        return;
    }
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->event, "ping");
    EXPECT_EQ(read->handler, *c.handler);
}

// Handler numbers come from JavaScript, where integers are exact only up to 2^53 - 1 =
// 9007199254740991; that value is accepted and the next one refused. Zero is a valid handler,
// which is why a refusal is written as nullopt and not as 0. Negative numbers, fractions and
// numbers sent as text are refused, not converted.
const std::array listen_cases = {
    ListenCase{"plain", json{{"event", "ping"}, {"handler", 7}}, 7},
    ListenCase{"zero", json{{"event", "ping"}, {"handler", 0}}, 0},
    ListenCase{"largest_safe_integer", json{{"event", "ping"}, {"handler", 9007199254740991ull}}, 9007199254740991ull},
    ListenCase{"beyond_safe_integer", json{{"event", "ping"}, {"handler", 9007199254740992ull}}, std::nullopt},
    ListenCase{"negative", json{{"event", "ping"}, {"handler", -1}}, std::nullopt},
    ListenCase{"fraction", json{{"event", "ping"}, {"handler", 1.5}}, std::nullopt},
    ListenCase{"string_handler", json{{"event", "ping"}, {"handler", "1"}}, std::nullopt},
    ListenCase{"no_handler", json{{"event", "ping"}}, std::nullopt},
    ListenCase{"no_event", json{{"handler", 1}}, std::nullopt},
    ListenCase{"event_not_a_string", json{{"event", 1}, {"handler", 1}}, std::nullopt},
    ListenCase{"bad_event_name", json{{"event", "ping pong"}, {"handler", 1}}, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Commands, Listen, testing::ValuesIn(listen_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// A missing payload is delivered as JSON null, so an event can be emitted without one and is not
// refused for it.
TEST(Emit, PayloadDefaultsToNull) {
    const auto emit = read_emit_args(json{{"event", "ping"}});
    ASSERT_TRUE(emit.has_value());
    EXPECT_TRUE(emit->payload.is_null());
    const auto with = read_emit_args(json{{"event", "ping"}, {"payload", {{"n", 1}}}});
    ASSERT_TRUE(with.has_value());
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // comma inside them would split the macro's arguments.
    EXPECT_EQ(with->payload, (json{{"n", 1}}));
}

// The target may be a bare label or an object whose "label" is used, so
// {"kind":"Webview","label":"side"} gives "side". Either way one label comes out. The bare form
// must also be a valid label, so "a b" is refused, and a missing target or event is an error with
// no default.
TEST(EmitTo, TargetForms) {
    const auto as_text = read_emit_to_args(json{{"target", "main"}, {"event", "ping"}});
    ASSERT_TRUE(as_text.has_value());
    EXPECT_EQ(as_text->target, "main");
    const auto as_object = read_emit_to_args(json{{"target", {{"kind", "Webview"}, {"label", "side"}}}, {"event", "ping"}});
    ASSERT_TRUE(as_object.has_value());
    EXPECT_EQ(as_object->target, "side");
    EXPECT_FALSE(read_emit_to_args(json{{"event", "ping"}}).has_value());
    EXPECT_FALSE(read_emit_to_args(json{{"target", 1}, {"event", "ping"}}).has_value());
    EXPECT_FALSE(read_emit_to_args(json{{"target", "a b"}, {"event", "ping"}}).has_value());
    EXPECT_FALSE(read_emit_to_args(json{{"target", "main"}}).has_value());
}

// Whole and fractional JSON numbers both fit, and negative ones are allowed. Text such as "10" is
// not converted, and one coordinate without the other is refused.
TEST(Point, NeedsTwoNumbers) {
    const auto p = read_point_args(json{{"x", 10}, {"y", -2.5}});
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->x, 10);
    EXPECT_EQ(p->y, -2.5);
    EXPECT_FALSE(read_point_args(json{{"x", 10}}).has_value());
    EXPECT_FALSE(read_point_args(json{{"x", "10"}, {"y", 1}}).has_value());
}

// Unlike a window label, the title may be empty and may contain spaces; only a missing key or a
// value that is not text is refused.
TEST(Title, IsRequiredText) {
    EXPECT_EQ(read_title_arg(json{{"title", "KALDO - Changer de magasin"}}), "KALDO - Changer de magasin");
    EXPECT_EQ(read_title_arg(json{{"title", ""}}), "");
    EXPECT_FALSE(read_title_arg(json::object()).has_value());
    EXPECT_FALSE(read_title_arg(json{{"title", 5}}).has_value());
}

// One set of arguments for read_window_spec, with the resulting address flattened to text so that
// both kinds of address fit one column.
struct SpecCase {
    const char* name;
    json args;
    const char* address;  // href or "app:<path>"; nullptr: refused
};

void PrintTo(const SpecCase& c, std::ostream* out) { *out << c.name; }

class Spec : public testing::TestWithParam<SpecCase> {};

TEST_P(Spec, ReadsTheAddress) {
    const auto& c = GetParam();
    const auto spec = read_window_spec(c.args);
    if (c.address == nullptr) {
        EXPECT_FALSE(spec.has_value());
        return;
    }
    ASSERT_TRUE(spec.has_value()) << spec.error();
    std::string address;
    // The address is either a path inside the application or a parsed URL. The "app:" prefix keeps
    // the two apart in the comparison, so a path wrongly read as a URL, or the reverse, fails the
    // test.
    if (const auto* path = std::get_if<AppPath>(&spec->address)) {
        address = "app:" + path->path;
    } else {
        address = std::get<kaldo::url::Url>(spec->address).href();
    }
    EXPECT_EQ(address, c.address);
}

const std::array spec_cases = {
    SpecCase{"default_page", json{{"label", "w"}}, "app:index.html"},
    SpecCase{"app_path", json{{"label", "w"}, {"url", "help.html"}}, "app:help.html"},
    SpecCase{"https", json{{"label", "w"}, {"url", "https://Shop.Kaldo.app"}}, "https://shop.kaldo.app/"},
    SpecCase{"http", json{{"label", "w"}, {"url", "http://127.0.0.1:8080/x"}}, "http://127.0.0.1:8080/x"},
    SpecCase{"local", json{{"label", "w"}, {"url", "kaldo://localhost/index.html"}}, "kaldo://localhost/index.html"},
    SpecCase{"file_refused", json{{"label", "w"}, {"url", "file:///etc/passwd"}}, nullptr},
    SpecCase{"javascript_refused", json{{"label", "w"}, {"url", "javascript:alert(1)"}}, nullptr},
    SpecCase{"data_refused", json{{"label", "w"}, {"url", "data:text/html,x"}}, nullptr},
    SpecCase{"url_not_text", json{{"label", "w"}, {"url", 3}}, nullptr},
    SpecCase{"no_label", json{{"url", "index.html"}}, nullptr},
    SpecCase{"bad_label", json{{"label", "two words"}}, nullptr},
    SpecCase{"zero_width", json{{"label", "w"}, {"width", 0}}, nullptr},
    SpecCase{"huge_height", json{{"label", "w"}, {"height", 1e9}}, nullptr},
    SpecCase{"width_text", json{{"label", "w"}, {"width", "800"}}, nullptr},
    SpecCase{"resizable_text", json{{"label", "w"}, {"resizable", "yes"}}, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Commands, Spec, testing::ValuesIn(spec_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// Every optional field is set to a value of its own, so a mix-up between fields shows. The height
// is fractional to prove that sizes are not rounded to whole numbers.
TEST(SpecFields, SizesTitleResizable) {
    const auto spec = read_window_spec(
        json{{"label", "w"}, {"title", "Créée"}, {"width", 640}, {"height", 480.4}, {"resizable", false}});
    ASSERT_TRUE(spec.has_value()) << spec.error();
    EXPECT_EQ(spec->label, "w");
    EXPECT_EQ(spec->title, "Créée");
    EXPECT_EQ(spec->width, 640);
    EXPECT_EQ(spec->height, 480.4);
    EXPECT_FALSE(spec->resizable);
}

}  // namespace
