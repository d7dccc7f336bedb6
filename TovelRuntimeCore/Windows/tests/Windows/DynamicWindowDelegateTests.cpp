/*
 * Checks what DynamicWindowDelegate does when its window calls it: the events it reports, the log
 * lines it writes and the window state it changes. Tests work a headless window through its own
 * methods or through HeadlessWindowDriver, which plays the user's part, and sometimes call the
 * delegate directly. `events_.next` returns what was reported since the last call, so it is often
 * called once after setup just to discard the lines from showing the window. Event lines are
 * compared as text, so the order of their JSON members counts too.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/Windowing/HeadlessWindowDriver.hpp"
#include "Platform/Windowing/Toolbar.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "WindowEventsTestSupport.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using platform::CGRect;
using platform::CGSize;
using platform::HeadlessWindowDriver;
using testing::contentMembers;
using testing::frameMembers;
using testing::normalMembers;

using testing::countLogLines;
using testing::eventsNamed;

// An empty subclass that gives these tests a suite name of their own; `events_` and `logs_` come
// from the base.
class DelegateSandbox : public testing::WindowEventsSandbox {};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST_F(DelegateSandbox, ALiveResizeReportsWillResizeWithTheEdgeThatMovesMost) {
  struct Case {
    CGSize to;
    const char* edge;
  };
  // The edge is "right" when the width changes by more than the height, whatever the sign, and
  // "bottom" otherwise. From 800 x 600 to 700 x 650 that is 100 against 50, so "right". To 900 x
  // 700 both change by 100, and the tie goes to "bottom".
  const std::vector<Case> cases = {
      {{900, 600}, "right"},   // width only
      {{800, 700}, "bottom"},  // height only
      {{900, 700}, "bottom"},  // a tie
      {{700, 650}, "right"},   // 100 against 50, shrinking
      {{850, 500}, "bottom"},  // 50 against 100
  };
  for (const auto& testCase : cases) {
    auto managed = testing::makeDelegatedTestWindow("w", CGRect(100, 200, 800, 600));
    managed.window->orderFront();
    events_.next(*managed.window);  // what showing reported
    const CGRect before = managed.window->frame();
    HeadlessWindowDriver::resize(*managed.window, testCase.to);
    // A frame change during a live resize lands on the main queue's next turn.
    platform::testing::runMainUntil([&] { return managed.window->frame() != before; });
    const CGRect after = managed.window->frame();
    // `will-resize` has to carry the requested size at the old origin, while the two later events
    // carry the frame the window ended up with. The expected texts are therefore built from
    // different rectangles.
    const std::string proposed =
        frameMembers(CGRect(before.origin.x, before.origin.y, testCase.to.width, testCase.to.height), *managed.window);
    const std::string resized = frameMembers(after, *managed.window) + "," + contentMembers("w");
    std::vector<std::string> sizing;
    for (const auto& line : events_.next(*managed.window)) {
      // Moves reported along the way are not part of this check. The prefix also drops longer
      // event names that begin with "move".
      if (!line.starts_with("window:event:move")) sizing.push_back(line);
    }
    EXPECT_EQ(sizing, (std::vector<std::string>{
                          R"(window:event:will-resize {"windowId":"w",)" + proposed + R"(,"edge":")" + testCase.edge +
                              R"("})",
                          R"(window:event:resize {"windowId":"w",)" + resized + "}",
                          R"(window:event:resized {"windowId":"w",)" + resized + "}",
                      }))
        << testCase.edge << " to " << testCase.to.width << "x" << testCase.to.height;
    // Detached so that the window reports nothing more as it goes away, before the next round
    // makes another one with the same id.
    managed.window->setDynamicWindowDelegate(nullptr);
  }
}

TEST_F(DelegateSandbox, AProgrammaticResizeReportsResizeAndResizedButNoWillResize) {
  auto managed = testing::makeDelegatedTestWindow("w", CGRect(100, 200, 800, 600));
  events_.next(*managed.window);
  managed.window->setFrame(CGRect(100, 200, 640, 480), true);
  const std::string members = frameMembers(managed.window->frame(), *managed.window) + "," + contentMembers("w");
  EXPECT_EQ(events_.next(*managed.window), (std::vector<std::string>{
                                                R"(window:event:resize {"windowId":"w",)" + members + "}",
                                                R"(window:event:resized {"windowId":"w",)" + members + "}",
                                            }));
  // The delegate's answer is always the proposed size, live or not.
  const CGSize proposed{1000, 10};
  // Asked outside a live resize, the delegate answers but reports nothing, which the empty stream
  // below confirms.
  EXPECT_EQ(managed.delegate->windowWillResize(*managed.window, proposed), proposed);
  EXPECT_TRUE(events_.next(*managed.window).empty());
}

TEST_F(DelegateSandbox, AFloatingWindowSinksWhileMiniaturizedAndFloatsAgainAfterwards) {
  auto managed = testing::makeDelegatedTestWindow("w");
  managed.window->orderFront();
  managed.window->setLevel(platform::NSFloatingWindowLevel);
  events_.next(*managed.window);

  managed.window->miniaturize();
  // The floating level is parked in the window's state while the window is minimized. It is
  // lowered before the event is built, which is why the event says `isAlwaysOnTop` false.
  EXPECT_EQ(managed.window->level(), platform::NSNormalWindowLevel);
  EXPECT_EQ(managed.window->dynamicWindowState().levelToRestoreAfterMiniaturize, platform::NSFloatingWindowLevel);
  EXPECT_EQ(eventsNamed(events_.next(*managed.window), {"minimize"}),
            (std::vector<std::string>{R"(window:event:minimize {"windowId":"w",)" + normalMembers("w") +
                                      R"(,"isAlwaysOnTop":false})"}));
  EXPECT_EQ(countLogLines(logs_, "Dynamic window minimized: w"), 1u);

  managed.window->deminiaturize();
  // Restoring puts the level back before reporting, so this event says true. The saved level is
  // emptied as well, so that it cannot be applied a second time.
  EXPECT_EQ(managed.window->level(), platform::NSFloatingWindowLevel);
  EXPECT_FALSE(managed.window->dynamicWindowState().levelToRestoreAfterMiniaturize.has_value());
  EXPECT_EQ(eventsNamed(events_.next(*managed.window), {"restore"}),
            (std::vector<std::string>{R"(window:event:restore {"windowId":"w",)" + normalMembers("w") +
                                      R"(,"isAlwaysOnTop":true})"}));
  EXPECT_EQ(countLogLines(logs_, "Dynamic window restored from minimize: w"), 1u);

  // A window at the normal level keeps it; an unregistered one reports zero
  // rectangles and never "always on top".
  auto loose = testing::makeDelegatedTestWindow("loose", CGRect(0, 0, 300, 200), false);
  loose.window->orderFront();
  loose.window->setLevel(platform::NSFloatingWindowLevel);
  // Calls the delegate directly; the window itself is not minimized. The `false` above kept it out
  // of the manager, so there is no normal geometry to report and the rectangle is all zeros.
  loose.delegate->windowDidMiniaturize(*loose.window);
  EXPECT_EQ(eventsNamed(events_.next(*loose.window), {"minimize"}),
            (std::vector<std::string>{
                R"(window:event:minimize {"windowId":"loose","normalX":0,"normalY":0,"normalWidth":0,"normalHeight":0,"isAlwaysOnTop":false})"}));
}

TEST_F(DelegateSandbox, TheCloseButtonOfAManagedWindowOnlyAsksTheBackend) {
  auto managed = testing::makeDelegatedTestWindow("w");
  managed.window->orderFront();
  events_.next(*managed.window);

  HeadlessWindowDriver::pressClose(*managed.window);
  // A refused close leaves both the window and its registration as they were, so the backend can
  // still find the window by its id.
  EXPECT_TRUE(managed.window->isVisible());
  EXPECT_EQ(DynamicWindowManager::shared().window("w"), managed.window);
  EXPECT_EQ(events_.next(*managed.window), (std::vector<std::string>{R"(window:event:close-requested {"windowId":"w"})"}));
  EXPECT_EQ(countLogLines(logs_, "Dynamic window close requested: w"), 1u);

  // The backend confirmed: the next close goes through, once, and reports "closed".
  managed.window->dynamicWindowState().allowNextClose = true;
  managed.window->performClose();
  EXPECT_FALSE(managed.window->isVisible());
  // The permission lasts for one close; left set, it would let a later close through without
  // asking.
  EXPECT_FALSE(managed.window->dynamicWindowState().allowNextClose);
  EXPECT_EQ(DynamicWindowManager::shared().window("w"), nullptr);
  EXPECT_EQ(events_.next(*managed.window), (std::vector<std::string>{R"(window:event:closed {"windowId":"w"})"}));
}

TEST_F(DelegateSandbox, ClosesWithoutAskingOrWithoutReporting) {
  struct Case {
    const char* name;
    bool registered;
    bool destroying;
    bool suppressCloseEvent;
    std::vector<std::string> events;
  };
  // All three close at once, without a request. A window being destroyed reports "closed" unless
  // its event is suppressed. One the manager does not hold writes a log line and has its
  // `suppressCloseEvent` turned on, so it reports nothing. It comes last, so the zero log counts
  // before it cannot pick up its line.
  const std::vector<Case> cases = {
      {"destroyed", true, true, false, {R"(window:event:closed {"windowId":"w"})"}},
      {"destroyed quietly", true, true, true, {}},
      {"not held by the manager", false, false, false, {}},
  };
  for (const auto& testCase : cases) {
    auto managed = testing::makeDelegatedTestWindow("w", CGRect(100, 200, 800, 600), testCase.registered);
    managed.window->orderFront();
    events_.next(*managed.window);
    // A reference into the window, still valid after the close because `managed` keeps the window
    // alive; it is read again below.
    auto& state = managed.window->dynamicWindowState();
    state.isDestroyingWithoutCloseHandlers = testCase.destroying;
    state.suppressCloseEvent = testCase.suppressCloseEvent;
    HeadlessWindowDriver::pressClose(*managed.window);
    EXPECT_FALSE(managed.window->isVisible()) << testCase.name;
    EXPECT_EQ(events_.next(*managed.window), testCase.events) << testCase.name;
    EXPECT_EQ(countLogLines(logs_, "Unmanaged dynamic window close requested; closing directly: w"),
              testCase.registered ? 0u : 1u)
        << testCase.name;
    if (!testCase.registered) {
      EXPECT_TRUE(state.suppressCloseEvent) << testCase.name;
    }
    // The manager is shared by all rounds and each one uses the id "w", so it is reset before the
    // next window is made.
    DynamicWindowManager::resetForTesting();
  }
}

TEST_F(DelegateSandbox, FocusOcclusionAndSheetsAreReported) {
  auto managed = testing::makeDelegatedTestWindow("w");
  auto other = testing::makeDelegatedTestWindow("other", CGRect(0, 0, 300, 200));
  // Making the second window key takes that status from the first, so the blur of "w" has to come
  // before the focus of "other".
  managed.window->makeKeyAndOrderFront();
  other.window->makeKeyAndOrderFront();
  std::vector<std::string> focus;
  for (const auto& line : events_.next(*managed.window)) {
    if (line.find("focus") != std::string::npos || line.find("blur") != std::string::npos) focus.push_back(line);
  }
  EXPECT_EQ(focus, (std::vector<std::string>{R"(window:event:focus {"windowId":"w"})",
                                             R"(window:event:blur {"windowId":"w"})",
                                             R"(window:event:focus {"windowId":"other"})"}));
  EXPECT_EQ(countLogLines(logs_, "Dynamic window became key: w"), 1u);
  EXPECT_EQ(countLogLines(logs_, "Dynamic window resigned key: w"), 1u);

  HeadlessWindowDriver::setOccluded(*managed.window, true);
  HeadlessWindowDriver::setOccluded(*managed.window, false);
  EXPECT_EQ(events_.next(*managed.window),
            (std::vector<std::string>{R"(window:event:occlusion-state-changed {"windowId":"w","occluded":true})",
                                      R"(window:event:occlusion-state-changed {"windowId":"w","occluded":false})"}));

  // The sheet is given no delegate, so both sheet events come from the parent window and carry its
  // id.
  auto sheet = std::make_shared<platform::Window>(CGRect(0, 0, 200, 100), platform::WindowStyleMask::titled);
  ASSERT_TRUE(managed.window->beginSheet(sheet));
  managed.window->endSheet(sheet);
  std::vector<std::string> sheets;
  for (const auto& line : events_.next(*managed.window)) {
    if (line.find("sheet") != std::string::npos) sheets.push_back(line);
  }
  EXPECT_EQ(sheets, (std::vector<std::string>{R"(window:event:sheet-begin {"windowId":"w"})",
                                              R"(window:event:sheet-end {"windowId":"w"})"}));
}

TEST_F(DelegateSandbox, FullScreenIsReportedAndThePagesFullScreenFollowsTheWindow) {
  auto managed = testing::makeDelegatedTestWindow("w");
  managed.window->orderFront();
  events_.next(*managed.window);
  auto controller = managed.window->webViewController();
  ASSERT_NE(controller, nullptr);

  // Will-enter and did-enter have both run by the time this returns, so the controller's mark has
  // been set and cleared again when it is checked.
  managed.window->toggleFullScreen();
  ASSERT_TRUE(managed.window->isInFullScreen());
  EXPECT_FALSE(controller->htmlFullscreenOwnerNativeEnterInProgress);  // set on will-enter, cleared on did-enter
  std::vector<std::string> entered;
  for (const auto& line : events_.next(*managed.window)) {
    if (line.find("full-screen") != std::string::npos) entered.push_back(line);
  }
  EXPECT_EQ(entered, (std::vector<std::string>{R"(window:event:enter-full-screen {"windowId":"w",)" +
                                               normalMembers("w") + "}"}));

  // Puts the controller in the state of a page that took the window to full screen and has since
  // left it, with the window's own exit still pending. Leaving has to clear both flags.
  controller->htmlFullscreenToggledNativeWindow = true;
  controller->htmlFullscreenNativeExitPending = true;
  controller->isHTMLFullscreen = false;
  managed.window->toggleFullScreen();
  EXPECT_FALSE(managed.window->isInFullScreen());
  EXPECT_FALSE(controller->htmlFullscreenNativeExitPending);
  EXPECT_FALSE(controller->htmlFullscreenToggledNativeWindow);
  std::vector<std::string> left;
  for (const auto& line : events_.next(*managed.window)) {
    if (line.find("full-screen") != std::string::npos) left.push_back(line);
  }
  EXPECT_EQ(left, (std::vector<std::string>{R"(window:event:leave-full-screen {"windowId":"w",)" +
                                            normalMembers("w") + "}"}));
  // Four steps are logged, although each direction sent a single event.
  for (const char* message : {"Dynamic window will enter fullscreen: w", "Dynamic window did enter fullscreen: w",
                              "Dynamic window will exit fullscreen: w", "Dynamic window did exit fullscreen: w"}) {
    EXPECT_EQ(countLogLines(logs_, message), 1u) << message;
  }

  // The will-enter mark, seen on its own.
  managed.delegate->windowWillEnterFullScreen(*managed.window);
  EXPECT_TRUE(controller->htmlFullscreenOwnerNativeEnterInProgress);
}

TEST_F(DelegateSandbox, SheetsArePlacedAtTheOffsetAndTheToolbarIsEmpty) {
  auto managed = testing::makeDelegatedTestWindow("w", CGRect(100, 200, 800, 628));
  auto content = managed.window->contentView();
  ASSERT_NE(content, nullptr);
  auto& state = managed.window->dynamicWindowState();
  state.sheetOffsetX = 12;
  state.sheetOffsetY = 40;
  auto sheet = std::make_shared<platform::Window>(CGRect(0, 0, 200, 100), platform::WindowStyleMask::titled);
  // The offsets replace the origin of the given rectangle, while its size, 300 x 150, is kept.
  // View coordinates grow upwards here, so a sheet 40 below the top sits at the content height
  // minus 40.
  const CGRect placed = managed.delegate->windowWillPositionSheet(*managed.window, *sheet, CGRect(1, 2, 300, 150));
  EXPECT_EQ(placed, CGRect(12, content->frame().size.height - 40, 300, 150));

  platform::Toolbar toolbar;
  EXPECT_TRUE(managed.delegate->toolbarDefaultItemIdentifiers(toolbar).empty());
  EXPECT_TRUE(managed.delegate->toolbarAllowedItemIdentifiers(toolbar).empty());
  EXPECT_EQ(managed.delegate->itemForItemIdentifier(toolbar, "anything", true), nullptr);
}

TEST_F(DelegateSandbox, ADelegateWhoseWindowIsGoneDoesNothing) {
  auto stranger = testing::makeDelegatedTestWindow("stranger", CGRect(0, 0, 300, 200), false);
  events_.next(*stranger.window);
  // The delegate works from its own weak pointer, not from the window passed to each call. Here
  // that pointer is empty while the argument is a live window, so a report made from the argument
  // would show up in the stream.
  DynamicWindowDelegate orphan{std::weak_ptr<platform::Window>()};
  auto& window = *stranger.window;
  // With no window to hold open, closing is allowed, and the calls that return a geometry hand the
  // proposal back unchanged.
  EXPECT_TRUE(orphan.windowShouldClose(window));
  EXPECT_EQ(orphan.windowWillPositionSheet(window, window, CGRect(1, 2, 3, 4)), CGRect(1, 2, 3, 4));
  const CGSize proposed{5, 6};
  EXPECT_EQ(orphan.windowWillResize(window, proposed), proposed);
  EXPECT_EQ(orphan.reportWillResize(window, proposed), proposed);
  // These calls return nothing to compare, so the empty stream at the end is what shows that none
  // of them reported.
  orphan.windowWillClose(window);
  orphan.windowDidBecomeKey(window);
  orphan.windowDidResignKey(window);
  orphan.windowDidBecomeMain(window);
  orphan.windowWillMiniaturize(window);
  orphan.windowDidMiniaturize(window);
  orphan.windowDidDeminiaturize(window);
  orphan.windowDidResize(window);
  orphan.windowWillMove(window);
  orphan.windowDidMove(window);
  orphan.windowDidChangeOcclusionState(window);
  orphan.windowWillEnterFullScreen(window);
  orphan.windowDidEnterFullScreen(window);
  orphan.windowWillExitFullScreen(window);
  orphan.windowDidExitFullScreen(window);
  orphan.windowWillBeginSheet(window);
  orphan.windowDidEndSheet(window);
  EXPECT_TRUE(events_.next(*stranger.window).empty());
}

}  // namespace tovel
