/*
 * Answers alerts and panels without a user, from queues of scripted answers, and keeps a record of
 * those it answered or holds open. With an empty queue an alert answers with its first button and
 * reports that on stderr, and a panel is cancelled, unless it asks to stay up until it is ended
 * from outside. A scripted answer is checked against what is shown, and one that does not fit
 * throws `DialogScriptError`. Completions are posted to the main queue, so they do not run inside
 * the call that begins or ends a dialog. The mutex guards the queues and the records.
 */
#include "Platform/Menus/HeadlessDialogs.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"

namespace platform {

namespace {

/// What a window posts as it closes, and the response of a sheet whose
/// parent closed (the windows' abort response).
constexpr const char* windowWillCloseNotificationName = "NSWindowWillCloseNotification";
constexpr std::int64_t parentClosedResponse = -1001;

constexpr const char* styleName(AlertStyle style) {
  switch (style) {
    case AlertStyle::warning:
      return "warning";
    case AlertStyle::informational:
      return "informational";
    case AlertStyle::critical:
      return "critical";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so compilers that
  // check enum switches can point out a newly added style.
  return "unknown";
}

std::string quotedList(const std::vector<std::string>& texts) {
  std::string joined;
  for (const auto& text : texts) {
    // After the first text `joined` holds at least its two quotes, so an empty title is still
    // separated: "" and "OK" give `"", "OK"`.
    if (!joined.empty()) joined += ", ";
    joined += "\"" + text + "\"";
  }
  return joined;
}

/// What an unanswered alert tells whoever watches a headless run.
void reportUnanswered(const PresentedAlert& alert) {
  std::string text = "Alert without a scripted answer (" + std::string(styleName(alert.style)) +
                     "): " + alert.messageText + "\n";
  if (!alert.informativeText.empty()) text += alert.informativeText + "\n";
  // `front()` needs at least one button; `Alert` adds its default one before it calls a presenter.
  text += "Buttons: " + quotedList(alert.buttons) + "; answered with \"" + alert.buttons.front() + "\"\n";
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

std::string describe(const Alert& alert) {
  return "the alert \"" + alert.messageText() + "\" with the buttons " + quotedList(alert.buttons());
}

}  // namespace

// MARK: - Alerts

PresentedAlert HeadlessAlertPresenter::presentedAs(const Alert& alert, DialogPresentation presentation,
                                                   const std::shared_ptr<Window>& window) {
  // The record is a copy of the alert's settings, so later changes to the alert do not alter what
  // a test reads from `presented()`.
  std::vector<AlertButton> buttons;
  for (std::size_t index = 0; index < alert.buttons().size(); ++index) buttons.push_back(alert.button(index));
  // The result starts as the unscripted answer: first button, checkbox as the alert has it, text
  // as the field has it. A script then overwrites just the parts it names, so one that only
  // presses a button keeps the alert's own text and checkbox.
  return PresentedAlert{
      .style = alert.alertStyle(),
      .messageText = alert.messageText(),
      .informativeText = alert.informativeText(),
      .icon = alert.icon(),
      .buttons = alert.buttons(),
      .showsSuppressionButton = alert.showsSuppressionButton(),
      .suppressionButtonTitle = alert.suppressionButtonTitle(),
      .accessoryTextField = alert.accessoryTextField(),
      .presentation = presentation,
      .window = window,
      .result = {.response = ModalResponse::alertFirstButtonReturn,
                 .suppressionButtonState = alert.suppressionButtonState(),
                 .accessoryText = alert.accessoryTextField()
                                      ? std::optional<std::string>(alert.accessoryTextField()->stringValue)
                                      : std::nullopt},
      .scripted = false,
      .buttonItems = std::move(buttons),
      .accessoryView = alert.accessoryView(),
      .waited = false,
  };
}

PresentedAlert HeadlessAlertPresenter::answer(const Alert& alert, DialogPresentation presentation,
                                              const std::shared_ptr<Window>& window) {
  PresentedAlert shown = presentedAs(alert, presentation, window);
  std::unique_lock lock(mutex_);
  if (answers_.empty()) {
    presented_.push_back(shown);
    // Released before writing to stderr, so that other users of the queues do not wait on output.
    // `shown` is a local copy and needs no lock.
    lock.unlock();
    reportUnanswered(shown);
    return shown;
  }
  // Taken off the queue before it is checked: an answer that does not fit is used up, and since
  // the record is added last, an alert that throws below leaves none.
  const AlertAnswer scripted = std::move(answers_.front());
  answers_.pop_front();

  std::size_t index = 0;
  if (const auto* wanted = std::get_if<std::size_t>(&scripted.button())) {
    // Counted from 0: with two buttons, 0 and 1 are accepted and 2 throws.
    if (*wanted >= shown.buttons.size()) {
      throw DialogScriptError("the scripted answer presses button " + std::to_string(*wanted) + " (counted from 0) of " +
                              describe(alert));
    }
    index = *wanted;
  } else {
    const std::string& title = std::get<std::string>(scripted.button());
    // Titles must match exactly; of two buttons with the same title the first is pressed.
    const auto found = std::find(shown.buttons.begin(), shown.buttons.end(), title);
    if (found == shown.buttons.end()) {
      throw DialogScriptError("the scripted answer presses the button \"" + title + "\", which is not one of " +
                              describe(alert));
    }
    index = static_cast<std::size_t>(found - shown.buttons.begin());
  }
  // A script can only tick the box. One that does not tick it leaves the state the alert came
  // with, even if that is on.
  if (scripted.ticksSuppressionButton()) {
    if (!shown.showsSuppressionButton) {
      throw DialogScriptError("the scripted answer ticks the suppression checkbox, which is not shown by " +
                              describe(alert));
    }
    shown.result.suppressionButtonState = ControlStateValue::on;
  }
  if (scripted.typedText()) {
    if (!shown.accessoryTextField) {
      throw DialogScriptError("the scripted answer types into a text field, which is not shown by " +
                              describe(alert));
    }
    // Only the result gets the typed text; the recorded field keeps the text it was shown with.
    shown.result.accessoryText = *scripted.typedText();
  }
  shown.result.response = ModalResponse::alertButtonReturn(index);
  shown.scripted = true;
  presented_.push_back(shown);
  return shown;
}

AlertResult HeadlessAlertPresenter::runModal(const Alert& alert) {
  return answer(alert, DialogPresentation::modal, nullptr).result;
}

void HeadlessAlertPresenter::beginSheet(const Alert& alert, const std::shared_ptr<Window>& window,
                                        std::function<void(AlertResult)> ended) {
  // A queued answer wins over waiting: the alert is held only when the script is empty.
  if (alert.waitsForOutsideEnd() && pendingAnswers() == 0) {
    hold(alert, window, std::move(ended));
    return;
  }
  // The answer is worked out inside this call, so a script that does not fit throws to whoever
  // began the sheet and no completion is posted. Only the completion is put off.
  const AlertResult result = answer(alert, DialogPresentation::sheet, window).result;
  DispatchQueue::main().async([ended = std::move(ended), result] {
    if (ended) ended(result);
  });
}

// Leaves the alert up and hands its window two hooks, one that ends it and one that follows its
// checkbox. The alert then ends by the first of a close from outside or the closing of its parent
// window.
void HeadlessAlertPresenter::hold(const Alert& alert, const std::shared_ptr<Window>& window,
                                  std::function<void(AlertResult)> ended) {
  PresentedAlert shown = presentedAs(alert, DialogPresentation::sheet, window);
  shown.waited = true;
  std::size_t index = 0;
  {
    std::lock_guard lock(mutex_);
    // The position of this alert's record, taken before the push. The end hook below writes the
    // final result there; until then the record shows the unscripted answer.
    index = presented_.size();
    presented_.push_back(shown);
  }
  std::fputs(("Alert without a scripted answer (" + std::string(styleName(shown.style)) + "): " + shown.messageText +
              "\nLeft up until it is ended from outside\n")
                 .c_str(),
             stderr);
  std::fflush(stderr);

  // What the alert would answer now (the checkbox follows the alert's own),
  // and the watch on its parent, whose close ends it as an abort.
  struct Waiting {
    AlertResult result;
    // The first end wins. The window stays visible until the posted completion runs, so a second
    // close or the parent's closing can still arrive in between and must not answer twice.
    bool finished = false;
    std::optional<NotificationObserverToken> parentWatch;
  };
  // Shared by both hooks, so a checkbox changed while the alert is up is part of the answer it
  // ends with.
  auto waiting = std::make_shared<Waiting>();
  waiting->result = shown.result;
  // Held by shared pointer because its owner changes: after this call the hook in the alert's
  // window keeps it alive, and the parent watch refers to it weakly. Clearing the window's hooks
  // thus releases it, with the completion it holds.
  auto end = std::make_shared<std::function<void(ModalResponse)>>(
      [this, weakSelf = weak_from_this(), index, waiting, ended = std::move(ended)](ModalResponse response) {
        if (waiting->finished) return;
        waiting->finished = true;
        // Stops the watch on the parent; the token is taken out first, so it is used once.
        if (auto token = std::exchange(waiting->parentWatch, std::nullopt)) {
          NotificationCenter::defaultCenter()->removeObserver(*token);
        }
        // Only the response is replaced; the checkbox state and text gathered so far stay.
        waiting->result.response = response;
        // Another presenter may have been installed and this one released while the alert was up.
        // `this` is used only once the lock on `weakSelf` succeeds; otherwise the record is
        // skipped and the completion still follows.
        if (auto self = weakSelf.lock()) {
          std::lock_guard lock(mutex_);
          if (index < presented_.size()) presented_[index].result = waiting->result;
        }
        // Posted even though the alert may end long after it began, so whoever closes it does not
        // run the completion inside that call.
        DispatchQueue::main().async([ended, result = waiting->result] {
          if (ended) ended(result);
        });
      });
  // Limited to notifications about this window, so another window's closing leaves the alert up.
  waiting->parentWatch = NotificationCenter::defaultCenter()->addObserver(
      NotificationName(windowWillCloseNotificationName), NotificationObject(window.get()),
      [weakEnd = std::weak_ptr(end)](const Notification&) {
        if (auto ending = weakEnd.lock()) (*ending)(ModalResponse{parentClosedResponse});
      });
  // Comes after `Alert` has marked its window shown, which cleared earlier hooks. From here on
  // `close`, `endSheet` and `setSuppressionButtonState` reach the held alert.
  alert.window()->setPresentation(AlertWindow::Presentation{
      .end = [end](ModalResponse response) { (*end)(response); },
      .showSuppressionButtonState = [waiting](ControlStateValue state) { waiting->result.suppressionButtonState = state; },
  });
}

void HeadlessAlertPresenter::answerNext(AlertAnswer answer) {
  // Answers are used in the order they were queued: added at the back here, taken from the front.
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(answer));
}

std::size_t HeadlessAlertPresenter::pendingAnswers() const {
  std::lock_guard lock(mutex_);
  return answers_.size();
}

std::vector<PresentedAlert> HeadlessAlertPresenter::presented() const {
  std::lock_guard lock(mutex_);
  return presented_;
}

// MARK: - Panels

template <class Panel, class Result, class Presented, class Answer, class Presenter>
Presented HeadlessPanelPresenter<Panel, Result, Presented, Answer, Presenter>::answer(
    const Panel& panel, DialogPresentation presentation, const std::shared_ptr<Window>& window,
    std::function<void(Result)>* waitingEnded) {
  // The concrete presenter supplies `shownAs` and `scriptedResult`, the parts that differ between
  // open and save panels. Both start the record as a cancel, which stays the answer when nothing
  // is scripted and the panel does not wait.
  Presented shown = shownAs(panel, presentation, window);
  std::lock_guard lock(mutex_);
  if (!answers_.empty()) {
    // Taken before it is checked: an answer the panel cannot take is used up.
    const Answer scripted = std::move(answers_.front());
    answers_.pop_front();
    // A throw here skips the push below, so a panel whose script does not fit leaves no record.
    shown.result = scriptedResult(scripted, shown);
    shown.scripted = true;
  } else if (waitingEnded != nullptr && panel.awaitsAnswer()) {
    // `runModal` passes no `waitingEnded`, so a modal panel is cancelled rather than held,
    // whatever `awaitsAnswer` says: it must return an answer at once.
    shown.awaitingAnswer = true;
    // The index is the size before the push below, so it names this panel's record: with two
    // records present it is 2. The completion is moved out of the caller, which must look at
    // `awaitingAnswer` before using its own. The panel is kept by address only, for `end` to find.
    waiting_.push_back(Waiting{.panel = &panel, .index = presented_.size(), .ended = std::move(*waitingEnded)});
  }
  presented_.push_back(shown);
  return shown;
}

template <class Panel, class Result, class Presented, class Answer, class Presenter>
Result HeadlessPanelPresenter<Panel, Result, Presented, Answer, Presenter>::runModal(const Panel& panel) {
  return answer(panel, DialogPresentation::modal, nullptr, nullptr).result;
}

template <class Panel, class Result, class Presented, class Answer, class Presenter>
void HeadlessPanelPresenter<Panel, Result, Presented, Answer, Presenter>::begin(
    const Panel& panel, const std::shared_ptr<Window>& window, std::function<void(Result)> ended) {
  const Presented shown =
      answer(panel, window ? DialogPresentation::sheet : DialogPresentation::freeStanding, window, &ended);
  // `answer` has moved the completion into the waiting list, and `end` will post it.
  if (shown.awaitingAnswer) return;
  DispatchQueue::main().async([ended = std::move(ended), result = shown.result] {
    if (ended) ended(result);
  });
}

template <class Panel, class Result, class Presented, class Answer, class Presenter>
void HeadlessPanelPresenter<Panel, Result, Presented, Answer, Presenter>::end(const Panel& panel,
                                                                             ModalResponse response) {
  // Read from the panel as it is now, so a folder or name set since it was shown counts. For a
  // panel that is not waiting the result is dropped.
  Result result = endedResult(panel, response);
  std::function<void(Result)> ended;
  {
    std::lock_guard lock(mutex_);
    // Found by identity, not by settings: two panels set up alike are told apart.
    const auto found = std::find_if(waiting_.begin(), waiting_.end(),
                                    [&](const Waiting& waiting) { return waiting.panel == &panel; });
    // Covers a panel that was never held here and one already ended, so a second `end` posts
    // nothing.
    if (found == waiting_.end()) return;
    Presented& shown = presented_.at(found->index);
    shown.awaitingAnswer = false;
    shown.result = result;
    // Moved out before the entry is erased, which would destroy it, and posted after the lock is
    // released.
    ended = std::move(found->ended);
    waiting_.erase(found);
  }
  DispatchQueue::main().async([ended = std::move(ended), result = std::move(result)] {
    if (ended) ended(result);
  });
}

template <class Panel, class Result, class Presented, class Answer, class Presenter>
void HeadlessPanelPresenter<Panel, Result, Presented, Answer, Presenter>::answerNext(Answer answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(answer));
}

template <class Panel, class Result, class Presented, class Answer, class Presenter>
std::size_t HeadlessPanelPresenter<Panel, Result, Presented, Answer, Presenter>::pendingAnswers() const {
  std::lock_guard lock(mutex_);
  return answers_.size();
}

template <class Panel, class Result, class Presented, class Answer, class Presenter>
std::vector<Presented> HeadlessPanelPresenter<Panel, Result, Presented, Answer, Presenter>::presented() const {
  std::lock_guard lock(mutex_);
  return presented_;
}

// The template's bodies are in this source file, so other files link against these two
// instantiations; a further kind of panel needs its own here.
template class HeadlessPanelPresenter<OpenPanel, OpenPanelResult, PresentedOpenPanel, OpenPanelAnswer,
                                      OpenPanelPresenter>;
template class HeadlessPanelPresenter<SavePanel, SavePanelResult, PresentedSavePanel, SavePanelAnswer,
                                      SavePanelPresenter>;

// MARK: - Open panels

PresentedOpenPanel HeadlessOpenPanelPresenter::shownAs(const OpenPanel& panel, DialogPresentation presentation,
                                                       const std::shared_ptr<Window>& window) const {
  // `scriptedResult` checks an answer against `allowsMultipleSelection` as recorded here; the
  // other two choices are recorded for tests to read.
  return PresentedOpenPanel{
      .allowsMultipleSelection = panel.allowsMultipleSelection(),
      .canChooseFiles = panel.canChooseFiles(),
      .canChooseDirectories = panel.canChooseDirectories(),
      .presentation = presentation,
      .window = window,
      .result = {.response = ModalResponse::cancel, .urls = {}},
  };
}

OpenPanelResult HeadlessOpenPanelPresenter::scriptedResult(const OpenPanelAnswer& answer,
                                                           const PresentedOpenPanel& shown) const {
  const auto& urls = answer.urls();
  // No list means cancel, while an empty list means OK with nothing chosen, which is refused as a
  // mistake in the script.
  if (!urls) return {.response = ModalResponse::cancel, .urls = {}};
  if (urls->empty()) throw DialogScriptError("the scripted open panel answer presses OK without choosing anything");
  // Two URLs throw when the panel allows one; a single URL passes this check either way.
  if (urls->size() > 1 && !shown.allowsMultipleSelection) {
    throw DialogScriptError("the scripted open panel answer chooses " + std::to_string(urls->size()) +
                            " items, but the panel allows one");
  }
  for (const URL& url : *urls) {
    if (!url.isFileURL()) {
      throw DialogScriptError("the scripted open panel answer chooses \"" + url.absoluteString() +
                              "\", which is not a file URL");
    }
  }
  return {.response = ModalResponse::OK, .urls = *urls};
}

OpenPanelResult HeadlessOpenPanelPresenter::endedResult(const OpenPanel& panel, ModalResponse response) const {
  // Any response other than OK counts as cancel, so a caller's own code given to `endSheet` does
  // not come through here.
  OpenPanelResult result{.response = response == ModalResponse::OK ? ModalResponse::OK : ModalResponse::cancel,
                         .urls = {}};
  if (result.response == ModalResponse::OK) {
    // With an empty name field or no file URL as folder this ends as OK with no URLs, which a
    // scripted answer may not do.
    if (auto item = panel.pointedAtItem()) result.urls.push_back(std::move(*item));
  }
  return result;
}

// MARK: - Save panels

PresentedSavePanel HeadlessSavePanelPresenter::shownAs(const SavePanel& panel, DialogPresentation presentation,
                                                       const std::shared_ptr<Window>& window) const {
  return PresentedSavePanel{
      .title = panel.title(),
      .nameFieldStringValue = panel.nameFieldStringValue(),
      .directoryURL = panel.directoryURL(),
      .presentation = presentation,
      .window = window,
      .result = {.response = ModalResponse::cancel, .url = std::nullopt},
  };
}

// The shown panel is not consulted: the one demand on a destination is that it is a file URL.
SavePanelResult HeadlessSavePanelPresenter::scriptedResult(const SavePanelAnswer& answer,
                                                           const PresentedSavePanel&) const {
  const auto& url = answer.url();
  if (!url) return {.response = ModalResponse::cancel, .url = std::nullopt};
  if (!url->isFileURL()) {
    throw DialogScriptError("the scripted save panel answer saves to \"" + url->absoluteString() +
                            "\", which is not a file URL");
  }
  return {.response = ModalResponse::OK, .url = *url};
}

SavePanelResult HeadlessSavePanelPresenter::endedResult(const SavePanel& panel, ModalResponse response) const {
  if (response != ModalResponse::OK) return {.response = ModalResponse::cancel, .url = std::nullopt};
  // `pointedAtItem` may be empty, so an OK from outside can come without a URL; with a file URL as
  // folder and a name in the field it carries that item.
  return {.response = ModalResponse::OK, .url = panel.pointedAtItem()};
}

}  // namespace platform
