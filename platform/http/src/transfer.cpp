#include "transfer.h"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <utility>

#include "kaldo/url/url.h"
#include "root_store.h"

namespace kaldo::http::detail {
namespace {

// Header lines of every response, the followed redirects' included. The final head is
// all the caller wants, so the transfer stops at its end instead of reading the body.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    const std::size_t length = size * count;
    auto& head = static_cast<Transfer*>(user)->head;
    if (head.header_line(std::string_view(data, length)) == ResponseHead::Line::final_head) {
        return CURL_WRITEFUNC_ERROR;
    }
    return length;
}

// Each request of the transfer, the redirects' included, once its connection is ready.
int on_request_ready(void* user, char*, char*, int, int) noexcept {
    static_cast<Transfer*>(user)->head.request_sent();
    return CURL_PREREQFUNC_OK;
}

std::size_t on_body(char*, std::size_t, std::size_t, void* user) noexcept {
    static_cast<Transfer*>(user)->head.body_started();
    return CURL_WRITEFUNC_ERROR;
}

CURLcode use_shared_roots(CURL*, void* ssl_context, void* store) {
    use_root_store(static_cast<SSL_CTX*>(ssl_context), static_cast<X509_STORE*>(store));
    return CURLE_OK;
}

// What is left of the time limit once the route was looked up (the lookup itself fails
// the request when it took all of it); 0, libcurl's "none", only when there is no limit.
long remaining_ms(const Transfer& transfer) {
    using std::chrono::milliseconds;
    const long limit = transfer.settings->timeout_ms;
    if (limit == 0) return 0;
    const auto spent = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - transfer.started);
    return std::max(1L, limit - static_cast<long>(spent.count()));
}

}  // namespace

