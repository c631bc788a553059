// The shell's core without a display, over a backend of the test's own: the bridge's
// dispatch and permission decision, the application and event commands, menus, the
// listeners, the navigation events and the local page scheme's answers. The test plays
// the engine through the core's BackendEvents.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/message.h"
#include "core/app_core.h"
#include "fake_backend.h"
#include "kaldo/shell/app.h"
#include "kaldo/shell/permissions.h"

namespace kaldo::shell {
namespace {

using nlohmann::json;
using test::Answers;
using test::FakeAnswer;
using test::FakeBackend;
using test::FakeMessage;

// Every test starts from a fresh core, built from a manifest with one window and a program handler
// that records what reaches it. A test reports what an engine would (commits, key requests,
// messages, failed loads, dead processes), then drains the fake backend to run the posted work,
// and reads what the backend recorded. Committing a local page yields the key that makes later
// calls count as local; without it they are treated as remote. The checks just before a drain
// matter as much as those after it, since they show that work was posted and not done inside the
// report.
constexpr std::string_view index_page = "kaldo://localhost/index.html";
constexpr std::string_view shop_page = "https://maboutique.example/";

// The buffer is first given the encoder's upper bound. `size` goes in as that capacity and comes
// back as the number of bytes written, to which the vector is then cut.
std::vector<std::uint8_t> compress(std::string_view text) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()));
    std::size_t size = out.size();
    if (BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                              reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()) == BROTLI_FALSE) {
        std::abort();
    }
    out.resize(size);
    return out;
}

// Compressed on first use and kept until the program ends, so the bytes outlive every manifest
// built on them.
const std::vector<std::uint8_t>& index_bytes() {
    static const auto bytes = compress("<!doctype html><p>Bonjour é</p>");
    return bytes;
}

// Grants the window "main" every module's default set and every single permission. A refusal seen
// from "main" therefore comes from who is calling, not from a grant left out here.
Manifest test_manifest() {
    Manifest manifest;
    manifest.product_name = "KALDO";
    manifest.version = SemVer{1, 2, 3, {}, {}};
    manifest.identifier = "app.kaldo.test";
    manifest.windows = {ManifestWindow{"main", "KALDO", "index.html", 640, 480}};
    manifest.assets = {Asset{"/index.html", "text/html", index_bytes()}};
    manifest.security.extra_headers = {HeaderField{"X-Test", "oui"}};
    Capability capability;
    capability.identifier = "default";
    capability.windows = {"main"};
    for (const auto& set : module_default_sets()) capability.permissions.push_back(std::string(set.module) + ":default");
    for (const auto& single : single_permissions()) capability.permissions.emplace_back(single.id);
    manifest.capabilities = {capability};
    return manifest;
}

// The factory is handed over as a plain function and can carry no state, so it leaves the
// backend's address here for SetUp to pick up. It does not own the backend, and each build
// overwrites it.
FakeBackend* made = nullptr;

std::expected<std::unique_ptr<core::Backend>, std::string> make_fake(const Manifest&, core::BackendEvents&) {
    auto backend = std::make_unique<FakeBackend>();
    made = backend.get();
    return backend;
}

// Holds one running core with its fake backend, and the helpers that speak to it as the page in
// "main" would. The recorded calls tell whether a command got as far as the program.
class Core : public ::testing::Test {
protected:
    // The order counts: the build creates the backend and sets `made`, the App must be in place
    // before its handle is used, and start() comes last because it opens the windows and loads
    // their pages.
    void SetUp() override {
        Builder builder;
        builder.invoke_handler([this](Invocation& call) {
            calls.push_back(call.command);
            callers.push_back(call.caller);
            // Answers during the call with the arguments it got, so a test can compare the whole
            // round trip.
            if (call.command == "echo") {
                call.reply.resolve(call.args);
                return true;
            }
            // Moving the Reply out keeps the call in flight after the handler returns. The Reply
            // left in the Invocation then counts as answered and sends no rejection of its own.
            if (call.command == "park") {
                parked.push_back(std::move(call.reply));
                return true;
            }
            // False means the program does not know the command; the page then gets the
            // unknown-command error. The name has already been recorded in `calls` by then.
            return false;
        });
        auto built = core::HandleAccess::build(std::move(builder), test_manifest(), &make_fake);
        // A fatal failure in SetUp keeps the test's body from running, so no test goes on with an
        // empty `app`.
        ASSERT_TRUE(built.has_value()) << built.error();
        app.emplace(std::move(*built));
        backend = made;
        core = core::HandleAccess::core(app->handle());
        core->start();
    }

    // The engine commits the page in "main"; a local page's interface then asks its key.
    std::string commit(std::string_view address) {
        // The core's answer tells whether the page may stay in the page cache: yes for a remote
        // address, no for a kaldo: one.
        EXPECT_EQ(core->committed("main", std::string(address)), !address.starts_with("kaldo:"));
        // A remote page has no key, so its commit returns an empty string.
        if (!address.starts_with("kaldo:")) return {};
        // One request per commit: a second one would withdraw the key, so tests must use the value
        // returned here and not ask again.
        auto key = core->key_requested("main");
        EXPECT_TRUE(key.has_value());
        return key.value_or("");
    }

