// The GTK 4 backend's pieces in the real toolkit and engine under Xvfb: the menu as model,
// bar and keys (real X input through xdotool), the engine's data folders, cookies,
// rendering choice and icon, and the WebKit calls of the bridge, the navigation policy and
// the local scheme, driven by a real page.
#include <gtest/gtest.h>
// After GoogleTest: Xlib's None and Bool macros would rename its own names.
#include <gdk/x11/gdkx.h>
#undef None
#undef Bool

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gtk4/menu_gtk4.h"
#include "gtk4/web_context_gtk4.h"
#include "webkitgtk/calls.h"

namespace {

namespace shell = kaldo::shell;
namespace fs = std::filesystem;
using namespace kaldo::shell::gtk4;
using namespace std::chrono_literals;

// Folder and icon names below are rebuilt from this identifier, so the expected paths follow it
// when it changes.
constexpr const char* identifier = "app.kaldo.gtk4-test";
// The only address serve() answers with content. It is also the one the view must still show after
// a refused navigation.
constexpr const char* page_address = "kaldo://localhost/index.html";

// Sends a 50 000-character message and a number through the handler, tries a fetch of
// the scheme, then shows the three answers in its title.
constexpr const char* page = R"(<!doctype html><meta charset="utf-8"><title>start</title><script>
(async () => {
  const handler = window.webkit.messageHandlers.kaldo;
  const long = await handler.postMessage('é'.repeat(50000));
  const other = await handler.postMessage(42);
  let fetched = 'served';
  try { await fetch('kaldo://localhost/other'); } catch (e) { fetched = 'refused'; }
  document.title = long + '|' + other + '|' + fetched;
})();
</script>)";

// One window, one engine and one view serve the whole run, so state passes from test to test: the
// script and policy tests work in the page that an earlier test loaded. Members are released in
// reverse order, the view before the content manager and the engine it was made from. The window
// and the box are plain pointers: main() destroys the window itself, and the box goes with it as
// its child.
struct Stage {
    WebEngine engine;
    GObjectPtr<WebKitUserContentManager> content;
    GObjectPtr<WebKitWebView> view;
    GtkWindow* window = nullptr;
    GtkBox* box = nullptr;
    std::unique_ptr<MenuBar> menu;
    // Filled by the item callback of install(). It carries over between tests, so a test that
    // counts choices clears it first.
    std::vector<std::string> chosen;  // menu item ids, in order
    // Counted apart from the chosen ids, so that a test can tell a quit from an ordinary item.
    int quits = 0;
    // Refused requests are kept too, in order of arrival: the page's own load comes first, its
    // fetch later.
    std::vector<SchemeRequest> requests;
    std::vector<NavigationRequest> navigations;
    std::string committed;
    // Empty until the engine reports the end of the web process, which lets a test wait for the
    // signal and then read the reason.
    std::optional<WebKitWebProcessTerminationReason> terminated;
};
// The signal handlers are connected with null user data and reach the recorded state through this
// pointer, so it must be set before the loop runs.
std::unique_ptr<Stage> stage;

// Runs the loop until `done` holds, for at most `limit`.
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
    // The steady clock keeps the limit right even if the system time is changed during the run.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The iteration below blocks until some source is ready. This tick wakes it about every 10 ms,
    // so a condition that no event announces, such as a file's content, and the deadline itself
    // are still looked at in a quiet loop.
    const guint tick = g_timeout_add(
        10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    // Asked once before the loop turns: a condition that already holds returns at once, without
    // handling any pending event.
    bool met = done();
    while (!met && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
        met = done();
    }
    // The tick's callback asks to go on each time, so the source lasts until it is removed here.
    g_source_remove(tick);
    return met;
}

// A status of -1 stands for a command that did not start, was ended by a signal or had not
// finished within the limit. Only standard output is collected.
struct Output {
    int status = -1;
    std::string out;
};
// Runs the command while this process's loop goes on: the windows it looks at keep
// answering and painting.
Output run(const std::vector<std::string>& command) {
    // GLib wants a null-terminated array of non-const pointers. They point into the caller's
    // strings, which outlive the spawn.
    std::vector<char*> argv;
    for (const auto& part : command) argv.push_back(const_cast<char*>(part.c_str()));
    argv.push_back(nullptr);
    Output result;
    GPid pid = 0;
    gint out_fd = -1;
    // The child must be left unreaped for the watch below to get its exit status; without that
    // flag GLib reaps it itself and the pid cannot be watched. The null working directory and
    // environment mean that the child inherits those of the test.
    if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr,
                                  static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                                  nullptr, &pid, nullptr, &out_fd, nullptr, nullptr)) {
        return result;
    }
    // Written by the child watch from inside eventually(), on this same thread, so no lock is
    // needed.
    struct Running {
        bool ended = false;
        int status = -1;
    } running;
    g_child_watch_add(
        pid,
        [](GPid child, gint status, gpointer data) {
            auto& state = *static_cast<Running*>(data);
            // The exit code only has a meaning after a normal exit; an end by signal becomes -1,
            // which differs from every real exit code.
            state.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            state.ended = true;
            g_spawn_close_pid(child);
        },
        &running);
    GIOChannel* channel = g_io_channel_unix_new(out_fd);
    // The channel takes over the descriptor: the unref below closes it, so it must not be closed a
    // second time.
    g_io_channel_set_close_on_unref(channel, TRUE);
    // Without this flag a read on an empty pipe would wait for the child and stop the loop, and
    // with it the windows the child is looking at.
    g_io_channel_set_flags(channel, G_IO_FLAG_NONBLOCK, nullptr);
    // Takes what the pipe holds now and returns when it is empty. It runs at every turn of the
    // wait because a child with more output than the pipe can hold would otherwise block in its
    // write and not end.
    auto drain = [&] {
        char buffer[4096];
        gsize got = 0;
        while (g_io_channel_read_chars(channel, buffer, sizeof buffer, &got, nullptr) == G_IO_STATUS_NORMAL && got > 0) {
            result.out.append(buffer, got);
        }
    };
    eventually([&] {
        drain();
        return running.ended;
    },
               120s);
    // Picks up what is still in the pipe after the wait, whether the child ended or the limit
    // passed.
    drain();
    g_io_channel_unref(channel);
    result.status = running.status;
    return result;
}

