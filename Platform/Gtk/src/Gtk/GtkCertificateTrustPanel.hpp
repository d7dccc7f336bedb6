#pragma once
// The certificate trust panel on GTK: a message dialog with the caller's
// message over the certificate's summary and the buttons OK (the default)
// and Cancel (Escape), shown as the GTK alerts are: a sheet on a parent
// that is on screen, else a window of its own. Like the headless panel it
// changes no trust setting. A sheet whose parent closes ends with cancel.
//
// Private to PlatformGtk. Main thread only.

#include "Platform/SecurityInterface/CertificateTrustPanel.hpp"

namespace platform::gtk {

class GtkCertificateTrustPanelPresenter final : public CertificateTrustPanelPresenter {
 public:
  void begin(const CertificateTrustPanelContent& content, const std::shared_ptr<Window>& window,
             std::function<void(ModalResponse)> ended) override;
};

/// Installs the GTK certificate trust panel.
void installGtkCertificateTrustPanel();

}  // namespace platform::gtk
