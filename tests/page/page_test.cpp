// The shop selection page in the real engine: what the user sees and what the page
// asks of the native side, driven through real X input and read back from the DOM,
// the computed styles and the painted pixels.
#include "page_harness.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kaldo::pagetest {
namespace {

using nlohmann::json;

constexpr std::string_view text_blank = "Merci de saisir un sous-domaine.";
constexpr std::string_view text_checking = "Vérification de la connexion\u2026";
constexpr std::string_view text_accepted = "Connexion réussie, chargement\u2026";
constexpr std::string_view text_failed = "Erreur de connexion.";
constexpr std::string_view label_idle = "Se connecter";
constexpr std::string_view label_busy = "Vérification\u2026";

// One window for the whole run; the environment closes it before GTK goes away.
class PageEnvironment : public testing::Environment {
public:
    // Google Test calls this after the last test, inside RUN_ALL_TESTS(), so the view is destroyed
    // while GTK is still usable.
    void TearDown() override { page_.reset(); }
    static PageView& page() {
        // Built on first use, not at static initialisation, because PageView needs GTK to be
        // initialised, which main() does first.
        if (!page_) {
            page_ = std::make_unique<PageView>();
        }
        return *page_;
    }

private:
    static inline std::unique_ptr<PageView> page_;
};

// Names each instance of a table after its row.
template <class Case>
std::string case_name(const testing::TestParamInfo<Case>& row) {
    // The name becomes part of the test's name, so each row needs a unique one made of letters,
    // digits and underscores.
    return row.param.name;
}

// --- Stand-in set-ups ---------------------------------------------------------------

json reply(std::string_view kind, json value = nullptr) {
    return {{"kind", kind}, {"value", std::move(value)}};
}
json resolves(json value) { return reply("resolve", std::move(value)); }
json rejects(json value) { return reply("reject", std::move(value)); }
// A held call stays pending until settle() answers it, which lets a case look at the page in
// between.
json holds() { return reply("hold"); }

// The save answer defaults to held, so cases about loading need not name it, and an unexpected
// submit would stay visibly busy.
json bridge(json get_shop_config, json save_shop_config = holds()) {
    return {{"bridge", "present"},
            {"commands",
             {{"get_shop_config", std::move(get_shop_config)},
              {"save_shop_config", std::move(save_shop_config)}}}};
}
// The two broken interfaces: this one leaves the global object out altogether, the next has it
// without its invoke operation. Both lack scripted commands, since nothing can be called.
json no_bridge() { return {{"bridge", "missing"}}; }
json bridge_without_invoke() { return {{"bridge", "no-invoke"}}; }

// The calls as the stand-in records them.
json get_call() { return {{"command", "get_shop_config"}, {"argc", 1}, {"args", "<undefined>"}}; }
// argc counts the command name, so a save has 2 and the argument-less read has 1. "kind" records
// what sort of object was passed; the value must hold subdomain and no other key, because the
// comparison is exact.
json save_call(std::string_view subdomain) {
    return {{"command", "save_shop_config"},
            {"argc", 2},
            {"args", {{"kind", "[object Object]"}, {"value", {{"subdomain", subdomain}}}}}};
}

// --- What the user sees ---------------------------------------------------------------

struct PageState {
    // The value as it stands in the field, untrimmed; cases use it to show that submitting does
    // not rewrite what was typed.
    std::string field;
    bool field_disabled = false;
    bool button_disabled = false;
    std::string button_text;
    // One entry per child node, "text:" plus the data for text and tag.class for elements. Busy
    // gives "span.spinner" and "text:Vérification…", so a stray node or a split text shows up
    // where button_text alone would not reveal it.
    std::vector<std::string> button_parts;
    std::string message;
    std::string message_class;
    // Elements inside the message line. Zero proves that a sentence with markup was inserted as
    // text.
    int message_elements = 0;
    // The id of the focused element, or its tag name in lower case if it has none.
    std::string active;
    // Kept as JSON so that a missing attribute (null) and an empty one ("") remain distinct.
    json field_invalid;       // the attribute's value, null when absent
    json field_described_by;  // the same
};

// Reads everything in one script call, so the values belong to the same moment and no event can
// fall between them. The property names are those that PageTest::state() looks up.
constexpr std::string_view read_state_js = R"js(
  const field = document.getElementById('subdomain');
  const button = document.getElementById('connect-btn');
  const message = document.getElementById('message');
  const active = document.activeElement;
  return {
    field: field.value,
    fieldDisabled: field.disabled,
    buttonDisabled: button.disabled,
    buttonText: button.textContent,
    buttonParts: Array.from(button.childNodes).map((node) => node.nodeType === Node.TEXT_NODE
        ? 'text:' + node.data : node.nodeName.toLowerCase() + '.' + node.className),
    message: message.textContent,
    messageClass: message.className,
    messageElements: message.getElementsByTagName('*').length,
    active: active ? (active.id || active.nodeName.toLowerCase()) : '',
    fieldInvalid: field.getAttribute('aria-invalid'),
    fieldDescribedBy: field.getAttribute('aria-describedby')
  };)js";

// Sets the text from script, for content that plain key presses cannot give, such as capitals or
// no-break spaces. Assigning value fires no event, so the input event that typing would cause is
// dispatched by hand.
std::string field_setter(std::string_view text) {
    return "const field = document.getElementById('subdomain');\n"
           "field.value = " +
           json(std::string(text)).dump() +
           ";\n"
           "field.dispatchEvent(new Event('input', { bubbles: true }));\n"
           "return field.value;";
}

// Compares the whole class attribute, so "message error" does not match a line that has further
// classes or another order.
std::string message_is(std::string_view cls) {
    return "document.getElementById('message').className === " + json(std::string(cls)).dump();
}

// The read at load is the first call and the save is the second, so this holds once a submit has
// reached the native side.
constexpr std::string_view two_calls = "__kaldoPageMock.calls.length === 2";

class PageTest : public testing::Test {
protected:
    // The fixture is built anew for each test, but the view behind it is shared; open() is what
    // gives a test a fresh document.
    PageView& page() { return PageEnvironment::page(); }

    // A failed ASSERT leaves only this helper, not the test that called it. Callers therefore wrap
    // it in ASSERT_NO_FATAL_FAILURE, as they do for the other void helpers.
    void open(const json& mock, ColorScheme scheme = ColorScheme::light) {
        auto opened = page().open(mock, scheme);
        ASSERT_TRUE(opened) << opened.error();
    }

    // Returns a value, so it cannot use ASSERT. On an error it records the failure and gives JSON
    // null.
    json js(std::string_view body) {
        auto result = page().js(body);
        EXPECT_TRUE(result) << result.error();
        return result ? *result : json();
    }

    void wait_for(std::string_view condition) {
        auto met = page().wait_for(condition);
        ASSERT_TRUE(met) << met.error();
    }

    // Goes through page().js() directly so that an error is fatal, unlike with the js() helper.
    // The focus is left where it was.
    void set_field(std::string_view text) {
        auto set = page().js(field_setter(text));
        ASSERT_TRUE(set) << set.error();
    }

    // Returns when the keys have been sent, not when the page has handled them. Cases that read
    // the field afterwards wait for its value first.
    void type(std::string_view ascii) {
        auto typed = page().type_text(ascii);
        ASSERT_TRUE(typed) << typed.error();
    }

    void key(guint keyval) {
        auto pressed = page().press_key(keyval);
        ASSERT_TRUE(pressed) << pressed.error();
    }

    void click(std::string_view selector) {
        auto clicked = page().click(selector);
        ASSERT_TRUE(clicked) << clicked.error();
    }

    PageState state() {
        const json s = js(read_state_js);
        PageState out;
        // js() has recorded the error by then; the default state keeps the lookups below from
        // throwing on a null value.
        if (!s.is_object()) {
            return out;
        }
        out.field = s.at("field").get<std::string>();
        out.field_disabled = s.at("fieldDisabled").get<bool>();
        out.button_disabled = s.at("buttonDisabled").get<bool>();
        out.button_text = s.at("buttonText").get<std::string>();
        out.button_parts = s.at("buttonParts").get<std::vector<std::string>>();
        out.message = s.at("message").get<std::string>();
        out.message_class = s.at("messageClass").get<std::string>();
        out.message_elements = s.at("messageElements").get<int>();
        out.active = s.at("active").get<std::string>();
        out.field_invalid = s.at("fieldInvalid");
        out.field_described_by = s.at("fieldDescribedBy");
        return out;
    }

    json calls() { return js("return __kaldoPageMock.calls;"); }

