#include "engine.h"

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <map>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "builtin_roots.h"
#include "kaldo/url/url.h"

namespace kaldo::http::detail {

struct Engine::Loop {
    CurlMulti multi;

    std::mutex mutex;
    std::vector<std::unique_ptr<Transfer>> incoming;  // guarded by mutex
    bool stopping = false;                            // guarded by mutex

    // Network thread only.
    std::unordered_map<CURL*, std::unique_ptr<Transfer>> active;

    void run() noexcept;
    void start(std::unique_ptr<Transfer> transfer);
    void finish(CURL* easy, CURLcode code);
};

namespace {

// Long enough to cost nothing while idle; new work and shutdown wake the poll anyway.
constexpr int idle_poll_ms = 60'000;

std::expected<void, std::string> global_init() {
    static std::once_flag once;
    static CURLcode code = CURLE_OK;
    // libcurl is never cleaned up globally: another part of the process may still use it.
    std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (code != CURLE_OK) return std::unexpected(std::string("curl_global_init: ") + curl_easy_strerror(code));
    return {};
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// "Location:" with a value: what makes libcurl follow a 3xx when following is on.
bool is_location_with_value(std::string_view line) {
    if (!starts_with_ignoring_case(line, "location:")) return false;
    return line.substr(9).find_first_not_of(" \t\r\n") != std::string_view::npos;
}

// "HTTP/1.1 503 Service Unavailable" gives 503; 0 when the line has no three-digit code.
int status_of(std::string_view status_line) {
    const auto space = status_line.find(' ');
    if (space == std::string_view::npos || status_line.size() < space + 4) return 0;
    int code = 0;
    for (std::size_t i = space + 1; i < space + 4; ++i) {
        const char c = status_line[i];
        if (c < '0' || c > '9') return 0;
        code = code * 10 + (c - '0');
    }
    return code;
}

// Header lines of every response, the followed redirects' included. The final head is
// all the caller wants, so the transfer stops at its end instead of reading the body.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    const std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
        transfer.status = status_of(line);
        transfer.redirecting = false;
        return length;
    }
    if (line == "\r\n" || line == "\n") {
        const bool interim = transfer.status >= 100 && transfer.status < 200;
        if (interim) return length;
        if (transfer.redirecting) {
            transfer.awaiting_head = false;
            return length;
        }
        transfer.final_head = true;
        return CURL_WRITEFUNC_ERROR;
    }
    if (transfer.status >= 300 && transfer.status < 400 && is_location_with_value(line)) {
        transfer.redirecting = true;
    }
    return length;
}

// Each request of the transfer, the redirects' included, once its connection is ready.
int on_request_ready(void* user, char*, char*, int, int) noexcept {
    auto& transfer = *static_cast<Transfer*>(user);
    transfer.awaiting_head = true;
    transfer.redirecting = false;
    return CURL_PREREQFUNC_OK;
}

// libcurl skips the bodies of the redirects it follows, so body bytes belong to the
// final response, whose head is then complete.
std::size_t on_body(char*, std::size_t, std::size_t, void* user) noexcept {
    static_cast<Transfer*>(user)->final_head = true;
    return CURL_WRITEFUNC_ERROR;
}

}  // namespace

// Parsing the ~140 built-in roots costs tens of milliseconds, which every request paid
// again with a blob. Each distinct set of roots is parsed once, and every connection's
// TLS context shares its store (OpenSSL counts the references). Kept for the process's
// life: a process has one or two sets. Nothing when the text holds no certificate, so
// that libcurl reports bad roots as it always did. Any thread.
X509_STORE* shared_root_store(std::string_view pem) {
    static std::mutex mutex;
    // Never destroyed: connections may still hold the stores while the process exits.
    static auto* const stores = new std::map<std::string, X509_STORE*, std::less<>>();
    std::lock_guard lock(mutex);
    if (const auto found = stores->find(pem); found != stores->end()) return found->second;
    X509_STORE* store = X509_STORE_new();
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    int added = 0;
    if (store != nullptr && bio != nullptr) {
        while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
            if (X509_STORE_add_cert(store, certificate) == 1) ++added;
            X509_free(certificate);
        }
    }
    BIO_free(bio);
    if (added == 0) {
        X509_STORE_free(store);
        return nullptr;
    }
    // What libcurl sets on a store it builds, so that trust decisions stay the same.
    X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_TRUSTED_FIRST);
    stores->emplace(std::string(pem), store);
    return store;
}

namespace {

CURLcode use_shared_roots(CURL*, void* ssl_context, void* store) {
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_context), static_cast<X509_STORE*>(store));
    return CURLE_OK;
}

