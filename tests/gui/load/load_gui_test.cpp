// A burst of overlapping saves in the real engine and main loop. The page, embedded and
// served by the local page scheme, animates with requestAnimationFrame while it fires 100
// save_shop_config calls at once; the program's own shop commands and probe (libcurl,
// trusting the tests' CA, connecting to a loopback shop server) answer them. The command
// handler is the product's dispatch with the probe's test options: the shipped program
// has no way to take them, and must not get one.
#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../shell/compressed_page.h"
#include "kaldo/http/client.h"
#include "kaldo/shell/app.h"
#include "kaldo/shell/manifest.h"
#include "kaldo/shell/task_runtime.h"
#include "kaldo/shell/testing.h"
#include "shop/shop_commands.h"
#include "shop/shop_config.h"
#include "shop/shop_rules.h"

extern char** environ;

namespace kaldo::load_gui {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A main thread that never blocks keeps both gaps near one frame (16 ms) or one tick
// (10 ms), but a loaded CI machine stretches them to half a second. The bound is for
// correctness, not speed: a probe run on the loop stalls it for the slow shops' 5 s or
// the hanging shop's 8 s, far above it. A write run on the loop is too short to time, so
// the thread each write runs on is checked instead. Speed lives in the benchmarks.
constexpr auto block_bound = 2s;
// Sanity bounds only: a leak of threads or memory per call would pass them by far.
constexpr std::size_t thread_bound = 400;
constexpr long rss_bound_mib = 1024;

constexpr const char* load_html = R"(<!doctype html>
<html lang="fr"><head><meta charset="utf-8"><title>Charge</title>
<style>body { margin: 0; background: #fff } #box { width: 80px; height: 80px; background: #2563eb }</style>
</head><body><div id="box"></div><script>
'use strict';
var recording = false, last = null, gaps = [], frames = 0;
function tick(now) {
  if (recording) {
    if (last !== null) gaps.push(now - last);
    last = now;
    frames++;
  }
  document.getElementById('box').style.transform = 'translateX(' + Math.floor(now / 4 % 800) + 'px)';
  requestAnimationFrame(tick);
}
requestAnimationFrame(tick);
window.runBurst = function (plan) {
  recording = true; last = null; gaps = []; frames = 0;
  var started = performance.now();
  return Promise.all(plan.map(function (call) {
    return window.kaldoDesktop.invoke('save_shop_config', {subdomain: call.subdomain, id: call.id}).then(
      function (value) { return {id: call.id, ok: true, value: value, ms: performance.now() - started}; },
      function (error) {
        return {id: call.id, ok: false, error: typeof error === 'string' ? error : 'non-chaîne : ' + String(error),
                ms: performance.now() - started};
      });
  })).then(function (results) {
    recording = false;
    return {results: results, frames: frames, maxGap: gaps.length ? Math.max.apply(null, gaps) : -1};
  });
};
</script></body></html>
)";

// --- what the native side saw ------------------------------------------------------------

struct SaveRecord {
    std::string subdomain;
    std::optional<Clock::time_point> write_start;  // the folder lookup, just before the write
    std::optional<Clock::time_point> answered;     // just after it, when the answer is made
    std::optional<std::string> host;               // of a successful save
    bool written_on_main_loop = false;
    int answers = 0;
};

std::mutex records_mutex;
std::map<int, SaveRecord> records;

std::optional<shell::AppHandle> the_app;
http::ClientConfig probe_options;  // set before the burst, read by the probes after

// The main loop's own pulse, measured on the UI thread while a burst runs.
std::atomic<bool> measuring{false};
std::atomic<long long> max_tick_gap_us{0};
std::atomic<long> ticks_measured{0};
Clock::time_point last_tick;
std::atomic<std::thread::id> main_loop_thread{};

gboolean on_tick(gpointer) {
    main_loop_thread.store(std::this_thread::get_id());
    const auto now = Clock::now();
    if (measuring.load()) {
        const auto gap = std::chrono::duration_cast<std::chrono::microseconds>(now - last_tick).count();
        if (gap > max_tick_gap_us.load()) max_tick_gap_us.store(gap);
        ticks_measured.fetch_add(1);
    }
    last_tick = now;
    return G_SOURCE_CONTINUE;
}

// The product's dispatch of the two shop commands (src/lib/dispatch.cpp), with the probe's
// test options and a record of when each save writes.
bool handle_command(shell::Invocation& call) {
    if (call.command == "get_shop_config") {
        call.reply.resolve(shop::get_shop_config(call.app.config_dir()));
        return true;
    }
    if (call.command != "save_shop_config") return false;
    const int id = call.args.value("id", -1);
    {
        std::lock_guard lock(records_mutex);
        records[id].subdomain = call.args.value("subdomain", std::string("?"));
    }
    auto moved = std::make_shared<shell::Invocation>(std::move(call));
    shop::save_shop_config(
        moved->args,
        [app = moved->app, id] {
            std::lock_guard lock(records_mutex);
            records[id].write_start = Clock::now();
            records[id].written_on_main_loop = std::this_thread::get_id() == main_loop_thread.load();
            return app.config_dir();
        },
        moved->app.runtime(),
        [moved, id](std::expected<nlohmann::json, std::string> answer) {
            {
                std::lock_guard lock(records_mutex);
                auto& record = records[id];
                ++record.answers;
                if (answer) {
                    record.answered = Clock::now();
                    const std::string address = answer->get<std::string>();
                    record.host = address.substr(std::string_view("https://").size());
                }
            }
            if (answer) {
                moved->reply.resolve(std::move(*answer));
            } else {
                moved->reply.reject(std::move(answer.error()));
            }
        },
        probe_options);
    return true;
}

// --- the shop server ------------------------------------------------------------------------

struct ShopServer {
    pid_t pid = -1;
    int stdin_fd = -1;
    std::uint16_t port = 0;
    std::string failure;

