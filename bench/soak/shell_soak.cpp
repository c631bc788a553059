// kaldo-shell-soak: the shell-level half of the soak benchmark. The real shell and the
// product's two shop commands behind a page of our own, served by the local page scheme,
// which does in one load what the selection page does in many: it calls get_shop_config
// GETS times (default 20), makes 3 saves that fail (a blank name, a shop that does not resolve, a shop
// that refuses the connection), starts a 4th and reloads itself without waiting for it
// (its answer comes for a page that is gone). PAGES loads in all; every SAMPLE_EVERY
// loads the process's RSS, anonymous RSS, open descriptors and threads are read from
// /proc/self and written as a CSV row on standard output. Run under
// tests/gui/shell/run-under-xvfb.sh:
//
//   run-under-xvfb.sh kaldo-shell-soak PAGES [SAMPLE_EVERY [GETS]]
//
// Exits 0 when every load made its calls and every call was answered; 1 otherwise.
#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "../../tests/gui/shell/compressed_page.h"
#include "kaldo/http/client.h"
#include "kaldo/shell/app.h"
#include "kaldo/shell/manifest.h"
#include "kaldo/shell/task_runtime.h"
#include "shop/shop_commands.h"
#include "shop/shop_rules.h"

namespace kaldo::shell_soak {
namespace {

using nlohmann::json;

int gets_per_page = 20;

constexpr const char* soak_html = R"(<!doctype html>
<html lang="fr"><head><meta charset="utf-8"><title>Endurance</title></head>
<body><p id="state">...</p><script>
'use strict';
(async function () {
  var k = window.kaldoDesktop;
  for (var i = 0; i < @GETS@; i++) await k.invoke('get_shop_config');
  var names = ['   ', 'inconnu', 'refus'];
  for (var j = 0; j < names.length; j++) {
    try { await k.invoke('save_shop_config', {subdomain: names[j]}); } catch (e) {}
  }
  // Left in flight: the page that asked is gone when the answer comes.
  k.invoke('save_shop_config', {subdomain: 'refus'}).catch(function () {});
  await k.invoke('get_shop_config');
  location.reload();
})();
</script></body></html>
)";

int pages = 0;
int sample_every = 0;
std::atomic<int> gets{0};
std::atomic<int> saves_started{0};
std::atomic<int> saves_answered{0};
http::ClientConfig probe_options;

long status_kb(const std::string& status, const char* key) {
    const auto at = status.find(key);
    return at == std::string::npos ? -1 : std::strtol(status.c_str() + at + std::char_traits<char>::length(key), nullptr, 10);
}

int entries(const char* folder) {
    DIR* dir = opendir(folder);
    if (dir == nullptr) return -1;
    int n = 0;
    while (const dirent* entry = readdir(dir)) n += entry->d_name[0] != '.';
    closedir(dir);
    return n;
}

void sample(int page) {
    std::ifstream in("/proc/self/status");
    const std::string status((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::printf("%d,%d,%d,%d,%ld,%ld,%d,%ld\n", page, gets.load(), saves_started.load(), saves_answered.load(),
                status_kb(status, "VmRSS:"), status_kb(status, "RssAnon:"), entries("/proc/self/fd"),
                status_kb(status, "Threads:"));
    std::fflush(stdout);
}

// The product's dispatch of the two shop commands (src/lib/dispatch.cpp), with the probe's
// test options, which the shipped program has no way to take.
bool handle_command(shell::Invocation& call) {
    if (call.command == "get_shop_config") {
        call.reply.resolve(shop::get_shop_config(call.app.config_dir()));
        // The 21st get of a load is its last call: one load done.
        const int n = gets.fetch_add(1) + 1;
        if (n % (gets_per_page + 1) == 0) {
            const int page = n / (gets_per_page + 1);
            if (page % sample_every == 0 || page == pages) sample(page);
            if (page == pages) {
                call.app.post_to_ui([] {
                    // The last load's save in flight gets a few moments to be answered.
                    const bool all = saves_answered.load() + 1 >= saves_started.load();
                    std::fflush(stdout);
                    std::exit(all ? 0 : 1);
                });
            }
        }
        return true;
    }
    if (call.command != "save_shop_config") return false;
    saves_started.fetch_add(1);
    auto moved = std::make_shared<shell::Invocation>(std::move(call));
    shop::save_shop_config(
        moved->args, [app = moved->app] { return app.config_dir(); }, moved->app.runtime(),
        [moved](std::expected<json, std::string> answer) {
            saves_answered.fetch_add(1);
            if (answer) {
                moved->reply.resolve(std::move(*answer));
            } else {
                moved->reply.reject(std::move(answer.error()));
            }
        },
        probe_options);
    return true;
}

}  // namespace

int run(int argc, char** argv) {
    if (argc < 2 || argc > 4 || std::atoi(argv[1]) < 1) {
        std::fprintf(stderr, "usage: %s PAGES [SAMPLE_EVERY [GETS]]\n", argv[0]);
        return 2;
    }
    pages = std::atoi(argv[1]);
    sample_every = argc >= 3 ? std::max(1, std::atoi(argv[2])) : std::max(1, pages / 50);
    if (argc == 4) gets_per_page = std::max(1, std::atoi(argv[3]));
    // The shop that does not resolve leads to a name no resolver can look up (a label
    // over 63 bytes); the refusing one to a closed loopback port. No query leaves the machine.
    const std::string base = "." + std::string(shop::base_domain());
    probe_options.connect_to = {"inconnu" + base + "::" + std::string(70, 'x') + ".invalid:443",
                                "refus" + base + "::127.0.0.1:1"};

    auto manifest = shell::generated_manifest();
    if (!manifest) {
        std::fprintf(stderr, "manifeste : %s\n", manifest.error().c_str());
        return 3;
    }
    std::string html(soak_html);
    html.replace(html.find("@GETS@"), 6, std::to_string(gets_per_page));
    static const std::vector<std::uint8_t> page = gui_test::compress(html);
    manifest->assets.push_back(shell::Asset{"/soak.html", "text/html", page});
    std::printf("page,get_calls,saves_started,saves_answered,rss_kb,anon_kb,fds,threads\n");
    std::fflush(stdout);

    shell::Builder builder;
    builder.invoke_handler(handle_command).setup([](const shell::AppHandle& app) -> std::expected<void, std::string> {
        shell::WindowSpec spec;
        spec.label = "main";
        spec.address = shell::AppPath{"soak.html"};
        spec.title = "KALDO";
        spec.width = 1280;
        spec.height = 800;
        return app.create_window(spec);
    });
    auto built = std::move(builder).build(std::move(*manifest));
    if (!built) {
        std::fprintf(stderr, "BUILD-FAILED: %s\n", built.error().c_str());
        return 3;
    }
    built->run();
}

}  // namespace kaldo::shell_soak

int main(int argc, char** argv) { return kaldo::shell_soak::run(argc, argv); }
