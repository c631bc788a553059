// The shell in the real engine under Xvfb: windows, the local page scheme, the navigation
// policy, the reload after a dead web process, the command bridge and who called, events,
// the menu, and the application's life. Each test runs in one application, as the product
// has one; the cases about the application's own life start child processes of this
// program.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "bridge/caller.h"
#include "bridge/script.h"
#include "harness.h"
#include "kaldo/shell/testing.h"
#include "kaldo/url/url.h"

namespace kaldo::shell_gui {
namespace {

namespace testing_hooks = shell::testing;

// Splits a tool's output at its newlines and drops empty lines, so a tool that printed nothing
// gives an empty vector and not one empty string. Callers count the result: "41\n52\n" gives two
// entries, "" gives none.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) out.push_back(line);
    }
    return out;
}

// The pattern is a regular expression, so callers anchor it: "^KALDO$" leaves out a window titled
// "KALDO - Changer de magasin", which a bare "KALDO" would match. The exit status is not looked
// at; a search that finds nothing gives an empty list, which suits polling.
std::vector<std::string> windows_named(const std::string& pattern) {
    return lines(run({"xdotool", "search", "--onlyvisible", "--name", pattern}).out);
}

// The tool ends its answer with a newline, which has to go before the name can be compared with a
// title. A failed run leaves an empty string, so a polling caller sees a mismatch and tries again.
std::string window_name(const std::string& id) {
    auto name = run({"xdotool", "getwindowname", id}).out;
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

// Reads the whole number that follows the first place where the label stands. The label carries
// its own colon and space: with "Width: " in "  Width: 1280\n", atoi starts at "1280" and stops at
// the newline. A missing label gives 0.
int field_after(const std::string& text, const std::string& label) {
    const auto at = text.find(label);
    if (at == std::string::npos) return 0;
    return std::atoi(text.c_str() + at + label.size());
}

// Width and height as the X server knows them, from one run of the tool so that the two belong
// together. When the window cannot be read both are 0, which matches no size the tests wait for.
std::pair<int, int> window_size(const std::string& id) {
    const auto info = run({"xwininfo", "-id", id}).out;
    return {field_after(info, "Width: "), field_after(info, "Height: ")};
}

// For windows that a page opened, whose loads the test could not wait for beforehand.
bool shows_title(const std::string& webview, const std::string& title) {
    // The script returns '' until the document is complete, so a half-loaded page does not match a
    // title that is not empty. A script error counts as "not yet": page() throws when it cannot
    // get an answer, which may well happen while the window's first document is still on its way.
    return eventually([&] {
        try {
            return page(webview, "return document.readyState === 'complete' ? document.title : '';") == title;
        } catch (const std::exception&) {
            return false;
        }
    });
}

// The exact text of the shell's refusal, kept in one place because the tests compare whole
// strings. For "window:close" it is "Command window:close not allowed by ACL".
std::string refusal(const std::string& command) { return "Command " + command + " not allowed by ACL"; }

// With succeeded() below, builds the whole answer that invoke() and post_raw() give back.
// Comparing whole objects also catches an extra or missing key, which a look at "ok" alone would
// not.
json failed(const std::string& error) { return json{{"ok", false}, {"error", error}}; }
json succeeded(json value) { return json{{"ok", true}, {"value", std::move(value)}}; }

// Counts in a copy of the record taken at this moment and does not wait. A call that may still be
// on its way needs eventually() around this; SetUp empties the record, so counts start from 0 in
// each Shell case.
std::size_t count_calls(const std::string& command) {
    std::size_t n = 0;
    for (const auto& call : calls()) n += call.command == command ? 1 : 0;
    return n;
}

// Runs `work` on the UI thread and hands its result back to the test's thread. Never call it from
// the UI thread: await() would block the very thread that has to run the job.
std::expected<void, std::string> on_ui(std::function<std::expected<void, std::string>()> work) {
    // The promise is shared because a promise cannot be copied, while a lambda holding a
    // shared_ptr to it can. The job also keeps it alive by itself, so a job that runs after
    // await() has timed out still has a promise to set.
    auto done = std::make_shared<std::promise<std::expected<void, std::string>>>();
    auto future = done->get_future();
    app().post_to_ui([done, work = std::move(work)] { done->set_value(work()); });
    return await(std::move(future), "travail sur le fil de l'interface");
}

// One "KALDO" submenu with four entries, for the menu case and the quit scenarios. Tests reach the
// entries by label path ("KALDO/Changer de magasin") and by position (children[0] is the item
// whose id gets cleared), so labels and order are part of what they rely on.
shell::Menu shop_menu() {
    using Entry = shell::MenuEntry;
    // The fields are given by position: kind, id, label, enabled, children. The separator and the
    // quit entry have neither id nor label, and the shell accepts them so; a plain item without an
    // id is refused, as the menu case checks.
    Entry change{Entry::Kind::item, "change_shop", "Changer de magasin", true, {}};
    Entry off{Entry::Kind::item, "off", "Indisponible", false, {}};
    Entry separator{Entry::Kind::separator, "", "", true, {}};
    Entry quit{Entry::Kind::quit, "", "", true, {}};
    return shell::Menu{{Entry{Entry::Kind::submenu, "", "KALDO", true, {change, off, separator, quit}}}};
}

// All cases share one application, as the product runs one: each starts from the main
// window alone, titled "KALDO", showing the index page, with nothing recorded yet.
class Shell : public ::testing::Test {
protected:
    // Brings the shared application back to the starting point described above. The shell's
    // counters, the menu and the window's size are not reset here: tests compare counters before
    // and after, and a test that changes the menu or the size puts it back itself. A failed ASSERT
    // here keeps the test body from running.
    void SetUp() override {
        close_other_windows();
        auto main = app().window("main");
        ASSERT_TRUE(main.has_value());
        ASSERT_TRUE(main->set_title("KALDO").has_value());
        // Loading the page again, even when it is already shown, gives a new document: marks on
        // `window`, listeners and calls in flight of the test before go with the old one.
        ASSERT_EQ(load("main", index_page), index_page);
        // Last, so that whatever reached the handler while the window was being reset is forgotten
        // too.
        clear_calls();
    }

    void TearDown() override { close_other_windows(); }

    // Knows the extra windows by label, so a test that opens one under a new label must add it
    // here, or it stays open for the cases that follow. Labels without a window are skipped, which
    // makes the call harmless before and after a test that opened none.
    static void close_other_windows() {
        for (const auto* label : {"side", "made", "temp"}) {
            if (!app().window(label)) continue;
            (void)await(testing_hooks::close_window(app(), label), "fermeture");
            // Waits until the lookup by label fails, not just until the close was asked for: the
            // next test may open a window under the same label, and a label still in use is
            // refused.
            EXPECT_TRUE(eventually([label] { return !app().window(label).has_value(); }));
        }
    }

    // Opens a 640 x 480 window on the address, waits for its first load and returns the address
    // shown. Throws when the window is refused or the load does not end in time. An address that
    // does not parse leaves the spec's default address in place.
    static std::string open_window(const std::string& label, const std::string& address) {
        auto finished = std::make_shared<std::future<std::string>>();
        // The wait for the load is set up inside the same UI job, just before the window is
        // created. Set up after on_ui() had returned, it could miss a load that was already
        // finished, and await() would then run into its time-out.
        const auto created = on_ui([&] {
            shell::WindowSpec spec;
            spec.label = label;
            spec.title = "Fenêtre " + label;
            spec.width = 640;
            spec.height = 480;
            if (auto parsed = url::parse(address)) spec.address = *parsed;
            *finished = testing_hooks::next_load_finished(app(), label);
            return app().create_window(spec);
        });
        if (!created) throw std::runtime_error(created.error());
        return await(std::move(*finished), "chargement de " + label);
    }
};

// Windows

TEST_F(Shell, MainWindowExistsOnceWithItsTitleSizeAndMinimum) {
    // The window is found the way a user's tool finds it, by its visible title, and must be the
    // one the harness knows by label. That ties the shell's own handle to what X shows.
    const auto found = windows_named("^KALDO$");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], x11_id("main"));
    // These numbers come from run_tests(), which creates the window as 1280 x 800 with a minimum
    // of 800 x 600. Change them there and here together; the module test and the screenshot count
    // on the same size.
    EXPECT_EQ(window_size(found[0]), (std::pair{1280, 800}));
    const auto hints = run({"xprop", "-id", found[0], "WM_NORMAL_HINTS"}).out;
    EXPECT_NE(hints.find("program specified minimum size: 800 by 600"), std::string::npos) << hints;
    // The manifest's default window icon, 32 x 32.
    const auto icon = run({"xprop", "-id", found[0], "_NET_WM_ICON"}).out;
    // xprop draws the icon after this heading, which can run to many lines, hence the cut to 200
    // characters in the failure message.
    EXPECT_NE(icon.find("Icon (32 x 32)"), std::string::npos) << icon.substr(0, 200);
}

TEST_F(Shell, ThePageTitleNeverBecomesTheWindowTitle) {
    const auto id = x11_id("main");
    EXPECT_EQ(page("main", "return document.title;"), "Page locale de test");
    page("main", "document.title = 'Titre changé par la page'; return null;");
    // A round trip through the page and the UI thread: a title change would be shown by now.
    EXPECT_EQ(page("main", "return document.title;"), "Titre changé par la page");
    // Asked twice, once from the shell and once from X: the shell could remember "KALDO" while the
    // real window had already taken the page's title.
    EXPECT_EQ(invoke("main", "window:title"), succeeded("KALDO"));
    EXPECT_EQ(window_name(id), "KALDO");

    auto handle = app().window("main");
    ASSERT_TRUE(handle.has_value());
    EXPECT_EQ(handle->webview_labels(), std::vector<std::string>{"main"});
    ASSERT_TRUE(handle->set_title("KALDO - Changer de magasin").has_value());
    // X is told about the title some time after set_title() returns, so the name is polled and not
    // read once.
    EXPECT_TRUE(eventually([&] { return window_name(id) == "KALDO - Changer de magasin"; }));
}

