// One program per user: a second start brings the first one's window to the front and
// ends, before it has started a toolkit or an engine of its own, so that two processes
// never share the data folders and config.json.
//
// How. In a private folder (0700, the user's) of the user's runtime folder, named after
// the application identifier (<identifier>.instance), the first start takes a kernel lock (flock) on the file
// "lock" (0600) and holds it for its whole life, and listens on the socket "socket"
// (0600) beside it. The lock says who is alive: the kernel drops it with the process,
// however that ends (a crash, kill -9), so no stale lock can ever keep a start from
// starting. A start that cannot take the lock connects to the socket, checks that the
// other end is the same user, sends the one fixed request and waits for the one fixed
// answer, then ends. The socket's name belongs to whoever holds the lock, who replaces
// whatever lies there (a dead start's socket, a stray file) before listening; a start
// that finds the lock held and no answer yet asks again for a while, as the holder may be
// between taking the lock and listening, or dying with its socket still open.
//
// Session bus. None is needed: the lock and the socket are files and kernel objects, so
// uniqueness works the same with a session bus and without one (a bare X session, a
// kiosk, a till started by a script). A bus name would leave the second case open and
// add nothing to the first.
//
// Linux calls (flock, SO_PEERCRED, accept4); a macOS build would read the peer with
// getpeereid.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kaldo::shell::core {

struct InstanceClaim;

// The first start's hold: the lock until destroyed (or until the process ends), and the
// socket's listener on a thread of its own. Only claim_instance() makes one.
class InstanceGuard {
public:
    InstanceGuard(const InstanceGuard&) = delete;
    InstanceGuard& operator=(const InstanceGuard&) = delete;
    // Stops listening, removes the socket, releases the lock. Not on the listener's
    // thread (from inside the callback).
    ~InstanceGuard();

    // Any thread. What a later start's request runs, on the listener's thread, before its
    // answer. Until one is set a request is only answered: the window that is about to
    // open comes to the front as any new window does.
    void on_raise(std::function<void()> raise);

    // Whether later starts can reach this one (false when the socket could not be made).
    [[nodiscard]] bool listening() const noexcept { return listener_ >= 0; }

private:
    friend InstanceClaim claim_instance(const std::filesystem::path& folder, std::chrono::milliseconds patience);
    InstanceGuard(int folder, int lock) : folder_(folder), lock_(lock) {}
    void serve();
    void answer(int peer);

    int folder_ = -1;
    int lock_ = -1;
    int listener_ = -1;
    int wake_read_ = -1;  // a byte on it ends serve()
    int wake_write_ = -1;
    std::thread thread_;
    std::mutex mutex_;
    std::function<void()> raise_;
};

struct InstanceClaim {
    enum class Outcome {
        first,       // this process is the one: `guard` holds the lock; `problem` says why
                     // it does not listen, if it does not
        raised,      // another process of this user holds it and took the request
        unanswered,  // another holds it and did not answer within the patience: `problem`
        unguarded,   // the folder or the lock cannot be used (`problem`): nothing is held
    };
    Outcome outcome = Outcome::unguarded;
    std::unique_ptr<InstanceGuard> guard;
    std::string problem;  // a French sentence
};

inline constexpr std::chrono::milliseconds instance_patience{5000};

// Claims `folder` (absolute; made 0700 when missing, its parent too, as the runtime
// folder's fallback may not exist yet) for the calling process. A few system calls when
// the lock is free or its holder answers at once; up to about `patience` when its holder
// does not answer. When another process holds the lock, nothing is written.
[[nodiscard]] InstanceClaim claim_instance(const std::filesystem::path& folder,
                                           std::chrono::milliseconds patience = instance_patience);

}  // namespace kaldo::shell::core
