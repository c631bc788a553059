// What the test window puts between a backend and the core to count what crosses the seam
// (see Counters in kaldo/shell/testing.h): every event goes on to the core as it came. The
// same over every backend; it knows no toolkit.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/backend.h"

namespace kaldo::shell::testing::internal {

struct Tally {
    std::atomic<std::uint64_t> received{0};
    std::atomic<std::uint64_t> malformed{0};
    std::atomic<std::uint64_t> refused{0};
    std::atomic<std::uint64_t> dispatched{0};
    std::atomic<std::uint64_t> dropped_answers{0};
    std::atomic<std::uint64_t> scheme_served{0};
    std::atomic<std::uint64_t> scheme_refused{0};
    std::atomic<std::uint64_t> key_requests{0};
    std::atomic<std::uint64_t> navigations_ignored{0};
    std::atomic<std::uint64_t> crash_reloads{0};
};

// Between the backend and the core: every event goes on to the core as it came.
class Watcher final : public core::BackendEvents {
public:
    explicit Watcher(core::BackendEvents& core) : core_(core) {}

    bool navigation_allowed(std::string_view webview, const Navigation& navigation) override;
    std::optional<bool> committed(std::string_view webview, std::string address) override;
    void web_process_gone(std::string_view webview, bool by_request) override;
    void load_failed(std::string_view webview, const core::FailedLoad& failed) override;
    bool notifications_allowed(std::string_view webview) override { return core_.notifications_allowed(webview); }
    void message_received(std::string_view webview, const core::IncomingMessage& message,
                          std::unique_ptr<core::PendingAnswer> answer) override;
    std::optional<std::string> key_requested(std::string_view webview) override;
    core::SchemeResponse scheme_request(const core::SchemeRequest& request) override;
    void window_closed(std::string_view window) override;
    void menu_item_activated(const std::string& id) override;
    void quit_requested() override;

    Tally tally;

private:
    core::BackendEvents& core_;
    std::set<std::string> died_;
};

}  // namespace kaldo::shell::testing::internal
