// The HTTP client against a real HTTPS server on loopback: statuses, redirects, refusals,
// what goes on the wire, and which certificates are trusted.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "connect_proxy.h"
#include "inbox.h"
#include "kaldo/http/client.h"
#include "kaldo/http/reason_phrase.h"
#include "shop_server.h"

namespace {

using kaldo::http::Client;
using kaldo::http::ClientConfig;
using kaldo::http::Error;
using kaldo::http::ErrorKind;
using kaldo::http::Job;
using kaldo::http::Poster;
using kaldo::http::ProxyRoute;
using kaldo::http::Request;
using kaldo::http::Result;
using kaldo::test::ConnectProxy;
using kaldo::test::Inbox;
using kaldo::test::ShopServer;

// Lets failed checks print a word instead of an enum's number. With no default in the switch, a
// compiler can warn about an enumerator added later; the final return serves values outside the
// enumeration.
std::string kind_name(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::builder: return "builder";
    case ErrorKind::request: return "request";
    case ErrorKind::redirect: return "redirect";
    }
    return "?";
}

// The detail is expected to stay out of the description: the first row carries "detail" and still
// reads "builder error". The URL suffix depends only on whether a URL is present, for builder and
// request errors alike.
TEST(ErrorDescription, NamesTheKindAndTheUrlWhenKnown) {
    struct Case {
        Error error;
        const char* expected;
    };
    const std::array cases{
        Case{{ErrorKind::builder, std::nullopt, "detail"}, "builder error"},
        Case{{ErrorKind::builder, "ftp://shop.example/", ""}, "builder error for url (ftp://shop.example/)"},
        Case{{ErrorKind::request, "https://shop.example/", "Could not resolve host"},
             "error sending request for url (https://shop.example/)"},
        Case{{ErrorKind::request, std::nullopt, ""}, "error sending request"},
        Case{{ErrorKind::redirect, "https://shop.example/a?b", ""},
             "error following redirect for url (https://shop.example/a?b)"},
    };
    for (const auto& [error, expected] : cases) {
        EXPECT_EQ(error.description(), expected) << kind_name(error.kind);
    }
}

// Covers the 5xx codes closely, including gaps such as 509 and 512 that have no phrase, and then
// values outside the usual range. The -503 row makes sure that a sign is not dropped on the way to
// "Service Unavailable".
TEST(ReasonPhrase, GivesTheRegisteredPhraseOrTheUnknownMarker) {
    struct Case {
        int status;
        const char* phrase;
    };
    const std::array cases{
        Case{500, "Internal Server Error"},
        Case{501, "Not Implemented"},
        Case{502, "Bad Gateway"},
        Case{503, "Service Unavailable"},
        Case{504, "Gateway Timeout"},
        Case{505, "HTTP Version Not Supported"},
        Case{506, "Variant Also Negotiates"},
        Case{507, "Insufficient Storage"},
        Case{508, "Loop Detected"},
        Case{509, "<unknown status code>"},
        Case{510, "Not Extended"},
        Case{511, "Network Authentication Required"},
        Case{512, "<unknown status code>"},
        Case{599, "<unknown status code>"},
        Case{600, "<unknown status code>"},
        Case{999, "<unknown status code>"},
        Case{404, "Not Found"},
        Case{200, "OK"},
        Case{0, "<unknown status code>"},
        Case{-503, "<unknown status code>"},
    };
    // The status is streamed into the message because the phrase alone would not tell the unknown
    // rows apart.
    for (const auto& [status, phrase] : cases) EXPECT_EQ(kaldo::http::reason_phrase(status), phrase) << status;
}

