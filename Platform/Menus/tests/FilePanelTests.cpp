/*
 * Checks save panels, and open panels left waiting for an outside end, against scripted headless
 * presenters. One test follows scripted and unscripted runs through to the panel's URL and shown
 * state. The other lets panels wait, ends them with ok, cancel or endSheet, and turns the main
 * loop so that the completions can arrive.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Menus/HeadlessDialogs.hpp"
#include "Platform/Menus/OpenPanel.hpp"
#include "Platform/Menus/SavePanel.hpp"
#include "Platform/Windowing/Window.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

/// Lets the jobs queued on the main loop run, and those they queue, `rounds` deep.
void drainMainLoop(int rounds) {
  // The marker of each round is queued behind whatever the round before has added. With 3 rounds a
  // waiting job runs, then the job it queued, then the one queued by that.
  for (int round = 0; round < rounds; ++round) {
    bool reached = false;
    DispatchQueue::main().async([&] { reached = true; });
    ASSERT_TRUE(MainRunLoop::runUntil([&] { return reached; }));
  }
}

// Installs a presenter for each kind of panel, since open and save panels look theirs up
// separately, and replaces both with null when the test ends.
class FilePanelTest : public ::testing::Test {
 protected:
  FilePanelTest() {
    OpenPanelPresenter::install(openPanels);
    SavePanelPresenter::install(savePanels);
  }
  ~FilePanelTest() override {
    OpenPanelPresenter::install(nullptr);
    SavePanelPresenter::install(nullptr);
  }

  std::shared_ptr<HeadlessOpenPanelPresenter> openPanels = std::make_shared<HeadlessOpenPanelPresenter>();
  std::shared_ptr<HeadlessSavePanelPresenter> savePanels = std::make_shared<HeadlessSavePanelPresenter>();
  std::shared_ptr<Window> window = std::make_shared<Window>(CGRect(0, 0, 400, 300), WindowStyleMask::titled);
};

TEST_F(FilePanelTest, TheSavePanelAnswersItsScriptAndCancelsWithoutOne) {
  const URL destination = URL::fileURLWithPath("/tmp/notes/new.txt", false);
  SavePanel panel;
  panel.setTitle("Export");
  panel.setNameFieldStringValue("new.txt");
  EXPECT_TRUE(panel.canCreateDirectories());
  savePanels->answerNext(SavePanelAnswer::saving(destination));
  EXPECT_EQ(panel.runModal(), ModalResponse::OK);
  EXPECT_EQ(panel.url(), destination);
  // Nothing is queued for this second run, so it cancels and also drops the destination chosen in
  // the first.
  EXPECT_EQ(panel.runModal(), ModalResponse::cancel);
  EXPECT_EQ(panel.url(), std::nullopt);

  savePanels->answerNext(SavePanelAnswer::saving(destination));
  std::vector<ModalResponse> responses;
  // The completion must find the panel already settled: the URL is stored, and both the shown mark
  // and the parent are gone.
  panel.beginSheetModal(window, [&](ModalResponse response) {
    responses.push_back(response);
    EXPECT_EQ(panel.url(), destination);
    EXPECT_FALSE(panel.isShown());
    EXPECT_EQ(panel.sheetParent(), nullptr);
  });
  EXPECT_TRUE(panel.isShown());
  EXPECT_EQ(panel.sheetParent(), window);
  EXPECT_TRUE(responses.empty());
  ASSERT_TRUE(MainRunLoop::runUntil([&] { return responses.size() == 1; }));
  EXPECT_EQ(responses.front(), ModalResponse::OK);

  const auto shown = savePanels->presented();
  // Two modal runs and one sheet, in that order; the second is the one that had no script.
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].title, "Export");
  EXPECT_EQ(shown[0].nameFieldStringValue, "new.txt");
  EXPECT_TRUE(shown[0].scripted);
  EXPECT_FALSE(shown[1].scripted);
  EXPECT_EQ(shown[2].presentation, DialogPresentation::sheet);

  // A web address is no place to save a file, so the script is rejected.
  savePanels->answerNext(SavePanelAnswer::saving(*URL::fromString("https://example.com/a")));
  EXPECT_THROW(panel.runModal(), DialogScriptError);
}

TEST_F(FilePanelTest, APanelAwaitingItsAnswerStaysShownUntilItsCallerEndsIt) {
  SavePanel save;
  save.setAwaitsAnswer(true);
  save.setDirectoryURL(URL::fileURLWithPath("/tmp/notes", true));
  std::vector<ModalResponse> responses;
  save.begin([&](ModalResponse response) { responses.push_back(response); });
  // Several rounds, so that an answer passed on through more than one queued job would also be
  // noticed.
  drainMainLoop(3);
  EXPECT_TRUE(responses.empty());
  EXPECT_TRUE(save.isShown());
  EXPECT_EQ(save.sheetParent(), nullptr);
  EXPECT_TRUE(savePanels->presented().at(0).awaitingAnswer);
  save.endSheet(ModalResponse::OK);  // no sheet: nothing
  drainMainLoop(2);
  EXPECT_TRUE(responses.empty());

  // OK takes the folder and the name set since it was shown; a second OK is too late.
  save.setNameFieldStringValue("late name.txt");
  // Both calls are made before the loop is turned, and a single OK may come out of them.
  save.ok();
  save.ok();
  ASSERT_TRUE(MainRunLoop::runUntil([&] { return !responses.empty(); }));
  drainMainLoop(2);
  EXPECT_EQ(responses, std::vector<ModalResponse>{ModalResponse::OK});
  ASSERT_TRUE(save.url());
  // The name was empty when the panel went up, so this path shows that folder and name are read
  // when it is ended.
  EXPECT_EQ(save.url()->path(), "/tmp/notes/late name.txt");
  EXPECT_FALSE(savePanels->presented().at(0).awaitingAnswer);

  // An open sheet: ended by the sheet's response; OK with an empty name field chooses nothing.
  OpenPanel open;
  open.setAwaitsAnswer(true);
  std::vector<ModalResponse> openResponses;
  open.beginSheetModal(window, [&](ModalResponse response) { openResponses.push_back(response); });
  drainMainLoop(2);
  EXPECT_TRUE(openResponses.empty());
  // Unlike the free-standing panel above, this one has a parent window, so endSheet takes effect.
  open.endSheet(ModalResponse::OK);
  ASSERT_TRUE(MainRunLoop::runUntil([&] { return !openResponses.empty(); }));
  EXPECT_EQ(openResponses.front(), ModalResponse::OK);
  EXPECT_TRUE(open.urls().empty());

  // The same panel is used again and still waits for an answer, since ending it does not reset
  // that setting.
  open.setDirectoryURL(URL::fileURLWithPath("/tmp/notes", true));
  open.setNameFieldStringValue("a.txt");
  open.begin([&](ModalResponse response) { openResponses.push_back(response); });
  open.cancel();
  // The list goes on from the sheet's response, so this cancel is the second entry and the later
  // OK the third.
  ASSERT_TRUE(MainRunLoop::runUntil([&] { return openResponses.size() == 2; }));
  EXPECT_EQ(openResponses.back(), ModalResponse::cancel);
  open.begin([&](ModalResponse response) { openResponses.push_back(response); });
  open.ok();
  ASSERT_TRUE(MainRunLoop::runUntil([&] { return openResponses.size() == 3; }));
  // The folder and the name form the chosen file, just as for the save panel.
  EXPECT_EQ(open.urls(), std::vector<URL>{URL::fileURLWithPath("/tmp/notes/a.txt", false)});

  // Run modally nothing can end it from outside: cancelled at once.
  SavePanel modal;
  modal.setAwaitsAnswer(true);
  // runModal does not mark the panel as shown, so ok and cancel could not reach it.
  EXPECT_EQ(modal.runModal(), ModalResponse::cancel);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform
