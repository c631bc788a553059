// A forward proxy on loopback for the client's proxy tests: it answers CONNECT with a
// tunnel to one fixed upstream port of 127.0.0.1 (the test's shop), whatever host the
// request names, so that a request reaches the shop only through it. Records each
// request line it gets.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kaldo::test {

class ConnectProxy {
public:
    [[nodiscard]] static std::expected<std::unique_ptr<ConnectProxy>, std::string> start(int upstream_port);
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    [[nodiscard]] int port() const { return port_; }
    // "http://127.0.0.1:PORT"
    [[nodiscard]] std::string uri() const;
    // The request lines so far ("CONNECT shop.kaldo.test:443 HTTP/1.1"), oldest first.
    [[nodiscard]] std::vector<std::string> requests() const;

private:
    ConnectProxy() = default;
    void accept_loop();
    void serve(int client);

    int upstream_port_ = 0;
    int listener_ = -1;
    int port_ = 0;
    int stop_read_ = -1;  // readable once the proxy stops: wakes every thread's poll
    int stop_write_ = -1;
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;  // guarded by mutex_
    std::vector<std::thread> tunnels_;   // acceptor's thread only, joined after it
};

}  // namespace kaldo::test