// Runs posted jobs on one thread of its own, as a task pool would.
class PostThread {
public:
    PostThread() : thread_([this] { run(); }) {}
    // Jobs still queued are run before the join returns, because run() leaves only on an empty
    // queue. Stopping therefore never drops a completion that was already posted.
    ~PostThread() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    // The returned function holds a plain pointer to this object, so the PostThread must outlive
    // every use of it.
    Poster poster() {
        return [this](Job job) {
            // Notified under the lock, as the job may let the test destroy this object.
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
            // Counted before the job can run, since the worker needs the same lock to take it. A
            // test that has seen a job's effect therefore reads a count that includes that job.
            ++posted_;
            wake_.notify_all();
        };
    }
    [[nodiscard]] std::thread::id id() const { return thread_.get_id(); }
    [[nodiscard]] int posted() {
        std::lock_guard lock(mutex_);
        return posted_;
    }

private:
    void run() {
        for (;;) {
            // Declared inside the loop so that whatever the job captured is released before the
            // thread waits again.
            Job job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
                // Reached with an empty queue only when stopping_ is set, as the wait's condition
                // lets nothing else through.
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // Run outside the lock, so the job may itself post another one; under the lock that
            // would deadlock.
            job();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    int posted_ = 0;
    bool stopping_ = false;
    // Declared last: members are initialised in this order, and the thread uses the mutex, the
    // queue and the flags as soon as it starts.
    std::thread thread_;
};

// Each thread has its own copy. A completion sees true only when it runs on the test's thread
// while get() is still on the stack, and the posting thread's copy stays false.
thread_local bool inside_get = false;

// What a completion observed, recorded where it ran and checked later on the test's thread.
struct Outcome {
    Result result;
    std::thread::id thread;
    bool ran_inside_get = false;
};

// The server is static and shared by the tests of a suite, so its event log grows from test to
// test. Tests that count events use a host name of their own or subtract the count from before.
class ClientTest : public ::testing::Test {
protected:
    // Runs once per suite, and again for a suite derived from this fixture. A failed start is kept
    // as text so that SetUp can report the reason in each test.
    static void SetUpTestSuite() {
        auto started = ShopServer::start();
        if (started) {
            server_ = std::move(*started);
        } else {
            start_error_ = started.error();
        }
    }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override {
        // A fatal failure here keeps the test body from running, so server() is not dereferenced
        // there without a server.
        ASSERT_TRUE(server_) << start_error_;
    }

    static ShopServer& server() { return *server_; }

    // One GET from a client destroyed right after it; checks that the completion came
    // once, through the poster, after get() had returned.
    static std::optional<Result> fetch(const std::string& url, ClientConfig config) {
        // A route lookup is a job of its own, before the completion's.
        const int jobs = config.proxy ? 2 : 1;
        // Declared outside the client's block so that it outlives the client, whose jobs are
        // posted through a pointer to it.
        PostThread posts;
        // Shared with the completion, so the inbox lives as long as either side still holds it,
        // even when this function returns early.
        auto inbox = std::make_shared<Inbox<Outcome>>();
        {
            auto client = Client::create(std::move(config));
            if (!client) {
                ADD_FAILURE() << "client: " << client.error().description() << " " << client.error().detail;
                return std::nullopt;
            }
            inside_get = true;
            client->get(Request{url}, posts.poster(), [inbox](Result result) {
                inbox->push(Outcome{std::move(result), std::this_thread::get_id(), inside_get});
            });
            inside_get = false;
        }
        // The client is already destroyed here, so a completion that arrives shows that destroying
        // it does not swallow the request's result.
        auto outcomes = inbox->wait_for(1);
        if (!outcomes) {
            ADD_FAILURE() << "no completion for " << url;
            return std::nullopt;
        }
        const Outcome& outcome = outcomes->front();
        EXPECT_EQ(outcome.thread, posts.id()) << url;
        EXPECT_FALSE(outcome.ran_inside_get) << url;
        // With a resolver the count must be 2, the lookup and the completion; without one it is 1.
        // A completion posted twice by this point would show up as one too many.
        EXPECT_EQ(posts.posted(), jobs) << url;
        return outcome.result;
    }
    static std::optional<Result> fetch(const std::string& url) { return fetch(url, server().options()); }

    static inline std::unique_ptr<ShopServer> server_;
    static inline std::string start_error_;
};

// Any status counts as an answer, 404 and 503 included: only a failure to get a response is an
// error. The final URL is compared too, which shows both normalisation and the redirects followed.
TEST_F(ClientTest, AnswersWithTheFinalResponse) {
    struct Case {
        const char* url;
        int status;
        const char* final_url;
    };
    const std::array cases{
        Case{"https://shop.kaldo.test", 200, "https://shop.kaldo.test/"},
        Case{"HTTPS://Shop.KALDO.test:443", 200, "https://shop.kaldo.test/"},
        Case{"https://status-204.kaldo.test", 204, "https://status-204.kaldo.test/"},
        Case{"https://status-302.kaldo.test", 302, "https://status-302.kaldo.test/"},  // no Location: kept
        Case{"https://status-404.kaldo.test", 404, "https://status-404.kaldo.test/"},
        Case{"https://status-503.kaldo.test", 503, "https://status-503.kaldo.test/"},
        Case{"https://status-599.kaldo.test", 599, "https://status-599.kaldo.test/"},
        Case{"https://redirect-1.kaldo.test", 200, "https://redirect-1.kaldo.test/redirect/0"},
        Case{"https://redirect-10.kaldo.test", 200, "https://redirect-10.kaldo.test/redirect/0"},
        Case{"https://shop.kaldo.test/redirect/3", 200, "https://shop.kaldo.test/redirect/0"},
    };
    for (const auto& [url, status, final_url] : cases) {
        auto result = fetch(url);
        ASSERT_TRUE(result) << url;
        ASSERT_TRUE(result->has_value()) << url << ": " << result->error().description() << " / "
                                         << result->error().detail;
        EXPECT_EQ((*result)->status, status) << url;
        EXPECT_EQ((*result)->url, final_url) << url;
    }
}

TEST_F(ClientTest, FailsWithTheKindAndTheFailingUrl) {
    struct Case {
        const char* url;
        ErrorKind kind;
        std::optional<std::string> failing_url;
    };
    const std::array cases{
        // The URL reported is the last one requested, whose answer was the redirect too many.
        Case{"https://redirect-11.kaldo.test", ErrorKind::redirect, "https://redirect-11.kaldo.test/redirect/1"},
        Case{"https://untrusted.kaldo.test", ErrorKind::request, "https://untrusted.kaldo.test/"},
        Case{"https://selfsigned.kaldo.test", ErrorKind::request, "https://selfsigned.kaldo.test/"},
        Case{"https://wrongname.kaldo.test", ErrorKind::request, "https://wrongname.kaldo.test/"},
        Case{"https://1.2.3.400", ErrorKind::builder, std::nullopt},
        Case{"shop.kaldo.test", ErrorKind::builder, std::nullopt},
        Case{"https://", ErrorKind::builder, std::nullopt},
        Case{"ftp://shop.kaldo.test/file", ErrorKind::builder, "ftp://shop.kaldo.test/file"},
    };
    for (const auto& [url, kind, failing_url] : cases) {
        auto result = fetch(url);
        ASSERT_TRUE(result) << url;
        ASSERT_FALSE(result->has_value()) << url << " answered " << (*result)->status;
        // Compared as names so that a mismatch prints words; the detail is added because it tells
        // the failures of one kind apart.
        EXPECT_EQ(kind_name(result->error().kind), kind_name(kind)) << url << ": " << result->error().detail;
        EXPECT_EQ(result->error().url, failing_url) << url;
    }
}

// A server that answers with something other than HTTP was reached: the request failed,
// and nothing is wrong with the client or the URL.
TEST_F(ClientTest, AnswerThatIsNotHttpIsASendingError) {
    struct Case {
        const char* url;
        const char* failing_url;
    };
    const std::array cases{
        Case{"https://garbage-words.kaldo.test", "https://garbage-words.kaldo.test/"},
        Case{"https://garbage-binary.kaldo.test", "https://garbage-binary.kaldo.test/"},
        Case{"https://garbage-version.kaldo.test", "https://garbage-version.kaldo.test/"},
        Case{"https://garbage-status.kaldo.test", "https://garbage-status.kaldo.test/"},
        Case{"https://garbage-nothing.kaldo.test", "https://garbage-nothing.kaldo.test/"},
        // After a redirect that was followed, the broken answer is the next host's.
        Case{"https://to-garbage.kaldo.test", "https://garbage-words.kaldo.test/"},
    };
    for (const auto& [url, failing_url] : cases) {
        auto result = fetch(url);
        ASSERT_TRUE(result) << url;
        ASSERT_FALSE(result->has_value()) << url << " answered " << (*result)->status;
        EXPECT_EQ(kind_name(result->error().kind), "request") << url << ": " << result->error().detail;
        // The full sentence is compared, which checks the URL as well: for the to-garbage row it
        // must name the host that gave the broken answer, not the one first asked.
        EXPECT_EQ(result->error().description(), std::string("error sending request for url (") + failing_url + ")")
            << url << ": " << result->error().detail;
    }
}

// What libcurl will not request, before anything reaches a server.
TEST_F(ClientTest, WhatLibcurlWillNotRequestFailsBeforeAnyRequest) {
    struct Case {
        const char* url;
        ErrorKind kind;
        std::optional<std::string> failing_url;
    };
    const std::array cases{
        // Our parser takes these host code points; libcurl's does not: an address that
        // cannot be parsed, so no URL follows.
        Case{"https://a!b.kaldo.test", ErrorKind::builder, std::nullopt},
        // A Location to a scheme that is not followed: the redirect fails where it points.
        Case{"https://to-ftp.kaldo.test", ErrorKind::redirect, "ftp://to-ftp.kaldo.test/file"},
    };
    for (const auto& [url, kind, failing_url] : cases) {
        auto result = fetch(url);
        ASSERT_TRUE(result) << url;
        ASSERT_FALSE(result->has_value()) << url << " answered " << (*result)->status;
        EXPECT_EQ(kind_name(result->error().kind), kind_name(kind)) << url << ": " << result->error().detail;
        EXPECT_EQ(result->error().url, failing_url) << url << ": " << result->error().detail;
    }
    // Only the first host is checked. The to-ftp host has to be contacted, as its answer is what
    // supplies the ftp Location.
    EXPECT_TRUE(server().events("tls", "a!b.kaldo.test").empty());
}

// Each host must leave a tls event but no request event. The first check keeps the second from
// passing merely because no connection was made.
TEST_F(ClientTest, RefusesBadCertificatesDuringTheHandshake) {
    for (const std::string host : {"untrusted.kaldo.test", "selfsigned.kaldo.test", "wrongname.kaldo.test"}) {
        auto result = fetch("https://" + host);
        ASSERT_TRUE(result && !result->has_value()) << host;
        EXPECT_FALSE(server().events("tls", host).empty()) << host << " never reached the server";
        EXPECT_TRUE(server().events("request", host).empty()) << host << " got a request over a refused channel";
    }
}

// The host name is used by no other test here, so the shared log can be checked for exactly one
// request. A retry or a second fetch would raise the count.
TEST_F(ClientTest, SendsOneGetWithOnlyTheAcceptHeader) {
    const std::string host = "single-get.kaldo.test";
    auto result = fetch("https://" + host);
    ASSERT_TRUE(result && result->has_value());
    const auto requests = server().events("request", host);
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests.front();
    EXPECT_EQ(request["method"], "GET");
    EXPECT_EQ(request["path"], "/");
    EXPECT_TRUE(request["user_agent"].is_null()) << request.dump();
    EXPECT_EQ(request["accept"], "*/*");
    // Compares the whole list of names, in order and with their letter case. A header that libcurl
    // adds by default would therefore fail the test even if its value were harmless.
    EXPECT_EQ(request["headers"], nlohmann::json::array({"Host", "accept"})) << request.dump();
}

// The response is complete for the caller once the head is in, so the client is expected to hang
// up early instead of downloading the body.
TEST_F(ClientTest, StopsAtTheHeadOfALargeBody) {
    const std::string host = "big.kaldo.test";
    auto result = fetch("https://" + host);
    ASSERT_TRUE(result && result->has_value());
    EXPECT_EQ((*result)->status, 200);
    // The server logs the body event on its own time, possibly after the client has its result, so
    // the test has to wait for it. The predicate ignores the log it is handed and asks events()
    // for this host.
    ASSERT_TRUE(server().wait_for_log([&](const auto&) { return !server().events("body", host).empty(); },
                                      kaldo::test::patience));
    const auto body = server().events("body", host).front();
    EXPECT_FALSE(body["complete"].get<bool>()) << body.dump();
    // A bound instead of an exact figure: how much the server manages to send before it notices
    // the hangup depends on socket buffers. It must stay under 1024 * 1024 = 1048576 bytes.
    EXPECT_LT(body["sent"].get<long>(), 1024L * 1024L) << body.dump();
}

// Checked from both ends: the client reports a sending error, and the server's log must show that
// the client rejected the issuer, so a failure for another reason does not pass.
TEST_F(ClientTest, BuiltInRootsDoNotTrustTheTestCa) {
    const std::string host = "builtin-roots.kaldo.test";
    auto result = fetch("https://" + host, server().options_with_builtin_roots());
    ASSERT_TRUE(result);
    ASSERT_FALSE(result->has_value()) << "the built-in roots accepted a throwaway CA";
    EXPECT_EQ(result->error().description(), "error sending request for url (https://builtin-roots.kaldo.test/)");
    ASSERT_TRUE(server().wait_for_log([&](const auto&) { return !server().events("tls_error", host).empty(); },
                                      kaldo::test::patience));
    const auto failures = server().events("tls_error", host);
    // Exactly one failed handshake, so the client must not have tried again after the refusal.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures.front()["error"].get<std::string>().find("unknown ca"), std::string::npos)
        << failures.front().dump();
}

// Each set of roots is parsed once and shared: a request must still be judged by its own
// set, whatever the requests before it in this process trusted.
TEST_F(ClientTest, EachRequestIsJudgedByItsOwnRoots) {
    struct Step {
        const char* host;
        bool builtin;
        bool trusted;
    };
    // Alternates the two sets so that each is used after the other. A cache that kept the first
    // set would wrongly trust the second step; one that kept the latest set would fail the third.
    // The last step shows that the test CA's set still refuses a foreign issuer.
    constexpr std::array<Step, 5> steps{{
        {"first-test-ca.kaldo.test", false, true},
        {"then-builtin.kaldo.test", true, false},
        {"test-ca-again.kaldo.test", false, true},
        {"builtin-again.kaldo.test", true, false},
        {"untrusted.kaldo.test", false, false},
    }};
    for (const auto& step : steps) {
        auto result = fetch(std::string("https://") + step.host,
                            step.builtin ? server().options_with_builtin_roots() : server().options());
        ASSERT_TRUE(result) << step.host;
        EXPECT_EQ(result->has_value(), step.trusted) << step.host;
    }
}

// With run-isolated.sh, /etc/ssl/certs (libcurl's default CA folder) trusts the test CA.
TEST_F(ClientTest, SystemCertificateFolderIsNeverConsulted) {
    if (!kaldo::test::system_store_trusts_test_ca()) {
        GTEST_SKIP() << "needs run-isolated.sh as root (a private mount namespace)";
    }
    // Control: a plain handle with libcurl's default CA folder and another CA's blob trusts
    // the server, so the replaced folder is live and the checks below can fail.
    const std::string other_ca = server().pem("untrusted-ca");
    CURL* plain = curl_easy_init();
    ASSERT_NE(plain, nullptr);
    // The cast is needed because curl_blob holds a non-const pointer. CURL_BLOB_COPY makes libcurl
    // take its own copy of the bytes.
    curl_blob blob{const_cast<char*>(other_ca.data()), other_ca.size(), CURL_BLOB_COPY};
    curl_slist* connect_to = curl_slist_append(nullptr, ("::127.0.0.1:" + std::to_string(server().port())).c_str());
    curl_easy_setopt(plain, CURLOPT_URL, "https://control.kaldo.test/");
    curl_easy_setopt(plain, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(plain, CURLOPT_CONNECT_TO, connect_to);
    curl_easy_setopt(plain, CURLOPT_NOBODY, 1L);
    const CURLcode control = curl_easy_perform(plain);
    // The handle goes before the list, which libcurl does not copy and which must stay valid while
    // the handle may use it. Both are freed before the fatal check, so a failure there leaks
    // neither.
    curl_easy_cleanup(plain);
    curl_slist_free_all(connect_to);
    ASSERT_EQ(control, CURLE_OK) << curl_easy_strerror(control);

    // Neither configuration below holds the CA that signed the server's certificate, so a success
    // could only come from the system's folder.
    ClientConfig other = server().options();
    other.ca_pem = other_ca;
    for (const auto& options : {other, server().options_with_builtin_roots()}) {
        auto result = fetch("https://system-store.kaldo.test", options);
        ASSERT_TRUE(result);
        EXPECT_FALSE(result->has_value()) << "trusted through the system's CA folder";
    }
}

// Twelve requests are started before any result is awaited. Each completion carries the status its
// request should get, so answers handed to the wrong request show up however the completions are
// ordered.
TEST_F(ClientTest, OverlappingRequestsOfOneClientEachGetTheirOwnAnswer) {
    ClientConfig config = server().options();
    auto client = Client::create(std::move(config));
    ASSERT_TRUE(client) << client.error().detail;
    PostThread posts;
    auto inbox = std::make_shared<Inbox<std::pair<int, Result>>>();
    constexpr int count = 12;
    for (int i = 0; i < count; ++i) {
        // Gives the hosts status-200 to status-211, a different expected answer for each request.
        const int status = 200 + i;
        client->get(Request{"https://status-" + std::to_string(status) + ".kaldo.test"}, posts.poster(),
                    [inbox, status](Result result) { inbox->push({status, std::move(result)}); });
    }
    auto outcomes = inbox->wait_for(count);
    ASSERT_TRUE(outcomes);
    ASSERT_EQ(outcomes->size(), static_cast<std::size_t>(count));
    for (const auto& [status, result] : *outcomes) {
        ASSERT_TRUE(result.has_value()) << status << ": " << result.error().detail;
        EXPECT_EQ(result->status, status);
    }
}

}  // namespace

namespace {

// https_proxy for the length of one scope. Set while no request is in flight: libcurl
// reads it on the network thread when a transfer starts.
class ProxyVariable {
public:
    // The 1 replaces a value that is already set. The variable is shared by the whole process, so
    // it affects any client that reads it during the scope.
    explicit ProxyVariable(const std::string& value) { ::setenv("https_proxy", value.c_str(), 1); }
    ~ProxyVariable() { ::unsetenv("https_proxy"); }
    ProxyVariable(const ProxyVariable&) = delete;
    ProxyVariable& operator=(const ProxyVariable&) = delete;
};

// What a resolver was asked, and on which thread.
struct Lookup {
    std::string url;
    std::thread::id thread;
};

}  // namespace

// Adds a fresh proxy for each test on top of the shared server, so the recorded request lines
// begin empty every time.
class ClientProxyTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        auto started = ConnectProxy::start(server().port());
        ASSERT_TRUE(started) << started.error();
        proxy_ = std::move(*started);
    }
    // Stops and joins the proxy's threads. The tests here use fetch(), which has destroyed its
    // client by now.
    void TearDown() override { proxy_.reset(); }

