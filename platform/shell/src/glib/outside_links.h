// Links that leave the shop, the same for every WebKitGTK backend: where a navigation that
// the navigation policy has let through goes, and the hand-over to the desktop. Asked on
// the UI thread, after the policy, for every navigation and new-window request.
//
// The rules. The shop's site is the base domain (the public suffix list's registrable
// domain) of the address the shell last opened in that webview, or that the local page
// moved it to. A web address (https, http):
// - followed by the user (a link clicked, with a user action) to another site: the
//   desktop's browser; to the shop's site: the window, as before;
// - asked as a new window (target=_blank, window.open): the shop's site opens in place,
//   another site in the desktop's browser; without a user action, nowhere;
// - anything else (redirects, form submissions, the page's own script, history): the
//   window, so that payment and sign-in pages come back to the shop.
// The engine's own schemes (about, blob, data, javascript, file) and the local page's stay
// with the engine and are never handed on. Any other scheme (mailto:, tel:, sms:, ...)
// never replaces the page: with a user action it goes to the desktop, else nowhere.
// What goes to the desktop needs a press (key, button, touch) in that page within the
// last few seconds, one press for one hand-over, and at most a few in a minute: a page
// cannot open the desktop's programs on its own, nor flood it from one press.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kaldo::shell::glib {

enum class LinkWay { engine,    // the engine's own decision: the window
                     in_place,  // a new window's address, loaded in the window instead
                     desktop,   // handed to the desktop; nothing in the window
                     nowhere };

struct LinkRequest {
    std::string_view address;
    bool followed = false;     // a link clicked
    bool user_action = false;  // the engine says a user action started it
    bool redirect = false;
    bool new_window = false;
    bool local = false;  // under the local page scheme
};

// The scheme in lower case, "" for an address without one.
[[nodiscard]] std::string scheme_of(std::string_view address);
// The host's registrable domain (the host itself for an address, or a name the public
// suffix list cannot shorten), in lower case; "" for an address without a host.
[[nodiscard]] std::string site_of(std::string_view address);

class OutsideLinks {
public:
    using Clock = std::chrono::steady_clock;
    // How long a press lets one hand-over through, and how many there may be in a minute.
    static constexpr auto press_lasts = std::chrono::seconds(5);
    static constexpr std::size_t most_per_minute = 8;

    // The webview shows, or is about to show, the shop at `address`: its site is the shop's.
    void shop_opened(const std::string& webview, std::string_view address);
    // The user pressed a key or a button in that webview's page.
    void user_pressed(const std::string& webview, Clock::time_point now = Clock::now());

    // Where the request goes; `desktop` takes the press and a place in the minute's budget,
    // and becomes `nowhere` when neither is left.
    [[nodiscard]] LinkWay decide(const std::string& webview, const LinkRequest& request,
                                 Clock::time_point now = Clock::now());

    void webview_gone(const std::string& webview);

private:
    struct View {
        std::string site;
        std::optional<Clock::time_point> pressed;
        std::deque<Clock::time_point> handed;
    };
    [[nodiscard]] LinkWay to_desktop(View& view, Clock::time_point now);

    std::map<std::string, View, std::less<>> views_;
};

// Hands the address to the desktop's default program for it (GIO's launcher, which goes
// through the OpenURI portal inside a sandbox). Later, never inside this call; a failure
// is only told on standard error.
void launch_on_desktop(const std::string& address);

}  // namespace kaldo::shell::glib
