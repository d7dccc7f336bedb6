/*
 * Checks alerts and open panels against headless presenters that answer from a script. A test
 * queues answers, shows the dialog modally or as a sheet, then compares the response, the dialog's
 * own state and the presenter's record. It also covers the two ways of going without a usable
 * script: with none, an alert takes its first button and a panel cancels, while an answer the
 * dialog cannot take raises DialogScriptError.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Menus/Alert.hpp"
#include "Platform/Menus/HeadlessDialogs.hpp"
#include "Platform/Menus/OpenPanel.hpp"
#include "Platform/Windowing/Window.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

// Each test gets its own pair of presenters, created before the constructor body installs them.
// Both are replaced by null at the end so that leftover answers do not carry over to another test.
class DialogTest : public ::testing::Test {
 protected:
  DialogTest() {
    AlertPresenter::install(alerts);
    OpenPanelPresenter::install(panels);
  }
  ~DialogTest() override {
    AlertPresenter::install(nullptr);
    OpenPanelPresenter::install(nullptr);
  }

  // Gives the alert a fixed style and texts, leaving the buttons to the test. They are added in
  // list order, and that order decides the response each one gives.
  static void fill(Alert& alert, const std::vector<std::string>& buttons) {
    alert.setAlertStyle(AlertStyle::critical);
    alert.setMessageText("Update Tovel to run Notes");
    alert.setInformativeText("Notes needs Tovel 2.0.0 or later.");
    for (const auto& button : buttons) alert.addButton(button);
  }

  std::shared_ptr<HeadlessAlertPresenter> alerts = std::make_shared<HeadlessAlertPresenter>();
  std::shared_ptr<HeadlessOpenPanelPresenter> panels = std::make_shared<HeadlessOpenPanelPresenter>();
  std::shared_ptr<Window> window = std::make_shared<Window>(CGRect(0, 0, 400, 300), WindowStyleMask::titled);
};

TEST_F(DialogTest, AnUnscriptedAlertPrintsItsTextsAndAnswersItsFirstButton) {
  Alert alert;
  fill(alert, {"Update Tovel", "Quit"});
  ::testing::internal::CaptureStderr();
  const ModalResponse response = alert.runModal();
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(response, ModalResponse::alertFirstButtonReturn);
  // The whole text is compared, so the style, both message parts, the quoted button titles and the
  // chosen answer are all fixed by this test.
  EXPECT_EQ(printed,
            "Alert without a scripted answer (critical): Update Tovel to run Notes\n"
            "Notes needs Tovel 2.0.0 or later.\n"
            "Buttons: \"Update Tovel\", \"Quit\"; answered with \"Update Tovel\"\n");

  // An alert without buttons gets the platform's "OK"; a sheet too answers at once.
  Alert bare;
  bare.setMessageText("Done");
  std::optional<ModalResponse> sheetResponse;
  ::testing::internal::CaptureStderr();
  bare.beginSheetModal(window, [&](ModalResponse r) { sheetResponse = r; });
  ASSERT_TRUE(MainRunLoop::runUntil([&] { return sheetResponse.has_value(); }));
  // Read after the loop has run, so the capture spans the sheet from its start to its completion.
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("answered with \"OK\""), std::string::npos);
  EXPECT_EQ(*sheetResponse, ModalResponse::alertFirstButtonReturn);
  // The added OK stays in the alert itself afterwards and is not just something the presenter saw.
  EXPECT_EQ(bare.buttons(), std::vector<std::string>{"OK"});

  const auto shown = alerts->presented();
  // Records are kept in the order of showing: the modal alert first, then the sheet with its
  // window.
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].style, AlertStyle::critical);
  EXPECT_EQ(shown[0].messageText, "Update Tovel to run Notes");
  EXPECT_EQ(shown[0].buttons, (std::vector<std::string>{"Update Tovel", "Quit"}));
  EXPECT_FALSE(shown[0].scripted);
  EXPECT_EQ(shown[1].presentation, DialogPresentation::sheet);
  EXPECT_EQ(shown[1].window.lock(), window);
}

TEST_F(DialogTest, AScriptedModalAlertAnswersTheButtonItNames) {
  struct Case {
    AlertAnswer answer;
    ModalResponse response;
  };
  // A button can be named by index or by title. With OK, Cancel, Retry and Later, the title Cancel
  // is index 1 and gives the second response, while Later is index 3 and gives 1003.
  const std::vector<Case> cases{
      {AlertAnswer::pressing(0), ModalResponse::alertFirstButtonReturn},
      {AlertAnswer::pressing("Cancel"), ModalResponse::alertSecondButtonReturn},
      {AlertAnswer::pressing(2), ModalResponse::alertThirdButtonReturn},
      {AlertAnswer::pressing("Later"), ModalResponse{1003}},
  };
  // All four answers are queued before the first alert, so the second loop also shows that they
  // are used in the order they were queued.
  for (const auto& c : cases) alerts->answerNext(c.answer);
  for (const auto& c : cases) {
    Alert alert;
    fill(alert, {"OK", "Cancel", "Retry", "Later"});
    EXPECT_EQ(alert.runModal(), c.response);
  }
  // One answer per alert: four queued and four shown leaves none.
  EXPECT_EQ(alerts->pendingAnswers(), 0u);
  EXPECT_TRUE(alerts->presented().back().scripted);
}

TEST_F(DialogTest, TheSuppressionCheckboxIsTickedOnlyWhenShownAndScriptedSo) {
  Alert alert;
  fill(alert, {"OK", "Cancel"});
  alert.setShowsSuppressionButton(true);
  alert.setSuppressionButtonTitle("Prevent this app from creating additional dialogs");
  // The first run ticks the checkbox and the second does not, though both press the same button.
  alerts->answerNext(AlertAnswer::pressing("OK").tickingSuppressionButton());
  alerts->answerNext(AlertAnswer::pressing("OK"));
  EXPECT_EQ(alert.runModal(), ModalResponse::alertFirstButtonReturn);
  EXPECT_EQ(alert.suppressionButtonState(), ControlStateValue::on);
  EXPECT_EQ(alerts->presented()[0].suppressionButtonTitle, "Prevent this app from creating additional dialogs");
  // Cleared by hand between the runs, so that a tick seen after the second run could only have
  // come from its answer.
  alert.setSuppressionButtonState(ControlStateValue::off);
  alert.runModal();
  EXPECT_EQ(alert.suppressionButtonState(), ControlStateValue::off);
}

TEST_F(DialogTest, TheTextFieldHoldsWhatTheUserTypedOnceTheAlertEnded) {
  Alert alert;
  fill(alert, {"OK", "Cancel"});
  alert.setAccessoryTextField(AlertTextField{CGRect(0, 0, 320, 24), "default"});
  // The first answer types something, the second leaves the field alone.
  alerts->answerNext(AlertAnswer::pressing("OK").typing("typed text"));
  alerts->answerNext(AlertAnswer::pressing("Cancel"));
  EXPECT_EQ(alert.runModal(), ModalResponse::alertFirstButtonReturn);
  EXPECT_EQ(alert.accessoryTextField()->stringValue, "typed text");
  // The record keeps the field as it was when the alert was shown, with the old text, while the
  // typed text is kept in the result.
  EXPECT_EQ(alerts->presented()[0].accessoryTextField, (AlertTextField{CGRect(0, 0, 320, 24), "default"}));
  EXPECT_EQ(alerts->presented()[0].result.accessoryText, "typed text");

  // Untouched, the field keeps its text; a sheet hands it back before its
  // completion runs.
  std::optional<std::string> seen;
  // Takes the second queued answer, Cancel. The completion reads the field itself, which shows
  // that the text is already in place by then.
  alert.beginSheetModal(window, [&](ModalResponse) { seen = alert.accessoryTextField()->stringValue; });
  ASSERT_TRUE(MainRunLoop::runUntil([&] { return seen.has_value(); }));
  EXPECT_EQ(*seen, "typed text");

  Alert plain;
  fill(plain, {"OK"});
  alerts->answerNext(AlertAnswer::pressing("OK"));
  plain.runModal();
  // An alert without a text field reports no text at all, which is different from an empty text.
  EXPECT_EQ(alerts->presented().back().result.accessoryText, std::nullopt);
}

TEST_F(DialogTest, AScriptedAnswerTheAlertCannotTakeIsAClearError) {
  // Every answer here is tried on an alert with the single button Quit. Update is a title it
  // lacks, and index 1 is one past its last button.
  const std::vector<AlertAnswer> impossible{
      AlertAnswer::pressing("Update"),
      AlertAnswer::pressing(1),
      AlertAnswer::pressing("Quit").tickingSuppressionButton(),  // no checkbox shown
      AlertAnswer::pressing("Quit").typing("text"),              // no text field shown
  };
  for (const auto& answer : impossible) {
    alerts->answerNext(answer);
    Alert alert;
    fill(alert, {"Quit"});
    // The error reaches the code that showed the alert, so a wrong script fails at the spot where
    // it was used.
    EXPECT_THROW(alert.runModal(), DialogScriptError);
    EXPECT_EQ(alerts->pendingAnswers(), 0u);  // used up
  }
  alerts->answerNext(AlertAnswer::pressing("Stay"));
  Alert sheet;
  fill(sheet, {"Quit"});
  bool ended = false;
  // For a sheet the error comes out of beginSheetModal itself, and the completion must not run
  // afterwards.
  EXPECT_THROW(sheet.beginSheetModal(window, [&](ModalResponse) { ended = true; }), DialogScriptError);
  // Refused for the missing window, which is a different error from a bad script.
  EXPECT_THROW(sheet.beginSheetModal(nullptr, {}), std::invalid_argument);
  bool drained = false;  // queued after anything the failed sheet could have queued
  DispatchQueue::main().async([&] { drained = true; });
  ASSERT_TRUE(MainRunLoop::runUntil([&] { return drained; }));
  EXPECT_FALSE(ended);
  // None of the failed showings, modal or sheet, leaves a record behind.
  EXPECT_TRUE(alerts->presented().empty());
}

TEST_F(DialogTest, AScriptedSheetEndsOnTheMainActorAfterItBegan) {
  Alert alert;
  fill(alert, {"OK", "Cancel"});
  alert.setShowsSuppressionButton(true);
  alerts->answerNext(AlertAnswer::pressing("Cancel").tickingSuppressionButton());
  // A list instead of a single value, so that a completion running twice would show up in the
  // comparison.
  std::vector<ModalResponse> responses;
  bool onMainThread = false;
  alert.beginSheetModal(window, [&](ModalResponse response) {
    onMainThread = MainActor::isMainThread();
    responses.push_back(response);
    EXPECT_EQ(alert.suppressionButtonState(), ControlStateValue::on);  // already the user's choice
  });
  EXPECT_TRUE(responses.empty());  // not inside beginSheetModal
  // The completion has not run at this point; turning the loop is what lets it.
  ASSERT_TRUE(MainRunLoop::runUntil([&] { return !responses.empty(); }));
  EXPECT_EQ(responses, std::vector<ModalResponse>{ModalResponse::alertSecondButtonReturn});
  EXPECT_TRUE(onMainThread);
  const auto shown = alerts->presented();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].presentation, DialogPresentation::sheet);
  EXPECT_EQ(shown[0].window.lock(), window);
  EXPECT_EQ(shown[0].result.response, ModalResponse::alertSecondButtonReturn);
}

TEST_F(DialogTest, TheOpenPanelAnswersItsScriptAndCancelsWithoutOne) {
  const URL first = URL::fileURLWithPath("/tmp/notes/a.txt", false);
  const URL second = URL::fileURLWithPath("/tmp/notes/b.txt", false);

  OpenPanel panel;
  panel.setAllowsMultipleSelection(true);
  panel.setCanChooseDirectories(true);
  panels->answerNext(OpenPanelAnswer::choosing({first, second}));
  // Both files are accepted because multiple selection was allowed above. url then gives the first
  // of them, and urls keeps the order of the script.
  EXPECT_EQ(panel.runModal(), ModalResponse::OK);
  EXPECT_EQ(panel.urls(), (std::vector<URL>{first, second}));
  EXPECT_EQ(panel.url(), first);

  // Unscripted: cancelled, and the earlier choice is gone.
  EXPECT_EQ(panel.runModal(), ModalResponse::cancel);
  EXPECT_TRUE(panel.urls().empty());
  EXPECT_EQ(panel.url(), std::nullopt);

  // As a sheet and free-standing, the answer comes on the main actor.
  OpenPanel single;
  // Two answers are queued for two showings of the same panel, and the second begins before the
  // first has ended.
  panels->answerNext(OpenPanelAnswer::choosing({second}));
  panels->answerNext(OpenPanelAnswer::cancelling());
  std::vector<ModalResponse> responses;
  single.beginSheetModal(window, [&](ModalResponse r) {
    responses.push_back(r);
    // When the sheet's completion runs, the panel holds that sheet's own choice, although the
    // cancel for the second showing is still to come.
    EXPECT_EQ(single.urls(), std::vector<URL>{second});
  });
  single.begin([&](ModalResponse r) { responses.push_back(r); });
  EXPECT_TRUE(responses.empty());
  ASSERT_TRUE(MainRunLoop::runUntil([&] { return responses.size() == 2; }));
  // The answers arrive in the order the showings began. The cancel comes last and clears the file
  // chosen in the sheet, so no URL is left.
  EXPECT_EQ(responses, (std::vector<ModalResponse>{ModalResponse::OK, ModalResponse::cancel}));
  EXPECT_TRUE(single.urls().empty());
  EXPECT_THROW(single.beginSheetModal(nullptr, {}), std::invalid_argument);

  const auto shown = panels->presented();
  // Two modal runs, one sheet and one free-standing panel make four. The call with a null window
  // adds none, as it throws before the presenter is asked.
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_TRUE(shown[0].allowsMultipleSelection);
  EXPECT_TRUE(shown[0].canChooseDirectories);
  EXPECT_TRUE(shown[0].canChooseFiles);
  EXPECT_FALSE(shown[1].scripted);
  EXPECT_EQ(shown[2].presentation, DialogPresentation::sheet);
  EXPECT_EQ(shown[2].window.lock(), window);
  EXPECT_FALSE(shown[2].allowsMultipleSelection);
  EXPECT_EQ(shown[3].presentation, DialogPresentation::freeStanding);
}

TEST_F(DialogTest, AScriptedChoiceThePanelCannotTakeIsAClearError) {
  // A default panel takes a single item, so two files are too many; the web address is not a file,
  // and an empty choice cannot go with OK.
  const std::vector<OpenPanelAnswer> impossible{
      OpenPanelAnswer::choosing({URL::fileURLWithPath("/tmp/a", false), URL::fileURLWithPath("/tmp/b", false)}),
      OpenPanelAnswer::choosing({*URL::fromString("https://example.com/a")}),
      OpenPanelAnswer::choosing({}),
  };
  for (const auto& answer : impossible) {
    panels->answerNext(answer);
    OpenPanel panel;  // one item at a time
    EXPECT_THROW(panel.runModal(), DialogScriptError);
    // A rejected answer is still used up, so it cannot spill over into the next round of the loop.
    EXPECT_EQ(panels->pendingAnswers(), 0u);
  }
}

}  // namespace
}  // namespace platform