    // The test CA only: with no CONNECT_TO, a shop name of the tests resolves nowhere, so
    // a request reaches the shop through the proxy or not at all.
    ClientConfig through_names() const {
        ClientConfig config;
        config.ca_pem = server().pem("ca");
        return config;
    }

    std::unique_ptr<ConnectProxy> proxy_;
};

TEST_F(ClientProxyTest, TakesTheProxyTheResolverNames) {
    auto lookups = std::make_shared<Inbox<Lookup>>();
    ClientConfig config = through_names();
    // Captures the inbox and the address by value, since the resolver runs later on the posting
    // thread.
    config.proxy = [lookups, uri = proxy_->uri()](const std::string& url) -> ProxyRoute {
        lookups->push(Lookup{url, std::this_thread::get_id()});
        return uri;
    };
    // Taken before the fetch because the server's log outlives single tests; the difference is
    // what this request caused.
    const auto before = server().events("request", "proxied.kaldo.test").size();
    auto result = fetch("HTTPS://Proxied.kaldo.test/redirect/2", config);
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->has_value()) << result->error().description() << " / " << result->error().detail;
    EXPECT_EQ((*result)->status, 200);
    EXPECT_EQ((*result)->url, "https://proxied.kaldo.test/redirect/0");
    // One lookup per request, for the URL as parsed, off the network thread; the
    // redirects go the same way without asking again.
    const auto asked = lookups->snapshot();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked.front().url, "https://proxied.kaldo.test/redirect/2");
    // /redirect/2 leads to /redirect/1 and then /redirect/0, which makes three requests, and each
    // is expected to open a tunnel of its own. The exact list also shows that the proxy is given
    // the lowered host name and port 443.
    const std::vector<std::string> tunnels(3, "CONNECT proxied.kaldo.test:443 HTTP/1.1");
    EXPECT_EQ(proxy_->requests(), tunnels);
    EXPECT_EQ(server().events("request", "proxied.kaldo.test").size() - before, 3u);
}

