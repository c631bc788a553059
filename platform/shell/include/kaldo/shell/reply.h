// The answering means of one command call, and where its answer goes.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace kaldo::shell {

// Where a Reply's answer goes. The core implements it for one call of one page
// (src/core/reply.cpp): it carries the envelope to the UI thread and hands it to the
// engine if that page is still the one shown, and drops it otherwise.
class ReplySink {
public:
    ReplySink() = default;
    ReplySink(const ReplySink&) = delete;
    ReplySink& operator=(const ReplySink&) = delete;
    virtual ~ReplySink() = default;

    // Called exactly once by Reply, from any thread, with the finished envelope text.
    // Must not block and must not run page or program code inside the call.
    virtual void deliver(std::string envelope) noexcept = 0;
};

// The answering means of one call. Move-only; answer at most once, from any thread. An
// answer reaches the page that asked, never one that replaced it; when that page is
// gone the answer is dropped. A Reply destroyed unanswered rejects the call.
class Reply {
public:
    Reply() = default;
    explicit Reply(std::shared_ptr<ReplySink> sink) : sink_(std::move(sink)) {}
    Reply(Reply&&) noexcept = default;
    Reply& operator=(Reply&&) noexcept;
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply();

    void resolve(nlohmann::json value);
    void reject(std::string error);
    [[nodiscard]] bool answered() const noexcept { return sink_ == nullptr; }

private:
    std::shared_ptr<ReplySink> sink_;
};

}  // namespace kaldo::shell