    // What a page receives for a raw message, once the posted work has run.
    json post_raw(const FakeMessage& message) {
        // Shared with the FakeAnswer, which goes to the core and may be gone by the time the
        // envelopes are read.
        auto answers = std::make_shared<Answers>();
        core->message_received("main", message, std::make_unique<FakeAnswer>(answers));
        backend->drain();
        // A null result means no answer has come yet. It differs from an answer whose value is
        // null, which reads {"ok":true,"value":null}.
        if (answers->envelopes.empty()) return nullptr;
        EXPECT_EQ(answers->envelopes.size(), 1u);
        return json::parse(answers->envelopes.front());
    }

    // As the interface writes a message: cmd, then token, then args.
    static std::string message_text(std::string_view command, const std::optional<std::string>& key,
                                    const json& args = json::object()) {
        // Put together by hand because a json object writes its members in alphabetical order,
        // which would place args before cmd and token. With the key "k", echo gives
        // {"cmd":"echo","token":"k","args":{}}.
        std::string text = "{\"cmd\":" + json(command).dump();
        if (key) text += ",\"token\":" + json(*key).dump();
        return text + ",\"args\":" + args.dump() + "}";
    }

    // Leaving out the key leaves token out of the message altogether, which makes the call a
    // remote one. To pass a key, the arguments must be given too, if only as an empty object.
    json invoke(std::string_view command, const json& args = json::object(), std::optional<std::string> key = {}) {
        return post_raw(FakeMessage(message_text(command, key, args)));
    }

    static json ok(const json& value) { return json{{"ok", true}, {"value", value}}; }
    static json error(const std::string& text) { return json{{"ok", false}, {"error", text}}; }

    std::optional<App> app;
    FakeBackend* backend = nullptr;
    std::shared_ptr<core::AppCore> core;
    std::vector<std::string> calls;
    std::vector<Caller> callers;
    // Declared last and so destroyed first: Replies still parked when a test ends reject from
    // their destructors while the core and the app are still there.
    std::vector<Reply> parked;
};

TEST_F(Core, StartOpensTheManifestsWindowsWithTheDefaultMenuAndLoadsTheirPages) {
    ASSERT_EQ(backend->opened.size(), 1u);
    const auto& opened = backend->opened.front();
    EXPECT_EQ(opened.label, "main");
    EXPECT_EQ(opened.title, "KALDO");
    EXPECT_EQ(opened.width, 640);
    EXPECT_EQ(opened.height, 480);
    // The program set no menu, so this is the shell's own: one submenu named after the product,
    // holding only the quit entry.
    ASSERT_TRUE(backend->menu.has_value());
    ASSERT_EQ(backend->menu->entries.size(), 1u);
    const auto& application = backend->menu->entries.front();
    EXPECT_EQ(application.kind, MenuEntry::Kind::submenu);
    EXPECT_EQ(application.text, "KALDO");
    ASSERT_EQ(application.children.size(), 1u);
    EXPECT_EQ(application.children.front().kind, MenuEntry::Kind::quit);
    // The manifest says just "index.html"; the core turns it into the full address under the local
    // scheme before asking for the load.
    EXPECT_EQ(backend->loads, (std::vector<std::pair<std::string, std::string>>{{"main", std::string(index_page)}}));
    ASSERT_TRUE(app->handle().window("main").has_value());
    EXPECT_EQ(app->handle().webview("main")->window_label(), "main");
}

TEST_F(Core, TheLocalPageWithItsKeyReachesTheProgramAsLocalContent) {
    const auto key = commit(index_page);
    ASSERT_TRUE(key.starts_with("kaldo-page-key-")) << key;
    // An accented letter, a nested list and a null, so that a loss anywhere on the way to the
    // handler and back shows in the comparison.
    const json args = {{"texte", "é"}, {"liste", {1, nullptr}}};
    EXPECT_EQ(invoke("echo", args, key), ok(args));
    ASSERT_EQ(callers.size(), 1u);
    EXPECT_EQ(callers.front().kind, ContentKind::local);
    EXPECT_EQ(callers.front().window_label, "main");
    EXPECT_EQ(callers.front().webview_label, "main");
    // A name that neither the program nor the shell knows.
    EXPECT_EQ(invoke("nothing", json::object(), key), error(bridge::unknown_command_text("nothing")));
    // Both names got to the program. The second was refused there, and the page received the
    // shell's error for it.
    EXPECT_EQ(calls, (std::vector<std::string>{"echo", "nothing"}));
}

// Runs a command of the program and one of the shell with each bad token, as both must be refused
// before anything is dispatched.
TEST_F(Core, CallsWithoutTheCommittedPagesKeyAreRemoteAndRefusedByName) {
    const auto key = commit(index_page);
    struct Case {
        const char* what;
        std::optional<std::string> token;
    };
    // No token, one of the right form with other digits, and the real one short of its last
    // character: only a match of the whole key makes a call local.
    const Case cases[] = {{"no key", std::nullopt}, {"another key", "kaldo-page-key-0123456789abcdef0123456789abcdef"}, {"the key cut", key.substr(0, key.size() - 1)}};
    for (const auto& [what, token] : cases) {
        EXPECT_EQ(invoke("echo", json::object(), token), error("Command echo not allowed by ACL")) << what;
        EXPECT_EQ(invoke("app:name", json::object(), token), error("Command app:name not allowed by ACL")) << what;
    }
    EXPECT_TRUE(calls.empty());
    // A second key request in the same commit withdraws the key: nothing is local then.
    EXPECT_FALSE(core->key_requested("main").has_value());
    EXPECT_EQ(invoke("echo", json::object(), key), error("Command echo not allowed by ACL"));
}

