// One program per user: the lock and the socket that a start claims, in real folders of a
// temporary tree, with the kernel's own locks and sockets. The other start is a second
// claim in this process (a lock taken through another open file conflicts as another
// process's would), or a stand-in that the test plays by hand.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "core/single_instance.h"
#include "kaldo/shell/paths.h"

namespace kaldo::shell::core {
namespace {

namespace fs = std::filesystem;
using Outcome = InstanceClaim::Outcome;
using namespace std::chrono_literals;

// Gives each test its own temporary tree and a claim folder inside it, so that locks and sockets
// of different tests cannot meet. The tests claim folder_ through first_start for the holder, and
// through claim_instance directly for a later start.
class SingleInstance : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kaldo-instance.XXXXXX").string();
        // mkdtemp replaces the X's in place, so the string must be writable and holds the real
        // name only after this call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        // Neither runtime nor the folder below it is created here. A test that claims straight
        // away therefore also checks that claim_instance makes both levels.
        folder_ = root_ / "runtime" / "app.kaldo.test";
    }
    void TearDown() override {
        std::error_code ignored;
        // The owner's access to the root is restored first, because removal has to list and unlink
        // what is in it. Errors go into the ignored code, so a failed cleanup does not throw.
        fs::permissions(root_, fs::perms::owner_all, ignored);
        fs::remove_all(root_, ignored);
    }

    // A start of the program as far as the claim goes; counts the requests it takes.
    InstanceClaim first_start() {
        auto claim = claim_instance(folder_);
        // Outcomes other than first may come without a guard, hence the check. The callback keeps
        // a pointer to the fixture, so the claim must end before the fixture does; the tests hold
        // it in a local variable.
        if (claim.guard) claim.guard->on_raise([this] { ++raised_; });
        return claim;
    }

    fs::path root_;
    // The folder to claim. The long path test points it elsewhere halfway through, once its
    // earlier guard is gone.
    fs::path folder_;
    // Atomic because requests are served while the test's own thread is waiting inside
    // claim_instance or in poll.
    std::atomic<int> raised_{0};
};

// Binds without listening, and returns -1 on failure. The entry in the file system outlives the
// descriptor: closing it leaves a socket that nobody answers, which is how the dead start is
// imitated below.
int bound_socket(const fs::path& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed and the last byte is left alone, so the path stays null-terminated. A
    // longer path would be cut here.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return -1;
    return fd;
}

// Connects as a client, or returns -1. Success means only that the listener's queue took the
// connection, not that anybody has accepted it.
int connected_socket(const fs::path& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return -1;
    return fd;
}

// What the other end sends until it closes (or 5 s pass, which fails the caller's check).
std::string read_until_closed(int fd) {
    std::string got;
    char bytes[64];
    pollfd ready{fd, POLLIN, 0};
    // The 5 s limit applies to each wait, not to the whole exchange. A timeout leaves the loop and
    // adds a marker, so the result can equal neither an empty answer nor "raised\n".
    while (poll(&ready, 1, 5000) == 1) {
        const auto n = read(fd, bytes, sizeof bytes);
        // A read error counts as the end too: Linux reports a reset when the other end closes a
        // Unix socket with unread bytes in it, as may happen with an overlong request.
        if (n <= 0) return got;
        got.append(bytes, static_cast<std::size_t>(n));
    }
    return got + "[no end]";
}

// Uses lstat, so a link would give its own time and not its target's. A missing entry gives
// nullopt.
std::optional<struct timespec> modified(const fs::path& path) {
    struct stat facts {};
    if (lstat(path.c_str(), &facts) != 0) return std::nullopt;
    return facts.st_mtim;
}

// Two missing times are not equal: a file that has vanished fails the check instead of passing it.
bool same_time(const std::optional<struct timespec>& a, const std::optional<struct timespec>& b) {
    return a && b && a->tv_sec == b->tv_sec && a->tv_nsec == b->tv_nsec;
}

