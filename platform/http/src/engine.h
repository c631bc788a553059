// The network thread behind every Client: one CURLM driven by one thread, which waits in
// curl_multi_poll and is woken by curl_multi_wakeup for new work and for shutdown.
#pragma once

#include <curl/curl.h>

#include <expected>
#include <memory>
#include <string>
#include <thread>

#include "curl_handles.h"
#include "kaldo/http/client.h"

namespace kaldo::http::detail {

// A client's configuration as libcurl takes it. Immutable once built; shared by the
// client's copies and by its transfers in flight, so it lives as long as any of them.
struct Settings {
    long timeout_ms = 0;
    long max_redirects = 0;
    std::string ca_pem;  // empty: the built-in roots
    CurlSlist connect_to;
    CurlSlist headers;
};

// One GET, from Client::get until its completion is posted. Owned by the network thread
// once submitted; libcurl's callbacks receive it as their user data.
struct Transfer {
    std::string href;  // the request URL as our parser serializes it
    std::shared_ptr<const Settings> settings;
    Poster poster;
    Completion completion;
    std::optional<Error> refused;  // failed before reaching libcurl: only report it

    CurlEasy easy;
    char error_buffer[CURL_ERROR_SIZE] = {};
    int status = 0;              // of the response whose head is being read
    bool redirecting = false;    // that response is a 3xx with a Location: libcurl follows it
    bool awaiting_head = false;  // a request went out and its answer's head is not complete
    bool final_head = false;     // the final head is complete; the transfer was stopped there
};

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
