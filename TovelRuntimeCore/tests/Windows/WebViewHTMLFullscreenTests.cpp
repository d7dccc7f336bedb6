/*
 * Checks how a page's HTML full screen drives the native window that hosts it. A test hosts a
 * controller in a window, loads the page, and then either posts the observer's message or sets the
 * web view's own full-screen state; the controller moves the window and keeps flags that say
 * whether it was the one to do so. Those flags decide whether leaving the page's full screen also
 * takes the window out. Slow transitions are played with a held window and a manual clock. Log
 * counts show which signals were acted on.
 */
#include <gtest/gtest.h>

#include <any>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/array.hpp>

#include "AppModel/AppModelFixtures.hpp"
#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/WebKit/HeadlessPageDriver.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowDelegate.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"
#include "TovelRuntimeCore/Windows/WebViewWindow.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "WebView/WebContentsTestSupport.hpp"
#include "WebView/WebViewTestSandbox.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using namespace std::chrono_literals;
using platform::ContentWorld;
using platform::OSLogType;

constexpr const char* pageURL = "http://localhost:5173/";

/// A hosting window whose native full screen takes time to enter, as a
/// desktop's animated transition does: while `holdEntering`, a toggle into
/// full screen only announces the entering; `finishEntering` completes it.
class SlowFullScreenWindow final : public WebViewWindow {
 public:
  using WebViewWindow::WebViewWindow;

  // A held toggle returns before the base class runs, so the window stays out of full screen while
  // its delegate has already been told that entering has begun. A toggle out of full screen is
  // never held.
  void toggleFullScreen(const std::any& sender = {}) override {
    if (holdEntering && !isInFullScreen()) {
      ++heldToggles;
      if (auto delegate = this->delegate()) delegate->windowWillEnterFullScreen(*this);
      return;
    }
    WebViewWindow::toggleFullScreen(sender);
  }
  void finishEntering() {
    // The base toggle is called directly, past the override's hold; clearing the flag lets later
    // toggles through as well.
    holdEntering = false;
    WebViewWindow::toggleFullScreen();
  }

  bool holdEntering = false;
  int heldToggles = 0;
};

class FullscreenSandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    environment_.setDesktopFolders(folder_.path());
    bundle_.emplace(folder_.path() / "app.tovel.macos.store.sample", "app.tovel.macos.store.sample");
    // The local page is the app's dev server, so the main web view stays on it.
    testing::writeFile(bundle_->resources() / "tovel-runtime" / ".devserverhost", "http://localhost:5173");
  }
  // Both tables belong to the manager, not to the fixture, and would carry windows and states into
  // the next test.
  void TearDown() override {
    for (auto& window : windows_) window->close();
    DynamicWindowManager::shared().windows.clear();
    DynamicWindowManager::simpleFullscreenStates.clear();
  }

  /// A controller shown in a (slow when asked) window with the backend's
  /// window delegate; custom windows are registered with the manager.
  std::shared_ptr<SlowFullScreenWindow> host(WebViewIdentifier id, WebViewPreferences preferences = {}) {
    auto controller = WebViewController::make(id, std::nullopt, {}, std::move(preferences), true, false);
    auto monitor = WebLoading::make(id);
    auto window = std::make_shared<SlowFullScreenWindow>(platform::CGRect(0, 0, 800, 600), id, monitor, controller);
    monitor->startMonitoring();
    window->setContentViewController(controller);
    // The window holds its delegate weakly; the test keeps it.
    delegates_.push_back(std::make_shared<DynamicWindowDelegate>(std::weak_ptr<platform::Window>(window)));
    window->setDelegate(delegates_.back());
    // The main window is left out of the table; tests reach it through the returned pointer.
    if (id.isCustom()) DynamicWindowManager::shared().windows[id.rawValue()] = window;
    windows_.push_back(window);
    auto view = std::dynamic_pointer_cast<platform::HeadlessWebView>(controller->webView());
    platform::HeadlessPageDriver page(view);
    page.setHTTPResponder("http://localhost:5173", [](const platform::URLRequest&) {
      return platform::HTTPAnswer{200, {{"Content-Type", "text/html"}}, platform::Data::fromString("<html></html>")};
    });
    controller->loadURL(*platform::URL::fromString(pageURL), std::nullopt, std::nullopt);
    // Signals are matched against the loaded page's address, so hosting is finished once the view
    // has one and has stopped loading.
    platform::testing::runMainUntil([&] { return view->url() && !view->isLoading(); });
    return window;
  }

  /// The page's full-screen observer reports `fullscreen` for `href`.
  static void signal(WebViewWindow& window, bool fullscreen, const std::string& href = pageURL) {
    auto view = std::dynamic_pointer_cast<platform::HeadlessWebView>(window.webViewController()->webView());
    platform::HeadlessPageDriver page(view);
    auto body = platform::CFDictionary::create();
    body->set("fullscreen", platform::CFBoolean::get(fullscreen));
    body->set("href", platform::CFString::create(href));
    EXPECT_TRUE(page.postMessage(page.mainFrame().frameID, ContentWorld::page(), "tovel-html-fullscreen", body));
  }

  platform::testing::TemporaryDirectory folder_;
  platform::testing::ScopedEnvironment environment_;
  pelmora::testing::LogCapture logs_;
  std::optional<testing::ScopedMainBundle> bundle_;
  // Declared ahead of the windows, so the members' reverse destruction releases the windows first
  // while their delegates still exist.
  std::vector<std::shared_ptr<DynamicWindowDelegate>> delegates_;
  std::vector<std::shared_ptr<SlowFullScreenWindow>> windows_;
  testing::ScopedDevelopmentApp developmentApp_;
};

