/*
 * Shows the certificate trust sheet for a certificate given as text and answers once the sheet has
 * closed. The text is decoded to DER, parsed, and wrapped in a basic X.509 trust before any panel
 * exists, so bad input ends in an error without showing anything. The caller then waits on a
 * continuation held by a delegate, which keeps itself alive until panelDidEnd resumes the wait and
 * lets go.
 */
#include "TovelRuntimeCore/Methods/Dialog/CertificateTrustDialogMethods.hpp"

#include <string>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>

#include "Platform/SecurityInterface/CertificateTrustPanel.hpp"
#include "Platform/Text/Ascii.hpp"
#include "Platform/Values/Data.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethodFrame.hpp"
#include "TovelRuntimeCore/Methods/Dialog/DialogParentWindow.hpp"

namespace tovel {

namespace {

constexpr std::string_view certificatePEMMarker = "-----BEGIN CERTIFICATE-----";

/// The Base64 text of a PEM block: every line trimmed, the empty ones and
/// the BEGIN and END lines dropped, joined.
std::string certificatePEMBody(std::string_view text) {
  std::string body;
  std::size_t start = 0;
  // The bound includes size() and end + 1 steps past it, so the last line needs no newline. For
  // "A\nB", size 3, start runs 0, 2, 4: "A" and "B" are read and 4 ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = platform::asciiTrimmed(text.substr(start, end - start));
    if (!line.empty() && !line.starts_with("-----BEGIN ") && !line.starts_with("-----END ")) body += line;
    start = end + 1;
  }
  return body;
}

}  // namespace

// Accepts a PEM block or bare Base64; without the BEGIN marker the trimmed text is decoded as it
// stands. Text that does not decode and bytes that are not a certificate give separate messages,
// both as invalid parameters.
platform::SecCertificateRef certificateFromPEM(std::string_view text) {
  const std::string_view trimmed = platform::asciiTrimmed(text);
  const std::string base64 =
      trimmed.find(certificatePEMMarker) != std::string_view::npos ? certificatePEMBody(trimmed) : std::string(trimmed);
  platform::Data der;
  if (!platform::Data::fromBase64(base64, der)) {
    throw NativeMethodError::invalidParams("certificate.data must be PEM encoded");
  }
  platform::SecCertificateRef certificate = platform::SecCertificate::fromDER(der.bytes());
  if (!certificate) throw NativeMethodError::invalidParams("certificate.data is not a valid certificate");
  return certificate;
}

// Construction is meant to go through make(), which also sets retainedSelf; without that reference
// nothing here would keep the delegate alive while the sheet is open.
CertificateTrustPanelDelegate::CertificateTrustPanelDelegate(MakeKey,
                                                             std::shared_ptr<platform::CertificateTrustPanel> panel,
                                                             platform::SecTrustRef trust,
                                                             platform::CheckedContinuation<void> continuation)
    : panel(std::move(panel)), trust(std::move(trust)), continuation(std::move(continuation)) {}

std::shared_ptr<CertificateTrustPanelDelegate> CertificateTrustPanelDelegate::make(
    std::shared_ptr<platform::CertificateTrustPanel> panel, platform::SecTrustRef trust,
    platform::CheckedContinuation<void> continuation) {
  auto delegate =
      std::make_shared<CertificateTrustPanelDelegate>(MakeKey(), std::move(panel), std::move(trust), std::move(continuation));
  // A deliberate reference cycle. It holds the delegate, and with it the panel and the trust,
  // until panelDidEnd clears it.
  delegate->retainedSelf = delegate;
  return delegate;
}

void CertificateTrustPanelDelegate::panelDidEnd(std::int64_t) {
  // A continuation may be resumed once only, so it is taken out before the resume and a second
  // call finds nothing to do. The response code is ignored.
  if (auto pending = std::exchange(continuation, std::nullopt)) pending->resume();
  // May release the delegate: nothing of it is touched afterwards.
  auto self = std::exchange(retainedSelf, nullptr);
}

platform::Async<boost::json::value> ShowCertificateTrustDialogMethod::perform(
    const boost::json::object* params, std::shared_ptr<platform::Window> window) {
  const auto certificate = appparams::dictionary(params, "certificate");
  const auto data = certificate ? appparams::string(&*certificate, "data") : std::nullopt;
  if (!data) throw NativeMethodError::invalidParams("certificate.data is required");
  const std::string message = appparams::required<appparams::string>(params, "message");
  // May throw for bad data, which is why it comes before the panel is created and the wait begins.
  platform::SecCertificateRef parsed = certificateFromPEM(*data);
  platform::SecTrustRef trust = platform::SecTrust::makeBasicX509({std::move(parsed)});
  if (!trust) throw NativeMethodError::executionFailed("Failed to create certificate trust");

  auto panel = std::make_shared<platform::CertificateTrustPanel>();
  const std::shared_ptr<platform::Window> parent = resolveDialogParentWindow(params, window.get());
  auto showing = platform::withCheckedContinuation<void>(
      [panel, trust, parent, message](platform::CheckedContinuation<void> continuation) {
        const auto delegate = CertificateTrustPanelDelegate::make(panel, trust, std::move(continuation));
        // The panel holds its delegate weakly; the delegate holds itself.
        std::weak_ptr<CertificateTrustPanelDelegate> weak = delegate;
        panel->beginSheet(parent, trust, message, [weak](platform::ModalResponse response) {
          if (const auto target = weak.lock()) target->panelDidEnd(response.rawValue);
        });
      });
  co_await showing;
  // True says that the sheet was shown and closed, whichever button the user chose.
  co_return true;
}

}  // namespace tovel