TEST_F(Shell, TheWindowCannotBeMadeSmallerThanItsMinimum) {
    const auto id = x11_id("main");
    run({"xdotool", "windowsize", id, "300", "200"});
    EXPECT_TRUE(eventually([&] {
        const auto [width, height] = window_size(id);
        return width >= 800 && height >= 600;
    }));
    // 1000 x 700 lies inside the limits and must be taken exactly, which shows that the minimum is
    // a lower bound and that resizing does work.
    run({"xdotool", "windowsize", id, "1000", "700"});
    EXPECT_TRUE(eventually([&] { return window_size(id) == std::pair{1000, 700}; }));
    // Puts the starting size back. SetUp does not, and other cases check for 1280 x 800.
    run({"xdotool", "windowsize", id, "1280", "800"});
    EXPECT_TRUE(eventually([&] { return window_size(id) == std::pair{1280, 800}; }));
}

TEST_F(Shell, ScreenshotShowsTheLocalPageUnderTheMenuBar) {
    const std::string shot = std::string(KALDO_SHOT_DIR) + "/main-window.png";
    // The page's own blue, once painted, is the bulk of the window.
    EXPECT_TRUE(eventually([&] {
        // A capture that fails counts as "not painted yet" and is tried again. The last good
        // capture stays on disk for a person to look at.
        if (run({"import", "-window", x11_id("main"), shot}).status != 0) return false;
        // Cuts out the single pixel at (640, 400), the middle of the 1280 x 800 window, and prints
        // its colour in hexadecimal. Only the start is compared, since an image with an alpha
        // channel has further digits after the six of the colour.
        const auto colour = run({"convert", shot, "-crop", "1x1+640+400", "-format", "%[hex:p{0,0}]", "info:"}).out;
        return colour.starts_with("1F5FBF");
    }));
    // %k is the number of different colours. A flat fill has one; more than 10 means that text and
    // the menu bar's drawing are there too. An empty answer is read as 0 because std::stoi throws
    // on an empty string.
    const auto colours = run({"identify", "-format", "%k", shot}).out;
    EXPECT_GT(std::stoi(colours.empty() ? "0" : colours), 10) << "screenshot " << shot;
}

TEST_F(Shell, SetupRanOnceOnTheMainThread) {
    EXPECT_EQ(setup_calls(), 1);
    EXPECT_TRUE(setup_ran_on_main_thread());
}

// Both handles are taken while the window lives and used after it has gone. They must then report
// an error: a handle outlives its window without keeping it open.
TEST_F(Shell, HandlesFailOnceTheirWindowIsGone) {
    open_window("temp", index_page);
    auto window = app().window("temp");
    auto webview = app().webview("temp");
    ASSERT_TRUE(window && webview);
    EXPECT_EQ(webview->window_label(), "temp");
    EXPECT_TRUE(await(testing_hooks::close_window(app(), "temp"), "fermeture"));
    EXPECT_TRUE(eventually([] { return !app().window("temp").has_value(); }));
    EXPECT_FALSE(app().webview("temp").has_value());
    EXPECT_FALSE(window->set_title("x").has_value());
    EXPECT_FALSE(webview->navigate(*url::parse(index_page)).has_value());
    // The application goes on with its other window.
    EXPECT_EQ(invoke("main", "app:name"), succeeded("KALDO"));
}

TEST_F(Shell, NavigateWorksFromAnyThreadAndResolvesApplicationPaths) {
    EXPECT_EQ(load("main", "kaldo://localhost/second.html"), "kaldo://localhost/second.html");
    EXPECT_EQ(page("main", "return document.title;"), "Seconde page");
    // Runs on the UI thread, so the label already in use is what gets the refusal, as the error's
    // text confirms.
    const auto created = on_ui([] {
        shell::WindowSpec spec;
        spec.label = "main";
        return app().create_window(spec);
    });
    ASSERT_FALSE(created.has_value());
    EXPECT_NE(created.error().find("existe déjà"), std::string::npos) << created.error();
    // Here the label is free but the thread is the test's own, so it is the thread that is
    // refused. Navigation has no such limit: load() above was called from this same thread.
    shell::WindowSpec spec;
    spec.label = "elsewhere";
    const auto off_thread = app().create_window(spec);
    ASSERT_FALSE(off_thread.has_value());
}

// The local page scheme

TEST_F(Shell, LocalPagesAreServedExpandedAndMissingOnesFail) {
    EXPECT_EQ(page("main", "return document.getElementById('marker').textContent;"), "Embarquée, décompressée : é ✓");
    const auto before = testing_hooks::counters(app());
    // Refused, and the engine's own error page is not shown in its place: the page before
    // stays.
    EXPECT_EQ(load("main", "kaldo://localhost/missing.html"), "kaldo://localhost/index.html");
    EXPECT_EQ(load("main", "kaldo://localhost/broken.html"), "kaldo://localhost/index.html");
    const auto after = testing_hooks::counters(app());
    // The two loads above, missing.html and broken.html, each add one refusal. With nothing served
    // in between, the page still shown is the document from before and not a fresh copy.
    EXPECT_EQ(after.scheme_refused - before.scheme_refused, 2u);
    EXPECT_EQ(after.scheme_served, before.scheme_served);
}

TEST_F(Shell, TheLocalPageCannotFetchOrFrameLocalAddresses) {
    const auto before = testing_hooks::counters(app());
    const auto result = page("main", R"(
        const out = {};
        for (const path of ['index.html', 'second.html']) {
          try { const r = await fetch('kaldo://localhost/' + path); out[path] = 'chargée ' + r.status; }
          catch (e) { out[path] = 'refusée'; }
        }
        return out;)");
    EXPECT_EQ(result, (json{{"index.html", "refusée"}, {"second.html", "refusée"}}));
    const auto after = testing_hooks::counters(app());
    EXPECT_EQ(after.scheme_served, before.scheme_served);
    // One refusal for each of the two fetches: the requests got as far as the shell's scheme and
    // were turned down there. Had the engine stopped them earlier, the page would see the same
    // "refusée" but this count would not move.
    EXPECT_EQ(after.scheme_refused - before.scheme_refused, 2u);
}

// The bridge from the local page

TEST_F(Shell, InvokeRoundTripFromTheLocalPage) {
    // Picked for what can break on the way: accents, characters of three and four bytes in UTF-8,
    // a fraction, null inside a list, and nested objects. The echo must be equal as a JSON value.
    const json args = {{"texte", "Bonjour é 日本 😀"}, {"liste", {1, 2.5, nullptr, true}}, {"objet", {{"a", {{"b", "c"}}}}}};
    EXPECT_EQ(invoke("main", "echo", args), succeeded(args));
    EXPECT_EQ(invoke("main", "caller"),
              succeeded(json{{"kind", "local"}, {"window", "main"}, {"webview", "main"}, {"on_ui_thread", true}}));
    // Without arguments the program gets an empty object.
    EXPECT_EQ(page("main", "return await kaldoDesktop.invoke('echo');"), json::object());
    // Two echoes, one with arguments and one without; the "caller" command in between is recorded
    // under its own name.
    EXPECT_EQ(count_calls("echo"), 2u);
}

// Names are matched exactly: "Echo" with a capital and "echo " with a trailing space are unknown,
// and the answer quotes the name as it was sent. A wrong name that is granted or belongs to the
// program gives this answer, not the ACL refusal.
TEST_F(Shell, UnknownCommandsGetTheShellsAnswer) {
    EXPECT_EQ(invoke("main", "nope"), failed("Commande inconnue : nope"));
    EXPECT_EQ(invoke("main", "decline"), failed("Commande inconnue : decline"));
    EXPECT_EQ(invoke("main", "Echo"), failed("Commande inconnue : Echo"));
    EXPECT_EQ(invoke("main", "echo "), failed("Commande inconnue : echo "));
    // Granted to this window but not provided by this shell.
    EXPECT_EQ(invoke("main", "image:new"), failed("Commande inconnue : image:new"));
    EXPECT_EQ(invoke("main", "menu:new"), failed("Commande inconnue : menu:new"));
}

// Whatever goes wrong in the handler, the page's promise must settle: an error becomes a rejection
// with its message, and a call that ends without an answer becomes a rejection as well. The last
// echo shows that the handler still works after these failures.
TEST_F(Shell, ProgramFailuresBecomeRejections) {
    EXPECT_EQ(invoke("main", "explode"), failed("La commande explode a échoué : panne voulue"));
    EXPECT_EQ(invoke("main", "forget"), failed("La commande s'est terminée sans répondre."));
    EXPECT_EQ(invoke("main", "later"), succeeded("depuis le pool"));
    // The application is still there.
    EXPECT_EQ(invoke("main", "echo", {{"x", 1}}), succeeded(json{{"x", 1}}));
}

TEST_F(Shell, ShellCommandsThatNothingGrantsAreRefused) {
    for (const auto* command : {"window:set_size", "window:set_position", "window:close", "window:hide", "window:minimize",
                                "window:set_resizable", "webview:navigate"}) {
        EXPECT_EQ(invoke("main", command), failed(refusal(command)));
    }
    // Nothing was recorded, so the refusals were made before the program's handler was asked.
    EXPECT_TRUE(calls().empty());
    // The search covers visible windows only, so this also shows that the refused hide, minimize
    // and close had no effect.
    EXPECT_EQ(windows_named("^KALDO$").size(), 1u);
}