TEST_F(Core, ARemotePageIsRefusedOnTheHeadAloneAndNeverReadWhole) {
    commit(shop_page);
    // 1,048,576 characters, far past what a local page may send. The answer is still the
    // permission refusal and not the oversized error, so the decision comes before the size is
    // looked at.
    const std::string huge(std::size_t{1} << 20, 'x');
    const FakeMessage message(message_text("save_shop_config", std::nullopt, {{"subdomain", huge}}));
    EXPECT_EQ(post_raw(message), error("Command save_shop_config not allowed by ACL"));
    // The fake counts how it is read: once for the head, and not at all for the whole text.
    EXPECT_EQ(message.heads_read, 1);
    EXPECT_EQ(message.wholes_read, 0);
    // A local page's key does not follow the document into a remote one.
    EXPECT_FALSE(core->key_requested("main").has_value());
    EXPECT_TRUE(calls.empty());
}

TEST_F(Core, MalformedAndOversizedMessagesAreAnsweredAndNeverDispatched) {
    const auto key = commit(index_page);
    // The false marks a message that is not a string, so it is turned down before its text could
    // matter.
    EXPECT_EQ(post_raw(FakeMessage("{}", false)), error("Message du pont invalide : une chaîne JSON est attendue."));
    // The limit falls between this message and the one at the end of the test, which carries
    // 65,000 characters and passes.
    const FakeMessage oversized(message_text("echo", key, {{"p", std::string(70000, 'x')}}));
    EXPECT_EQ(post_raw(oversized), error(bridge::oversized_text()));
    EXPECT_EQ(oversized.wholes_read, 0) << "longer than the limit in code units: refused uncopied";
    // Two cmd members, even with the same value and the right key, are refused. JSON readers
    // differ on which duplicate they keep, so such a message has no single meaning.
    const auto duplicated = post_raw(FakeMessage(R"({"cmd":"echo","token":")" + key + R"(","cmd":"echo"})"));
    EXPECT_EQ(duplicated["ok"], false);
    EXPECT_TRUE(calls.empty());
    // Just under the limit the same call goes through.
    const json fits = {{"p", std::string(65000, 'x')}};
    EXPECT_EQ(invoke("echo", fits, key), ok(fits));
}

TEST_F(Core, CallsInFlightAreBoundedPerPageAndEachCommitStartsAgain) {
    const auto key = commit(index_page);
    // The null shows that each parked call is still unanswered and so holds its place. The limit
    // is 256, as the error text below says.
    for (std::size_t i = 0; i < core::max_calls_in_flight; ++i) EXPECT_EQ(invoke("park", json::object(), key), nullptr);
    EXPECT_EQ(invoke("park", json::object(), key), error("Trop d'appels en cours sur cette page : au plus 256 à la fois. "
                                                         "Réessayez quand les précédents auront répondu."));
    // The refused call did not get to the handler, or one more Reply would be parked here.
    EXPECT_EQ(parked.size(), core::max_calls_in_flight);
    // One answered: room for one more.
    parked.front().resolve(true);
    // Already answered, so destroying it sends nothing more. The drain then runs the posted answer
    // before the next call is tried.
    parked.erase(parked.begin());
    backend->drain();
    EXPECT_EQ(invoke("park", json::object(), key), nullptr);
    // The old page's calls count against that page only.
    const auto next = commit(index_page);
    EXPECT_EQ(invoke("echo", 1, next), ok(1));
}

// Sends the message directly rather than through post_raw, because the answers must stay within
// reach across the second commit.
TEST_F(Core, AnAnswerForAReplacedPageIsDropped) {
    const auto key = commit(index_page);
    auto answers = std::make_shared<Answers>();
    core->message_received("main", FakeMessage(message_text("park", key)),
                           std::make_unique<FakeAnswer>(answers));
    ASSERT_EQ(parked.size(), 1u);
    commit(index_page);
    parked.front().resolve("pour l'ancienne page");
    backend->drain();
    EXPECT_TRUE(answers->envelopes.empty());
    // The core let go of the page's answer object once without using it, so the late text reached
    // neither the old page nor the new one.
    EXPECT_EQ(answers->released_unanswered, 1);
}

TEST_F(Core, TheApplicationCommandsAnswerFromTheManifest) {
    const auto key = commit(index_page);
    const std::pair<const char*, json> cases[] = {
        {"app:name", "KALDO"},
        {"app:version", "1.2.3"},
        {"app:identifier", "app.kaldo.test"},
        {"app:bundle_type", nullptr},
        {"app:shell_version", std::string(shell_version)},
        {"app:supports_multiple_windows", true},
    };
    // The null for app:bundle_type is a real answer with a null value, not a missing one, as
    // ok(value) makes clear.
    for (const auto& [command, value] : cases) EXPECT_EQ(invoke(command, json::object(), key), ok(value)) << command;
    // Shell commands want an object; a granted name the shell does not provide is unknown.
    EXPECT_EQ(invoke("app:name", json::array(), key), error("Message du pont invalide : « args » doit être un objet."));
    EXPECT_EQ(invoke("menu:new", json::object(), key), error(bridge::unknown_command_text("menu:new")));
    // Names of the shell's form do not fall through to the program, even when the shell has no
    // such command. "nothing", in an earlier test, did reach it.
    EXPECT_TRUE(calls.empty());
}

