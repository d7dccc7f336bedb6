/*
 * Checks how an alert assigns button keys, holds its accessory and behaves through its window
 * while shown as a sheet. The fixture installs a headless presenter that takes queued answers and
 * records what was presented. Sheet completions come on a later turn of the main loop, so the
 * tests begin a sheet, look at it while it is up, then run the loop until the response arrives.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Menus/Alert.hpp"
#include "Platform/Menus/HeadlessDialogs.hpp"
#include "Platform/Windowing/Window.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

// The members are initialized before the constructor body runs, so the presenter exists when it is
// installed. Installing null at the end keeps this test's script and records from reaching the
// next one.
class AlertWindowTest : public ::testing::Test {
 protected:
  AlertWindowTest() { AlertPresenter::install(alerts); }
  ~AlertWindowTest() override { AlertPresenter::install(nullptr); }

  /// Turns the main actor until everything queued so far has run.
  static void drain() {
    // The marker job goes in behind the jobs already waiting, so once it has run they have too.
    // Jobs that those add in turn may still be pending.
    bool drained = false;
    DispatchQueue::main().async([&] { drained = true; });
    ASSERT_TRUE(MainRunLoop::runUntil([&] { return drained; }));
  }

  std::shared_ptr<HeadlessAlertPresenter> alerts = std::make_shared<HeadlessAlertPresenter>();
  std::shared_ptr<Window> window = std::make_shared<Window>(CGRect(0, 0, 400, 300), WindowStyleMask::titled);
};

TEST_F(AlertWindowTest, ButtonsGetReturnAndEscapeWhenAddedAndKeepWhatTheCallerSets) {
  Alert alert;
  for (const char* title : {"Save", "Cancel", "Don't Save", "Cancel"}) alert.addButton(title);
  std::vector<std::string> keys;
  for (std::size_t index = 0; index < alert.buttons().size(); ++index) keys.push_back(alert.button(index).keyEquivalent);
  // The first button gets Return and both buttons titled Cancel get Escape; a repeated title is
  // not treated specially. Don't Save is neither, so its key is empty.
  EXPECT_EQ(keys, (std::vector<std::string>{"\r", "\x1b", "", "\x1b"}));

  Alert cancelFirst;
  cancelFirst.addButton("Cancel");  // the first button is the default one, whatever its title
  EXPECT_EQ(cancelFirst.button(0).keyEquivalent, "\r");

  // Return moves from button 0 to button 2 by hand, and showing the alert must not put the default
  // back.
  alert.setButtonKeyEquivalent(0, "");
  alert.setButtonKeyEquivalent(2, "\r");
  alert.setButtonHighlighted(2, true);
  EXPECT_EQ(alert.button(2), (AlertButton{"Don't Save", "\r", true}));
  // Four buttons have indexes 0 to 3, so 4 is the first one out of range.
  EXPECT_THROW(alert.setButtonHighlighted(4, true), std::out_of_range);
  EXPECT_THROW((void)alert.button(4), std::out_of_range);

  // The presenter sees them as they are when the alert is shown.
  alerts->answerNext(AlertAnswer::pressing(2));
  // Responses count up from 1000, so the button at index 2 answers 1002.
  EXPECT_EQ(alert.runModal(), ModalResponse{1002});
  const auto shown = alerts->presented().at(0).buttonItems;
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[0].keyEquivalent, "");
  EXPECT_EQ(shown[2], (AlertButton{"Don't Save", "\r", true}));

  // An alert shown without buttons gets "OK" with Return.
  Alert bare;
  alerts->answerNext(AlertAnswer::pressing(0));
  bare.runModal();
  EXPECT_EQ(bare.button(0), (AlertButton{"OK", "\r", false}));
}

TEST_F(AlertWindowTest, TheAccessoryIsEitherAnEmptyViewOrATextField) {
  Alert alert;
  alert.setAccessoryTextField(AlertTextField{CGRect(0, 0, 200, 24), "text"});
  // Setting one kind of accessory replaces the other, and the check at the end of the test goes
  // the opposite way.
  alert.setAccessoryView(AlertAccessoryView{CGRect(0, 0, 480, 0)});
  EXPECT_EQ(alert.accessoryTextField(), std::nullopt);
  alerts->answerNext(AlertAnswer::pressing(0));
  alert.runModal();
  EXPECT_EQ(alerts->presented().at(0).accessoryView, (AlertAccessoryView{CGRect(0, 0, 480, 0)}));
  alert.setAccessoryTextField(AlertTextField{CGRect(0, 0, 200, 24), "text"});
  EXPECT_EQ(alert.accessoryView(), std::nullopt);
}

TEST_F(AlertWindowTest, TheWindowKnowsItsSheetParentOnlyWhileTheSheetIsUp) {
  Alert alert;
  alert.addButton("OK");
  EXPECT_FALSE(alert.window()->isVisible());
  EXPECT_EQ(alert.window()->sheetParent(), nullptr);
  // The answer is queued before the sheet begins, so it is settled while the window still counts
  // as visible.
  alerts->answerNext(AlertAnswer::pressing(0));
  std::optional<ModalResponse> response;
  alert.beginSheetModal(window, [&](ModalResponse r) { response = r; });
  EXPECT_TRUE(alert.window()->isVisible());
  EXPECT_EQ(alert.window()->sheetParent(), window);
  // Ending an already answered sheet changes nothing: the script's answer stands.
  alert.window()->endSheet(ModalResponse{1005});
  ASSERT_TRUE(MainRunLoop::runUntil([&] { return response.has_value(); }));
  EXPECT_EQ(*response, ModalResponse::alertFirstButtonReturn);
  EXPECT_FALSE(alert.window()->isVisible());
  EXPECT_EQ(alert.window()->sheetParent(), nullptr);
}

TEST_F(AlertWindowTest, AnUnansweredWaitingSheetStaysUpUntilItsWindowEndsIt) {
  struct Case {
    bool throughEndSheet;
    ModalResponse response;
    ControlStateValue checkbox;
  };
  // The first case ends the sheet through endSheet with the code of the second button. The second
  // goes through close with 1007, which belongs to no button and must still arrive unchanged.
  for (const Case& c : {Case{true, ModalResponse{1001}, ControlStateValue::on},
                        Case{false, ModalResponse{1000 + 7}, ControlStateValue::off}}) {
    SCOPED_TRACE(c.throughEndSheet ? "endSheet" : "close");
    Alert alert;
    alert.setMessageText("Delete the file?");
    alert.addButton("Delete");
    alert.addButton("Cancel");
    alert.setShowsSuppressionButton(true);
    alert.setWaitsForOutsideEnd(true);
    std::vector<ModalResponse> responses;
    ::testing::internal::CaptureStderr();
    alert.beginSheetModal(window, [&](ModalResponse r) { responses.push_back(r); });
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Left up until it is ended from outside"),
              std::string::npos);
    // An answer given on its own would have queued its completion by now, so an empty list after
    // this shows that the sheet really waits.
    drain();
    EXPECT_TRUE(responses.empty());
    EXPECT_EQ(alert.window()->sheetParent(), window);
    ASSERT_EQ(alerts->presented().size(), 1u);
    EXPECT_TRUE(alerts->presented()[0].waited);

    // The two cases leave the checkbox in different states, so a fixed value written back at the
    // end would fail one of them.
    alert.setSuppressionButtonState(c.checkbox);  // shown while up
    if (c.throughEndSheet) {
      alert.window()->endSheet(c.response);
    } else {
      alert.window()->close(c.response);
    }
    alert.window()->close(ModalResponse{1000});  // a second end is too late
    EXPECT_TRUE(responses.empty());               // the completion runs on a later turn
    ASSERT_TRUE(MainRunLoop::runUntil([&] { return !responses.empty(); }));
    // Gives a second completion the chance to run, so the comparison below also proves that the
    // late close produced none.
    drain();
    EXPECT_EQ(responses, std::vector<ModalResponse>{c.response});
    EXPECT_EQ(alert.suppressionButtonState(), c.checkbox);
    // The record made when the sheet went up receives the response once the sheet is ended.
    EXPECT_EQ(alerts->presented()[0].result.response, c.response);
    EXPECT_FALSE(alert.window()->isVisible());
    // Each case starts with a fresh presenter, because the checks above expect one record and read
    // it at index 0.
    alerts = std::make_shared<HeadlessAlertPresenter>();
    AlertPresenter::install(alerts);
  }
}

TEST_F(AlertWindowTest, AWaitingSheetEndsAsAnAbortWhenItsParentCloses) {
  Alert alert;
  alert.addButton("OK");
  alert.setWaitsForOutsideEnd(true);
  std::vector<ModalResponse> responses;
  ::testing::internal::CaptureStderr();
  alert.beginSheetModal(window, [&](ModalResponse r) { responses.push_back(r); });
  ::testing::internal::GetCapturedStderr();
  // No code is passed for the sheet here; closing the parent is what produces the abort response.
  window->close();
  ASSERT_TRUE(MainRunLoop::runUntil([&] { return !responses.empty(); }));
  // Comes after the abort has been delivered, so the list must still hold that one response after
  // the drain.
  alert.window()->close(ModalResponse{1000});  // over already
  drain();
  EXPECT_EQ(responses, std::vector<ModalResponse>{NSModalResponseAbort});
}

TEST_F(AlertWindowTest, OnlyAnUnscriptedSheetWaits) {
  // A script answers a waiting alert at once; a modal run never waits.
  Alert scripted;
  scripted.addButton("OK");
  scripted.addButton("Cancel");
  scripted.setWaitsForOutsideEnd(true);
  // The script wins over the waiting flag: Cancel is the second button, so the second button's
  // response arrives without an outside end.
  alerts->answerNext(AlertAnswer::pressing("Cancel"));
  std::optional<ModalResponse> response;
  scripted.beginSheetModal(window, [&](ModalResponse r) { response = r; });
  ASSERT_TRUE(MainRunLoop::runUntil([&] { return response.has_value(); }));
  EXPECT_EQ(*response, ModalResponse::alertSecondButtonReturn);

  Alert modal;
  modal.addButton("OK");
  modal.setWaitsForOutsideEnd(true);
  ::testing::internal::CaptureStderr();
  // With no script and no outside end possible, the run answers with the first button. The capture
  // around it keeps the notice for unscripted alerts out of the test output.
  EXPECT_EQ(modal.runModal(), ModalResponse::alertFirstButtonReturn);
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(alerts->presented().back().waited);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform
