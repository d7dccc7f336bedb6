/*
 * Drives the shared window manager by string id and checks what each call leaves behind: the
 * window's own properties, its dynamicWindowState record and the captured log lines. The sandbox
 * registers a window under an id, the test calls the manager with that id, and the returned window
 * pointer is then inspected directly. Many tests set state fields by hand to reach a situation
 * such as maximized or mid-load without the steps that normally lead there. Queued shows run on
 * the main actor, so the loading tests post a ready signal and pump the main loop before they look
 * at the result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "Platform/Application/Application.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindow.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"
#include "TovelRuntimeCore/Windows/WindowWebHost.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "WindowTestSandbox.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using platform::CGRect;
using platform::OSLogType;
using platform::testing::runOnMainActor;

// The manager is a reference to the one shared instance, while gtest builds a new fixture, and so
// a new sandbox, for each test. Anything written through the reference lands in the object the
// other tests use too.
class WindowOperationsTest : public ::testing::Test {
 protected:
  DynamicWindowManager& manager = DynamicWindowManager::shared();
  testing::WindowTestSandbox sandbox;
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST_F(WindowOperationsTest, UnknownIdentifiersWarnWhereTheOperationSaysAndAnswerNeutralValues) {
  // One operation run against an id no window has, paired with the log line expected from it. The
  // lambdas capture by reference, so a case must run inside this test body.
  struct Case {
    std::function<void()> run;
    std::string warning;  // empty: silent
  };
  const std::vector<Case> cases = {
      {[&] { manager.showWindow("nope"); }, "Window not found for show: nope"},
      {[&] { manager.hideWindow("nope"); }, "Window not found for hide: nope"},
      {[&] { manager.requestCloseWindow("nope"); }, "Window not found for close: nope"},
      {[&] { manager.confirmCloseWindow("nope"); }, "Window not found for confirmClose: nope"},
      {[&] { manager.minimizeWindow("nope"); }, "Window not found for minimize: nope"},
      {[&] { manager.maximizeWindow("nope"); }, "Window not found for maximize: nope"},
      {[&] { manager.restoreWindow("nope"); }, "Window not found for restore: nope"},
      {[&] { manager.focusWindow("nope"); }, "Window not found for focus: nope"},
      {[&] { manager.blurWindow("nope"); }, "Window not found for blur: nope"},
      {[&] { EXPECT_FALSE(manager.loadURL("nope", "https://example.com/", std::nullopt, std::nullopt)); },
       "Window not found for loadURL: nope"},
      {[&] { manager.unmaximizeWindow("nope"); }, ""},
      {[&] { manager.showWindowInactive("nope"); }, ""},
      {[&] { manager.reloadWindow("nope"); }, ""},
      {[&] { manager.destroyWindow("nope", false); }, ""},
      {[&] { manager.focusWebView("nope"); }, ""},
      {[&] { manager.closeFilePreview("nope"); }, ""},
  };
  for (const auto& testCase : cases) {
    // The capture keeps growing through the loop, so the count is taken again for each case. A
    // silent case passes only if the number stays the same across its own run.
    const auto before = sandbox.logs.count(OSLogType::default_, "Window not found");
    testCase.run();
    const auto after = sandbox.logs.count(OSLogType::default_, "Window not found");
    if (testCase.warning.empty()) {
      EXPECT_EQ(after, before);
    } else {
      // This counts over the whole capture, not just this case. It can demand exactly one because
      // each warning names its operation; listing the same operation twice would make the second
      // run find two.
      EXPECT_EQ(sandbox.logs.count(OSLogType::default_, testCase.warning), 1u) << testCase.warning;
    }
  }
  EXPECT_EQ(manager.windowSize("nope"), WindowIntegerSize{});
  EXPECT_EQ(manager.maximumSize("nope"), WindowIntegerSize{});
  const json::object zeros{{"x", 0}, {"y", 0}, {"width", 0}, {"height", 0}};
  // All three bounds queries answer an object with four integer zeros rather than an empty object,
  // so a caller can read the keys without checking that the window exists.
  EXPECT_EQ(manager.windowBounds("nope"), zeros);
  EXPECT_EQ(manager.contentBounds("nope"), zeros);
  EXPECT_EQ(manager.normalBounds("nope"), zeros);
  EXPECT_FALSE(manager.accessibleTitle("nope"));
  EXPECT_FALSE(manager.isResizable("nope") || manager.isClosable("nope") || manager.isMaximizable("nope"));
  // An unknown id gets the six flags only, with isOccluded true: a window that does not exist
  // counts as covered, not as visible.
  EXPECT_EQ(manager.getWindowState("nope"),
            (json::object{{"isVisible", false}, {"isOccluded", true}, {"isFocused", false},
                          {"isMinimized", false}, {"isMaximized", false}, {"isFullScreen", false}}));
  EXPECT_EQ(sandbox.logs.count(OSLogType::default_, "Window not found for getState: nope"), 1u);
}

TEST_F(WindowOperationsTest, LoadingHandsThePageOverAndQueuesOneShowUntilTheLoadEnds) {
  auto window = sandbox.addWindow("w1");
  // Set by hand so that the first accepted load has a show to queue. An accepted load consumes the
  // flag; a rejected one must leave it for the next try.
  window->dynamicWindowState().shouldShowOnFirstLoad = true;

  // A string that does not parse as a URL is refused with one error line. No navigation starts and
  // the first-load flag survives, so a later valid load can still show the window.
  EXPECT_FALSE(manager.loadURL("w1", "not a url", std::nullopt, std::nullopt));
  EXPECT_EQ(sandbox.logs.count(OSLogType::error, "Invalid URL for window: not a url"), 1u);
  EXPECT_FALSE(window->webViewController()->hasStartedNavigation());
  EXPECT_TRUE(window->dynamicWindowState().shouldShowOnFirstLoad);

  EXPECT_TRUE(manager.loadURL("w1", "data:text/html,hello", 7, std::nullopt));
  // Two loads were asked for, and the rejected one counts towards the expected two lines.
  EXPECT_EQ(sandbox.logs.count(OSLogType::info, "\u23F1\uFE0F [COLD_START] Loading URL in window: w1"), 2u);
  EXPECT_TRUE(window->webViewController()->hasStartedNavigation());
  EXPECT_FALSE(window->dynamicWindowState().shouldShowOnFirstLoad);
  EXPECT_TRUE(window->dynamicWindowState().hasQueuedShowWhileLoading);
  // The queued show and the ready-to-show report wait for the load.
  const auto waiting = window->webLoading()->pendingActionCount();
  EXPECT_EQ(waiting, 2u);

  // A show is already queued, so both calls are logged as handled but add nothing: the pending
  // count stays at two. Without that rule each call would bring the window forward once more when
  // the load ends.
  manager.showWindow("w1");
  manager.showWindow("w1");
  EXPECT_EQ(window->webLoading()->pendingActionCount(), waiting);
  EXPECT_EQ(sandbox.logs.count(OSLogType::info, "\u23F1\uFE0F [COLD_START] Window show request handled: w1"), 2u);

  postWebViewBecameReady(WebViewIdentifier::custom("w1"));
  // The posted signal does not finish the work by itself; the main loop has to run until the
  // queued show has cleared its flag. By then the ready-to-show report has run as well and the
  // count has gone from two to zero.
  platform::testing::runMainUntil([&] { return !window->dynamicWindowState().hasQueuedShowWhileLoading; });
  EXPECT_EQ(window->webLoading()->pendingActionCount(), 0u);
}

TEST_F(WindowOperationsTest, AWindowClosedWhileItsShowWaitsIsNotTouched) {
  auto window = sandbox.addWindow("gone");
  ASSERT_TRUE(manager.loadURL("gone", "data:text/html,x", std::nullopt, std::nullopt));
  manager.showWindow("gone");
  ASSERT_TRUE(window->dynamicWindowState().hasQueuedShowWhileLoading);
  // A weak pointer lets the test ask about the window without keeping it alive, and the separately
  // held monitor lets it read the pending count after the window is gone.
  std::weak_ptr<DynamicWindow> weak = window;
  auto monitor = window->webLoading();
  // The manager's map and the local pointer are both emptied before the ready signal, so the
  // queued work runs with neither owner left.
  manager.windows.clear();
  window.reset();
  // Whatever still holds the window, the queued work must not bring it
  // forward after its owner dropped it.
  postWebViewBecameReady(WebViewIdentifier::custom("gone"));
  platform::testing::runMainUntil([&] { return monitor->pendingActionCount() == 0; });
  // The window may or may not be destroyed by now. Both are accepted, and visibility is checked
  // only if it still exists.
  if (auto alive = weak.lock()) {
    EXPECT_FALSE(alive->isVisible());
  }
}

TEST_F(WindowOperationsTest, TheCloseHandshakeClosesOnlyWhenConfirmedOrDestroyed) {
  using Mask = platform::WindowStyleMask;
  // The mask leaves out closable. A close request on such a window is not carried out: it stays on
  // screen and stays registered under its id.
  auto withoutButton = sandbox.addWindow("noclose", Mask::titled | Mask::resizable);
  withoutButton->makeKeyAndOrderFront();
  manager.requestCloseWindow("noclose");
  EXPECT_TRUE(withoutButton->isVisible());
  EXPECT_EQ(manager.window("noclose"), withoutButton);

  // Confirmation skips the check that stopped the request, so the same window without a close
  // button now closes, with allowNextClose set.
  manager.confirmCloseWindow("noclose");
  EXPECT_FALSE(withoutButton->isVisible());
  EXPECT_TRUE(withoutButton->dynamicWindowState().allowNextClose);

  auto destroyed = sandbox.addWindow("destroyed");
  destroyed->makeKeyAndOrderFront();
  manager.destroyWindow("destroyed", true);
  // The record is read after the window was destroyed in the manager. The reference stays valid
  // because the local shared pointer still owns the window.
  const auto& state = destroyed->dynamicWindowState();
  EXPECT_FALSE(destroyed->isVisible());
  EXPECT_TRUE(state.suppressCloseEvent && state.isDestroyingWithoutCloseHandlers && state.allowNextClose);

  auto hidden = sandbox.addWindow("hidden");
  hidden->makeKeyAndOrderFront();
  manager.hideWindow("hidden");
  EXPECT_FALSE(hidden->isVisible());
  EXPECT_FALSE(hidden->dynamicWindowState().activationToken);
}

TEST_F(WindowOperationsTest, MinimizeMaximizeAndRestoreFollowTheWindowsState) {
  auto window = sandbox.addWindow("z", platform::WindowStyleMask::titled | platform::WindowStyleMask::miniaturizable |
                                           platform::WindowStyleMask::resizable,
                                  CGRect(10, 20, 300, 200));
  window->orderFront();
  // A reference to the live record, so changes the manager makes below are visible without
  // fetching it again.
  auto& state = window->dynamicWindowState();

  // Minimizing from the normal state stores the current frame first, here 10, 20, 300, 200, so
  // there is a normal frame to report while the window is in the Dock.
  manager.minimizeWindow("z");
  EXPECT_TRUE(window->isMiniaturized());
  EXPECT_EQ(state.normalFrame, CGRect(10, 20, 300, 200));

  // Minimized and maximized: restore only brings it back from the Dock.
  state.isMaximizedState = true;
  manager.restoreWindow("z");
  EXPECT_FALSE(window->isMiniaturized());
  EXPECT_FALSE(state.pendingZoomEventName);

  // Maximizing a maximized window does nothing; the stored frame stays.
  state.normalFrame = CGRect(1, 2, 3, 4);
  manager.maximizeWindow("z");
  EXPECT_FALSE(state.pendingZoomEventName);
  // The stored frame 1, 2, 3, 4 differs from the window's real one on purpose. If capturing did
  // not skip a maximized window, the real frame would replace it and the next two checks would
  // fail.
  manager.captureNormalFrame(*window);
  EXPECT_EQ(state.normalFrame, CGRect(1, 2, 3, 4));
  EXPECT_EQ(manager.normalBounds(*window), CGRect(1, 2, 3, 4));

  // Both zoom back; the zoom takes the pending name it reports.
  manager.unmaximizeWindow("z");
  EXPECT_FALSE(state.isMaximizedState);
  EXPECT_FALSE(state.pendingZoomEventName);
  state.isMaximizedState = true;
  manager.restoreWindow("z");
  EXPECT_FALSE(state.isMaximizedState);
  EXPECT_FALSE(state.pendingZoomEventName);

  // Out of the normal state without a stored frame: the page-width zoom's
  // frame, else the current one.
  state.isMaximizedState = true;
  state.normalFrame.reset();
  state.pageWidthZoomRestoreFrame = CGRect(5, 6, 7, 8);
  EXPECT_EQ(manager.normalBounds(*window), CGRect(5, 6, 7, 8));
  state.pageWidthZoomRestoreFrame.reset();
  EXPECT_EQ(manager.normalBounds(*window), window->frame());

  state.isMaximizedState = false;
  state.pendingZoomEventName.reset();
  // The expected value is read from the window rather than written as numbers, because the zooms
  // above may have moved it.
  const CGRect before = window->frame();
  manager.maximizeWindow("z");
  EXPECT_TRUE(state.isMaximizedState);
  EXPECT_FALSE(state.pendingZoomEventName);  // the zoom reported it
  EXPECT_EQ(state.normalFrame, before);

  // The mere presence of an entry for the id takes the window out of the normal state. The
  // maximized flag is cleared as well, so the entry is the only cause being tested.
  DynamicWindowManager::simpleFullscreenStates["z"] = SimpleFullscreenState{};
  state.isMaximizedState = false;
  EXPECT_FALSE(manager.isInNormalState(*window));
}

TEST_F(WindowOperationsTest, StateSizesAndStyleFlagsReadTheWindow) {
  using Mask = platform::WindowStyleMask;
  // The fractions show how sizes are converted: 640.9 must read as 640, so the value is cut off
  // and not rounded to 641.
  auto window = sandbox.addWindow("s", Mask::titled | Mask::closable | Mask::resizable, CGRect(0, 0, 640.9, 480.2));
  window->orderFront();
  const auto stateMap = manager.getWindowState("s");
  // A known window answers nine entries against six for an unknown id; the media source, native
  // handle and process id are the ones added.
  EXPECT_EQ(stateMap.size(), 9u);
  EXPECT_TRUE(stateMap.at("isVisible").as_bool());
  EXPECT_FALSE(stateMap.at("isMinimized").as_bool());
  EXPECT_TRUE(stateMap.at("mediaSourceId").is_string());
  EXPECT_TRUE(stateMap.at("nativeWindowHandle").is_string());
  EXPECT_TRUE(stateMap.at("webContentsOSProcessId").is_int64());

  EXPECT_EQ(manager.windowSize("s"), (WindowIntegerSize{640, 480}));
  const auto content = window->contentRectForFrameRect(window->frame()).size;
  EXPECT_EQ(manager.contentSize("s"),
            (WindowIntegerSize{static_cast<std::int64_t>(content.width), static_cast<std::int64_t>(content.height)}));
  // An unlimited maximum reads as zeros; a fractional minimum loses its fraction.
  EXPECT_EQ(manager.maximumSize("s"), WindowIntegerSize{});
  window->setMinSize({300.75, 0});
  EXPECT_EQ(manager.minimumSize("s"), (WindowIntegerSize{300, 0}));
  // The width 9.3e18 is beyond the largest 64-bit signed integer, about 9.22e18, so converting it
  // directly would be undefined. It reads as zero, meaning no limit, while the height of 500 is
  // kept: each dimension is judged alone.
  window->setMaxSize({9.3e18, 500});
  EXPECT_EQ(manager.maximumSize("s"), (WindowIntegerSize{0, 500}));

  EXPECT_TRUE(manager.isMaximizable("s"));
  manager.setMaximizable("s", false);
  EXPECT_FALSE(manager.isMaximizable("s"));
  EXPECT_TRUE(manager.isResizable("s"));
  manager.setResizable("s", false);
  EXPECT_FALSE(manager.isResizable("s"));
  // The mask above has no miniaturizable bit, so this flag starts false and the setter has to turn
  // it on, the reverse of the others.
  EXPECT_FALSE(manager.isMinimizable("s"));
  manager.setMinimizable("s", true);
  EXPECT_TRUE(manager.isMinimizable("s"));
  manager.setClosable("s", false);
  EXPECT_FALSE(manager.isClosable("s"));
  // Nothing ever turned maximizing off for this window; its borderless style alone makes the
  // answer false.
  sandbox.addWindow("bare", Mask::borderless);
  EXPECT_FALSE(manager.isMaximizable("bare"));

  manager.setAccessibleTitle("s", "Reader");
  EXPECT_EQ(manager.accessibleTitle("s"), "Reader");
  manager.setAccessibleTitle("s", "");
  EXPECT_EQ(manager.accessibleTitle("s"), std::nullopt);
}

TEST_F(WindowOperationsTest, FocusFollowsTheKeyWindowAndTheWebView) {
  auto first = sandbox.addWindow("a");
  auto second = sandbox.addWindow("b");
  EXPECT_FALSE(manager.focusedWindowId());
  second->makeKeyAndOrderFront();
  EXPECT_EQ(manager.focusedWindowId(), "b");
  // Blurring takes the key status away without handing it to the other window, so no id is
  // reported as focused.
  manager.blurWindow("b");
  EXPECT_FALSE(second->isKeyWindow());
  EXPECT_FALSE(manager.focusedWindowId());

  // The window is not key at this point. The first responder belongs to each window, so the web
  // view can take it regardless.
  manager.focusWebView("b");
  const auto webView = second->webViewController()->webView();
  EXPECT_EQ(second->firstResponder(), webView);
  // Leaving the web view moves the first responder to the content view instead of clearing it.
  manager.blurWebView("b");
  EXPECT_EQ(second->firstResponder(), std::static_pointer_cast<platform::Responder>(second->contentView()));
  manager.blurWebView("b");  // nothing inside the web view: stays
  EXPECT_EQ(second->firstResponder(), std::static_pointer_cast<platform::Responder>(second->contentView()));
}

TEST_F(WindowOperationsTest, AFilePreviewBelongsToTheWindowThatOpenedIt) {
  auto window = sandbox.addWindow("viewer");
  sandbox.addWindow("other");
  const auto file = sandbox.root / "notes.txt";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before anything previews it.
  std::ofstream(file) << "notes";
  // A local pointer can be copied into the coroutine lambdas, which then capture neither the
  // fixture nor a reference.
  auto* shared = &manager;
  const std::string path = file.string();
  runOnMainActor([shared, path]() -> platform::Async<void> {
    // An id without a window cannot own a preview, so the active id stays empty even though the
    // file exists.
    co_await shared->previewFile("nobody", path, std::nullopt);
  });
  EXPECT_FALSE(manager.activeFilePreviewWindowId);
  runOnMainActor([shared, path]() -> platform::Async<void> {
    co_await shared->previewFile("viewer", path, std::string("Notes"));
  });
  EXPECT_EQ(manager.activeFilePreviewWindowId, "viewer");
  // Closing compares the id with the owner: a request from the other registered window leaves the
  // preview open, and only the viewer's own request ends it.
  manager.closeFilePreview("other");
  EXPECT_EQ(manager.activeFilePreviewWindowId, "viewer");
  manager.closeFilePreview("viewer");
  EXPECT_FALSE(manager.activeFilePreviewWindowId);
}

}  // namespace tovel