TEST_F(Core, EventsReachOnlyTheListeningPageAndGoWithItsCommit) {
    auto key = commit(index_page);
    // The number is the page's own for its handler, and a successful listen answers with the same
    // number.
    EXPECT_EQ(invoke("event:listen", {{"event", "change-shop-requested"}, {"handler", 7}}, key), ok(7));
    EXPECT_EQ(core->listeners.count("main"), 1u);
    ASSERT_TRUE(app->handle().emit("change-shop-requested", nullptr).has_value());
    ASSERT_TRUE(app->handle().emit("autre", nullptr).has_value());
    backend->drain();
    // Two events were emitted but one script was sent: "autre" has no listener, which is no error
    // for the emitter.
    ASSERT_EQ(backend->scripts.size(), 1u);
    EXPECT_EQ(backend->scripts.front().first, "main");
    EXPECT_NE(backend->scripts.front().second.find(key), std::string::npos) << "delivered with the page's key";
    EXPECT_NE(backend->scripts.front().second.find("change-shop-requested"), std::string::npos);

    EXPECT_EQ(invoke("event:emit", {{"event", "change-shop-requested"}, {"payload", {{"a", 1}}}}, key), ok(nullptr));
    // The page hears its own emit: this is the second script. The count then stays at two to the
    // end of the test.
    EXPECT_EQ(backend->scripts.size(), 2u);
    EXPECT_EQ(invoke("event:emit_to", {{"target", "ailleurs"}, {"event", "x"}}, key),
              error("La webview « ailleurs » n'existe pas."));
    EXPECT_EQ(invoke("event:listen", {{"event", "x"}}, key), error("« handler » manque."));
    EXPECT_EQ(invoke("event:unlisten", {{"event", "change-shop-requested"}, {"handler", 7}}, key), ok(nullptr));
    EXPECT_EQ(core->listeners.count("main"), 0u);

    // A new commit drops the old page's listeners.
    EXPECT_EQ(invoke("app:register_listener", {{"event", "y"}, {"handler", 1}}, key), ok(1));
    key = commit(index_page);
    EXPECT_EQ(core->listeners.count("main"), 0u);
    ASSERT_TRUE(app->handle().emit("y", nullptr).has_value());
    backend->drain();
    EXPECT_EQ(backend->scripts.size(), 2u);
    // An event name with spaces is refused as an error, unlike a valid name that nobody listens
    // to.
    EXPECT_FALSE(app->handle().emit("pas un nom", nullptr).has_value());
}

TEST_F(Core, MenusAreCheckedBeforeAnyWindowGetsThem) {
    // The second field is the identifier. It is required for an item, while submenus, separators
    // and quit entries may leave it empty, as the accepted menu further down does.
    Menu nameless{{MenuEntry{MenuEntry::Kind::item, "", "Sans identifiant", true, {}}}};
    const auto refused = app->handle().set_menu(nameless);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Menu invalide : l'élément « Sans identifiant » n'a pas d'identifiant.");
    Menu deep{{MenuEntry{MenuEntry::Kind::item, "feuille", "Feuille", true, {}}}};
    // Wraps the item in seventeen submenus, one per turn. Every entry is valid in itself, so the
    // refusal is for the depth alone.
    for (int i = 0; i < 17; ++i) deep = Menu{{MenuEntry{MenuEntry::Kind::submenu, "", "Niveau", true, deep.entries}}};
    EXPECT_FALSE(app->handle().set_menu(deep).has_value());
    // After two refusals the backend still has the menu from the start, so a bad menu replaces
    // nothing.
    ASSERT_TRUE(backend->menu.has_value());
    EXPECT_EQ(backend->menu->entries.front().text, "KALDO") << "the menu in place stays";

    Menu shop{{MenuEntry{MenuEntry::Kind::submenu, "", "KALDO", true, {MenuEntry{MenuEntry::Kind::item, "change_shop", "Changer de magasin", true, {}}, MenuEntry{MenuEntry::Kind::separator, "", "", true, {}}, MenuEntry{MenuEntry::Kind::quit, "", "", true, {}}}}}};
    ASSERT_TRUE(app->handle().set_menu(shop).has_value());
    ASSERT_TRUE(backend->menu.has_value());
    EXPECT_EQ(backend->menu->entries.front().children.size(), 3u);

    std::vector<std::string> events;
    // The handler writes to a local vector, so activations must be drained before this test
    // returns.
    app->handle().on_menu_event([&](const AppHandle&, const MenuEvent& event) { events.push_back(event.id); });
    core->menu_item_activated("change_shop");
    EXPECT_TRUE(events.empty()) << "after the menu has closed, not inside the activation";
    backend->drain();
    EXPECT_EQ(events, std::vector<std::string>{"change_shop"});
    // Quitting is put off like an item's activation: the count moves only with the drain.
    core->quit_requested();
    EXPECT_EQ(backend->quits, 0);
    backend->drain();
    EXPECT_EQ(backend->quits, 1);
    EXPECT_EQ(events.size(), 1u) << "quit never reaches the menu handler";
}