TEST_F(Shell, ApplicationModule) {
    EXPECT_EQ(invoke("main", "app:name"), succeeded("KALDO"));
    EXPECT_EQ(invoke("main", "app:version"), succeeded("0.1.0"));
    EXPECT_EQ(invoke("main", "app:identifier"), succeeded(identifier));
    EXPECT_EQ(invoke("main", "app:bundle_type"), succeeded(nullptr));
    EXPECT_EQ(invoke("main", "app:shell_version"), succeeded(std::string(shell::shell_version)));
    EXPECT_EQ(invoke("main", "app:supports_multiple_windows"), succeeded(true));
    EXPECT_EQ(page("main",
                   "return [await kaldoDesktop.app.getName(), await kaldoDesktop.app.getVersion(),"
                   " await kaldoDesktop.app.getIdentifier()];"),
              (json{"KALDO", "0.1.0", identifier}));
    // Application-level listeners use the same machinery as events, in a scope of their own.
    EXPECT_EQ(page("main",
                   "window.__appUnlisten = await kaldoDesktop.app.listen('ready', () => {});"
                   " return typeof window.__appUnlisten;"),
              "function");
    EXPECT_EQ(await(testing_hooks::listener_count(app(), "main"), "écouteurs"), 1u);
    // Handler 1 is the number the interface gave its first listener on this page. SetUp loaded a
    // new document, so numbering began again and no other listener came before. Add a listen call
    // above and this number no longer fits.
    EXPECT_EQ(invoke("main", "app:remove_listener", {{"event", "ready"}, {"handler", 1}}), succeeded(nullptr));
    EXPECT_EQ(await(testing_hooks::listener_count(app(), "main"), "écouteurs"), 0u);
    // With no handler number there would be nothing to call back, so the shell refuses the
    // registration and leaves the count at 0.
    EXPECT_EQ(invoke("main", "app:register_listener", {{"event", "ready"}}), failed("« handler » manque."));
}

TEST_F(Shell, WindowAndWebviewModules) {
    EXPECT_EQ(invoke("main", "window:list"), succeeded(json{"main"}));
    EXPECT_EQ(invoke("main", "window:title"), succeeded("KALDO"));
    EXPECT_EQ(invoke("main", "window:scale_factor"), succeeded(1));
    EXPECT_EQ(invoke("main", "window:inner_size"), succeeded(json{{"width", 1280}, {"height", 800}}));
    EXPECT_EQ(invoke("main", "window:is_resizable"), succeeded(true));
    EXPECT_EQ(invoke("main", "window:is_visible"), succeeded(true));
    EXPECT_EQ(invoke("main", "window:is_fullscreen"), succeeded(false));
    EXPECT_EQ(invoke("main", "window:is_decorated"), succeeded(true));
    EXPECT_EQ(invoke("main", "window:theme"), succeeded("light"));
    EXPECT_EQ(invoke("main", "window:activity_name"), succeeded(nullptr));
    EXPECT_EQ(invoke("main", "window:scene_identifier"), succeeded(nullptr));
    const auto monitors = invoke("main", "window:available_monitors");
    ASSERT_EQ(monitors["ok"], true);
    ASSERT_GE(monitors["value"].size(), 1u);
    EXPECT_EQ(monitors["value"][0]["size"], (json{{"width", 1280}, {"height", 800}}));
    // (10, 10) is on the screen, which is 1280 wide; x = 5000 in the next check lies beyond its
    // right edge. A point on no monitor gives null and not an error.
    EXPECT_EQ(invoke("main", "window:monitor_from_point", {{"x", 10}, {"y", 10}})["value"]["size"],
              (json{{"width", 1280}, {"height", 800}}));
    EXPECT_EQ(invoke("main", "window:monitor_from_point", {{"x", 5000}, {"y", 10}}), succeeded(nullptr));
    const auto cursor = invoke("main", "window:cursor_position");
    EXPECT_TRUE(cursor["value"].contains("x") && cursor["value"].contains("y")) << cursor;
    EXPECT_EQ(invoke("main", "window:title", {{"label", "nowhere"}}), failed("La fenêtre « nowhere » n'existe pas."));
    EXPECT_EQ(invoke("main", "webview:list"), succeeded(json{{{"label", "main"}, {"window_label", "main"}}}));
    const auto size = invoke("main", "webview:size");
    EXPECT_EQ(size["value"]["width"], 1280);
    // The window is 800 high including its menu bar, so the webview gets less. The exact height
    // depends on the theme and font, hence a bound and not a number.
    EXPECT_LT(size["value"]["height"], 800) << "the menu bar sits above the webview";
    EXPECT_EQ(invoke("main", "webview:position")["value"]["x"], 0);

    EXPECT_EQ(page("main", "return await kaldoDesktop.window.setTitle('Titre par la page');"), nullptr);
    // setTitle() is a granted shell command and does change the window, unlike document.title,
    // which stays inside the page.
    EXPECT_TRUE(eventually([] { return window_name(x11_id("main")) == "Titre par la page"; }));
}

TEST_F(Shell, DeveloperToolsToggle) {
    // The answer is the state after the toggle. The second call is both a check and the tidying
    // up, so that later cases run with the tools closed.
    EXPECT_EQ(invoke("main", "webview:toggle_devtools"), succeeded(true));
    EXPECT_EQ(invoke("main", "webview:toggle_devtools"), succeeded(false));
}

TEST_F(Shell, PagesCanOpenWindowsWithTheirOwnRights) {
    EXPECT_EQ(invoke("main", "window:create",
                     {{"label", "made"}, {"url", "second.html"}, {"title", "Créée"}, {"width", 640}, {"height", 480}}),
              succeeded(nullptr));
    // The label is what must be unique. The refused second call leaves the first "made" window as
    // it was, which the checks below go on to use.
    EXPECT_EQ(invoke("main", "window:create", {{"label", "made"}}), failed("Une fenêtre nommée « made » existe déjà."));
    // A page may name pages of the application, not files of the machine. Its exact error text is
    // left open here; that the call fails is what counts.
    EXPECT_EQ(invoke("main", "window:create", {{"label", "x"}, {"url", "file:///etc/passwd"}})["ok"], false);
    // One search's answer is kept: a later one may miss the window while another goes away.
    std::vector<std::string> made;
    ASSERT_TRUE(eventually([&] {
        made = windows_named("^Créée$");
        return made.size() == 1;
    }));
    EXPECT_EQ(window_size(made[0]), (std::pair{640, 480}));
    // The comparison depends on order: "made" was created after "main" but is listed before it.
    EXPECT_EQ(invoke("main", "window:list"), succeeded(json{"made", "main"}));

    // A local page in another window: its own commands pass, shell commands do not.
    ASSERT_TRUE(shows_title("made", "Seconde page"));
    EXPECT_EQ(invoke("made", "caller"),
              succeeded(json{{"kind", "local"}, {"window", "made"}, {"webview", "made"}, {"on_ui_thread", true}}));
    // "main" gets an answer to this same command. The grant goes by window, so a page from the
    // same source has fewer rights in another one.
    EXPECT_EQ(invoke("made", "app:name"), failed(refusal("app:name")));
    EXPECT_EQ(invoke("made", "window:set_title", {{"title", "x"}}), failed(refusal("window:set_title")));
}

TEST_F(Shell, TheInterfaceCannotBeReplacedAndHidesItsSecrets) {
    // Tries assignment, delete, a changed member and a new definition in turn. The first three may
    // throw or be silently ignored, depending on whether the script is strict, so each is wrapped
    // and the outcome is judged by comparing with the object kept in `before`.
    const auto result = page("main", R"(
        const before = window.kaldoDesktop;
        try { window.kaldoDesktop = { invoke: () => 'faux' }; } catch (e) {}
        try { delete window.kaldoDesktop; } catch (e) {}
        try { window.kaldoDesktop.invoke = () => 'faux'; } catch (e) {}
        let redefined = false;
        try { Object.defineProperty(window, 'kaldoDesktop', { value: 1 }); redefined = true; } catch (e) {}
        const d = Object.getOwnPropertyDescriptor(window, 'kaldoDesktop');
        return {
          same: window.kaldoDesktop === before,
          redefined: redefined,
          writable: d.writable, configurable: d.configurable,
          frozen: Object.isFrozen(window.kaldoDesktop) && Object.isFrozen(window.kaldoDesktop.event),
          handover: Object.getOwnPropertyNames(window).filter(n => n.indexOf('kaldoDesktopPage') >= 0),
          text: JSON.stringify(window.kaldoDesktop)
        };)");
    EXPECT_EQ(result["same"], true);
    EXPECT_EQ(result["redefined"], false);
    EXPECT_EQ(result["writable"], false);
    EXPECT_EQ(result["configurable"], false);
    EXPECT_EQ(result["frozen"], true);
    // No name containing "kaldoDesktopPage" may be left among the window's properties, where any
    // script of the page could read it.
    EXPECT_EQ(result["handover"], json::array());
    // After all these attempts the interface must still do its work, not merely look unchanged.
    EXPECT_EQ(invoke("main", "echo", {{"ok", 1}}), succeeded(json{{"ok", 1}}));
}

