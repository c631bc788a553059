// Which pages listen to which events. A listener belongs to one page: one webview at one
// page generation (the webview's count of committed loads). When a webview commits a new
// page, its listeners are dropped; an event goes only to listeners that exist when it is
// emitted. Not thread-safe: the backend keeps one table on its UI thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kaldo::shell::bridge {

enum class ListenerScope { event,
                           app };

struct Listener {
    std::string webview;
    std::uint64_t generation = 0;
    ListenerScope scope = ListenerScope::event;
    std::string event;
    std::uint64_t handler = 0;  // the page's own number for its handler

    bool operator==(const Listener&) const = default;
};

class ListenerTable {
public:
    // Returns false (and keeps the table as it is) when the same listener exists already.
    bool add(Listener listener);
    // Returns whether it existed.
    bool remove(const Listener& listener);
    // Forgets every listener of the webview, whatever its page.
    void drop_webview(std::string_view webview);

    // The listeners of `event` in `scope`, in registration order; with `only_webview`,
    // those of that webview alone.
    [[nodiscard]] std::vector<Listener> targets(ListenerScope scope, std::string_view event,
                                                std::optional<std::string_view> only_webview = std::nullopt) const;
    [[nodiscard]] std::size_t count(std::string_view webview) const;

private:
    std::vector<Listener> listeners_;
};

}  // namespace kaldo::shell::bridge