// The facts are in logical units and the answers multiply them by the scale. At scale 2 the inner
// size 640 by 480 becomes 1280 by 960, and the outer position 8, 0 becomes 16, 0.
TEST_F(Core, WindowCommandsAnswerInPhysicalPixelsFromTheBackendsFacts) {
    const auto key = commit(index_page);
    core::WindowFacts facts;
    facts.scale = 2;
    facts.inner = core::Rect{10, 20, 640, 480};
    facts.outer = core::Rect{8, 0, 644, 510};
    facts.maximized = true;
    facts.title = "KALDO";
    facts.dark_theme = true;
    core::MonitorFacts left;
    left.name = "Écran";
    left.area = core::Rect{0, 0, 960, 540};
    left.work_area = core::Rect{0, 20, 960, 520};
    left.scale = 2;
    // Starts as a copy, so whatever is not set below, such as the work area, is still the left
    // monitor's.
    core::MonitorFacts right = left;
    right.name.reset();
    right.area = core::Rect{1920, 0, 1920, 1080};
    right.scale = 1;
    facts.monitors = {left, right};
    backend->facts["main"] = facts;

    EXPECT_EQ(invoke("window:inner_size", json::object(), key), ok(json{{"width", 1280.0}, {"height", 960.0}}));
    EXPECT_EQ(invoke("window:outer_position", json::object(), key), ok(json{{"x", 16.0}, {"y", 0.0}}));
    EXPECT_EQ(invoke("window:is_maximized", json::object(), key), ok(true));
    // Not set above, so this is the default of WindowFacts.
    EXPECT_EQ(invoke("window:is_maximizable", json::object(), key), ok(false));
    EXPECT_EQ(invoke("window:theme", json::object(), key), ok("dark"));
    // The label is optional: calls without one are about the window they come from, and an unknown
    // one gets an error further down.
    EXPECT_EQ(invoke("window:title", {{"label", "main"}}, key), ok("KALDO"));
    EXPECT_EQ(invoke("window:activity_name", json::object(), key), ok(nullptr));
    EXPECT_EQ(invoke("window:list", json::object(), key), ok(json::array({"main"})));
    // Points are physical too. The left monitor covers 0 to 1920 across (960 at scale 2) and the
    // right one 1920 to 3840 (scale 1), so x = 2000 falls on the right one and x = -5 on neither.
    EXPECT_EQ(invoke("window:monitor_from_point", {{"x", 2000}, {"y", 10}}, key)["value"]["position"],
              (json{{"x", 1920.0}, {"y", 0.0}}));
    EXPECT_EQ(invoke("window:monitor_from_point", {{"x", 100}, {"y", 100}}, key)["value"]["name"], "Écran");
    EXPECT_EQ(invoke("window:monitor_from_point", {{"x", -5}, {"y", 0}}, key), ok(nullptr));
    EXPECT_EQ(invoke("window:title", {{"label", "ailleurs"}}, key), error("La fenêtre « ailleurs » n'existe pas."));
    EXPECT_EQ(invoke("window:set_title", {{"title", "Nouveau"}}, key), ok(nullptr));
    EXPECT_EQ(backend->titles["main"], "Nouveau");
    EXPECT_EQ(invoke("window:toggle_maximize", json::object(), key), ok(nullptr));
    EXPECT_EQ(backend->maximize_toggles, std::vector<std::string>{"main"});
    EXPECT_EQ(invoke("webview:toggle_devtools", json::object(), key), ok(true));
    EXPECT_EQ(invoke("webview:list", json::object(), key), ok(json::array({{{"label", "main"}, {"window_label", "main"}}})));
}

TEST_F(Core, CreatingAWindowChecksItAndClosingTheLastOneQuits) {
    const auto key = commit(index_page);
    // The height is left out on purpose, as is the page itself: the manifest has no second.html,
    // but creating a window only asks for the load.
    EXPECT_EQ(invoke("window:create", {{"label", "second"}, {"url", "second.html"}, {"width", 300}}, key), ok(nullptr));
    ASSERT_EQ(backend->opened.size(), 2u);
    EXPECT_EQ(backend->opened.back().width, 300);
    EXPECT_EQ(backend->loads.back(), (std::pair<std::string, std::string>{"second", "kaldo://localhost/second.html"}));
    EXPECT_EQ(invoke("window:create", {{"label", "second"}}, key), error("Une fenêtre nommée « second » existe déjà."));
    EXPECT_EQ(invoke("window:create", {{"label", "x"}, {"url", "file:///etc/passwd"}}, key)["ok"], false);
    // Neither the duplicate label nor the file: address opened anything; both are checked before
    // the backend is called.
    EXPECT_EQ(backend->opened.size(), 2u);

    core->window_closed("second");
    EXPECT_FALSE(app->handle().window("second").has_value());
    EXPECT_EQ(backend->quits, 0);
    core->window_closed("main");
    EXPECT_FALSE(app->handle().webview("main").has_value());
    // The quit follows at once from closing the last window, without a drain, unlike one asked for
    // through the menu.
    EXPECT_EQ(backend->quits, 1);
}

