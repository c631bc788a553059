// The seam between the shell's core and a platform backend (GTK 3 + WebKitGTK today;
// GTK 4 + WebKitGTK 6.0, Cocoa + WKWebView beside it). The core decides everything: which
// windows exist, who called, what is allowed, what a command answers, what a navigation
// may do, what the local page scheme serves. A backend only carries that out in toolkit
// calls, and reports what the toolkit tells it through BackendEvents.
//
// A backend provides three things: a class implementing Backend; the factory
// make_platform_backend() (its library also compiles core/entry.cpp); and a report of
// every BackendEvents event its engine can raise. gtk/ is the example to follow.
//
// What a backend owes, by name (each is described where it is declared):
//   Backend::post             run a job later on the UI thread (any thread may call it)
//   Backend::open_window      a window and its webview, with the bridge's scripts and handlers
//   Backend::close_window     close as the close button does
//   Backend::load             load an address; end a process that holds up a local load
//   Backend::reload           reload what the webview shows
//   Backend::run_script       run a script in the page's main world
//   Backend::set_menu         the application menu, in every window it shows one
//   Backend::set_title        the window's title
//   Backend::window_facts     the window module's reads
//   Backend::toggle_maximize  the window module's one change
//   Backend::webview_facts    the webview's scale, place and size
//   Backend::toggle_devtools  open or close the developer tools
//   Backend::present_window   bring the window to the front, with the focus
//   Backend::run, quit        the event loop
//   BackendEvents::navigation_allowed   each main-frame navigation, new windows included
//   BackendEvents::committed            each main-frame commit; its page-cache hint, if the engine has one
//   BackendEvents::web_process_gone     a dead web process
//   BackendEvents::load_failed          a main-frame load that ended without a page
//   BackendEvents::notifications_allowed  each notification and its permission request
//   BackendEvents::message_received     a message posted to bridge::message_handler_name
//   BackendEvents::key_requested        a message posted to bridge::key_handler_name
//   BackendEvents::scheme_request       each request of bridge::local_scheme
//   BackendEvents::window_closed        a window gone, whoever closed it
//   BackendEvents::menu_item_activated, quit_requested  the menu's items
//   the local page scheme: registered as local and secure, its requests to scheme_request
//   make_platform_backend()   the factory (its library compiles core/entry.cpp)
//   the test window           kaldo_shell_testing: kaldo/shell/testing.h over this backend
//
// Threads. The thread that makes the backend is the UI thread. Backend::post() may be
// called from any thread; every other member of Backend, and every member of
// BackendEvents, is called on the UI thread only. Jobs given to post() run later, in the
// order posted, never inside the call.
//
// Re-entry. A backend reports the engine's signals as they come, from its loop, never
// from inside a Backend member, with one exception: close_window() may report
// window_closed before it returns. Its destructor closes every window and reports
// nothing; destroyed on another thread, it leaves the toolkit's objects to the process's
// end.
//
// Names. Windows and webviews are named by label. Each window holds exactly one webview,
// of the same label. A label the backend does not know (any more) makes a member do
// nothing (or answer nullopt).
//
// Sizes are logical pixels, as the toolkit counts them; the core turns them into
// physical ones with the scales the backend reports.
//
// The menu is the application's, not a window's (as where the system shows one menu bar
// for the whole application): set_menu() gives it once for all windows. A backend that
// shows it in each window puts it on every window it has and every one it opens later.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/failure_page.h"
#include "core/navigation.h"
#include "kaldo/shell/app.h"
#include "kaldo/shell/manifest.h"