// The id in decimal, as the X tools take it on their command line. It is empty while the window
// has no surface yet, or when the display is not X11.
std::string x11_id(GtkWindow* window) {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    return surface != nullptr && GDK_IS_X11_SURFACE(surface) ? std::to_string(gdk_x11_surface_get_xid(surface)) : "";
}

shell::MenuEntry item(std::string id, std::string text, bool enabled = true) {
    return shell::MenuEntry{shell::MenuEntry::Kind::item, std::move(id), std::move(text), enabled, {}};
}
shell::MenuEntry separator() { return shell::MenuEntry{shell::MenuEntry::Kind::separator, "", "", true, {}}; }
// Neither id nor text is given: the label and the shortcut that the tests expect are supplied by
// the menu bar.
shell::MenuEntry quit() { return shell::MenuEntry{shell::MenuEntry::Kind::quit, "", "", true, {}}; }
shell::MenuEntry submenu(std::string text, std::vector<shell::MenuEntry> children, bool enabled = true) {
    return shell::MenuEntry{shell::MenuEntry::Kind::submenu, "", std::move(text), enabled, std::move(children)};
}

// The program's own menu.
shell::Menu shop_menu() {
    return shell::Menu{{submenu("KALDO", {item("change_shop", "Changer de magasin"), separator(), quit()})}};
}

void install(const shell::Menu& menu) {
    // The old bar goes first. Assigning directly would build the new bar while the old one still
    // stood in the same window and box.
    stage->menu.reset();
    stage->menu = std::make_unique<MenuBar>(
        stage->window, stage->box, menu,
        MenuCallbacks{[](const std::string& id) { stage->chosen.push_back(id); }, [] { ++stage->quits; }});
}

// Gives "(absent)" both for a missing attribute and for one that is not a string, so a failed
// comparison shows a readable word. The value read is a fresh copy, hence the free.
std::string string_attribute(GMenuModel* model, int index, const char* name) {
    gchar* value = nullptr;
    if (!g_menu_model_get_item_attribute(model, index, name, "s", &value)) return "(absent)";
    std::string text = value;
    g_free(value);
    return text;
}

// Looks at the direct children of the box only, which is enough as the bar is expected beside the
// webview.
int bars_in(GtkBox* box) {
    int count = 0;
    for (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(box)); child != nullptr;
         child = gtk_widget_get_next_sibling(child)) {
        if (GTK_IS_POPOVER_MENU_BAR(child)) ++count;
    }
    return count;
}

// The X focus comes first, then the widget inside the window, then the wait until GTK has seen
// itself become active. Keys sent before that could go elsewhere. False means that the window has
// no X id, that the tool failed or that the window did not become active in time.
bool focus(GtkWidget* widget) {
    const auto id = x11_id(stage->window);
    if (id.empty() || run({"xdotool", "windowfocus", "--sync", id}).status != 0) return false;
    gtk_widget_grab_focus(widget);
    return eventually([] { return gtk_window_is_active(stage->window) != FALSE; });
}

// A file that cannot be opened reads as an empty string, so a polling test just tries again until
// it appears. Binary mode keeps the bytes as they are.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// ---- the engine's signals, as the backend will connect them --------------------------------

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    JSCContext* context = jsc_value_get_context(value);
    // The page's second message, the number 42, ends here; the empty answer reaches the script as
    // null, the middle part of the title.
    if (!jsc_value_is_string(value)) {
        answer(reply, context, std::nullopt);
        return TRUE;
    }
    // The length is asked before the text and serves both attempts. For the page's 50000 é, the
    // limit of 10 yields nothing, while 200000 yields the whole text: 100000 bytes, since é takes
    // two bytes in UTF-8.
    const auto units = string_length(value);
    const auto small = whole_text(value, units, 10);
    const auto big = whole_text(value, units, 200000);
    answer(reply, context,
           "len=" + (units ? std::to_string(*units) : std::string("?")) + " head=" + string_head(value, 4) +
               " small=" + (small ? std::to_string(small->size()) : std::string("none")) +
               " big=" + (big ? std::to_string(big->size()) : std::string("none")));
    // TRUE ends the signal's emission: the reply has already been given above.
    return TRUE;
}