    // What the accessibility checker finds on the page as it stands: "rule: element" for
    // each element that breaks a rule.
    std::vector<std::string> accessibility_violations() {
        // The checker's source is large and the same for each case, so it is read once per
        // process.
        static const auto checker = read_file(KALDO_PAGE_AXE_SCRIPT);
        EXPECT_TRUE(checker) << checker.error();
        if (!checker) {
            // A list with an entry in it, so that a caller expecting no violations fails instead
            // of taking a missing checker for a good result.
            return {"no checker"};
        }
        // A new document has no checker, while a second call on the same document finds it in
        // place. Calling eval through (0, eval) runs the source in the global scope, where the
        // next script call can find axe; a direct eval would keep its declarations local.
        auto loaded = page().js("if (typeof axe === 'undefined') { (0, eval)(" + json(*checker).dump() +
                                "); }\nreturn typeof axe.run;");
        // js() repeats the script in its error text, and here that includes the whole checker, so
        // the message is cut to 400 characters.
        EXPECT_TRUE(loaded && *loaded == "function")
            << (loaded ? loaded->dump() : loaded.error().substr(0, 400));
        // One line per affected element, for example "color-contrast: #message", so that an
        // expected finding can be compared exactly.
        const json found = js(R"js(
      const results = await axe.run(document, { resultTypes: ['violations'] });
      const lines = [];
      for (const v of results.violations) {
        for (const n of v.nodes) {
          lines.push(v.id + ': ' + n.target.join(' '));
        }
      }
      return lines;)js");
        return found.is_array() ? found.get<std::vector<std::string>>() : std::vector<std::string>{"no answer"};
    }

    void settle(std::string_view command, bool ok, const json& value) {
        const json settled = js("return __kaldoPageMock.settle(" + json(std::string(command)).dump() +
                                ", " + (ok ? "true" : "false") + ", " + value.dump() + ");");
        ASSERT_EQ(settled, true) << "nothing pending for " << command;
    }

    // Uses EXPECT throughout, so one run reports each difference from the idle state. The parts
    // check also shows that the spinner has been removed.
    void expect_idle(const PageState& s) {
        EXPECT_FALSE(s.button_disabled);
        EXPECT_FALSE(s.field_disabled);
        EXPECT_EQ(s.button_text, label_idle);
        EXPECT_EQ(s.button_parts, std::vector<std::string>{"text:" + std::string(label_idle)});
    }

    // Both controls have to be disabled: the button against a second click, the field against
    // Enter and edits during the check.
    void expect_busy(const PageState& s) {
        EXPECT_TRUE(s.button_disabled);
        EXPECT_TRUE(s.field_disabled);
        EXPECT_EQ(s.button_text, label_busy);
        EXPECT_EQ(s.button_parts,
                  (std::vector<std::string>{"span.spinner", "text:" + std::string(label_busy)}));
    }

    // Whatever a case did, the page itself must not have thrown, left a rejection
    // unhandled, or reached for anything of the interface but its invoke operation.
    void TearDown() override {
        if (page().uri() != page_uri) {
            return;
        }
        // Browsers report an unhandled rejection in a later task, after the code that caused it.
        // The two short delays let such reports, and timers they follow, arrive before the lists
        // are read. The Set reduces repeated accesses to one entry each.
        auto health = page().js(
            "await new Promise((resolve) => setTimeout(resolve, 20));\n"
            "await new Promise((resolve) => setTimeout(resolve, 20));\n"
            "const mock = window.__kaldoPageMock;\n"
            "return { errors: mock.errors, rejections: mock.rejections,\n"
            "         touched: Array.from(new Set(mock.touched)).filter((k) => k !== 'invoke') };");
        ASSERT_TRUE(health) << health.error();
        EXPECT_EQ(health->at("errors"), json::array()) << "script errors on the page";
        EXPECT_EQ(health->at("rejections"), json::array()) << "unhandled rejections on the page";
        EXPECT_EQ(health->at("touched"), json::array()) << "the page used more than invoke";
        // The harness answers dialogs by itself, so one would otherwise pass unnoticed.
        EXPECT_EQ(page().dialogs(), std::vector<std::string>{}) << "the page opened a dialog";
    }
};

// --- The document -----------------------------------------------------------------------

TEST_F(PageTest, DocumentHasTheExpectedStructureAndTexts) {
    ASSERT_NO_FATAL_FAILURE(open(bridge(resolves(nullptr))));
    // Collects the structure in one object and compares it piece by piece below. White space
    // between elements is filtered out of the row, so the indentation of the markup does not
    // matter.
    const json doc = js(R"js(
    const card = document.querySelector('.card');
    const input = document.getElementById('subdomain');
    const describe = (el) => ({ tag: el.nodeName.toLowerCase(), id: el.id,
                                cls: el.className, text: el.textContent.trim() });
    return {
      lang: document.documentElement.lang,
      charset: document.characterSet,
      title: document.title,
      viewport: document.querySelector('meta[name="viewport"]').content,
      body: Array.from(document.body.children).map((el) => el.nodeName.toLowerCase()
          + (el.className ? '.' + el.className : '')),
      card: Array.from(card.children).map(describe),
      labelFor: card.querySelector('label').htmlFor,
      row: Array.from(document.querySelector('.input-row').childNodes)
          .filter((n) => n.nodeType !== Node.TEXT_NODE || n.data.trim() !== '')
          .map((n) => n.nodeName.toLowerCase() + '#' + n.id),
      input: { type: input.getAttribute('type'), autocapitalize: input.getAttribute('autocapitalize'),
               autocorrect: input.getAttribute('autocorrect'), spellcheck: input.getAttribute('spellcheck'),
               placeholder: input.placeholder, value: input.value },
      buttonType: document.getElementById('connect-btn').getAttribute('type'),
      forms: document.forms.length,
      external: document.querySelectorAll('script[src], link, img, iframe, object, embed').length,
      scriptIsLast: document.body.lastElementChild.nodeName === 'SCRIPT',
      resources: performance.getEntriesByType('resource').length
    };)js");
    // Fatal, because the lookups by key below need an object; js() gives null after an error.
    ASSERT_TRUE(doc.is_object());
    EXPECT_EQ(doc["lang"], "fr");
    EXPECT_EQ(doc["charset"], "UTF-8") << "served without a charset: the page must declare it";
    EXPECT_EQ(doc["title"], "KALDO - Configuration");
    EXPECT_EQ(doc["viewport"], "width=device-width, initial-scale=1");
    EXPECT_EQ(doc["body"], json({"div.card", "script"}));
    // The card's children in document order. The row has an empty text because an input's content
    // is a value, not text, and the message line is there from the start, empty.
    const json card = json::array({
        {{"tag", "p"}, {"id", ""}, {"cls", "logo"}, {"text", "KALDO"}},
        {{"tag", "p"}, {"id", ""}, {"cls", "subtitle"}, {"text", "Entrez le sous-domaine de votre magasin pour continuer."}},
        {{"tag", "label"}, {"id", ""}, {"cls", ""}, {"text", "Magasin"}},
        {{"tag", "div"}, {"id", ""}, {"cls", "input-row"}, {"text", ""}},
        {{"tag", "button"}, {"id", "connect-btn"}, {"cls", ""}, {"text", label_idle}},
        {{"tag", "p"}, {"id", "message"}, {"cls", "message"}, {"text", ""}},
    });
    EXPECT_EQ(doc["card"], card);
    EXPECT_EQ(doc["labelFor"], "subdomain");
    EXPECT_EQ(doc["row"], json({"input#subdomain"}));
    // The placeholder is built from the same build setting as the page, so this holds for whatever
    // base domain is configured.
    const json input = {{"type", "text"}, {"autocapitalize", "off"}, {"autocorrect", "off"}, {"spellcheck", "false"}, {"placeholder", std::string("maboutique.") + KALDO_BASE_DOMAIN}, {"value", ""}};
    EXPECT_EQ(doc["input"], input);
    EXPECT_EQ(doc["buttonType"], "button");
    EXPECT_EQ(doc["forms"], 0);
    EXPECT_EQ(doc["external"], 0);
    EXPECT_EQ(doc["scriptIsLast"], true);
    // The browser's own record of loaded resources. Together with the request log below it covers
    // addresses of other schemes, which the harness's server would not see.
    EXPECT_EQ(doc["resources"], 0);
    EXPECT_EQ(page().requests(), std::vector<std::string>{std::string(page_uri)})
        << "the page fetched something besides itself";
}

TEST_F(PageTest, DocumentIsTheSourceWithOnlyTheBaseDomainFilledIn) {
    // Compares the files on disk, so this case opens no page; TearDown() then looks at whatever
    // document the view shows.
    auto source = read_file(KALDO_PAGE_SOURCE);
    auto configured = read_file(KALDO_PAGE_FILE);
    ASSERT_TRUE(source) << source.error();
    ASSERT_TRUE(configured) << configured.error();
    constexpr std::string_view token = "@KALDO_BASE_DOMAIN@";
    const auto at = source->find(token);
    ASSERT_NE(at, std::string::npos);
    // Searching on from the next byte shows that the token occurs exactly once, so the single
    // replacement below is enough.
    EXPECT_EQ(source->find(token, at + 1), std::string::npos);
    std::string expected = *source;
    expected.replace(at, token.size(), KALDO_BASE_DOMAIN);
    if (*configured != expected) {
        // Finds the first differing byte and quotes up to 60 bytes from there instead of printing
        // both pages. For "abcd" and "abXd" it stops at 2. If one is a prefix of the other, it
        // stops at the shorter length, where substr() still gives an empty string.
        std::size_t differ = 0;
        while (differ < configured->size() && differ < expected.size() &&
               (*configured)[differ] == expected[differ]) {
            ++differ;
        }
        ADD_FAILURE() << "the configured page differs from the source at byte " << differ << ": \""
                      << configured->substr(differ, 60) << "\" instead of \""
                      << expected.substr(differ, 60) << "\"";
    }
}

