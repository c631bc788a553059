#include "kaldo/http/client.h"

#include <chrono>
#include <exception>
#include <limits>
#include <utility>

#include "engine.h"
#include "kaldo/url/url.h"

namespace kaldo::http {

std::expected<Client, Error> Client::create(ClientConfig config) {
    auto engine = detail::Engine::acquire();
    if (!engine) return std::unexpected(Error{ErrorKind::builder, std::nullopt, engine.error()});

    auto settings = std::make_shared<detail::Settings>();
    const auto timeout = config.timeout.count();
    settings->timeout_ms = timeout <= 0 ? 0L
                           : timeout > std::numeric_limits<long>::max()
                               ? std::numeric_limits<long>::max()
                               : static_cast<long>(timeout);
    settings->max_redirects = config.max_redirects < 0 ? 0L : config.max_redirects;
    settings->headers.reset(curl_slist_append(nullptr, "accept: */*"));
    if (!settings->headers) {
        return std::unexpected(Error{ErrorKind::builder, std::nullopt, "curl_slist_append failed"});
    }
    settings->ca_pem = std::move(config.ca_pem);
    settings->proxy = std::move(config.proxy);
    for (const std::string& entry : config.connect_to) {
        curl_slist* head = settings->connect_to.release();
        curl_slist* longer = curl_slist_append(head, entry.c_str());
        settings->connect_to.reset(longer ? longer : head);
        if (!longer) return std::unexpected(Error{ErrorKind::builder, std::nullopt, "curl_slist_append failed"});
    }
    return Client(std::move(*engine), std::move(settings));
}

Client::Client(std::shared_ptr<detail::Engine> engine, std::shared_ptr<const detail::Settings> settings)
    : engine_(std::move(engine)), settings_(std::move(settings)) {}

void Client::get(Request request, Poster poster, Completion completion) const {
    auto transfer = std::make_unique<detail::Transfer>();
    transfer->settings = settings_;
    transfer->poster = std::move(poster);
    transfer->completion = std::move(completion);

    auto parsed = kaldo::url::parse(request.url);
    if (!parsed) {
        transfer->refused = Error{ErrorKind::builder, std::nullopt, std::string(kaldo::url::describe(parsed.error()))};
    } else {
        transfer->href = parsed->href();
        if (parsed->scheme() != "http" && parsed->scheme() != "https") {
            transfer->refused = Error{ErrorKind::builder, transfer->href, "only http and https are supported"};
        }
    }
    if (transfer->refused || !settings_->proxy) {
        // Even a refusal goes through the network thread, so the completion never runs on
        // the caller's stack and always arrives the same way.
        return engine_->submit(std::move(transfer));
    }
    // The lookup may evaluate a PAC script or ask a settings service: neither the caller
    // nor the network thread, which drives every other request, waits for it. The job
    // must be copyable, the transfer is not: it is shared until the job runs. The poster
    // is copied, as the job may finish the transfer, poster and all, before it returns.
    Poster post = transfer->poster;
    auto pending = std::make_shared<std::unique_ptr<detail::Transfer>>(std::move(transfer));
    auto lookup = [engine = engine_, pending] {
        std::unique_ptr<detail::Transfer> owned = std::move(*pending);
        if (!owned) return;
        try {
            auto route = owned->settings->proxy(owned->href);
            const long limit = owned->settings->timeout_ms;
            const auto spent = std::chrono::steady_clock::now() - owned->started;
            if (limit != 0 && spent >= std::chrono::milliseconds(limit)) {
                owned->refused = Error{ErrorKind::request, owned->href, "proxy: the lookup took the whole time limit"};
            } else if (route) {
                owned->route = std::move(*route);
            } else {
                owned->refused = Error{ErrorKind::request, owned->href, "proxy: " + route.error()};
            }
        } catch (const std::exception& failure) {
            owned->refused = Error{ErrorKind::request, owned->href, std::string("proxy: ") + failure.what()};
        } catch (...) {
            owned->refused = Error{ErrorKind::request, owned->href, "proxy: unknown failure"};
        }
        engine->submit(std::move(owned));
    };
    try {
        post(std::move(lookup));
    } catch (...) {
        // A poster that cannot take the job drops it, and the request with it.
    }
}

}  // namespace kaldo::http