void serve(WebKitURISchemeRequest* request, gpointer) {
    auto read = read_request(request);
    // Recorded before the decision, so that the tests can also examine the requests refused below.
    stage->requests.push_back(read);
    // Both conditions count: a request for the page's own address is refused as well if it carries
    // an Origin, which a fetch does and a navigation does not.
    if (read.address == page_address && !read.has_origin) {
        const std::string text = page;
        const std::pair<std::string, std::string> headers[] = {{"X-Content-Type-Options", "nosniff"}};
        // Copied byte by byte from the text, so the terminating zero of the literal is not part of
        // the body.
        finish_response(request, std::vector<std::uint8_t>(text.begin(), text.end()), "text/html", headers);
        return;
    }
    // The script's fetch of another address comes here and rejects, which turns the last part of
    // the title into "refused".
    finish_error(request, G_IO_ERROR_PERMISSION_DENIED, "Page locale refusée.");
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    auto navigation = navigation_of(decision, type);
    // No navigation in this decision: FALSE leaves it to the engine's default handling.
    if (!navigation) return FALSE;
    // Recorded before the refusal, which is how the tests see addresses that the view does not go
    // to.
    stage->navigations.push_back(*navigation);
    if (navigation->address.starts_with("kaldo:")) return FALSE;
    // Any address outside the local scheme is dropped; TRUE tells the engine that the decision has
    // been made here. The https pages that the tests ask for are therefore not loaded.
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    // Only the commit is of interest: a navigation refused by the policy does not reach it, so the
    // last real page stays recorded.
    if (event == WEBKIT_LOAD_COMMITTED) stage->committed = committed_address(view);
}

void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) { stage->terminated = reason; }

// ---- the menu --------------------------------------------------------------------------------

TEST(Menu, TheProgramsMenuIsKaldoWithChangerDeMagasinASeparatorAndQuit) {
    install(shop_menu());
    GMenuModel* bar = stage->menu->model();
    ASSERT_EQ(g_menu_model_get_n_items(bar), 1);
    EXPECT_EQ(string_attribute(bar, 0, G_MENU_ATTRIBUTE_LABEL), "KALDO");
    // The link comes back as a new reference, which the smart pointer takes over; the same goes
    // for the two sections below.
    GObjectPtr<GMenuModel> kaldo(g_menu_model_get_item_link(bar, 0, G_MENU_LINK_SUBMENU));
    ASSERT_TRUE(kaldo);
    // A separator is the boundary of two sections, which GTK draws as a line.
    ASSERT_EQ(g_menu_model_get_n_items(kaldo.get()), 2);
    GObjectPtr<GMenuModel> first(g_menu_model_get_item_link(kaldo.get(), 0, G_MENU_LINK_SECTION));
    GObjectPtr<GMenuModel> second(g_menu_model_get_item_link(kaldo.get(), 1, G_MENU_LINK_SECTION));
    ASSERT_TRUE(first && second);
    ASSERT_EQ(g_menu_model_get_n_items(first.get()), 1);
    EXPECT_EQ(string_attribute(first.get(), 0, G_MENU_ATTRIBUTE_LABEL), "Changer de magasin");
    // The action carries a number, not the id "change_shop" given in the menu data.
    EXPECT_EQ(string_attribute(first.get(), 0, G_MENU_ATTRIBUTE_ACTION), "menu.item-0");
    ASSERT_EQ(g_menu_model_get_n_items(second.get()), 1);
    EXPECT_EQ(string_attribute(second.get(), 0, G_MENU_ATTRIBUTE_LABEL), "Quit");  // GTK's own, C locale
    EXPECT_EQ(string_attribute(second.get(), 0, G_MENU_ATTRIBUTE_ACTION), "menu.quit");
    EXPECT_EQ(string_attribute(second.get(), 0, "accel"), "<Control>q");

    // The flat listing writes each entry as its path from the title, with "---" where the two
    // sections meet.
    EXPECT_EQ(stage->menu->entries(),
              (std::vector<std::string>{"KALDO", "KALDO/Changer de magasin", "KALDO/---", "KALDO/Quit"}));
    // The bar is the window content's first child, above the webview.
    EXPECT_EQ(gtk_widget_get_first_child(GTK_WIDGET(stage->box)), stage->menu->widget());
    EXPECT_TRUE(GTK_IS_POPOVER_MENU_BAR(stage->menu->widget()));
}

