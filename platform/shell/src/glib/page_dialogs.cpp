/*
 * Counts dialog requests per page to stop loops, and picks the file that printing proposes.
 * page_asks() and user_asks() share one open flag, which closed() clears, so under one-at-a-time
 * rules each true answer needs its closed() or later requests stay refused.
 */
#include "glib/page_dialogs.h"

#include <gio/gio.h>

#include "glib/downloads.h"
#include "glib/glib_util.h"

namespace kaldo::shell::glib {

bool DialogLimits::page_asks(const std::string& page, Clock::time_point now) {
    auto& state = pages_[page];
    if (state.refused_until) {
        if (now < *state.refused_until) {
            // Asking while refused restarts the wait: with 30 s of quiet, a request at 40 s moves
            // an end at 45 s to 70 s.
            state.refused_until = now + rules_.quiet;
            return false;
        }
        state = Page{};
    }
    // Leaves the row and its time untouched, so a request refused here is not counted.
    if (rules_.one_at_a_time && open_) return false;
    const bool follows = state.last && now - *state.last <= rules_.follows_within;
    state.in_a_row = follows ? state.in_a_row + 1 : 1;
    state.last = now;
    // With script_rules, requests at 0, 5 and 10 s pass as 1, 2 and 3; one at 15 s is the fourth
    // and is refused until 45 s.
    if (state.in_a_row > rules_.most_in_a_row) {
        state.refused_until = now + rules_.quiet;
        return false;
    }
    if (rules_.one_at_a_time) open_ = true;
    return true;
}

bool DialogLimits::user_asks() {
    if (rules_.one_at_a_time && open_) return false;
    if (rules_.one_at_a_time) open_ = true;
    return true;
}

void DialogLimits::closed(const std::optional<std::string>& page, Clock::time_point now) {
    open_ = false;
    if (!page) return;
    const auto found = pages_.find(*page);
    // The gap to the next request now runs from the closing, not the opening.
    if (found != pages_.end() && !found->second.refused_until) found->second.last = now;
}

bool DialogLimits::refusing(std::string_view page, Clock::time_point now) const {
    const auto found = pages_.find(page);
    return found != pages_.end() && found->second.refused_until && now < *found->second.refused_until;
}

std::string page_of(const std::string& address) {
    GUri* uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (uri == nullptr) return address;
    std::string page = address;
    const char* host = g_uri_get_host(uri);
    if (host != nullptr && *host != '\0') {
        page = std::string(g_uri_get_scheme(uri)) + "://" + host;
        const int port = g_uri_get_port(uri);
        if (port != -1) page += ":" + std::to_string(port);
    }
    g_uri_unref(uri);
    return page;
}

std::string print_file_uri(const std::string& folder, std::string_view title) {
    if (folder.empty()) return {};
    // The title as a file name: what clean_file_name makes of it, unless nothing is left.
    std::string name = "impression";
    if (!title.empty() && title.find_first_not_of(" .") != std::string_view::npos) {
        auto cleaned = clean_file_name(title);
        // Equal to the cleaned empty title means that nothing of the title was left.
        if (cleaned != clean_file_name("")) name = std::move(cleaned);
    }
    name += ".pdf";
    for (int n = 0; n < 10000; ++n) {
        GCharPtr path(g_build_filename(folder.c_str(), numbered_name(name, n).c_str(), nullptr));
        // The existence test follows links and misses a dangling one, hence the second test.
        if (g_file_test(path.get(), G_FILE_TEST_EXISTS) || g_file_test(path.get(), G_FILE_TEST_IS_SYMLINK)) continue;
        GCharPtr uri(g_filename_to_uri(path.get(), nullptr, nullptr));
        return uri ? std::string(uri.get()) : std::string();
    }
    return {};
}

}  // namespace kaldo::shell::glib
