// check_shop_reachable against a real HTTPS shop on loopback: the sentence for every kind
// of outcome, and that no worker of the task pool waits while probes are in flight.
#include <gtest/gtest.h>

#include <array>
#include <latch>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "inbox.h"
#include "kaldo/http/client.h"
#include "kaldo/shell/task_runtime.h"
#include "shop/probe.h"
#include "shop_server.h"

namespace {

using kaldo::shop::check_shop_reachable;
using kaldo::test::Inbox;
using kaldo::test::ShopServer;
using Reachable = std::expected<void, std::string>;

// Turns both outcomes into one string, so a test can compare a success and an error sentence with
// the same EXPECT_EQ.
std::string show(const Reachable& reachable) { return reachable ? std::string("success") : reachable.error(); }

// True on a thread only while that thread is inside `check_shop_reachable`. Being thread_local, it
// lets the callback tell a synchronous call, which sees true, from a later delivery on a worker,
// which sees false even if another thread is starting a check at that moment.
thread_local bool inside_check = false;

// What the callback saw at the moment it ran. The thread and the flag have to be recorded there,
// because the test thread that reads the answer later can no longer find them out.
struct Answer {
    std::string address;
    Reachable reachable;
    std::thread::id thread;
    bool ran_inside_check = false;
};

// The server and the pool are static, so the tests of one suite share them. `ProbeSentence`
// inherits the same statics but is a suite of its own, so the set-up and tear-down below run once
// for it and once for `ProbeTest`, and each set-up has to fill the statics again.
class ProbeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto started = ShopServer::start();
        if (started) {
            server_ = std::move(*started);
        } else {
            // Kept rather than reported here, so that `SetUp` can show the reason in each test
            // that fails for lack of a server.
            start_error_ = started.error();
        }
        runtime_ = std::make_unique<kaldo::shell::TaskRuntime>(2);
        // Learn the two workers: each job waits until both are running.
        std::latch both(2);
        Inbox<std::thread::id> ids;
        for (int i = 0; i < 2; ++i) {
            // Capturing locals by reference relies on the wait below: once two ids have arrived,
            // both jobs have left the latch and finished their push. The latch also makes the ids
            // distinct, since a worker blocked in it cannot take the second job.
            runtime_->spawn([&] {
                both.arrive_and_wait();
                ids.push(std::this_thread::get_id());
            });
        }
        if (auto seen = ids.wait_for(2)) workers_ = std::set<std::thread::id>(seen->begin(), seen->end());
    }
    static void TearDownTestSuite() {
        runtime_.reset();
        server_.reset();
    }
    // A fatal failure here keeps the test body from running, so the bodies may use the server and
    // rely on exactly two known workers. If the ids did not arrive in time, the size check is what
    // reports it.
    void SetUp() override {
        ASSERT_TRUE(server_) << start_error_;
        ASSERT_EQ(workers_.size(), 2u);
    }

    static ShopServer& server() { return *server_; }
    static kaldo::shell::TaskRuntime& runtime() { return *runtime_; }

    // Starts one check from the calling thread; the answer lands in `inbox`.
    static void start(const std::string& address, const std::shared_ptr<Inbox<Answer>>& inbox,
                      const kaldo::http::ClientConfig* options) {
        inside_check = true;
        // The callback shares ownership of the inbox, so an answer that comes after the test has
        // given up waiting still has somewhere to go.
        check_shop_reachable(
            address, runtime(),
            [inbox, address](Reachable reachable) {
                inbox->push(Answer{address, std::move(reachable), std::this_thread::get_id(), inside_check});
            },
            options ? *options : kaldo::http::ClientConfig{});
        inside_check = false;
    }

    // Starts one check from a job on the pool, as a save task does.
    static void start_on_worker(const std::string& address, const std::shared_ptr<Inbox<Answer>>& inbox,
                                const kaldo::http::ClientConfig& options) {
        // Everything is captured by value because the job may run after the caller has returned.
        // `start` gets a pointer to the job's own copy of the options, which lives as long as the
        // job.
        runtime().spawn([address, inbox, options] { start(address, inbox, &options); });
    }

    // The answer, after checking that it came on a worker and not inside the call.
    static void expect_well_delivered(const Answer& answer) {
        // Both checks are non-fatal, so one misdelivered answer can report both faults and the
        // caller goes on to compare the sentence.
        EXPECT_TRUE(workers_.contains(answer.thread)) << answer.address << ": answered off the pool";
        EXPECT_FALSE(answer.ran_inside_check) << answer.address << ": answered inside the call";
    }

    // Blocks the test thread, not a worker, until the answer arrives. An empty optional means no
    // answer came within `patience`; a shop found unreachable is still an answer, held as the
    // error inside `Reachable`.
    static std::optional<Reachable> check(const std::string& address, const kaldo::http::ClientConfig* options) {
        auto inbox = std::make_shared<Inbox<Answer>>();
        start(address, inbox, options);
        auto answers = inbox->wait_for(1);
        if (!answers) {
            ADD_FAILURE() << "no answer for " << address;
            return std::nullopt;
        }
        expect_well_delivered(answers->front());
        return answers->front().reachable;
    }

    static inline std::unique_ptr<ShopServer> server_;
    static inline std::string start_error_;
    static inline std::unique_ptr<kaldo::shell::TaskRuntime> runtime_;
    static inline std::set<std::thread::id> workers_;
};

