/*
 * Accepts connections on a loopback port and relays bytes between a CONNECT client and the fixed
 * upstream port, answering 502 when no tunnel can be made. start() sets up a pipe and the
 * listener, then runs accept_loop() on one thread, which gives each accepted client a serve()
 * thread. To stop them, the destructor writes one byte to the pipe; nobody reads it, so it stays
 * visible to every thread that polls the read end. The request list is the data that callers and
 * tunnel threads share, under the mutex.
 */
#include "connect_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace kaldo::test {
namespace {

// Loops because send may take only part of the buffer. Returns false at the first failure other
// than EINTR; size 0 succeeds without a call, as when no bytes follow a request head.
bool send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return, where SIGPIPE would by
        // default end the whole test process.
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

int connect_loopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::expected<std::unique_ptr<ConnectProxy>, std::string> ConnectProxy::start(int upstream_port) {
    // Created first so that an early return cleans up through the destructor, which skips
    // descriptors still at -1 and a thread that was never started.
    std::unique_ptr<ConnectProxy> proxy(new ConnectProxy());
    proxy->upstream_port_ = upstream_port;
    std::array<int, 2> pipe_ends{};
    if (::pipe2(pipe_ends.data(), O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
    proxy->stop_read_ = pipe_ends[0];
    proxy->stop_write_ = pipe_ends[1];

    proxy->listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (proxy->listener_ < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
    // The port stays 0, so the kernel picks a free one at bind; getsockname reads the choice back
    // for port_.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(proxy->listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(proxy->listener_, 16) != 0 ||
        ::getsockname(proxy->listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return std::unexpected(std::string("listen: ") + std::strerror(errno));
    }
    proxy->port_ = ntohs(address.sin_port);
    // Started last, because the loop uses listener_ and stop_read_ at once. The raw pointer stays
    // valid as the object lives on the heap and its destructor joins this thread.
    proxy->acceptor_ = std::thread([raw = proxy.get()] { raw->accept_loop(); });
    return proxy;
}

ConnectProxy::~ConnectProxy() {
    if (stop_write_ >= 0) {
        const char byte = 0;
        (void)!::write(stop_write_, &byte, 1);
    }
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& tunnel : tunnels_) tunnel.join();
    // Closed only after every join, since the threads poll these descriptors until they end.
    for (const int fd : {listener_, stop_read_, stop_write_}) {
        if (fd >= 0) ::close(fd);
    }
}

std::string ConnectProxy::uri() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> ConnectProxy::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void ConnectProxy::accept_loop() {
    for (;;) {
        std::array<pollfd, 2> waits{pollfd{listener_, POLLIN, 0}, pollfd{stop_read_, POLLIN, 0}};
        if (::poll(waits.data(), waits.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Checked before the listener, so a connection that arrives together with the stop byte is
        // not accepted.
        if (waits[1].revents != 0) return;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) tunnels_.emplace_back([this, client] { serve(client); });
    }
}

void ConnectProxy::serve(int client) {
    // The request head, up to its blank line; a client speaks no further before the answer.
    std::string head;
    std::array<char, 4096> buffer{};
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
        std::array<pollfd, 2> waits{pollfd{client, POLLIN, 0}, pollfd{stop_read_, POLLIN, 0}};
        if (::poll(waits.data(), waits.size(), -1) < 0 || waits[1].revents != 0) return (void)::close(client);
        const ssize_t got = ::recv(client, buffer.data(), buffer.size(), 0);
        if (got <= 0) return (void)::close(client);
        head.append(buffer.data(), static_cast<std::size_t>(got));
    }
    const std::string line = head.substr(0, head.find("\r\n"));
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(line);
    }
    // Stays -1 both for a method other than CONNECT and for a failed upstream connection, so one
    // refusal answers both.
    int upstream = -1;
    if (line.starts_with("CONNECT ")) upstream = connect_loopback(upstream_port_);
    if (upstream < 0) {
        constexpr std::string_view refusal = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
        send_all(client, refusal.data(), refusal.size());
        return (void)::close(client);
    }
    constexpr std::string_view established = "HTTP/1.1 200 Connection established\r\n\r\n";
    // The 4 skips the blank line's own characters. Bytes read beyond it already belong to the
    // tunnel and go upstream before the relay starts.
    const std::size_t rest = head.find("\r\n\r\n") + 4;
    if (send_all(client, established.data(), established.size()) &&
        send_all(upstream, head.data() + rest, head.size() - rest)) {
        for (;;) {
            std::array<pollfd, 3> waits{pollfd{client, POLLIN, 0}, pollfd{upstream, POLLIN, 0},
                                        pollfd{stop_read_, POLLIN, 0}};
            if (::poll(waits.data(), waits.size(), -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (waits[2].revents != 0) break;
            // With both sides readable the client goes first; poll reports the upstream's unread
            // data again on the next round. A hangup or error also sets revents, and the recv that
            // follows then ends the tunnel.
            const int from = waits[0].revents != 0 ? client : upstream;
            const int to = from == client ? upstream : client;
            const ssize_t got = ::recv(from, buffer.data(), buffer.size(), 0);
            if (got <= 0 || !send_all(to, buffer.data(), static_cast<std::size_t>(got))) break;
        }
    }
    ::close(upstream);
    ::close(client);
}

}  // namespace kaldo::test