TEST_F(SingleInstance, TheFirstStartHoldsTheLockAndASecondOneRaisesIt) {
    auto first = first_start();
    ASSERT_EQ(first.outcome, Outcome::first) << first.problem;
    EXPECT_TRUE(first.guard->listening());
    EXPECT_TRUE(first.problem.empty());
    EXPECT_EQ(fs::status(folder_).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(folder_ / "lock").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(fs::is_socket(fs::symlink_status(folder_ / "socket")));
    EXPECT_EQ(fs::symlink_status(folder_ / "socket").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // Taken once the first start has finished its own writing. The folder's time matters as well,
    // since creating or removing even a short-lived entry changes it.
    const auto folder_time = modified(folder_);
    const auto lock_time = modified(folder_ / "lock");
    const auto socket_time = modified(folder_ / "socket");
    // Two rounds show that the holder goes on serving after its first request. The counter is read
    // without waiting, so the callback must have run by the time claim_instance returns raised.
    for (int start = 1; start <= 2; ++start) {
        auto second = claim_instance(folder_);
        EXPECT_EQ(second.outcome, Outcome::raised) << second.problem;
        EXPECT_EQ(second.guard, nullptr);
        EXPECT_EQ(raised_.load(), start);
    }
    // A second start writes nothing.
    EXPECT_TRUE(same_time(modified(folder_), folder_time));
    EXPECT_TRUE(same_time(modified(folder_ / "lock"), lock_time));
    EXPECT_TRUE(same_time(modified(folder_ / "socket"), socket_time));
}

TEST_F(SingleInstance, OnceTheFirstEndsTheNextStartIsFirst) {
    {
        auto first = first_start();
        ASSERT_EQ(first.outcome, Outcome::first) << first.problem;
    }
    // The guard's end must remove the socket's name. symlink_status looks at the name itself, so
    // even a dangling link there would count as present.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder_ / "socket")));
    auto next = first_start();
    EXPECT_EQ(next.outcome, Outcome::first) << next.problem;
    EXPECT_EQ(claim_instance(folder_).outcome, Outcome::raised);
}

// What a start killed with SIGKILL, or anything else, left at the socket's name: the
// lock's new holder replaces it and is reached there. A link is removed, never followed.
TEST_F(SingleInstance, WhatLiesAtTheSocketsNameIsReplaced) {
    // Each function puts one kind of obstacle at the socket's name. Only the link uses the second
    // path, a file outside the claimed folder whose content must survive.
    const std::pair<const char*, void (*)(const fs::path& at, const fs::path& elsewhere)> cases[] = {
        {"a dead start's socket", [](const fs::path& at, const fs::path&) { close(bound_socket(at)); }},
        {"a file", [](const fs::path& at, const fs::path&) { std::ofstream(at) << "pas une prise"; }},
        {"an empty folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }},
        {"a FIFO", [](const fs::path& at, const fs::path&) { mkfifo(at.c_str(), 0600); }},
        {"a link to a file", [](const fs::path& at, const fs::path& elsewhere) { fs::create_symlink(elsewhere, at); }},
    };
    const auto elsewhere = root_ / "elsewhere";
    for (const auto& [name, put] : cases) {
        SCOPED_TRACE(name);
        // Written afresh for each case, so damage done in one cannot show up in another. It is a
        // single word because the check below reads up to the first blank.
        std::ofstream(elsewhere) << "intact";
        fs::remove_all(root_ / "runtime");
        fs::create_directories(folder_);
        // Makes the folder private in advance, so the obstacle at the socket's name is the only
        // thing out of order.
        fs::permissions(folder_, fs::perms::owner_all);
        put(folder_ / "socket", elsewhere);
        {
            auto first = first_start();
            ASSERT_EQ(first.outcome, Outcome::first) << first.problem;
            EXPECT_TRUE(first.guard->listening());
            EXPECT_TRUE(first.problem.empty()) << first.problem;
            // The counter runs on through all the cases, so each compares with its value just
            // before the request.
            const int before = raised_.load();
            EXPECT_EQ(claim_instance(folder_).outcome, Outcome::raised);
            EXPECT_EQ(raised_.load(), before + 1);
        }
        // Read after the guard has gone, so the check covers its cleanup as well as the
        // replacement of the link.
        std::ifstream kept(elsewhere);
        std::string text;
        kept >> text;
        EXPECT_EQ(text, "intact");
    }
}

// The lock says who is alive; its holder may not answer (not listening yet, or stopped).
TEST_F(SingleInstance, AHolderThatDoesNotAnswerIsReportedAndNothingIsTouched) {
    fs::create_directories(folder_);
    fs::permissions(folder_, fs::perms::owner_all);
    // The test plays the holder: it has the lock but no socket yet, so the claim finds nothing to
    // connect to. The short 200 ms wait keeps the test quick.
    const int held = open((folder_ / "lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    {
        auto claim = claim_instance(folder_, 200ms);
        EXPECT_EQ(claim.outcome, Outcome::unanswered);
        EXPECT_NE(claim.problem.find("ne répond pas"), std::string::npos) << claim.problem;
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder_ / "socket")));
    }
    // A socket that is bound and listened on, but never answered.
    const int silent = bound_socket(folder_ / "socket");
    // With a queue in place a connection succeeds although nobody accepts it, so the claim gets as
    // far as waiting for an answer that does not come.
    ASSERT_EQ(listen(silent, 4), 0);
    {
        auto claim = claim_instance(folder_, 200ms);
        EXPECT_EQ(claim.outcome, Outcome::unanswered);
        // The socket belongs to whoever holds the lock. A start without the lock must leave it in
        // place, even when it gets no answer.
        EXPECT_TRUE(fs::is_socket(fs::symlink_status(folder_ / "socket")));
    }
    close(silent);
    close(held);
}

// A holder that is dying when asked: it takes the connection, lets go without answering,
// and its lock goes with it. The start that asked is then the first.
TEST_F(SingleInstance, AStartThatFindsItsHolderDyingBecomesTheFirst) {
    fs::create_directories(folder_);
    fs::permissions(folder_, fs::perms::owner_all);
    int held = open((folder_ / "lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    const int dying = bound_socket(folder_ / "socket");
    ASSERT_EQ(listen(dying, 4), 0);
    std::optional<InstanceClaim> claim;
    // The claim blocks until its holder answers or lets go, so it needs its own thread while this
    // one plays the holder. The result is read only after join, which makes the thread's write
    // visible here.
    std::thread start([&] { claim = first_start(); });
    pollfd asked{dying, POLLIN, 0};
    // The listening socket becomes readable once a connection is queued. This proves that the
    // start has found the lock taken and is asking, before the holder begins to die.
    ASSERT_EQ(poll(&asked, 1, 10000), 1);
    // Accepting and closing at once gives the start an end of stream with no answer. The lock is
    // released only two lines later, so the start may still find it held for a moment and must not
    // give up on that.
    close(accept(dying, nullptr, nullptr));
    close(dying);
    close(held);
    start.join();
    ASSERT_TRUE(claim);
    EXPECT_EQ(claim->outcome, Outcome::first) << claim->problem;
    // The dead holder's socket was still at its name, so listening also means that it was
    // replaced.
    EXPECT_TRUE(claim->guard->listening());
    EXPECT_EQ(claim_instance(folder_).outcome, Outcome::raised);
}

// The fixed request, and nothing else, raises the window.
TEST_F(SingleInstance, OnlyTheFixedRequestRaises) {
    auto first = first_start();
    ASSERT_EQ(first.outcome, Outcome::first) << first.problem;
    // Each request is paired with whether it must raise. The first line decides: "raise\n" counts
    // even with more after it, while "rais" lacks its end and "RAISE\n" differs in case.
    const std::pair<std::string, bool> requests[] = {
        {"raise\n", true},
        {"raise\nand more that is not read", true},
        {"", false},
        {"rais", false},
        {"RAISE\n", false},
        {std::string(4096, 'x'), false},
    };
    for (const auto& [request, raises] : requests) {
        SCOPED_TRACE(request.substr(0, 40));
        const int before = raised_.load();
        const int fd = connected_socket(folder_ / "socket");
        ASSERT_GE(fd, 0);
        // MSG_NOSIGNAL turns a connection already closed by the holder into an error return, where
        // SIGPIPE would end the whole test program.
        ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        // Ends the request but keeps the reading side open for the answer. Without it the holder
        // could not tell that "" and "rais" are finished.
        shutdown(fd, SHUT_WR);
        EXPECT_EQ(read_until_closed(fd), raises ? "raised\n" : "");
        close(fd);
        // Checked once the holder has closed the connection, so the request has been dealt with:
        // the count goes up by one for a raising request and stays put otherwise.
        EXPECT_EQ(raised_.load(), before + (raises ? 1 : 0));
    }
}

// Another user who reaches the socket (its folder opened up by hand) is not listened to.
TEST_F(SingleInstance, AnotherUsersRequestIsIgnored) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to be another user";
    auto first = first_start();
    ASSERT_EQ(first.outcome, Outcome::first) << first.problem;
    // The other user needs search permission on every folder down to the socket, and write
    // permission on the socket itself to connect. With both granted, a refusal can only come from
    // the holder checking who is asking.
    for (const auto& open_up : {root_, root_ / "runtime", folder_}) chmod(open_up.c_str(), 0711);
    chmod((folder_ / "socket").c_str(), 0666);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Groups go first and the user last, because giving up root first would take away the
        // right to change the rest. Each failure has its own exit code for the parent's message.
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(3);
        const int fd = connected_socket(folder_ / "socket");
        if (fd < 0) _exit(2);
        (void)!send(fd, "raise\n", 6, MSG_NOSIGNAL);
        // Leaves by _exit so that the child runs neither the fixture's cleanup nor the remaining
        // tests. Both an answer and a connection left open give 1; only a close without a word
        // gives 0.
        _exit(read_until_closed(fd).empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: answered, 2: could not connect, 3: could not become another user";
    EXPECT_EQ(raised_.load(), 0);
    // Ignoring the stranger must not stop the service: the owner's next request is still answered,
    // and it is the only one counted.
    EXPECT_EQ(claim_instance(folder_).outcome, Outcome::raised);
    EXPECT_EQ(raised_.load(), 1);
}

// What cannot be used safely is reported, and the program starts without a guard.
TEST_F(SingleInstance, AFolderOrLockThatIsNotTheUsersIsNotUsed) {
    // Each function spoils a private folder in one way. A plain read-only open of a FIFO waits for
    // a writer, so that case also shows that the claim returns at all.
    const std::pair<const char*, void (*)(const fs::path& folder)> cases[] = {
        {"the lock is a folder", [](const fs::path& folder) { fs::create_directory(folder / "lock"); }},
        {"the lock is a link", [](const fs::path& folder) { fs::create_symlink(folder / "elsewhere", folder / "lock"); }},
        {"the lock is a FIFO", [](const fs::path& folder) { mkfifo((folder / "lock").c_str(), 0600); }},
        {"the folder is a link", [](const fs::path& folder) {
             // The folder is still empty here, so a plain remove is enough to free its name for
             // the link.
             fs::remove(folder);
             fs::create_directory(folder.parent_path() / "real");
             fs::create_directory_symlink(folder.parent_path() / "real", folder);
         }},
        {"the folder is another user's", [](const fs::path& folder) { (void)!chown(folder.c_str(), 65534, 65534); }},
        {"the lock is another user's", [](const fs::path& folder) {
             std::ofstream(folder / "lock").flush();
             (void)!chown((folder / "lock").c_str(), 65534, 65534);
         }},
    };
    for (const auto& [name, put] : cases) {
        SCOPED_TRACE(name);
        // Changing an owner needs root, so these cases are passed over otherwise. They are
        // recognised by their name: a new case that calls chown must have "another user" in it.
        if (geteuid() != 0 && std::string(name).find("another user") != std::string::npos) continue;
        fs::remove_all(root_ / "runtime");
        fs::create_directories(folder_);
        fs::permissions(folder_, fs::perms::owner_all);
        put(folder_);
        auto claim = claim_instance(folder_);
        EXPECT_EQ(claim.outcome, Outcome::unguarded);
        EXPECT_EQ(claim.guard, nullptr);
        EXPECT_FALSE(claim.problem.empty());
        // The path leads through the folder, so when that is a link this looks in the real folder
        // behind it: nothing may have been created there either.
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder_ / "socket")));
    }
}