struct SentenceCase {
    const char* name;
    const char* address;
    const char* expected;  // "success" or the sentence
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it, a
// failure would show the raw bytes of the struct.
void PrintTo(const SentenceCase& c, std::ostream* out) { *out << c.address; }

class ProbeSentence : public ProbeTest, public ::testing::WithParamInterface<SentenceCase> {};

TEST_P(ProbeSentence, IsExact) {
    const kaldo::http::ClientConfig options = server().options();
    auto reachable = check(GetParam().address, &options);
    // Tests that an answer arrived, not that the shop was reachable: rows that expect an error
    // sentence pass here too.
    ASSERT_TRUE(reachable);
    EXPECT_EQ(show(*reachable), GetParam().expected);
}

// The rows pin the edges: 499 is a success and 500 an error, ten redirects are followed and an
// eleventh fails. Error sentences begin with the address as typed, capitals included, while the
// URL in parentheses is the parsed one that failed. So `to-garbage` names two hosts: its own
// first, then `garbage-words`, where the redirect led. A `builder error` carries no URL.
const SentenceCase sentence_cases[] = {
    {"ok", "https://shop.kaldo.test", "success"},
    {"unauthorized", "https://status-401.kaldo.test", "success"},
    {"forbidden", "https://status-403.kaldo.test", "success"},
    {"not_found", "https://status-404.kaldo.test", "success"},
    {"client_error_499", "https://status-499.kaldo.test", "success"},
    {"unfollowed_302", "https://status-302.kaldo.test", "success"},
    {"redirect_then_ok", "https://redirect-1.kaldo.test", "success"},
    {"ten_redirects", "https://redirect-10.kaldo.test", "success"},
    {"internal_error", "https://status-500.kaldo.test",
     "https://status-500.kaldo.test a répondu avec une erreur serveur (500 Internal Server Error)."},
    {"unavailable", "https://status-503.kaldo.test",
     "https://status-503.kaldo.test a répondu avec une erreur serveur (503 Service Unavailable)."},
    {"unavailable_as_typed", "https://Status-503.KALDO.test",
     "https://Status-503.KALDO.test a répondu avec une erreur serveur (503 Service Unavailable)."},
    {"no_phrase_509", "https://status-509.kaldo.test",
     "https://status-509.kaldo.test a répondu avec une erreur serveur (509 <unknown status code>)."},
    {"network_auth", "https://status-511.kaldo.test",
     "https://status-511.kaldo.test a répondu avec une erreur serveur (511 Network Authentication Required)."},
    {"no_phrase_599", "https://status-599.kaldo.test",
     "https://status-599.kaldo.test a répondu avec une erreur serveur (599 <unknown status code>)."},
    {"above_599", "https://status-600.kaldo.test",
     "https://status-600.kaldo.test a répondu avec une erreur serveur (600 <unknown status code>)."},
    {"eleven_redirects", "https://redirect-11.kaldo.test",
     "Impossible de joindre https://redirect-11.kaldo.test : error following redirect for url "
     "(https://redirect-11.kaldo.test/redirect/1)"},
    {"self_signed", "https://selfsigned.kaldo.test",
     "Impossible de joindre https://selfsigned.kaldo.test : error sending request for url "
     "(https://selfsigned.kaldo.test/)"},
    {"other_name", "https://wrongname.kaldo.test",
     "Impossible de joindre https://wrongname.kaldo.test : error sending request for url "
     "(https://wrongname.kaldo.test/)"},
    {"untrusted_ca", "https://untrusted.kaldo.test",
     "Impossible de joindre https://untrusted.kaldo.test : error sending request for url "
     "(https://untrusted.kaldo.test/)"},
    {"not_http", "https://garbage-words.kaldo.test",
     "Impossible de joindre https://garbage-words.kaldo.test : error sending request for url "
     "(https://garbage-words.kaldo.test/)"},
    {"not_http_after_redirect", "https://to-garbage.kaldo.test",
     "Impossible de joindre https://to-garbage.kaldo.test : error sending request for url "
     "(https://garbage-words.kaldo.test/)"},
    {"malformed_ipv4", "https://1.2.3.400", "Impossible de joindre https://1.2.3.400 : builder error"},
    {"no_host", "https://", "Impossible de joindre https:// : builder error"},
};

// The row name becomes the end of the test name, as in `Outcomes/ProbeSentence.IsExact/ok`, so
// names must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Outcomes, ProbeSentence, ::testing::ValuesIn(sentence_cases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(ProbeTest, UnresolvableHostNamesTheAddressAsTypedAndTheParsedUrl) {
    if (!kaldo::test::network_is_private()) {
        GTEST_SKIP() << "needs run-isolated.sh as root: name lookups must not leave the machine";
    }
    // Null options: this check runs with the default configuration, not the one the test server
    // supplies. The `.invalid` domain is reserved and never resolves.
    auto reachable = check("https://NoSuchShop.invalid", nullptr);
    ASSERT_TRUE(reachable);
    EXPECT_EQ(show(*reachable),
              "Impossible de joindre https://NoSuchShop.invalid : error sending request for url "
              "(https://nosuchshop.invalid/)");
}