// Posts messages past the page's interface, straight to the bridge. Each must come back as an
// error that names its own fault, be counted once as malformed and never reach the program.
TEST_F(Shell, MalformedMessagesAreAnsweredAndNeverDispatched) {
    // As the page's own interface would post them: with the committed page's key.
    const auto key = await(testing_hooks::page_key(app(), "main"), "clé");
    ASSERT_FALSE(key.empty());
    // dump() turns the key into a quoted literal that can be pasted into the script expressions
    // below.
    const std::string k = json(key).dump();
    const auto before = testing_hooks::counters(app());
    struct Case {
        std::string message;
        const char* error_part;
    };
    // The sizes sit around the limits. A command of 257 characters is one byte too long. 65536 'x'
    // fill 64 KiB before the rest of the object is counted. 33000 'é' are few characters but 66000
    // bytes in UTF-8, so the limit counts bytes. A NUL after complete JSON and a key given twice
    // are errors too.
    const Case cases[] = {
        {"{cmd: 'echo'}", "une chaîne JSON est attendue"},
        {"42", "une chaîne JSON est attendue"},
        {"'echo'", "ce n'est pas un texte JSON"},
        {"'[\"echo\"]'", "un objet JSON est attendu"},
        {"JSON.stringify({cmd: 7, token: " + k + "})", "« cmd » doit être une chaîne"},
        {"JSON.stringify({cmd: '', token: " + k + "})", "« cmd » est vide"},
        {"JSON.stringify({cmd: 'x'.repeat(257), token: " + k + "})", "256 octets"},
        {"JSON.stringify({cmd: 'echo', token: " + k + "}) + '\\u0000'", "ce n'est pas un texte JSON"},
        {"JSON.stringify({cmd: 'echo', token: " + k + ", args: {p: 'x'.repeat(65536)}})", "plus de 64 Kio"},
        {"JSON.stringify({cmd: 'echo', token: " + k + ", args: {p: 'é'.repeat(33000)}})", "plus de 64 Kio"},
        {"'{\"cmd\":\"echo\",\"cmd\":\"app:name\"}'", "apparaît deux fois"},
        {"JSON.stringify({cmd: 'echo', token: " + k + ", kind: 'local'})", "« kind » inconnue"},
    };
    for (const auto& [message, error_part] : cases) {
        const auto reply = post_raw("main", message);
        EXPECT_EQ(reply["ok"], false) << message;
        EXPECT_NE(reply["error"].get<std::string>().find(error_part), std::string::npos) << message << " -> " << reply;
    }
    EXPECT_TRUE(calls().empty());
    const auto after = testing_hooks::counters(app());
    // Exactly one count per case, and no change in `dispatched`: none was counted twice or let
    // through after its error.
    EXPECT_EQ(after.malformed - before.malformed, std::size(cases));
    EXPECT_EQ(after.dispatched, before.dispatched);
    // Just under the limit, the same call goes through.
    EXPECT_EQ(post_raw("main", "JSON.stringify({cmd: 'probe', token: " + k + ", args: {p: 'x'.repeat(65000)}})"),
              succeeded(true));
}

TEST_F(Shell, ArgumentsOfAnyTypeReachTheProgramAndShellCommandsWantAnObject) {
    // Each pair is a JavaScript expression and the JSON value that the program must have received
    // for it. The shell passes arguments on to the program untouched, whatever their type.
    const std::pair<const char*, json> cases[] = {
        {"null", nullptr}, {"[1, 'deux']", json::array({1, "deux"})}, {"'texte'", "texte"}, {"7", 7}};
    for (const auto& [args, echoed] : cases) {
        EXPECT_EQ(page("main", std::string("return await kaldoDesktop.invoke('echo', ") + args + ");"), echoed) << args;
    }
    // "window:title" is the shell's own command, which reads named arguments and so insists on an
    // object. The same array went through to "echo" above.
    EXPECT_EQ(page("main",
                   "try { await kaldoDesktop.invoke('window:title', [1]); return 'réussi'; }"
                   " catch (e) { return e; }"),
              "Message du pont invalide : « args » doit être un objet.");
    // The shell's refusal still comes first.
    EXPECT_EQ(page("main",
                   "try { await kaldoDesktop.invoke('window:close', 'x'); return 'réussi'; }"
                   " catch (e) { return e; }"),
              refusal("window:close"));
}

// The command returns to the index page and changes the window's title. Each round must show both
// effects afresh, so each sets up its own starting point first.
TEST_F(Shell, OpenConfigScreenIgnoresItsArgumentsWhateverTheirType) {
    for (const auto* args : {"undefined", "null", "[1, 2]", "'texte'", "42", "{ subdomain: 'x' }"}) {
        // Without this the second round would find the title that the first one left, and its
        // title check would prove nothing.
        ASSERT_TRUE(app().window("main")->set_title("KALDO").has_value());
        // The page before and the page after have the same address, so the address cannot show
        // that a load took place. The mark lives on the old document: finding it undefined
        // afterwards means a new one was made.
        page("main", "window.__mark = 'avant'; return null;");
        // Asked for before the command runs, because the load that the command starts may be over
        // by the time its answer arrives.
        auto finished = testing_hooks::next_load_finished(app(), "main");
        EXPECT_EQ(page("main", std::string("return await kaldoDesktop.invoke('open_config_screen', ") + args + ");"),
                  nullptr)
            << args;
        EXPECT_EQ(await(std::move(finished), "retour à la page de choix"), index_page) << args;
        EXPECT_EQ(page("main", "return typeof window.__mark;"), "undefined") << "no navigation for " << args;
        EXPECT_TRUE(eventually([] { return window_name(x11_id("main")) == "KALDO - Changer de magasin"; })) << args;
    }
    // The same from a raw message whose args is a string, as the page's interface posts it.
    const auto key = await(testing_hooks::page_key(app(), "main"), "clé");
    auto finished = testing_hooks::next_load_finished(app(), "main");
    EXPECT_EQ(post_raw("main", "JSON.stringify({cmd: 'open_config_screen', token: " + json(key).dump() +
                                   ", args: 'texte'})"),
              succeeded(nullptr));
    EXPECT_EQ(await(std::move(finished), "retour à la page de choix"), index_page);
    // Six rounds of the loop and one raw message: 6 + 1 = 7 calls, so none was lost or run twice.
    EXPECT_EQ(count_calls("open_config_screen"), 7u);
}

TEST_F(Shell, OnTheLocalPageAMessageWithoutTheTokenIsRemote) {
    // What the replaced page of a navigation sends once the local page has committed.
    EXPECT_EQ(post_raw("main", "JSON.stringify({cmd: 'probe'})"), failed(refusal("probe")));
    EXPECT_EQ(post_raw("main", "JSON.stringify({cmd: 'probe', token: '0'.repeat(32)})"), failed(refusal("probe")));
    // "app:name" is granted to this window's local page, so it is the token and not the grant that
    // decides here. An empty token counts like a missing one.
    EXPECT_EQ(post_raw("main", "JSON.stringify({cmd: 'app:name', token: ''})"), failed(refusal("app:name")));
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(invoke("main", "probe"), succeeded(true));
    // The one call on record is the probe sent through the page's own interface, which adds the
    // key itself.
    EXPECT_EQ(calls().size(), 1u);
}

// Remote content

TEST_F(Shell, ARemotePageHasTheInterfaceButEveryCallIsRefused) {
    const auto address = remote_base() + "/remote.html";
    ASSERT_EQ(load("main", address), address);
    EXPECT_EQ(page("main", "return [typeof window.kaldoDesktop, typeof window.kaldoDesktop.invoke];"),
              (json{"object", "function"}));
    for (const auto* command : {"probe", "echo", "get_shop_config", "app:name", "app:version", "window:title",
                                "window:set_title", "event:listen", "event:emit", "webview:toggle_devtools"}) {
        EXPECT_EQ(invoke("main", command), failed(refusal(command)));
    }
    EXPECT_EQ(page("main",
                   "try { await kaldoDesktop.event.listen('ping', () => {}); return 'écoute'; }"
                   " catch (e) { return e; }"),
              refusal("event:listen"));
    EXPECT_EQ(post_raw("main", "JSON.stringify({cmd: 'probe', token: '0123456789abcdef0123456789abcdef'})"),
              failed(refusal("probe")));
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(window_name(x11_id("main")), "KALDO");
    // The refused listen calls left no registration behind, so no event has a reason to go to this
    // page.
    EXPECT_EQ(await(testing_hooks::listener_count(app(), "main"), "écouteurs"), 0u);
}

TEST_F(Shell, ARemotePageIsRefusedByNameWhateverElseIsWrongWithTheCall) {
    const auto address = remote_base() + "/remote.html";
    ASSERT_EQ(load("main", address), address);
    const auto before = testing_hooks::counters(app());
    const std::string long_name(std::size_t{1} << 20, 'a');
    struct Case {
        const char* message;
        std::string command;  // as the refusal quotes it
    };
    // The right to call is checked before the message is. Some of these would count as malformed
    // on the local page, yet here each gets the plain refusal with its name, even where the
    // closing brace is missing. A name of 2^20 characters is quoted as its first 256 and an
    // ellipsis, so an answer cannot grow with the message.
    const Case cases[] = {
        {"JSON.stringify({cmd: 'open_config_screen', args: 'texte'})", "open_config_screen"},
        {"JSON.stringify({cmd: 'open_config_screen', args: null})", "open_config_screen"},
        {"'{\"cmd\":\"get_shop_config\",\"args\":[1]}'", "get_shop_config"},
        {"JSON.stringify({cmd: 'save_shop_config', args: {subdomain: 'x'.repeat(1 << 20)}})", "save_shop_config"},
        {"JSON.stringify({cmd: 'get_shop_config\\n\\u0001'})", "get_shop_config\n\x01"},
        {"JSON.stringify({cmd: 'a'.repeat(1 << 20)})", std::string(256, 'a') + "…"},
        {"'{\"cmd\":\"window:close\",\"kind\":\"local\"}'", "window:close"},
        {"'{\"cmd\":\"get_shop_config\"'", "get_shop_config"},
        {"'{\"cmd\":\"get_shop_config\"}\\u0000'", "get_shop_config"},
    };
    for (const auto& [message, command] : cases) {
        EXPECT_EQ(post_raw("main", message), failed(refusal(command))) << message;
    }
    for (const auto* args : {"null", "[1]", "'texte'", "{ p: 'x'.repeat(1 << 20) }"}) {
        EXPECT_EQ(page("main", std::string("try { await kaldoDesktop.invoke('open_config_screen', ") + args +
                                   "); return 'réussi'; } catch (e) { return e; }"),
                  refusal("open_config_screen"))
            << args;
    }
    EXPECT_TRUE(calls().empty());
    const auto after = testing_hooks::counters(app());
    // Nine raw messages and four calls through the interface make 13 refusals. With the malformed
    // count unchanged, the remote page learns nothing about how a message should look.
    EXPECT_EQ(after.refused - before.refused, std::size(cases) + 4);
    EXPECT_EQ(after.malformed, before.malformed);
    EXPECT_EQ(window_name(x11_id("main")), "KALDO");
}

