// Owning handles for the OpenSSL objects that the root store builds.
#pragma once

#include <openssl/bio.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>

namespace kaldo::http::detail {

struct BioFree {
    void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

struct X509Free {
    void operator()(X509* certificate) const noexcept { X509_free(certificate); }
};
using X509Certificate = std::unique_ptr<X509, X509Free>;

struct X509StoreFree {
    void operator()(X509_STORE* store) const noexcept { X509_STORE_free(store); }
};
using X509Store = std::unique_ptr<X509_STORE, X509StoreFree>;

}  // namespace kaldo::http::detail
