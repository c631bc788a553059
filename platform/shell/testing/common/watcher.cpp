/*
 * Counts what passes between a backend and the core while handing each event on to the core. A
 * message's answer is wrapped in a WatchedAnswer, which shares a CallState with message_received:
 * the order in which the two flags and the return happen decides whether the message was refused,
 * malformed, dispatched or dropped. The tally is atomic so that another thread can read it, while
 * the set of dead webviews and the CallState are plain and stay on the UI thread.
 */
#include "common/watcher.h"

#include <nlohmann/json.hpp>

namespace kaldo::shell::testing::internal {
namespace {

// Goes by the error text alone, so these strings must match the core's wording: {"error":"Command
// x not allowed by ACL"} is a refusal, {"error":"x"} is not. Parsing without exceptions turns bad
// JSON into a non-object, hence false.
bool is_refusal(std::string_view envelope) {
    const auto parsed = nlohmann::json::parse(envelope, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("error") || !parsed["error"].is_string()) return false;
    const auto error = parsed["error"].get<std::string>();
    return (error.starts_with("Command ") && error.ends_with(" not allowed by ACL")) ||
           error.starts_with("Trop d'appels en cours sur cette page");
}

// Where one message's answer went: inside the message event (a refusal), later (a
// dispatched call), or nowhere after all (dropped). UI thread only.
struct CallState {
    bool returned = false;  // the message event is over
    bool answered = false;
    bool destroyed = false;
};

class WatchedAnswer final : public core::PendingAnswer {
public:
    WatchedAnswer(std::unique_ptr<core::PendingAnswer> inner, Tally& tally, std::shared_ptr<CallState> state)
        : inner_(std::move(inner)), tally_(tally), state_(std::move(state)) {}
    ~WatchedAnswer() override {
        state_->destroyed = true;
        // An answer destroyed unanswered inside the message event adds to neither dropped_answers
        // nor dispatched.
        if (state_->returned && !state_->answered) ++tally_.dropped_answers;
    }
    void answer(const std::string& envelope) override {
        state_->answered = true;
        // Once the event is over the message already counts as dispatched, so a late answer adds
        // nothing here.
        if (!state_->returned) ++(is_refusal(envelope) ? tally_.refused : tally_.malformed);
        inner_->answer(envelope);
    }

private:
    std::unique_ptr<core::PendingAnswer> inner_;
    Tally& tally_;
    std::shared_ptr<CallState> state_;
};

}  // namespace

bool Watcher::navigation_allowed(std::string_view webview, const Navigation& navigation) {
    // erase() gives 1 only for the first navigation after a death, and it is counted even if the
    // core then disallows it.
    if (died_.erase(std::string(webview)) != 0) ++tally.crash_reloads;
    const bool allowed = core_.navigation_allowed(webview, navigation);
    if (!allowed) ++tally.navigations_ignored;
    return allowed;
}

std::optional<bool> Watcher::committed(std::string_view webview, std::string address) {
    return core_.committed(webview, std::move(address));
}

void Watcher::web_process_gone(std::string_view webview, bool by_request) {
    if (!by_request) died_.insert(std::string(webview));
    core_.web_process_gone(webview, by_request);
}

void Watcher::load_failed(std::string_view webview, const core::FailedLoad& failed) {
    core_.load_failed(webview, failed);
}

void Watcher::message_received(std::string_view webview, const core::IncomingMessage& message,
                               std::unique_ptr<core::PendingAnswer> answer) {
    ++tally.received;
    // Shared because the wrapper may be destroyed inside the core's call or live on long after it.
    auto state = std::make_shared<CallState>();
    core_.message_received(webview, message, std::make_unique<WatchedAnswer>(std::move(answer), tally, state));
    state->returned = true;
    if (!state->answered && !state->destroyed) ++tally.dispatched;
}

std::optional<std::string> Watcher::key_requested(std::string_view webview) {
    ++tally.key_requests;
    return core_.key_requested(webview);
}

core::SchemeResponse Watcher::scheme_request(const core::SchemeRequest& request) {
    auto response = core_.scheme_request(request);
    ++(response.error == core::SchemeResponse::Error::none ? tally.scheme_served : tally.scheme_refused);
    return response;
}

void Watcher::window_closed(std::string_view window) { core_.window_closed(window); }
void Watcher::menu_item_activated(const std::string& id) { core_.menu_item_activated(id); }
void Watcher::quit_requested() { core_.quit_requested(); }

}  // namespace kaldo::shell::testing::internal