// Asks for the page's key from the key world, as its own script did at document start.
json ask_key_again() {
    // Must name the key world: the handler is registered there and not in the page's own world,
    // where asking for it would fail. The answer is null when no key is given.
    return page("main", "return await window.webkit.messageHandlers.kaldoPageKey.postMessage('');",
                std::string(shell::bridge::key_world_name));
}

// Whether the page's own world, where all of its scripts run, has a key handler to ask.
json key_handler_in_page() { return page("main", "return typeof window.webkit.messageHandlers.kaldoPageKey;"); }

TEST_F(Shell, EachLocalCommitGetsItsOwnKeyOnceAndRemotePagesNone) {
    // Follows a page's key over many commits. The key is what makes a call local, so it must be
    // there at once on a local page, be new each time and be absent on a remote one.
    const auto first = await(testing_hooks::page_key(app(), "main"), "clé");
    ASSERT_TRUE(first.starts_with(shell::bridge::page_key_prefix)) << first;
    EXPECT_EQ(invoke("main", "probe"), succeeded(true));
    EXPECT_EQ(key_handler_in_page(), "undefined");
    // Commit after commit, through process swaps too: the page's own request comes after
    // its commit, so each local page gets its key at the first ask and calls as local.
    std::vector<std::string> keys{first};
    const auto remote = remote_base() + "/remote.html";
    // Even rounds go from local page to local page, odd ones through the remote page first. After
    // six rounds `keys` holds seven different values: the one from before and one per round.
    for (int round = 0; round < 6; ++round) {
        if (round % 2 == 1) {
            ASSERT_EQ(load("main", remote), remote);
            EXPECT_EQ(await(testing_hooks::page_key(app(), "main"), "clé"), "");
            EXPECT_EQ(key_handler_in_page(), "undefined");
            // Even a script in the key world of a remote page is given nothing.
            EXPECT_EQ(ask_key_again(), nullptr);
        }
        ASSERT_EQ(load("main", index_page), index_page);
        // Called straight after the load and before the key is looked at, so a key that came late
        // would show up as a refusal here.
        EXPECT_EQ(invoke("main", "probe"), succeeded(true)) << "round " << round;
        const auto key = await(testing_hooks::page_key(app(), "main"), "clé");
        // The new key is looked for among all earlier ones, not just the last. A key that came
        // back would make late messages of an older page pass for the current one's.
        EXPECT_EQ(std::find(keys.begin(), keys.end(), key), keys.end()) << "a key came back: " << key;
        keys.push_back(key);
    }
    // The page's key script asked once; a second ask in the same commit withdraws the key.
    EXPECT_EQ(ask_key_again(), nullptr);
    // Withdrawn for good as far as this document goes: its probe is refused although the page has
    // not changed. The load below brings a new document, and with it a new key.
    EXPECT_EQ(await(testing_hooks::page_key(app(), "main"), "clé"), "");
    EXPECT_EQ(invoke("main", "probe"), failed(refusal("probe")));
    ASSERT_EQ(load("main", index_page), index_page);
    EXPECT_EQ(invoke("main", "probe"), succeeded(true));
}

TEST_F(Shell, CallsInFlightAreBoundedPerPage) {
    const int bound = 256;
    // Starts 296 calls that the program keeps unanswered, 40 more than the bound. Both outcomes of
    // each promise are turned into plain values, 'ok' or the error text, so Promise.all never
    // rejects and the results can be compared as a list.
    page("main", "window.__parked = []; for (let i = 0; i < " + std::to_string(bound + 40) +
                     "; i++) window.__parked.push(kaldoDesktop.invoke('park', { i }).then(v => 'ok', e => e));"
                     " return null;");
    // Indexes 256 to 295 are the calls past the bound. Should they be left waiting, the timer
    // gives null after 15 s, well before wait_limit's 20 s, and the test fails with its own
    // message instead of a time-out.
    const auto results = page("main", "return await Promise.race([Promise.all(window.__parked.slice(" +
                                          std::to_string(bound) + ")), new Promise(r => setTimeout(() => r(null), 15000))]);");
    ASSERT_TRUE(results.is_array()) << "the calls past the bound were not answered at once";
    for (const auto& result : results) {
        EXPECT_EQ(result,
                  "Trop d'appels en cours sur cette page : au plus 256 à la fois. "
                  "Réessayez quand les précédents auront répondu.");
    }
    // The program saw exactly 256 calls: those past the bound were turned away before the handler.
    ASSERT_TRUE(eventually([&] { return count_calls("park") == static_cast<std::size_t>(bound); }));
    // Answering them frees their places, and the probe at the end shows that the page can call
    // again.
    for (auto& call : take_parked()) call.reply.resolve(true);
    EXPECT_EQ(page("main", "return (await Promise.all(window.__parked.slice(0, " + std::to_string(bound) +
                               "))).every(v => v === 'ok');"),
              true);
    EXPECT_EQ(invoke("main", "probe"), succeeded(true));
}

TEST_F(Shell, ARemotePageCannotFetchFrameOrNavigateToTheLocalScheme) {
    const auto address = remote_base() + "/remote.html";
    ASSERT_EQ(load("main", address), address);
    const auto before = testing_hooks::counters(app());
    // Five ways to the local page: fetch, frame, image, new window and the page's own address. The
    // frame reports nothing to the script; it is the unchanged scheme_served count below that
    // speaks for it. The 1.5 s pause gives the last attempt time to take effect before the address
    // is read.
    const auto result = page("main", R"(
        const out = {};
        try { await fetch('kaldo://localhost/index.html'); out.fetch = 'chargée'; } catch (e) { out.fetch = 'refusée'; }
        const frame = document.createElement('iframe');
        frame.src = 'kaldo://localhost/index.html';
        document.body.appendChild(frame);
        const image = new Image();
        const imageDone = new Promise(r => { image.onload = () => r('chargée'); image.onerror = () => r('refusée'); });
        image.src = 'kaldo://localhost/index.html';
        out.image = await imageDone;
        out.opened = window.open('kaldo://localhost/index.html') === null ? 'refusée' : 'ouverte';
        location.href = 'kaldo://localhost/index.html';
        await new Promise(r => setTimeout(r, 1500));
        out.address = location.href;
        return out;)");
    EXPECT_EQ(result["fetch"], "refusée");
    EXPECT_EQ(result["image"], "refusée");
    EXPECT_EQ(result["opened"], "refusée");
    EXPECT_EQ(result["address"], address);
    // Asked of the shell as well: the page's own view of its address and the webview's could
    // differ while a navigation is pending.
    EXPECT_EQ(await(testing_hooks::current_address(app(), "main"), "adresse"), address);
    EXPECT_EQ(testing_hooks::counters(app()).scheme_served, before.scheme_served);
    EXPECT_EQ(invoke("main", "window:list")["ok"], false);
    EXPECT_EQ(windows_named("^KALDO$").size(), 1u);
}

TEST_F(Shell, NavigationRaceAcceptsNoMessageOfTheOldPageAsLocal) {
    const auto address = remote_base() + "/spam.html";
    ASSERT_EQ(load("main", address), address);
    // Waits for a steady stream, more than 200 messages, before the navigation starts. With an
    // idle page there would be no race to test.
    ASSERT_TRUE(eventually([] { return page("main", "return window.__sent;").get<int>() > 200; }));
    const auto before = testing_hooks::counters(app());
    // The old page keeps sending (loop, beforeunload, pagehide, unload) while the local
    // page loads and commits; holding the UI thread meanwhile piles the engine's messages
    // up. The webview's address is the local one from the navigation's start: a shell that
    // trusted it, without the token, takes thousands of these messages for local content.
    auto finished = testing_hooks::next_load_finished(app(), "main");
    ASSERT_TRUE(app().webview("main")->navigate(*url::parse(index_page)).has_value());
    // Holds the UI thread for 300 ms, during which messages can only queue up. They are then
    // handled in one go, around the moment the page changes.
    app().post_to_ui([] { std::this_thread::sleep_for(300ms); });
    ASSERT_EQ(await(std::move(finished), "chargement"), index_page);
    // Carries an explicit spam: false, by which the count below tells this call from those of the
    // old page.
    EXPECT_EQ(invoke("main", "probe", {{"spam", false}}), succeeded(true)) << "the local page has no key";
    // Let the old process's last messages arrive, then look.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(invoke("main", "app:name"), succeeded("KALDO"));
    std::size_t spam = 0;
    std::size_t local = 0;
    for (const auto& call : calls()) {
        // The two defaults differ on purpose. A call without the "spam" key reads as false here
        // and as true on the next line, so it counts as neither: only an explicit true is spam,
        // and only an explicit false is the probe above.
        if (call.args.value("spam", false)) ++spam;
        if (call.command == "probe" && !call.args.value("spam", true)) ++local;
    }
    EXPECT_EQ(spam, 0u) << "a message of the remote page was taken for local content";
    EXPECT_EQ(local, 1u);
    // Finding no spam would mean nothing if the old page had fallen silent. The rise in refusals
    // shows that its messages did arrive and were turned away.
    EXPECT_GT(testing_hooks::counters(app()).refused, before.refused) << "the remote page was not sending";
}

// The navigation policy: the local page scheme is the shell's own loads' alone

std::uint64_t ignored_navigations() { return testing_hooks::counters(app()).navigations_ignored; }

// Quotes text as a JSON string, which also serves as a JavaScript string literal: quotes and
// backslashes come out escaped, so an address can be pasted into a script.
std::string js(const std::string& text) { return json(text).dump(); }

// The local page moves the window to a remote page itself, as after a save.
std::string leave_for(const std::string& address) {
    // The wait is set up before the script runs, since the load may finish before page() returns.
    // The navigation is the page's own here, not the shell's as with load(), and so goes through
    // the policy as a page's request.
    auto finished = testing_hooks::next_load_finished(app(), "main");
    page("main", "location.href = " + js(address) + "; return null;");
    return await(std::move(finished), "départ vers " + address);
}

