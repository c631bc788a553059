// A window into the running shell for the shell's own GUI tests, over its backend:
// what a test needs to observe (page results, what crosses the backend's seam, the menu
// bar) or to do as a user would (close a window, pick a menu item). A library of its own
// that only tests link. Every function may be called from any thread but the UI thread;
// the work runs on the UI thread and the future completes there. What only some backends
// can tell lives in headers of its own beside this one (kaldo/shell/testing/x11.h).
#pragma once

#include <cstdint>
#include <expected>
#include <future>
#include <string>
#include <vector>

#include "kaldo/shell/app.h"

namespace kaldo::shell::testing {

// JSON text of the value, or the script's error message.
using ScriptResult = std::expected<std::string, std::string>;

// Runs `body` as an async function in the page's main world, exactly where page script
// runs (or in the script world named `world`), and answers JSON.stringify of what it
// returns (null for undefined).
[[nodiscard]] std::future<ScriptResult> run_page_script(const AppHandle& app, std::string webview, std::string body,
                                                        std::string world = {});

// Completes with the webview's address at the end of the next load that starts after
// the call; a failed load counts as finished once the engine's error page has loaded in
// its place. Ask before starting the load: requests reach the UI thread in order.
[[nodiscard]] std::future<std::string> next_load_finished(const AppHandle& app, std::string webview);

// The address the webview shows now ("" when the webview does not exist).
[[nodiscard]] std::future<std::string> current_address(const AppHandle& app, std::string webview);

// What crossed the seam between the backend and the core since the first call of
// counters(), which starts watching (and waits until it watches): messages received;
// of those, answered at once with a refusal by name or by number of calls (refused) or
// with any other error (malformed), or handed on to a command (dispatched); answers of
// dispatched calls dropped because their page was gone; local scheme requests served or
// refused; key requests; navigations the core kept from happening; and reloads after a
// dead web process (the first navigation of a webview after its process died).
struct Counters {
    std::uint64_t received = 0;
    std::uint64_t malformed = 0;
    std::uint64_t refused = 0;
    std::uint64_t dispatched = 0;
    std::uint64_t dropped_answers = 0;
    std::uint64_t scheme_served = 0;
    std::uint64_t scheme_refused = 0;
    std::uint64_t key_requests = 0;
    std::uint64_t navigations_ignored = 0;
    std::uint64_t crash_reloads = 0;
};
[[nodiscard]] Counters counters(const AppHandle& app);

// The key that the webview's committed page holds ("" when none was handed out), so that
// a test can post raw messages as that page's own interface does.
[[nodiscard]] std::future<std::string> page_key(const AppHandle& app, std::string webview);

// What the context menu's Back and Reload do: false when there is no such webview (or, for
// Back, nothing to go back to).
[[nodiscard]] std::future<bool> go_back(const AppHandle& app, std::string webview);
[[nodiscard]] std::future<bool> reload(const AppHandle& app, std::string webview);

// The addresses of the webview's back/forward list, oldest first, the current one marked
// with a leading "*".
[[nodiscard]] std::future<std::vector<std::string>> history(const AppHandle& app, std::string webview);

// Listeners that the shell holds for the webview's pages.
[[nodiscard]] std::future<std::size_t> listener_count(const AppHandle& app, std::string webview);

// The window's menu bar as text: "KALDO", "KALDO/Quit", "KALDO/---" for a separator,
// " (inactif)" after a disabled entry. Empty without a bar.
[[nodiscard]] std::future<std::vector<std::string>> menu_bar_entries(const AppHandle& app, std::string window);

// Activates the entry of that path (as menu_bar_entries writes it) as a click does.
[[nodiscard]] std::future<bool> activate_menu_entry(const AppHandle& app, std::string window, std::string path);

// Whether one of the bar's menus is open (selected), as after F10.
[[nodiscard]] std::future<bool> menu_bar_open(const AppHandle& app, std::string window);

// Asks the window to close as its close button does; false when there is no such window.
[[nodiscard]] std::future<bool> close_window(const AppHandle& app, std::string window);

}  // namespace kaldo::shell::testing