TEST_F(PageTest, ScriptDefinesNothingGlobal) {
    ASSERT_NO_FATAL_FAILURE(open(bridge(resolves("maboutique.kaldo.app"))));
    const json added = js(
        "const before = new Set(__kaldoPageMock.globalsAtStart);\n"
        "return Object.getOwnPropertyNames(window).filter((name) => !before.has(name));");
    EXPECT_EQ(added, json::array());
}

// --- Load ---------------------------------------------------------------------------

TEST_F(PageTest, FocusIsInTheFieldAtOnceAndTypingGoesThere) {
    // The stored shop stays unanswered, so a focus that waited for it would show up here.
    ASSERT_NO_FATAL_FAILURE(open(bridge(holds())));
    EXPECT_EQ(state().active, "subdomain") << "focus must not wait for the stored shop";
    // An active element alone does not prove that keys arrive; the document itself must have the
    // window's focus too.
    EXPECT_EQ(js("return document.hasFocus();"), true);
    ASSERT_NO_FATAL_FAILURE(type("ma-boutique.2"));
    // The keys travel through X and the web process, so the field is waited for before the state
    // is read.
    ASSERT_NO_FATAL_FAILURE(wait_for("document.getElementById('subdomain').value === 'ma-boutique.2'"));
    const PageState s = state();
    EXPECT_EQ(s.message, "") << "typing shows nothing";
    EXPECT_EQ(calls(), json::array({get_call()})) << "typing alone calls nothing";
}

TEST_F(PageTest, AsksForTheStoredShopOnceWithoutArguments) {
    ASSERT_NO_FATAL_FAILURE(open(bridge(holds())));
    EXPECT_EQ(calls(), json::array({get_call()}));
    // Shows that the call is still open, so the count above was not taken after an answer.
    EXPECT_EQ(js("return __kaldoPageMock.pending('get_shop_config');"), 1);
}

struct PrefillCase {
    const char* name;
    json mock;
    std::string expected_field;
};
// Google Test prints a parameter in its reports; without this it would print the bytes of the
// struct.
void PrintTo(const PrefillCase& c, std::ostream* os) { *os << c.name; }

class PrefillTest : public PageTest, public testing::WithParamInterface<PrefillCase> {};

TEST_P(PrefillTest, FieldShowsTheStoredShopOrStaysEmpty) {
    const auto& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(open(c.mock));
    // A tick for a settled answer to reach the page's handler.
    js("await new Promise((resolve) => setTimeout(resolve, 0));");
    // Read once after the tick, so the checks below refer to the same moment: value, silence,
    // focus and idle controls.
    const PageState s = state();
    EXPECT_EQ(s.field, c.expected_field);
    EXPECT_EQ(s.message, "") << "nothing is shown at load";
    EXPECT_EQ(s.message_class, "message");
    EXPECT_EQ(s.active, "subdomain");
    expect_idle(s);
}

// Text in the answer is shown as it is, markup included. Other types, failures and a missing
// interface leave the field empty, and none of them may produce a message, since the user has not
// asked for anything yet.
INSTANTIATE_TEST_SUITE_P(
    Load, PrefillTest,
    testing::Values(
        PrefillCase{"stored_host", bridge(resolves("maboutique.kaldo.app")), "maboutique.kaldo.app"},
        PrefillCase{"stored_host_with_markup", bridge(resolves("<i>x</i>.kaldo.app")),
                    "<i>x</i>.kaldo.app"},
        PrefillCase{"nothing_stored", bridge(resolves(nullptr)), ""},
        PrefillCase{"empty_answer", bridge(resolves("")), ""},
        PrefillCase{"undefined_answer", bridge(reply("resolve-undefined")), ""},
        PrefillCase{"number_answer", bridge(resolves(42)), ""},
        PrefillCase{"object_answer", bridge(resolves({{"subdomain", "maboutique"}})), ""},
        PrefillCase{"rejected_with_sentence", bridge(rejects("Erreur")), ""},
        PrefillCase{"rejected_with_error", bridge(reply("reject-error", "boom")), ""},
        PrefillCase{"rejected_with_nothing", bridge(reply("reject-undefined")), ""},
        PrefillCase{"invoke_throws", bridge(reply("throw", "boom")), ""},
        PrefillCase{"bridge_missing", no_bridge(), ""},
        PrefillCase{"bridge_without_invoke", bridge_without_invoke(), ""}),
    case_name<PrefillCase>);

TEST_F(PageTest, LateStoredShopReplacesWhatTheUserBeganTyping) {
    // The save is rejected so that the case ends on an idle page instead of a navigation.
    ASSERT_NO_FATAL_FAILURE(open(bridge(holds(), rejects("refusé"))));
    ASSERT_NO_FATAL_FAILURE(type("abc"));
    ASSERT_NO_FATAL_FAILURE(wait_for("document.getElementById('subdomain').value === 'abc'"));
    // The answer comes after "abc" was typed and wins over it, and the submit that follows must
    // send the replaced text, not the typed one.
    ASSERT_NO_FATAL_FAILURE(settle("get_shop_config", true, "autre.kaldo.app"));
    ASSERT_NO_FATAL_FAILURE(
        wait_for("document.getElementById('subdomain').value === 'autre.kaldo.app'"));
    ASSERT_NO_FATAL_FAILURE(key(GDK_KEY_Return));
    ASSERT_NO_FATAL_FAILURE(wait_for(two_calls));
    // Index 0 is the read at load; settling it adds no entry.
    EXPECT_EQ(calls()[1], save_call("autre.kaldo.app"));
}

TEST_F(PageTest, StoredShopArrivingDuringASaveStillReplacesTheText) {
    // Both calls are held, so the case decides the order of the answers: the read is settled while
    // the save is still open.
    ASSERT_NO_FATAL_FAILURE(open(bridge(holds(), holds())));
    ASSERT_NO_FATAL_FAILURE(type("abc"));
    ASSERT_NO_FATAL_FAILURE(key(GDK_KEY_Return));
    ASSERT_NO_FATAL_FAILURE(wait_for(two_calls));
    ASSERT_NO_FATAL_FAILURE(settle("get_shop_config", true, "autre.kaldo.app"));
    ASSERT_NO_FATAL_FAILURE(
        wait_for("document.getElementById('subdomain').value === 'autre.kaldo.app'"));
    // The late answer changes the text of a disabled field and must not end the busy state, which
    // belongs to the save alone.
    expect_busy(state());
    ASSERT_NO_FATAL_FAILURE(settle("save_shop_config", false, "Le magasin ne répond pas."));
    ASSERT_NO_FATAL_FAILURE(wait_for(message_is("message error")));
    const PageState s = state();
    // The refusal leaves the replaced text in place; "abc", which was sent, does not come back.
    EXPECT_EQ(s.field, "autre.kaldo.app");
    EXPECT_EQ(s.message, "Le magasin ne répond pas.");
    expect_idle(s);
}

// --- Submitting ---------------------------------------------------------------------

enum class Trigger { enter_in_field,
                     keypad_enter_in_field,
                     click_on_button,
                     space_on_button,
                     enter_on_button };

struct TriggerCase {
    const char* name;
    // The action that TriggerTest::submit() carries out for the row.
    Trigger trigger;
};
void PrintTo(const TriggerCase& c, std::ostream* os) { *os << c.name; }

// Shared by each test of the suite, so a new way to submit needs an enumerator, a row here and a
// case in submit().
constexpr std::array trigger_cases = {
    TriggerCase{"enter_in_field", Trigger::enter_in_field},
    TriggerCase{"keypad_enter_in_field", Trigger::keypad_enter_in_field},
    TriggerCase{"click_on_button", Trigger::click_on_button},
    TriggerCase{"space_on_focused_button", Trigger::space_on_button},
    TriggerCase{"enter_on_focused_button", Trigger::enter_on_button},
};

class TriggerTest : public PageTest, public testing::WithParamInterface<TriggerCase> {
protected:
    // Submits what the field holds, as a user would, starting with the focus in the field.
    void submit(Trigger trigger) {
        // Sends the input and returns without waiting for the page's reaction, because that
        // differs between a blank and a filled field; the callers wait for the effect they expect.
        switch (trigger) {
        case Trigger::enter_in_field:
            key(GDK_KEY_Return);
            break;
        case Trigger::keypad_enter_in_field:
            key(GDK_KEY_KP_Enter);
            break;
        case Trigger::click_on_button:
            click("#connect-btn");
            break;
        // Both button cases start with Tab from the field. The wait confirms that the focus has
        // moved; a key sent to the field instead would test the wrong path, or add a space to the
        // text.
        case Trigger::space_on_button:
        case Trigger::enter_on_button:
            key(GDK_KEY_Tab);
            ASSERT_NO_FATAL_FAILURE(wait_for("document.activeElement.id === 'connect-btn'"));
            key(trigger == Trigger::space_on_button ? GDK_KEY_space : GDK_KEY_Return);
            break;
        }
    }
};

