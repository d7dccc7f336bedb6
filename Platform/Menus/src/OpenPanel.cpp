#include "Platform/Menus/OpenPanel.hpp"

#include <stdexcept>
#include <utility>

#include "Platform/InstalledBackend.hpp"
#include "Platform/Menus/HeadlessDialogs.hpp"

namespace platform {

namespace {
using OpenPanelBackend = InstalledBackend<OpenPanelPresenter, HeadlessOpenPanelPresenter>;
}  // namespace

struct OpenPanel::State {
  bool allowsMultipleSelection = false;
  bool canChooseFiles = true;
  bool canChooseDirectories = false;
  std::string title;
  std::string prompt;
  std::optional<URL> directoryURL;
  std::vector<std::string> allowedContentTypes;
  std::vector<URL> urls;

  void take(OpenPanelResult result) {
    if (result.response == ModalResponse::OK) {
      urls = std::move(result.urls);
    } else {
      urls.clear();
    }
  }
};

std::shared_ptr<OpenPanelPresenter> OpenPanelPresenter::current() { return OpenPanelBackend::current(); }

void OpenPanelPresenter::install(std::shared_ptr<OpenPanelPresenter> presenter) { OpenPanelBackend::install(std::move(presenter)); }

OpenPanel::OpenPanel() : state_(std::make_shared<State>()) {}

OpenPanel::~OpenPanel() = default;

bool OpenPanel::allowsMultipleSelection() const { return state_->allowsMultipleSelection; }
void OpenPanel::setAllowsMultipleSelection(bool allows) { state_->allowsMultipleSelection = allows; }
bool OpenPanel::canChooseFiles() const { return state_->canChooseFiles; }
void OpenPanel::setCanChooseFiles(bool can) { state_->canChooseFiles = can; }
bool OpenPanel::canChooseDirectories() const { return state_->canChooseDirectories; }
void OpenPanel::setCanChooseDirectories(bool can) { state_->canChooseDirectories = can; }
const std::string& OpenPanel::title() const { return state_->title; }
void OpenPanel::setTitle(std::string title) { state_->title = std::move(title); }
const std::string& OpenPanel::prompt() const { return state_->prompt; }
void OpenPanel::setPrompt(std::string prompt) { state_->prompt = std::move(prompt); }
const std::optional<URL>& OpenPanel::directoryURL() const { return state_->directoryURL; }
void OpenPanel::setDirectoryURL(std::optional<URL> url) { state_->directoryURL = std::move(url); }
const std::vector<std::string>& OpenPanel::allowedContentTypes() const { return state_->allowedContentTypes; }
void OpenPanel::setAllowedContentTypes(std::vector<std::string> types) {
  state_->allowedContentTypes = std::move(types);
}
const std::vector<URL>& OpenPanel::urls() const { return state_->urls; }

std::optional<URL> OpenPanel::url() const {
  if (state_->urls.empty()) return std::nullopt;
  return state_->urls.front();
}

ModalResponse OpenPanel::runModal() {
  OpenPanelResult result = OpenPanelPresenter::current()->runModal(*this);
  const ModalResponse response = result.response;
  state_->take(std::move(result));
  return response;
}

void OpenPanel::beginSheetModal(const std::shared_ptr<Window>& window, std::function<void(ModalResponse)> completion) {
  if (!window) throw std::invalid_argument("an open panel sheet needs a window");
  start(window, std::move(completion));
}

void OpenPanel::begin(std::function<void(ModalResponse)> completion) { start(nullptr, std::move(completion)); }

void OpenPanel::start(const std::shared_ptr<Window>& window, std::function<void(ModalResponse)> completion) {
  OpenPanelPresenter::current()->begin(
      *this, window, [state = state_, completion = std::move(completion)](OpenPanelResult result) {
        const ModalResponse response = result.response;
        state->take(std::move(result));
        if (completion) completion(response);
      });
}

}  // namespace platform
