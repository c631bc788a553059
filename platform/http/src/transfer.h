// One GET as libcurl runs it: the client's settings, the transfer's state, the options
// that make libcurl do what Client promises, and what its outcome means. Network thread
// only, once submitted.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "curl_handles.h"
#include "kaldo/http/client.h"
#include "response_head.h"

namespace kaldo::http::detail {

// A client's configuration as libcurl takes it. Immutable once built; shared by the
// client's copies and by its transfers in flight, so it lives as long as any of them.
struct Settings {
    long timeout_ms = 0;
    long max_redirects = 0;
    std::string ca_pem;  // empty: the built-in roots
    CurlSlist connect_to;
    CurlSlist headers;
    ProxyResolver proxy;  // empty: libcurl reads the environment
};

// One GET, from Client::get until its completion is posted. Owned by the network thread
// once submitted; libcurl's callbacks receive it as their user data.
struct Transfer {
    std::string href;  // the request URL as our parser serializes it
    std::shared_ptr<const Settings> settings;
    Poster poster;
    Completion completion;
    std::optional<Error> refused;  // failed before reaching libcurl: only report it
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    // What the client's resolver answered: a proxy URI, or nothing to go direct.
    std::optional<std::optional<std::string>> route;

    CurlEasy easy;
    char error_buffer[CURL_ERROR_SIZE] = {};
    ResponseHead head;  // once final, the transfer was stopped there
};

// Sets every option of the transfer's handle. The name of the first option libcurl
// refused, or nothing when all were taken.
[[nodiscard]] std::optional<std::string> configure(Transfer& transfer);

// The outcome of a transfer that libcurl ended with `code`.
[[nodiscard]] Result classify(const Transfer& transfer, CURLcode code);

}  // namespace kaldo::http::detail
