// HTTPS GET requests that never make their caller wait: every transfer runs on one
// network thread (libcurl's multi interface), and each outcome comes back as a job handed
// to a poster that the caller supplies, for example its task pool.
//
// What a request does: GET without a body over HTTP/1.1, only the header "accept: */*"
// (no user agent, no cookies), redirects followed up to a limit, one time limit from the
// start until the final response head, certificates checked against the root
// certificates built into the program (the system's trust store is never read), through
// the proxy that the client's resolver names for the URL (without one, as libcurl takes
// proxies from the environment). The response body is never read: the transfer stops as
// soon as the final head has arrived.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kaldo::http {

// The route for one URL: a proxy URI in libcurl's form ("http://proxy:3128",
// "socks5h://proxy:1080", credentials included when there are any), or nothing for a
// direct connection. An error (libcurl never sees it) says why the route is unknown.
using ProxyRoute = std::expected<std::optional<std::string>, std::string>;
// Answers for the request's URL as our parser serializes it: the URL matters (a PAC
// script, hosts that go direct). It may take long (a PAC script, a settings service), so
// it never runs on the caller's thread nor on the network thread; it may run on several
// threads at once.
using ProxyResolver = std::function<ProxyRoute(const std::string& url)>;

inline constexpr std::chrono::milliseconds default_timeout{8000};
inline constexpr long default_max_redirects = 10;

struct ClientConfig {
    // From the start of a request until its final response head: name resolution,
    // connecting, TLS, sending, waiting and every redirect. No other limit applies.
    std::chrono::milliseconds timeout = default_timeout;
    // Redirects followed; the next one fails the request with ErrorKind::redirect.
    long max_redirects = default_max_redirects;
    // The program leaves the two below empty; its tests fill them in to reach their own
    // servers on loopback.
    // PEM certificates trusted instead of the built-in roots; empty keeps the built-in ones.
    std::string ca_pem;
    // "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT" entries (empty HOST or PORT matches any):
    // where to connect instead, while the URL, the Host header and the TLS name stay the same.
    std::vector<std::string> connect_to;
    // Where each request goes, asked again for every request: the program passes the
    // desktop's proxy settings, which the web engine follows too. Empty: libcurl reads the
    // proxy variables of the environment itself. The route applies to the redirects too.
    ProxyResolver proxy;
};

enum class ErrorKind : std::uint8_t {
    builder,   // the client cannot be built, or the request cannot be made from its URL
    request,   // name resolution, connection, TLS, time limit, or a broken answer
    redirect,  // too many redirects, or a redirect that cannot be followed
};

struct Error {
    ErrorKind kind = ErrorKind::request;
    // The failing URL as our URL parser serializes it (host in lower case, "/" for an
    // empty path), when one is known.
    std::optional<std::string> url;
    // libcurl's own words, for diagnostics only; not part of description().
    std::string detail;

    // One line in English: "builder error", "error sending request for url
    // (https://shop.example/)", "error following redirect for url (...)".
    [[nodiscard]] std::string description() const;
};

struct Request {
    std::string url;  // absolute http or https URL, parsed with our URL parser first
};

struct Response {
    int status = 0;   // of the final response, after the redirects followed
    std::string url;  // where that response came from
};

using Result = std::expected<Response, Error>;
using Job = std::function<void()>;
// Runs the job later on some other thread (a task pool's spawn). Called on the network
// thread; it must not block and must not run the job on the calling stack.
using Poster = std::function<void(Job)>;
using Completion = std::function<void(Result)>;

// Parses the built-in roots now, on the calling thread (any; it takes tens of ms), so
// that the first request does not wait for it. Later calls cost nothing.
void preload_builtin_roots();

namespace detail {
class Engine;
struct Settings;
}  // namespace detail

// A client: one configuration over the shared network thread. Copies share both; a
// client owns no connection between requests (none is reused, no name is cached), so
// two clients share nothing but the thread. Thread-safe: call get() from any thread.
//
// Lifetime: the network thread starts with the first client and runs until the process
// exits. A request goes on after its client is destroyed, and its job is still posted:
// the poster (and what it posts to) must stay usable until then. Requests still in
// flight at exit are abandoned, their completions destroyed without being called. A
// moved-from client may only be destroyed or assigned.
class Client {
public:
    // Fails with ErrorKind::builder (and no URL) when libcurl or the network thread
    // cannot be started. Any thread.
    [[nodiscard]] static std::expected<Client, Error> create(ClientConfig config);

    // Sends one GET and returns at once, without waiting on anything but a short lock.
    // The completion comes in exactly one job posted through `poster`, always from the
    // network thread, so `completion` never runs on the caller's stack (it may run on the
    // poster's thread before get() has returned). The completion gets the final response's status, or
    // the error: a URL our parser or libcurl refuses is ErrorKind::builder without a URL;
    // a scheme other than http or https, or a setting libcurl refuses, ErrorKind::builder
    // with it. Once a server was reached, whatever it answers is never ErrorKind::builder.
    // With a proxy resolver, the route is looked up first, in a job of its own posted
    // through `poster` from the calling thread (when the poster drops it, the request
    // goes with it, its completion destroyed unrun); a resolver that fails (or throws)
    // fails the request with ErrorKind::request and the URL. The time limit counts from
    // this call, the lookup included.
    // `poster` and `completion` must be callable.
    void get(Request request, Poster poster, Completion completion) const;

private:
    Client(std::shared_ptr<detail::Engine> engine, std::shared_ptr<const detail::Settings> settings);

    std::shared_ptr<detail::Engine> engine_;
    std::shared_ptr<const detail::Settings> settings_;
};

}  // namespace kaldo::http