TEST_F(Core, AnotherStartOfTheProgramBringsEveryWindowForwardOnTheUiThread) {
    // mkdtemp replaces the X's in place, so it needs a string it can write to; `root` holds the
    // real folder name afterwards.
    std::string root = (std::filesystem::temp_directory_path() / "kaldo-core-instance.XXXXXX").string();
    ASSERT_NE(mkdtemp(root.data()), nullptr);
    const auto folder = std::filesystem::path(root) / "app.kaldo.test";
    auto claim = core::claim_instance(folder);
    ASSERT_EQ(claim.outcome, core::InstanceClaim::Outcome::first) << claim.problem;
    // The core must own the guard before the second claim, since it is the core that brings the
    // windows forward.
    core->keep_instance(std::move(claim.guard));
    const auto key = commit(index_page);
    ASSERT_EQ(invoke("window:create", {{"label", "second"}, {"url", "second.html"}}, key), ok(nullptr));

    // A claim from the same process is enough to play the second start: the folder is already
    // held, so it asks the holder to come forward.
    EXPECT_EQ(core::claim_instance(folder).outcome, core::InstanceClaim::Outcome::raised);
    // Asked on the listener's thread, carried out by the UI thread's loop.
    EXPECT_TRUE(backend->presented.empty());
    backend->drain();
    EXPECT_EQ(backend->presented, (std::vector<std::string>{"main", "second"}));
    // Let go of the claim before its folder is deleted, so that nothing still uses the files in
    // it.
    core->instance.reset();
    std::filesystem::remove_all(root);
}

TEST_F(Core, TheLocalSchemeIsTheShellsOwnLoadsAloneAndADeadPageComesBack) {
    // Two attempts at the same address that differ only in cause: one from a link in a page, the
    // other as a load by the shell appears to the engine.
    const Navigation link{index_page, NavigationCause::link, false, false};
    const Navigation own{index_page, NavigationCause::other, false, false};
    // The start load, asked for by the shell, goes through once.
    EXPECT_TRUE(core->navigation_allowed("main", own));
    commit(shop_page);
    EXPECT_FALSE(core->navigation_allowed("main", link));
    EXPECT_FALSE(core->navigation_allowed("main", own)) << "one shell load, one navigation";
    EXPECT_FALSE(core->navigation_allowed("gone", own)) << "a view the core does not know";
    EXPECT_TRUE(core->navigation_allowed("main", Navigation{"https://ailleurs.example/", NavigationCause::link, false, false}));

    // A dead web process: the remote page is reloaded, a few times at most.
    for (int i = 0; i < 4; ++i) {
        core->web_process_gone("main", false);
        backend->drain();
    }
    // Four deaths, three reloads. The fourth gets no reload.
    EXPECT_EQ(backend->reloads, (std::vector<std::string>(3, "main")));
    // Asked for by the application: nothing comes back.
    const auto loads = backend->loads.size();
    core->web_process_gone("main", true);
    backend->drain();
    EXPECT_EQ(backend->loads.size(), loads);
}

// A dead local page comes back through a new load by the shell and not through a reload, because
// the local scheme only lets the shell's own loads in. The last check shows that the new load got
// its pass.
TEST_F(Core, ADeadLocalPageIsLoadedAgainByTheShell) {
    commit(index_page);
    core->web_process_gone("main", false);
    EXPECT_EQ(backend->loads.size(), 1u) << "not from inside the engine's report";
    backend->drain();
    ASSERT_EQ(backend->loads.size(), 2u);
    EXPECT_EQ(backend->loads.back(), (std::pair<std::string, std::string>{"main", std::string(index_page)}));
    EXPECT_TRUE(core->navigation_allowed("main", Navigation{index_page, NavigationCause::other, false, false}));
}

TEST_F(Core, ALocalLoadHeldUpByThePageGoesOnInTheNextWebProcess) {
    const Navigation own{index_page, NavigationCause::other, false, false};
    EXPECT_TRUE(core->navigation_allowed("main", own));
    commit(shop_page);
    auto& webview = *core->find_webview("main");

    // The shop's page holds its process: the backend ends it, and the load goes on in the
    // next one, not from inside the engine's report, and is the shell's own there too.
    core->shell_load(webview, std::string(index_page));
    const auto loads = backend->loads.size();
    // True says the application ended the process. That normally brings nothing back; the pending
    // local load is the exception.
    core->web_process_gone("main", true);
    EXPECT_EQ(backend->loads.size(), loads);
    backend->drain();
    ASSERT_EQ(backend->loads.size(), loads + 1);
    EXPECT_EQ(backend->loads.back(), (std::pair<std::string, std::string>{"main", std::string(index_page)}));
    EXPECT_TRUE(core->navigation_allowed("main", own));
    EXPECT_FALSE(core->navigation_allowed("main", own)) << "one load, one navigation";
    EXPECT_TRUE(backend->reloads.empty()) << "not the shop's page again";
    EXPECT_FALSE(commit(index_page).empty()) << "the page in the next process gets its key";

    // Once it has committed, or when a later load of the shell's is not local, an end
    // asked for brings nothing back.
    const struct {
        const char* what;
        std::vector<std::string_view> shell_loads;
        bool committed;
    } cases[] = {
        {"committed", {index_page}, true},
        {"replaced by the shop's address", {index_page, shop_page}, false},
    };
    for (const auto& [what, shell_loads, committed] : cases) {
        for (const auto address : shell_loads) core->shell_load(webview, std::string(address));
        if (committed) (void)commit(shell_loads.back());
        // Taken after the shell's loads, which are recorded by the backend too; only a load caused
        // by the ended process would change it.
        const auto before = backend->loads.size();
        core->web_process_gone("main", true);
        backend->drain();
        EXPECT_EQ(backend->loads.size(), before) << what;
        EXPECT_TRUE(backend->reloads.empty()) << what;
    }
}

