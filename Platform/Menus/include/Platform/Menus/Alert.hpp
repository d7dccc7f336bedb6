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
// first). An alert run without buttons gets one titled "OK" first. Each
// button has a key equivalent: the first gets Return ("\r") and a later one
// titled "Cancel" Escape ("\x1b") when added; callers may move them and
// highlight a button. An alert may show one accessory under its texts: a
// one-line text field, as a prompt does (once the alert has ended the field
// holds the user's text), or an empty view that only widens the text column.
//
// While shown, the alert's window (`window()`) knows the window it is
// attached to as a sheet, and ends the alert from outside (`endSheet`,
// `close`) as a button would.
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

/// One of an alert's buttons: its title, the key that presses it (a
/// one-character text such as "\r" for Return or "\x1b" for Escape; empty for
/// none) and whether it is drawn highlighted.
struct AlertButton {
  std::string title;
  std::string keyEquivalent;
  bool highlighted = false;

  friend bool operator==(const AlertButton&, const AlertButton&) = default;
};

/// The key equivalents the platform gives a default and a cancel button.
inline constexpr const char* alertReturnKeyEquivalent = "\r";
inline constexpr const char* alertEscapeKeyEquivalent = "\x1b";

/// An empty accessory view: its frame's width widens the text column.
struct AlertAccessoryView {
  CGRect frame;

  friend bool operator==(const AlertAccessoryView&, const AlertAccessoryView&) = default;
};

/// The window an alert shows in. It knows where the alert is shown and ends
/// it from outside; a presenter says how to take its dialog down
/// (`setPresentation`). Main thread.
class AlertWindow {
 public:
  /// What a presenter does for a shown alert: `end` takes the dialog down
  /// and ends the run with the response given, as a button would (the
  /// presenter calls its completion once, on a later turn, as usual);
  /// `showSuppressionButtonState` shows a checkbox state set while shown.
  /// Either may be empty.
  struct Presentation {
    std::function<void(ModalResponse)> end;
    std::function<void(ControlStateValue)> showSuppressionButtonState;
  };

  /// The window the alert is attached to as a sheet; null when it is not
  /// shown as one (a modal alert, not shown yet, or ended).
  std::shared_ptr<Window> sheetParent() const;
  /// Whether the alert is shown and has not ended.
  bool isVisible() const { return visible_; }
  /// Ends the sheet with `response`, as its parent ending it would; nothing
  /// when the alert is not attached as a sheet.
  void endSheet(ModalResponse response);
  /// Closes the window; the run or sheet it showed ends with `response`.
  /// Nothing when the alert is not shown.
  void close(ModalResponse response);

  /// For presenters: how to act on the alert they show (replaces the one
  /// given before; the window forgets it when the alert ends).
  void setPresentation(Presentation presentation) { presentation_ = std::move(presentation); }

 private:
  friend class Alert;
  void shown(const std::shared_ptr<Window>& sheetParent);
  void ended();

  std::weak_ptr<Window> sheetParent_;
  bool visible_ = false;
  Presentation presentation_;
};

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

  /// Adds a button after the others (the first is the default button and
  /// gets Return; a later one titled "Cancel" gets Escape).
  void addButton(std::string title);
  /// The buttons' titles, first to last.
  const std::vector<std::string>& buttons() const;
  /// The button at `index` (throws `std::out_of_range` past the last).
  const AlertButton& button(std::size_t index) const;
  /// Sets the key equivalent of the button at `index` (empty: none).
  void setButtonKeyEquivalent(std::size_t index, std::string keyEquivalent);
  /// Draws the button at `index` highlighted or not.
  void setButtonHighlighted(std::size_t index, bool highlighted);

  /// Whether the alert shows its suppression checkbox (false at first).
  bool showsSuppressionButton() const;
  void setShowsSuppressionButton(bool shows);
  /// The checkbox's title ("Do not show this message again" at first).
  const std::string& suppressionButtonTitle() const;
  void setSuppressionButtonTitle(std::string title);
  /// Whether the checkbox is ticked (`on`) or not (`off`, at first); the
  /// user's choice once the alert has ended. Set while the alert is shown,
  /// the shown checkbox changes too.
  ControlStateValue suppressionButtonState() const;
  void setSuppressionButtonState(ControlStateValue state);

  /// The text field shown under the texts (none at first); once the alert
  /// has ended, its `stringValue` is the text the user left in it. Setting
  /// one removes the accessory view.
  const std::optional<AlertTextField>& accessoryTextField() const;
  void setAccessoryTextField(std::optional<AlertTextField> field);
  /// The empty view shown under the texts (none at first). Setting one
  /// removes the text field.
  const std::optional<AlertAccessoryView>& accessoryView() const;
  void setAccessoryView(std::optional<AlertAccessoryView> view);

  /// Whether the alert, shown as a sheet where nobody answers (a headless
  /// run without a scripted answer), stays up until its window ends it,
  /// rather than taking its first button at once (false at first). A modal
  /// run never waits; a desktop backend's user answers either way.
  bool waitsForOutsideEnd() const;
  void setWaitsForOutsideEnd(bool waits);

  /// The window the alert shows in (the same one for the alert's life).
  const std::shared_ptr<AlertWindow>& window() const;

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
