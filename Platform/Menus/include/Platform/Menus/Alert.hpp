#pragma once
// Alerts: a message, an informative text, an icon and buttons, optionally a
// suppression checkbox ("do not show this again"), run modally or as a sheet
// on a window.
//
//   Alert alert;
//   alert.setAlertStyle(AlertStyle::critical);
//   alert.setMessageText("Unable to Start");
//   alert.addButton("Quit");
//   if (alert.runModal() == ModalResponse::alertFirstButtonReturn) { ... }
//
// A button answers `ModalResponse::alertButtonReturn(index)` (1000 for the
// first). An alert run without buttons gets one titled "OK" first. An alert
// may show a one-line text field under its texts (its accessory view), as a
// prompt does; once the alert has ended the field holds the user's text.
//
// The installed `AlertPresenter` shows the alert: a desktop backend installs
// its own; until then the headless one (HeadlessDialogs.hpp) answers from a
// test's script. A sheet's completion runs on the main actor after the
// sheet has ended, never inside `beginSheetModal`.
//
// Alerts are used on the main thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Geometry/Geometry.hpp"
#include "Platform/Image/Image.hpp"
#include "Platform/Menus/Menu.hpp"
#include "Platform/Menus/ModalResponse.hpp"

namespace platform {

class Window;

enum class AlertStyle : std::int64_t { warning = 0, informational = 1, critical = 2 };

/// A one-line text field shown as an alert's accessory view: its frame (in
/// the accessory's own coordinates) and its text.
struct AlertTextField {
  CGRect frame;
  std::string stringValue;

  friend bool operator==(const AlertTextField&, const AlertTextField&) = default;
};

class Alert {
 public:
  Alert();
  Alert(const Alert&) = delete;
  Alert& operator=(const Alert&) = delete;
  ~Alert();

  AlertStyle alertStyle() const;
  void setAlertStyle(AlertStyle style);
  const std::string& messageText() const;
  void setMessageText(std::string text);
  const std::string& informativeText() const;
  void setInformativeText(std::string text);
  /// The icon; none shows the application's icon.
  const std::optional<Image>& icon() const;
  void setIcon(std::optional<Image> icon);

  /// Adds a button after the others (the first is the default button).
  void addButton(std::string title);
  /// The buttons' titles, first to last.
  const std::vector<std::string>& buttons() const;

  /// Whether the alert shows its suppression checkbox (false at first).
  bool showsSuppressionButton() const;
  void setShowsSuppressionButton(bool shows);
  /// The checkbox's title ("Do not show this message again" at first).
  const std::string& suppressionButtonTitle() const;
  void setSuppressionButtonTitle(std::string title);
  /// Whether the checkbox is ticked (`on`) or not (`off`, at first); the
  /// user's choice once the alert has ended.
  ControlStateValue suppressionButtonState() const;
  void setSuppressionButtonState(ControlStateValue state);

  /// The text field shown under the texts (none at first); once the alert
  /// has ended, its `stringValue` is the text the user left in it.
  const std::optional<AlertTextField>& accessoryTextField() const;
  void setAccessoryTextField(std::optional<AlertTextField> field);

  /// Shows the alert and returns the response of the button that ended it.
  ModalResponse runModal();
  /// Shows the alert as a sheet on `window` and returns at once; when a
  /// button ends it, `completion` (may be empty) gets that button's response
  /// on the main actor. A null window throws `std::invalid_argument`.
  void beginSheetModal(const std::shared_ptr<Window>& window, std::function<void(ModalResponse)> completion);

 private:
  struct State;
  void addDefaultButtonIfNone();
  std::shared_ptr<State> state_;  // shared with a sheet until it ends
};

/// How an alert ended: the button's response and the suppression checkbox.
struct AlertResult {
  ModalResponse response;
  ControlStateValue suppressionButtonState = ControlStateValue::off;
  /// The accessory text field's text when the alert ended (none without a
  /// field).
  std::optional<std::string> accessoryText;
};

/// Shows alerts; one is installed per process.
class AlertPresenter {
 public:
  virtual ~AlertPresenter() = default;

  /// The installed presenter (a headless one until another is installed).
  static std::shared_ptr<AlertPresenter> current();
  /// Installs `presenter`; null brings a fresh headless one back.
  static void install(std::shared_ptr<AlertPresenter> presenter);

  /// Shows `alert` (which has at least one button) until a button ends it.
  virtual AlertResult runModal(const Alert& alert) = 0;
  /// Shows `alert` as a sheet on `window` and returns at once; calls `ended`
  /// once on the main actor when a button ends it. The alert's contents are
  /// read before this returns.
  virtual void beginSheet(const Alert& alert, const std::shared_ptr<Window>& window,
                          std::function<void(AlertResult)> ended) = 0;
};

}  // namespace platform