TEST_F(Core, TheLocalSchemeServesTheMainFrameOfItsOwnWebviewsOnly) {
    using Error = core::SchemeResponse::Error;
    // `shown` is the address the view displays when the request comes in, and `origin` marks a
    // request that carries an origin, as a fetch does.
    const auto request = [](std::optional<std::string> webview, std::string address, std::string shown,
                            std::string method = "GET", bool origin = false) {
        return core::SchemeRequest{std::move(webview), std::move(method), std::move(address), std::move(shown), origin};
    };
    // The shell's own start load, before the view shows it.
    auto served = core->scheme_request(request("main", "kaldo://localhost/index.html", ""));
    ASSERT_EQ(served.error, Error::none) << served.error_text;
    // The asset is stored compressed, and the response has the plain text.
    EXPECT_EQ(std::string(served.body.begin(), served.body.end()), "<!doctype html><p>Bonjour é</p>");
    EXPECT_EQ(served.mime, "text/html");
    EXPECT_EQ(served.headers, (std::vector<std::pair<std::string, std::string>>{{"X-Test", "oui"}}));

    // The first request used up the shell's start load, so from here on a request passes only if
    // it is for the page the view shows. Each row breaks one condition, except the missing page,
    // which passes them all and fails on the lookup.
    const struct {
        const char* what;
        core::SchemeRequest request;
        Error error;
    } refused[] = {
        {"a second time, not shown", request("main", "kaldo://localhost/index.html", "https://maboutique.example/"),
         Error::denied},
        {"an unknown view", request(std::nullopt, "kaldo://localhost/index.html", "kaldo://localhost/index.html"),
         Error::denied},
        {"a POST", request("main", "kaldo://localhost/index.html", "kaldo://localhost/index.html", "POST"),
         Error::denied},
        {"a fetch of the page's own address",
         request("main", "kaldo://localhost/index.html", "kaldo://localhost/index.html", "GET", true), Error::denied},
        {"a sub-resource", request("main", "kaldo://localhost/style.css", "kaldo://localhost/index.html"),
         Error::denied},
        {"a missing page", request("main", "kaldo://localhost/missing.html#x", "kaldo://localhost/missing.html"),
         Error::not_found},
    };
    for (const auto& [what, asked, expected] : refused) {
        const auto response = core->scheme_request(asked);
        EXPECT_EQ(response.error, expected) << what;
        EXPECT_TRUE(response.body.empty()) << what;
        EXPECT_FALSE(response.error_text.empty()) << what;
    }
    // The page the view shows, reloaded.
    EXPECT_EQ(core->scheme_request(request("main", "kaldo://localhost/index.html#a", "kaldo://localhost/index.html")).error,
              Error::none);
}

TEST_F(Core, AFailedLoadShowsTheFailurePageWhichGetsNoKeyAndCallsNothing) {
    using Error = core::SchemeResponse::Error;
    const auto connection = failure_page_address(LoadFailure::refused);
    // Drops the start load from the record, so the counts below are of failure pages alone.
    backend->loads.clear();
    core->load_failed("main", core::FailedLoad{std::string(shop_page), LoadFailure::refused, CertificateProblem::none});
    EXPECT_TRUE(backend->loads.empty()) << "not from inside the engine's report";
    backend->drain();
    ASSERT_EQ(backend->loads, (std::vector<std::pair<std::string, std::string>>{{"main", connection}}));
    // Reached as the shell's own load, once; never by a page.
    EXPECT_FALSE(core->navigation_allowed("main", Navigation{connection, NavigationCause::link, false, false}));
    EXPECT_TRUE(core->navigation_allowed("main", Navigation{connection, NavigationCause::other, false, false}));
    EXPECT_FALSE(core->navigation_allowed("main", Navigation{connection, NavigationCause::other, false, false}));
    const auto served = core->scheme_request(core::SchemeRequest{"main", "GET", connection, connection, false});
    ASSERT_EQ(served.error, Error::none) << served.error_text;
    const std::string html(served.body.begin(), served.body.end());
    // The text names the host only, taken from the address that failed.
    EXPECT_NE(html.find("Le serveur maboutique.example a refusé la connexion."), std::string::npos) << html;
    EXPECT_EQ(served.mime, "text/html");
    EXPECT_EQ(served.headers.front(), (std::pair<std::string, std::string>{"Content-Security-Policy", std::string(failure_page_policy)}));

    EXPECT_EQ(core->committed("main", connection), false) << "not kept in the page cache";
    EXPECT_FALSE(core->key_requested("main").has_value());
    // Sent without a key, since none was given out; the page is refused like a remote one although
    // its address is local.
    EXPECT_EQ(invoke("echo", json::object()), error(refusal_text("echo")));
    EXPECT_EQ(invoke("app:name", json::object()), error(refusal_text("app:name")));
    EXPECT_TRUE(calls.empty());

    // A try that fails the same way leaves the page as it is.
    core->load_failed("main", core::FailedLoad{std::string(shop_page), LoadFailure::refused, CertificateProblem::none});
    backend->drain();
    // The page for this cause is already on show, so loading it again would change nothing.
    EXPECT_EQ(backend->loads.size(), 1u);
    // Another cause: the page says so.
    core->load_failed("main", core::FailedLoad{std::string(shop_page), LoadFailure::certificate, CertificateProblem::other_name});
    backend->drain();
    EXPECT_EQ(backend->loads.size(), 2u);
    // Cancelled loads and the shell's own pages show nothing.
    core->load_failed("main", core::FailedLoad{std::string(shop_page), LoadFailure::none, CertificateProblem::none});
    // The kaldo: address must not lead to a failure page, or a failing failure page could call for
    // itself without end.
    core->load_failed("main", core::FailedLoad{std::string(index_page), LoadFailure::other, CertificateProblem::none});
    backend->drain();
    EXPECT_EQ(backend->loads.size(), 2u);
}

