// Reply: one answer per call, whatever the program does with it (answer it, move it into
// a task, drop it, throw): an unanswered Reply rejects the call when it goes. And the
// answer's way back to the page that asked, and to no other.
#include "kaldo/shell/reply.h"
#include "bridge/message.h"
#include "core/app_core.h"

namespace kaldo::shell {

Reply& Reply::operator=(Reply&& other) noexcept {
    if (this != &other) {
        if (sink_) std::exchange(sink_, nullptr)->deliver(bridge::encode_failure(bridge::unanswered_text()));
        sink_ = std::move(other.sink_);
    }
    return *this;
}

Reply::~Reply() {
    if (sink_) sink_->deliver(bridge::encode_failure(bridge::unanswered_text()));
}

void Reply::resolve(nlohmann::json value) {
    if (!sink_) return;
    std::exchange(sink_, nullptr)->deliver(bridge::encode_success(value));
}

void Reply::reject(std::string error) {
    if (!sink_) return;
    std::exchange(sink_, nullptr)->deliver(bridge::encode_failure(error));
}

namespace core {
namespace {

// One call's way back. The engine's answering means only ever answers the page that sent
// the message; the generation check also keeps a late answer from a page that has since
// been replaced in the same webview: the answer is dropped, and releasing the means
// leaves the engine to settle the gone page's promise.
class PageReplySink final : public ReplySink {
public:
    PageReplySink(const std::shared_ptr<AppCore>& core, std::string webview, std::uint64_t generation,
                  std::shared_ptr<std::atomic<std::size_t>> in_flight, std::unique_ptr<core::PendingAnswer> answer)
        : core_(core), webview_(std::move(webview)), generation_(generation), in_flight_(std::move(in_flight)), answer_(std::move(answer)) {
        in_flight_->fetch_add(1);
    }

    ~PageReplySink() override {
        in_flight_->fetch_sub(1);
        if (!answer_) return;
        // The engine's objects are released on the UI thread, whoever drops the sink.
        if (auto app = core_.lock()) {
            try {
                app->post([answer = std::move(answer_)] {});
            } catch (...) {
            }
        }
        // Without an application the process is ending: left rather than freed off-thread.
        (void)answer_.release();
    }

    void deliver(std::string envelope) noexcept override {
        if (!answer_) return;
        auto app = core_.lock();
        if (!app) return;
        try {
            app->post([core = core_, webview = webview_, generation = generation_, answer = std::move(answer_),
                       envelope = std::move(envelope)] {
                auto live = core.lock();
                if (!live) return;
                const auto* state = live->find_webview(webview);
                if (state == nullptr || state->generation != generation) return;
                answer->answer(envelope);
            });
        } catch (...) {
            // Only allocation fails here; the page then gets the engine's empty answer.
        }
    }

private:
    std::weak_ptr<AppCore> core_;
    std::string webview_;
    std::uint64_t generation_;
    std::shared_ptr<std::atomic<std::size_t>> in_flight_;
    std::unique_ptr<core::PendingAnswer> answer_;
};

}  // namespace

Reply page_reply(const std::shared_ptr<AppCore>& core, const WebviewState& webview,
                 std::unique_ptr<core::PendingAnswer> answer) {
    return Reply(std::make_shared<PageReplySink>(core, webview.label, webview.generation, webview.calls_in_flight,
                                                 std::move(answer)));
}

}  // namespace core

}  // namespace kaldo::shell