// One row of the table: the menu to install and the flat listing it must give. The name appears
// only in messages.
struct ShownCase {
    const char* name;
    shell::Menu menu;
    std::vector<std::string> entries;
};
// GoogleTest finds this by its name and the type's namespace; otherwise it would print the bytes
// of the struct on a failure.
void PrintTo(const ShownCase& shown, std::ostream* out) { *out << shown.name; }

class MenuShown : public testing::TestWithParam<ShownCase> {};

TEST_P(MenuShown, AsTheDataSays) {
    install(GetParam().menu);
    EXPECT_EQ(stage->menu->entries(), GetParam().entries);
    // An empty menu must leave no bar at all in the box, not a bar without titles.
    EXPECT_EQ(bars_in(stage->box), GetParam().menu.entries.empty() ? 0 : 1);
}

// Underscores mark mnemonics in GTK labels, so "a_b" and "__" must come back unchanged. In the
// separator case, five separators around a and b leave a single "---" between them. A disabled
// submenu is marked itself, but its child is listed without the mark. The generated names use the
// index because test names allow no spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, MenuShown,
    testing::Values(
        ShownCase{"underscores are text", {{submenu("Mes_outils", {item("a", "a_b"), item("b", "__")})}}, {"Mes_outils", "Mes_outils/a_b", "Mes_outils/__"}},
        ShownCase{"disabled item", {{submenu("KALDO", {item("x", "Indisponible", false), quit()})}}, {"KALDO", "KALDO/Indisponible (inactif)", "KALDO/Quit"}},
        ShownCase{"separators at the ends and doubled leave no empty section",
                  {{submenu("K", {separator(), item("a", "a"), separator(), separator(), item("b", "b"), separator()})}},
                  {"K", "K/a", "K/---", "K/b"}},
        ShownCase{"nested submenus", {{submenu("K", {submenu("Sous-menu", {item("x", "x")})})}}, {"K", "K/Sous-menu", "K/Sous-menu/x"}},
        ShownCase{"disabled submenu", {{submenu("K", {item("x", "x")}, false), submenu("L", {item("y", "y")})}}, {"K (inactif)", "K/x", "L", "L/y"}},
        ShownCase{"empty menu: no bar", {}, {}}),
    [](const testing::TestParamInfo<ShownCase>& param) { return "case" + std::to_string(param.index); });

TEST(Menu, AnItemReachesItsHandlerAfterTheActivationQuitInsideIt) {
    install(shell::Menu{{submenu("KALDO", {item("change_shop", "Changer de magasin"), item("off", "Inactif", false),
                                           separator(), quit()})}});
    stage->chosen.clear();
    stage->quits = 0;
    // Returns before the handler has run: the list is still empty on the next line and fills only
    // once the loop turns.
    EXPECT_TRUE(stage->menu->activate("KALDO/Changer de magasin"));
    EXPECT_TRUE(stage->chosen.empty()) << "the handler runs after the menu has closed, never inside the activation";
    EXPECT_TRUE(eventually([] { return !stage->chosen.empty(); }));
    EXPECT_EQ(stage->chosen, std::vector<std::string>{"change_shop"});
    // A disabled entry and an unknown path get the same answer, false.
    EXPECT_FALSE(stage->menu->activate("KALDO/Inactif"));
    EXPECT_FALSE(stage->menu->activate("KALDO/Absent"));
    EXPECT_TRUE(stage->menu->activate("KALDO/Quit"));
    // Checked without turning the loop: quit is called inside the activation, unlike an item.
    EXPECT_EQ(stage->quits, 1);
    EXPECT_EQ(stage->chosen, std::vector<std::string>{"change_shop"}) << "Quit never reaches the item handler";
}

TEST(Menu, ReplacingOrDroppingTheMenuTakesTheOldBarAway) {
    install(shop_menu());
    install(shell::Menu{{submenu("Autre", {item("x", "x")})}});
    EXPECT_EQ(bars_in(stage->box), 1);
    EXPECT_EQ(stage->menu->entries(), (std::vector<std::string>{"Autre", "Autre/x"}));
    stage->menu.reset();
    EXPECT_EQ(bars_in(stage->box), 0);
    // With the bar gone, the webview is again the first child of the box.
    EXPECT_EQ(gtk_widget_get_first_child(GTK_WIDGET(stage->box)), GTK_WIDGET(stage->view.get()));
}

