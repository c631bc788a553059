// Collects values that other threads deliver, for tests that wait on asynchronous work.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

namespace kaldo::test {

// Waits are bounded so that a lost completion fails the test instead of hanging it.
inline constexpr std::chrono::seconds patience{30};

template <class T>
class Inbox {
public:
    // Notifies under the lock: the waiter may destroy the inbox as soon as it can see
    // the value, so nothing here may touch it after the lock is released.
    void push(T value) {
        std::lock_guard lock(mutex_);
        values_.push_back(std::move(value));
        changed_.notify_all();
    }

    // All values once at least `count` have arrived; nothing if they do not in time.
    std::optional<std::vector<T>> wait_for(std::size_t count, std::chrono::seconds limit = patience) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, limit, [&] { return values_.size() >= count; })) return std::nullopt;
        return values_;
    }

    std::vector<T> snapshot() {
        std::lock_guard lock(mutex_);
        return values_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<T> values_;
};

}  // namespace kaldo::test
