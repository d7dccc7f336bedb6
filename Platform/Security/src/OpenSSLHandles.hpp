/*
 * Ties each OpenSSL object to the free function that matches its type, so it is released on every
 * way out of a scope. A pointer that OpenSSL merely lends, as its get0 functions do, must not be
 * put in one of these.
 */
#pragma once
// Owning pointers of the OpenSSL objects the security stand-in uses.

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>

#include "Platform/Security/Certificate.hpp"

namespace platform::openssl {

// Frees this one BIO; the others of a chain would stay allocated.
struct BIOFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
// Gives up one reference; the certificate lives on while others hold it.
struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PKCS12Free {
  void operator()(PKCS12* archive) const { PKCS12_free(archive); }
};
struct PKCS8Free {
  void operator()(PKCS8_PRIV_KEY_INFO* info) const { PKCS8_PRIV_KEY_INFO_free(info); }
};
// Frees the certificates along with the stack, so the stack must own a reference to each of them.
struct X509StackFree {
  void operator()(STACK_OF(X509) * stack) const { sk_X509_pop_free(stack, X509_free); }
};
struct StoreFree {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
// A context uses its store without owning it, so declare the store first to have it destroyed
// last.
struct StoreContextFree {
  void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
};

struct CMSFree {
  void operator()(CMS_ContentInfo* content) const { CMS_ContentInfo_free(content); }
};
struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

using BIOPointer = std::unique_ptr<BIO, BIOFree>;
using X509Pointer = std::unique_ptr<X509, X509Free>;
using KeyPointer = std::unique_ptr<EVP_PKEY, KeyFree>;
using PKCS12Pointer = std::unique_ptr<PKCS12, PKCS12Free>;
using PKCS8Pointer = std::unique_ptr<PKCS8_PRIV_KEY_INFO, PKCS8Free>;
using X509StackPointer = std::unique_ptr<STACK_OF(X509), X509StackFree>;
using StorePointer = std::unique_ptr<X509_STORE, StoreFree>;
using StoreContextPointer = std::unique_ptr<X509_STORE_CTX, StoreContextFree>;
using CMSPointer = std::unique_ptr<CMS_ContentInfo, CMSFree>;
using DigestContextPointer = std::unique_ptr<EVP_MD_CTX, DigestContextFree>;

/// The certificate `certificate` holds, as our certificate object; none
/// when it cannot be written out.
SecCertificateRef certificateOf(X509* certificate);

}  // namespace platform::openssl