// The name of the first option libcurl refused, or nothing when all were taken.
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
    set("TIMEOUT_MS", CURLOPT_TIMEOUT_MS, settings.timeout_ms);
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
    const std::string_view pem = settings.ca_pem.empty()
        ? std::string_view(reinterpret_cast<const char*>(builtin_roots), builtin_roots_size)
        : std::string_view(settings.ca_pem);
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
    set("HEADERFUNCTION", CURLOPT_HEADERFUNCTION, &on_header);
    set("HEADERDATA", CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
    set("PREREQFUNCTION", CURLOPT_PREREQFUNCTION, &on_request_ready);
    set("PREREQDATA", CURLOPT_PREREQDATA, static_cast<void*>(&transfer));
    set("WRITEFUNCTION", CURLOPT_WRITEFUNCTION, &on_body);
    set("WRITEDATA", CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
    return refused;
}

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

Result classify(const Transfer& transfer, CURLcode code) {
    if (transfer.final_head || code == CURLE_OK) {
        int status = transfer.status;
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
    } else if ((code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_URL_MALFORMAT) && !transfer.awaiting_head) {
        // Once a request has gone out, these codes mean an answer that is not HTTP (no
        // status line, an unknown version, a status that is not three digits): the
        // request failed. Before, they name what libcurl would not request: a Location it
        // will not follow, or our own URL, which then counts as an address that cannot be
        // parsed and is not repeated.
        error.kind = transfer.redirecting ? ErrorKind::redirect : ErrorKind::builder;
    }
    if (error.kind != ErrorKind::builder) error.url = last_url(transfer);
    error.detail = transfer.error_buffer[0] != '\0' ? std::string(transfer.error_buffer)
                                                    : std::string(curl_easy_strerror(code));
    return std::unexpected(std::move(error));
}

// Posts the outcome; the transfer (handle, connection, settings) is gone before the
// caller hears of it.
void deliver(std::unique_ptr<Transfer> transfer, Result result) noexcept {
    Poster poster = std::move(transfer->poster);
    Completion completion = std::move(transfer->completion);
    transfer.reset();
    try {
        poster([completion = std::move(completion), result = std::move(result)]() mutable {
            completion(std::move(result));
        });
    } catch (...) {
        // A poster that cannot take the job drops it; the network thread goes on.
    }
}

Error refusal(const Transfer& transfer, std::string detail) {
    return Error{ErrorKind::builder, transfer.href, std::move(detail)};
}

}  // namespace

void Engine::Loop::run() noexcept {
    for (;;) {
        std::vector<std::unique_ptr<Transfer>> fresh;
        {
            std::lock_guard lock(mutex);
            if (stopping) break;
            fresh.swap(incoming);
        }
        for (auto& transfer : fresh) start(std::move(transfer));

        int running = 0;
        curl_multi_perform(multi.get(), &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
            if (message->msg == CURLMSG_DONE) finish(message->easy_handle, message->data.result);
        }
        curl_multi_poll(multi.get(), nullptr, 0, idle_poll_ms, nullptr);
    }
    for (auto& [easy, transfer] : active) curl_multi_remove_handle(multi.get(), easy);
    active.clear();
    std::lock_guard lock(mutex);
    incoming.clear();
}

void Engine::Loop::start(std::unique_ptr<Transfer> transfer) {
    if (transfer->refused) {
        Error error = std::move(*transfer->refused);
        return deliver(std::move(transfer), std::unexpected(std::move(error)));
    }
    transfer->easy.reset(curl_easy_init());
    if (!transfer->easy) {
        Error error = refusal(*transfer, "curl_easy_init failed");
        return deliver(std::move(transfer), std::unexpected(std::move(error)));
    }
    if (auto refused = configure(*transfer)) {
        Error error = refusal(*transfer, std::move(*refused));
        return deliver(std::move(transfer), std::unexpected(std::move(error)));
    }
    CURL* easy = transfer->easy.get();
    if (const CURLMcode code = curl_multi_add_handle(multi.get(), easy); code != CURLM_OK) {
        Error error = refusal(*transfer, curl_multi_strerror(code));
        return deliver(std::move(transfer), std::unexpected(std::move(error)));
    }
    active.emplace(easy, std::move(transfer));
}

void Engine::Loop::finish(CURL* easy, CURLcode code) {
    auto node = active.extract(easy);
    if (node.empty()) return;
    std::unique_ptr<Transfer> transfer = std::move(node.mapped());
    curl_multi_remove_handle(multi.get(), easy);
    Result result = classify(*transfer, code);
    transfer->easy.reset();
    deliver(std::move(transfer), std::move(result));
}

std::expected<std::shared_ptr<Engine>, std::string> Engine::acquire() {
    static std::mutex starting;
    std::lock_guard lock(starting);
    // Initialised first, so that libcurl's and OpenSSL's exit handlers are registered
    // before the holder below and run after it: the thread stops while they still work.
    if (auto ready = global_init(); !ready) return std::unexpected(ready.error());
    // One thread for the whole process, kept once started: starting a thread per request
    // costs more than the request itself on loopback (see bench/probe).
    static std::shared_ptr<Engine> running;
    if (running) return running;

    auto loop = std::make_shared<Loop>();
    loop->multi.reset(curl_multi_init());
    if (!loop->multi) return std::unexpected(std::string("curl_multi_init failed"));
    try {
        running.reset(new Engine(loop));
    } catch (const std::exception& failure) {
        return std::unexpected(std::string("network thread: ") + failure.what());
    }
    return running;
}

Engine::Engine(std::shared_ptr<Loop> loop) : loop_(std::move(loop)) {
    // The thread keeps its own reference, so it may outlive this object (see ~Engine).
    thread_ = std::thread([loop = loop_] { loop->run(); });
}

Engine::~Engine() {
    {
        std::lock_guard lock(loop_->mutex);
        loop_->stopping = true;
    }
    curl_multi_wakeup(loop_->multi.get());
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

void Engine::submit(std::unique_ptr<Transfer> transfer) {
    {
        std::lock_guard lock(loop_->mutex);
        loop_->incoming.push_back(std::move(transfer));
    }
    curl_multi_wakeup(loop_->multi.get());
}

}  // namespace kaldo::http::detail

namespace kaldo::http {

void preload_builtin_roots() {
    (void)detail::shared_root_store(
        std::string_view(reinterpret_cast<const char*>(detail::builtin_roots), detail::builtin_roots_size));
}

}  // namespace kaldo::http
