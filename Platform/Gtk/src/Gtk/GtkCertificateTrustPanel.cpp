#include "Gtk/GtkCertificateTrustPanel.hpp"

#include <memory>
#include <utility>

#include "Gtk/GtkDialogs.hpp"
#include "Platform/Menus/Alert.hpp"

namespace platform::gtk {

void GtkCertificateTrustPanelPresenter::begin(const CertificateTrustPanelContent& content,
                                              const std::shared_ptr<Window>& window,
                                              std::function<void(ModalResponse)> ended) {
  auto alert = std::make_shared<Alert>();
  alert->setAlertStyle(AlertStyle::informational);
  alert->setMessageText(content.message);
  if (content.trust) alert->setInformativeText(certificateTrustSummary(*content.trust));
  alert->addButton("OK");
  alert->addButton("Cancel");
  // Shown through the GTK alerts directly: a panel without a window is a
  // window of its own, not an alert run that holds the caller.
  GtkAlertPresenter().beginSheet(*alert, window, [alert, ended = std::move(ended)](AlertResult result) {
    if (ended) ended(result.response == ModalResponse::alertFirstButtonReturn ? ModalResponse::OK : ModalResponse::cancel);
  });
}

void installGtkCertificateTrustPanel() {
  CertificateTrustPanelPresenter::install(std::make_shared<GtkCertificateTrustPanelPresenter>());
}

}  // namespace platform::gtk
