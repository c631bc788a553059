// A small fixed pool of worker threads for work that must not run on the UI thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kaldo::shell {

// Runs posted jobs on a fixed set of threads, first in, first out. Jobs must not block
// on the network: an asynchronous step posts its continuation back here instead.
// Thread-safe. The destructor runs the jobs already posted, then joins the workers; a
// job posted after destruction began is dropped.
class TaskRuntime {
public:
    using Job = std::function<void()>;

    explicit TaskRuntime(std::size_t threads = default_thread_count());
    ~TaskRuntime();
    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;

    // Queues the job; returns false (and drops it) once shutdown has begun.
    bool spawn(Job job);

    [[nodiscard]] std::size_t thread_count() const noexcept { return workers_.size(); }
    [[nodiscard]] static std::size_t default_thread_count() noexcept;

private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace kaldo::shell
