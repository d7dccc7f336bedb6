#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "AppModel/AppModelFixtures.hpp"
#include "PelmoraMacOSUI/WindowContainerViewController.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "Platform/Runtime/HeadlessObjectRuntime.hpp"
#include "Platform/Views/Layer.hpp"
#include "Platform/WebKit/HeadlessPageDriver.hpp"
#include "Platform/WebKit/HeadlessWebView.hpp"
#include "Platform/Windowing/HeadlessWindowDriver.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindow.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"
#include "TovelRuntimeCore/Windows/WebViewWindow.hpp"
#include "TovelRuntimeCore/Windows/WindowTitleAndGestures.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "WebView/WebContentsTestSupport.hpp"
#include "Windows/WindowEventsBackend.hpp"
#include "WebView/WebViewTestSandbox.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using platform::CGPoint;
using platform::CGRect;
using platform::CGSize;
using platform::Event;
using platform::EventType;
using platform::WindowStyleMask;

/// An app of a store kind (or the template host) in private desktop
/// folders, on the development flavor.
class WebViewWindowSandbox : public ::testing::Test {
 protected:
  void SetUp() override { useApp("app.tovel.macos.store.sample", true); }
  // Windows close while the bundle, the folders and any fake object runtime are still in place.
  // The manager's map and the installed runtime would otherwise carry over into the next test,
  // since both outlive the fixture.
  void TearDown() override {
    for (auto& window : windows_) window->close();
    windows_.clear();
    DynamicWindowManager::shared().windows.clear();
    platform::ObjectRuntime::install(nullptr);
  }

  /// The app `bundleIdentifier`; with `bundled`, its runtime files lie in
  /// the bundle (a store app), else it is the template host.
  void useApp(const std::string& bundleIdentifier, bool bundled) {
    // Ends the previous bundle before the desktop folders are set again. A test may call this
    // repeatedly, and windows made earlier stay in the list until TearDown.
    bundle_.reset();
    environment_.setDesktopFolders(folder_.path());
    bundle_.emplace(folder_.path() / bundleIdentifier, bundleIdentifier);
    if (bundled) std::filesystem::create_directories(bundle_->resources() / "tovel-runtime");
  }

  // Keeps a second reference in `windows_`, so the window outlives the test body and TearDown can
  // close it even after a failed ASSERT has left the test early.
  std::shared_ptr<WebViewWindow> window(const std::string& id, WebViewWindowOptions options = {}) {
    auto made = WebViewWindow::make(WebViewIdentifier::custom(id), std::move(options));
    windows_.push_back(made);
    return made;
  }

  // Null when the web view is of another class; callers here dereference the result without a
  // check.
  std::shared_ptr<platform::HeadlessWebView> headless(const WebViewWindow& window) {
    return std::dynamic_pointer_cast<platform::HeadlessWebView>(window.webView());
  }

  // Members are destroyed in reverse order, so the folder has to stay first: the bundle and the
  // desktop folders lie inside it.
  platform::testing::TemporaryDirectory folder_;
  platform::testing::ScopedEnvironment environment_;
  pelmora::testing::LogCapture logs_;
  std::optional<testing::ScopedMainBundle> bundle_;
  testing::ScopedDevelopmentApp developmentApp_;
  std::vector<std::shared_ptr<platform::Window>> windows_;
};

Event mouseDown(CGPoint location, std::int64_t clicks = 1) {
  Event event;
  event.type = EventType::leftMouseDown;
  event.locationInWindow = location;
  event.clickCount = clicks;
  event.timestamp = 42;
  event.eventNumber = 7;
  event.pressure = 0.5f;
  return event;
}

/// The double clicks the private frame view received.
struct ThemeFrameDoubleClicks {
  // Shared because the installed method holds it too; the method can then still record if this
  // object is destroyed before the runtime.
  std::shared_ptr<std::vector<Event>> events = std::make_shared<std::vector<Event>>();