// F10 opens the first menu with no entry chosen, as on GTK 3 (GTK 4's own F10 chooses the
// first): Down then goes to the first entry, Up to the last; Escape or F10 closes it; the
// focus goes back where the keys were going.
TEST(Menu, F10OpensTheMenuWithNoEntryChosenDownTakesTheFirstUpTheLastEscapeClosesItTheFocusGoesBack) {
    install(shop_menu());
    stage->chosen.clear();
    stage->quits = 0;
    // The keys below go to whichever window has the X focus, and the webview is the widget to
    // which the focus must return at the end.
    ASSERT_TRUE(focus(GTK_WIDGET(stage->view.get())));
    EXPECT_FALSE(stage->menu->open());
    run({"xdotool", "key", "F10"});
    EXPECT_TRUE(eventually([] { return stage->menu->open(); }));
    // What it looks like: the whole screen, the open menu over the window.
    run({"import", "-window", "root", std::string(KALDO_SHOT_DIR) + "/gtk4-menu-open.png"});
    run({"xdotool", "key", "Down", "Return"});
    EXPECT_TRUE(eventually([] { return !stage->chosen.empty(); }));
    EXPECT_EQ(stage->chosen, std::vector<std::string>{"change_shop"});
    // The menu has two entries. Had F10 already chosen the first, Down would have moved on to Quit
    // and this count would be 1.
    EXPECT_EQ(stage->quits, 0);
    EXPECT_TRUE(eventually([] { return !stage->menu->open(); }));
    // Back where the keys were going, not on the chosen entry of a menu no longer shown.
    GtkWidget* focused = gtk_window_get_focus(stage->window);
    EXPECT_EQ(focused, GTK_WIDGET(stage->view.get())) << (focused ? G_OBJECT_TYPE_NAME(focused) : "nothing");

    run({"xdotool", "key", "F10"});
    EXPECT_TRUE(eventually([] { return stage->menu->open(); }));
    // With nothing chosen, Up goes to the last entry, which is Quit in this menu.
    run({"xdotool", "key", "Up", "Return"});
    EXPECT_TRUE(eventually([] { return stage->quits == 1; }));
    EXPECT_EQ(stage->chosen.size(), 1u);
    EXPECT_TRUE(eventually([] { return !stage->menu->open(); }));

    for (const char* closing : {"Escape", "F10"}) {
        run({"xdotool", "key", "F10"});
        EXPECT_TRUE(eventually([] { return stage->menu->open(); })) << closing;
        run({"xdotool", "key", closing});
        EXPECT_TRUE(eventually([] { return !stage->menu->open(); })) << closing;
        // Waited for apart from the closing, as the focus may come back a few turns of the loop
        // later.
        EXPECT_TRUE(eventually([] { return gtk_window_get_focus(stage->window) == GTK_WIDGET(stage->view.get()); }))
            << closing;
    }
    // Neither way of closing may choose an entry, so both counts are still those from before the
    // loop.
    EXPECT_EQ(stage->chosen.size(), 1u);
    EXPECT_EQ(stage->quits, 1);
}

// GTK hands the focus to a title of the bar when the pointer crosses it, and when a menu
// closes under the pointer; with no menu open, the keys go back to the page.
TEST(Menu, ThePointerOverTheBarOrUnderAClosingMenuLeavesTheKeysToThePage) {
    install(shop_menu());
    stage->chosen.clear();
    ASSERT_TRUE(focus(GTK_WIDGET(stage->view.get())));
    const auto id = x11_id(stage->window);
    // The bar's first child is the widget of its first title, here "KALDO".
    GtkWidget* title = gtk_widget_get_first_child(stage->menu->widget());
    ASSERT_NE(title, nullptr);
    auto on_view = [] { return gtk_window_get_focus(stage->window) == GTK_WIDGET(stage->view.get()); };
    auto focused_name = [] {
        GtkWidget* focused = gtk_window_get_focus(stage->window);
        return std::string(focused ? G_OBJECT_TYPE_NAME(focused) : "nothing");
    };

    // The coordinates count from the window's top left corner; this point lies on the first title.
    run({"xdotool", "mousemove", "--window", id, "24", "12"});
    // The bar saw the pointer: it marks the title chosen as it takes the focus.
    EXPECT_TRUE(eventually([&] { return (gtk_widget_get_state_flags(title) & GTK_STATE_FLAG_SELECTED) != 0; }));
    // The order matters: before the bar has seen the pointer, the view still has the focus and
    // this check would hold without proving anything.
    EXPECT_TRUE(eventually(on_view)) << focused_name();
    EXPECT_FALSE(stage->menu->open());

    // Where the first entry shows, as after a choice made with the mouse.
    run({"xdotool", "mousemove", "--window", id, "40", "40"});
    // The pointer already rests where the menu will show, so the menu later closes under it.
    // Opening and choosing are done by key, without moving it.
    run({"xdotool", "key", "F10"});
    EXPECT_TRUE(eventually([] { return stage->menu->open(); }));
    run({"xdotool", "key", "Down", "Return"});
    EXPECT_TRUE(eventually([] { return !stage->chosen.empty(); }));
    EXPECT_TRUE(eventually([] { return !stage->menu->open(); }));
    EXPECT_TRUE(eventually(on_view)) << focused_name();
    // Moves the pointer away from the bar and the menu, so the tests that follow do not start with
    // it there.
    run({"xdotool", "mousemove", "--window", id, "400", "400"});
}

