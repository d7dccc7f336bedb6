/*
 * Decides whether an X.509 chain may be trusted by running it through OpenSSL's verifier and
 * turning the outcome into an OSStatus. The factories fix policy, chain and anchors; evaluate()
 * then builds a fresh store and context on each call, so a SecTrust keeps no OpenSSL state between
 * calls. The first chain entry is the certificate under judgement, while later entries help to
 * build a path and grant no trust themselves. Anchors that are given replace the system's store,
 * and even an empty list does so.
 */
#include "Platform/Security/Trust.hpp"

#include <openssl/crypto.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <span>
#include <utility>

#include "OpenSSLHandles.hpp"

namespace platform {
namespace trust {

// d2i_X509 moves the pointer it is given past what it read, hence the local cursor. A null
// reference and unreadable DER both give null, which callers must check.
openssl::X509Pointer parsed(const SecCertificateRef& certificate) {
  if (!certificate) return nullptr;
  const unsigned char* cursor = certificate->data().data();
  return openssl::X509Pointer(d2i_X509(nullptr, &cursor, static_cast<long>(certificate->data().size())));
}

// Host name and address mismatches share one status; an error without a case here, such as an
// unknown issuer, becomes errSecNotTrusted.
OSStatus statusOf(int verifyError) {
  switch (verifyError) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return errSecCertificateExpired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return errSecCertificateNotValidYet;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return errSecHostNameMismatch;
    default:
      return errSecNotTrusted;
  }
}

TrustEvaluation failure(OSStatus status, std::string description, SecCertificateRef certificate = nullptr) {
  return TrustEvaluation{false, status, std::move(description), std::move(certificate)};
}

/// The certificate OpenSSL's verifier stopped at, when it names one.
SecCertificateRef failingCertificate(X509_STORE_CTX* context) {
  // The context merely lends this pointer, so the certificate is encoded again into an object that
  // can outlive the context.
  X509* certificate = X509_STORE_CTX_get_current_cert(context);
  return certificate == nullptr ? nullptr : openssl::certificateOf(certificate);
}

/// Whether `certificate` names code signing among its extended key usages
/// (a certificate without the extension names none).
bool isForCodeSigning(X509* certificate) {
  if ((X509_get_extension_flags(certificate) & EXFLAG_XKUSAGE) == 0) return false;
  return (X509_get_extended_key_usage(certificate) & XKU_CODE_SIGN) != 0;
}

}  // namespace trust

SecTrust::SecTrust(MakeKey, SecTrustPolicy policy, std::vector<SecCertificateRef> chain,
                   std::optional<std::string> hostName, std::optional<std::vector<SecCertificateRef>> anchors)
    : policy_(policy), chain_(std::move(chain)), hostName_(std::move(hostName)), anchors_(std::move(anchors)) {}

SecTrustRef SecTrust::make(std::vector<SecCertificateRef> chain, std::optional<std::string> hostName,
                           std::optional<std::vector<SecCertificateRef>> anchors) {
  return std::make_shared<const SecTrust>(MakeKey(), SecTrustPolicy::server, std::move(chain), std::move(hostName),
                                          std::move(anchors));
}

// Unlike make(), this answers an empty chain or a null entry with null, so callers must check the
// result. The anchors are not optional: an empty list trusts nobody instead of falling back to the
// system.
SecTrustRef SecTrust::makeCodeSigning(std::vector<SecCertificateRef> chain, std::vector<SecCertificateRef> anchors) {
  if (chain.empty()) return nullptr;
  for (const auto& certificate : chain) {
    if (!certificate) return nullptr;
  }
  return std::make_shared<const SecTrust>(MakeKey(), SecTrustPolicy::codeSigning, std::move(chain), std::nullopt,
                                          std::move(anchors));
}

SecTrustRef SecTrust::makeBasicX509(std::vector<SecCertificateRef> chain,
                                    std::optional<std::vector<SecCertificateRef>> anchors) {
  if (chain.empty()) return nullptr;
  for (const auto& certificate : chain) {
    if (!certificate) return nullptr;
  }
  return std::make_shared<const SecTrust>(MakeKey(), SecTrustPolicy::basicX509, std::move(chain), std::nullopt,
                                          std::move(anchors));
}

