#include "shop/probe.h"

#include <chrono>
#include <utility>

#include "kaldo/http/client.h"
#include "kaldo/http/reason_phrase.h"
#include "kaldo/shell/task_runtime.h"

namespace kaldo::shop {
namespace {

constexpr std::chrono::milliseconds probe_timeout{8000};
constexpr long probe_max_redirects = 10;

std::expected<void, std::string> classify(const std::string& address, const http::Result& result) {
    if (!result) return std::unexpected("Impossible de joindre " + address + " : " + result.error().description());
    const int status = result->status;
    if (status >= 500) {
        return std::unexpected(address + " a répondu avec une erreur serveur (" + std::to_string(status) + " " +
                               std::string(http::reason_phrase(status)) + ").");
    }
    return {};
}

}  // namespace

void check_shop_reachable(std::string address, shell::TaskRuntime& runtime, ReachableDone done,
                          const http::TestOptions* test) {
    http::ClientConfig config;
    config.timeout = probe_timeout;
    config.max_redirects = probe_max_redirects;
    if (test) config.test = *test;

    auto client = http::Client::create(std::move(config));
    if (!client) {
        runtime.spawn([done = std::move(done), sentence = "Erreur réseau interne: " + client.error().description()] {
            done(std::unexpected(sentence));
        });
        return;
    }

    // The client goes when this call returns; the request and its answer do not need it.
    auto post = [&runtime](http::Job job) { runtime.spawn(std::move(job)); };
    std::string url = address;
    client->get(http::Request{std::move(url)}, std::move(post),
                [address = std::move(address), done = std::move(done)](const http::Result& result) {
                    done(classify(address, result));
                });
}

}  // namespace kaldo::shop