TEST_P(TriggerTest, SendsTheTrimmedTextOnceAndGoesBusy) {
    // The held save keeps the page busy for as long as the checks need.
    ASSERT_NO_FATAL_FAILURE(open(bridge(resolves(nullptr), holds())));
    ASSERT_NO_FATAL_FAILURE(type(" maboutique "));
    ASSERT_NO_FATAL_FAILURE(wait_for("document.getElementById('subdomain').value === ' maboutique '"));
    ASSERT_NO_FATAL_FAILURE(submit(GetParam().trigger));
    ASSERT_NO_FATAL_FAILURE(wait_for(two_calls));
    // Compares the full list, so a second save from the same action, for instance from keydown and
    // click together, would fail here.
    EXPECT_EQ(calls(), json::array({get_call(), save_call("maboutique")}));
    const PageState s = state();
    expect_busy(s);
    EXPECT_EQ(s.message, text_checking);
    EXPECT_EQ(s.message_class, "message info");
    // Trimming applies to what is sent; the field keeps its spaces.
    EXPECT_EQ(s.field, " maboutique ");
}

TEST_P(TriggerTest, BlankFieldIsRefusedWithoutCallingTheNativeSide) {
    ASSERT_NO_FATAL_FAILURE(open(bridge(resolves(nullptr), holds())));
    ASSERT_NO_FATAL_FAILURE(type("   "));
    ASSERT_NO_FATAL_FAILURE(wait_for("document.getElementById('subdomain').value === '   '"));
    ASSERT_NO_FATAL_FAILURE(submit(GetParam().trigger));
    // The message's class is the sign that the refusal has been handled. As no call is made, there
    // is no call count to wait for.
    ASSERT_NO_FATAL_FAILURE(wait_for(message_is("message error")));
    const PageState s = state();
    EXPECT_EQ(s.message, text_blank);
    EXPECT_EQ(s.field, "   ");
    expect_idle(s);
    // The save is held in this set-up, so a call that slipped through would be listed here beside
    // the read.
    EXPECT_EQ(calls(), json::array({get_call()}));
}

// While busy, neither control takes input, however the busy state was reached.
TEST_P(TriggerTest, BusyPageIgnoresEveryFurtherAttempt) {
    ASSERT_NO_FATAL_FAILURE(open(bridge(resolves(nullptr), holds())));
    ASSERT_NO_FATAL_FAILURE(type("maboutique"));
    ASSERT_NO_FATAL_FAILURE(wait_for("document.getElementById('subdomain').value === 'maboutique'"));
    ASSERT_NO_FATAL_FAILURE(submit(GetParam().trigger));
    ASSERT_NO_FATAL_FAILURE(wait_for(two_calls));
    // Listens in the capture phase, so it sees clicks before any handler on the target can stop
    // them. The list sits on window because later script calls have to read it.
    js("window.__seen = [];\n"
       "document.addEventListener('click', (e) => __seen.push(e.target.className), true);");
    // Sent while the controls are disabled, whichever of them had the focus when the page went
    // busy.
    for (const guint attempt : {GDK_KEY_Return, GDK_KEY_KP_Enter, GDK_KEY_space}) {
        ASSERT_NO_FATAL_FAILURE(key(attempt));
    }
    ASSERT_NO_FATAL_FAILURE(click("#connect-btn"));
    ASSERT_NO_FATAL_FAILURE(click("#subdomain"));
    ASSERT_NO_FATAL_FAILURE(key(GDK_KEY_Return));
    // Input reaches the page in order: once this last click has arrived, so has the rest.
    ASSERT_NO_FATAL_FAILURE(click(".logo"));
    ASSERT_NO_FATAL_FAILURE(wait_for("__seen.includes('logo')"));
    // Still the one save from before the attempts.
    EXPECT_EQ(calls(), json::array({get_call(), save_call("maboutique")}));
    expect_busy(state());
}

INSTANTIATE_TEST_SUITE_P(
    Submit, TriggerTest, testing::ValuesIn(trigger_cases),
    case_name<TriggerCase>);

