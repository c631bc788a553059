/*
 * Runs the Python shop server as a child process for as long as a ShopServer lives, and gives
 * tests client settings that lead to it and the records it logs. start() makes a work folder,
 * finds or makes the PKI, spawns the child with a pipe on its standard input and output, and
 * learns the port from one JSON line. The destructor stops the child and removes the folder; it
 * skips members not yet set, so it also serves the early returns in start(). log() rereads the log
 * file at each call, and events() and wait_for_log() build on it.
 */
#include "shop_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace kaldo::test {
namespace {

// A file that cannot be opened gives an empty string rather than an error.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A negative descriptor leaves that stream shared with the parent. The caller keeps its
// descriptors and must reap the returned pid, as run() and ~ShopServer() do.
std::expected<pid_t, std::string> spawn(const std::vector<std::string>& argv, int stdout_fd, int stdin_fd = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copy, so the child keeps its standard streams while the
    // O_CLOEXEC originals close at exec.
    if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
    if (stdin_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdin_fd, STDIN_FILENO);
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The pointers borrow from argv, which outlives the call; the cast only satisfies the char*
    // signature of posix_spawnp.
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return std::unexpected("cannot start " + argv[0]);
    return pid;
}

std::expected<void, std::string> run(const std::vector<std::string>& argv) {
    auto pid = spawn(argv, -1);
    if (!pid) return std::unexpected(pid.error());
    int status = 0;
    // Death by a signal counts as failure, as does any exit code but 0. The message reads argv[1],
    // so argv needs at least two elements.
    if (waitpid(*pid, &status, 0) != *pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::unexpected(argv[0] + " " + argv[1] + " failed");
    }
    return {};
}

// Reads one line from `fd`, waiting at most `limit` in all.
std::expected<std::string, std::string> read_line(int fd, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string line;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::unexpected(std::string("no ready line from the shop server"));
        pollfd entry{fd, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the top, where the time left is worked out
        // again from the fixed deadline.
        if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
        char c = 0;
        // One byte at a time, so nothing after the line feed is taken from the pipe.
        const ssize_t got = ::read(fd, &c, 1);
        if (got <= 0) return std::unexpected(std::string("the shop server ended before it was ready"));
        if (c == '\n') return line;
        line += c;
    }
}

}  // namespace

