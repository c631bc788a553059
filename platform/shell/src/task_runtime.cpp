#include "kaldo/shell/task_runtime.h"

#include <algorithm>

namespace kaldo::shell {

std::size_t TaskRuntime::default_thread_count() noexcept {
    // Jobs never wait on the network, so a couple of threads keep up with any load
    // a page can make; more would only cost memory.
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(cores, 2, 4);
}

TaskRuntime::TaskRuntime(std::size_t threads) {
    workers_.reserve(std::max<std::size_t>(threads, 1));
    for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
        workers_.emplace_back([this] { work(); });
    }
}

TaskRuntime::~TaskRuntime() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& worker : workers_) worker.join();
}

bool TaskRuntime::spawn(Job job) {
    // Notified under the lock: a runtime destroyed right after its last job has run must
    // not see its condition variable touched afterwards.
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    jobs_.push_back(std::move(job));
    wake_.notify_one();
    return true;
}

void TaskRuntime::work() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;  // stopping, and nothing left to run
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // A job's failure must not take the pool down with it.
        try {
            job();
        } catch (...) {
        }
    }
}

}  // namespace kaldo::shell