TEST(Menu, ControlQQuitsWhileTheWebviewHasTheFocus) {
    install(shop_menu());
    // Counted from zero: the first half must bring this to 1 and the second half must leave it
    // there.
    stage->quits = 0;
    ASSERT_TRUE(focus(GTK_WIDGET(stage->view.get())));
    run({"xdotool", "key", "ctrl+q"});
    EXPECT_TRUE(eventually([] { return stage->quits == 1; }));
    // A menu without the quit entry has no shortcut either.
    install(shell::Menu{{submenu("KALDO", {item("change_shop", "Changer de magasin")})}});
    ASSERT_TRUE(focus(GTK_WIDGET(stage->view.get())));
    run({"xdotool", "key", "ctrl+q"});
    run({"xdotool", "key", "F10"});  // a key the window surely handles, after the first one
    // Keys arrive in the order they were sent. Once F10 has opened the menu, the earlier Ctrl+Q
    // has been dealt with, so the unchanged count below is a result and not just an early look.
    EXPECT_TRUE(eventually([] { return stage->menu->open(); }));
    run({"xdotool", "key", "Escape"});
    EXPECT_EQ(stage->quits, 1);
    EXPECT_TRUE(eventually([] { return !stage->menu->open(); }));
}

// ---- the engine ------------------------------------------------------------------------------

TEST(Engine, WebsiteDataLivesInFoldersNamedAfterTheIdentifier) {
    auto* data = webkit_network_session_get_website_data_manager(stage->engine.session.get());
    const fs::path data_dir = fs::path(g_get_user_data_dir()) / identifier;
    EXPECT_EQ(webkit_website_data_manager_get_base_data_directory(data), data_dir.string());
    EXPECT_EQ(webkit_website_data_manager_get_base_cache_directory(data),
              (fs::path(g_get_user_cache_dir()) / identifier).string());
    // An ephemeral session would keep its data in memory, and the folders checked above would be
    // of no use.
    EXPECT_FALSE(webkit_network_session_is_ephemeral(stage->engine.session.get()));
}

TEST(Engine, CookiesPersistInSqliteInTheDataFolder) {
    // The age of 3600 seconds makes the cookie persistent; one that lasts only for the session
    // would not be written to the file.
    SoupCookie* cookie = soup_cookie_new("session", "maboutique-42", "maboutique.kaldo.app", "/", 3600);
    bool added = false;
    webkit_cookie_manager_add_cookie(
        webkit_network_session_get_cookie_manager(stage->engine.session.get()), cookie, nullptr,
        [](GObject* manager, GAsyncResult* result, gpointer done) {
            *static_cast<bool*>(done) =
                webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(manager), result, nullptr) != FALSE;
        },
        &added);
    soup_cookie_free(cookie);
    // The callback runs from the loop and writes through the address of the local flag, so the
    // wait must come before the test goes on.
    ASSERT_TRUE(eventually([&] { return added; }));
    const fs::path file = fs::path(g_get_user_data_dir()) / identifier / "cookies.sqlite";
    // SQLite may still hold the row in its write-ahead log: either file has it.
    EXPECT_TRUE(eventually([&] {
        return read_file(file).starts_with("SQLite format 3") &&
               (read_file(file).find("maboutique-42") != std::string::npos ||
                read_file(file.string() + "-wal").find("maboutique-42") != std::string::npos);
    })) << file;
}

TEST(Engine, NoRenderNodeNoAcceleratedPath) {
    // Looks for a render node by itself, so the test holds on machines with and without one. With
    // a node, the policy and the renderer's type are not fixed by this test.
    bool node = false;
    std::error_code error;
    // The overload with an error code yields an empty range when the folder does not exist, where
    // the other one would throw.
    for (const auto& entry : fs::directory_iterator("/dev/dri", error)) {
        if (entry.path().filename().string().starts_with("renderD")) node = true;
    }
    EXPECT_EQ(has_render_node(), node);
    const auto policy = webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(stage->view.get()));
    if (!node) {
        EXPECT_EQ(policy, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    WebKitNetworkSession* session = nullptr;
    g_object_get(stage->view.get(), "network-session", &session, nullptr);
    EXPECT_EQ(session, stage->engine.session.get());
    // Reading an object property hands over a reference, which has to be given back.
    if (session != nullptr) g_object_unref(session);
    EXPECT_EQ(webkit_web_view_get_context(stage->view.get()), stage->engine.context.get());
    // GTK's own drawing follows the same rule (main() chose before the toolkit started).
    GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(stage->window));
    ASSERT_NE(renderer, nullptr);
    if (!node) {
        EXPECT_STREQ(G_OBJECT_TYPE_NAME(renderer), "GskCairoRenderer");
    }
}

