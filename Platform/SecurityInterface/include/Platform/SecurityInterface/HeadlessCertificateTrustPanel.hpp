#pragma once
// The certificate trust panel where no desktop backend runs: nobody looks
// at it, so each panel takes the next answer a test scripted (OK or cancel),
// else writes its message and summary to standard error and is answered
// with OK, on the main actor's next turn. It records every panel shown.
// Thread safe.

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Menus/HeadlessDialogs.hpp"
#include "Platform/SecurityInterface/CertificateTrustPanel.hpp"

namespace platform {

/// A panel as it was shown, and how it ended.
struct PresentedCertificateTrustPanel {
  SecTrustRef trust;
  std::string message;
  /// `sheet` on a window, else `modal`.
  DialogPresentation presentation = DialogPresentation::modal;
  std::weak_ptr<Window> window;
  ModalResponse response = ModalResponse::OK;
  /// Whether a scripted answer ended it (else OK did).
  bool scripted = false;
};

class HeadlessCertificateTrustPanelPresenter final : public CertificateTrustPanelPresenter {
 public:
  void begin(const CertificateTrustPanelContent& content, const std::shared_ptr<Window>& window,
             std::function<void(ModalResponse)> ended) override;

  /// Adds the answer (OK or cancel) for the next panel not yet answered.
  /// Another response throws `DialogScriptError`.
  void answerNext(ModalResponse response);
  /// The panels shown so far, in order.
  std::vector<PresentedCertificateTrustPanel> presented() const;

 private:
  mutable std::mutex mutex_;
  std::deque<ModalResponse> answers_;
  std::vector<PresentedCertificateTrustPanel> presented_;
};

}  // namespace platform
