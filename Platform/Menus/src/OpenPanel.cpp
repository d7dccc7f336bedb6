/*
 * Supplies the open-panel versions of the hooks that SavePanel calls when a panel is run, begun or
 * ended. The presenter is looked up afresh on each call, and its result comes back as an Ending
 * whose URL list can hold several items.
 */
#include "Platform/Menus/OpenPanel.hpp"

#include <utility>

#include "Platform/InstalledBackend.hpp"
#include "Platform/Menus/HeadlessDialogs.hpp"

namespace platform {

namespace {
using OpenPanelBackend = InstalledBackend<OpenPanelPresenter, HeadlessOpenPanelPresenter>;
}  // namespace

std::shared_ptr<OpenPanelPresenter> OpenPanelPresenter::current() { return OpenPanelBackend::current(); }

void OpenPanelPresenter::install(std::shared_ptr<OpenPanelPresenter> presenter) { OpenPanelBackend::install(std::move(presenter)); }

OpenPanel::OpenPanel() = default;

OpenPanel::~OpenPanel() = default;

SavePanel::Ending OpenPanel::presentModal() {
  OpenPanelResult result = OpenPanelPresenter::current()->runModal(*this);
  return Ending{.response = result.response, .urls = std::move(result.urls)};
}

void OpenPanel::present(const std::shared_ptr<Window>& window, std::function<void(Ending)> ended) {
  OpenPanelPresenter::current()->begin(*this, window, [ended = std::move(ended)](OpenPanelResult result) {
    // The URLs are moved on to the handler from SavePanel, which stores them before the caller's
    // completion runs.
    ended(Ending{.response = result.response, .urls = std::move(result.urls)});
  });
}

void OpenPanel::endPresented(ModalResponse response) { OpenPanelPresenter::current()->end(*this, response); }

}  // namespace platform
