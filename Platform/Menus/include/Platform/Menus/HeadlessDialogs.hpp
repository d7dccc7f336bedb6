#pragma once
// The alert and open-panel presenters where no desktop backend runs. Nothing
// waits for a user: each alert or panel takes the next answer a test
// scripted, at once, and records what was shown.
//
//   auto alerts = std::make_shared<HeadlessAlertPresenter>();
//   AlertPresenter::install(alerts);
//   alerts->answerNext(AlertAnswer::pressing("Quit"));
//   ... code under test runs an alert ...
//   EXPECT_EQ(alerts->presented().at(0).messageText, "Unable to Start");
//
// Without a scripted answer an alert writes its texts to standard error and
// is answered with its first button, and a panel is cancelled, so that a
// headless run never hangs. A sheet or free-standing panel that awaits its
// answer (`SavePanel::awaitsAnswer`) instead stays shown until its `ok()`,
// `cancel()` or `endSheet` ends it, and a sheet alert that waits for an
// outside end (`Alert::waitsForOutsideEnd`) stays up until its window ends
// it, or its parent window closes (ending it with the abort response,
// -1001). A scripted answer the user could not give (a
// button the alert lacks, a checkbox or text field it does not show, more
// files than the panel allows) throws `DialogScriptError` from the call that showed the
// alert or panel, and is used up; a sheet then never ends.
//
// Sheets and free-standing panels end on the main actor's next turn. Thread
// safe.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "Platform/Menus/Alert.hpp"
#include "Platform/Menus/OpenPanel.hpp"
#include "Platform/Menus/SavePanel.hpp"

namespace platform {

/// A scripted answer that the alert or panel cannot take.
class DialogScriptError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

/// How an alert or panel was shown.
enum class DialogPresentation { modal, sheet, freeStanding };

/// What the user does with the next alert.
class AlertAnswer {
 public:
  /// Presses the button at `index` (0 for the first).
  static AlertAnswer pressing(std::size_t index) { return AlertAnswer(index); }
  /// Presses the first button titled `title`.
  static AlertAnswer pressing(std::string title) { return AlertAnswer(std::move(title)); }
  /// Ticks the suppression checkbox before pressing the button.
  AlertAnswer& tickingSuppressionButton() {
    ticksSuppressionButton_ = true;
    return *this;
  }
  /// Replaces the text of the alert's text field before pressing the button.
  AlertAnswer& typing(std::string text) {
    typedText_ = std::move(text);
    return *this;
  }

  const std::variant<std::size_t, std::string>& button() const { return button_; }
  bool ticksSuppressionButton() const { return ticksSuppressionButton_; }
  const std::optional<std::string>& typedText() const { return typedText_; }

 private:
  explicit AlertAnswer(std::variant<std::size_t, std::string> button) : button_(std::move(button)) {}
  std::variant<std::size_t, std::string> button_;
  bool ticksSuppressionButton_ = false;
  std::optional<std::string> typedText_;
};

/// An alert as it was shown, and how it ended.
struct PresentedAlert {
  AlertStyle style = AlertStyle::warning;
  std::string messageText;
  std::string informativeText;
  std::optional<Image> icon;
  std::vector<std::string> buttons;
  bool showsSuppressionButton = false;
  std::string suppressionButtonTitle;
  /// The text field as shown (its text before the user typed).
  std::optional<AlertTextField> accessoryTextField;
  DialogPresentation presentation = DialogPresentation::modal;
  /// The sheet's window (none for a modal alert).
  std::weak_ptr<Window> window;
  AlertResult result;
  /// Whether a scripted answer ended it (else its first button did, or it
  /// waited).
  bool scripted = false;
  /// The buttons with their key equivalents and highlight.
  std::vector<AlertButton> buttonItems;
  std::optional<AlertAccessoryView> accessoryView;
  /// Whether it waited for an outside end; `result` is then how that ended
  /// it (the first button until then).
  bool waited = false;
};

class HeadlessAlertPresenter final : public AlertPresenter,
                                     public std::enable_shared_from_this<HeadlessAlertPresenter> {
 public:
  AlertResult runModal(const Alert& alert) override;
  void beginSheet(const Alert& alert, const std::shared_ptr<Window>& window,
                  std::function<void(AlertResult)> ended) override;

  /// Adds the answer for the next alert not yet answered (answers are taken
  /// in order).
  void answerNext(AlertAnswer answer);
  /// The scripted answers not yet taken.
  std::size_t pendingAnswers() const;
  /// The alerts shown so far, in order.
  std::vector<PresentedAlert> presented() const;

 private:
  PresentedAlert presentedAs(const Alert& alert, DialogPresentation presentation,
                             const std::shared_ptr<Window>& window);
  PresentedAlert answer(const Alert& alert, DialogPresentation presentation, const std::shared_ptr<Window>& window);
  void hold(const Alert& alert, const std::shared_ptr<Window>& window, std::function<void(AlertResult)> ended);

  mutable std::mutex mutex_;
  std::deque<AlertAnswer> answers_;
  std::vector<PresentedAlert> presented_;
};

/// What the two headless panel presenters share: the scripted answers,
/// taken in order, the panels shown, and the ones that await their answer
/// until `end`. A presenter says how it records a panel (`shownAs`), what a
/// scripted answer makes of it (`scriptedResult`, which throws
/// `DialogScriptError` for an answer the panel cannot take) and what `end`
/// answers (`endedResult`).
template <class Panel, class Result, class Presented, class Answer, class Presenter>
class HeadlessPanelPresenter : public Presenter {
 public:
  Result runModal(const Panel& panel) override;
  void begin(const Panel& panel, const std::shared_ptr<Window>& window,
             std::function<void(Result)> ended) override;
  void end(const Panel& panel, ModalResponse response) override;