// A resolver that answers nullopt means a direct connection, not "no opinion": the environment's
// proxy must then be left unused.
TEST_F(ClientProxyTest, DirectRouteIgnoresTheProxyVariables) {
    struct Case {
        const char* name;
        bool resolver;
        std::size_t tunnels;
    };
    // Without a resolver libcurl reads https_proxy itself: the case that shows the
    // variable is seen at all.
    const std::array cases{Case{"no resolver", false, 1}, Case{"resolver says direct", true, 0}};
    const ProxyVariable variable(proxy_->uri());
    for (const auto& [name, resolver, tunnels] : cases) {
        // Both rows share one proxy, so its count is taken anew for each: the first row should add
        // 1 line and the second 0.
        const auto before = proxy_->requests().size();
        ClientConfig config = server().options();
        if (resolver) config.proxy = [](const std::string&) -> ProxyRoute { return std::nullopt; };
        auto result = fetch("https://direct.kaldo.test/", config);
        ASSERT_TRUE(result) << name;
        ASSERT_TRUE(result->has_value()) << name << ": " << result->error().detail;
        EXPECT_EQ((*result)->status, 200) << name;
        EXPECT_EQ(proxy_->requests().size() - before, tunnels) << name;
    }
}

// A resolver can fail by returning an error or by throwing. Both must become a request error that
// names the URL, and neither may escape on the thread that ran the lookup.
TEST_F(ClientProxyTest, UnknownRouteFailsTheRequestWithItsUrl) {
    struct Case {
        const char* name;
        std::function<ProxyRoute(const std::string&)> resolver;
    };
    const std::array cases{
        Case{"error", [](const std::string&) -> ProxyRoute { return std::unexpected("settings unreadable"); }},
        Case{"exception", [](const std::string&) -> ProxyRoute { throw std::runtime_error("broken resolver"); }},
    };
    // The variable would take the request to the shop: a failed lookup must not fall back.
    const ProxyVariable variable(proxy_->uri());
    for (const auto& [name, resolver] : cases) {
        ClientConfig config = server().options();
        config.proxy = resolver;
        auto result = fetch("https://Unrouted.kaldo.test", config);
        ASSERT_TRUE(result) << name;
        ASSERT_FALSE(result->has_value()) << name;
        EXPECT_EQ(result->error().kind, ErrorKind::request) << name;
        EXPECT_EQ(result->error().description(), "error sending request for url (https://unrouted.kaldo.test/)")
            << name;
    }
    // Checked on both sides: no tunnel was asked for, and no request came to the shop directly
    // either. The second matters because options() lets a client reach the server without the
    // proxy.
    EXPECT_TRUE(proxy_->requests().empty());
    EXPECT_TRUE(server().events("request", "unrouted.kaldo.test").empty());
}

// The lookup counts towards the request's time limit. It sleeps 600 ms against a limit of 300 ms
// and then returns a working route, so only the spent time can make the request fail.
TEST_F(ClientProxyTest, LookupThatTakesTheWholeTimeLimitFailsTheRequest) {
    ClientConfig config = through_names();
    config.timeout = std::chrono::milliseconds(300);
    config.proxy = [uri = proxy_->uri()](const std::string&) -> ProxyRoute {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        return uri;
    };
    auto result = fetch("https://late.kaldo.test/", config);
    ASSERT_TRUE(result);
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error().kind, ErrorKind::request);
    // A late route must not be used: the shop sees no request even though the proxy is running and
    // would have carried it.
    EXPECT_TRUE(server().events("request", "late.kaldo.test").empty());
}
