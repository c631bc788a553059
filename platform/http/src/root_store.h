// The root certificates that requests trust, parsed once per distinct set and shared by
// every connection's TLS context.
#pragma once

#include <openssl/types.h>

#include <string_view>

namespace kaldo::http::detail {

// The PEM bundle compiled into the program.
[[nodiscard]] std::string_view builtin_roots_pem() noexcept;

// The store holding the certificates of `pem`, parsed on the first call for that text
// and kept for the process's life (connections may still hold it while the process
// exits). Nothing when the text holds no certificate, so that libcurl reports bad roots
// as it always did. Any thread.
[[nodiscard]] X509_STORE* shared_root_store(std::string_view pem);

// Makes the TLS context trust exactly `store` (OpenSSL counts the reference).
void use_root_store(SSL_CTX* context, X509_STORE* store) noexcept;

}  // namespace kaldo::http::detail
