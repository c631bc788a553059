// The network thread: its loop over the multi handle, from a transfer's submission to
// its delivery.
#include "engine.h"

#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kaldo::http::detail {

struct Engine::Loop {
    CurlMulti multi;

    std::mutex mutex;
    std::vector<std::unique_ptr<Transfer>> incoming;  // guarded by mutex
    bool stopping = false;                            // guarded by mutex

    // Network thread only.
    std::unordered_map<CURL*, std::unique_ptr<Transfer>> active;

    void run() noexcept;
    void start(std::unique_ptr<Transfer> transfer);
    void finish(CURL* easy, CURLcode code);
};

namespace {

// Long enough to cost nothing while idle; new work and shutdown wake the poll anyway.
constexpr int idle_poll_ms = 60'000;

std::expected<void, std::string> global_init() {
    static std::once_flag once;
    static CURLcode code = CURLE_OK;
    // libcurl is never cleaned up globally: another part of the process may still use it.
    std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (code != CURLE_OK) return std::unexpected(std::string("curl_global_init: ") + curl_easy_strerror(code));
    return {};
}

// Posts the outcome; the transfer (handle, connection, settings) is gone before the
// caller hears of it.
void deliver(std::unique_ptr<Transfer> transfer, Result result) noexcept {
    Poster poster = std::move(transfer->poster);
    Completion completion = std::move(transfer->completion);
    transfer.reset();
    try {
        poster([completion = std::move(completion), result = std::move(result)]() mutable {
            completion(std::move(result));
        });
    } catch (...) {
        // A poster that cannot take the job drops it; the network thread goes on.
    }
}

Error refusal(const Transfer& transfer, std::string detail) {
    return Error{ErrorKind::builder, transfer.href, std::move(detail)};
}

}  // namespace

void Engine::Loop::run() noexcept {
    for (;;) {
        std::vector<std::unique_ptr<Transfer>> fresh;
        {
            std::lock_guard lock(mutex);
            if (stopping) break;
            fresh.swap(incoming);
        }
        for (auto& transfer : fresh) start(std::move(transfer));

        int running = 0;
        curl_multi_perform(multi.get(), &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
            if (message->msg == CURLMSG_DONE) finish(message->easy_handle, message->data.result);
        }
        curl_multi_poll(multi.get(), nullptr, 0, idle_poll_ms, nullptr);
    }
    for (auto& [easy, transfer] : active) curl_multi_remove_handle(multi.get(), easy);
    active.clear();
    std::lock_guard lock(mutex);
    incoming.clear();
}

void Engine::Loop::start(std::unique_ptr<Transfer> transfer) {
    if (transfer->refused) {
        Error error = std::move(*transfer->refused);
        return deliver(std::move(transfer), std::unexpected(std::move(error)));
    }
    transfer->easy.reset(curl_easy_init());
    if (!transfer->easy) {
        Error error = refusal(*transfer, "curl_easy_init failed");
        return deliver(std::move(transfer), std::unexpected(std::move(error)));
    }
    if (auto refused = configure(*transfer)) {
        Error error = refusal(*transfer, std::move(*refused));
        return deliver(std::move(transfer), std::unexpected(std::move(error)));
    }
    CURL* easy = transfer->easy.get();
    if (const CURLMcode code = curl_multi_add_handle(multi.get(), easy); code != CURLM_OK) {
        Error error = refusal(*transfer, curl_multi_strerror(code));
        return deliver(std::move(transfer), std::unexpected(std::move(error)));
    }
    active.emplace(easy, std::move(transfer));
}

void Engine::Loop::finish(CURL* easy, CURLcode code) {
    auto node = active.extract(easy);
    if (node.empty()) return;
    std::unique_ptr<Transfer> transfer = std::move(node.mapped());
    curl_multi_remove_handle(multi.get(), easy);
    Result result = classify(*transfer, code);
    transfer->easy.reset();
    deliver(std::move(transfer), std::move(result));
}

std::expected<std::shared_ptr<Engine>, std::string> Engine::acquire() {
    static std::mutex starting;
    std::lock_guard lock(starting);
    // Initialised first, so that libcurl's and OpenSSL's exit handlers are registered
    // before the holder below and run after it: the thread stops while they still work.
    if (auto ready = global_init(); !ready) return std::unexpected(ready.error());
    // One thread for the whole process, kept once started: starting a thread per request
    // costs more than the request itself on loopback (see bench/probe).
    static std::shared_ptr<Engine> running;
    if (running) return running;

    auto loop = std::make_shared<Loop>();
    loop->multi.reset(curl_multi_init());
    if (!loop->multi) return std::unexpected(std::string("curl_multi_init failed"));
    try {
        running.reset(new Engine(loop));
    } catch (const std::exception& failure) {
        return std::unexpected(std::string("network thread: ") + failure.what());
    }
    return running;
}

Engine::Engine(std::shared_ptr<Loop> loop) : loop_(std::move(loop)) {
    // The thread keeps its own reference, so it may outlive this object (see ~Engine).
    thread_ = std::thread([loop = loop_] { loop->run(); });
}

Engine::~Engine() {
    {
        std::lock_guard lock(loop_->mutex);
        loop_->stopping = true;
    }
    curl_multi_wakeup(loop_->multi.get());
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

void Engine::submit(std::unique_ptr<Transfer> transfer) {
    {
        std::lock_guard lock(loop_->mutex);
        loop_->incoming.push_back(std::move(transfer));
    }
    curl_multi_wakeup(loop_->multi.get());
}

}  // namespace kaldo::http::detail
