#include "shop/probe.h"

#include <chrono>
#include <utility>

#include "kaldo/http/client.h"
#include "kaldo/http/reason_phrase.h"
#include "kaldo/shell/task_runtime.h"

namespace kaldo::shop {
namespace {

// What probe.h promises of the program's default configuration. The build's g++ checks
// it; clang (clang-tidy) cannot make libstdc++ 12's std::string in a constant expression.
#ifndef __clang__
static_assert(http::ClientConfig{}.timeout == std::chrono::seconds{8});
static_assert(http::ClientConfig{}.max_redirects == 10);
#endif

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
                          http::ClientConfig config) {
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
