/*
 * Holds a file panel's settings and last choice, and drives it through whichever presenter is
 * installed. runModal and start contain the shared flow and reach the presenter through
 * presentModal, present and endPresented, which OpenPanel replaces with its own. Either way the
 * outcome arrives as an Ending and goes through State::take, so url and chosenURLs describe the
 * latest finished run. ok, cancel and endSheet do not finish the panel themselves: they ask the
 * presenter to, and the result returns by the handler that start passed along.
 */
#include "Platform/Menus/SavePanel.hpp"

#include <stdexcept>
#include <utility>

#include "Platform/InstalledBackend.hpp"
#include "Platform/Menus/HeadlessDialogs.hpp"

namespace platform {

namespace {
using SavePanelBackend = InstalledBackend<SavePanelPresenter, HeadlessSavePanelPresenter>;
}  // namespace

// Kept behind a shared pointer because the handler made in start takes a reference of its own, so
// a late answer still has somewhere to be stored if the panel object is gone.
struct SavePanel::State {
  std::string title;
  std::string prompt;
  std::string message;
  std::string nameFieldLabel;
  std::string nameFieldStringValue;
  std::optional<URL> directoryURL;
  std::vector<UniformType> allowedContentTypes;
  bool canCreateDirectories = true;
  bool showsHiddenFiles = false;
  bool showsTagField = false;
  bool treatsFilePackagesAsDirectories = false;
  bool awaitsAnswer = false;

  // Set by start and cleared by take; runModal does not set it, so a modal run alone leaves ok and
  // cancel without effect.
  bool shown = false;
  // Weak, so a shown panel does not keep its window alive. It stays empty for a free-standing
  // panel, which is how endSheet tells the two apart.
  std::weak_ptr<Window> sheetParent;
  std::vector<URL> urls;

