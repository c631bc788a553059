#include "root_store.h"

#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "builtin_roots.h"
#include "kaldo/http/client.h"
#include "openssl_handles.h"

namespace kaldo::http::detail {

std::string_view builtin_roots_pem() noexcept {
    return std::string_view(reinterpret_cast<const char*>(builtin_roots), builtin_roots_size);
}

// Parsing the ~140 built-in roots costs tens of milliseconds, which every request paid
// again with a blob. A process has one or two sets.
X509_STORE* shared_root_store(std::string_view pem) {
    static std::mutex mutex;
    // Never destroyed, so that the stores stay reachable until exit.
    static auto* const stores = new std::map<std::string, X509Store, std::less<>>();
    std::lock_guard lock(mutex);
    if (const auto found = stores->find(pem); found != stores->end()) return found->second.get();
    X509Store store(X509_STORE_new());
    const Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    int added = 0;
    if (store && bio) {
        while (const X509Certificate certificate{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) {
            if (X509_STORE_add_cert(store.get(), certificate.get()) == 1) ++added;
        }
    }
    if (added == 0) return nullptr;
    // What libcurl sets on a store it builds, so that trust decisions stay the same.
    X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_TRUSTED_FIRST);
    return stores->emplace(std::string(pem), std::move(store)).first->second.get();
}

void use_root_store(SSL_CTX* context, X509_STORE* store) noexcept { SSL_CTX_set1_cert_store(context, store); }

}  // namespace kaldo::http::detail

namespace kaldo::http {

void preload_builtin_roots() { (void)detail::shared_root_store(detail::builtin_roots_pem()); }

}  // namespace kaldo::http