std::optional<std::string> configure(Transfer& transfer) {
    CURL* easy = transfer.easy.get();
    const Settings& settings = *transfer.settings;
    std::optional<std::string> refused;
    const auto set = [&](const char* name, CURLoption option, auto value) {
        if (refused) return;
        if (const CURLcode code = curl_easy_setopt(easy, option, value); code != CURLE_OK) {
            refused = std::string(name) + ": " + curl_easy_strerror(code);
        }
    };
    const char* const none = nullptr;

    set("URL", CURLOPT_URL, transfer.href.c_str());
    set("PRIVATE", CURLOPT_PRIVATE, static_cast<void*>(&transfer));
    set("ERRORBUFFER", CURLOPT_ERRORBUFFER, transfer.error_buffer);
    set("NOSIGNAL", CURLOPT_NOSIGNAL, 1L);
    set("HTTPGET", CURLOPT_HTTPGET, 1L);
    set("HTTP_VERSION", CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set("PROTOCOLS_STR", CURLOPT_PROTOCOLS_STR, "http,https");
    set("REDIR_PROTOCOLS_STR", CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set("FOLLOWLOCATION", CURLOPT_FOLLOWLOCATION, 1L);
    set("MAXREDIRS", CURLOPT_MAXREDIRS, settings.max_redirects);
    set("TIMEOUT_MS", CURLOPT_TIMEOUT_MS, remaining_ms(transfer));
    // Replaces libcurl's own "Accept: */*" with the same header, name in lower case.
    set("HTTPHEADER", CURLOPT_HTTPHEADER, settings.headers.get());
    // Nothing outlives the request: no connection kept for later, no name cached.
    set("FORBID_REUSE", CURLOPT_FORBID_REUSE, 1L);
    set("DNS_CACHE_TIMEOUT", CURLOPT_DNS_CACHE_TIMEOUT, 0L);
    // A lookup still running at the time limit is left to finish on its own; waiting for it
    // would hold the network thread, and every other request, until the resolver gives up.
    set("QUICK_EXIT", CURLOPT_QUICK_EXIT, 1L);
    // A proxy tunnel's answer is not the site's head.
    set("SUPPRESS_CONNECT_HEADERS", CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set("SSL_VERIFYPEER", CURLOPT_SSL_VERIFYPEER, 1L);
    set("SSL_VERIFYHOST", CURLOPT_SSL_VERIFYHOST, 2L);
    // The blob replaces only the default CA file: without clearing the default CA path,
    // every certificate in the system's folder would be trusted as well.
    set("CAINFO", CURLOPT_CAINFO, none);
    set("CAPATH", CURLOPT_CAPATH, none);
    const std::string_view pem = settings.ca_pem.empty() ? builtin_roots_pem() : std::string_view(settings.ca_pem);
    X509_STORE* store = shared_root_store(pem);
    // A TLS backend other than OpenSSL refuses the callback: it gets the blob instead.
    if (store != nullptr && curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &use_shared_roots) == CURLE_OK) {
        set("SSL_CTX_DATA", CURLOPT_SSL_CTX_DATA, static_cast<void*>(store));
        // libcurl's own store cache (per multi handle) would otherwise hand the first
        // request's store to every later one, whatever roots they were given.
        set("CA_CACHE_TIMEOUT", CURLOPT_CA_CACHE_TIMEOUT, 0L);
    } else {
        curl_blob roots{};
        roots.data = const_cast<char*>(pem.data());
        roots.len = pem.size();
        roots.flags = CURL_BLOB_NOCOPY;  // both outlive the handle (the transfer holds the settings)
        set("CAINFO_BLOB", CURLOPT_CAINFO_BLOB, &roots);
    }
    if (settings.connect_to) set("CONNECT_TO", CURLOPT_CONNECT_TO, settings.connect_to.get());
    if (transfer.route) {
        // An empty proxy is libcurl's "direct, whatever the environment says".
        set("PROXY", CURLOPT_PROXY, transfer.route->has_value() ? (*transfer.route)->c_str() : "");
    }
    set("HEADERFUNCTION", CURLOPT_HEADERFUNCTION, &on_header);
    set("HEADERDATA", CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
    set("PREREQFUNCTION", CURLOPT_PREREQFUNCTION, &on_request_ready);
    set("PREREQDATA", CURLOPT_PREREQDATA, static_cast<void*>(&transfer));
    set("WRITEFUNCTION", CURLOPT_WRITEFUNCTION, &on_body);
    set("WRITEDATA", CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
    return refused;
}

namespace {

// Where the last request of the transfer went, in our parser's form.
std::string last_url(const Transfer& transfer) {
    long redirects = 0;
    curl_easy_getinfo(transfer.easy.get(), CURLINFO_REDIRECT_COUNT, &redirects);
    char* effective = nullptr;
    if (redirects == 0 || curl_easy_getinfo(transfer.easy.get(), CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK ||
        effective == nullptr) {
        return transfer.href;
    }
    auto parsed = kaldo::url::parse(effective);
    return parsed ? parsed->href() : std::string(effective);
}

}  // namespace

Result classify(const Transfer& transfer, CURLcode code) {
    const ResponseHead& head = transfer.head;
    if (head.final_head() || code == CURLE_OK) {
        int status = head.status();
        if (status == 0) {
            long reported = 0;
            curl_easy_getinfo(transfer.easy.get(), CURLINFO_RESPONSE_CODE, &reported);
            status = static_cast<int>(reported);
        }
        return Response{status, last_url(transfer)};
    }
    Error error;
    error.kind = ErrorKind::request;
    if (code == CURLE_TOO_MANY_REDIRECTS) {
        error.kind = ErrorKind::redirect;
    } else if ((code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_URL_MALFORMAT) && !head.awaiting_head()) {
        // Once a request has gone out, these codes mean an answer that is not HTTP (no
        // status line, an unknown version, a status that is not three digits): the
        // request failed. Before, they name what libcurl would not request: a Location it
        // will not follow, or our own URL, which then counts as an address that cannot be
        // parsed and is not repeated.
        error.kind = head.redirecting() ? ErrorKind::redirect : ErrorKind::builder;
    }
    if (error.kind != ErrorKind::builder) error.url = last_url(transfer);
    error.detail = transfer.error_buffer[0] != '\0' ? std::string(transfer.error_buffer)
                                                    : std::string(curl_easy_strerror(code));
    return std::unexpected(std::move(error));
}

}  // namespace kaldo::http::detail
