// The navigation policy and the reload budget (see navigation.h).
#include "core/navigation.h"

#include <algorithm>

#include "bridge/caller.h"

namespace kaldo::shell {
namespace {

std::string_view without_fragment(std::string_view address) { return address.substr(0, address.find('#')); }

char lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool is_local_scheme(std::string_view address) noexcept {
    const auto scheme = bridge::local_scheme;
    if (address.size() <= scheme.size() || address[scheme.size()] != ':') return false;
    return std::equal(scheme.begin(), scheme.end(), address.begin(),
                      [](char wanted, char given) { return wanted == lower(given); });
}

void NavigationPolicy::shell_load(std::string_view address) {
    if (is_local_scheme(address)) pending_.emplace_back(without_fragment(address));
}

bool NavigationPolicy::allow(const Navigation& navigation, std::string_view committed) {
    if (!is_local_scheme(navigation.address)) return true;
    if (navigation.new_window || navigation.redirect) return false;
    const auto address = without_fragment(navigation.address);
    // Reloading the local page that is shown, as a user may from the context menu; a
    // reload that would bring back another entry is no reload of what is shown.
    if (navigation.cause == NavigationCause::reload) {
        return bridge::is_local_address(committed) && without_fragment(committed) == address;
    }
    // The shell's loads come as "other"; history, links and forms never are the shell's.
    if (navigation.cause != NavigationCause::other) return false;
    const auto found = std::find(pending_.begin(), pending_.end(), address);
    if (found == pending_.end()) return false;
    // Loads that were started before this one and never asked about will not ask any more.
    pending_.erase(pending_.begin(), std::next(found));
    return true;
}

bool ReloadBudget::take(Clock::time_point now) {
    while (!taken_.empty() && now - taken_.front() >= window) taken_.pop_front();
    if (taken_.size() >= limit) return false;
    taken_.push_back(now);
    return true;
}

}  // namespace kaldo::shell