std::expected<std::unique_ptr<ShopServer>, std::string> ShopServer::start() {
    // Loopback traffic must not be handed to a proxy of the machine running the tests.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);

    // The constructor is private, so make_unique cannot reach it.
    std::unique_ptr<ShopServer> server(new ShopServer());
    std::string pattern = (std::filesystem::temp_directory_path() / "kaldo-shop-server.XXXXXX").string();
    if (!mkdtemp(pattern.data())) return std::unexpected(std::string("mkdtemp failed"));
    // mkdtemp has replaced the X's in place. Setting work_ only now means a failed mkdtemp leaves
    // the destructor no folder to remove.
    server->work_ = pattern;

    // An empty variable counts as unset. A given PKI is used where it lies, outside the folder
    // this object makes, so it outlives the server.
    if (const char* given = std::getenv("KALDO_TEST_PKI"); given && *given) {
        server->pki_ = given;
    } else {
        server->pki_ = server->work_ / "pki";
        if (auto made = run({"sh", KALDO_FIXTURES_DIR "/make-pki.sh", server->pki_.string(), shop_domain}); !made) {
            return std::unexpected(made.error());
        }
    }

    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe failed"));
    // The server stops when this end closes, so it dies with the test even on a crash.
    int lifeline[2];
    if (pipe2(lifeline, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe failed"));
    // Stored before the spawn, so the destructor closes it even when the spawn fails.
    // Close-on-exec keeps this end out of the child, where a copy would hold off the end of input.
    server->lifeline_ = lifeline[1];
    auto pid = spawn({KALDO_PYTHON, std::string(KALDO_FIXTURES_DIR) + "/shop_server.py", server->pki_.string(), "--listen",
                      "127.0.0.1", "--port", "0", "--log", (server->work_ / "requests.log").string(),
                      "--stop-on-eof"},
                     pipe_fds[1], lifeline[0]);
    // The child must hold the only write end: with a copy open here, read_line would wait out its
    // 20 seconds instead of seeing the end when the child dies.
    close(pipe_fds[1]);
    close(lifeline[0]);
    if (!pid) {
        close(pipe_fds[0]);
        return std::unexpected(pid.error());
    }
    // Set before the ready line is read, so each failure below still stops and reaps the child.
    server->pid_ = *pid;
    auto line = read_line(pipe_fds[0], std::chrono::seconds(20));
    close(pipe_fds[0]);
    if (!line) return std::unexpected(line.error());
    // With exceptions off, bad JSON gives a discarded value, which is_object() turns down.
    const auto ready = nlohmann::json::parse(*line, nullptr, false);
    if (!ready.is_object() || !ready.contains("port") || !ready["port"].is_number_integer()) {
        return std::unexpected("unexpected ready line: " + *line);
    }
    server->port_ = ready["port"].get<int>();
    return server;
}

ShopServer::~ShopServer() {
    if (lifeline_ >= 0) close(lifeline_);
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        // Reaping first means the child has ended before its log folder is removed.
        waitpid(pid_, &status, 0);
    }
    std::error_code ignored;
    if (!work_.empty()) std::filesystem::remove_all(work_, ignored);
}

std::string ShopServer::pem(const std::string& name) const { return read_file(pki_ / (name + ".pem")); }

http::ClientConfig ShopServer::options() const {
    http::ClientConfig config;
    config.ca_pem = pem("ca");
    config.connect_to = {"::127.0.0.1:" + std::to_string(port_)};
    return config;
}

http::ClientConfig ShopServer::options_with_builtin_roots() const {
    http::ClientConfig config;
    config.connect_to = {"::127.0.0.1:" + std::to_string(port_)};
    return config;
}

std::vector<nlohmann::json> ShopServer::log() const {
    std::vector<nlohmann::json> records;
    std::ifstream in(work_ / "requests.log");
    std::string line;
    while (std::getline(in, line)) {
        auto record = nlohmann::json::parse(line, nullptr, false);
        // A last line still being written does not parse and is left out; a later call picks it up
        // once whole.
        if (record.is_object()) records.push_back(std::move(record));
    }
    return records;
}

std::vector<nlohmann::json> ShopServer::events(const std::string& event, const std::string& host) const {
    std::vector<nlohmann::json> found;
    for (auto& record : log()) {
        if (record.value("event", "") != event) continue;
        // TLS events are matched by the server name of the handshake, others by the request's
        // host.
        const std::string key = event == "tls" || event == "tls_error" ? "sni" : "host";
        if (record.contains(key) && record[key].is_string() && record[key].get<std::string>() == host) {
            found.push_back(std::move(record));
        }
    }
    return found;
}

bool ShopServer::wait_for_log(const std::function<bool(const std::vector<nlohmann::json>&)>& ready,
                              std::chrono::seconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Tested before the deadline, so `ready` is asked at least once, even with a limit of
        // zero.
        if (ready(log())) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool network_is_private() {
    if (!std::getenv("KALDO_TEST_ISOLATED")) return false;
    // Only "lo" may be listed after the two header lines.
    std::ifstream devices("/proc/net/dev");
    std::string line;
    int interfaces = 0;
    bool only_loopback = true;
    for (int number = 0; std::getline(devices, line); ++number) {
        if (number < 2) continue;
        ++interfaces;
        if (line.find("lo:") == std::string::npos) only_loopback = false;
    }
    // The count also rules out an unreadable device list, which gives 0 interfaces. "lo" with
    // "eth0" gives 2 and fails both tests.
    return interfaces == 1 && only_loopback;
}

bool system_store_trusts_test_ca() {
    if (!std::getenv("KALDO_TEST_SYSTEM_STORE")) return false;
    const char* pki = std::getenv("KALDO_TEST_PKI");
    // The two files must match byte for byte, so a bundle holding the test CA among others gives
    // false.
    return pki && read_file("/etc/ssl/certs/ca-certificates.crt") == read_file(std::filesystem::path(pki) / "ca.pem");
}

}  // namespace kaldo::test