TEST(Engine, TheMediaRegistryHasAFolderOfItsOwnAndOneAlreadySetStays) {
    const fs::path dir = fs::path(g_get_user_cache_dir()) / identifier / "gstreamer-1.0";
    // main() asked twice, for two identifiers, before the toolkit started: the first stands.
    EXPECT_EQ(std::string(g_getenv("GST_REGISTRY") ? g_getenv("GST_REGISTRY") : ""), (dir / "registry.bin").string());
    EXPECT_TRUE(fs::is_directory(dir));
    // The mask leaves out special bits such as sticky; what remains must be exactly 0700, access
    // for the owner alone.
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(Icon, TheManifestsIconIsEveryNewWindowsIcon) {
    // An icon without pixels counts as success and must leave nothing on disk, not even the
    // identifier's folder.
    EXPECT_TRUE(set_default_icon(shell::Icon{}, "app.kaldo.no-icon").has_value());
    EXPECT_FALSE(fs::exists(fs::path(g_get_user_cache_dir()) / "app.kaldo.no-icon"));

    // Four bytes per pixel in the order red, green, blue, alpha: 32 × 32 × 4 = 4096 bytes, each
    // pixel the same opaque colour.
    std::vector<std::uint8_t> rgba(32 * 32 * 4);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = 0x25, rgba[i + 1] = 0x63, rgba[i + 2] = 0xeb, rgba[i + 3] = 0xff;
    }
    ASSERT_TRUE(set_default_icon(shell::Icon{32, 32, rgba}, identifier).has_value());
    EXPECT_EQ(std::string(gtk_window_get_default_icon_name()), identifier);
    // The icon theme specification's layout: theme, size, context, then the icon's name, which
    // here is the identifier.
    const auto file = fs::path(g_get_user_cache_dir()) / identifier / "icons" / "hicolor" / "32x32" / "apps" /
                      (std::string(identifier) + ".png");
    EXPECT_TRUE(read_file(file).starts_with("\x89PNG")) << file;
    EXPECT_TRUE(gtk_icon_theme_has_icon(gtk_icon_theme_get_for_display(gdk_display_get_default()), identifier));

    // No icon is set on this window: what X reports for it can only come from the default.
    auto* window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_title(window, "KALDO icône");
    gtk_window_present(window);
    // The window needs its surface before it has an X id to ask about.
    ASSERT_TRUE(eventually([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)) != FALSE; }));
    const auto id = x11_id(window);
    Output shown;
    EXPECT_TRUE(eventually([&] {
        // Asked again at each turn, since the property may be set some time after the window is
        // mapped. Each call runs a nested wait of its own.
        shown = run({"xprop", "-id", id, "_NET_WM_ICON"});
        return shown.out.find("Icon (32 x 32)") != std::string::npos;
    })) << shown.out;
    gtk_window_destroy(window);
}

// ---- the bridge, the navigation policy and the local scheme, with a real page ----------------

TEST(WebKit, ThePageIsServedCommittedAndItsMessagesAnsweredFromTheirLengthAndHead) {
    webkit_web_view_load_uri(stage->view.get(), page_address);
    // First part: 50000 characters, the first four of them, nothing under the limit of 10, 100000
    // bytes under the larger one. Then null for the number, and the refused fetch. The title
    // starts as "start" and changes only once all three answers are in.
    const std::string expected = "len=50000 head=éééé small=none big=100000|null|refused";
    EXPECT_TRUE(eventually([&] {
        const char* title = webkit_web_view_get_title(stage->view.get());
        return title != nullptr && title == expected;
    })) << (webkit_web_view_get_title(stage->view.get()) ? webkit_web_view_get_title(stage->view.get()) : "");
    EXPECT_EQ(stage->committed, page_address);

    // The page itself and its fetch; the checks below take the first and the last of the list.
    ASSERT_GE(stage->requests.size(), 2u);
    const auto& navigation = stage->requests.front();
    EXPECT_EQ(navigation.view, stage->view.get());
    EXPECT_EQ(navigation.method, "GET");
    EXPECT_EQ(navigation.address, page_address);
    EXPECT_EQ(navigation.view_address, page_address);
    EXPECT_FALSE(navigation.has_origin);
    const auto& fetched = stage->requests.back();
    EXPECT_EQ(fetched.address, "kaldo://localhost/other");
    EXPECT_TRUE(fetched.has_origin) << "a fetch carries an Origin, a navigation does not";
    ASSERT_FALSE(stage->navigations.empty());
    EXPECT_EQ(stage->navigations.front().address, page_address);
    EXPECT_FALSE(stage->navigations.front().new_window);
}

TEST(WebKit, ThePolicySeesNavigationsAndNewWindowsAndCanRefuseThem) {
    // Drops the page's own load, so that indexes 0 and 1 below are the two navigations started
    // here.
    stage->navigations.clear();
    // The engine's popup blocker would stop the window.open of a script without a click.
    webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(stage->view.get()), TRUE);
    evaluate_script(stage->view.get(),
                    "const a = document.createElement('a'); a.href = 'https://fenetre.invalid/'; a.target = '_blank';"
                    "document.body.append(a); a.click();");
    // The first request must have been recorded before the second script runs; this fixes their
    // order in the list.
    ASSERT_TRUE(eventually([] { return stage->navigations.size() >= 1; }));
    evaluate_script(stage->view.get(), "location.href = 'https://ailleurs.invalid/';");
    ASSERT_TRUE(eventually([] { return stage->navigations.size() >= 2; })) << [] {
        std::string seen;
        for (const auto& navigation : stage->navigations) seen += navigation.address + " ";
        return seen;
    }();
    EXPECT_EQ(stage->navigations[0].address, "https://fenetre.invalid/");
    EXPECT_TRUE(stage->navigations[0].new_window);
    EXPECT_EQ(stage->navigations[1].address, "https://ailleurs.invalid/");
    EXPECT_FALSE(stage->navigations[1].new_window);
    EXPECT_FALSE(stage->navigations[1].redirect);
    // A change of location by script is not reported as a clicked link.
    EXPECT_EQ(stage->navigations[1].type, WEBKIT_NAVIGATION_TYPE_OTHER);
    // Refused: the page stays.
    std::optional<std::expected<std::string, std::string>> still;
    evaluate_script(stage->view.get(), "location.href", [&](auto outcome) { still = std::move(outcome); });
    ASSERT_TRUE(eventually([&] { return still.has_value(); }));
    // Script answers come as JSON, so the address arrives with quotation marks around it.
    EXPECT_EQ(still->value_or(""), std::string("\"") + page_address + "\"");
    EXPECT_EQ(committed_address(stage->view.get()), page_address);
}

