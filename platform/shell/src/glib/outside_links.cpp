/*
 * Sorts a webview's navigations by scheme and site, and hands addresses to the desktop. decide()
 * reads the site stored by shop_opened() and the press stored by user_pressed(), both kept under
 * the webview's label until webview_gone(). Its ways out to the desktop all pass through
 * to_desktop(), which spends the press and counts the hand-over. decide() only answers: the launch
 * itself is launch_on_desktop(), a separate call.
 */
#include "glib/outside_links.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "glib/glib_util.h"

namespace kaldo::shell::glib {
namespace {

bool is_web(std::string_view scheme) { return scheme == "https" || scheme == "http"; }

// What the engine shows or refuses by itself, and what no desktop program should get
// from a shop's page.
bool is_engine_own(std::string_view scheme) {
    constexpr std::array<std::string_view, 5> own{"about", "blob", "data", "javascript", "file"};
    return std::find(own.begin(), own.end(), scheme) != own.end();
}

}  // namespace

// A character that no scheme may hold, found before the first colon, gives "": the colon in
// "panier/a:b" counts for nothing, while "MailTo:x" gives "mailto".
std::string scheme_of(std::string_view address) {
    const auto colon = address.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    std::string scheme(address.substr(0, colon));
    for (char& c : scheme) {
        const bool allowed = g_ascii_isalnum(c) || c == '+' || c == '-' || c == '.';
        if (!allowed) return {};
        c = g_ascii_tolower(c);
    }
    return g_ascii_isalpha(scheme.front()) ? scheme : std::string();
}

std::string site_of(std::string_view address) {
    GUri* uri = g_uri_parse(std::string(address).c_str(), G_URI_FLAGS_NONE, nullptr);
    if (uri == nullptr) return {};
    const char* host = g_uri_get_host(uri);
    GCharPtr lower(host != nullptr ? g_ascii_strdown(host, -1) : nullptr);
    // The host belongs to the URI, so its lower-case copy has to be taken before this.
    g_uri_unref(uri);
    if (!lower || *lower == '\0') return {};
    const char* base = soup_tld_get_base_domain(lower.get(), nullptr);
    return base != nullptr ? std::string(base) : std::string(lower.get());
}

// An address that is not http or https leaves the earlier site in place.
void OutsideLinks::shop_opened(const std::string& webview, std::string_view address) {
    if (is_web(scheme_of(address))) views_[webview].site = site_of(address);
}

void OutsideLinks::user_pressed(const std::string& webview, Clock::time_point now) { views_[webview].pressed = now; }

LinkWay OutsideLinks::decide(const std::string& webview, const LinkRequest& request, Clock::time_point now) {
    auto& view = views_[webview];
    const auto scheme = scheme_of(request.address);
    if (is_web(scheme)) {
        const auto site = site_of(request.address);
        // Before a shop is known its site is empty, and so is that of an address without a host:
        // the first test keeps the two from matching.
        const bool shop = !view.site.empty() && site == view.site;
        if (request.new_window) {
            if (!request.user_action) return LinkWay::nowhere;
            return shop ? LinkWay::in_place : to_desktop(view, now);
        }
        if (request.followed && request.user_action && !request.redirect && !shop) return to_desktop(view, now);
        return LinkWay::engine;
    }
    if (request.local || scheme.empty() || is_engine_own(scheme)) {
        // Never a window of its own: the policy has let it through for the window only.
        return request.new_window ? LinkWay::nowhere : LinkWay::engine;
    }
    if (!request.user_action || request.redirect) return LinkWay::nowhere;
    return to_desktop(view, now);
}

LinkWay OutsideLinks::to_desktop(View& view, Clock::time_point now) {
    // A press exactly 5 s old still counts.
    if (!view.pressed || now - *view.pressed > press_lasts) return LinkWay::nowhere;
    while (!view.handed.empty() && now - view.handed.front() >= std::chrono::minutes(1)) view.handed.pop_front();
    // Tested before the press is spent, so a refusal here leaves it usable. After eight hand-overs
    // at 0 to 7 s, a ninth at 30 s is refused; at 60 s the first has left the queue and one more
    // passes.
    if (view.handed.size() >= most_per_minute) return LinkWay::nowhere;
    // One press, one hand-over.
    view.pressed.reset();
    view.handed.push_back(now);
    return LinkWay::desktop;
}

void OutsideLinks::webview_gone(const std::string& webview) { views_.erase(webview); }

void launch_on_desktop(const std::string& address) {
    // Carries the address to the completion callback, which captures nothing and needs it for the
    // error message.
    struct Asked {
        std::string address;
    };
    post_to_ui([address] {
        g_app_info_launch_default_for_uri_async(
            address.c_str(), nullptr, nullptr,
            [](GObject*, GAsyncResult* result, gpointer data) {
                // Takes the allocation back, so it is freed on success and on failure.
                std::unique_ptr<Asked> asked(static_cast<Asked*>(data));
                GError* raw_error = nullptr;
                g_app_info_launch_default_for_uri_finish(result, &raw_error);
                GErrorPtr error(raw_error);
                if (error) {
                    std::fprintf(stderr, "Le bureau n'a pas pu ouvrir %s : %s\n", asked->address.c_str(),
                                 error->message);
                }
            },
            new Asked{address});
    });
}

}  // namespace kaldo::shell::glib