    ShopServer(const ShopServer&) = delete;
    ShopServer& operator=(const ShopServer&) = delete;
    explicit ShopServer(const std::string& log_path) {
        int in[2];
        int out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
            failure = "pipe";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<std::string> command = {"/usr/bin/python3", KALDO_LOAD_SHOP_SERVER, KALDO_LOAD_PKI, "--port", "0",
                                            "--log", log_path, "--stop-on-eof"};
        std::vector<char*> argv;
        argv.reserve(command.size() + 1);
        for (auto& part : command) argv.push_back(part.data());
        argv.push_back(nullptr);
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        stdin_fd = in[1];
        if (spawned != 0) {
            pid = -1;
            close(out[0]);
            failure = "spawn";
            return;
        }
        // {"event": "ready", "address": ..., "port": N} on standard output.
        std::string line;
        const auto deadline = Clock::now() + 20s;
        while (line.find('\n') == std::string::npos && Clock::now() < deadline) {
            pollfd fd{out[0], POLLIN, 0};
            if (poll(&fd, 1, 100) <= 0) continue;
            char buffer[512];
            const auto got = read(out[0], buffer, sizeof buffer);
            if (got <= 0) break;
            line.append(buffer, static_cast<std::size_t>(got));
        }
        close(out[0]);
        const auto ready = json::parse(line.substr(0, line.find('\n')), nullptr, false);
        if (ready.is_discarded() || !ready.contains("port")) {
            failure = "no ready line: " + line;
            return;
        }
        port = ready["port"].get<std::uint16_t>();
    }
    ~ShopServer() {
        if (stdin_fd >= 0) close(stdin_fd);
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::size_t thread_count() {
    std::size_t count = 0;
    std::error_code ignored;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", ignored);
         it != std::filesystem::directory_iterator(); it.increment(ignored)) {
        ++count;
    }
    return count;
}

shell::testing::ScriptResult page_script(const std::string& body, std::chrono::seconds limit) {
    auto future = shell::testing::run_page_script(*the_app, "main", body);
    if (future.wait_for(limit) != std::future_status::ready) return std::unexpected(std::string("no answer"));
    return future.get();
}

// --- the burst -------------------------------------------------------------------------------

enum class Kind { fast,
                  slow,
                  hanging,
                  server_error,
                  unresolvable,
                  blank };

struct Planned {
    int id;
    Kind kind;
    std::string subdomain;
};

// 100 calls: the hanging and failing ones spread through the fast ones.
std::vector<Planned> burst_plan() {
    std::vector<Planned> plan;
    int fast = 0;
    for (int id = 0; id < 100; ++id) {
        Kind kind = Kind::fast;
        switch (id % 10) {
        case 1: kind = id < 50 ? Kind::slow : Kind::hanging; break;
        case 4: kind = Kind::server_error; break;
        case 6: kind = id % 20 == 6 ? Kind::unresolvable : Kind::blank; break;
        case 8: kind = id < 30 ? Kind::slow : Kind::fast; break;
        default: break;
        }
        std::string subdomain;
        switch (kind) {
        case Kind::fast: {
            char name[16];
            std::snprintf(name, sizeof name, "fast-%02d", fast++);
            subdomain = name;
            break;
        }
        // Well inside the probe's 8 s: under the sanitizers on a loaded machine one
        // handshake took more than the 1 s that a 7 s answer left.
        case Kind::slow: subdomain = "delay-5"; break;
        case Kind::hanging: subdomain = "hang"; break;
        case Kind::server_error: subdomain = "status-503"; break;
        case Kind::unresolvable: subdomain = "inconnu"; break;
        case Kind::blank: subdomain = "   "; break;
        }
        plan.push_back(Planned{id, kind, subdomain});
    }
    // The slow shops go first, so that their handshakes are not queued behind the others'.
    std::stable_partition(plan.begin(), plan.end(), [](const Planned& call) { return call.kind == Kind::slow; });
    for (std::size_t index = 0; index < plan.size(); ++index) plan[index].id = static_cast<int>(index);
    return plan;
}

std::string host_of(const std::string& name) { return name + "." + std::string(shop::base_domain()); }

// The exact answer each kind gets: {true, address} or {false, sentence}.
std::pair<bool, std::string> expected_answer(const Planned& call) {
    const std::string address = "https://" + host_of(call.subdomain);
    switch (call.kind) {
    case Kind::fast:
    case Kind::slow: return {true, address};
    case Kind::hanging:
    case Kind::unresolvable:
        return {false, "Impossible de joindre " + address + " : error sending request for url (" + address + "/)"};
    case Kind::server_error: return {false, address + " a répondu avec une erreur serveur (503 Service Unavailable)."};
    case Kind::blank: return {false, "Le sous-domaine ne peut pas être vide."};
    }
    return {false, ""};
}

TEST(LoadGui, HundredOverlappingSavesAnsweredWithoutBlockingTheMainLoop) {
    const auto work = std::filesystem::path(std::getenv("KALDO_LOAD_WORK"));
    ShopServer server((work / "shop.log").string());
    ASSERT_EQ(server.failure, "");
    ASSERT_NE(server.port, 0);
    // The slow shops have a server of their own: one test server handshakes with the other
    // 88 connections one at a time, which on a loaded machine can cost the seconds that
    // part a slow answer from a time-out, for a reason outside the program.
    ShopServer slow_server((work / "slow-shop.log").string());
    ASSERT_EQ(slow_server.failure, "");
    ASSERT_NE(slow_server.port, 0);

    const auto plan = burst_plan();
    probe_options.ca_pem = read_file(std::filesystem::path(KALDO_LOAD_PKI) / "ca.pem");
    ASSERT_NE(probe_options.ca_pem.find("BEGIN CERTIFICATE"), std::string::npos);
    std::set<std::string> served;
    for (const auto& call : plan) {
        if (call.kind == Kind::blank || call.kind == Kind::unresolvable) continue;
        if (served.insert(host_of(call.subdomain)).second) {
            const auto port = call.kind == Kind::slow ? slow_server.port : server.port;
            probe_options.connect_to.push_back(host_of(call.subdomain) + "::127.0.0.1:" + std::to_string(port));
        }
    }
    // The unknown shop's name leads to a name no resolver can look up (a label over 63
    // bytes): it fails as an unknown host does, without a query leaving the machine.
    probe_options.connect_to.push_back(host_of("inconnu") + "::" + std::string(70, 'x') + ".invalid:443");

    // The page is there and animating.
    const auto deadline = Clock::now() + 20s;
    shell::testing::ScriptResult ready = std::unexpected(std::string("not asked"));
    while (Clock::now() < deadline) {
        ready = page_script("return typeof window.runBurst;", 5s);
        if (ready && *ready == "\"function\"") break;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(ready && *ready == "\"function\"") << (ready ? *ready : ready.error());
    std::this_thread::sleep_for(500ms);

    json calls = json::array();
    for (const auto& call : plan) calls.push_back({{"id", call.id}, {"subdomain", call.subdomain}});
    max_tick_gap_us.store(0);
    ticks_measured.store(0);
    measuring.store(true);
    const auto started = Clock::now();
    auto burst = shell::testing::run_page_script(*the_app, "main", "return await window.runBurst(" + calls.dump() + ");");
    std::size_t peak_threads = thread_count();
    // Every call ends by the probe's 8 s limit; 30 s means something hangs.
    while (burst.wait_for(20ms) != std::future_status::ready && Clock::now() - started < 30s) {
        peak_threads = std::max(peak_threads, thread_count());
    }
    measuring.store(false);
    ASSERT_EQ(burst.wait_for(0s), std::future_status::ready) << "the page's 100 calls were not all answered within 30 s";
    const auto outcome_text = burst.get();
    ASSERT_TRUE(outcome_text) << outcome_text.error();
    const auto outcome = json::parse(*outcome_text);
    const double burst_s = std::chrono::duration<double>(Clock::now() - started).count();

    // Every call answered once, each as its kind is answered.
    ASSERT_EQ(outcome["results"].size(), plan.size());
    std::set<int> seen;
    for (const auto& result : outcome["results"]) {
        const int id = result["id"].get<int>();
        ASSERT_TRUE(id >= 0 && id < static_cast<int>(plan.size()));
        EXPECT_TRUE(seen.insert(id).second) << "call " << id << " answered twice";
        const auto& call = plan[static_cast<std::size_t>(id)];
        const auto [ok, text] = expected_answer(call);
        EXPECT_EQ(result["ok"].get<bool>(), ok) << "call " << id << " « " << call.subdomain << " »: " << result.dump();
        // value(): a const json's operator[] on a missing key is undefined.
        EXPECT_EQ(result.value(ok ? "value" : "error", json()), json(text)) << "call " << id << ": " << result.dump();
    }
    EXPECT_EQ(seen.size(), plan.size());

    // The main loop never stalled: neither the page's frames nor the native tick.
    const double max_frame_gap_ms = outcome["maxGap"].get<double>();
    const double max_tick_gap_ms = static_cast<double>(max_tick_gap_us.load()) / 1000.0;
    EXPECT_GT(outcome["frames"].get<int>(), 10) << "the page's animation did not run";
    EXPECT_GT(ticks_measured.load(), 10) << "the main loop's tick did not run";
    EXPECT_GE(max_frame_gap_ms, 0.0);
    const double bound_ms = std::chrono::duration<double, std::milli>(block_bound).count();
    EXPECT_LT(max_frame_gap_ms, bound_ms);
    EXPECT_LT(max_tick_gap_ms, bound_ms);

    // The native side answered each save exactly once, on its own.
    std::map<int, SaveRecord> saw;
    {
        std::lock_guard lock(records_mutex);
        saw = records;
    }
    EXPECT_EQ(saw.size(), plan.size());
    for (const auto& [id, record] : saw) {
        EXPECT_EQ(record.answers, 1) << "save " << id;
        EXPECT_FALSE(record.written_on_main_loop) << "save " << id << " wrote config.json on the main loop";
    }

    // The later write wins: every save that got through writes the whole file by renaming
    // a complete one over it, somewhere between its folder lookup and its answer. The last
    // rename therefore belongs to a save still writing when the last write to begin began.
    std::optional<Clock::time_point> last_start;
    for (const auto& [id, record] : saw) {
        if (record.host && record.write_start && (!last_start || *record.write_start > *last_start)) {
            last_start = record.write_start;
        }
    }
    ASSERT_TRUE(last_start) << "no save was stored";
    std::set<std::string> may_have_won;
    for (const auto& [id, record] : saw) {
        if (record.host && record.answered && *record.answered >= *last_start) may_have_won.insert(*record.host);
    }
    const auto folder = the_app->config_dir();
    ASSERT_TRUE(folder) << folder.error();
    const auto stored = shop::load_shop_config(*folder);
    ASSERT_TRUE(stored) << "config.json holds no shop";
    EXPECT_TRUE(may_have_won.contains(stored->subdomain))
        << "config.json holds " << stored->subdomain << ", which was not the last save written";
    const auto bytes = shop::serialize_shop_config(*stored);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(read_file(*folder / "config.json"), *bytes);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(*folder)) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"config.json"}) << "temporary files left behind";

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const long rss_mib = usage.ru_maxrss / 1024;
    std::printf(
        "burst: 100 saves answered in %.1f s; largest gap: frames %.1f ms (%d frames), main-loop tick %.1f ms "
        "(%ld ticks); stored %s (%zu shop(s) could have written last); peak threads %zu; peak RSS %ld MiB\n",
        burst_s, max_frame_gap_ms, outcome["frames"].get<int>(), max_tick_gap_ms, ticks_measured.load(),
        stored->subdomain.c_str(), may_have_won.size(), peak_threads, rss_mib);
    EXPECT_LT(peak_threads, thread_bound);
    EXPECT_LT(rss_mib, rss_bound_mib);
}