// The page that was there is still there: the same address and the same document (the
// mark that the test left in it).
void expect_stays(const std::string& address, const std::string& what) {
    // Needs the mark 'reste' to have been set beforehand, as expect_ignored() does. The address
    // alone would not do, because a reload of the same page keeps it but loses the mark.
    EXPECT_EQ(await(testing_hooks::current_address(app(), "main"), "adresse"), address) << what;
    EXPECT_EQ(page("main", "return [location.href, window.__mark || null];"), (json{address, "reste"})) << what;
}

// The attempt reached the policy and was ignored there, and the page stayed.
void expect_ignored(const std::string& what, const std::string& address, const std::function<void()>& attempt) {
    // The order matters: mark, count, attempt, wait for the count to rise, and only then look at
    // the page. Looked at too early, a page that is about to leave would still seem to have
    // stayed. Any rise is enough, as one attempt may lead to more than one question to the policy.
    page("main", "window.__mark = 'reste'; return null;");
    const auto before = ignored_navigations();
    attempt();
    EXPECT_TRUE(eventually([&] { return ignored_navigations() > before; })) << what << ": the policy was not asked";
    expect_stays(address, what);
}

// Runs statements for their effect and returns null. It does not wait for what they set in motion,
// such as a navigation; the caller waits for that.
void script(const std::string& body) { page("main", body + "; return null;"); }

TEST_F(Shell, HistoryNeverBringsTheLocalPageBack) {
    const auto shop = remote_base() + "/remote.html";
    ASSERT_EQ(leave_for(shop), shop);
    // Taken once the shop's page is shown. The comparison at the end covers every attempt in
    // between, so a local page served even briefly would be noticed.
    const auto served = testing_hooks::counters(app()).scheme_served;
    expect_ignored("history.back()", shop, [] { script("history.back()"); });
    expect_ignored("history.go(-1)", shop, [] { script("history.go(-1)"); });
    expect_ignored("the context menu's Back", shop,
                   [] { EXPECT_TRUE(await(testing_hooks::go_back(app(), "main"), "retour")); });

    // The current entry never moved to the local page: a reload reloads the shop's page.
    auto reloaded = testing_hooks::next_load_finished(app(), "main");
    ASSERT_TRUE(await(testing_hooks::reload(app(), "main"), "rechargement"));
    EXPECT_EQ(await(std::move(reloaded), "rechargement"), shop);
    // The mark set by the attempts above has gone, so the reload really made a new document and
    // did not just report one.
    EXPECT_EQ(page("main", "return window.__mark || null;"), nullptr) << "the reload made no new document";

    // A link followed, then undone through history: back to the shop's first page, and
    // never further.
    const auto other = remote_base() + "/other.html";
    auto followed = testing_hooks::next_load_finished(app(), "main");
    script("const a = document.createElement('a'); a.href = " + js(other) + "; document.body.appendChild(a); a.click()");
    ASSERT_EQ(await(std::move(followed), "lien"), other);
    // The list now runs: index page, shop, other. Two steps back from `other` land on the index
    // page and are ignored, while the single step below lands on the shop and is allowed. It is
    // the target that decides, not the use of history.
    expect_ignored("history.go(-2) past the shop's first page", other, [] { script("history.go(-2)"); });
    auto undone = testing_hooks::next_load_finished(app(), "main");
    script("history.back()");
    ASSERT_EQ(await(std::move(undone), "retour au premier"), shop);
    expect_ignored("history.back() from the shop's first page", shop, [] { script("history.back()"); });

    // The local page is still in the list (the engine keeps every entry), but the current
    // entry is the shop's page.
    const auto entries = await(testing_hooks::history(app(), "main"), "historique");
    // In this list an asterisk in front marks the current entry.
    const auto current = std::find(entries.begin(), entries.end(), "*" + shop);
    ASSERT_NE(current, entries.end()) << ::testing::PrintToString(entries);
    // Both neighbours must exist before they are read: std::prev of the first entry or a read at
    // end() would be undefined behaviour. Expected around the current shop entry are the index
    // page before it and `other` after it.
    ASSERT_TRUE(current != entries.begin() && std::next(current) != entries.end());
    EXPECT_EQ(*std::prev(current), index_page);
    EXPECT_EQ(*std::next(current), other);
    EXPECT_EQ(testing_hooks::counters(app()).scheme_served, served);
    EXPECT_EQ(invoke("main", "probe"), failed(refusal("probe")));
}

TEST_F(Shell, TheShellsOwnLoadsReachTheLocalPageEvenDuringAnotherLoad) {
    auto handle = app().webview("main");
    ASSERT_TRUE(handle.has_value());
    // Counts requests since the server started, earlier cases included, which is why the count is
    // taken before the navigation and compared with afterwards.
    const auto slow_requests = [] {
        const auto paths = remote_requests();
        return std::count(paths.begin(), paths.end(), "/slow.html");
    };
    // A stored shop is loading, and the selection page is asked for before it has loaded.
    const auto asked_before = slow_requests();
    auto finished = testing_hooks::next_load_finished(app(), "main");
    ASSERT_TRUE(handle->navigate(*url::parse(remote_base() + "/slow.html")).has_value());
    // Once the server has the request, the slow load is under way, and its page takes 1.5 s to
    // come. The next navigation therefore falls in the middle of it.
    ASSERT_TRUE(eventually([&] { return slow_requests() > asked_before; }));
    ASSERT_TRUE(handle->navigate(*url::parse(index_page)).has_value());
    // One wait covers both navigations: the first load to finish must be the index page. The slow
    // page finishing first would show up as the wrong address here.
    EXPECT_EQ(await(std::move(finished), "page locale pendant un chargement"), index_page);
    EXPECT_EQ(invoke("main", "caller")["value"]["kind"], "local");

    // Several in a row, before the engine has asked about any: the last one is shown.
    finished = testing_hooks::next_load_finished(app(), "main");
    ASSERT_TRUE(handle->navigate(*url::parse(index_page)).has_value());
    ASSERT_TRUE(handle->navigate(*url::parse(index_page)).has_value());
    ASSERT_TRUE(handle->navigate(*url::parse("kaldo://localhost/second.html")).has_value());
    // Three loads are asked for and the wait was set up once, before the first. The address
    // reported must be that of the last request, and the call below must find its key in place.
    EXPECT_EQ(await(std::move(finished), "pages locales à la suite"), "kaldo://localhost/second.html");
    EXPECT_EQ(invoke("main", "caller")["value"]["kind"], "local");

    // The user reloads the local page that is shown. A load that the one before replaced
    // may still report itself finished under the newer address: wait until the document
    // itself is there.
    ASSERT_EQ(load("main", index_page), index_page);
    ASSERT_TRUE(eventually([] {
        return page("main", "return location.href + ' ' + (window.__loadedAt !== undefined);") == index_page + std::string(" true");
    }));
    // The page's own time stamp tells one document from the next. After the reload the address is
    // the same and the stamp must differ.
    const auto loaded_at = page("main", "return window.__loadedAt;");
    auto reloaded = testing_hooks::next_load_finished(app(), "main");
    ASSERT_TRUE(await(testing_hooks::reload(app(), "main"), "rechargement"));
    EXPECT_EQ(await(std::move(reloaded), "rechargement"), index_page);
    EXPECT_NE(page("main", "return window.__loadedAt;"), loaded_at);
    EXPECT_EQ(invoke("main", "caller")["value"]["kind"], "local");
}

// A dead web process

// The web processes that this program started (directly, or through a sandbox's helper).
std::vector<pid_t> web_processes() {
    // Reads the process table once into two maps and then climbs from each web process to see
    // whether it descends from this one. The table changes while it is read, so a process that has
    // vanished is skipped.
    std::map<pid_t, pid_t> parents;
    std::map<pid_t, std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        // Folders named with digits only are processes; /proc holds much else besides.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // The line has the form "1234 (name) S 1200 ...". A process name may itself contain spaces
        // and brackets, so it is taken between the first opening and the last closing bracket
        // instead of splitting at spaces.
        const auto open = line.find('(');
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        // Skips the closing bracket and the space after it; what follows is the state letter and
        // then the parent's id.
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        const auto pid = static_cast<pid_t>(std::stol(name));
        parents[pid] = parent;
        names[pid] = line.substr(open + 1, close - open - 1);
    }
    std::vector<pid_t> found;
    for (const auto& [pid, name] : names) {
        // The kernel keeps 15 characters of a process name, so the last letter of
        // "WebKitWebProcess" is cut off. Looking for the full name would find nothing.
        if (!name.starts_with("WebKitWebProces")) continue;
        // Climbs through the parents, since a sandbox helper may stand between. A parent not in
        // the map comes back as 0 and ends the climb. Web processes of other programs never meet
        // getpid() and are left alone.
        for (pid_t up = parents[pid]; up > 1; up = parents[up]) {
            if (up == getpid()) {
                found.push_back(pid);
                break;
            }
        }
    }
    return found;
}

void kill_web_processes() {
    const auto victims = web_processes();
    // Ends this helper only, as ASSERT does in any function. The caller goes on, and its wait for
    // the reload then times out.
    ASSERT_FALSE(victims.empty()) << "no web process found";
    for (const auto pid : victims) kill(pid, SIGKILL);
}

