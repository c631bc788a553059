// The program's own wiring in the real engine and main loop, on a private Xvfb: its setup
// hook, its dispatch and its menu, over the manifest compiled into the program. One
// observer is the test's own: a second window whose page listens to the program's event,
// so that what the menu and the commands emit is seen by a page that stays loaded.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kaldo/shell/app.h"
#include "kaldo/shell/manifest.h"
#include "kaldo/shell/testing.h"
#include "lib/program.h"

namespace kaldo::app_gui {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Bounds every wait so that a broken build fails instead of hanging; not a speed check.
constexpr auto wait_limit = 20s;
constexpr const char* watcher = "watcher";

std::optional<shell::AppHandle> the_app;

template <class T>
T await(std::future<T> future, const std::string& what) {
    if (future.wait_for(wait_limit) != std::future_status::ready) throw std::runtime_error("délai dépassé : " + what);
    return future.get();
}

template <class Condition>
bool eventually(Condition condition) {
    const auto deadline = Clock::now() + wait_limit;
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

json page(const std::string& webview, const std::string& body) {
    auto result = await(shell::testing::run_page_script(*the_app, webview, body), "script dans " + webview);
    if (!result) throw std::runtime_error("script dans " + webview + " : " + result.error());
    return json::parse(*result);
}

// kaldoDesktop.invoke from the page: {ok, value} or {ok, error}.
json invoke(const std::string& webview, const std::string& command, const json& args = json::object()) {
    return page(webview, "try { return {ok: true, value: await window.kaldoDesktop.invoke(" + json(command).dump() +
                             ", " + args.dump() + ")}; } catch (error) { return {ok: false, error: error}; }");
}

json succeeded(json value) { return {{"ok", true}, {"value", std::move(value)}}; }
json failed(std::string error) { return {{"ok", false}, {"error", std::move(error)}}; }

bool ready(const std::string& webview) {
    try {
        return page(webview, "return document.readyState === 'complete' && typeof window.kaldoDesktop === 'object';") ==
               json(true);
    } catch (const std::exception&) {
        return false;
    }
}

std::string title() { return invoke("main", "window:title").value("value", json("")).get<std::string>(); }

// What the watcher's page received, in order.
json seen() { return page(watcher, "return window.__seen;"); }

// Every delivery to the watcher made before this call has arrived once this returns: the
// marker is emitted after them, from the UI thread, and events reach a page in order.
void fence(int mark) {
    std::promise<void> emitted;
    auto done = emitted.get_future();
    the_app->post_to_ui([mark, &emitted] {
        (void)the_app->emit("fence", mark);
        emitted.set_value();
    });
    await(std::move(done), "émission du repère");
    ASSERT_TRUE(eventually([mark] {
        const auto received = seen();
        return !received.empty() && received.back() == json{{"event", "fence"}, {"payload", mark}};
    })) << seen().dump();
}

json change_shop_events() {
    json only = json::array();
    for (const auto& entry : seen()) {
        if (entry["event"] == "change-shop-requested") only.push_back(entry);
    }
    return only;
}

class ProgramWiring : public testing::Test {
protected:
    // Once for the process: a second listener would record every event twice.
    static void SetUpTestSuite() {
        static bool prepared = false;
        if (prepared) return;
        prepared = true;
        ASSERT_TRUE(eventually([] { return ready("main"); })) << "the selection page did not load";
        ASSERT_TRUE(eventually([] { return ready(watcher); })) << "the watcher's page did not load";
        page(watcher,
             "window.__seen = [];"
             "const record = (e) => window.__seen.push({event: e.event,"
             " payload: e.payload === undefined ? 'absent' : e.payload});"
             "await window.kaldoDesktop.event.listen('change-shop-requested', record);"
             "await window.kaldoDesktop.event.listen('fence', record);"
             "await window.kaldoDesktop.event.listen('answer', record);"
             "return null;");
    }
};

TEST_F(ProgramWiring, MenuBarIsKaldoWithChangeShopSeparatorAndQuitOnly) {
    EXPECT_EQ(await(shell::testing::menu_bar_entries(*the_app, "main"), "menu"),
              (std::vector<std::string>{"KALDO", "KALDO/Changer de magasin", "KALDO/---", "KALDO/Quit"}));
}

struct DispatchCase {
    const char* name;
    std::string command;
    json args;
    json expected;
};

void PrintTo(const DispatchCase& c, std::ostream* out) { *out << c.name << ": " << c.command << " " << c.args.dump(); }

class ProgramDispatch : public ProgramWiring, public testing::WithParamInterface<DispatchCase> {};

// The product's dispatch behind the real bridge: its quick answers, a save refused before
// any network step, and names that are not its own.
TEST_P(ProgramDispatch, AnswersThePage) {
    const auto& row = GetParam();
    EXPECT_EQ(invoke("main", row.command, row.args), row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, ProgramDispatch,
    testing::Values(
        DispatchCase{"nothing_stored", "get_shop_config", json::object(), succeeded(nullptr)},
        DispatchCase{"blank_save", "save_shop_config", {{"subdomain", "   "}}, failed("Le sous-domaine ne peut pas être vide.")},
        DispatchCase{"invalid_save", "save_shop_config", {{"subdomain", "ma boutique"}}, failed("« ma boutique » n'est pas un sous-domaine valide.")},
        DispatchCase{"save_without_subdomain", "save_shop_config", json::object(),
                     failed("invalid args for command save_shop_config: missing required key subdomain")},
        DispatchCase{"letter_case", "Get_shop_config", json::object(), failed("Commande inconnue : Get_shop_config")},
        DispatchCase{"trailing_space", "save_shop_config ", {{"subdomain", "x"}}, failed("Commande inconnue : save_shop_config ")},
        DispatchCase{"prefix", "open_config", json::object(), failed("Commande inconnue : open_config")}),
    [](const testing::TestParamInfo<DispatchCase>& row) { return std::string(row.param.name); });

TEST_F(ProgramWiring, OpenConfigScreenFromTheSelectionPageReloadsItRetitlesAndAnswersNull) {
    EXPECT_EQ(title(), "KALDO");
    page("main", "window.__before = true; return null;");
    auto loaded = shell::testing::next_load_finished(*the_app, "main");
    // The page is replaced right after the answer: it passes the answer on to the watcher.
    page("main",
         "const tell = (answer) => window.kaldoDesktop.event.emit('answer', answer);"
         "window.kaldoDesktop.invoke('open_config_screen', {ignored: 1}).then("
         " (value) => tell({ok: true, value: value}), (error) => tell({ok: false, error: String(error)}));"
         "return null;");
    EXPECT_EQ(await(std::move(loaded), "chargement de la page de choix"), "kaldo://localhost/index.html");
    ASSERT_TRUE(eventually([] { return ready("main"); }));
    EXPECT_EQ(page("main", "return window.__before === undefined;"), json(true)) << "the page was not replaced";
    ASSERT_TRUE(eventually([] {
        for (const auto& entry : seen()) {
            if (entry["event"] == "answer") return true;
        }
        return false;
    })) << "no answer reached the page: "
        << seen().dump();
    for (const auto& entry : seen()) {
        if (entry["event"] == "answer") {
            EXPECT_EQ(entry["payload"], succeeded(nullptr));
        }
    }
    EXPECT_EQ(title(), "KALDO - Changer de magasin");

    fence(1);
    EXPECT_EQ(change_shop_events(), json::array()) << "open_config_screen emits nothing";
}

TEST_F(ProgramWiring, MenuItemShowsTheSelectionPageAndEmitsOnceWithNull) {
    page("main", "window.__before = true; return null;");
    auto loaded = shell::testing::next_load_finished(*the_app, "main");
    EXPECT_TRUE(await(shell::testing::activate_menu_entry(*the_app, "main", "KALDO/Changer de magasin"), "menu"));
    EXPECT_EQ(await(std::move(loaded), "chargement de la page de choix"), "kaldo://localhost/index.html");
    ASSERT_TRUE(eventually([] { return ready("main"); }));
    EXPECT_EQ(page("main", "return window.__before === undefined;"), json(true)) << "the page was not replaced";
    EXPECT_EQ(title(), "KALDO - Changer de magasin");

    ASSERT_TRUE(eventually([] { return !change_shop_events().empty(); })) << seen().dump();
    fence(2);
    EXPECT_EQ(change_shop_events(), json::array({{{"event", "change-shop-requested"}, {"payload", nullptr}}}));

    // Again: one more event, the same title.
    EXPECT_TRUE(await(shell::testing::activate_menu_entry(*the_app, "main", "KALDO/Changer de magasin"), "menu"));
    ASSERT_TRUE(eventually([] { return change_shop_events().size() >= 2; })) << seen().dump();
    fence(3);
    EXPECT_EQ(change_shop_events().size(), 2u) << seen().dump();
    EXPECT_EQ(title(), "KALDO - Changer de magasin");
}

// --- the application -------------------------------------------------------------------------

// The program's setup hook, then the watcher beside the main window.
std::expected<void, std::string> setup(const shell::AppHandle& app) {
    if (auto set_up = app::setup(app); !set_up) return set_up;
    shell::WindowSpec spec;
    spec.label = watcher;
    spec.address = shell::AppPath{"index.html"};
    spec.title = "Observateur";
    spec.width = 400;
    spec.height = 300;
    if (auto created = app.create_window(spec); !created) return created;
    std::thread([] {
        const int status = RUN_ALL_TESTS();
        the_app->post_to_ui([status] {
            std::fflush(stdout);
            std::exit(status);
        });
    }).detach();
    return {};
}

[[noreturn]] void run_application() {
    auto manifest = shell::generated_manifest();
    if (!manifest) {
        std::fprintf(stderr, "manifeste : %s\n", manifest.error().c_str());
        std::exit(3);
    }
    // The watcher may listen to events; nothing else changes in the program's manifest.
    shell::Capability listening;
    listening.identifier = "test-watcher";
    listening.description = "La fenêtre d'observation du test : écoute des événements.";
    listening.windows = {watcher};
    listening.permissions = {"event:default", "window:default"};
    manifest->capabilities.push_back(listening);

    shell::Builder builder;
    builder.invoke_handler(app::dispatch).setup(setup);
    auto built = std::move(builder).build(std::move(*manifest));
    if (!built) {
        std::fprintf(stderr, "BUILD-FAILED: %s\n", built.error().c_str());
        std::exit(3);
    }
    the_app = built->handle();
    built->run();
}

}  // namespace
}  // namespace kaldo::app_gui

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    kaldo::app_gui::run_application();
}