  // Settles the panel after an answer. Any response other than OK drops the URLs, including those
  // of an earlier run: OK with one file followed by a cancel leaves the list empty.
  void take(Ending ending) {
    shown = false;
    sheetParent.reset();
    if (ending.response == ModalResponse::OK) {
      urls = std::move(ending.urls);
    } else {
      urls.clear();
    }
  }
};

std::shared_ptr<SavePanelPresenter> SavePanelPresenter::current() { return SavePanelBackend::current(); }

void SavePanelPresenter::install(std::shared_ptr<SavePanelPresenter> presenter) {
  SavePanelBackend::install(std::move(presenter));
}

SavePanel::SavePanel() : state_(std::make_shared<State>()) {}

SavePanel::~SavePanel() = default;

const std::string& SavePanel::title() const { return state_->title; }
void SavePanel::setTitle(std::string title) { state_->title = std::move(title); }
const std::string& SavePanel::prompt() const { return state_->prompt; }
void SavePanel::setPrompt(std::string prompt) { state_->prompt = std::move(prompt); }
const std::string& SavePanel::message() const { return state_->message; }
void SavePanel::setMessage(std::string message) { state_->message = std::move(message); }
const std::string& SavePanel::nameFieldLabel() const { return state_->nameFieldLabel; }
void SavePanel::setNameFieldLabel(std::string label) { state_->nameFieldLabel = std::move(label); }
const std::string& SavePanel::nameFieldStringValue() const { return state_->nameFieldStringValue; }
void SavePanel::setNameFieldStringValue(std::string name) { state_->nameFieldStringValue = std::move(name); }
const std::optional<URL>& SavePanel::directoryURL() const { return state_->directoryURL; }
void SavePanel::setDirectoryURL(std::optional<URL> url) { state_->directoryURL = std::move(url); }
// Joins the folder and the typed name into one file URL. Folder /tmp/notes with name a.txt gives
// /tmp/notes/a.txt, and a folder path already ending in a slash gets no second one. Without a
// folder, with a folder that is not a file URL, or with an empty name there is no item.
std::optional<URL> SavePanel::pointedAtItem() const {
  const auto& directory = state_->directoryURL;
  if (!directory || !directory->isFileURL() || state_->nameFieldStringValue.empty()) return std::nullopt;
  std::string path = directory->path();
  if (!path.ends_with('/')) path += '/';
  return URL::fileURLWithPath(path + state_->nameFieldStringValue);
}
const std::vector<UniformType>& SavePanel::allowedContentTypes() const { return state_->allowedContentTypes; }
void SavePanel::setAllowedContentTypes(std::vector<UniformType> types) {
  state_->allowedContentTypes = std::move(types);
}
bool SavePanel::canCreateDirectories() const { return state_->canCreateDirectories; }
void SavePanel::setCanCreateDirectories(bool can) { state_->canCreateDirectories = can; }
bool SavePanel::showsHiddenFiles() const { return state_->showsHiddenFiles; }
void SavePanel::setShowsHiddenFiles(bool shows) { state_->showsHiddenFiles = shows; }
bool SavePanel::showsTagField() const { return state_->showsTagField; }
void SavePanel::setShowsTagField(bool shows) { state_->showsTagField = shows; }
bool SavePanel::treatsFilePackagesAsDirectories() const { return state_->treatsFilePackagesAsDirectories; }
void SavePanel::setTreatsFilePackagesAsDirectories(bool treats) { state_->treatsFilePackagesAsDirectories = treats; }
bool SavePanel::awaitsAnswer() const { return state_->awaitsAnswer; }
void SavePanel::setAwaitsAnswer(bool awaits) { state_->awaitsAnswer = awaits; }

std::optional<URL> SavePanel::url() const {
  if (state_->urls.empty()) return std::nullopt;
  return state_->urls.front();
}

const std::vector<URL>& SavePanel::chosenURLs() const { return state_->urls; }

std::shared_ptr<Window> SavePanel::sheetParent() const { return state_->shown ? state_->sheetParent.lock() : nullptr; }

bool SavePanel::isShown() const { return state_->shown; }

ModalResponse SavePanel::runModal() {
  Ending ending = presentModal();
  const ModalResponse response = ending.response;
  // Stored before returning, so the caller can read url as soon as it has the response.
  state_->take(std::move(ending));
  return response;
}

void SavePanel::beginSheetModal(const std::shared_ptr<Window>& window, std::function<void(ModalResponse)> completion) {
  // start takes a null window to mean free-standing, so a sheet without a window has to be refused
  // here.
  if (!window) throw std::invalid_argument("a panel sheet needs a window");
  start(window, std::move(completion));
}

void SavePanel::begin(std::function<void(ModalResponse)> completion) { start(nullptr, std::move(completion)); }

void SavePanel::start(const std::shared_ptr<Window>& window, std::function<void(ModalResponse)> completion) {
  // Marked as shown before the presenter is called; set afterwards, it would overwrite the cleared
  // flag if the answer came during the call.
  state_->shown = true;
  state_->sheetParent = window;
  try {
    present(window, [state = state_, completion = std::move(completion)](Ending ending) {
      const ModalResponse response = ending.response;
      // State is settled before the completion runs, so the completion sees the new URLs, finds
      // the panel no longer shown and may begin it again.
      state->take(std::move(ending));
      if (completion) completion(response);
    });
  } catch (...) {
    // A presenter that throws has shown nothing, so both marks are undone before the error goes on
    // to the caller.
    state_->shown = false;
    state_->sheetParent.reset();
    throw;
  }
}

void SavePanel::ok() {
  if (state_->shown) endPresented(ModalResponse::OK);
}

void SavePanel::cancel() {
  if (state_->shown) endPresented(ModalResponse::cancel);
}

void SavePanel::endSheet(ModalResponse response) {
  if (state_->shown && !state_->sheetParent.expired()) endPresented(response);
}

SavePanel::Ending SavePanel::presentModal() {
  SavePanelResult result = SavePanelPresenter::current()->runModal(*this);
  Ending ending{.response = result.response, .urls = {}};
  // A save panel yields at most one URL, so the list ends up with one entry or none.
  if (result.url) ending.urls.push_back(std::move(*result.url));
  return ending;
}

void SavePanel::present(const std::shared_ptr<Window>& window, std::function<void(Ending)> ended) {
  SavePanelPresenter::current()->begin(*this, window, [ended = std::move(ended)](SavePanelResult result) {
    Ending ending{.response = result.response, .urls = {}};
    if (result.url) ending.urls.push_back(std::move(*result.url));
    ended(std::move(ending));
  });
}

void SavePanel::endPresented(ModalResponse response) { SavePanelPresenter::current()->end(*this, response); }

}  // namespace platform