TEST_F(Shell, ADeadWebProcessGetsWhatItShowedBack) {
    // The local page: a new one, which answers as local content.
    const auto loaded_at = page("main", "return window.__loadedAt;");
    const auto reloads = testing_hooks::counters(app()).crash_reloads;
    // Set up before the kill: the shell reloads on its own as soon as it notices the death, and
    // that load must not be missed.
    auto back = testing_hooks::next_load_finished(app(), "main");
    kill_web_processes();
    EXPECT_EQ(await(std::move(back), "page locale rechargée"), index_page);
    // Exactly one reload for one death. More would mean that the shell had started the page over
    // again without need.
    EXPECT_EQ(testing_hooks::counters(app()).crash_reloads, reloads + 1);
    EXPECT_NE(page("main", "return window.__loadedAt;"), loaded_at);
    EXPECT_EQ(invoke("main", "caller")["value"]["kind"], "local");

    // A remote page: asked for again.
    const auto shop = remote_base() + "/remote.html";
    ASSERT_EQ(leave_for(shop), shop);
    script("window.__mark = 'reste'");
    back = testing_hooks::next_load_finished(app(), "main");
    kill_web_processes();
    EXPECT_EQ(await(std::move(back), "page distante rechargée"), shop);
    EXPECT_EQ(testing_hooks::counters(app()).crash_reloads, reloads + 2);
    // The right title shows that the page is back, and the missing mark that it is a new document.
    EXPECT_EQ(page("main", "return [document.title, window.__mark || null];"), (json{"Site distant", nullptr}));
    EXPECT_EQ(invoke("main", "probe"), failed(refusal("probe")));
}

// Events

TEST_F(Shell, EventsReachOnlyThePagesThatListen) {
    open_window("side", index_page);
    auto listen_to = [&](const std::string& webview, const std::string& event) {
        EXPECT_EQ(page(webview, "window.__got = []; await kaldoDesktop.event.listen(" + json(event).dump() +
                                    ", e => window.__got.push([e.event, e.payload])); return true;"),
                  true);
    };
    listen_to("main", "change-shop-requested");
    // "side" is local content in another window: event:listen is not granted to it.
    EXPECT_EQ(page("side",
                   "try { await kaldoDesktop.event.listen('sentinel', () => {}); return 'écoute'; }"
                   " catch (e) { return e; }"),
              refusal("event:listen"));
    EXPECT_EQ(await(testing_hooks::listener_count(app(), "main"), "écouteurs"), 1u);
    EXPECT_EQ(await(testing_hooks::listener_count(app(), "side"), "écouteurs"), 0u);

    // Sent first on purpose. Were it delivered to "main" by mistake, it would stand ahead of the
    // other two in the list compared below.
    ASSERT_TRUE(app().emit("ignored-event", {{"n", 0}}).has_value());
    ASSERT_TRUE(app().emit("change-shop-requested", nullptr).has_value());
    ASSERT_TRUE(app().emit("change-shop-requested", {{"n", 2}, {"texte", "é"}}).has_value());
    // Waits for the number first and then compares the whole list, so the failure message shows
    // what arrived and in which order.
    EXPECT_TRUE(eventually([] { return page("main", "return window.__got.length;") == 2; }));
    EXPECT_EQ(page("main", "return window.__got;"),
              json::array({json::array({"change-shop-requested", nullptr}),
                           json::array({"change-shop-requested", {{"n", 2}, {"texte", "é"}}})}));
    EXPECT_EQ(page("side", "return window.__got;"), json::array());
    // A name with a space is not a valid event name and is refused at the call, before any page is
    // looked at.
    EXPECT_FALSE(app().emit("bad name", nullptr).has_value());
}

TEST_F(Shell, ListenersGoWithTheirPageAndWithUnlisten) {
    EXPECT_EQ(page("main", R"(
        window.__got = [];
        window.__unlisten = await kaldoDesktop.event.listen('ping', e => window.__got.push(e.payload));
        await kaldoDesktop.event.listen('pong', e => window.__got.push('pong'));
        return true;)"),
              true);
    EXPECT_EQ(await(testing_hooks::listener_count(app(), "main"), "écouteurs"), 2u);
    EXPECT_EQ(page("main", "return await window.__unlisten();"), nullptr);
    EXPECT_EQ(await(testing_hooks::listener_count(app(), "main"), "écouteurs"), 1u);
    // "ping" goes out before "pong", whose listener is still there. Once "pong" has arrived, a
    // "ping" that was still delivered would be in the list too, so a list of just "pong" shows
    // that unlisten worked without waiting for something not to happen.
    ASSERT_TRUE(app().emit("ping", 1).has_value());
    ASSERT_TRUE(app().emit("pong", nullptr).has_value());
    EXPECT_TRUE(eventually([] { return page("main", "return window.__got;") == json{"pong"}; }));

    // A new page in the same webview: the old page's listeners are gone with it.
    ASSERT_EQ(load("main", index_page), index_page);
    EXPECT_EQ(await(testing_hooks::listener_count(app(), "main"), "écouteurs"), 0u);
}

TEST_F(Shell, PagesEmitToAllOrToOneWebview) {
    EXPECT_EQ(page("main", R"(
        window.__got = [];
        await kaldoDesktop.event.listen('note', e => window.__got.push(e.payload));
        await kaldoDesktop.event.emit('note', 'à tous');
        await kaldoDesktop.event.emitTo('main', 'note', 'à main');
        return true;)"),
              true);
    // The sending page is among those that receive: it gets the event sent to everyone and then
    // the one addressed to it by label, in the order sent.
    EXPECT_TRUE(eventually([] { return page("main", "return window.__got;") == json{"à tous", "à main"}; }));
    EXPECT_EQ(invoke("main", "event:emit_to", {{"target", "nowhere"}, {"event", "note"}}),
              failed("La webview « nowhere » n'existe pas."));
}

TEST_F(Shell, ARemotePageReceivesNoEvent) {
    EXPECT_EQ(page("main", "await kaldoDesktop.event.listen('change-shop-requested', () => {}); return true;"), true);
    const auto address = remote_base() + "/remote.html";
    ASSERT_EQ(load("main", address), address);
    EXPECT_EQ(await(testing_hooks::listener_count(app(), "main"), "écouteurs"), 0u);
    // Even a remote page that plants a handler under the interface's first number.
    page("main",
         "window.__got = []; window.kaldoDesktop.event.listen('change-shop-requested',"
         " e => window.__got.push(e)).catch(() => {}); return null;");
    ASSERT_TRUE(app().emit("change-shop-requested", nullptr).has_value());
    // The refused call is still a full round trip through the shell, which gives an event sent
    // just before it time to show up in the page.
    EXPECT_EQ(invoke("main", "app:name"), failed(refusal("app:name")));
    EXPECT_EQ(page("main", "return window.__got;"), json::array());
}

TEST_F(Shell, AnAnswerForAReplacedPageIsDropped) {
    page("main", "window.__held = kaldoDesktop.invoke('hold'); return null;");
    // The program must hold the call before the page is replaced; otherwise the load could do away
    // with the call before it was ever made.
    ASSERT_TRUE(eventually([] { return count_calls("hold") == 1; }));
    ASSERT_EQ(load("main", index_page), index_page);
    auto call = take_held();
    ASSERT_TRUE(call.has_value());
    const auto before = testing_hooks::counters(app());
    call->reply.resolve("pour l'ancienne page");
    // Nothing in the page can show that an answer was dropped, so the shell's counter is watched:
    // one answer, one more dropped.
    EXPECT_TRUE(eventually([&] { return testing_hooks::counters(app()).dropped_answers == before.dropped_answers + 1; }));
    EXPECT_EQ(page("main", "return typeof window.__held;"), "undefined");
}

// The menu

TEST_F(Shell, DefaultMenuUntilTheProgramSetsOne) {
    // Holds only as long as no earlier case has set a menu, since SetUp does not restore it. That
    // is also why this case ends by setting one like the default.
    EXPECT_EQ(await(testing_hooks::menu_bar_entries(app(), "main"), "menu"), (std::vector<std::string>{"KALDO", "KALDO/Quit"}));
    EXPECT_FALSE(app().set_menu(shop_menu()).has_value()) << "set_menu is for the UI thread only";

    std::promise<std::string> chosen;
    auto chosen_future = chosen.get_future();
    // `main` is the id of the test's thread, taken when the handler is made. The suffix is added
    // when the handler runs on another thread, so the text compared below checks the thread as
    // well as the id. The promise can be set once, so the entry is activated once.
    app().on_menu_event([&chosen, main = std::this_thread::get_id()](const shell::AppHandle&, const shell::MenuEvent& event) {
        chosen.set_value(event.id + (std::this_thread::get_id() != main ? " (fil de l'interface)" : ""));
    });
    ASSERT_TRUE(on_ui([] { return app().set_menu(shop_menu()); }).has_value());
    EXPECT_EQ(await(testing_hooks::menu_bar_entries(app(), "main"), "menu"),
              (std::vector<std::string>{"KALDO", "KALDO/Changer de magasin", "KALDO/Indisponible (inactif)", "KALDO/---",
                                        "KALDO/Quit"}));
    EXPECT_TRUE(await(testing_hooks::activate_menu_entry(app(), "main", "KALDO/Changer de magasin"), "menu"));
    EXPECT_EQ(await(std::move(chosen_future), "événement de menu"), "change_shop (fil de l'interface)");

    shell::Menu without_id = shop_menu();
    // Without an id the program could not tell which item was chosen. The whole menu is refused
    // and the one before stays: still 5 entries, the submenu and its four children.
    without_id.entries[0].children[0].id.clear();
    EXPECT_FALSE(on_ui([&] { return app().set_menu(without_id); }).has_value());
    EXPECT_EQ(await(testing_hooks::menu_bar_entries(app(), "main"), "menu").size(), 5u);
    // A menu without entries is allowed and leaves the bar empty, unlike the faulty one above.
    ASSERT_TRUE(on_ui([] { return app().set_menu(shell::Menu{}); }).has_value());
    EXPECT_TRUE(await(testing_hooks::menu_bar_entries(app(), "main"), "menu").empty());

    // Back to a menu like the default one, for the cases that follow.
    app().on_menu_event(nullptr);
    shell::Menu like_default;
    like_default.entries.push_back(shell::MenuEntry{shell::MenuEntry::Kind::submenu, "", "KALDO", true, {shell::MenuEntry{shell::MenuEntry::Kind::quit, "", "", true, {}}}});
    ASSERT_TRUE(on_ui([&] { return app().set_menu(like_default); }).has_value());
}