TEST(WebKit, ScriptAnswersAValueAsJsonOrTheErrorsMessage) {
    // The answer holds either the JSON text of the value or a piece of the error's message.
    struct Case {
        const char* script;
        std::expected<std::string, std::string> answer;
    };
    const Case cases[] = {{"1 + 2", "3"},
                          {"({a: [1, 'é']})", R"({"a":[1,"é"]})"},
                          {"throw new Error('panne voulue')", std::unexpected(std::string("panne voulue"))}};
    for (const auto& one : cases) {
        // The outer optional tells "no answer yet" from an answer that is an error. The callback
        // writes to this local variable, so the wait must precede the end of the turn.
        std::optional<std::expected<std::string, std::string>> got;
        evaluate_script(stage->view.get(), one.script, [&](auto outcome) { got = std::move(outcome); });
        ASSERT_TRUE(eventually([&] { return got.has_value(); })) << one.script;
        if (one.answer) {
            EXPECT_EQ(got->value_or("(erreur)"), *one.answer) << one.script;
        } else {
            ASSERT_FALSE(got->has_value()) << one.script;
            // Searched for rather than compared, which leaves room for words the engine puts
            // around the thrown text.
            EXPECT_NE(got->error().find(one.answer.error()), std::string::npos) << got->error();
        }
    }
}

TEST(WebKit, AWebProcessEndedByTheApiIsReportedAsSuch) {
    // Defined last because it ends the process that runs the page: a script test after it would
    // have no page to work in.
    webkit_web_view_terminate_web_process(stage->view.get());
    ASSERT_TRUE(eventually([] { return stage->terminated.has_value(); }));
    EXPECT_EQ(*stage->terminated, WEBKIT_WEB_PROCESS_TERMINATED_BY_API);
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests works without a display, as a build that discovers them may have none.
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    // Both calls come before GTK and the engine start, since the registry's place is passed
    // through the environment. The second one, with another identifier, must change nothing; a
    // test above checks this.
    keep_media_registry_apart(identifier);
    keep_media_registry_apart("app.kaldo.other");
    choose_toolkit_renderer();
    // The checking form returns false when no display can be opened, where gtk_init() would end
    // the program.
    if (!gtk_init_check()) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    stage = std::make_unique<Stage>();
    stage->engine = make_web_engine(identifier);
    // Registered before the view exists, so that the first load of the local address already finds
    // its handler.
    register_local_scheme(stage->engine.context.get(), "kaldo", serve, nullptr, nullptr);
    stage->content.reset(webkit_user_content_manager_new());
    // The name is the one the page uses under window.webkit.messageHandlers. It is added before
    // any page loads, as the script asks for it at once.
    if (!add_reply_handler(stage->content.get(), "kaldo", nullptr, on_message, 0)) return 1;
    stage->view = make_web_view(stage->engine, stage->content.get());
    g_signal_connect(stage->view.get(), "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(stage->view.get(), "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(stage->view.get(), "web-process-terminated", G_CALLBACK(on_terminated), nullptr);
    stage->window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_title(stage->window, "KALDO");
    gtk_window_set_default_size(stage->window, 1280, 800);
    stage->box = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    // The view takes all the height that a bar above it leaves.
    gtk_widget_set_vexpand(GTK_WIDGET(stage->view.get()), TRUE);
    gtk_box_append(stage->box, GTK_WIDGET(stage->view.get()));
    gtk_window_set_child(stage->window, GTK_WIDGET(stage->box));
    gtk_window_present(stage->window);
    // The tests need a window on screen: before that there is no X id to focus and no renderer to
    // examine.
    if (!eventually([] { return gtk_widget_get_mapped(GTK_WIDGET(stage->window)) != FALSE; })) return 1;
    const int status = RUN_ALL_TESTS();
    // The menu goes first, while the window and the box it was given still exist; then the window,
    // which GTK keeps alive until it is destroyed. The stage goes last and releases the view and
    // the engine before the program's static objects are torn down.
    stage->menu.reset();
    gtk_window_destroy(stage->window);
    stage.reset();
    return status;
}
