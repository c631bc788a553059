// Where a Reply's answer goes. The backend implements it for one call of one page: it
// carries the envelope to the UI thread and hands it to the engine if that page is still
// the one shown, and drops it otherwise.
#pragma once

#include <string>

namespace kaldo::shell::detail {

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

}  // namespace kaldo::shell::detail