TEST_F(SingleInstance, TheFolderIsMadePrivateAndMayHaveALongPath) {
    // The runtime folder's fallback may be missing; a folder left open to others is closed.
    fs::create_directories(root_ / "runtime");
    // Left readable and searchable by everybody, the folder must come out of the claim with the
    // owner's access alone.
    fs::create_directory(folder_);
    fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    {
        auto first = first_start();
        ASSERT_EQ(first.outcome, Outcome::first) << first.problem;
        EXPECT_EQ(fs::status(folder_).permissions() & fs::perms::all, fs::perms::owner_all);
    }
    // Longer than a socket address holds.
    folder_ = root_ / std::string(60, 'd') / std::string(60, 'e') / "app.kaldo.test";
    // Creates only the first of the two 60-letter levels. The second and the folder itself are
    // left to claim_instance, which must make the parent private too, as checked below.
    fs::create_directories(folder_.parent_path().parent_path());
    // Makes sure the case is a real one: the part below the root alone is 61 + 61 + 15 + 7 = 144
    // characters, against 108 bytes in a Linux socket address.
    ASSERT_GT((folder_ / "socket").string().size(), sizeof(sockaddr_un{}.sun_path));
    auto first = first_start();
    ASSERT_EQ(first.outcome, Outcome::first) << first.problem;
    EXPECT_TRUE(first.guard->listening()) << first.problem;
    EXPECT_EQ(fs::status(folder_.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(claim_instance(folder_).outcome, Outcome::raised);
    EXPECT_EQ(raised_.load(), 1);
}

// user_runtime_dir: which variables count, as GLib reads them.
TEST(UserRuntimeDir, FromTheEnvironment) {
    // A null pointer stands for an unset variable, which is not the same case as an empty one.
    struct Case {
        const char* runtime;
        const char* cache;
        const char* home;
        const char* expected;
    };
    // A value counts only if it is an absolute path; a relative or empty one is passed over like
    // an unset one. With no runtime folder and the cache set to "relative", the result is built
    // from HOME: /h/.cache.
    const Case cases[] = {
        {"/run/user/1000", "/c", "/h", "/run/user/1000"},
        {"relative", "/c", "/h", "/c"},
        {"", "/c", "/h", "/c"},
        {nullptr, "relative", "/h", "/h/.cache"},
        {nullptr, nullptr, "/h", "/h/.cache"},
    };
    // Copies the value, since the pointer from getenv may not survive a later setenv of the same
    // name.
    const auto keep = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    };
    const auto saved = std::array{keep("XDG_RUNTIME_DIR"), keep("XDG_CACHE_HOME"), keep("HOME")};
    const auto put = [](const char* name, const char* value) {
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    };
    // All three variables are set or unset for every row, so none inherits a value from the row
    // before or from the real environment.
    for (const auto& [runtime, cache, home, expected] : cases) {
        put("XDG_RUNTIME_DIR", runtime);
        put("XDG_CACHE_HOME", cache);
        put("HOME", home);
        const auto found = user_runtime_dir();
        ASSERT_TRUE(found) << found.error();
        EXPECT_EQ(found->string(), expected) << (runtime ? runtime : "(unset)") << " " << (cache ? cache : "(unset)");
    }
    // Puts the environment back for the tests that follow in this process. A variable that was
    // unset at the start is unset again, not left empty.
    put("XDG_RUNTIME_DIR", saved[0] ? saved[0]->c_str() : nullptr);
    put("XDG_CACHE_HOME", saved[1] ? saved[1]->c_str() : nullptr);
    put("HOME", saved[2] ? saved[2]->c_str() : nullptr);
}

}  // namespace
}  // namespace kaldo::shell::core
