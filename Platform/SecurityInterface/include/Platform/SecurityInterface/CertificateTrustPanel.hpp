#pragma once
// The certificate trust panel: shows the certificates of a trust (leaf
// first) with a message of the caller's, as a sheet on a window or, without
// one, as a window of its own, until the user dismisses it with OK or
// Cancel.
//
//   auto panel = std::make_shared<CertificateTrustPanel>();
//   panel->beginSheet(window, trust, "Do you trust this server?", [](ModalResponse response) { ... });
//
// On this system the panel changes no trust setting: it shows what the
// certificate says (`certificateTrustSummary`) and nothing the user does in
// it is stored. The installed `CertificateTrustPanelPresenter` shows it:
// the headless one (HeadlessCertificateTrustPanel.hpp) records it and answers
// from a test's script; a desktop backend installs its own. The completion
// runs once, on the main actor, after `beginSheet` has returned.
//
// Main thread.

#include <functional>
#include <memory>
#include <string>

#include "Platform/Menus/ModalResponse.hpp"
#include "Platform/Security/Trust.hpp"

namespace platform {

class Window;

/// What the panel shows.
struct CertificateTrustPanelContent {
  SecTrustRef trust;
  std::string message;
};

/// The lines the panel shows of the trust's first certificate: its subject,
/// issuer, serial number and validity (UTC), each line "Label: value";
/// lines whose value the certificate lacks are left out.
std::string certificateTrustSummary(const SecTrust& trust);

class CertificateTrustPanel {
 public:
  /// Shows the panel for `trust` with `message`: as a sheet on `window`, or
  /// with no window as a window of its own. `ended` (may be empty) gets OK
  /// or cancel. A null trust throws `std::invalid_argument`.
  void beginSheet(const std::shared_ptr<Window>& window, SecTrustRef trust, std::string message,
                  std::function<void(ModalResponse)> ended);
};

/// Shows certificate trust panels; one is installed per process.
class CertificateTrustPanelPresenter {
 public:
  virtual ~CertificateTrustPanelPresenter() = default;

  /// The installed presenter (a headless one until another is installed).
  static std::shared_ptr<CertificateTrustPanelPresenter> current();
  /// Installs `presenter`; null brings a fresh headless one back.
  static void install(std::shared_ptr<CertificateTrustPanelPresenter> presenter);

  /// Shows the panel (on `window` when given) and returns at once; calls
  /// `ended` once on the main actor, on a later turn, with OK or cancel.
  virtual void begin(const CertificateTrustPanelContent& content, const std::shared_ptr<Window>& window,
                     std::function<void(ModalResponse)> ended) = 0;
};

}  // namespace platform
