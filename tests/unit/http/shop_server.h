// A real HTTPS shop on loopback for the client and probe tests: runs
// tests/fixtures/shop_server.py over a throwaway PKI and reads its request log.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kaldo/http/client.h"

namespace kaldo::test {

// Every shop host of the tests lives under this domain; the PKI names it and *.it.
inline constexpr const char* shop_domain = "kaldo.test";

class ShopServer {
public:
    // Uses the PKI named by KALDO_TEST_PKI (run-isolated.sh makes one) or makes its own,
    // starts the server on a free port of 127.0.0.1 and waits for its ready line.
    [[nodiscard]] static std::expected<std::unique_ptr<ShopServer>, std::string> start();
    ~ShopServer();
    ShopServer(const ShopServer&) = delete;
    ShopServer& operator=(const ShopServer&) = delete;

    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] std::string pem(const std::string& name) const;  // "ca", "untrusted-ca", ...

    // Trust the test CA, and send every host name to this server.
    [[nodiscard]] http::ClientConfig options() const;
    // Keep the built-in roots, still sending every host name to this server.
    [[nodiscard]] http::ClientConfig options_with_builtin_roots() const;

    // The log so far, one object per line.
    [[nodiscard]] std::vector<nlohmann::json> log() const;
    [[nodiscard]] std::vector<nlohmann::json> events(const std::string& event, const std::string& host) const;
    // Polls the log until `ready` holds for it, for at most `limit`.
    bool wait_for_log(const std::function<bool(const std::vector<nlohmann::json>&)>& ready,
                      std::chrono::seconds limit) const;

private:
    ShopServer() = default;

    std::filesystem::path work_;  // removed on destruction
    std::filesystem::path pki_;
    pid_t pid_ = -1;
    int lifeline_ = -1;  // the server's standard input
    int port_ = 0;
};

// True when run-isolated.sh put the test in a network namespace holding only loopback.
[[nodiscard]] bool network_is_private();
// True when run-isolated.sh replaced /etc/ssl/certs with a folder trusting the test CA.
[[nodiscard]] bool system_store_trusts_test_ca();

}  // namespace kaldo::test
