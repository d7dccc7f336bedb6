/*
 * Keeps an alert's settings in a shared state block and shows it through the installed presenter,
 * either blocking or as a sheet. Both ways make sure there is a button, mark the alert's window as
 * shown, call the presenter, and on an answer mark the window ended before the checkbox state and
 * typed text are copied back. The sheet's completion holds the state block itself, so the `Alert`
 * object may be gone when the answer comes. In between, the window passes closes and checkbox
 * changes from outside to the hooks its presenter placed there.
 */
#include "Platform/Menus/Alert.hpp"

#include <stdexcept>
#include <utility>

#include "Platform/InstalledBackend.hpp"
#include "Platform/Menus/HeadlessDialogs.hpp"

namespace platform {

namespace {
using AlertBackend = InstalledBackend<AlertPresenter, HeadlessAlertPresenter>;
constexpr const char* defaultButtonTitle = "OK";
// `addButton` compares titles with this text exactly, so a translated "Cancel" gets no Escape key
// by itself; `setButtonKeyEquivalent` can give it one.
constexpr const char* cancelButtonTitle = "Cancel";
}  // namespace

struct Alert::State {
  AlertStyle style = AlertStyle::warning;
  std::string messageText;
  std::string informativeText;
  std::optional<Image> icon;
  std::vector<std::string> buttons;
  // Runs parallel to `buttons`: `addButton` appends to both, so one index names the same button in
  // either list.
  std::vector<AlertButton> buttonItems;  // the titles of `buttons` with their keys
  bool showsSuppressionButton = false;
  std::string suppressionButtonTitle = "Do not show this message again";
  ControlStateValue suppressionButtonState = ControlStateValue::off;
  std::optional<AlertTextField> accessoryTextField;
  std::optional<AlertAccessoryView> accessoryView;
  bool waitsForOutsideEnd = false;
  std::shared_ptr<AlertWindow> window = std::make_shared<AlertWindow>();