// The desktop's proxy settings unreadable: the shop counts as unreachable, with the
// sentence of a request that could not be sent, and nothing goes out.
TEST_F(ProbeTest, UnknownProxyRouteIsAnUnreachableShop) {
    kaldo::http::ClientConfig options = server().options();
    options.proxy = [](const std::string&) -> kaldo::http::ProxyRoute {
        return std::unexpected("the settings service did not answer");
    };
    auto reachable = check("https://Routeless.kaldo.test", &options);
    ASSERT_TRUE(reachable);
    EXPECT_EQ(show(*reachable),
              "Impossible de joindre https://Routeless.kaldo.test : error sending request for url "
              "(https://routeless.kaldo.test/)");
    // The log is asked for the lower-case host, the form the parsed URL has, not the spelling
    // passed to `check`.
    EXPECT_TRUE(server().events("request", "routeless.kaldo.test").empty());
}

TEST_F(ProbeTest, OverlappingChecksEachGetTheirOwnAnswer) {
    const kaldo::http::ClientConfig options = server().options();
    auto inbox = std::make_shared<Inbox<Answer>>();
    start("https://status-502.kaldo.test", inbox, &options);
    start("https://overlap.kaldo.test", inbox, &options);
    auto answers = inbox->wait_for(2);
    ASSERT_TRUE(answers);
    ASSERT_EQ(answers->size(), 2u);
    // The answers may arrive in either order, so each is matched by its address rather than its
    // position.
    for (const auto& answer : *answers) {
        expect_well_delivered(answer);
        if (answer.address == "https://overlap.kaldo.test") {
            EXPECT_EQ(show(answer.reachable), "success");
        } else {
            EXPECT_EQ(show(answer.reachable),
                      "https://status-502.kaldo.test a répondu avec une erreur serveur (502 Bad Gateway).");
        }
    }
}

// The one test that waits for the time limit: servers that accept and never answer, at
// the HTTP level (/hang) and inside the TLS handshake (stall.*), fifty at once from the
// pool's two workers, while a quick check still gets through.
TEST_F(ProbeTest, SilentServersFailAtTheTimeLimitWithoutHoldingWorkers) {
    const kaldo::http::ClientConfig options = server().options();
    // Per kind of server, so 2 * 25 = 50 checks are in flight on two workers. If a check held its
    // worker until it ended, two of them would fill the pool.
    constexpr std::size_t each = 25;
    auto silent = std::make_shared<Inbox<Answer>>();
    for (std::size_t i = 0; i < each; ++i) {
        start_on_worker("https://hang.kaldo.test", silent, options);
        start_on_worker("https://stall.kaldo.test", silent, options);
    }
    ASSERT_TRUE(server().wait_for_log(
        [&](const auto&) {
            // The two kinds are counted at different events: `hang` gets as far as a request,
            // while `stall` stops in the handshake and so never sends one. Waiting for both counts
            // ensures the quick check starts with all fifty already pending.
            return server().events("request", "hang.kaldo.test").size() == each &&
                   server().events("tls", "stall.kaldo.test").size() == each;
        },
        kaldo::test::patience))
        << "the fifty checks did not all reach the server";

    auto quick = std::make_shared<Inbox<Answer>>();
    start_on_worker("https://quick.kaldo.test", quick, options);
    auto quick_answer = quick->wait_for(1);
    ASSERT_TRUE(quick_answer);
    EXPECT_EQ(show(quick_answer->front().reachable), "success");
    expect_well_delivered(quick_answer->front());
    // A snapshot does not wait, so it shows what had arrived by the time the quick answer was in.
    // Were any silent check over by then, the quick one would not prove that it got through
    // alongside all fifty.
    EXPECT_TRUE(silent->snapshot().empty()) << "a silent server's check ended before the quick one";

    // This wait has its own `patience`, so the client's time limit must run out for all fifty
    // within 30 seconds from here.
    auto answers = silent->wait_for(2 * each);
    ASSERT_TRUE(answers);
    for (const auto& answer : *answers) {
        expect_well_delivered(answer);
        // Drops the eight characters of the scheme, leaving for example `hang.kaldo.test`. The
        // addresses are already lower-case, so the parsed URL differs from the typed one only by
        // its final slash.
        const std::string host = answer.address.substr(std::string("https://").size());
        EXPECT_EQ(show(answer.reachable), "Impossible de joindre " + answer.address +
                                              " : error sending request for url (https://" + host + "/)");
    }
}

}  // namespace