  /// Adds the answer for the next panel not yet answered (answers are taken
  /// in order).
  void answerNext(Answer answer);
  /// The scripted answers not yet taken.
  std::size_t pendingAnswers() const;
  /// The panels shown so far, in order.
  std::vector<Presented> presented() const;

 protected:
  virtual Presented shownAs(const Panel& panel, DialogPresentation presentation,
                            const std::shared_ptr<Window>& window) const = 0;
  virtual Result scriptedResult(const Answer& answer, const Presented& shown) const = 0;
  virtual Result endedResult(const Panel& panel, ModalResponse response) const = 0;

 private:
  /// Records the panel and takes its answer; a panel that awaits its answer
  /// and has none scripted keeps `*waitingEnded` (when given) until `end`.
  Presented answer(const Panel& panel, DialogPresentation presentation, const std::shared_ptr<Window>& window,
                   std::function<void(Result)>* waitingEnded);

  struct Waiting {
    const Panel* panel;
    std::size_t index;  // in presented_
    std::function<void(Result)> ended;
  };

  mutable std::mutex mutex_;
  std::deque<Answer> answers_;
  std::vector<Presented> presented_;
  std::vector<Waiting> waiting_;
};

/// What the user does with the next open panel.
class OpenPanelAnswer {
 public:
  /// Chooses `urls` (file URLs) and presses OK.
  static OpenPanelAnswer choosing(std::vector<URL> urls) { return OpenPanelAnswer(std::move(urls)); }
  /// Presses cancel.
  static OpenPanelAnswer cancelling() { return OpenPanelAnswer(std::nullopt); }

  /// The chosen URLs, or none for a cancel.
  const std::optional<std::vector<URL>>& urls() const { return urls_; }

 private:
  explicit OpenPanelAnswer(std::optional<std::vector<URL>> urls) : urls_(std::move(urls)) {}
  std::optional<std::vector<URL>> urls_;
};

/// An open panel as it was shown, and how it ended.
struct PresentedOpenPanel {
  bool allowsMultipleSelection = false;
  bool canChooseFiles = true;
  bool canChooseDirectories = false;
  DialogPresentation presentation = DialogPresentation::modal;
  /// The sheet's window (none unless shown as a sheet).
  std::weak_ptr<Window> window;
  OpenPanelResult result;
  /// Whether a scripted answer ended it (else it was cancelled, or ended
  /// while it awaited its answer).
  bool scripted = false;
  /// Whether it is still shown, awaiting its answer.
  bool awaitingAnswer = false;
};

class HeadlessOpenPanelPresenter final
    : public HeadlessPanelPresenter<OpenPanel, OpenPanelResult, PresentedOpenPanel, OpenPanelAnswer,
                                    OpenPanelPresenter> {
 protected:
  PresentedOpenPanel shownAs(const OpenPanel& panel, DialogPresentation presentation,
                             const std::shared_ptr<Window>& window) const override;
  OpenPanelResult scriptedResult(const OpenPanelAnswer& answer, const PresentedOpenPanel& shown) const override;
  /// OK chooses the item the panel's folder and name field point at (none
  /// with an empty name field or no folder).
  OpenPanelResult endedResult(const OpenPanel& panel, ModalResponse response) const override;
};

/// What the user does with the next save panel.
class SavePanelAnswer {
 public:
  /// Chooses `url` (a file URL) and presses OK.
  static SavePanelAnswer saving(URL url) { return SavePanelAnswer(std::move(url)); }
  /// Presses cancel.
  static SavePanelAnswer cancelling() { return SavePanelAnswer(std::nullopt); }

  /// The chosen URL, or none for a cancel.
  const std::optional<URL>& url() const { return url_; }

 private:
  explicit SavePanelAnswer(std::optional<URL> url) : url_(std::move(url)) {}
  std::optional<URL> url_;
};

/// A save panel as it was shown, and how it ended.
struct PresentedSavePanel {
  std::string title;
  std::string nameFieldStringValue;
  std::optional<URL> directoryURL;
  DialogPresentation presentation = DialogPresentation::modal;
  /// The sheet's window (none unless shown as a sheet).
  std::weak_ptr<Window> window;
  SavePanelResult result;
  /// Whether a scripted answer ended it.
  bool scripted = false;
  /// Whether it is still shown, awaiting its answer.
  bool awaitingAnswer = false;
};

class HeadlessSavePanelPresenter final
    : public HeadlessPanelPresenter<SavePanel, SavePanelResult, PresentedSavePanel, SavePanelAnswer,
                                    SavePanelPresenter> {
 protected:
  PresentedSavePanel shownAs(const SavePanel& panel, DialogPresentation presentation,
                             const std::shared_ptr<Window>& window) const override;
  SavePanelResult scriptedResult(const SavePanelAnswer& answer, const PresentedSavePanel& shown) const override;
  /// OK saves to the panel's folder and name field (no destination with an
  /// empty name field or no folder).
  SavePanelResult endedResult(const SavePanel& panel, ModalResponse response) const override;
};

}  // namespace platform
