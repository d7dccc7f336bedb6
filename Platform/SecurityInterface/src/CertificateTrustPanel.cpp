/*
 * Turns the first certificate of a trust into "Label: value" lines and passes panel requests to
 * the installed presenter. The helpers return nullopt for a missing or unusable value, and the
 * summary then drops that line. beginSheet keeps no state of its own: it checks the trust, packs
 * the content and hands the completion on.
 */
#include "Platform/SecurityInterface/CertificateTrustPanel.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <utility>

#include "Platform/InstalledBackend.hpp"
#include "Platform/SecurityInterface/HeadlessCertificateTrustPanel.hpp"

namespace platform {

namespace {

using TrustPanelBackend = InstalledBackend<CertificateTrustPanelPresenter, HeadlessCertificateTrustPanelPresenter>;

/// The first value of the first entry labelled `label`.
std::optional<std::string> trustPanelNameValue(const std::optional<std::vector<CertificateNameEntry>>& name,
                                               std::string_view label) {
  if (!name) return std::nullopt;
  for (const auto& entry : *name) {
    // An entry with the right label but no values is passed over, so a later one with the same
    // label can still match.
    if (entry.label == label && !entry.values.empty()) return entry.values.front();
  }
  return std::nullopt;
}

/// An absolute time as "YYYY-MM-DD hh:mm:ss UTC".
std::optional<std::string> trustPanelDate(std::optional<double> absolute) {
  if (!absolute || !std::isfinite(*absolute)) return std::nullopt;
  // Rounds down so that fractions before 1970 stay in their own second: -0.5 becomes -1, shown as
  // 1969-12-31 23:59:59, where the cast alone would give 1970-01-01 00:00:00.
  const double unixSeconds = std::floor(*absolute) + static_cast<double>(kCFAbsoluteTimeIntervalSince1970);
  // Dates past year 9999 or before year 1 are no dates a certificate holds.
  if (unixSeconds < -62135596800.0 || unixSeconds > 253402300799.0) return std::nullopt;
  // The range check has to come before this cast, since converting a double that time_t cannot
  // hold is undefined.
  const auto seconds = static_cast<std::time_t>(unixSeconds);
  std::tm parts{};
  if (gmtime_r(&seconds, &parts) == nullptr) return std::nullopt;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d UTC", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return std::string(text);
}

}  // namespace

std::string certificateTrustSummary(const SecTrust& trust) {
  if (trust.certificateChain().empty() || !trust.certificateChain().front()) return {};
  const SecCertificate& certificate = *trust.certificateChain().front();
  const CertificateValues& values = certificate.values();
  // The common name is preferred, then the organization, then the organizational unit. An issuer
  // with only O "Root Maker" is shown as "Root Maker".
  std::optional<std::string> issuer = trustPanelNameValue(values.issuerName, kSecOIDCommonName);
  if (!issuer) issuer = trustPanelNameValue(values.issuerName, kSecOIDOrganizationName);
  if (!issuer) issuer = trustPanelNameValue(values.issuerName, kSecOIDOrganizationalUnitName);

  std::string summary;
  // The newline goes before a line, and only when text is already there, so a skipped value leaves
  // no blank line and the summary has no trailing newline.
  auto line = [&summary](const char* label, const std::optional<std::string>& value) {
    if (!value) return;
    if (!summary.empty()) summary += "\n";
    summary += std::string(label) + ": " + *value;
  };
  line("Subject", certificate.subjectSummary());
  line("Issuer", issuer);
  line("Serial number", values.serialNumber);
  line("Valid from", trustPanelDate(values.notBefore));
  line("Valid until", trustPanelDate(values.notAfter));
  return summary;
}

std::shared_ptr<CertificateTrustPanelPresenter> CertificateTrustPanelPresenter::current() {
  return TrustPanelBackend::current();
}

void CertificateTrustPanelPresenter::install(std::shared_ptr<CertificateTrustPanelPresenter> presenter) {
  TrustPanelBackend::install(std::move(presenter));
}

void CertificateTrustPanel::beginSheet(const std::shared_ptr<Window>& window, SecTrustRef trust, std::string message,
                                       std::function<void(ModalResponse)> ended) {
  // Checked before the presenter is called, so a null trust shows nothing and `ended` is not
  // called.
  if (!trust) throw std::invalid_argument("a certificate trust panel needs a trust");
  const CertificateTrustPanelContent content{std::move(trust), std::move(message)};
  CertificateTrustPanelPresenter::current()->begin(content, window, std::move(ended));
}

}  // namespace platform