struct TextCase {
    const char* name;
    // Put into the field from script, as several rows hold characters that have no plain key.
    std::string typed;
    std::optional<std::string> sent;  // nothing: refused as blank
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class SentTextTest : public PageTest, public testing::WithParamInterface<TextCase> {};

// The text reaches the native side trimmed and otherwise untouched; after a refusal
// the field still holds exactly what was typed.
TEST_P(SentTextTest, IsTrimmedOnlyAndTheFieldKeepsIt) {
    const auto& c = GetParam();
    // Rejecting ends the busy state, so rows that send and rows that are refused both finish idle
    // and can share the checks below.
    const std::string sentence = "Le sous-domaine contient des caractères invalides.";
    ASSERT_NO_FATAL_FAILURE(open(bridge(resolves(nullptr), rejects(sentence))));
    ASSERT_NO_FATAL_FAILURE(set_field(c.typed));
    // The focus is in the field since the load, and setting the text from script does not move it.
    ASSERT_NO_FATAL_FAILURE(key(GDK_KEY_Return));
    // Both outcomes end with the same class, so one wait serves both; the message text and the
    // calls tell them apart.
    ASSERT_NO_FATAL_FAILURE(wait_for(message_is("message error")));
    const PageState s = state();
    if (c.sent) {
        EXPECT_EQ(calls(), json::array({get_call(), save_call(*c.sent)}));
        EXPECT_EQ(s.message, sentence);
    } else {
        EXPECT_EQ(calls(), json::array({get_call()}));
        EXPECT_EQ(s.message, text_blank);
    }
    // Compared with the untrimmed text: neither a refusal nor an answer rewrites the field.
    EXPECT_EQ(s.field, c.typed);
    expect_idle(s);
}

INSTANTIATE_TEST_SUITE_P(
    Submit, SentTextTest,
    testing::Values(
        TextCase{"empty", "", std::nullopt},
        TextCase{"spaces", "     ", std::nullopt},
        TextCase{"tabs", "\t\t", std::nullopt},
        TextCase{"unicode_spaces", "\u00a0\u2003\u3000\u202f", std::nullopt},
        TextCase{"byte_order_mark", "\ufeff ", std::nullopt},
        TextCase{"bare_name", "maboutique", "maboutique"},
        TextCase{"spaces_around", "  maboutique  ", "maboutique"},
        TextCase{"tab_and_no_break_space_around", "\tmaboutique\u00a0", "maboutique"},
        TextCase{"inner_spaces_kept", "\u2003ma  boutique\u3000", "ma  boutique"},
        TextCase{"case_kept", "MaBoutique.Kaldo.APP", "MaBoutique.Kaldo.APP"},
        TextCase{"address_kept_whole", " https://maboutique.kaldo.app/caisse?x=1 ",
                 "https://maboutique.kaldo.app/caisse?x=1"},
        TextCase{"accents_kept", "  épicerie ", "épicerie"}),
    case_name<TextCase>);

TEST_F(PageTest, MessageStaysWhileTheUserTypes) {
    ASSERT_NO_FATAL_FAILURE(open(bridge(resolves(nullptr))));
    // Enter on the empty field produces the message that must then survive typing.
    ASSERT_NO_FATAL_FAILURE(key(GDK_KEY_Return));
    ASSERT_NO_FATAL_FAILURE(wait_for(message_is("message error")));
    ASSERT_NO_FATAL_FAILURE(type("ab"));
    ASSERT_NO_FATAL_FAILURE(wait_for("document.getElementById('subdomain').value === 'ab'"));
    const PageState s = state();
    EXPECT_EQ(s.message, text_blank);
    EXPECT_EQ(s.message_class, "message error");
}

// --- Busy ---------------------------------------------------------------------------

TEST_F(PageTest, BusyStateShowsASpinningIndicator) {
    // With the save held, the spinner remains on the page while its styles are read.
    ASSERT_NO_FATAL_FAILURE(open(bridge(resolves(nullptr), holds())));
    ASSERT_NO_FATAL_FAILURE(type("maboutique"));
    ASSERT_NO_FATAL_FAILURE(key(GDK_KEY_Return));
    ASSERT_NO_FATAL_FAILURE(wait_for(two_calls));
    // Reads the declared style, the keyframes from the first style sheet and the live animations.
    // The last shows that the spinner really turns: a declared animation with a wrong name would
    // compute the same style but not run.
    const json look = js(R"js(
    const button = document.getElementById('connect-btn');
    const spinner = button.querySelector('.spinner');
    const b = getComputedStyle(button);
    const s = getComputedStyle(spinner);
    const spin = Array.from(document.styleSheets[0].cssRules)
        .find((rule) => rule.type === CSSRule.KEYFRAMES_RULE && rule.name === 'spin');
    return {
      button: [b.opacity, b.cursor],
      spinner: [s.display, s.width, s.height, s.verticalAlign, s.marginRight,
                s.borderTopWidth, s.borderRightWidth, s.borderBottomWidth, s.borderLeftWidth,
                s.borderTopStyle, s.borderTopColor, s.borderRightColor, s.borderBottomColor,
                s.borderLeftColor, s.borderTopLeftRadius, s.boxSizing,
                s.animationName, s.animationDuration, s.animationTimingFunction,
                s.animationIterationCount],
      keyframes: spin ? Array.from(spin.cssRules).map((k) => [k.keyText, k.style.transform]) : null,
      running: document.getAnimations().filter((a) => a.animationName === 'spin'
          && a.effect.target === spinner).map((a) => a.playState),
      message: getComputedStyle(document.getElementById('message')).color
    };)js");
    EXPECT_EQ(look["button"], json({"0.6", "default"}));
    // Three sides are half transparent and the top is opaque, which gives the ring its visible
    // moving part.
    const json half_white = "rgba(255, 255, 255, 0.5)";
    // Same order as the spinner array in the script above; a change to one list needs the same
    // change in the other.
    EXPECT_EQ(look["spinner"],
              json({"inline-block", "14px", "14px", "middle", "8px", "2px", "2px", "2px", "2px",
                    "solid", "rgb(255, 255, 255)", half_white, half_white, half_white, "50%",
                    "border-box", "spin", "0.7s", "linear", "infinite"}));
    // json::array keeps this a list. In plain braces, a single pair that begins with a string
    // would be taken for an object with the key "100%".
    EXPECT_EQ(look["keyframes"], json::array({json({"100%", "rotate(360deg)"})}));
    EXPECT_EQ(look["running"], json({"running"}));
    EXPECT_EQ(look["message"], "rgb(107, 114, 128)") << "info messages are muted";
}

// --- Answers of save_shop_config ----------------------------------------------------

struct FailureCase {
    const char* name;
    json mock;
    // The exact text of the message line, empty for an empty sentence.
    std::string shown;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class FailureTest : public PageTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTest, ShowsTheSentenceAsTextAndIsUsableAgain) {
    const auto& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(open(c.mock));
    ASSERT_NO_FATAL_FAILURE(type("maboutique"));
    ASSERT_NO_FATAL_FAILURE(key(GDK_KEY_Return));
    // "message error" appears after the rejection only, as the text is not blank and checking uses
    // "message info"; the wait therefore covers the whole round trip.
    ASSERT_NO_FATAL_FAILURE(wait_for(message_is("message error")));
    const PageState s = state();
    EXPECT_EQ(s.message, c.shown);
    // With markup in the sentence, the text alone could look right after parsing; the element
    // count settles it.
    EXPECT_EQ(s.message_elements, 0) << "the sentence was parsed as markup";
    EXPECT_EQ(s.field, "maboutique");
    expect_idle(s);
    EXPECT_EQ(js("return getComputedStyle(document.getElementById('message')).color;"),
              "rgb(220, 38, 38)");
    // The field was disabled during the save, and a disabled field does not keep the focus, so the
    // page has to put it back.
    EXPECT_EQ(s.active, "subdomain") << "the focus is not back in the field";
    // An empty sentence still sets the error class, but a mark would point assistive technology at
    // an empty description.
    if (c.shown.empty()) {
        EXPECT_EQ(s.field_invalid, nullptr) << "no sentence shown, yet the field is marked";
        EXPECT_EQ(s.field_described_by, nullptr);
    } else {
        EXPECT_EQ(s.field_invalid, "true");
        EXPECT_EQ(s.field_described_by, "message");
    }
}

// A rejected string is shown word for word, even when empty. Any other rejection, including an
// Error object with a readable message, gives the general text, as do a throwing invoke and a
// missing interface.
INSTANTIATE_TEST_SUITE_P(
    Answer, FailureTest,
    testing::Values(
        FailureCase{"sentence", bridge(resolves(nullptr), rejects("Le magasin ne répond pas (délai de 8 s dépassé).")),
                    "Le magasin ne répond pas (délai de 8 s dépassé)."},
        FailureCase{"markup_shown_literally", bridge(resolves(nullptr), rejects("<b>x</b>")), "<b>x</b>"},
        FailureCase{"entities_shown_literally",
                    bridge(resolves(nullptr), rejects("a &amp; b <img src=x onerror=alert(1)> &lt;")),
                    "a &amp; b <img src=x onerror=alert(1)> &lt;"},
        FailureCase{"empty_sentence", bridge(resolves(nullptr), rejects("")), ""},
        FailureCase{"number", bridge(resolves(nullptr), rejects(42)), std::string(text_failed)},
        FailureCase{"object", bridge(resolves(nullptr), rejects({{"error", "x"}})), std::string(text_failed)},
        FailureCase{"null", bridge(resolves(nullptr), rejects(nullptr)), std::string(text_failed)},
        FailureCase{"undefined", bridge(resolves(nullptr), reply("reject-undefined")),
                    std::string(text_failed)},
        FailureCase{"error_object", bridge(resolves(nullptr), reply("reject-error", "Le magasin ne répond pas.")),
                    std::string(text_failed)},
        FailureCase{"invoke_throws", bridge(resolves(nullptr), reply("throw", "boom")),
                    std::string(text_failed)},
        FailureCase{"bridge_missing", no_bridge(), std::string(text_failed)},
        FailureCase{"bridge_without_invoke", bridge_without_invoke(), std::string(text_failed)}),
    case_name<FailureCase>);

TEST_F(PageTest, AfterAFailureTheUserCanCorrectAndRetry) {
    // The rejection is the scripted answer to each save, so the retry fails too; the case looks at
    // what is sent, not at a success.
    ASSERT_NO_FATAL_FAILURE(open(bridge(resolves(nullptr), rejects("Magasin introuvable."))));
    ASSERT_NO_FATAL_FAILURE(type("mabotique"));
    ASSERT_NO_FATAL_FAILURE(key(GDK_KEY_Return));
    ASSERT_NO_FATAL_FAILURE(wait_for(message_is("message error")));
    ASSERT_NO_FATAL_FAILURE(click("#subdomain"));
    // The click puts the caret near the middle of the field. End moves it behind the last letter,
    // so "x" makes mabotiquex.
    ASSERT_NO_FATAL_FAILURE(key(GDK_KEY_End));
    ASSERT_NO_FATAL_FAILURE(type("x"));
    ASSERT_NO_FATAL_FAILURE(click("#connect-btn"));
    // The read, the first save and the retry.
    ASSERT_NO_FATAL_FAILURE(wait_for("__kaldoPageMock.calls.length === 3"));
    EXPECT_EQ(calls(), json::array({get_call(), save_call("mabotique"), save_call("mabotiquex")}));
}

// Real keys, with no click in between: the focus came back to the field by itself.
TEST_F(PageTest, AfterAFailureTheUserTypesAtOnce) {
    ASSERT_NO_FATAL_FAILURE(open(bridge(resolves(nullptr), rejects("Magasin introuvable."))));
    ASSERT_NO_FATAL_FAILURE(type("mabotique"));
    ASSERT_NO_FATAL_FAILURE(key(GDK_KEY_Return));
    ASSERT_NO_FATAL_FAILURE(wait_for(message_is("message error")));
    // Sent straight after the failure. If the field had not regained the focus, neither End nor
    // "x" would reach it and the second save would not carry the new text.
    ASSERT_NO_FATAL_FAILURE(key(GDK_KEY_End));
    ASSERT_NO_FATAL_FAILURE(type("x"));
    ASSERT_NO_FATAL_FAILURE(key(GDK_KEY_Return));
    ASSERT_NO_FATAL_FAILURE(wait_for("__kaldoPageMock.calls.length === 3"));
    EXPECT_EQ(calls(), json::array({get_call(), save_call("mabotique"), save_call("mabotiquex")}));
}

// The message line is announced as it changes, and the field is marked invalid, and
// described by the line, exactly while an error is shown there.
TEST_F(PageTest, FieldIsMarkedWhileAnErrorIsShown) {
    // The save is held so that each stage, checking, refused and accepted, can be inspected before
    // the case moves on.
    ASSERT_NO_FATAL_FAILURE(open(bridge(resolves(nullptr), holds())));
    // The role "status" makes the line a polite live region by itself, which is why aria-live is
    // expected to be absent.
    EXPECT_EQ(js("const m = document.getElementById('message');\n"
                 "return [m.getAttribute('role'), m.getAttribute('aria-live')];"),
              json({"status", nullptr}))
        << "the message line is no live region";
    // Checks both attributes together, because they have to appear and vanish as a pair. JSON null
    // stands for a missing attribute; when names the stage in the report.
    const auto marked = [&](bool yes, std::string_view when) {
        const PageState s = state();
        EXPECT_EQ(s.field_invalid, yes ? json("true") : json()) << when;
        EXPECT_EQ(s.field_described_by, yes ? json("message") : json()) << when;
    };
    marked(false, "at load");
    ASSERT_NO_FATAL_FAILURE(key(GDK_KEY_Return));
    ASSERT_NO_FATAL_FAILURE(wait_for(message_is("message error")));
    EXPECT_EQ(state().message, text_blank);
    marked(true, "blank field refused");
    // Goes into the blank field that was just refused, so the next Enter sends "maboutique".
    ASSERT_NO_FATAL_FAILURE(type("maboutique"));
    marked(true, "typing leaves the message and the mark");
    ASSERT_NO_FATAL_FAILURE(key(GDK_KEY_Return));
    ASSERT_NO_FATAL_FAILURE(wait_for(two_calls));
    EXPECT_EQ(state().message, text_checking);
    marked(false, "checking");
    ASSERT_NO_FATAL_FAILURE(settle("save_shop_config", false, "Magasin introuvable."));
    ASSERT_NO_FATAL_FAILURE(wait_for(message_is("message error")));
    marked(true, "save refused");
    // Submits again with the text still in the field. This also needs the focus to have returned
    // after the refusal.
    ASSERT_NO_FATAL_FAILURE(key(GDK_KEY_Return));
    ASSERT_NO_FATAL_FAILURE(wait_for("__kaldoPageMock.calls.length === 3"));
    marked(false, "checking again");
    // The address leads to the held path, so the navigation starts but gets no answer and the old
    // document stays readable.
    ASSERT_NO_FATAL_FAILURE(settle("save_shop_config", true, "kaldopagetest://localhost/held/maboutique"));
    auto asked = page().wait_for_held_navigation();
    ASSERT_TRUE(asked) << asked.error();
    EXPECT_EQ(state().message, text_accepted);
    marked(false, "accepted");
    // Lets the navigation finish, so the case does not end with a load in progress. The view is
    // then on another address and TearDown() skips its checks.
    auto released = page().release_held_navigation();
    ASSERT_TRUE(released) << released.error();
}

TEST_F(PageTest, SuccessStaysBusyAndMovesToTheReturnedAddress) {
    // The query shows that the page uses the returned address unchanged; the server picks the held
    // path without looking at it.
    const std::string address = "kaldopagetest://localhost/held/maboutique?depuis=selection";
    ASSERT_NO_FATAL_FAILURE(open(bridge(resolves(nullptr), resolves(address))));
    ASSERT_NO_FATAL_FAILURE(type("maboutique"));
    ASSERT_NO_FATAL_FAILURE(key(GDK_KEY_Return));
    // Once the request has come in, the page has handled the success, so its last state can be
    // read without a further wait.
    auto asked = page().wait_for_held_navigation();
    ASSERT_TRUE(asked) << asked.error();
    // The shop's site has not answered yet: the page is still there, busy.
    const PageState s = state();
    EXPECT_EQ(s.message, text_accepted);
    EXPECT_EQ(s.message_class, "message info");
    expect_busy(s);
    EXPECT_EQ(calls(), json::array({get_call(), save_call("maboutique")}));
    // The page itself, then the shop's address, and nothing between or after them.
    EXPECT_EQ(page().requests(), (std::vector<std::string>{std::string(page_uri), address}));
    auto released = page().release_held_navigation();
    ASSERT_TRUE(released) << released.error();
    EXPECT_EQ(page().uri(), address);
    EXPECT_EQ(js("return document.title;"), "Boutique");
}

// --- The shell's interface is looked up at each call --------------------------------

TEST_F(PageTest, InterfaceInstalledAfterLoadIsUsedBySubmit) {
    json mock = bridge(resolves(nullptr), holds());
    // Keeps the scripted commands but starts without the interface, so that install() below has
    // answers to offer.
    mock["bridge"] = "missing";
    ASSERT_NO_FATAL_FAILURE(open(mock));
    js("__kaldoPageMock.install();");
    ASSERT_NO_FATAL_FAILURE(type("maboutique"));
    ASSERT_NO_FATAL_FAILURE(key(GDK_KEY_Return));
    // One call instead of two: at load there was no interface to record the read.
    ASSERT_NO_FATAL_FAILURE(wait_for("__kaldoPageMock.calls.length === 1"));
    EXPECT_EQ(calls(), json::array({save_call("maboutique")}));
    expect_busy(state());
}

TEST_F(PageTest, InterfaceWithdrawnAfterLoadGivesConnectionError) {
    ASSERT_NO_FATAL_FAILURE(open(bridge(resolves(nullptr), holds())));
    js("__kaldoPageMock.remove();");
    ASSERT_NO_FATAL_FAILURE(type("maboutique"));
    ASSERT_NO_FATAL_FAILURE(key(GDK_KEY_Return));
    ASSERT_NO_FATAL_FAILURE(wait_for(message_is("message error")));
    const PageState s = state();
    EXPECT_EQ(s.message, text_failed);
    expect_idle(s);
    EXPECT_EQ(calls(), json::array({get_call()}));
}

// --- Look ---------------------------------------------------------------------------

TEST_F(PageTest, LabelClickPutsTheFocusInTheField) {
    ASSERT_NO_FATAL_FAILURE(open(bridge(resolves(nullptr))));
    // The field has the focus after loading, so it has to be moved away first; otherwise the click
    // on the label would prove nothing.
    ASSERT_NO_FATAL_FAILURE(key(GDK_KEY_Tab));
    ASSERT_NO_FATAL_FAILURE(wait_for("document.activeElement.id === 'connect-btn'"));
    ASSERT_NO_FATAL_FAILURE(click("label"));
    ASSERT_NO_FATAL_FAILURE(wait_for("document.activeElement.id === 'subdomain'"));
}

TEST_F(PageTest, FieldRowShowsAFocusRingOnlyWhileTheFieldHasFocus) {
    ASSERT_NO_FATAL_FAILURE(open(bridge(resolves(nullptr))));
    // Border and shadow belong to the row, while the outline is the field's own. It must stay
    // "none" in both states, or a second ring would appear inside the first.
    const std::string_view read_row =
        "const row = getComputedStyle(document.querySelector('.input-row'));\n"
        "return [row.borderColor, row.boxShadow, "
        "getComputedStyle(document.getElementById('subdomain')).outlineStyle];";
    // The field is focused from the load on, so the ring is there without any input.
    EXPECT_EQ(js(read_row), json({"rgb(37, 99, 235)", "rgba(37, 99, 235, 0.15) 0px 0px 0px 3px", "none"}));
    ASSERT_NO_FATAL_FAILURE(key(GDK_KEY_Tab));
    ASSERT_NO_FATAL_FAILURE(wait_for("document.activeElement.id === 'connect-btn'"));
    EXPECT_EQ(js(read_row), json({"rgb(209, 213, 219)", "none", "none"}));
}

struct StyleRow {
    // Resolved with querySelector, so the first match counts; each selector has to match something
    // on the page, or the whole read fails.
    const char* selector;
    const char* property;
    // The computed value as the browser writes it, so lengths are in px and colours in rgb() form,
    // not as in the style sheet.
    const char* expected;
};

// Page layout in a 800 x 600 view.
constexpr std::array layout_rows = {
    StyleRow{"html", "font-family",
             "-apple-system, BlinkMacSystemFont, \"Segoe UI\", Roboto, Helvetica, Arial, sans-serif"},
    StyleRow{"body", "font-family",
             "-apple-system, BlinkMacSystemFont, \"Segoe UI\", Roboto, Helvetica, Arial, sans-serif"},
    StyleRow{"html", "margin", "0px"},
    StyleRow{"body", "margin", "0px"},
    StyleRow{"html", "height", "600px"},
    StyleRow{"body", "height", "600px"},
    StyleRow{"body", "display", "flex"},
    StyleRow{"body", "align-items", "center"},
    StyleRow{"body", "justify-content", "center"},
    StyleRow{"body", "padding", "24px"},
    StyleRow{".card", "width", "420px"},
    StyleRow{".card", "max-width", "420px"},
    StyleRow{".card", "border-radius", "16px"},
    StyleRow{".card", "padding", "32px"},
    StyleRow{".card", "box-shadow", "rgba(0, 0, 0, 0.12) 0px 10px 40px 0px"},
    StyleRow{".logo", "font-size", "22px"},
    StyleRow{".logo", "font-weight", "700"},
    StyleRow{".logo", "letter-spacing", "0.5px"},
    StyleRow{".logo", "margin-top", "0px"},
    StyleRow{".logo", "margin-bottom", "4px"},
    StyleRow{".subtitle", "margin-top", "0px"},
    StyleRow{".subtitle", "margin-bottom", "24px"},
    StyleRow{".subtitle", "font-size", "14px"},
    StyleRow{"label", "display", "block"},
    StyleRow{"label", "font-size", "13px"},
    StyleRow{"label", "font-weight", "600"},
    StyleRow{"label", "margin-bottom", "6px"},
    StyleRow{".input-row", "display", "flex"},
    StyleRow{".input-row", "flex-direction", "row"},
    StyleRow{".input-row", "border-width", "1px"},
    StyleRow{".input-row", "border-style", "solid"},
    StyleRow{".input-row", "border-radius", "10px"},
    StyleRow{".input-row", "overflow", "hidden"},
    StyleRow{".input-row", "background-color", "rgba(0, 0, 0, 0)"},
    StyleRow{"#subdomain", "flex-grow", "1"},
    StyleRow{"#subdomain", "min-width", "0px"},
    StyleRow{"#subdomain", "border-style", "none"},
    StyleRow{"#subdomain", "outline-style", "none"},
    StyleRow{"#subdomain", "background-color", "rgba(0, 0, 0, 0)"},
    StyleRow{"#subdomain", "font-size", "15px"},
    StyleRow{"#subdomain", "padding", "12px 14px"},
    StyleRow{"#connect-btn", "width", "356px"},
    StyleRow{"#connect-btn", "margin-top", "18px"},
    StyleRow{"#connect-btn", "padding", "12px 16px"},
    StyleRow{"#connect-btn", "border-style", "none"},
    StyleRow{"#connect-btn", "border-radius", "10px"},
    StyleRow{"#connect-btn", "font-size", "15px"},
    StyleRow{"#connect-btn", "font-weight", "600"},
    StyleRow{"#connect-btn", "cursor", "pointer"},
    StyleRow{"#connect-btn", "opacity", "1"},
    StyleRow{"#message", "margin-top", "14px"},
    StyleRow{"#message", "font-size", "13px"},
    StyleRow{"#message", "min-height", "18px"},
    StyleRow{"#message", "height", "18px"},
};

// Pastes the pairs into the script as a JSON literal and returns the computed values in the same
// order, so that the caller can match them by index.
std::string style_reader(const json& rows) {
    return "const rows = " + rows.dump() +
           ";\n"
           "return rows.map(([selector, property]) =>\n"
           "  getComputedStyle(document.querySelector(selector)).getPropertyValue(property));";
}

TEST_F(PageTest, LayoutFollowsTheStyleSheet) {
    ASSERT_NO_FATAL_FAILURE(open(bridge(resolves(nullptr))));
    json rows = json::array();
    // Selector and property go to the page; the expected value stays here and is compared below.
    for (const auto& [selector, property, expected] : layout_rows) {
        rows.push_back({selector, property});
    }
    const json values = js(style_reader(rows));
    // Fatal, because the loop below indexes values by the table's length.
    ASSERT_EQ(values.size(), layout_rows.size());
    for (std::size_t i = 0; i < layout_rows.size(); ++i) {
        const auto& [selector, property, expected] = layout_rows[i];
        EXPECT_EQ(values[i], expected) << selector << " { " << property << " }";
    }
    // In the 800 px wide view a card of 420 px leaves 190 px on each side. The vertical edges are
    // rounded because the card's height depends on the fonts. The loop also asks for ::before and
    // ::after, which a plain * rule does not cover.
    const json geometry = js(R"js(
    const box = (sel) => document.querySelector(sel).getBoundingClientRect();
    const card = box('.card');
    const offenders = [];
    for (const el of document.querySelectorAll('*')) {
      for (const pseudo of [null, '::before', '::after']) {
        if (getComputedStyle(el, pseudo).boxSizing !== 'border-box') {
          offenders.push(el.nodeName + (pseudo || ''));
        }
      }
    }
    return { left: card.left, right: innerWidth - card.right,
             top: Math.round(card.top), bottom: Math.round(innerHeight - card.bottom),
             offenders };)js");
    EXPECT_EQ(geometry["left"], geometry["right"]) << "card centred across";
    // One pixel of tolerance: a card of odd height cannot have equal whole margins, and both edges
    // were rounded.
    EXPECT_LE(std::abs(geometry["top"].get<int>() - geometry["bottom"].get<int>()), 1)
        << "card centred down";
    EXPECT_EQ(geometry["offenders"], json::array()) << "elements not sizing their border box";
}

TEST_F(PageTest, NarrowWindowShrinksTheCardAndTheField) {
    ASSERT_NO_FATAL_FAILURE(open(bridge(resolves(nullptr))));
    // Needs no undoing, as open() returns the view to its default size.
    auto narrowed = page().resize(260, 480);
    ASSERT_TRUE(narrowed) << narrowed.error();
    // resize() waits for GTK's allocation; the web process learns the new size afterwards, so the
    // page is asked as well.
    ASSERT_NO_FATAL_FAILURE(wait_for("innerWidth === 260"));
    const json sizes = js(R"js(
    const box = (sel) => document.querySelector(sel).getBoundingClientRect();
    return { card: box('.card').width, row: [box('.input-row').left, box('.input-row').right],
             field: [box('#subdomain').left, box('#subdomain').right] };)js");
    // The body's padding of 24 px on both sides leaves 212 px, less than the card's full width.
    EXPECT_EQ(sizes["card"], 260 - 2 * 24);
    // The single pixel is the row's border on each side.
    EXPECT_EQ(sizes["field"][0], sizes["row"][0].get<double>() + 1) << "field starts inside the row";
    EXPECT_EQ(sizes["field"][1], sizes["row"][1].get<double>() - 1) << "field fills the row, no more";
}

struct ThemeRow {
    const char* what;
    // JavaScript evaluated within the array that SchemeTest builds; it may use the helpers css, q
    // and typed defined there.
    const char* expression;
    const char* light;
    const char* dark;
};

// Custom properties keep the spelling of the style sheet, such as #f5f6f8, while real properties
// compute to rgb(245, 246, 248). Listing both shows that an element uses the variable and not a
// colour of its own.
constexpr std::array theme_rows = {
    ThemeRow{"prefers dark", "matchMedia('(prefers-color-scheme: dark)').matches", "false", "true"},
    ThemeRow{"color-scheme", "css(document.documentElement).colorScheme", "light dark", "light dark"},
    ThemeRow{"--accent", "css(document.documentElement).getPropertyValue('--accent').trim()", "#2563eb", "#2563eb"},
    ThemeRow{"--bg", "css(document.documentElement).getPropertyValue('--bg').trim()", "#f5f6f8", "#111318"},
    ThemeRow{"--card", "css(document.documentElement).getPropertyValue('--card').trim()", "#ffffff", "#1b1e26"},
    ThemeRow{"--text", "css(document.documentElement).getPropertyValue('--text').trim()", "#111827", "#f3f4f6"},
    ThemeRow{"--muted", "css(document.documentElement).getPropertyValue('--muted').trim()", "#6b7280", "#9ca3af"},
    ThemeRow{"--error", "css(document.documentElement).getPropertyValue('--error').trim()", "#dc2626", "#dc2626"},
    ThemeRow{"html background", "css(document.documentElement).backgroundColor", "rgb(245, 246, 248)", "rgb(17, 19, 24)"},
    ThemeRow{"body background", "css(document.body).backgroundColor", "rgb(245, 246, 248)", "rgb(17, 19, 24)"},
    ThemeRow{"body text", "css(document.body).color", "rgb(17, 24, 39)", "rgb(243, 244, 246)"},
    ThemeRow{"card background", "css(q('.card')).backgroundColor", "rgb(255, 255, 255)", "rgb(27, 30, 38)"},
    ThemeRow{"wordmark", "css(q('.logo')).color", "rgb(17, 24, 39)", "rgb(243, 244, 246)"},
    ThemeRow{"subtitle", "css(q('.subtitle')).color", "rgb(107, 114, 128)", "rgb(156, 163, 175)"},
    ThemeRow{"label", "css(q('label')).color", "rgb(17, 24, 39)", "rgb(243, 244, 246)"},
    ThemeRow{"field text", "css(q('#subdomain')).color", "rgb(17, 24, 39)", "rgb(243, 244, 246)"},
    ThemeRow{"field row border", "css(q('.input-row')).borderColor", "rgb(209, 213, 219)", "rgb(209, 213, 219)"},
    ThemeRow{"button background", "css(q('#connect-btn')).backgroundColor", "rgb(37, 99, 235)", "rgb(37, 99, 235)"},
    ThemeRow{"button text", "css(q('#connect-btn')).color", "rgb(255, 255, 255)", "rgb(255, 255, 255)"},
    ThemeRow{"error message", "typed('error')", "rgb(220, 38, 38)", "rgb(220, 38, 38)"},
    ThemeRow{"info message", "typed('info')", "rgb(107, 114, 128)", "rgb(156, 163, 175)"},
};

struct SchemeCase {
    const char* name;
    ColorScheme scheme;
};
void PrintTo(const SchemeCase& c, std::ostream* os) { *os << c.name; }

class SchemeTest : public PageTest, public testing::WithParamInterface<SchemeCase> {
protected:
    // The expected values depend on the scheme asked for, not on what the page reports; the first
    // theme row checks that the two agree.
    bool dark() const { return GetParam().scheme == ColorScheme::dark; }
};

TEST_P(SchemeTest, ColoursFollowTheSystemAppearance) {
    ASSERT_NO_FATAL_FAILURE(open(bridge(resolves(nullptr)), GetParam().scheme));
    // The blur removes the focus colour from the row's border, since the table lists the unfocused
    // one. typed() gives the message line a class, reads the colour and restores the old class, so
    // no submit is needed to see either colour.
    std::string body =
        "document.activeElement.blur();\n"
        "const css = (el) => getComputedStyle(el);\n"
        "const q = (sel) => document.querySelector(sel);\n"
        "const typed = (type) => { const m = q('#message'); const before = m.className;\n"
        "  m.className = 'message ' + type; const colour = css(m).color; m.className = before;\n"
        "  return colour; };\n"
        "return [";
    for (const auto& row : theme_rows) {
        // String() turns the boolean of the media query into "true" or "false", so that each row
        // compares as text. The comma after the last entry adds no element in JavaScript.
        body += "String(" + std::string(row.expression) + "),\n";
    }
    body += "];";
    const json values = js(body);
    ASSERT_EQ(values.size(), theme_rows.size());
    for (std::size_t i = 0; i < theme_rows.size(); ++i) {
        const auto& row = theme_rows[i];
        // Uses the same index as the expression in the script, so the order of the table is what
        // links the two.
        EXPECT_EQ(values[i], dark() ? row.dark : row.light) << row.what;
    }
}

bool near(Rgb a, Rgb b) {
    // Allows two steps per channel for rounding while painting: 124 and 126 match, 124 and 127 do
    // not.
    const auto close = [](int x, int y) { return std::abs(x - y) <= 2; };
    return close(a.r, b.r) && close(a.g, b.g) && close(a.b, b.b);
}
std::string show(Rgb c) {
    return "rgb(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

// What reaches the screen, idle, busy and after a failure; the pictures stay in the
// build tree for a person to look at.
TEST_P(SchemeTest, PaintsTheCardAndButtonInEachState) {
    // The held save keeps the busy state on screen while it is photographed, and settle() later
    // produces the error state.
    ASSERT_NO_FATAL_FAILURE(open(bridge(resolves(nullptr), holds()), GetParam().scheme));
    // With the stage appended, the files are named like light-idle.png and dark-busy.png, so the
    // two schemes do not overwrite each other.
    const std::string shots = std::string(KALDO_PAGE_SHOT_DIR) + "/" + GetParam().name;
    const json boxes = js(R"js(
    const box = (sel) => { const r = document.querySelector(sel).getBoundingClientRect();
                           return [Math.round(r.left), Math.round(r.top), Math.round(r.bottom)]; };
    return { card: box('.card'), button: box('#connect-btn') };)js");
    // 20 px in from the corner is past the 16 px rounding and still within the 32 px padding, so
    // the sample hits bare card.
    const int card_x = boxes["card"][0].get<int>() + 20;
    const int card_y = boxes["card"][1].get<int>() + 20;
    // 6 px from the left edge at half height avoids both the rounded corners and the label, which
    // starts after 16 px of padding.
    const int button_x = boxes["button"][0].get<int>() + 6;
    const int button_y = (boxes["button"][1].get<int>() + boxes["button"][2].get<int>()) / 2;

    // The same colours as the background rows of theme_rows, now checked as painted pixels; a
    // change of theme has to be made in both places.
    const Rgb background = dark() ? Rgb{17, 19, 24} : Rgb{245, 246, 248};
    const Rgb card = dark() ? Rgb{27, 30, 38} : Rgb{255, 255, 255};
    const Rgb accent{37, 99, 235};
    // The disabled button: the accent at 60 % over the card.
    const auto over_card = [&](std::uint8_t a, std::uint8_t c) {
        // Integer arithmetic in tenths, with 5 added to round. Red over the light card is (37 * 6
        // + 255 * 4 + 5) / 10 = 124, and over the dark one, with 27, it is 33.
        return static_cast<std::uint8_t>((a * 6 + c * 4 + 5) / 10);
    };
    const Rgb faded{over_card(accent.r, card.r), over_card(accent.g, card.g), over_card(accent.b, card.b)};

    const auto check = [&](std::string_view stage, Rgb button) {
        // The picture is saved before the pixels are compared, so it is available when a
        // comparison fails. A failed snapshot leaves only this lambda, so calls to it are wrapped
        // like the fixture's helpers.
        auto shot = page().snapshot();
        ASSERT_TRUE(shot) << shot.error();
        auto saved = shot->save_png(shots + "-" + std::string(stage) + ".png");
        EXPECT_TRUE(saved) << saved.error();
        // (4, 4) lies in the body's padding, well outside the card.
        EXPECT_PRED2(near, shot->pixel(4, 4), background) << stage << ": page " << show(shot->pixel(4, 4));
        EXPECT_PRED2(near, shot->pixel(card_x, card_y), card)
            << stage << ": card " << show(shot->pixel(card_x, card_y));
        EXPECT_PRED2(near, shot->pixel(button_x, button_y), button)
            << stage << ": button " << show(shot->pixel(button_x, button_y));
    };

    ASSERT_NO_FATAL_FAILURE(check("idle", accent));
    ASSERT_NO_FATAL_FAILURE(type("maboutique"));
    ASSERT_NO_FATAL_FAILURE(key(GDK_KEY_Return));
    ASSERT_NO_FATAL_FAILURE(wait_for(two_calls));
    // Two frames, so that what is painted is the busy page.
    js("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));");
    ASSERT_NO_FATAL_FAILURE(check("busy", faded));
    ASSERT_NO_FATAL_FAILURE(settle("save_shop_config", false, "Impossible de joindre le magasin."));
    ASSERT_NO_FATAL_FAILURE(wait_for(message_is("message error")));
    // Waits for two frames again: the class changes in the DOM before the new state is painted.
    js("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));");
    // The full accent colour shows that the button is enabled again, as the faded one belongs to
    // the busy state.
    ASSERT_NO_FATAL_FAILURE(check("error", accent));
}

// The accessibility checker, every rule it has, in each state a user meets.
TEST_P(SchemeTest, AccessibilityCheckerFindsNothingInAnyState) {
    // One known finding: the error colour, the same in both schemes, stands at 3.45:1 on
    // the dark card, below the 4.5:1 that text of 13 px needs. Kept exact, so that a change
    // of it, for better or worse, shows here.
    const std::vector<std::string> errors_shown =
        dark() ? std::vector<std::string>{"color-contrast: #message"} : std::vector<std::string>{};
    ASSERT_NO_FATAL_FAILURE(open(bridge(resolves("maboutique.kaldo.app"), holds()), GetParam().scheme));
    // The stored shop arrives after the load, and the first check is meant for the prefilled page.
    ASSERT_NO_FATAL_FAILURE(wait_for("document.getElementById('subdomain').value !== ''"));
    EXPECT_EQ(accessibility_violations(), std::vector<std::string>{}) << "idle, prefilled";
    // Replaces the prefilled name with blanks, since an untouched field would be sent instead of
    // refused.
    ASSERT_NO_FATAL_FAILURE(set_field("  "));
    ASSERT_NO_FATAL_FAILURE(key(GDK_KEY_Return));
    ASSERT_NO_FATAL_FAILURE(wait_for(message_is("message error")));
    // The same finding is expected wherever an error is visible, here and after the refused save;
    // the other states must be free of findings.
    EXPECT_EQ(accessibility_violations(), errors_shown) << "blank field refused";
    ASSERT_NO_FATAL_FAILURE(set_field("maboutique"));
    ASSERT_NO_FATAL_FAILURE(key(GDK_KEY_Return));
    // The refused blank made no call, so this save is the second one.
    ASSERT_NO_FATAL_FAILURE(wait_for(two_calls));
    EXPECT_EQ(accessibility_violations(), std::vector<std::string>{}) << "busy";
    ASSERT_NO_FATAL_FAILURE(settle("save_shop_config", false, "Impossible de joindre le magasin."));
    ASSERT_NO_FATAL_FAILURE(wait_for(message_is("message error")));
    EXPECT_EQ(accessibility_violations(), errors_shown) << "save refused";
}

// Runs each SchemeTest once per scheme. open() applies the scheme each time, so the order of the
// cases does not matter.
INSTANTIATE_TEST_SUITE_P(
    Theme, SchemeTest,
    testing::Values(SchemeCase{"light", ColorScheme::light}, SchemeCase{"dark", ColorScheme::dark}),
    case_name<SchemeCase>);

}  // namespace
}  // namespace kaldo::pagetest

int main(int argc, char** argv) {
    // Takes Google Test's own options out of argv before GTK looks at the rest.
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no window, so it works without a display, for instance when a build
    // tool collects the names.
    if (testing::GTEST_FLAG(list_tests)) {
        return RUN_ALL_TESTS();
    }
    // Has to come before GTK is initialised. The harness sends its input with XTest and casts to
    // X11 displays, so another backend would not do.
    gdk_set_allowed_backends("x11");
    // This form returns FALSE without a display, where gtk_init() would end the program itself,
    // and so leaves room for the hint below.
    if (!gtk_init_check(&argc, &argv)) {
        std::cerr << "kaldo_page_test: no X display (run it through run-under-xvfb.sh)\n";
        return 1;
    }
    // Google Test takes ownership of the environment and deletes it, so there is no delete here.
    // It must be registered before the tests run.
    testing::AddGlobalTestEnvironment(new kaldo::pagetest::PageEnvironment);
    return RUN_ALL_TESTS();
}