  /// Installs the frame class with its double-click method (or without it)
  /// and gives `window` its frame view.
  void install(platform::Window& window, bool withMethod) {
    // A new runtime for each call, so a class installed earlier with or without the method can't
    // affect this one.
    auto runtime = std::make_shared<platform::HeadlessObjectRuntime>();
    platform::ObjectRuntime::install(runtime);
    auto frameClass = runtime->installClass("NSThemeFrame", "NSView");
    if (withMethod) {
      auto received = events;
      frameClass->addMethod("_handlePossibleDoubleClickForEvent:",
                            [received](const platform::MessageReceiver&, std::vector<std::any> arguments) {
                              // Both steps throw if the caller passes no argument or something
                              // other than an Event, so a wrongly formed message can't be recorded
                              // as a click.
                              received->push_back(std::any_cast<Event>(arguments.at(0)));
                              return std::any();
                            });
    }
    platform::HeadlessWindowDriver::installThemeFrame(window, std::make_shared<platform::View>());
  }
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST(WindowResizeEdgesTest, CornersBandsAndNarrowWindows) {
  const auto L = WindowResizeEdges::left;
  const auto R = WindowResizeEdges::right;
  const auto B = WindowResizeEdges::bottom;
  const auto T = WindowResizeEdges::top;
  // Points count from the bottom left of a window of the given size; an empty set means that no
  // edge was hit.
  struct Case {
    CGPoint point;
    CGSize size;
    WindowResizeEdges expected;
  };
  // The side bands are 13 points wide and include their limit: 13 hits and 13.5 misses, and on the
  // right 400 - 13 = 387 hits. Away from corners the top and bottom bands are 6 points: 6 and 300
  // - 6 = 294 hit, 6.5 misses. Near a corner the reach is longer, so {13, 13} is left and bottom.
  // Points outside still hit the nearest edge. In a window 10 points wide the sides meet in the
  // middle, so 5 is left and 5.5 is right. A zero or negative dimension gives no edge.
  const Case cases[] = {
      {{13, 13}, {400, 300}, L | B},     {{13.5, 150}, {400, 300}, {}},   {{13, 150}, {400, 300}, L},
      {{200, 6}, {400, 300}, B},         {{200, 6.5}, {400, 300}, {}},    {{399, 294}, {400, 300}, R | T},
      {{200, 294}, {400, 300}, T},       {{387, 150}, {400, 300}, R},     {{-50, -50}, {400, 300}, L | B},
      {{900, 150}, {400, 300}, R},       {{5, 50}, {10, 100}, L},         {{5.5, 50}, {10, 100}, R},
      {{50, 5}, {100, 10}, B},           {{50, 5.5}, {100, 10}, T},       {{10, 10}, {0, 300}, {}},
      {{10, 10}, {400, -1}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WindowResizeEdges::edges(c.point, c.size), c.expected)
        << c.point.x << "," << c.point.y << " in " << c.size.width << "x" << c.size.height;
  }
}

TEST_F(WebViewWindowSandbox, BuildsItsContainerAndControllerAndConfiguresItself) {
  WebViewWindowOptions options;
  options.query = "a=1";
  options.acceptsFirstMouse = true;
  auto titled = window("w1", options);
  // Nothing has set a frame yet, so the content area is empty; tests that depend on geometry call
  // setFrame first.
  EXPECT_EQ(titled->contentRectForFrameRect(titled->frame()), CGRect::zero());
  EXPECT_FALSE(titled->isVisible());
  // Tests go on using windows after close(), so their lifetime must rest with the shared pointers
  // and not with closing.
  EXPECT_FALSE(titled->isReleasedWhenClosed());
  EXPECT_FALSE(titled->isOpaque());
  EXPECT_EQ(titled->level(), platform::NSNormalWindowLevel);
  EXPECT_EQ(titled->tabbingMode(), platform::WindowTabbingMode::disallowed);
  EXPECT_TRUE(titled->isMovable());
  EXPECT_FALSE(titled->isMovableByWindowBackground());
  EXPECT_EQ(titled->titleVisibility(), platform::WindowTitleVisibility::hidden);
  EXPECT_TRUE(titled->titlebarAppearsTransparent());
  EXPECT_TRUE(titled->webViewStatus().isLoading());

  // The chain: window -> container -> controller -> web view.
  auto container = std::dynamic_pointer_cast<pelmora::WindowContainerViewController>(titled->contentViewController());
  ASSERT_TRUE(container);
  auto controller = titled->webViewController();
  ASSERT_TRUE(controller);
  // The window reaches its controller directly and through the container. Both ways have to lead
  // to the same object, or settings such as the query would land on a controller that isn't on
  // screen.
  EXPECT_EQ(container->contentViewController(), controller);
  EXPECT_EQ(controller->webView(), titled->webView());
  EXPECT_EQ(controller->initialQuery(), std::optional<std::string>("a=1"));
  EXPECT_TRUE(controller->acceptsFirstMouse());
  EXPECT_TRUE(container->blurView());
  EXPECT_EQ(container->backgroundEffectView()->superview(), container->view());

  // Without a title bar: an opaque title bar; without the container
  // background: no blur view in the tree, a clear layer instead.
  WebViewWindowOptions bare;
  bare.style = WindowStyleMask::borderless;
  bare.usesContainerBackground = false;
  auto borderless = window("w2", bare);
  EXPECT_FALSE(borderless->titlebarAppearsTransparent());
  const auto& bareContainer = borderless->containerViewController();
  ASSERT_TRUE(bareContainer);
  // The effect view still exists here; it is just not added to the container's view.
  EXPECT_EQ(bareContainer->backgroundEffectView()->superview(), nullptr);
  ASSERT_TRUE(bareContainer->view()->layer());
  ASSERT_TRUE(bareContainer->view()->layer()->backgroundColor());
  // The colour is compared by name, so a missing background colour, which the line before rules
  // out, can't pass for a clear one.
  EXPECT_EQ(bareContainer->view()->layer()->backgroundColor()->colorNameComponent(), "clearColor");
}

TEST_F(WebViewWindowSandbox, APanelSitsAtTheModalPanelLevelAndIsNotMovable) {
  WebViewWindowOptions options;
  // The same style leaves an ordinary window's title bar opaque, as the test above shows; a
  // panel's is transparent all the same.
  options.style = WindowStyleMask::borderless;
  auto panel = WebViewPanel::make(WebViewIdentifier::custom("p1"), options);
  windows_.push_back(panel);
  EXPECT_TRUE(panel->titlebarAppearsTransparent());
  EXPECT_FALSE(panel->isMovable());
  EXPECT_EQ(panel->level(), platform::NSModalPanelWindowLevel);
  EXPECT_EQ(panel->collectionBehavior(), platform::WindowCollectionBehavior::transient |
                                             platform::WindowCollectionBehavior::canJoinAllApplications);
  EXPECT_EQ(panel->animationBehavior(), platform::WindowAnimationBehavior::none);
  EXPECT_FALSE(panel->activatesApplicationAfterWindowDrag());
  EXPECT_TRUE(panel->webViewStatus().isLoading());
  ASSERT_TRUE(panel->webViewController());
  EXPECT_EQ(panel->containerViewController()->contentViewController(), panel->webViewController());
  // No query was set in the options, and it must arrive as absent, not as an empty string.
  EXPECT_FALSE(panel->webViewController()->initialQuery());
}

TEST_F(WebViewWindowSandbox, ClosingPreparesTheControllerExceptInTheTemplateHost) {
  for (const bool templateHost : {false, true}) {
    // Switches the app before the windows are made, so that both creation and closing happen under
    // the app being tested.
    useApp(templateHost ? "app.tovel.macos.template" : "app.tovel.macos.store.sample", !templateHost);
    auto win = window(templateHost ? "t1" : "s1");
    WebViewWindowOptions panelOptions;
    auto panel = WebViewPanel::make(WebViewIdentifier::custom(templateHost ? "t2" : "s2"), panelOptions);
    windows_.push_back(panel);
    win->orderFront();
    win->close();
    // The panel was never shown, so this also covers closing a window that is not on screen.
    panel->close();
    // The controller is still reachable after closing because the local pointers and `windows_`
    // keep the windows alive.
    EXPECT_EQ(win->webViewController()->isPreparedForClose(), !templateHost);
    EXPECT_EQ(panel->webViewController()->isPreparedForClose(), !templateHost);
    EXPECT_FALSE(win->isVisible());
  }
  // One window from the store app and one panel from the template host: the closing message is
  // logged in both, though only the store app prepares the controller.
  EXPECT_EQ(logs_.count(platform::OSLogType::info, "WebViewWindow closing for s1"), 1u);
  EXPECT_EQ(logs_.count(platform::OSLogType::info, "WebViewPanel closing for t2"), 1u);
}

TEST_F(WebViewWindowSandbox, MouseDownsResizeOnUsableEdgesAndDragInRegions) {
  // The backend is reached through a static accessor, so the drag checks below compare against a
  // count taken beforehand instead of expecting an absolute number.
  const auto backend = platform::HeadlessWindowDriver::backend();
  WebViewWindowOptions options;
  options.style = WindowStyleMask::titled | WindowStyleMask::resizable | WindowStyleMask::closable |
                  WindowStyleMask::fullSizeContentView;
  auto win = window("w1", options);
  win->setFrame(CGRect(100, 100, 400, 300), true);
  auto other = window("w2");
  other->setFrame(CGRect(600, 100, 200, 200), true);
  // Makes `w2` key so that `win`, shown next, is visible but inactive, which the first click
  // depends on.
  other->makeKeyAndOrderFront();
  win->orderFront();
  // The whole top 60 points drag, except a button area on the right.
  win->setDragRegions({{CGRect(0, 0, 400, 60), DragRegionBehavior::drag},
                       {CGRect(300, 0, 100, 60), DragRegionBehavior::noDrag}});
  ASSERT_FALSE(win->isKeyWindow());

  // Inactive window: the title-bar strip (top 28 points) is the platform's.
  auto drags = backend->drags().size();
  // Regions count from the top and events from the bottom: y = 290 in a window 300 high is 10
  // points down, inside both the 28-point strip and the 60-point region. The strip has to win.
  win->sendEvent(mouseDown({150, 290}));
  EXPECT_EQ(backend->drags().size(), drags);
  // Below the strip, inside the region: a drag, then key and active.
  other->makeKeyAndOrderFront();
  // 300 - 250 = 50 points down: past the strip, but still inside the 60-point region.
  win->sendEvent(mouseDown({150, 250}));
  EXPECT_EQ(backend->drags().size(), drags + 1);
  EXPECT_TRUE(win->isKeyWindow());
  EXPECT_TRUE(platform::Application::shared()->isActive());
  // The no-drag area and a Control-click never drag.
  Event controlClick = mouseDown({150, 250});
  controlClick.modifierFlags = platform::ModifierFlags::control;
  // x = 350 lies in both regions; the no-drag one comes later in the list and so decides.
  win->sendEvent(mouseDown({350, 250}));
  win->sendEvent(controlClick);
  EXPECT_EQ(backend->drags().size(), drags + 1);
  // A click on the visible close button inside the region is the button's.
  win->sendEvent(mouseDown({14, 286}));
  EXPECT_EQ(backend->drags().size(), drags + 1);
  EXPECT_FALSE(win->isVisible());
  // The button closed the window, so it has to be shown again before the next clicks.
  win->orderFront();

  // A resize edge wins over a region when that axis can change; with equal
  // minimum and maximum widths the left edge falls through to the drag.
  drags = backend->drags().size();
  win->sendEvent(mouseDown({5, 280}));
  EXPECT_EQ(backend->drags().size(), drags);
  // Only the width is pinned, at 400. Heights from 100 to 1000 remain possible, so the top edge
  // still resizes while the left one doesn't.
  win->setMinSize(CGSize{400, 100});
  win->setMaxSize(CGSize{400, 1000});
  win->sendEvent(mouseDown({5, 250}));
  EXPECT_EQ(backend->drags().size(), drags + 1);
  EXPECT_FALSE(canResizeAlong(*win, WindowResizeEdges::left));
  EXPECT_TRUE(canResizeAlong(*win, WindowResizeEdges::top));
}

TEST_F(WebViewWindowSandbox, TheTitleBarDoubleClickGoesToTheFrameViewElseZooms) {
  auto win = window("w1");
  win->setFrame(CGRect(100, 100, 400, 300), true);
  win->orderFront();
  const CGRect normal = win->frame();

  // No private frame view here: the window zooms.
  performTitleBarDoubleClickAction(*win, nullptr);
  EXPECT_NE(win->frame(), normal);
  performTitleBarDoubleClickAction(*win, nullptr);
  EXPECT_EQ(win->frame(), normal);

  // The frame view without the method: still zoom.
  ThemeFrameDoubleClicks withoutMethod;
  withoutMethod.install(*win, false);
  performTitleBarDoubleClickAction(*win, nullptr);
  EXPECT_NE(win->frame(), normal);
  // Undoes the zoom, so that the frame check further down can show that the frame view took the
  // click instead.
  win->setFrame(normal, true);

  // With the method: the view gets a double click with the user's event's
  // details, or the pointer's place without one; no zoom.
  ThemeFrameDoubleClicks clicks;
  clicks.install(*win, true);
  Event click = mouseDown({20, 290}, 2);
  click.modifierFlags = platform::ModifierFlags::option;
  performTitleBarDoubleClickAction(*win, &click);
  // The pointer is placed in screen coordinates. With the window's origin at (100, 100), {150,
  // 380} becomes {50, 280} in the window, which the synthesized event must carry.
  platform::HeadlessWindowDriver::moveMouse(CGPoint{150, 380});
  performTitleBarDoubleClickAction(*win, nullptr);
  EXPECT_EQ(win->frame(), normal);
  ASSERT_EQ(clicks.events->size(), 2u);
  const Event& given = clicks.events->at(0);
  EXPECT_EQ(given.type, EventType::leftMouseDown);
  EXPECT_EQ(given.clickCount, 2);
  EXPECT_EQ(given.locationInWindow, (CGPoint{20, 290}));
  EXPECT_EQ(given.modifierFlags, platform::ModifierFlags::option);
  EXPECT_EQ(given.timestamp, 42);
  EXPECT_EQ(given.eventNumber, 7);
  EXPECT_EQ(given.pressure, 0.5f);
  // mouseDown sets no window number, so this one has to come from the window that was
  // double-clicked.
  EXPECT_EQ(given.windowNumber, win->windowNumber());
  const Event& synthesized = clicks.events->at(1);
  EXPECT_EQ(synthesized.clickCount, 2);
  EXPECT_EQ(synthesized.locationInWindow, (CGPoint{50, 280}));
  EXPECT_EQ(synthesized.modifierFlags, platform::ModifierFlags::none);
  EXPECT_EQ(synthesized.eventNumber, 0);
  EXPECT_EQ(synthesized.pressure, 1.0f);

  // A double click in a drag region takes the same road.
  win->setDragRegions({{CGRect(0, 0, 400, 300), DragRegionBehavior::drag}});
  // The point sits mid-window, far below any title bar, so only the drag region can lead this
  // double click to the frame view.
  win->makeKeyAndOrderFront();
  win->sendEvent(mouseDown({200, 150}, 2));
  EXPECT_EQ(clicks.events->size(), 3u);
}

TEST_F(WebViewWindowSandbox, FrameChangesDuringALiveResizeLandOnTheNextTurn) {
  auto win = window("w1");
  win->setFrame(CGRect(100, 100, 400, 300), true);
  win->orderFront();
  platform::HeadlessWindowDriver::beginLiveResize(*win);
  win->setFrame(CGRect(100, 100, 500, 300), true);
  // The frame must not change at once while the user is still resizing.
  EXPECT_EQ(win->frame().size.width, 400);
  bool turned = false;
  // Queued after the frame change, so once this block has run, the postponed change has had its
  // turn on the main queue.
  platform::DispatchQueue::main().async([&] { turned = true; });
  platform::testing::runMainUntil([&] { return turned; });
  EXPECT_EQ(win->frame().size.width, 500);
  platform::HeadlessWindowDriver::endLiveResize(*win);
  win->setFrame(CGRect(100, 100, 600, 300), true, true);
  // The plain change directly follows an animated one to 600, and its width of 300 has to hold
  // without waiting for the animation.
  win->setFrame(CGRect(100, 100, 300, 300), true, false);
  EXPECT_EQ(win->frame().size.width, 300);
}

TEST_F(WebViewWindowSandbox, AUnifiedToolbarLeavesForFullScreenAndComesBack) {
  auto win = window("w1");
  win->setFrame(CGRect(100, 100, 400, 300), true);
  auto toolbar = std::make_shared<platform::Toolbar>();
  win->setToolbar(toolbar);
  win->setToolbarStyle(platform::WindowToolbarStyle::unified);
  // Hidden beforehand, so the checks below prove that the full-screen change itself brings the
  // buttons back.
  setStandardWindowButtonsHidden(*win, true);
  win->orderFront();

  win->toggleFullScreen();
  ASSERT_TRUE(win->isInFullScreen());
  EXPECT_EQ(win->toolbar(), nullptr);
  EXPECT_TRUE(win->usesUnifiedToolbarFullscreenTransitionHack());
  EXPECT_FALSE(win->standardWindowButton(platform::WindowButton::close)->isHidden());

  win->toggleFullScreen();
  ASSERT_FALSE(win->isInFullScreen());
  // The same toolbar object has to return, not a new one, along with its unified style.
  EXPECT_EQ(win->toolbar(), toolbar);
  EXPECT_EQ(win->toolbarStyle(), platform::WindowToolbarStyle::unified);
  EXPECT_FALSE(win->usesUnifiedToolbarFullscreenTransitionHack());
  EXPECT_FALSE(win->standardWindowButton(platform::WindowButton::zoom)->isHidden());

  // Without a toolbar nothing is kept.
  win->setToolbar(nullptr);
  // A toolbar remembered from the first round would wrongly come back on leaving full screen,
  // which the last check rules out.
  win->toggleFullScreen();
  EXPECT_FALSE(win->usesUnifiedToolbarFullscreenTransitionHack());
  win->toggleFullScreen();
  EXPECT_EQ(win->toolbar(), nullptr);
}

TEST_F(WebViewWindowSandbox, MakeActivePreparesFocusOnceThenActivatesRepeatedly) {
  // Takes the place of real time for the repeated activations, so they come due only when the test
  // advances it.
  platform::ManualClock clock;
  auto win = window("w1");
  win->setFrame(CGRect(100, 100, 400, 300), true);
  auto other = window("w2");
  other->setFrame(CGRect(600, 100, 200, 200), true);
  auto page = std::make_shared<platform::HeadlessPageDriver>(headless(*win));
  // Moves the clock in 50 ms steps until `win` is key again; how far it went.
  auto advanceUntilKey = [&]() -> std::optional<int> {
    for (int step = 1; step <= 8; ++step) {
      clock.advance(std::chrono::milliseconds(50));
      if (platform::MainRunLoop::runUntil([&] { return win->isKeyWindow(); }, std::chrono::milliseconds(200))) {
        return step * 50;
      }
    }
    return std::nullopt;
  };

  win->makeActive();
  EXPECT_FALSE(win->isVisible());  // waits for the page
  // Activation was held back while the page loaded; this message is what releases it.
  postWebViewBecameReady(win->id());
  platform::testing::runMainUntil([&] { return win->isKeyWindow(); });
  auto evaluations = page->evaluations();
  ASSERT_EQ(evaluations.size(), 1u);
  // The optional call makes the script do nothing on a page that doesn't define the function.
  EXPECT_EQ(evaluations[0].script, "window.__tovelPrepareInitialRevealFocus?.();");
  EXPECT_TRUE(win->webViewController()->didPrepareInitialRevealFocus);

  // Three more times, 0.2 s apart, while visible on a screen; then no more.
  for (int round = 0; round < 3; ++round) {
    // Takes key status away, so `win` can only be key again if a further activation ran.
    other->makeKeyAndOrderFront();
    const auto waited = advanceUntilKey();
    ASSERT_TRUE(waited) << round;
    EXPECT_GE(*waited, 200) << round;
  }
  other->makeKeyAndOrderFront();
  EXPECT_FALSE(advanceUntilKey());

  // The second time the script does not run again; a hidden window stops
  // the repetitions.
  win->makeActive();
  platform::testing::runMainUntil([&] { return win->isKeyWindow(); });
  EXPECT_EQ(page->evaluations().size(), 1u);
  win->orderOut();
  EXPECT_FALSE(advanceUntilKey());
  EXPECT_FALSE(win->isVisible());
}

TEST_F(WebViewWindowSandbox, AMainFrameNavigationClearsTheDragRegions) {
  auto win = window("w1");
  win->setDragRegions({{CGRect(0, 0, 400, 40), DragRegionBehavior::drag}});
  // The cast gives both sides the same base type, so that the two pointers can be compared.
  EXPECT_EQ(win->webView()->window().get(), static_cast<platform::ViewWindow*>(win.get()));
  EXPECT_TRUE(win->webView()->superview());
  // Calls the navigation callback directly, so no page has to load.
  win->webViewController()->didStartProvisionalNavigation(*win->webView(), nullptr);
  EXPECT_TRUE(win->dragRegionState().entries.empty());
}

TEST_F(WebViewWindowSandbox, AFailedLoadNeverActivatesAndCanBeMonitoredAgain) {
  auto win = window("w1");
  // A restart is refused while the first load is still under way, and again below once a restart
  // has put the status back to loading.
  EXPECT_FALSE(win->restartWebViewLoadingAfterFailure());
  win->makeActive();
  postWebViewFailedToLoad(win->id(), platform::Error("test", 1));
  platform::testing::runMainUntil([&] { return win->webViewStatus().isFailed(); });
  // One more turn of the main queue gives a wrongly pending activation the chance to show the
  // window before the check.
  bool turned = false;
  platform::DispatchQueue::main().async([&] { turned = true; });
  platform::testing::runMainUntil([&] { return turned; });
  EXPECT_FALSE(win->isVisible());
  EXPECT_TRUE(win->restartWebViewLoadingAfterFailure());
  EXPECT_TRUE(win->webViewStatus().isLoading());
  EXPECT_FALSE(win->restartWebViewLoadingAfterFailure());
}

TEST_F(WebViewWindowSandbox, TheTitleSetterAnnouncesOnlyWhenAskedAndGesturesBecomeEvents) {
  // Connected before any title or gesture call, so that it is there to receive their events.
  testing::WindowEventsBackend backend;
  auto& manager = DynamicWindowManager::shared();
  // Without a registered window nothing happens.
  manager.setTitle("missing", "Nope", true);

  DynamicWindowConfiguration configuration;
  configuration.id = "t1";
  configuration.styleMask = WindowStyleMask::titled;
  auto managed = DynamicWindow::make(configuration);
  windows_.push_back(managed);
  // setTitle finds windows by their id in this map; TearDown empties it.
  manager.windows["t1"] = managed;
  manager.setTitle("t1", "Quiet", false);
  EXPECT_EQ(managed->title(), "Quiet");
  manager.setTitle("t1", "Docs \"1\"", true);
  EXPECT_EQ(managed->title(), "Docs \"1\"");
  emitSwipeEvent("left", *managed);
  emitRotateGestureEvent(-3.5, *managed);

  std::vector<std::string> events;
  // Three events are expected: one title, one swipe and one rotation. The silent title and the
  // unknown window come earlier, so an event from either would turn up in this list and break the
  // comparison.
  for (const auto& message : backend.waitForReceived(3)) events.push_back(testing::describeReceived(message));
  // Sorted so that the comparison doesn't depend on the order of arrival.
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events, (std::vector<std::string>{
                        R"(window:event:page-title-updated {"windowId":"t1","title":"Docs \"1\"","explicitSet":true})",
                        R"(window:event:rotate-gesture {"windowId":"t1","rotation":-3.5E0})",
                        R"(window:event:swipe {"windowId":"t1","direction":"left"})",
                    }));
  EXPECT_EQ(webContentsProcessIdentifier(*managed), headless(*managed)->webContentProcessIdentifier());
  // Rules out that the two identifiers above agree only because both are 0.
  EXPECT_GT(webContentsProcessIdentifier(*managed), 0);
}

}  // namespace tovel