namespace kaldo::shell::core {

// What open_window() shows: one window with one webview of the same label, empty until
// load() is called, with the application's menu where the backend shows it in windows.
// The core has checked every value (label, sizes).
struct WindowOpening {
    std::string label;
    std::string title;
    double width = 800;  // the window's inner size, as the toolkit sets it
    double height = 600;
    std::optional<std::pair<double, double>> min_size;
    bool resizable = true;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

struct MonitorFacts {
    std::optional<std::string> name;  // the model, when the platform knows it
    Rect area;                        // logical pixels of the monitor's own scale
    Rect work_area;
    double scale = 1;
};

// What the window module's reads answer, as the toolkit knows it now.
struct WindowFacts {
    double scale = 1;  // physical pixels per logical one
    Rect inner;        // position on screen and size of the content area
    Rect outer;        // the same with the frame
    bool fullscreen = false;
    bool minimized = false;
    bool maximized = false;
    bool always_on_top = false;
    bool focused = false;
    bool decorated = false;
    bool resizable = false;  // also whether it can be maximised
    bool minimizable = false;
    bool closable = false;
    bool visible = false;
    bool enabled = false;
    bool dark_theme = false;
    std::string title;
    std::optional<MonitorFacts> current_monitor;
    std::optional<MonitorFacts> primary_monitor;
    std::vector<MonitorFacts> monitors;
    double cursor_x = 0;  // the pointer on screen, in this window's logical pixels
    double cursor_y = 0;
};

struct WebviewFacts {
    double scale = 1;
    Rect bounds;  // position in its window, size
};

// One request of the local page scheme, as the engine hands it over.
struct SchemeRequest {
    std::optional<std::string> webview;  // the sender; nullopt when the engine names none the backend knows
    std::string method;                  // "GET" when the engine does not say
    std::string address;
    std::string shown_address;  // what the webview shows now ("" for nothing)
    bool has_origin = false;    // the request carries an Origin header
};

// The core's answer: either bytes to serve with status 200, or an error to fail the
// request with (the text is the error's message).
struct SchemeResponse {
    enum class Error { none,
                       denied,
                       not_found,
                       failed,
                       cancelled };
    Error error = Error::none;
    std::string error_text;
    std::vector<std::uint8_t> body;
    std::string mime;
    std::vector<std::pair<std::string, std::string>> headers;
};

// A main-frame load that ended without a page, and why, as the backend reads the engine's
// error (LoadFailure::none for a load that was only cancelled or replaced).
struct FailedLoad {
    std::string address;  // the address that could not be shown
    LoadFailure failure = LoadFailure::none;
    CertificateProblem certificate = CertificateProblem::none;
};

// A message that a page posted to the bridge (bridge::message_handler_name), read lazily:
// the core asks for its length and head first and decides, and reads a message whole only
// when it may run. Valid while the message event runs; UI thread.
class IncomingMessage {
public:
    virtual ~IncomingMessage() = default;
    // Whether the page posted a string (anything else is refused unread).
    [[nodiscard]] virtual bool is_string() const = 0;
    // Its length in UTF-16 code units, nullopt when the engine cannot tell.
    [[nodiscard]] virtual std::optional<std::size_t> length() const = 0;
    // Its first `units` code units as UTF-8, converting only those.
    [[nodiscard]] virtual std::string head(std::size_t units) const = 0;
    // All of it as UTF-8; nullopt when that takes more than `max_bytes`.
    [[nodiscard]] virtual std::optional<std::string> whole(std::size_t max_bytes) const = 0;
};

// The engine's means of answering one message, bound to the page that posted it. The
// core calls answer() at most once, and destroys the object, on the UI thread only; it
// checks beforehand that the page is still the one shown. Destroyed unanswered, it
// leaves the engine to settle the page's promise on its own.
class PendingAnswer {
public:
    virtual ~PendingAnswer() = default;
    virtual void answer(const std::string& envelope) = 0;
};

// What the backend reports, UI thread only. Implemented by the core.
class BackendEvents {
public:
    virtual ~BackendEvents() = default;

    // A main-frame navigation that the engine asks about (new-window requests included);
    // false: ignore it. The engine's own decision stands otherwise.
    [[nodiscard]] virtual bool navigation_allowed(std::string_view webview, const Navigation& navigation) = 0;

    // The webview committed a main-frame load of `address` (the committed document's own
    // address, "" when the engine names none). Answers a hint: whether the engine may keep
    // the page that is left behind in a page cache from now on (nullopt: no preference).
    // An engine without such a setting ignores it; the navigation policy alone keeps
    // history from bringing a local page back.
    [[nodiscard]] virtual std::optional<bool> committed(std::string_view webview, std::string address) = 0;

    // The webview's web process is gone; `by_request` when the application asked for it,
    // or the backend ended it because it held up the shell's load of a local page (see
    // load()).
    virtual void web_process_gone(std::string_view webview, bool by_request) = 0;

    // A main-frame load failed. The backend shows nothing of the engine's for it: the core
    // decides what the webview shows instead.
    virtual void load_failed(std::string_view webview, const FailedLoad& failed) = 0;
    // Whether the page the webview shows may show desktop notifications: only a page of
    // the site the shell or the local page sent the webview to, the user's choice. Asked
    // for each permission request and each notification; nothing is remembered.
    [[nodiscard]] virtual bool notifications_allowed(std::string_view webview) = 0;

