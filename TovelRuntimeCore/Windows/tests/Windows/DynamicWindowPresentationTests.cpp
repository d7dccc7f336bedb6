/*
 * Checks how a window first reaches the screen: the reveal script, the reveal itself, attachment
 * to a parent, and the ready-to-show report. The page driver holds scripts unfinished, so a test
 * can look at the window while the page is still preparing and then choose how the script ends.
 * The results are read from the windows, the captured log and an event stream that covers all
 * windows, whichever one it is read through. Each read of that stream returns only what came since
 * the last one, so the order of reads matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Application/Application.hpp"
#include "Platform/WebKit/HeadlessPageDriver.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "TovelRuntimeCore/Windows/WindowWebHost.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "WindowEventsTestSupport.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using platform::CGRect;

// Compared for exact equality with the scripts the web view was given, so it must match the
// manager's text to the character. The optional call does nothing on a page that has not defined
// the hook.
constexpr const char* revealScript = "window.__tovelPrepareInitialRevealFocus?.();";


/// The page driver of a managed window's web view, holding its scripts.
platform::HeadlessPageDriver heldPage(DynamicWindow& window) {
  auto view = std::dynamic_pointer_cast<platform::HeadlessWebView>(window.webViewController()->webView());
  platform::HeadlessPageDriver page(view);
  // Holding has to start before the manager sends its script. From then on an evaluation stays
  // pending until the test completes or fails it.
  page.holdEvaluations(true);
  return page;
}

// Returns the driver's own record indices, not positions in a filtered list, so a result can be
// passed straight to failEvaluation. Other scripts on the page are left out.
std::vector<std::size_t> revealRuns(const platform::HeadlessPageDriver& page) {
  std::vector<std::size_t> runs;
  for (const auto& record : page.evaluations()) {
    if (record.script == revealScript) runs.push_back(record.index);
  }
  return runs;
}

// Event and log capture come from the base sandbox. The manager is the shared instance, so the
// suppression flag is set again before each test instead of relying on what the last one left.
class PresentationSandbox : public testing::WindowEventsSandbox {
 protected:
  void SetUp() override {
    // Revealing then orders windows front without the focusing path, so
    // visibility is the presentation step's own doing.
    manager().suppressActivationOnPresent = true;
  }
  static DynamicWindowManager& manager() { return DynamicWindowManager::shared(); }
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST_F(PresentationSandbox, ThePageGetsOneChanceToPrepareItsFocusBeforeTheWindowFirstShows) {
  auto managed = testing::makeDelegatedTestWindow("w");
  auto page = heldPage(*managed.window);

  // Sends the script and returns with the window still hidden; the reveal is tied to the end of
  // the script.
  manager().prepareInitialRevealFocus(*managed.window);
  ASSERT_EQ(revealRuns(page).size(), 1u);
  EXPECT_FALSE(managed.window->isVisible());  // waits for the script

  page.failEvaluation(revealRuns(page).front(), "the hook threw");  // any outcome reveals
  // The reveal follows the script's end on the main actor, so the loop is pumped until the window
  // appears rather than checked at once.
  platform::testing::runMainUntil([&] { return managed.window->isVisible(); });
  EXPECT_EQ(testing::eventsNamed(events_.next(*managed.window), {"show"}),
            (std::vector<std::string>{R"(window:event:show {"windowId":"w"})"}));

  // Shown again: no second script, no second "show".
  manager().prepareInitialRevealFocus(*managed.window);
  EXPECT_EQ(revealRuns(page).size(), 1u);
  EXPECT_TRUE(testing::eventsNamed(events_.next(*managed.window), {"show"}).empty());
}

TEST_F(PresentationSandbox, AWindowClosedOrReleasedWhileItsScriptRunsStaysHidden) {
  // The first round keeps the test's own pointer to the closed window, the second drops it too.
  // The pending script must cope with a window that is closed but alive as well as one that may be
  // gone.
  for (const bool released : {false, true}) {
    auto managed = testing::makeDelegatedTestWindow("late");
    auto controller = managed.window->webViewController();
    auto page = heldPage(*managed.window);
    manager().prepareInitialRevealFocus(*managed.window);
    ASSERT_EQ(revealRuns(page).size(), 1u);
    // Events have to be read through some window, and the late one may no longer exist by then, so
    // a second window is kept for that.
    auto marker = testing::makeDelegatedTestWindow("marker", CGRect(0, 0, 100, 100), false);

    // With these flags set by hand the close runs without the page's close handlers and without a
    // close event. Afterwards the id is no longer registered.
    managed.window->dynamicWindowState().isDestroyingWithoutCloseHandlers = true;
    managed.window->dynamicWindowState().suppressCloseEvent = true;
    managed.window->performClose();
    EXPECT_EQ(manager().window("late"), nullptr);
    std::weak_ptr<DynamicWindow> weak = managed.window;
    if (released) managed = {};
    // The script ends after the window went.
    for (const auto& record : page.evaluations()) {
      // Only evaluations still pending are ended; records that already have an outcome are passed
      // over.
      if (record.state == platform::EvaluationRecord::State::pending) {
        page.completeEvaluation(record.index, platform::CFTypeRef());
      }
    }
    // Nothing is expected to happen, so there is no condition to wait for. The main actor is
    // drained instead, giving a wrong reveal the chance to show itself.
    platform::testing::drainMainActor(2);
    if (auto window = weak.lock()) {
      EXPECT_FALSE(window->isVisible());
    }
    EXPECT_TRUE(testing::eventsNamed(events_.next(*marker.window), {"show"}).empty())
        << (released ? "released" : "closed");
  }
}

TEST_F(PresentationSandbox, RevealingReportsShowOnlyForAWindowNotOnScreenAndEndsAOneShotSuppression) {
  // Makes the suppression from SetUp last for a single reveal: the first window is ordered front
  // without focus, and then both flags are cleared.
  manager().resetSuppressActivationAfterNextPresent = true;
  auto first = testing::makeDelegatedTestWindow("first");
  manager().revealWindow(*first.window);
  EXPECT_TRUE(first.window->isVisible());  // ordered front, not focused
  EXPECT_FALSE(manager().suppressActivationOnPresent);
  EXPECT_FALSE(manager().resetSuppressActivationAfterNextPresent);

  manager().revealWindow(*first.window);  // already on screen

  auto child = testing::makeDelegatedTestWindow("child");
  // Marked as attached without a real parent, which is enough to test the rule: such a window,
  // like a sheet, is revealed without a show event of its own.
  child.window->dynamicWindowState().isAttachedAsChildWindow = true;
  manager().revealWindow(*child.window);  // shown with its parent

  auto sheet = testing::makeDelegatedTestWindow("sheet");
  sheet.window->dynamicWindowState().isPresentedAsSheet = true;
  manager().revealWindow(*sheet.window);

  auto second = testing::makeDelegatedTestWindow("second");
  manager().revealWindow(*second.window);  // the focusing path now
  // Five reveals produce two lines. The repeated one, the child and the sheet add none, and
  // reading through the first window also returns the second window's event.
  EXPECT_EQ(testing::eventsNamed(events_.next(*first.window), {"show"}), (std::vector<std::string>{R"(window:event:show {"windowId":"first"})",
                                                                   R"(window:event:show {"windowId":"second"})"}));
}

TEST_F(PresentationSandbox, ModalChildrenBecomeTheParentsSheetAndOthersItsChildWindows) {
  auto parent = testing::makeDelegatedTestWindow("parent");
  auto modal = testing::makeDelegatedTestWindow("modal", CGRect(0, 0, 300, 200));
  // These two fields decide the form of attachment. A parent id with the modal flag gives a sheet;
  // a parent id alone gives a child window.
  modal.window->dynamicWindowState().parentWindowId = "parent";
  modal.window->dynamicWindowState().isModalConfigured = true;

  // A hidden parent is shown (and reports it); the application comes forward.
  manager().revealWindow(*modal.window);
  EXPECT_TRUE(parent.window->isVisible());
  EXPECT_EQ(parent.window->attachedSheet(), modal.window);
  EXPECT_TRUE(modal.window->dynamicWindowState().isPresentedAsSheet);
  EXPECT_TRUE(platform::Application::shared()->isActive());
  // Only the parent reports a show. The modal window became visible as its sheet and adds no line.
  EXPECT_EQ(testing::eventsNamed(events_.next(*parent.window), {"show"}),
            (std::vector<std::string>{R"(window:event:show {"windowId":"parent"})"}));

  // Attaching again changes nothing.
  manager().attachWindowPresentationIfNeeded(*modal.window);
  EXPECT_EQ(parent.window->attachedSheet(), modal.window);

  // A second sheet for the same parent is refused with a warning.
  auto second = testing::makeDelegatedTestWindow("second", CGRect(0, 0, 300, 200));
  second.window->dynamicWindowState().parentWindowId = "parent";
  second.window->dynamicWindowState().isModalConfigured = true;
  // A parent holds one sheet at a time. The refused window must not be marked as presented, or its
  // record would claim a sheet that the parent does not have.
  manager().attachWindowPresentationIfNeeded(*second.window);
  EXPECT_EQ(parent.window->attachedSheet(), modal.window);
  EXPECT_FALSE(second.window->dynamicWindowState().isPresentedAsSheet);
  EXPECT_EQ(testing::countLogLines(logs_, "Parent window already has an attached sheet"), 1u);

  // A non-modal child goes above its parent, once.
  auto child = testing::makeDelegatedTestWindow("child", CGRect(0, 0, 300, 200));
  child.window->dynamicWindowState().parentWindowId = "parent";
  // Revealing already attaches the child, so the explicit call after it is a repeat. The count of
  // one shows that it was not added twice.
  manager().revealWindow(*child.window);
  manager().attachWindowPresentationIfNeeded(*child.window);
  const auto children = parent.window->childWindows();
  EXPECT_EQ(std::count(children.begin(), children.end(), child.window), 1);
  EXPECT_TRUE(child.window->dynamicWindowState().isAttachedAsChildWindow);
  EXPECT_TRUE(child.window->isVisible());

  // A parent that is not registered: nothing.
  auto orphan = testing::makeDelegatedTestWindow("orphan", CGRect(0, 0, 300, 200));
  orphan.window->dynamicWindowState().parentWindowId = "nobody";
  orphan.window->dynamicWindowState().isModalConfigured = true;
  // The parent id finds no window, so there is nothing to attach to. Both the manager's record and
  // the window itself must stay unmarked.
  manager().attachWindowPresentationIfNeeded(*orphan.window);
  EXPECT_FALSE(orphan.window->dynamicWindowState().isPresentedAsSheet);
  EXPECT_FALSE(orphan.window->isSheet());
}

TEST_F(PresentationSandbox, ReadyToShowFollowsTheLoadAndAFailureIsLoggedFirst) {
  auto loaded = testing::makeDelegatedTestWindow("loaded");
  auto failed = testing::makeDelegatedTestWindow("failed");
  auto gone = testing::makeDelegatedTestWindow("gone");
  // Registers a report that waits for the window's load to end, whether in success or in failure.
  manager().registerReadyToShowAction(*loaded.window);
  manager().registerReadyToShowAction(*failed.window);
  manager().registerReadyToShowAction(*gone.window);
  EXPECT_TRUE(events_.next(*loaded.window).empty());  // nothing before the load ends

  // After the reset, the loaded and failed windows are still held by the test and still report.
  // The third one's handle is dropped, and its ready signal must produce no event.
  DynamicWindowManager::resetForTesting();
  gone = {};
  postWebViewBecameReady(WebViewIdentifier::custom("loaded"));
  postWebViewFailedToLoad(WebViewIdentifier::custom("failed"), platform::Error("NSURLErrorDomain", -1004));
  postWebViewBecameReady(WebViewIdentifier::custom("gone"));
  platform::testing::drainMainActor(2);
  auto lines = events_.next(*loaded.window);
  // The order between two windows is not part of the rule, so the lines are sorted before
  // comparing; "failed" then comes before "loaded".
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{R"(window:event:ready-to-show {"windowId":"failed"})",
                                             R"(window:event:ready-to-show {"windowId":"loaded"})"}));
  // A failed load still reports ready-to-show, so the warning is what tells it apart from a
  // successful one.
  EXPECT_EQ(testing::countLogLines(logs_, "WebView failed to load for window: failed"), 1u);
  EXPECT_EQ(testing::countLogLines(logs_, "WebView failed to load for window: loaded"), 0u);
}

}  // namespace tovel
