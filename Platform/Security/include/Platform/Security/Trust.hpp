#pragma once
// Trust in a certificate chain, evaluated with OpenSSL. Under the server
// policy as a TLS client would: the chain must lead to a trusted anchor,
// every certificate must be valid now and fit its use, and the leaf must name
// the host. Under the basic X.509 policy only the chain itself counts: it
// must lead to a trusted anchor with every certificate valid now, whatever
// the certificates are for. Under the code-signing policy the chain counts
// as under the basic one, always against the caller's anchors alone, and then
// the leaf must name code signing among its extended key usages (OpenSSL has
// no purpose for code signing, so its own purpose checks are left out and the
// usage is read explicitly).
//
//   auto trust = SecTrust::make(chain, "example.test");          // the system's CA store
//   auto trust = SecTrust::make(chain, "example.test", {root});  // the caller's own anchors
//   auto basic = SecTrust::makeBasicX509({certificate});         // null for an empty chain
//   auto code = SecTrust::makeCodeSigning(chain, {root});        // null for an empty chain
//   TrustEvaluation result = trust->evaluate();
//
// The system's CA store is OpenSSL's default (the distribution's
// certificate bundle and folder).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Security/Certificate.hpp"
#include "Platform/Security/SecurityStatus.hpp"

namespace platform {

// Codes of a failed trust evaluation.
inline constexpr OSStatus errSecHostNameMismatch = -67602;
inline constexpr OSStatus errSecInvalidExtendedKeyUsage = -67609;
inline constexpr OSStatus errSecCertificateExpired = -67818;
inline constexpr OSStatus errSecCertificateNotValidYet = -67819;
inline constexpr OSStatus errSecNotTrusted = -67843;

/// The outcome of an evaluation: trusted, or the failure's code and the
/// verifier's text.
struct TrustEvaluation {
  bool trusted = false;
  /// Absent when trusted.
  std::optional<OSStatus> errorCode;
  std::string errorDescription;
  /// The certificate at which the evaluation failed, when one is to blame.
  SecCertificateRef failingCertificate = nullptr;
};

/// The rules a trust evaluates by.
enum class SecTrustPolicy { server, basicX509, codeSigning };

class SecTrust;
using SecTrustRef = std::shared_ptr<const SecTrust>;

class SecTrust {
 public:
  /// A trust for `chain` (leaf first) under the server policy for
  /// `hostName` (none: the host is not checked). Without `anchors` the
  /// system's CA store decides; with them only they are trusted.
  static SecTrustRef make(std::vector<SecCertificateRef> chain, std::optional<std::string> hostName,
                          std::optional<std::vector<SecCertificateRef>> anchors = std::nullopt);

  /// A trust for `chain` (leaf first) under the basic X.509 policy; the
  /// anchors as for `make`. None when the chain is empty or holds no
  /// certificate somewhere.
  static SecTrustRef makeBasicX509(std::vector<SecCertificateRef> chain,
                                   std::optional<std::vector<SecCertificateRef>> anchors = std::nullopt);

  /// A trust for `chain` (leaf first) under the code-signing policy, with
  /// `anchors` as the only trusted certificates (none: nothing is trusted;
  /// the system's CA store is never asked). None when the chain is empty or
  /// holds no certificate somewhere.
  static SecTrustRef makeCodeSigning(std::vector<SecCertificateRef> chain, std::vector<SecCertificateRef> anchors);

  SecTrustPolicy policy() const { return policy_; }
  /// The chain as given, leaf first.
  const std::vector<SecCertificateRef>& certificateChain() const { return chain_; }
  const std::optional<std::string>& hostName() const { return hostName_; }

  /// Evaluates now. An empty chain is not trusted (`errSecParam`); a chain
  /// that expired is `errSecCertificateExpired`, a leaf for another host
  /// `errSecHostNameMismatch`, a trusted chain whose leaf is not for code
  /// signing under the code-signing policy `errSecInvalidExtendedKeyUsage`;
  /// every other failure `errSecNotTrusted` (`errSecCertificateNotValidYet`
  /// for a certificate not valid yet).
  TrustEvaluation evaluate() const;

  struct MakeKey {
    explicit MakeKey() = default;
  };
  SecTrust(MakeKey, SecTrustPolicy policy, std::vector<SecCertificateRef> chain, std::optional<std::string> hostName,
           std::optional<std::vector<SecCertificateRef>> anchors);

 private:
  SecTrustPolicy policy_;
  std::vector<SecCertificateRef> chain_;
  std::optional<std::string> hostName_;
  std::optional<std::vector<SecCertificateRef>> anchors_;
};

}  // namespace platform
