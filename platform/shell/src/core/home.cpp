// The webview's home site (see home.h).
#include "core/home.h"

#include "bridge/caller.h"
#include "kaldo/url/url.h"

namespace kaldo::shell {

std::optional<std::string> https_origin(std::string_view address) {
    const auto parsed = url::parse(address);
    if (!parsed || parsed->scheme() != "https") return std::nullopt;
    return parsed->origin();
}

bool leaves_local_page(const Navigation& navigation, std::string_view committed) {
    if (navigation.redirect || navigation.new_window) return false;
    // Forms, history and reloads do not count as a choice of site.
    if (navigation.cause != NavigationCause::other && navigation.cause != NavigationCause::link) return false;
    return bridge::is_local_address(committed) && https_origin(navigation.address).has_value();
}

bool at_home(std::string_view committed, std::string_view home) {
    if (home.empty()) return false;
    const auto origin = https_origin(committed);
    return origin && *origin == home;
}

}  // namespace kaldo::shell
