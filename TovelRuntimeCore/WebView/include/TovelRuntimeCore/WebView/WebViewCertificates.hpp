#pragma once
// Certificates as the backend sees them: the certificate records of the
// certificate-error and client-certificate requests, the trust summary of a
// server's chain, and the candidate identities of a client-certificate
// challenge.
//
//   auto leaf = certificateParams(trust.certificateChain(), 0, host);   // leaf, holding its issuers
//   TrustEvaluationSummary summary = serverTrustEvaluation(trust);       // "OK" / "net::ERR_CERT_..."

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Platform/Keychain/Keychain.hpp"
#include "Platform/Security/Certificate.hpp"
#include "Platform/Security/Trust.hpp"
#include "TovelRuntimeCore/WebView/WebContentsRecords.hpp"

namespace tovel {

/// A subject or issuer from its name entries: the first common name (else
/// `fallbackCommonName`), every organization and organizational unit in
/// entry order, the first locality, state and country (else ""). No entries
/// at all: the fallback name and nothing else.
WebContentsCertificatePrincipalParams certificatePrincipal(
    const std::optional<std::vector<platform::CertificateNameEntry>>& entries, const std::string& fallbackCommonName);

/// Seconds since 1970 of an absolute time (seconds since 2001), truncated
/// toward zero; 0 when absent or out of range.
std::int64_t certificateDateValue(std::optional<double> absoluteTime);

/// The SHA-256 digest of the DER bytes as upper-case hexadecimal byte pairs
/// joined with ":" (95 characters).
std::string certificateFingerprint(std::span<const std::uint8_t> der);

/// The PEM form of DER bytes: the certificate header and a line feed, the
/// base64 text in lines of 64 characters separated by CR LF, a line feed,
/// the footer and a line feed.
std::string certificatePEM(std::span<const std::uint8_t> der);

/// The record of the certificate at `index` of `chain` (0 is the leaf),
/// holding the records of the certificates after it under `issuerCert`;
/// none when `index` is not inside the chain. `fallbackCommonName` names a
/// subject without a display name (the challenged host). The records are
/// built from the chain's end, one after another, never recursively.
std::shared_ptr<const WebContentsCertificateParams> certificateParams(
    const std::vector<platform::SecCertificateRef>& chain, std::size_t index, const std::string& fallbackCommonName);

/// What the backend is told of a trust evaluation.
struct TrustEvaluationSummary {
  /// "OK" or the network error's name.
  std::string error;
  std::int64_t errorCode = 0;
  bool trusted = false;

  friend bool operator==(const TrustEvaluationSummary&, const TrustEvaluationSummary&) = default;
};

/// Trusted: ("OK", 0, true). An expired certificate: ("net::ERR_CERT_DATE_INVALID", -201), a host
/// mismatch: ("net::ERR_CERT_COMMON_NAME_INVALID", -200), every other failure (or one without a code):
/// ("net::ERR_CERT_AUTHORITY_INVALID", -202), none of them trusted.
TrustEvaluationSummary trustEvaluationSummary(const platform::TrustEvaluation& evaluation);
/// Evaluates `trust` now and summarises the outcome.
TrustEvaluationSummary serverTrustEvaluation(const platform::SecTrust& trust);

/// The candidates of a client-certificate challenge from a keychain query,
/// in the query's order, each with the record of its own certificate (the
/// host names a certificate without a display name). A failed query other
/// than "nothing found" is logged as a warning with its status and the host;
/// it gives no candidate.
std::vector<WebContentsClientCertificateIdentity> clientCertificateIdentities(const platform::IdentityQuery& query,
                                                                              const std::string& host);

}  // namespace tovel