TEST_F(Shell, F10OpensTheMenuBar) {
    const auto id = x11_id("main");
    // Key presses go to the window that has the focus, and no user has clicked on this one. --sync
    // waits until the focus has moved.
    run({"xdotool", "windowfocus", "--sync", id});
    EXPECT_FALSE(await(testing_hooks::menu_bar_open(app(), "main"), "menu"));
    run({"xdotool", "key", "F10"});
    EXPECT_TRUE(eventually([] { return await(testing_hooks::menu_bar_open(app(), "main"), "menu"); }));
    // The open menu is a window of its own: the whole screen shows it over the page.
    run({"import", "-window", "root", std::string(KALDO_SHOT_DIR) + "/menu-open.png"});
    // Closes the menu again so that an open one does not take the keys and clicks of later cases.
    run({"xdotool", "key", "Escape"});
    EXPECT_TRUE(eventually([] { return !await(testing_hooks::menu_bar_open(app(), "main"), "menu"); }));
}

// The application's life, each in a process of its own

std::string self() { return "/proc/self/exe"; }

TEST(Lifecycle, ASetupErrorEndsTheProgramWithAReport) {
    // /proc/self/exe is the running program itself, so the child is this same test binary; main()
    // sees --scenario and runs no tests. An error from the setup hook ends it with status 1.
    const auto result = run({self(), "--scenario=setup-error"});
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find("KALDO : échec du démarrage de l'application : panne voulue"), std::string::npos)
        << result.err;
}

TEST(Lifecycle, WithoutADisplayBuildingFails) {
    // Both variables are taken away because the toolkit could use either display. Status 3 sets
    // this failure apart from a setup error (1) and from a scenario that could not prepare its
    // folder (4).
    const auto result = run({self(), "--scenario=plain"}, std::chrono::seconds(20), {"DISPLAY", "WAYLAND_DISPLAY"});
    EXPECT_EQ(result.status, 3) << result.err;
    EXPECT_NE(result.err.find("BUILD-FAILED: Aucun affichage disponible"), std::string::npos) << result.err;
}

TEST(Lifecycle, ClosingTheLastWindowEndsTheProgram) {
    const auto result = run({self(), "--scenario=last-window"});
    EXPECT_EQ(result.status, 0) << result.err;
    // The child prints this just before it closes its window, so a status of 0 belongs to the
    // close and not to some earlier end.
    EXPECT_NE(result.out.find("FERMETURE"), std::string::npos);
}

TEST(Lifecycle, TheQuitItemEndsTheProgramWithoutTheMenuHandler) {
    const auto result = run({self(), "--scenario=quit-item"});
    EXPECT_EQ(result.status, 0) << result.err;
    // Compared whole: the handler wrote a line for change_shop and none after "QUITTER", so the
    // quit entry did not go through it.
    EXPECT_EQ(result.out, "MENU change_shop\nQUITTER\n") << result.err;
}

TEST(Lifecycle, ControlQQuits) {
    const auto child = std::make_shared<ProcessResult>();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    // run() returns when the child has ended, so it needs a thread of its own while this one
    // presses the keys. The result is written before the flag is set and read after the join, so
    // the two threads never touch it at the same time.
    std::thread runner([child, ended] {
        *child = run({self(), "--scenario=quit-keys"});
        ended->store(true);
    });
    // One press, once the child's window has the focus: a second one could land, after
    // the child's window is gone, on this process's own window, which Ctrl+Q quits too.
    bool pressed = false;
    const bool focused = eventually([&] {
        // A child that has already ended will never show a window. Polling stops here and
        // `pressed` stays false, which fails the test at once with the child's own error output.
        if (ended->load()) return true;
        const auto found = lines(run({"xdotool", "search", "--onlyvisible", "--name", "^KALDO quitter$"}).out);
        if (found.size() != 1) return false;
        run({"xdotool", "windowfocus", "--sync", found[0]});
        // Checks that the focus is where it was asked to go; otherwise the attempt ends without a
        // key press and is made again. `found` has one entry here, so the two lists are equal when
        // the focused window is the child's.
        if (lines(run({"xdotool", "getwindowfocus"}).out) != found) return false;
        run({"xdotool", "key", "ctrl+q"});
        pressed = true;
        return true;
    });
    const bool quit = focused && eventually([&] { return ended->load(); });
    // Joined before any check, since the checks read what the thread wrote. run()'s own limit
    // kills a child that hangs, so this wait has an end.
    runner.join();
    EXPECT_TRUE(pressed);
    EXPECT_TRUE(quit);
    EXPECT_EQ(child->status, 0) << child->err;
    EXPECT_EQ(child->out.find("MENU"), std::string::npos);
}

}  // namespace

// Child processes for the lifecycle tests.
[[noreturn]] void scenario(const std::string& name) {
    using shell::AppHandle;
    // A program of its own beside the test's: in the test's runtime folder it would be a
    // second start of the same program, which only brings the test's window forward.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // mkdtemp replaces the six X in place, hence a string of our own to write into. The variable
    // must be set before the application is built, which is when the folder comes into use.
    std::string own = std::string(runtime != nullptr ? runtime : "/tmp") + "/scenario.XXXXXX";
    if (mkdtemp(own.data()) == nullptr || setenv("XDG_RUNTIME_DIR", own.c_str(), 1) != 0) {
        std::fprintf(stderr, "no runtime folder of its own\n");
        std::exit(4);
    }
    auto main_window = [](const std::string& title) {
        shell::WindowSpec spec;
        spec.label = "main";
        spec.title = title;
        spec.width = 640;
        spec.height = 480;
        return app().create_window(spec);
    };
    // Called from the setup hook, on the UI thread, so the waiting goes to another thread: page()
    // needs the UI loop to run and would otherwise wait for itself. A page that is not there yet
    // throws, which counts as "not yet". `then` runs on that thread and reaches the application
    // through its handles.
    auto when_loaded = [](std::function<void()> then) {
        std::thread([then = std::move(then)] {
            (void)eventually([] {
                try {
                    return page("main", "return document.readyState;") == "complete";
                } catch (...) {
                    return false;
                }
            });
            then();
        }).detach();
    };
    // run_application() never returns, so each of these blocks ends the function and the order of
    // the tests on the name does not matter.
    if (name == "setup-error") {
        run_application([](const AppHandle&) -> std::expected<void, std::string> { return std::unexpected("panne voulue"); });
    }
    if (name == "last-window") {
        run_application([=](const AppHandle&) {
            auto created = main_window("KALDO seule");
            when_loaded([] {
                std::printf("FERMETURE\n");
                // The parent captures the output through a pipe, where stdout is buffered in
                // blocks. Flushing gets the line out before the close below starts to end the
                // process.
                std::fflush(stdout);
                (void)testing_hooks::close_window(app(), "main");
            });
            return created;
        });
    }
    if (name == "quit-item" || name == "quit-keys") {
        // The two scenarios share the window, the menu and its handler. With "quit-keys" nothing
        // happens by itself: the parent finds the window by its title of its own, "KALDO quitter",
        // and presses Ctrl+Q.
        const bool keys = name == "quit-keys";
        run_application([=](const AppHandle& running) -> std::expected<void, std::string> {
            if (auto created = main_window(keys ? "KALDO quitter" : "KALDO"); !created) return created;
            if (auto menu = running.set_menu(shop_menu()); !menu) return menu;
            running.on_menu_event([](const AppHandle&, const shell::MenuEvent& event) {
                std::printf("MENU %s\n", event.id.c_str());
                std::fflush(stdout);
            });
            if (!keys) {
                when_loaded([] {
                    (void)await(testing_hooks::activate_menu_entry(app(), "main", "KALDO/Changer de magasin"), "menu");
                    // The handler has run once a later job has run on the UI thread.
                    (void)await(testing_hooks::current_address(app(), "main"), "adresse");
                    (void)await(testing_hooks::current_address(app(), "main"), "adresse");
                    // Printed before the quit entry is activated, as a dividing line: a MENU line
                    // caused by quitting would come after it. The last call's future is not waited
                    // for, since the process may end before it is ready.
                    std::printf("QUITTER\n");
                    std::fflush(stdout);
                    (void)testing_hooks::activate_menu_entry(app(), "main", "KALDO/Quit");
                });
            }
            return {};
        });
    }
    // Reached by a name that none of the blocks above knows, "plain" among them.
    run_application([=](const AppHandle&) { return main_window("KALDO"); });
}

// The main thread is taken by the UI loop, so the tests get a thread of their own, started from
// the setup hook once the window exists. SetUp asks for "main" straight away and would fail
// without it.
[[noreturn]] void run_tests() {
    run_application([](const shell::AppHandle&) -> std::expected<void, std::string> {
        shell::WindowSpec spec;
        spec.label = "main";
        spec.address = shell::AppPath{"index.html"};
        spec.title = "KALDO";
        spec.width = 1280;
        spec.height = 800;
        spec.min_size = std::pair{800.0, 600.0};
        spec.resizable = true;
        if (auto created = app().create_window(spec); !created) return created;
        std::thread([] {
            const int status = RUN_ALL_TESTS();
            // The exit is posted to the UI thread so that the handlers and destructors that
            // std::exit runs do so on the thread that owns the windows. RUN_ALL_TESTS's result
            // becomes the exit status: 0 when everything passed, 1 otherwise.
            app().post_to_ui([status] {
                std::fflush(stdout);
                std::exit(status);
            });
        }).detach();
        return {};
    });
}

}  // namespace kaldo::shell_gui

// Chooses between three ways to run: list the tests, play one scenario as a child, or run the
// tests inside the application. The last two never return. InitGoogleTest comes first and takes
// its own options out of argv.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing needs no application, so it works without a display, for instance when a build step
    // asks for the names of the tests.
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // "--scenario=" is 11 characters long; the rest is the name, so "--scenario=plain" gives
        // "plain".
        if (argument.starts_with("--scenario=")) kaldo::shell_gui::scenario(argument.substr(11));
    }
    kaldo::shell_gui::run_tests();
}