    // A page posted to the bridge. The core answers through `answer`, now or later.
    virtual void message_received(std::string_view webview, const IncomingMessage& message,
                                  std::unique_ptr<PendingAnswer> answer) = 0;

    // The key world's script asks for the page's key (bridge::key_handler_name); the answer is the
    // key, or null to the page when nullopt.
    [[nodiscard]] virtual std::optional<std::string> key_requested(std::string_view webview) = 0;

    // The local page scheme (bridge::local_scheme) was asked for an address.
    [[nodiscard]] virtual SchemeResponse scheme_request(const SchemeRequest& request) = 0;

    // The window is gone (closed by the user, the window manager or close_window()).
    virtual void window_closed(std::string_view window) = 0;

    // A menu item was activated; the quit entry reports quit_requested() instead.
    virtual void menu_item_activated(const std::string& id) = 0;
    virtual void quit_requested() = 0;
};

// What each backend provides. See the threading contract at the top.
class Backend {
public:
    virtual ~Backend() = default;

    // Any thread. Runs `job` later on the UI thread; an exception that escapes it is
    // swallowed. A job still queued when the loop ends is destroyed unrun.
    virtual void post(std::move_only_function<void()> job) = 0;

    // Creates and shows the window and its webview, with the bridge's user scripts
    // (document start: bridge::guard_script() in every frame's own world, then in the top
    // frame bridge::interface_script() in the page's own script world and
    // bridge::key_script() in the world bridge::key_world_name) and its two message
    // handlers with reply (bridge::message_handler_name in the page's world,
    // bridge::key_handler_name in the key world only). Fails only when the toolkit
    // refuses.
    [[nodiscard]] virtual std::expected<void, std::string> open_window(const WindowOpening& opening) = 0;
    // Closes the window as its close button does (reported through window_closed).
    virtual void close_window(std::string_view window) = 0;

    // Asks the webview to load the address; the engine then asks navigation_allowed. A
    // local address that the page shown keeps from committing within a short time ends
    // its web process (reported as by_request); the core then asks for the load again.
    virtual void load(std::string_view webview, const std::string& address) = 0;
    // Reloads what the webview shows.
    virtual void reload(std::string_view webview) = 0;
    // Runs the script in the page's main world, ignoring its result.
    virtual void run_script(std::string_view webview, const std::string& source) = 0;

    // Replaces the application menu (and its shortcuts) in every window, those opened
    // later included; nullopt or no entries: no menu. Items report menu_item_activated(id)
    // after the menu has closed; the quit entry has the platform's own title and shortcut
    // and reports quit_requested().
    virtual void set_menu(const std::optional<Menu>& menu) = 0;
    virtual void set_title(std::string_view window, const std::string& title) = 0;

    // The window module's reads and its one change.
    [[nodiscard]] virtual std::optional<WindowFacts> window_facts(std::string_view window) = 0;
    virtual void toggle_maximize(std::string_view window) = 0;
    [[nodiscard]] virtual std::optional<WebviewFacts> webview_facts(std::string_view webview) = 0;
    // Opens or closes the developer tools; answers whether they are open now.
    virtual bool toggle_devtools(std::string_view webview) = 0;
    // Brings the window to the front and gives it the keyboard focus, as far as the
    // platform lets a program do so: another start of the program asked for it.
    virtual void present_window(std::string_view window) = 0;

    // Runs the event loop until quit(); quit() outside the loop does nothing.
    virtual void run() = 0;
    virtual void quit() = 0;
};

// Makes the backend on the calling thread, which becomes the UI thread: connects to the
// display, names the program after the manifest's identifier, prepares the web engine
// (website data in per-user folders named after the identifier, the sandbox), registers
// the local page scheme as local and secure, sets the default window icon. Fails with a
// French sentence (no display, ...). `events` outlives the backend.
using BackendFactory = std::expected<std::unique_ptr<Backend>, std::string> (*)(const Manifest& manifest,
                                                                                BackendEvents& events);

// The factory of the backend that the program is linked with: each backend library
// defines it (and compiles core/entry.cpp, which calls it, into itself).
[[nodiscard]] std::expected<std::unique_ptr<Backend>, std::string> make_platform_backend(const Manifest& manifest,
                                                                                         BackendEvents& events);

}  // namespace kaldo::shell::core
