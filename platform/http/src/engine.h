// The network thread behind every Client: one CURLM driven by one thread, which waits in
// curl_multi_poll and is woken by curl_multi_wakeup for new work and for shutdown.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <thread>

#include "transfer.h"

namespace kaldo::http::detail {

class Engine {
public:
    // The process's network thread, started by the first call.
    [[nodiscard]] static std::expected<std::shared_ptr<Engine>, std::string> acquire();

    // Hands the transfer to the network thread. Any thread.
    void submit(std::unique_ptr<Transfer> transfer);

    // Runs at exit, or when the last client outlives the process-wide holder. Stops the
    // thread, abandoning what is in flight: joined, unless this runs on the thread itself
    // (a completion dropped by its poster can hold the last client), which then finishes
    // on its own.
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    struct Loop;

private:
    explicit Engine(std::shared_ptr<Loop> loop);

    std::shared_ptr<Loop> loop_;
    std::thread thread_;
};

}  // namespace kaldo::http::detail
