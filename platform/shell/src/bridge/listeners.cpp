// The listener table: few listeners per page, so a vector searched linearly.
#include "bridge/listeners.h"

#include <algorithm>

namespace kaldo::shell::bridge {

// Equality covers all five fields, so the same handler registered again after a new page load
// (another generation) is a new listener, not a duplicate.
bool ListenerTable::add(Listener listener) {
    if (std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end()) return false;
    listeners_.push_back(std::move(listener));
    return true;
}

bool ListenerTable::remove(const Listener& listener) {
    const auto found = std::find(listeners_.begin(), listeners_.end(), listener);
    if (found == listeners_.end()) return false;
    // add() keeps the entries distinct, so one erase is enough. It preserves the order of the
    // rest, which targets() relies on.
    listeners_.erase(found);
    return true;
}

void ListenerTable::drop_webview(std::string_view webview) {
    std::erase_if(listeners_, [webview](const Listener& l) { return l.webview == webview; });
}

std::vector<Listener> ListenerTable::targets(ListenerScope scope, std::string_view event,
                                             std::optional<std::string_view> only_webview) const {
    // Copies, so a caller may add or drop listeners while it goes through the result.
    std::vector<Listener> out;
    for (const auto& l : listeners_) {
        if (l.scope != scope || l.event != event) continue;
        if (only_webview && l.webview != *only_webview) continue;
        out.push_back(l);
    }
    return out;
}

// Counts both scopes and all generations of the webview together.
std::size_t ListenerTable::count(std::string_view webview) const {
    return static_cast<std::size_t>(
        std::count_if(listeners_.begin(), listeners_.end(), [webview](const Listener& l) { return l.webview == webview; }));
}

}  // namespace kaldo::shell::bridge
