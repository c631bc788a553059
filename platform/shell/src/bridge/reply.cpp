// Reply: one answer per call, whatever the program does with it (answer it, move it into
// a task, drop it, throw): an unanswered Reply rejects the call when it goes.
#include "bridge/message.h"
#include "bridge/reply_sink.h"
#include "kaldo/shell/app.h"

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

}  // namespace kaldo::shell
