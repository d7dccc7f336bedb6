#include "Platform/Menus/Alert.hpp"

#include <stdexcept>
#include <utility>

#include "Platform/InstalledBackend.hpp"
#include "Platform/Menus/HeadlessDialogs.hpp"

namespace platform {

namespace {
using AlertBackend = InstalledBackend<AlertPresenter, HeadlessAlertPresenter>;
constexpr const char* defaultButtonTitle = "OK";
}  // namespace

struct Alert::State {
  AlertStyle style = AlertStyle::warning;
  std::string messageText;
  std::string informativeText;
  std::optional<Image> icon;
  std::vector<std::string> buttons;
  bool showsSuppressionButton = false;
  std::string suppressionButtonTitle = "Do not show this message again";
  ControlStateValue suppressionButtonState = ControlStateValue::off;
  std::optional<AlertTextField> accessoryTextField;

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
void Alert::addButton(std::string title) { state_->buttons.push_back(std::move(title)); }
const std::vector<std::string>& Alert::buttons() const { return state_->buttons; }
bool Alert::showsSuppressionButton() const { return state_->showsSuppressionButton; }
void Alert::setShowsSuppressionButton(bool shows) { state_->showsSuppressionButton = shows; }
const std::string& Alert::suppressionButtonTitle() const { return state_->suppressionButtonTitle; }
void Alert::setSuppressionButtonTitle(std::string title) { state_->suppressionButtonTitle = std::move(title); }
ControlStateValue Alert::suppressionButtonState() const { return state_->suppressionButtonState; }
void Alert::setSuppressionButtonState(ControlStateValue state) { state_->suppressionButtonState = state; }

const std::optional<AlertTextField>& Alert::accessoryTextField() const { return state_->accessoryTextField; }
void Alert::setAccessoryTextField(std::optional<AlertTextField> field) {
  state_->accessoryTextField = std::move(field);
}

void Alert::addDefaultButtonIfNone() {
  if (state_->buttons.empty()) state_->buttons.emplace_back(defaultButtonTitle);
}

ModalResponse Alert::runModal() {
  addDefaultButtonIfNone();
  const AlertResult result = AlertPresenter::current()->runModal(*this);
  state_->take(result);
  return result.response;
}

void Alert::beginSheetModal(const std::shared_ptr<Window>& window, std::function<void(ModalResponse)> completion) {
  if (!window) throw std::invalid_argument("an alert sheet needs a window");
  addDefaultButtonIfNone();
  AlertPresenter::current()->beginSheet(
      *this, window, [state = state_, completion = std::move(completion)](AlertResult result) {
        state->take(result);
        if (completion) completion(result.response);
      });
}

}  // namespace platform