// --- the application -------------------------------------------------------------------------

using gui_test::compress;

[[noreturn]] void run_application(std::filesystem::path work) {
    auto manifest = shell::generated_manifest();
    if (!manifest) {
        std::fprintf(stderr, "manifeste : %s\n", manifest.error().c_str());
        std::exit(3);
    }
    static const std::vector<std::uint8_t> page = compress(load_html);
    manifest->assets.push_back(shell::Asset{"/load.html", "text/html", page});

    shell::Builder builder;
    builder.invoke_handler(handle_command).setup([work](const shell::AppHandle& app) -> std::expected<void, std::string> {
        shell::WindowSpec spec;
        spec.label = "main";
        spec.address = shell::AppPath{"load.html"};
        spec.title = "KALDO";
        spec.width = 1280;
        spec.height = 800;
        if (auto created = app.create_window(spec); !created) return created;
        last_tick = Clock::now();
        g_timeout_add(10, on_tick, nullptr);
        std::thread([work] {
            const int status = RUN_ALL_TESTS();
            the_app->post_to_ui([status, work] {
                std::fflush(stdout);
                std::error_code ignored;
                std::filesystem::remove_all(work, ignored);
                std::exit(status);
            });
        }).detach();
        return {};
    });
    auto built = std::move(builder).build(std::move(*manifest));
    if (!built) {
        std::fprintf(stderr, "BUILD-FAILED: %s\n", built.error().c_str());
        std::exit(3);
    }
    the_app = built->handle();
    built->run();
}

}  // namespace
}  // namespace kaldo::load_gui

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    // A private configuration folder (and a place for the server's log), gone at the end.
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/kaldo-load.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 3;
    }
    const std::filesystem::path work(pattern);
    setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
    setenv("KALDO_LOAD_WORK", work.c_str(), 1);
    kaldo::load_gui::run_application(work);
}
