/*
 * Turns platform certificates, trust results and client identities into the plain records that web
 * contents use. A chain is walked from its last certificate back to the wanted one, so that each
 * record can be built with its finished successor as issuer. Names, dates, PEM text and
 * fingerprints come from small converters that answer unreadable input with a fallback name, zero
 * or empty text instead of an error.
 */
#include "TovelRuntimeCore/WebView/WebViewCertificates.hpp"

#include <openssl/sha.h>

#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Values/Data.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"

namespace tovel {
namespace webviewcertificates {

// Characters of base64 per line of PEM text.
constexpr std::size_t pemLineLength = 64;

// An empty value with static lifetime, so that makeRecord can refer to it when there is no
// certificate.
const platform::CertificateValues& noValues() {
  static const platform::CertificateValues none;
  return none;
}

/// The record of `certificate` (none: a certificate that cannot be read)
/// with `issuerCert` as its successor.
std::shared_ptr<const WebContentsCertificateParams> makeRecord(
    const platform::SecCertificateRef& certificate, const platform::SecCertificateRef& next,
    std::shared_ptr<const WebContentsCertificateParams> issuerCert, const std::string& fallbackCommonName) {
  const platform::CertificateValues& values = certificate ? certificate->values() : noValues();
  // A named local and not a temporary, since `der` may refer to it until the record is complete.
  const std::vector<std::uint8_t> noBytes;
  const std::vector<std::uint8_t>& der = certificate ? certificate->data() : noBytes;

  auto record = std::make_shared<WebContentsCertificateParams>();
  // The subject's name is sought in three places: its own common name, then the certificate's
  // summary, then the caller's fallback.
  std::string subjectFallback = fallbackCommonName;
  if (certificate && certificate->subjectSummary()) subjectFallback = *certificate->subjectSummary();
  record->subject = certificatePrincipal(values.subjectName, subjectFallback);
  // Without an issuer common name, the next certificate's summary stands in, as that certificate
  // is taken to be the issuer. At the end of the chain the subject's own name is used, which fits
  // a self-signed root.
  std::string issuerFallback = record->subject.commonName;
  if (next && next->subjectSummary()) issuerFallback = *next->subjectSummary();
  record->issuer = certificatePrincipal(values.issuerName, issuerFallback);
  record->subjectName = record->subject.commonName;
  record->issuerName = record->issuer.commonName;
  record->issuerCert = std::move(issuerCert);
  // With no certificate the bytes are empty: the PEM text has its two marker lines and no body,
  // and the fingerprint is the SHA-256 of zero bytes.
  record->data = certificatePEM(der);
  record->serialNumber = values.serialNumber.value_or("");
  record->validStart = certificateDateValue(values.notBefore);
  record->validExpiry = certificateDateValue(values.notAfter);
  record->fingerprint = certificateFingerprint(der);
  return record;
}

}  // namespace webviewcertificates

// Sorts the name entries by label. Organizations and units keep all their values, the other fields
// only the first, so organization entries "A" and "B" both survive while the second of two
// localities is dropped. Labels that are not listed are skipped.
WebContentsCertificatePrincipalParams certificatePrincipal(
    const std::optional<std::vector<platform::CertificateNameEntry>>& entries, const std::string& fallbackCommonName) {
  WebContentsCertificatePrincipalParams principal;
  std::vector<std::string> commonNames, localities, states, countries;
  if (entries) {
    for (const auto& entry : *entries) {
      const std::string_view label = entry.label;
      std::vector<std::string>* target = label == platform::kSecOIDCommonName              ? &commonNames
                                         : label == platform::kSecOIDOrganizationName       ? &principal.organizations
                                         : label == platform::kSecOIDOrganizationalUnitName ? &principal.organizationUnits
                                         : label == platform::kSecOIDLocalityName           ? &localities
                                         : label == platform::kSecOIDStateProvinceName      ? &states
                                         : label == platform::kSecOIDCountryName            ? &countries
                                                                                            : nullptr;
      // Appends instead of assigning, because a label may occur in more than one entry.
      if (target) target->insert(target->end(), entry.values.begin(), entry.values.end());
    }
  }
  // The fallback covers only a missing common name; one that is present but empty is kept.
  principal.commonName = commonNames.empty() ? fallbackCommonName : commonNames.front();
  if (!localities.empty()) principal.locality = localities.front();
  if (!states.empty()) principal.state = states.front();
  if (!countries.empty()) principal.country = countries.front();
  return principal;
}

// Moves a time counted from 2001 to seconds since 1970 and drops the fraction: 0.9 becomes
// 978307200. Zero also stands for a missing or unreadable date, so it cannot be told from the
// first second of 1970.
std::int64_t certificateDateValue(std::optional<double> absoluteTime) {
  // NaN must be stopped here: both range checks below would be false for it, and converting it to
  // an integer is undefined.
  if (!absoluteTime || !std::isfinite(*absoluteTime)) return 0;
  const double seconds = std::trunc(*absoluteTime + static_cast<double>(platform::kCFAbsoluteTimeIntervalSince1970));
  // Within the range a double converts to exactly enough; beyond it, unreadable.
  if (seconds <= -9.0e18 || seconds >= 9.0e18) return 0;
  return static_cast<std::int64_t>(seconds);
}

// Upper-case byte pairs joined by colons: bytes 0A and FF read "0A:FF". The 32 bytes of a digest
// give 95 characters.
std::string certificateFingerprint(std::span<const std::uint8_t> der) {
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(der.data(), der.size(), digest);
  std::string text;
  for (const auto& pair : hexByteStrings(digest)) {
    if (!text.empty()) text += ':';
    text += pair;
  }
  return text;
}

std::string certificatePEM(std::span<const std::uint8_t> der) {
  const std::string base64 = platform::Data(std::vector<std::uint8_t>(der.begin(), der.end())).base64EncodedString();
  std::string text = "-----BEGIN CERTIFICATE-----\n";
  // A base64 text of 150 characters is cut at 0, 64 and 128 into lines of 64, 64 and 22, as append
  // stops at the end of the text. The break goes before every line but the first, so none trails
  // the last one.
  for (std::size_t start = 0; start < base64.size(); start += webviewcertificates::pemLineLength) {
    if (start > 0) text += "\r\n";
    text.append(base64, start, webviewcertificates::pemLineLength);
  }
  text += "\n-----END CERTIFICATE-----\n";
  return text;
}

std::shared_ptr<const WebContentsCertificateParams> certificateParams(
    const std::vector<platform::SecCertificateRef>& chain, std::size_t index, const std::string& fallbackCommonName) {
  // Covers an empty chain too, where no index is valid.
  if (index >= chain.size()) return nullptr;
  std::shared_ptr<const WebContentsCertificateParams> successor;
  // The test uses the old value and then steps down. For three certificates and index 1 it visits
  // 2 and 1, then stops, so the unsigned counter never wraps, even for index 0.
  for (std::size_t position = chain.size(); position-- > index;) {
    const platform::SecCertificateRef next = position + 1 < chain.size() ? chain[position + 1] : nullptr;
    // The record just built moves into the next one as its issuer. Certificates before `index` are
    // not converted.
    successor = webviewcertificates::makeRecord(chain[position], next, std::move(successor), fallbackCommonName);
  }
  return successor;
}

// Expiry and a wrong host name have their own codes; every other failure is reported as an unknown
// authority.
TrustEvaluationSummary trustEvaluationSummary(const platform::TrustEvaluation& evaluation) {
  if (evaluation.trusted) return {"OK", 0, true};
  if (evaluation.errorCode == platform::errSecCertificateExpired) return {"net::ERR_CERT_DATE_INVALID", -201, false};
  if (evaluation.errorCode == platform::errSecHostNameMismatch) {
    return {"net::ERR_CERT_COMMON_NAME_INVALID", -200, false};
  }
  return {"net::ERR_CERT_AUTHORITY_INVALID", -202, false};
}

TrustEvaluationSummary serverTrustEvaluation(const platform::SecTrust& trust) {
  return trustEvaluationSummary(trust.evaluate());
}

std::vector<WebContentsClientCertificateIdentity> clientCertificateIdentities(const platform::IdentityQuery& query,
                                                                              const std::string& host) {
  std::vector<WebContentsClientCertificateIdentity> candidates;
  // Having no identities is an ordinary outcome and is not logged. Other failures are logged, but
  // the caller gets the same empty list.
  if (query.status == platform::errSecItemNotFound) return candidates;
  if (query.status != platform::errSecSuccess) {
    const std::string status = std::to_string(query.status);
    pelmora::logger::warning(pelmora::Log::Domains::app, "Failed to enumerate client certificate identities",
                             {.submit = pelmora::Log::Submission(false),
                              .event = [&](pelmora::Log::MessageEvent& event) {
                                event.metadata["status"] = status;
                                event.metadata["host"] = host;
                              }});
    return candidates;
  }
  for (const auto& identity : query.identities) {
    if (!identity || !identity->certificate()) continue;
    // The chain holds just the identity's own certificate, so the record has no issuer record, and
    // `host` serves as its fallback name.
    std::vector<platform::SecCertificateRef> ownChain{identity->certificate()};
    auto record = certificateParams(ownChain, 0, host);
    if (!record) continue;
    candidates.push_back({identity, std::move(record), std::move(ownChain)});
  }
  return candidates;
}

}  // namespace tovel