  // Copies the answer back into the settings. The field's text changes only when the alert still
  // has a field and the presenter answered with a text; otherwise the old text stays.
  void take(const AlertResult& result) {
    suppressionButtonState = result.suppressionButtonState;
    if (accessoryTextField && result.accessoryText) accessoryTextField->stringValue = *result.accessoryText;
  }
};

std::shared_ptr<AlertPresenter> AlertPresenter::current() { return AlertBackend::current(); }

void AlertPresenter::install(std::shared_ptr<AlertPresenter> presenter) { AlertBackend::install(std::move(presenter)); }

Alert::Alert() : state_(std::make_shared<State>()) {}

Alert::~Alert() = default;

AlertStyle Alert::alertStyle() const { return state_->style; }
void Alert::setAlertStyle(AlertStyle style) { state_->style = style; }
const std::string& Alert::messageText() const { return state_->messageText; }
void Alert::setMessageText(std::string text) { state_->messageText = std::move(text); }
const std::string& Alert::informativeText() const { return state_->informativeText; }
void Alert::setInformativeText(std::string text) { state_->informativeText = std::move(text); }
const std::optional<Image>& Alert::icon() const { return state_->icon; }
void Alert::setIcon(std::optional<Image> icon) { state_->icon = std::move(icon); }
// The position is tested before the title: "Save", "Cancel", "Delete" get Return, Escape and no
// key, while a "Cancel" added first gets Return.
void Alert::addButton(std::string title) {
  AlertButton button{.title = title, .keyEquivalent = {}, .highlighted = false};
  if (state_->buttons.empty()) {
    button.keyEquivalent = alertReturnKeyEquivalent;
  } else if (title == cancelButtonTitle) {
    button.keyEquivalent = alertEscapeKeyEquivalent;
  }
  state_->buttons.push_back(std::move(title));
  state_->buttonItems.push_back(std::move(button));
}
const std::vector<std::string>& Alert::buttons() const { return state_->buttons; }
// An index past the last button throws `std::out_of_range`, here and in the two setters below.
const AlertButton& Alert::button(std::size_t index) const { return state_->buttonItems.at(index); }
void Alert::setButtonKeyEquivalent(std::size_t index, std::string keyEquivalent) {
  state_->buttonItems.at(index).keyEquivalent = std::move(keyEquivalent);
}
void Alert::setButtonHighlighted(std::size_t index, bool highlighted) {
  state_->buttonItems.at(index).highlighted = highlighted;
}
bool Alert::showsSuppressionButton() const { return state_->showsSuppressionButton; }
void Alert::setShowsSuppressionButton(bool shows) { state_->showsSuppressionButton = shows; }
const std::string& Alert::suppressionButtonTitle() const { return state_->suppressionButtonTitle; }
void Alert::setSuppressionButtonTitle(std::string title) { state_->suppressionButtonTitle = std::move(title); }
ControlStateValue Alert::suppressionButtonState() const { return state_->suppressionButtonState; }
void Alert::setSuppressionButtonState(ControlStateValue state) {
  state_->suppressionButtonState = state;
  AlertWindow& window = *state_->window;
  if (window.visible_ && window.presentation_.showSuppressionButtonState) {
    // Called through a copy, so the hook outlives its own call even if that call clears the
    // window's presentation.
    auto show = window.presentation_.showSuppressionButtonState;
    show(state);
  }
}

const std::optional<AlertTextField>& Alert::accessoryTextField() const { return state_->accessoryTextField; }
void Alert::setAccessoryTextField(std::optional<AlertTextField> field) {
  // An alert has a text field or an accessory view, not both: setting one drops the other, while
  // passing none leaves the other alone.
  if (field) state_->accessoryView.reset();
  state_->accessoryTextField = std::move(field);
}
const std::optional<AlertAccessoryView>& Alert::accessoryView() const { return state_->accessoryView; }
void Alert::setAccessoryView(std::optional<AlertAccessoryView> view) {
  if (view) state_->accessoryTextField.reset();
  state_->accessoryView = std::move(view);
}
bool Alert::waitsForOutsideEnd() const { return state_->waitsForOutsideEnd; }
void Alert::setWaitsForOutsideEnd(bool waits) { state_->waitsForOutsideEnd = waits; }
const std::shared_ptr<AlertWindow>& Alert::window() const { return state_->window; }

// The added button stays in the alert: after a first run without buttons, a later `addButton`
// makes the second button, not the first.
void Alert::addDefaultButtonIfNone() {
  if (state_->buttons.empty()) addButton(defaultButtonTitle);
}

ModalResponse Alert::runModal() {
  addDefaultButtonIfNone();
  // Must come before the presenter is called: `shown` clears the hooks, and would wipe those a
  // presenter sets while it begins the alert.
  state_->window->shown(nullptr);
  AlertResult result;
  try {
    result = AlertPresenter::current()->runModal(*this);
  } catch (...) {
    // Without this a throwing presenter would leave the window marked as visible.
    state_->window->ended();
    throw;
  }
  state_->window->ended();
  state_->take(result);
  return result.response;
}

void Alert::beginSheetModal(const std::shared_ptr<Window>& window, std::function<void(ModalResponse)> completion) {
  if (!window) throw std::invalid_argument("an alert sheet needs a window");
  addDefaultButtonIfNone();
  state_->window->shown(window);
  try {
    AlertPresenter::current()->beginSheet(
        *this, window, [state = state_, completion = std::move(completion)](AlertResult result) {
          // The window ends before the completion runs, so a completion that shows the same alert
          // again does not have its new hooks cleared afterwards.
          state->window->ended();
          state->take(result);
          if (completion) completion(result.response);
        });
  } catch (...) {
    state_->window->ended();
    throw;
  }
}

// MARK: - The alert's window

std::shared_ptr<Window> AlertWindow::sheetParent() const { return visible_ ? sheetParent_.lock() : nullptr; }

void AlertWindow::endSheet(ModalResponse response) {
  // An alert run with `runModal` has no parent, so this does nothing for it; `close` is what
  // reaches a modal one.
  if (sheetParent()) close(response);
}

void AlertWindow::close(ModalResponse response) {
  // Nothing happens before the presenter has placed its `end` hook, or if it places none.
  if (!visible_ || !presentation_.end) return;
  // The presenter may end the alert inside this call: keep its hook alive.
  auto end = presentation_.end;
  end(response);
}

void AlertWindow::shown(const std::shared_ptr<Window>& sheetParent) {
  sheetParent_ = sheetParent;
  visible_ = true;
  presentation_ = {};
}

void AlertWindow::ended() {
  sheetParent_.reset();
  visible_ = false;
  presentation_ = {};
}

}  // namespace platform