TrustEvaluation SecTrust::evaluate() const {
  // make() does not look at the chain, so an empty one or a null leaf is caught here and reported
  // as errSecParam.
  if (chain_.empty() || !chain_.front()) return trust::failure(errSecParam, "no certificate to evaluate");
  openssl::X509Pointer leaf = trust::parsed(chain_.front());
  if (!leaf) return trust::failure(errSecNotTrusted, "the certificate cannot be read");

  openssl::StorePointer store(X509_STORE_new());
  openssl::X509StackPointer intermediates(sk_X509_new_null());
  if (!store || !intermediates) return trust::failure(errSecAllocate, "out of memory");
  if (anchors_) {
    for (const auto& anchor : *anchors_) {
      openssl::X509Pointer certificate = trust::parsed(anchor);
      // The store takes its own reference, so the local handle may go. An unreadable anchor is
      // skipped.
      if (certificate) X509_STORE_add_cert(store.get(), certificate.get());
    }
  } else if (X509_STORE_set_default_paths(store.get()) != 1) {
    return trust::failure(errSecNotTrusted, "the system's certificate store cannot be read");
  }
  for (std::size_t index = 1; index < chain_.size(); ++index) {
    openssl::X509Pointer certificate = trust::parsed(chain_[index]);
    // The stack becomes the owner only once the push succeeded; releasing earlier would leak the
    // certificate on failure, and not releasing at all would free it twice.
    if (certificate && sk_X509_push(intermediates.get(), certificate.get()) > 0) certificate.release();
  }

  // The context refers to store, leaf and intermediates without owning them; declared after them,
  // it is destroyed first.
  openssl::StoreContextPointer context(X509_STORE_CTX_new());
  if (!context || X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), intermediates.get()) != 1) {
    return trust::failure(errSecAllocate, "out of memory");
  }
  if (policy_ == SecTrustPolicy::server) X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_SSL_SERVER);
  if (policy_ == SecTrustPolicy::codeSigning) X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_ANY);
  if (policy_ == SecTrustPolicy::server && hostName_) {
    X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context.get());
    // A wildcard must fill a whole label: *.a.test can match, w*.a.test cannot.
    X509_VERIFY_PARAM_set_hostflags(parameters, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // An address literal must be among the certificate's addresses; any
    // other host among its DNS names.
    const bool isAddress = X509_VERIFY_PARAM_set1_ip_asc(parameters, hostName_->c_str()) == 1;
    if (!isAddress && X509_VERIFY_PARAM_set1_host(parameters, hostName_->c_str(), hostName_->size()) != 1) {
      return trust::failure(errSecHostNameMismatch, "the host name cannot be checked");
    }
  }
  if (X509_verify_cert(context.get()) != 1) {
    const int error = X509_STORE_CTX_get_error(context.get());
    return trust::failure(trust::statusOf(error), X509_verify_cert_error_string(error),
                          trust::failingCertificate(context.get()));
  }
  // Purpose ANY makes the verifier pass over the extended key usage, so the leaf's is examined
  // here, once the chain holds, and gets a status of its own.
  if (policy_ == SecTrustPolicy::codeSigning && !trust::isForCodeSigning(leaf.get())) {
    return trust::failure(errSecInvalidExtendedKeyUsage, "the certificate is not for code signing", chain_.front());
  }
  return TrustEvaluation{true, std::nullopt, {}};
}

}  // namespace platform

namespace platform::openssl {

SecCertificateRef certificateOf(X509* certificate) {
  unsigned char* der = nullptr;
  // Given a null output pointer, i2d_X509 allocates the buffer itself, and it must go back through
  // OPENSSL_free.
  const int length = i2d_X509(certificate, &der);
  if (length <= 0) return nullptr;
  SecCertificateRef result =
      SecCertificate::fromDER(std::span<const std::uint8_t>(der, static_cast<std::size_t>(length)));
  OPENSSL_free(der);
  return result;
}

}  // namespace platform::openssl
