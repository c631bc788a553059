// What a webview may navigate to, and how often it may be reloaded after its web process
// died. The backend reports the shell's own loads and the engine's navigations and carries
// out the answers. Pure: no toolkit, no clock of its own. Not thread-safe: the backend keeps
// one of each per webview, on its UI thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace kaldo::shell {

// Why the engine wants to navigate, as it says.
enum class NavigationCause { other,
                             link,
                             form,
                             back_forward,
                             reload,
                             form_resubmission };

struct Navigation {
    std::string_view address;  // where to, as the engine's request names it
    NavigationCause cause = NavigationCause::other;
    bool redirect = false;    // the server of an earlier request sent it there
    bool new_window = false;  // the navigation would open another window
};

// Whether the address is under the local page scheme, whatever its host.
[[nodiscard]] bool is_local_scheme(std::string_view address) noexcept;

// The local page scheme is reachable only by the shell's own loads (the start address,
// a program's navigate), never by history, the page cache, links, forms, redirects or
// drops. Every other address is left to the engine. The engine asks about each load in
// the order the loads were started, even about one that a later load replaces, so the
// shell's loads are told apart by counting: each one lets exactly one navigation of the
// same address through.
class NavigationPolicy {
public:
    // The shell is about to ask the engine to load `address`.
    void shell_load(std::string_view address);

    // Whether the navigation may go on. `committed` is the address of the page the
    // webview shows, as its committed main resource names it ("" for none).
    [[nodiscard]] bool allow(const Navigation& navigation, std::string_view committed);

    // The web process is gone, and with it every load that it had not yet asked about.
    void forget_pending() noexcept { pending_.clear(); }

    [[nodiscard]] std::size_t pending() const noexcept { return pending_.size(); }

private:
    std::deque<std::string> pending_;  // local addresses the shell asked for, oldest first
};

// Reloads after a dead web process: at most `limit` in any `window`, so that a page that
// kills its process as it loads cannot make the shell loop.
class ReloadBudget {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t limit = 3;
    static constexpr std::chrono::seconds window{60};

    // Takes one reload at `now` if the budget allows it.
    [[nodiscard]] bool take(Clock::time_point now);

private:
    std::deque<Clock::time_point> taken_;
};

}  // namespace kaldo::shell
