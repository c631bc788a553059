// kaldo-probe-bench [ROUNDS]: what the reachability check costs on top of the network.
//
// 1. Overlap: 100 checks at once against a shop that answers after 1 s: wall time, the
//    process's threads at their peak (/proc/self/status, sampled every millisecond) and
//    its peak resident memory (VmHWM) before and after.
// 2. Latency: ROUNDS (default 200) interleaved pairs against a shop that answers at once:
//    check_shop_reachable (client built, request on the network thread, answer on a pool
//    worker) against one plain libcurl easy transfer with the same TLS settings (CA blob,
//    no CA folder, HTTP/1.1, connect-to), each on a fresh connection. Medians and p90.
// 3. Roots: a refused check with the built-in roots against one with a single test CA,
//    to show what loading the compiled-in bundle costs per request.
//
// Starts tests/fixtures/shop_server.py on a free loopback port; needs python3 and openssl.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kaldo/http/client.h"
#include "kaldo/shell/task_runtime.h"
#include "shop/probe.h"
#include "shop_server.h"

namespace {

using Clock = std::chrono::steady_clock;

long status_field(const char* name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(name) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    }
    return -1;
}

// Counts down to zero and wakes the waiter.
class Countdown {
public:
    explicit Countdown(int count) : left_(count) {}
    void done() {
        std::lock_guard lock(mutex_);
        if (--left_ == 0) zero_.notify_all();
    }
    bool wait(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return zero_.wait_for(lock, limit, [this] { return left_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable zero_;
    int left_;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    return values[index];
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One probe, start to answer, in ms; negative if it failed.
double timed_probe(kaldo::shell::TaskRuntime& runtime, const std::string& address,
                   const kaldo::http::ClientConfig& options) {
    Countdown answered(1);
    std::atomic<bool> ok{false};
    const auto start = Clock::now();
    kaldo::shop::check_shop_reachable(
        address, runtime,
        [&](std::expected<void, std::string> reachable) {
            ok = reachable.has_value();
            answered.done();
        },
        options);
    if (!answered.wait(std::chrono::seconds(30))) return -1;
    const double elapsed = ms_since(start);
    return ok ? elapsed : -1;
}

// One probe that is expected to be refused, in ms.
double timed_refusal(kaldo::shell::TaskRuntime& runtime, const std::string& address,
                     const kaldo::http::ClientConfig& options) {
    Countdown answered(1);
    std::atomic<bool> refused{false};
    const auto start = Clock::now();
    kaldo::shop::check_shop_reachable(
        address, runtime,
        [&](std::expected<void, std::string> reachable) {
            refused = !reachable.has_value();
            answered.done();
        },
        options);
    if (!answered.wait(std::chrono::seconds(30))) return -1;
    const double elapsed = ms_since(start);
    return refused ? elapsed : -1;
}

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// The same request as plain libcurl would make it, in ms; negative if it failed.
double timed_easy(const std::string& url, const kaldo::http::ClientConfig& options) {
    const auto start = Clock::now();
    CURL* easy = curl_easy_init();
    if (!easy) return -1;
    curl_blob blob{const_cast<char*>(options.ca_pem.data()), options.ca_pem.size(), CURL_BLOB_COPY};
    curl_slist* connect_to = nullptr;
    for (const auto& entry : options.connect_to) connect_to = curl_slist_append(connect_to, entry.c_str());
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 8000L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    curl_easy_setopt(easy, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connect_to);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
    const CURLcode code = curl_easy_perform(easy);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(easy);
    curl_slist_free_all(connect_to);
    const double elapsed = ms_since(start);
    return code == CURLE_OK && status == 200 ? elapsed : -1;
}

// This machine's name, when it resolves to 127.0.0.1 alone (from the hosts file).
std::optional<std::string> loopback_host_name() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return std::nullopt;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0) return std::nullopt;
    bool loopback_only = found != nullptr;
    for (addrinfo* entry = found; entry; entry = entry->ai_next) {
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
        if (ntohl(address->sin_addr.s_addr) != INADDR_LOOPBACK) loopback_only = false;
    }
    freeaddrinfo(found);
    if (!loopback_only) return std::nullopt;
    return std::string(name);
}

// 100 checks at once against a shop that answers after 1 s.
bool overlap(kaldo::shell::TaskRuntime& runtime, const kaldo::http::ClientConfig& options, const char* label) {
    constexpr int overlapping = 100;
    const long threads_before = status_field("Threads");
    const long hwm_before = status_field("VmHWM");
    std::atomic<bool> sampling{true};
    std::atomic<long> threads_peak{0};
    std::thread sampler([&] {
        while (sampling) {
            threads_peak = std::max(threads_peak.load(), status_field("Threads") - 1);  // not the sampler
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    Countdown all(overlapping);
    std::atomic<int> failures{0};
    const auto start = Clock::now();
    for (int i = 0; i < overlapping; ++i) {
        kaldo::shop::check_shop_reachable(
            "https://delay-1.kaldo.test", runtime,
            [&](std::expected<void, std::string> reachable) {
                if (!reachable) ++failures;
                all.done();
            },
            options);
    }
    const bool finished = all.wait(std::chrono::seconds(60));
    const double overlap_ms = ms_since(start);
    sampling = false;
    sampler.join();
    const long hwm_after = status_field("VmHWM");
    if (!finished || failures > 0) {
        std::fprintf(stderr, "overlap, %s: %d failures%s\n", label, failures.load(), finished ? "" : ", unfinished");
        return false;
    }
    std::printf("overlap, %s: %d checks of a 1 s shop in %.0f ms\n", label, overlapping, overlap_ms);
    std::printf("overlap, %s: threads %ld before, %ld at peak (the sampler not counted)\n",
                label, threads_before, threads_peak.load());
    std::printf("overlap, %s: VmHWM %ld kB before, %ld kB after (+%ld kB)\n", label, hwm_before,
                hwm_after, hwm_after - hwm_before);

    return true;
}

int run(int rounds) {
    auto server = kaldo::test::ShopServer::start();
    if (!server) {
        std::fprintf(stderr, "shop server: %s\n", server.error().c_str());
        return 1;
    }
    const kaldo::http::ClientConfig options = (*server)->options();
    kaldo::shell::TaskRuntime runtime(2);
    // Load libcurl, OpenSSL and the resolver before measuring anything.
    if (timed_probe(runtime, "https://warmup.kaldo.test", options) < 0 ||
        timed_easy("https://warmup.kaldo.test/", options) < 0) {
        std::fprintf(stderr, "warm-up request failed\n");
        return 1;
    }

    // 1. Overlap: first with a numeric connect-to target, then with a name that the
    //    resolver must look up, as real shop names are (this machine's own name, when
    //    the hosts file maps it to loopback; libcurl answers "localhost" by itself).
    if (!overlap(runtime, options, "numeric target")) return 1;
    if (const auto name = loopback_host_name()) {
        kaldo::http::ClientConfig named = options;
        named.connect_to = {"::" + *name + ":" + std::to_string((*server)->port())};
        if (!overlap(runtime, named, ("target " + *name + " looked up").c_str())) return 1;
    } else {
        std::printf("overlap: no host name maps to 127.0.0.1 here; lookup threads not measured\n");
    }

    // 2. Latency, interleaved, alternating which goes first.
    std::vector<double> probe_ms;
    std::vector<double> easy_ms;
    const std::string url = "https://latency.kaldo.test";
    for (int i = 0; i < rounds; ++i) {
        double easy = 0;
        double probe = 0;
        if (i % 2 == 0) {
            easy = timed_easy(url + "/", options);
            probe = timed_probe(runtime, url, options);
        } else {
            probe = timed_probe(runtime, url, options);
            easy = timed_easy(url + "/", options);
        }
        if (probe < 0 || easy < 0) {
            std::fprintf(stderr, "latency round %d failed\n", i);
            return 1;
        }
        probe_ms.push_back(probe);
        easy_ms.push_back(easy);
    }
    std::vector<double> differences;
    differences.reserve(probe_ms.size());
    for (std::size_t i = 0; i < probe_ms.size(); ++i) differences.push_back(probe_ms[i] - easy_ms[i]);
    std::printf("latency: %d rounds, median probe %.2f ms (p90 %.2f), median plain libcurl %.2f ms (p90 %.2f)\n",
                rounds, median(probe_ms), percentile(probe_ms, 0.9), median(easy_ms), percentile(easy_ms, 0.9));
    // 3. The built-in roots: both refused at the same step (certificate verification), one
    //    with the ~140 built-in roots loaded for the handshake, one with the one test CA.
    std::vector<double> builtin_ms;
    std::vector<double> single_ms;
    const kaldo::http::ClientConfig builtin = (*server)->options_with_builtin_roots();
    for (int i = 0; i < rounds / 2; ++i) {
        const double with_builtin = timed_refusal(runtime, "https://roots.kaldo.test", builtin);
        const double with_single = timed_refusal(runtime, "https://untrusted.kaldo.test", options);
        if (with_builtin < 0 || with_single < 0) {
            std::fprintf(stderr, "roots round %d: not refused\n", i);
            return 1;
        }
        builtin_ms.push_back(with_builtin);
        single_ms.push_back(with_single);
    }
    std::printf("roots: refused check, median %.2f ms with the built-in roots, %.2f ms with one test CA\n",
                median(builtin_ms), median(single_ms));
    std::printf("latency: overhead, median of probe minus plain libcurl %.2f ms; difference of medians %.2f ms\n",
                median(differences), median(probe_ms) - median(easy_ms));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
    return run(rounds > 0 ? rounds : 200);
}
