// Owning handles for OpenSSL objects, so that every path, early returns
// included, gives back what it took. Internal to rates/ and its tests; who
// includes this links OpenSSL itself.
#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace rates::ossl {

/// A deleter calling `kFn`.
template <auto kFn>
struct Release {
  template <typename T>
  void operator()(T* p) const noexcept {
    kFn(p);
  }
};

/// For buffers OpenSSL allocates for the caller (`OPENSSL_free` is a macro).
struct FreeBytes {
  void operator()(unsigned char* p) const noexcept { OPENSSL_free(p); }
};

using Bytes = std::unique_ptr<unsigned char, FreeBytes>;
using Bio = std::unique_ptr<BIO, Release<BIO_free_all>>;
using Bignum = std::unique_ptr<BIGNUM, Release<BN_free>>;
using Key = std::unique_ptr<EVP_PKEY, Release<EVP_PKEY_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Release<EVP_MD_CTX_free>>;
using Cert = std::unique_ptr<X509, Release<X509_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Release<X509_EXTENSION_free>>;
using Name = std::unique_ptr<X509_NAME, Release<X509_NAME_free>>;
using Store = std::unique_ptr<X509_STORE, Release<X509_STORE_free>>;
using StoreCtx = std::unique_ptr<X509_STORE_CTX, Release<X509_STORE_CTX_free>>;
using GeneralNames = std::unique_ptr<GENERAL_NAMES, Release<GENERAL_NAMES_free>>;
using LookupMethod = std::unique_ptr<X509_LOOKUP_METHOD, Release<X509_LOOKUP_meth_free>>;
using SslCtx = std::unique_ptr<SSL_CTX, Release<SSL_CTX_free>>;

}  // namespace rates::ossl