// Keeps the lines that are window events and name an HTML full-screen change, in the order
// received; other traffic is dropped.
std::vector<std::string> windowEvents(const boost::json::array& received) {
  std::vector<std::string> lines;
  for (const auto& message : received) {
    const std::string line = testing::describeReceived(message);
    if (line.starts_with("window:event:") && line.find("-html-full-screen") != std::string::npos) {
      lines.push_back(line);
    }
  }
  return lines;
}

/// The full-screen window events once `count` have arrived (or the time is up).
std::vector<std::string> waitForWindowEvents(testing::WebContentsBackend& backend, std::size_t count) {
  std::vector<std::string> events;
  // The whole list is rebuilt on each pass. After 20 seconds whatever has arrived is returned, and
  // the caller's comparison reports the shortage.
  platform::MainRunLoop::runUntil([&] {
    events = windowEvents(backend.received());
    return events.size() >= count;
  }, 20s);
  return events;
}

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST_F(FullscreenSandbox, HTMLFullScreenTakesTheWindowInAndOutAndTellsTheBackend) {
  testing::WebContentsBackend backend;
  auto window = host(WebViewIdentifier::custom("w1"));
  auto controller = window->webViewController();

  signal(*window, true);
  // Repeating the signal changes nothing: the state is logged once, and a second toggle would have
  // taken the window out again.
  signal(*window, true);
  EXPECT_TRUE(window->isInFullScreen());
  EXPECT_TRUE(controller->isHTMLFullscreen);
  // Marks the window's full screen as made for the page, which is what allows the leave signal
  // below to undo it.
  EXPECT_TRUE(controller->htmlFullscreenToggledNativeWindow);
  EXPECT_EQ(logs_.count(OSLogType::debug, "HTML fullscreen state changed for w1"), 1u);

  // A signal of an earlier page is ignored.
  signal(*window, false, "http://localhost:5173/old.html");
  EXPECT_TRUE(window->isInFullScreen());
  EXPECT_EQ(logs_.count(OSLogType::debug, "Ignoring stale HTML fullscreen signal for w1"), 1u);

  signal(*window, false);
  EXPECT_FALSE(window->isInFullScreen());
  EXPECT_FALSE(controller->htmlFullscreenToggledNativeWindow);
  EXPECT_FALSE(controller->htmlFullscreenNativeExitPending);
  // A second enter event from the repeated signal would take the place of the leave event here.
  EXPECT_EQ(waitForWindowEvents(backend, 2),
            (std::vector<std::string>{R"(window:event:enter-html-full-screen {"windowId":"w1"})",
                                      R"(window:event:leave-html-full-screen {"windowId":"w1"})"}));
}

TEST_F(FullscreenSandbox, AFullScreenTheUserMadeIsNeitherClaimedNorUndone) {
  testing::WebContentsBackend backend;
  auto window = host(WebViewIdentifier::custom("w1"));
  auto controller = window->webViewController();
  // The window is in full screen before the page asks, so the controller has nothing to toggle and
  // claims nothing; the leave signal then keeps the window as it is.
  window->toggleFullScreen();
  signal(*window, true);
  EXPECT_FALSE(controller->htmlFullscreenToggledNativeWindow);
  signal(*window, false);
  EXPECT_TRUE(window->isInFullScreen());
  window->toggleFullScreen();

  // Simple full screen and the switched-off window handling keep the window
  // as it is; the backend hears of the page either way.
  DynamicWindowManager::simpleFullscreenStates["w1"] = {window->frame(), platform::NSNormalWindowLevel};
  signal(*window, true);
  EXPECT_FALSE(window->isInFullScreen());
  signal(*window, false);
  DynamicWindowManager::simpleFullscreenStates.clear();

  WebViewPreferences keepWindow;
  keepWindow.disableHtmlFullscreenWindowResize = true;
  auto fixed = host(WebViewIdentifier::custom("w2"), keepWindow);
  signal(*fixed, true);
  EXPECT_FALSE(fixed->isInFullScreen());
  EXPECT_TRUE(fixed->webViewController()->isHTMLFullscreen);
  signal(*fixed, false);
  // Three enter and leave pairs: under the user's full screen, under simple full screen, and from
  // w2.
  EXPECT_EQ(waitForWindowEvents(backend, 6).size(), 6u);
}

