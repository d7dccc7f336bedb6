#pragma once
// The certificate trust dialog:
//
//   "dialog.showCertificateTrustDialog" {certificate: {data}, message, windowId?} -> true once dismissed
//
// "data" is a PEM certificate or the bare Base64 of its DER encoding. The
// certificate is shown in the certificate trust panel under the basic X.509
// policy, as a sheet on the parent window ("windowId", else the calling
// window) or, without one, as a window of its own; the call answers true
// however the panel was dismissed. On this system the panel changes no
// trust setting (Platform/SecurityInterface).

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "Platform/Concurrency/Continuation.hpp"
#include "Platform/Security/Certificate.hpp"
#include "Platform/Security/Trust.hpp"
#include "TovelRuntimeCore/Methods/Dialog/MessageBoxMethods.hpp"

namespace platform {
class CertificateTrustPanel;
}

namespace tovel {

TOVEL_DIALOG_METHOD(ShowCertificateTrustDialogMethod)

/// The certificate in `text`: trimmed; when it holds "-----BEGIN
/// CERTIFICATE-----", its lines trimmed and joined without the empty ones
/// and the "-----BEGIN " and "-----END " lines; then strict Base64 of DER.
/// Throws `invalidParams` "certificate.data must be PEM encoded" when the
/// Base64 does not decode, "certificate.data is not a valid certificate"
/// when the bytes are no certificate.
platform::SecCertificateRef certificateFromPEM(std::string_view text);

/// Receives the end of one certificate trust panel: it holds the panel, the
/// trust and the pending reply, and keeps itself alive until the panel ends
/// (nothing else holds it meanwhile). Main actor.
class CertificateTrustPanelDelegate : public std::enable_shared_from_this<CertificateTrustPanelDelegate> {
 public:
  CertificateTrustPanelDelegate() = delete;

  /// A delegate holding the three, and itself.
  static std::shared_ptr<CertificateTrustPanelDelegate> make(std::shared_ptr<platform::CertificateTrustPanel> panel,
                                                             platform::SecTrustRef trust,
                                                             platform::CheckedContinuation<void> continuation);

  /// The panel ended: resumes the reply if still pending, then lets the
  /// delegate go. A second end only lets it go again.
  void panelDidEnd(std::int64_t returnCode);

  std::shared_ptr<platform::CertificateTrustPanel> panel;
  platform::SecTrustRef trust;
  std::optional<platform::CheckedContinuation<void>> continuation;
  std::shared_ptr<CertificateTrustPanelDelegate> retainedSelf;

  struct MakeKey {
    explicit MakeKey() = default;
  };
  CertificateTrustPanelDelegate(MakeKey, std::shared_ptr<platform::CertificateTrustPanel> panel,
                                platform::SecTrustRef trust, platform::CheckedContinuation<void> continuation);
};

}  // namespace tovel