TEST_F(Core, AReloadOfTheFailurePageTriesTheShopAgainInItsPlace) {
    const auto connection = failure_page_address(LoadFailure::timed_out);
    // A path and a query, to show that the retry goes to the exact address that failed and not to
    // the shop's front page.
    const std::string failed = std::string(shop_page) + "caisse?x=1";
    core->load_failed("main", core::FailedLoad{failed, LoadFailure::timed_out, CertificateProblem::none});
    backend->drain();
    EXPECT_TRUE(core->navigation_allowed("main", Navigation{connection, NavigationCause::other, false, false}));
    (void)core->committed("main", connection);
    // The reload itself is refused, because it would only fetch the failure page again. The core
    // posts a script that goes to the failed address, and location.replace leaves no history entry
    // for the failure page.
    EXPECT_FALSE(core->navigation_allowed("main", Navigation{connection, NavigationCause::reload, false, false}))
        << "the policy's answer stands";
    backend->drain();
    ASSERT_EQ(backend->scripts.size(), 1u);
    EXPECT_EQ(backend->scripts.front(),
              (std::pair<std::string, std::string>{"main", "location.replace(\"https://maboutique.example/caisse?x=1\");"}));
    // Once the shop's page is back, a reload is the engine's again.
    commit(shop_page);
    EXPECT_TRUE(core->navigation_allowed("main", Navigation{shop_page, NavigationCause::reload, false, false}));
    backend->drain();
    EXPECT_EQ(backend->scripts.size(), 1u);
}

TEST_F(Core, PastTheCrashReloadsTheFailurePageStandsInForTheDeadPage) {
    commit(shop_page);
    backend->loads.clear();
    for (int i = 0; i < 4; ++i) {
        core->web_process_gone("main", false);
        backend->drain();
    }
    // The first three deaths reload the shop's page; the fourth loads the crash page in its place.
    EXPECT_EQ(backend->reloads, (std::vector<std::string>(3, "main")));
    const auto crash = failure_page_address(LoadFailure::crashed);
    ASSERT_EQ(backend->loads, (std::vector<std::pair<std::string, std::string>>{{"main", crash}}));
    EXPECT_TRUE(core->navigation_allowed("main", Navigation{crash, NavigationCause::other, false, false}));
    const auto served = core->scheme_request(core::SchemeRequest{"main", "GET", crash, crash, false});
    const std::string html(served.body.begin(), served.body.end());
    EXPECT_NE(html.find("Le site du magasin s'est arrêté plusieurs fois"), std::string::npos) << html;
    (void)core->committed("main", crash);
    // Its process dies too: the same page again, a few times at most.
    for (int i = 0; i < 4; ++i) {
        core->web_process_gone("main", false);
        backend->drain();
    }
    // One load showed the crash page at first, so its own four deaths brought two more. The
    // reloads stay at three: the shop's page is not tried again unasked.
    EXPECT_EQ(backend->loads.size(), 3u);
    EXPECT_EQ(backend->reloads.size(), 3u);
    // "Réessayer" brings the shop's page back.
    (void)core->committed("main", crash);
    EXPECT_FALSE(core->navigation_allowed("main", Navigation{crash, NavigationCause::reload, false, false}));
    backend->drain();
    ASSERT_EQ(backend->scripts.size(), 1u);
    // The address of the shop's page is still remembered after the crash page has died several
    // times.
    EXPECT_EQ(backend->scripts.back().second, "location.replace(\"https://maboutique.example/\");");
}

TEST_F(Core, ACrashedLocalPageIsTriedAgainByTheShell) {
    commit(index_page);
    backend->loads.clear();
    for (int i = 0; i < 4; ++i) {
        core->web_process_gone("main", false);
        backend->drain();
    }
    const auto crash = failure_page_address(LoadFailure::crashed);
    // Only the last load is checked: the earlier deaths were met with loads of the local page,
    // which are in the same list.
    ASSERT_EQ(backend->loads.back(), (std::pair<std::string, std::string>{"main", crash}));
    EXPECT_TRUE(core->navigation_allowed("main", Navigation{crash, NavigationCause::other, false, false}));
    (void)core->committed("main", crash);
    const auto served = core->scheme_request(core::SchemeRequest{"main", "GET", crash, crash, false});
    const std::string html(served.body.begin(), served.body.end());
    // The wording differs from the one for a shop's page, so the core still knows that the dead
    // page was a local one.
    EXPECT_NE(html.find("La page s'est fermée plusieurs fois de suite."), std::string::npos) << html;
    EXPECT_FALSE(core->navigation_allowed("main", Navigation{crash, NavigationCause::reload, false, false}));
    backend->drain();
    // A script in the page could not go to a kaldo: address, as only the shell's loads may. The
    // retry is therefore a load by the shell, with its own pass for one navigation.
    EXPECT_EQ(backend->loads.back(), (std::pair<std::string, std::string>{"main", std::string(index_page)}));
    EXPECT_TRUE(core->navigation_allowed("main", Navigation{index_page, NavigationCause::other, false, false}));
}

}  // namespace
}  // namespace kaldo::shell