TEST_F(FullscreenSandbox, LeavingWhileTheWindowStillEntersWaitsForTheWindow) {
  platform::ManualClock clock;
  // The main window: no responsiveness monitor sleeps on the clock, and
  // with its page declared ready no readiness timer either.
  auto window = host(WebViewIdentifier::main());
  auto controller = window->webViewController();
  controller->publishReadyNotificationIfNeeded();
  window->holdEntering = true;

  // The window finishes entering after the page left: one second later it
  // is taken out.
  signal(*window, true);
  // The window has announced entering but has not arrived, so the leave below cannot take it out
  // yet and becomes a pending exit.
  EXPECT_TRUE(controller->htmlFullscreenOwnerNativeEnterInProgress);
  signal(*window, false);
  EXPECT_TRUE(controller->htmlFullscreenNativeExitPending);
  window->finishEntering();
  EXPECT_TRUE(window->isInFullScreen());
  // Two sleeps are waiting: the two-second check started by the leave and the one-second delay
  // started when the window finished entering. Time advanced before both are registered would not
  // count for the late one.
  platform::testing::runMainUntil([&] { return clock.pendingSleeperCount() == 2; });
  clock.advance(1s);
  platform::testing::runMainUntil([&] { return !window->isInFullScreen(); });
  EXPECT_EQ(logs_.count(OSLogType::debug, "Exited owner native fullscreen after HTML fullscreen left for main"), 1u);
  // Completes the two seconds. The check finds the window already out and must not exit a second
  // time.
  clock.advance(1s);
  platform::testing::drainMainActor(2);
  EXPECT_EQ(logs_.count(OSLogType::debug, "Exited delayed native fullscreen for main"), 0u);
  EXPECT_FALSE(controller->htmlFullscreenToggledNativeWindow);

  // The window never gets there: the two-second check gives up and clears
  // the flags for the next cycle.
  window->holdEntering = true;
  signal(*window, true);
  signal(*window, false);
  // One sleeper this time: as the window does not arrive, nothing starts the one-second delay.
  platform::testing::runMainUntil([&] { return clock.pendingSleeperCount() == 1; });
  clock.advance(2s);
  platform::testing::runMainUntil([&] { return !controller->htmlFullscreenNativeExitPending; });
  EXPECT_FALSE(controller->htmlFullscreenToggledNativeWindow);
  EXPECT_EQ(logs_.count(OSLogType::default_, "HTML fullscreen native exit did not observe native fullscreen for main"), 1u);
  // One held toggle for each of the two enter signals; giving up does not toggle again, which
  // would have counted a third.
  EXPECT_EQ(window->heldToggles, 2);
}

TEST_F(FullscreenSandbox, TheWebViewsOwnFullScreenStateMovesTheMainWindowWithoutEvents) {
  testing::WebContentsBackend backend;
  auto window = host(WebViewIdentifier::main());
  auto controller = window->webViewController();
  platform::HeadlessPageDriver page(std::dynamic_pointer_cast<platform::HeadlessWebView>(controller->webView()));

  auto state = [&](platform::FullscreenState next) {
    page.setFullscreenState(next);
    platform::testing::drainMainActor(2);
  };
  // The window enters as soon as the web view begins entering, but leaves when the web view is
  // fully out, not while it is still exiting.
  state(platform::FullscreenState::enteringFullscreen);
  EXPECT_TRUE(window->isInFullScreen());
  state(platform::FullscreenState::inFullscreen);
  state(platform::FullscreenState::exitingFullscreen);
  EXPECT_TRUE(window->isInFullScreen());
  state(platform::FullscreenState::notInFullscreen);
  EXPECT_FALSE(window->isInFullScreen());
  // Four states make two changes: entering and being in full screen count as one, and exiting
  // still counts as in.
  EXPECT_EQ(logs_.count(OSLogType::debug, "HTML fullscreen state changed for main"), 2u);
  EXPECT_TRUE(windowEvents(backend.received()).empty());
}

}  // namespace tovel
