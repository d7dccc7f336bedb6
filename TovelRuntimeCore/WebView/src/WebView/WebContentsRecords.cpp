#include "TovelRuntimeCore/WebView/WebContentsRecords.hpp"

#include <utility>

#include "Platform/Fatal.hpp"

namespace tovel {

WebContentsCertificateParams::~WebContentsCertificateParams() {
  // Take over each successor that nobody else holds and unlink it before it
  // goes, so that its release finds no chain behind it. A successor still
  // shared elsewhere stays alive with its chain and ends the loop.
  std::shared_ptr<const WebContentsCertificateParams> next = std::move(issuerCert);
  while (next && next.use_count() == 1) {
    std::shared_ptr<const WebContentsCertificateParams> after = std::move(next->issuerCert);
    next = std::move(after);
  }
}

void WebContentsCertificateParams::encode(platform::Encoder& encoder) const {
  auto container = encoder.container<platform::AnyCodingKey>();
  container.encode(data, "data");
  container.encode(issuer, "issuer");
  container.encode(issuerName, "issuerName");
  if (issuerCert) container.encode(*issuerCert, "issuerCert");
  container.encode(subject, "subject");
  container.encode(subjectName, "subjectName");
  container.encode(serialNumber, "serialNumber");
  container.encode(validStart, "validStart");
  container.encode(validExpiry, "validExpiry");
  container.encode(fingerprint, "fingerprint");
}

const char* WebViewMediaPermissionError::what() const noexcept {
  switch (kind_) {
    case Kind::deniedOrRestricted: return "WebViewMediaPermissionError.deniedOrRestricted";
    case Kind::requestWasDenied: return "WebViewMediaPermissionError.requestWasDenied";
    case Kind::unknownAuthorizationStatus: return "WebViewMediaPermissionError.unknownAuthorizationStatus";
    case Kind::unknownMediaType: return "WebViewMediaPermissionError.unknownMediaType";
    case Kind::capabilityNotDeclared: return "WebViewMediaPermissionError.capabilityNotDeclared";
  }
  return "WebViewMediaPermissionError";
}

}  // namespace tovel

namespace platform {

void CodingTraits<std::shared_ptr<const tovel::WebContentsCertificateParams>>::encode(
    const std::shared_ptr<const tovel::WebContentsCertificateParams>& chain, Encoder& encoder) {
  precondition(chain != nullptr, "a certificate record without its certificate chain");
  chain->encode(encoder);
}

}  // namespace platform
