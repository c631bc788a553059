#include "kaldo/http/client.h"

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
    // Even a refusal goes through the network thread, so the completion never runs on
    // the caller's stack and always arrives the same way.
    engine_->submit(std::move(transfer));
}

}  // namespace kaldo::http
