/*
 * Runs windows, panels, sheets, tabs and toolbars without a display and checks both their state
 * and the order in which they report changes. Delegate, notification recorder and backend append
 * to one shared log, so the order between these channels can be compared as well.
 * HeadlessWindowDriver plays the user at the window, and WindowSystemEvents plays the window
 * manager. The fixture installs a screen of known size, from which the expected frames follow.
 * Since the log only grows, tests clear it after their setup and before the step they compare.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "Platform/Events/HeadlessScreens.hpp"
#include "Platform/Views/Animation.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/Windowing/HeadlessWindowDriver.hpp"
#include "Platform/Windowing/Panel.hpp"
#include "Platform/Windowing/ViewValue.hpp"
#include "Platform/Windowing/Window.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using Log = std::vector<std::string>;

constexpr WindowStyleMask standardStyle = WindowStyleMask::titled | WindowStyleMask::closable |
                                          WindowStyleMask::miniaturizable | WindowStyleMask::resizable;

/// A delegate that writes down what it is told, and answers as set.
class RecordingDelegate : public WindowDelegate {
 public:
  // The log is kept by reference and must outlive the delegate; the fixture's log does, as it is
  // destroyed after the test body.
  explicit RecordingDelegate(Log& log) : log_(log) {}

  bool shouldClose = true;
  // Left unset, this and the next answer return what the window proposed, so a test overrides just
  // what it needs.
  std::optional<CGSize> resizeAnswer;
  std::optional<CGRect> sheetRect;

  bool windowShouldClose(Window&) override {
    log_.push_back("delegate shouldClose");
    return shouldClose;
  }
  void windowWillClose(Window&) override { log_.push_back("delegate willClose"); }
  CGSize windowWillResize(Window&, CGSize size) override {
    log_.push_back("delegate willResize");
    return resizeAnswer.value_or(size);
  }
  void windowDidResize(Window&) override { log_.push_back("delegate didResize"); }
  void windowDidMove(Window&) override { log_.push_back("delegate didMove"); }
  void windowWillMove(Window&) override { log_.push_back("delegate willMove"); }
  void windowDidBecomeKey(Window&) override { log_.push_back("delegate didBecomeKey"); }
  void windowDidResignKey(Window&) override { log_.push_back("delegate didResignKey"); }
  void windowDidBecomeMain(Window&) override { log_.push_back("delegate didBecomeMain"); }
  void windowWillEnterFullScreen(Window&) override { log_.push_back("delegate willEnterFullScreen"); }
  void windowDidEnterFullScreen(Window&) override { log_.push_back("delegate didEnterFullScreen"); }
  void windowWillExitFullScreen(Window&) override { log_.push_back("delegate willExitFullScreen"); }
  void windowDidExitFullScreen(Window&) override { log_.push_back("delegate didExitFullScreen"); }
  void windowWillMiniaturize(Window&) override { log_.push_back("delegate willMiniaturize"); }
  void windowDidMiniaturize(Window&) override { log_.push_back("delegate didMiniaturize"); }
  void windowDidDeminiaturize(Window&) override { log_.push_back("delegate didDeminiaturize"); }
  void windowDidChangeOcclusionState(Window& window) override {
    // The state is read from the window during the call, so the log shows whether it was already
    // updated when the delegate was told.
    log_.push_back(std::string("delegate occlusion ") +
                   ((window.occlusionState() & NSWindowOcclusionStateVisible) ? "visible" : "hidden"));
  }
  // This question is not logged, so it does not show up in the order of sheet calls.
  CGRect windowWillPositionSheet(Window&, Window&, CGRect rect) override { return sheetRect.value_or(rect); }
  void windowWillBeginSheet(Window&) override { log_.push_back("delegate willBeginSheet"); }
  void windowDidEndSheet(Window&) override { log_.push_back("delegate didEndSheet"); }

 private:
  Log& log_;
};

/// Writes down the window notifications about one window.
class NotificationRecorder {
 public:
  // Recording starts here: what the window posted before this object was made is not in the log.
  NotificationRecorder(const std::shared_ptr<Window>& window, Log& log) {
    const std::string_view names[] = {
        NSWindowWillCloseNotification,           NSWindowDidResizeNotification,
        NSWindowDidMoveNotification,             NSWindowDidBecomeKeyNotification,
        NSWindowDidBecomeMainNotification,       NSWindowDidResignKeyNotification,
        NSWindowWillEnterFullScreenNotification, NSWindowDidEnterFullScreenNotification,
        NSWindowWillExitFullScreenNotification,  NSWindowDidExitFullScreenNotification,
        NSWindowWillMiniaturizeNotification,     NSWindowDidMiniaturizeNotification,
        NSWindowDidDeminiaturizeNotification,    NSWindowWillBeginSheetNotification,
        NSWindowDidEndSheetNotification,         NSWindowWillMoveNotification,
        NSWindowWillStartLiveResizeNotification, NSWindowDidEndLiveResizeNotification,
    };
    for (auto name : names) {
      // Observing with the window as the object keeps notifications of other windows out of the
      // log.
      tokens_.push_back(NotificationCenter::defaultCenter()->addObserver(
          NotificationName(name), NotificationObject(window), [&log](const Notification& notification) {
            std::string text(notification.name.rawValue);
            // For "NSWindowDidMoveNotification", 27 characters, this takes 27 - 8 - 12 = 7
            // characters from position 8: "DidMove". A name without that prefix and ending would
            // be cut wrongly.
            text = text.substr(8, text.size() - 8 - 12);  // "NSWindow...Notification"
            log.push_back("posted " + text);
          }));
    }
  }
  // The observers hold a reference to the log, so they are removed before it can go away.
  ~NotificationRecorder() {
    for (const auto& token : tokens_) NotificationCenter::defaultCenter()->removeObserver(token);
  }

 private:
  std::vector<NotificationObserverToken> tokens_;
};

/// One screen of 1440 by 900 points whose top 25 points the menu bar takes.
class WindowTest : public ::testing::Test {
 protected:
  WindowTest() {
    Screen::Parameters parameters;
    parameters.frame = CGRect(0, 0, 1440, 900);
    // The y axis points up, so a visible height of 875 leaves out the strip from 875 to 900 at the
    // top.
    parameters.visibleFrame = CGRect(0, 0, 1440, 875);
    screen = std::make_shared<Screen>(parameters);
    auto configuration = std::make_shared<HeadlessScreenConfiguration>();
    configuration->setScreens({screen});
    ScreenConfiguration::install(configuration);
  }
  // The configuration is shared by the process; taking it out keeps this screen from reaching
  // later tests.
  ~WindowTest() override { ScreenConfiguration::install(nullptr); }

  // The rectangle is that of the content. With the standard style the frame comes out 28 points
  // taller, 400 by 328 for the default.
  std::shared_ptr<Window> makeWindow(CGRect content = CGRect(100, 100, 400, 300), WindowStyleMask style = standardStyle) {
    return std::make_shared<Window>(content, style);
  }

  std::shared_ptr<Screen> screen;
  Log log;
};

TEST_F(WindowTest, FrameAndContentFollowTheStyle) {
  struct Case {
    WindowStyleMask style;
    CGFloat frameHeight;
    CGFloat layoutHeight;
  };
  // The title bar is 28 points high. It is added to the content (300 + 28 = 328), or lies over it
  // when the content has the full size (300 - 28 = 272 left for layout). Borderless and
  // full-screen windows lose nothing to it.
  const Case cases[] = {
      {standardStyle, 328, 300},
      {WindowStyleMask::borderless, 300, 300},
      {WindowStyleMask::titled | WindowStyleMask::fullSizeContentView, 300, 272},
      {WindowStyleMask::titled | WindowStyleMask::fullScreen, 300, 300},
  };
  for (const auto& c : cases) {
    auto window = makeWindow(CGRect(100, 100, 400, 300), c.style);
    EXPECT_EQ(window->frame(), CGRect(100, 100, 400, c.frameHeight)) << static_cast<int>(c.style);
    // Whatever the style, converting the frame back must give the content rectangle the window was
    // made with.
    EXPECT_EQ(window->contentRectForFrameRect(window->frame()), CGRect(100, 100, 400, 300));
    EXPECT_EQ(window->contentLayoutRect().size.height, c.layoutHeight);
    EXPECT_EQ(window->standardWindowButton(WindowButton::close) != nullptr, contains(c.style, WindowStyleMask::titled));
  }
}

TEST_F(WindowTest, BadGeometryIsClampedOrIgnored) {
  auto window = makeWindow();
  const CGRect before = window->frame();
  constexpr CGFloat nan = std::numeric_limits<CGFloat>::quiet_NaN();
  // A NaN origin or an infinite width makes the whole call do nothing, unlike the negative width
  // below, which becomes 0 while the other values are taken.
  window->setFrame(CGRect(nan, 0, 10, 10), true);
  window->setFrame(CGRect(0, 0, std::numeric_limits<CGFloat>::infinity(), 10), true);
  EXPECT_EQ(window->frame(), before);
  window->setFrame(CGRect(10, 20, -5, 50), true);
  EXPECT_EQ(window->frame(), CGRect(10, 20, 0, 50));

  // The two limits are kept consistent per dimension: a minimum width of 600 lifts the maximum
  // from 500 to 600, while the maximum height of 400 stays.
  window->setMaxSize(CGSize{500, 400});
  window->setMinSize(CGSize{600, 100});  // above the maximum width: the maximum follows
  EXPECT_EQ(window->minSize(), (CGSize{600, 100}));
  EXPECT_EQ(window->maxSize(), (CGSize{600, 400}));
  window->setMaxSize(CGSize{50, 50});  // below the minimum: held at it
  EXPECT_EQ(window->maxSize(), (CGSize{600, 100}));
  // A number out of range is clamped to 1, but NaN is ignored and leaves the value as it was.
  window->setAlphaValue(3);
  EXPECT_EQ(window->alphaValue(), 1);
  window->setAlphaValue(nan);
  EXPECT_EQ(window->alphaValue(), 1);
}

TEST_F(WindowTest, PlacementKeepsTheTopLeftAndCentresAboveTheMiddle) {
  auto window = makeWindow(CGRect(100, 100, 400, 300));
  // The top edge goes to 800, so the origin is 800 - 328 = 472.
  window->setFrameTopLeftPoint(CGPoint{50, 800});
  EXPECT_EQ(window->frame(), CGRect(50, 472, 400, 328));
  // The top edge stays at 800 while the frame shrinks to 100 + 28 = 128 high, which moves the
  // origin up to 800 - 128 = 672.
  window->setContentSize(CGSize{200, 100});
  EXPECT_EQ(window->frame(), CGRect(50, 672, 200, 128));
  // Horizontally this is the exact middle: (1440 - 200) / 2 = 620. Vertically the test asks just
  // for a place above the middle; 64 is half of the frame height of 128.
  window->center();
  EXPECT_EQ(window->frame().origin.x, 620);
  EXPECT_GT(window->frame().origin.y + 64, 875.0 / 2);  // its middle is above the screen's
  EXPECT_EQ(window->screen(), screen);
}

TEST_F(WindowTest, KeyAndMainFollowOrderingAndAreSharedByTheProcess) {
  auto document = makeWindow();
  auto other = makeWindow();
  auto panel = std::make_shared<Panel>(CGRect(0, 0, 200, 100), WindowStyleMask::titled | WindowStyleMask::utilityWindow);
  panel->setFloatingPanel(true);
  auto borderless = makeWindow(CGRect(0, 0, 50, 50), WindowStyleMask::borderless);
  // Only `document` has a delegate and a recorder, so what happens to the other windows is checked
  // through WindowSystem.
  auto recordingDelegate = std::make_shared<RecordingDelegate>(log);
  document->setDelegate(recordingDelegate);
  NotificationRecorder recorder(document, log);

  document->makeKeyAndOrderFront();
  // Main comes before key, and for each of them the delegate is told before the observers.
  EXPECT_EQ(log, (Log{"delegate occlusion visible", "delegate didBecomeMain", "posted DidBecomeMain",
                      "delegate didBecomeKey", "posted DidBecomeKey"}));
  other->makeKeyAndOrderFront();
  panel->makeKeyAndOrderFront();
  borderless->makeKeyAndOrderFront();  // shown, but cannot become key
  auto& system = WindowSystem::shared();
  // Key and main are separate roles: the panel takes the key role from `other` but leaves it the
  // main window.
  EXPECT_EQ(system.keyWindow(), panel);
  EXPECT_EQ(system.mainWindow(), other);  // a panel never becomes main
  EXPECT_TRUE(panel->isKeyWindow());
  EXPECT_FALSE(document->isMainWindow());
  using Windows = std::vector<std::shared_ptr<Window>>;
  // Within the normal level the window ordered last is in front, so `borderless` precedes `other`,
  // although it could not become key.
  EXPECT_EQ(system.orderedWindows(), (Windows{panel, borderless, other, document}));  // the floating level first

  // The main role is not passed on to `document`; there is simply no main window afterwards.
  other->orderOut();
  EXPECT_EQ(system.mainWindow(), nullptr);
  EXPECT_EQ(system.orderedWindows(), (Windows{panel, borderless, document}));
  // This was the last reference the test held. The lists of the system must not keep a window
  // alive.
  other.reset();  // a released window leaves the lists
  // Counting one window, not comparing the whole list, leaves room for other windows that are
  // alive.
  const auto all = system.windows();
  EXPECT_EQ(std::count(all.begin(), all.end(), document), 1);
  EXPECT_EQ(system.windowWithNumber(document->windowNumber()), document);
  EXPECT_NE(document->windowNumber(), panel->windowNumber());
}

/// A window whose subclass overrides the platform's methods.
class CountingWindow : public Window {
 public:
  using Window::Window;
  // Counts calls of the override, including those that find the window closed already.
  int closes = 0;
  std::optional<CGFloat> constrainedHeight;
  void close() override {
    ++closes;
    // The base does the actual closing; without this call the window would stay open.
    Window::close();
  }
  // With no height set the base decides. Otherwise the given height is used unchecked, even if it
  // is taller than the screen.
  CGRect constrainFrameRect(CGRect frame, const std::shared_ptr<Screen>& screen) override {
    if (!constrainedHeight) return Window::constrainFrameRect(frame, screen);
    frame.size.height = *constrainedHeight;
    return frame;
  }
};

TEST_F(WindowTest, PerformCloseAsksTheDelegateThenRunsTheOverriddenClose) {
  auto window = std::make_shared<CountingWindow>(CGRect(0, 0, 300, 200), standardStyle);
  auto delegate = std::make_shared<RecordingDelegate>(log);
  window->setDelegate(delegate);
  window->makeKeyAndOrderFront();
  NotificationRecorder recorder(window, log);
  log.clear();

  delegate->shouldClose = false;
  // The close button asks the delegate first, and a refusal ends the flow before close() is
  // reached.
  HeadlessWindowDriver::pressClose(*window);
  EXPECT_EQ(log, Log{"delegate shouldClose"});
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->closes, 0);

  delegate->shouldClose = true;
  log.clear();
  window->performClose();
  // The closing is announced while the window is still key; losing the key role and becoming
  // hidden follow.
  EXPECT_EQ(log, (Log{"delegate shouldClose", "delegate willClose", "posted WillClose", "delegate didResignKey",
                      "posted DidResignKey", "delegate occlusion hidden"}));
  EXPECT_EQ(window->closes, 1);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(WindowSystem::shared().keyWindow(), nullptr);

  log.clear();
  // The override runs and counts again, but the base finds the window closed and tells nobody.
  // performClose then does not even ask the delegate.
  window->close();  // closed already: nothing more
  window->performClose();
  EXPECT_EQ(log, Log{});
  EXPECT_EQ(HeadlessWindowDriver::backend()->closes().back(), window->windowNumber());

  // This style has no closable flag, so performClose never gets to the overridden close().
  auto noButton = std::make_shared<CountingWindow>(CGRect(0, 0, 300, 200), WindowStyleMask::titled);
  noButton->performClose();
  EXPECT_EQ(noButton->closes, 0);
}

TEST_F(WindowTest, AWindowReleasedByItsDelegateFinishesTheFlowSafely) {
  // The delegate drops the last owner while the window is closing.
  struct Dropping : WindowDelegate {
    // While set, this is the last owner of the window, and the delegate lets go of it in the
    // middle of the window's own call.
    std::shared_ptr<Window> owner;
    bool windowShouldClose(Window&) override {
      owner.reset();
      return true;
    }
  };
  auto delegate = std::make_shared<Dropping>();
  std::weak_ptr<Window> watched;
  {
    // The local pointer ends with this block, which leaves the delegate's reference as the only
    // one.
    auto window = makeWindow();
    watched = window;
    window->setDelegate(delegate);
    window->makeKeyAndOrderFront();
    delegate->owner = window;
  }
  ASSERT_FALSE(watched.expired());
  // The window has to keep itself alive until performClose is through, since the callback drops
  // its last owner. Afterwards nothing may hold it any longer, and it must have given up the key
  // role.
  delegate->owner->performClose();
  EXPECT_TRUE(watched.expired());
  EXPECT_EQ(WindowSystem::shared().keyWindow(), nullptr);
}

TEST_F(WindowTest, FullScreenTellsTheDelegateAndObserversInOrderAndRestoresTheFrame) {
  auto window = makeWindow(CGRect(100, 100, 400, 300));
  auto delegate = std::make_shared<RecordingDelegate>(log);
  window->setDelegate(delegate);
  NotificationRecorder recorder(window, log);
  window->toggleFullScreen();
  // The change of size is reported before the change of place, both between the "will" and the
  // "did" of the transition. Within each pair the delegate comes first.
  EXPECT_EQ(log, (Log{"delegate willEnterFullScreen", "posted WillEnterFullScreen", "delegate didResize",
                      "posted DidResize", "delegate didMove", "posted DidMove", "delegate didEnterFullScreen",
                      "posted DidEnterFullScreen"}));
  EXPECT_TRUE(window->isInFullScreen());
  // Full screen covers the whole screen, including the 25 points of the menu bar that the visible
  // frame leaves out.
  EXPECT_EQ(window->frame(), screen->frame());
  EXPECT_EQ(window->contentLayoutRect(), CGRect(0, 0, 1440, 900));

  log.clear();
  window->toggleFullScreen();
  EXPECT_EQ(log.front(), "delegate willExitFullScreen");
  EXPECT_EQ(log.back(), "posted DidExitFullScreen");
  EXPECT_FALSE(window->isInFullScreen());
  // The frame from before comes back, with the title bar again: 300 + 28 = 328.
  EXPECT_EQ(window->frame(), CGRect(100, 100, 400, 328));

  // With this behavior set, the same call that worked above does nothing.
  window->setCollectionBehavior(WindowCollectionBehavior::fullScreenNone);
  window->toggleFullScreen();
  EXPECT_FALSE(window->isInFullScreen());
}

TEST_F(WindowTest, MiniaturizeAndZoomRunTheirFlows) {
  auto window = makeWindow(CGRect(100, 100, 400, 300));
  // The width limit is below the screen's 1440 and the height limit far above its 875, so zooming
  // shows both cases.
  window->setMaxSize(CGSize{1000, 10000});
  auto delegate = std::make_shared<RecordingDelegate>(log);
  window->setDelegate(delegate);
  window->makeKeyAndOrderFront();
  log.clear();
  // No recorder is attached here, so the log has the delegate's lines alone. The window gives up
  // the key role and is hidden before it counts as miniaturized.
  HeadlessWindowDriver::pressMiniaturize(*window);
  EXPECT_EQ(log, (Log{"delegate willMiniaturize", "delegate didResignKey", "delegate occlusion hidden",
                      "delegate didMiniaturize"}));
  EXPECT_TRUE(window->isMiniaturized());
  EXPECT_FALSE(window->isVisible());
  window->makeKeyAndOrderFront();  // brings it back
  EXPECT_FALSE(window->isMiniaturized());
  EXPECT_TRUE(window->isKeyWindow());

  // Zoom: the visible frame within the maximum size, top-left kept, and back.
  HeadlessWindowDriver::pressZoom(*window);
  // The visible frame is 1440 by 875. The maximum cuts the width to 1000, and the height fits as
  // it is.
  EXPECT_EQ(window->frame(), CGRect(0, 0, 1000, 875));
  EXPECT_TRUE(window->isZoomed());
  // Zooming a zoomed window goes back to the frame it had before.
  window->zoom();
  EXPECT_EQ(window->frame(), CGRect(100, 100, 400, 328));
}

TEST_F(WindowTest, ASubclassConstrainingTheFrameDecidesWhereItGoes) {
  // The content height of 5000 makes a frame of 5028, far taller than the visible 875 to which the
  // base cuts it.
  auto window = std::make_shared<CountingWindow>(CGRect(0, 0, 400, 5000), standardStyle);
  window->orderFront();  // the base keeps the title bar on the screen
  EXPECT_EQ(window->frame(), CGRect(0, 0, 400, 875));

  auto tall = std::make_shared<CountingWindow>(CGRect(0, 0, 400, 5000), standardStyle);
  // 5000 for the content plus 28 for the title bar: the subclass keeps the full height, and
  // ordering the window in must not cut it again.
  tall->constrainedHeight = 5028;
  tall->orderFront();
  EXPECT_EQ(tall->frame().size.height, 5028);
  // Moving changes the origin and leaves the height the subclass chose.
  HeadlessWindowDriver::move(*tall, CGPoint{30, 40});
  EXPECT_EQ(tall->frame(), CGRect(30, 40, 400, 5028));
}

TEST_F(WindowTest, LiveResizeLetsTheDelegateChooseTheSizeWithinTheLimits) {
  auto window = makeWindow(CGRect(100, 100, 400, 300));
  auto delegate = std::make_shared<RecordingDelegate>(log);
  window->setDelegate(delegate);
  window->setMinSize(CGSize{200, 150});
  NotificationRecorder recorder(window, log);

  // The answer replaces the size the user dragged to, 500 by 500. Its width of 640 stands, and its
  // height of 100 is raised to the minimum of 150.
  delegate->resizeAnswer = CGSize{640, 100};
  HeadlessWindowDriver::resize(*window, CGSize{500, 500});
  // The window also reports a move, because holding the top edge changes the origin: 100 + 328 =
  // 428, and 428 - 150 = 278.
  EXPECT_EQ(log, (Log{"posted WillStartLiveResize", "delegate willResize", "delegate didResize", "posted DidResize",
                      "delegate didMove", "posted DidMove", "posted DidEndLiveResize"}));
  EXPECT_EQ(window->frame(), CGRect(100, 278, 640, 150));  // the top edge stays at 428
  // A single resize opens and ends its own live resize, so none is left running.
  EXPECT_FALSE(window->inLiveResize());

  delegate->resizeAnswer.reset();
  // With a ratio of 2 to 1 the width leads: 600 wide gives 300 high, whatever height was dragged.
  window->setAspectRatio(CGSize{2, 1});
  HeadlessWindowDriver::resize(*window, CGSize{600, 999});
  EXPECT_EQ(window->frame().size, (CGSize{600, 300}));

  log.clear();
  window->setFrame(CGRect(0, 0, 300, 300), true);  // not by the user: not asked
  EXPECT_EQ(std::count(log.begin(), log.end(), "delegate willResize"), 0);

  // In steps: the window is in a live resize between taking and letting go.
  HeadlessWindowDriver::beginLiveResize(*window);
  // Within a live resize already begun, the resize does not end it; that is left to endLiveResize.
  HeadlessWindowDriver::resize(*window, CGSize{400, 200});
  EXPECT_TRUE(window->inLiveResize());
  HeadlessWindowDriver::endLiveResize(*window);
  EXPECT_FALSE(window->inLiveResize());
  EXPECT_EQ(window->frame().size, (CGSize{400, 200}));
}

TEST_F(WindowTest, SheetsAttachOneAtATimeWhereTheDelegatePlacesThem) {
  auto window = makeWindow(CGRect(100, 100, 400, 300));
  auto delegate = std::make_shared<RecordingDelegate>(log);
  // The rectangle is in window coordinates. The content is 300 high, so y = 260 lies 40 points
  // below its top.
  delegate->sheetRect = CGRect(0, 260, 400, 0);  // 40 points below the content's top
  window->setDelegate(delegate);
  window->makeKeyAndOrderFront();
  auto sheet = makeWindow(CGRect(0, 0, 200, 100), WindowStyleMask::titled);
  auto second = makeWindow(CGRect(0, 0, 200, 100), WindowStyleMask::titled);
  std::vector<std::int64_t> responses;
  log.clear();

  // The completion handler appends the response by reference, so `responses` shows which sheets
  // ended and how often.
  ASSERT_TRUE(window->beginSheet(sheet, [&](ModalResponse response) { responses.push_back(response.rawValue); }));
  EXPECT_EQ(log.front(), "delegate willBeginSheet");
  EXPECT_EQ(window->attachedSheet(), sheet);
  EXPECT_EQ(sheet->sheetParent(), window);
  // Centred under the rectangle: x = 100 + (400 - 200) / 2 = 200. The top edge is at 360 and the
  // frame 128 high, so y = 360 - 128 = 232.
  EXPECT_EQ(sheet->frame(), CGRect(200, 232, 200, 128));  // top edge at 100 + 260
  EXPECT_TRUE(sheet->isKeyWindow());
  // Three refusals: a second sheet on the same window, a sheet that is attached elsewhere, and a
  // window on itself.
  EXPECT_FALSE(window->beginSheet(second));  // one at a time
  EXPECT_FALSE(second->beginSheet(sheet));   // a sheet is on one window only
  EXPECT_FALSE(window->beginSheet(window));

  HeadlessWindowDriver::move(*window, CGPoint{110, 100});
  EXPECT_EQ(sheet->frame().origin.x, 210);  // it moves with its window
  Event click;
  click.type = EventType::leftMouseDown;
  // y = 310 is above the 300 points of content, so the click falls in the title bar.
  click.locationInWindow = CGPoint{10, 310};  // the close button
  window->sendEvent(click);
  EXPECT_TRUE(window->isVisible());  // the sheet takes the input

  // Had this call ended the attached sheet, the handler would have run before the proper endSheet
  // below.
  window->endSheet(second, ModalResponse::OK);  // not attached: nothing
  window->endSheet(sheet, ModalResponse::OK);
  EXPECT_EQ(responses, std::vector<std::int64_t>{1});
  EXPECT_EQ(log.back(), "delegate didEndSheet");
  EXPECT_EQ(window->attachedSheet(), nullptr);
  EXPECT_FALSE(sheet->isVisible());

  ASSERT_TRUE(window->beginSheet(second, [&](ModalResponse response) { responses.push_back(response.rawValue); }));
  // Closing the parent ends the sheet with the abort response, so its handler is still called and
  // the caller is not left waiting.
  window->close();  // the attached sheet ends with it
  EXPECT_EQ(responses, (std::vector<std::int64_t>{1, NSModalResponseAbort.rawValue}));
}

TEST_F(WindowTest, ChildWindowsMoveAndHideWithTheirParentAndOutliveIt) {
  auto parent = makeWindow(CGRect(100, 100, 400, 300));
  auto child = makeWindow(CGRect(150, 150, 100, 100));
  parent->makeKeyAndOrderFront();
  child->orderFront();
  parent->addChildWindow(child, WindowOrderingMode::above);
  // `child` already hangs below `parent`, so this would make a cycle. The call is ignored and the
  // first relation stays.
  child->addChildWindow(parent, WindowOrderingMode::above);  // a window is never its own ancestor
  EXPECT_EQ(parent->parentWindow(), nullptr);
  EXPECT_EQ(child->parentWindow(), parent);

  // The parent moves by +20 and -10, and the child by the same amount: from (150, 150) to (170,
  // 140).
  HeadlessWindowDriver::move(*parent, CGPoint{120, 90});
  EXPECT_EQ(child->frame().origin, (CGPoint{170, 140}));
  parent->orderFront();
  EXPECT_EQ(WindowSystem::shared().orderedWindows().front(), child);  // above its parent
  // Ordering the parent out hides the child but keeps them attached. It is closing, below, that
  // parts them.
  parent->orderOut();
  EXPECT_FALSE(child->isVisible());

  parent->close();
  child->orderFront();  // its parent closed: it shows on its own
  EXPECT_TRUE(child->isVisible());
  EXPECT_EQ(child->parentWindow(), nullptr);
  EXPECT_TRUE(parent->childWindows().empty());
}

/// A view that takes clicks and keys and writes them down.
class RecordingView : public View {
 public:
  // The log is held by reference; the name tells apart the entries of several views that share it.
  RecordingView(CGRect frame, Log& log, std::string name) : View(frame), log_(log), name_(std::move(name)) {}
  // Accepting the role lets a click make this view the first responder, which then receives the
  // keys.
  bool acceptsFirstResponder() const override { return true; }
  void mouseDown(const Event&) override { log_.push_back(name_ + " mouseDown"); }
  void mouseUp(const Event&) override { log_.push_back(name_ + " mouseUp"); }
  void keyDown(const Event& event) override { log_.push_back(name_ + " keyDown " + event.characters); }
  bool performKeyEquivalent(const Event& event) override {
    // Returning false says the key was not used. Just "k" is claimed, so other keys can go on to
    // keyDown.
    if (event.charactersIgnoringModifiers != "k") return false;
    log_.push_back(name_ + " keyEquivalent");
    return true;
  }

 private:
  Log& log_;
  std::string name_;
};

TEST_F(WindowTest, EventsReachTheHitViewAndTheFirstResponderThroughSendEvent) {
  auto window = makeWindow(CGRect(0, 0, 400, 300));
  auto content = std::make_shared<View>();
  // The view is made without a size; the window stretches it to fill the content.
  window->setContentView(content);
  EXPECT_EQ(content->frame(), CGRect(0, 0, 400, 300));
  auto button = std::make_shared<RecordingView>(CGRect(10, 10, 50, 20), log, "button");
  auto field = std::make_shared<RecordingView>(CGRect(100, 10, 50, 20), log, "field");
  content->addSubview(button);
  content->addSubview(field);
  window->makeKeyAndOrderFront();

  // Sets both character fields to the same text, so a key with a modifier still matches by its
  // plain character.
  auto event = [](EventType type, CGPoint at, std::string characters = {}, ModifierFlags flags = ModifierFlags::none) {
    Event made;
    made.type = type;
    made.locationInWindow = at;
    made.characters = characters;
    made.charactersIgnoringModifiers = characters;
    made.modifierFlags = flags;
    return made;
  };
  // The point (110, 15) lies in the field, which spans 100 to 150 by 10 to 30. The press also
  // makes it the first responder, so the plain "a" goes there.
  window->sendEvent(event(EventType::leftMouseDown, {110, 15}));
  window->sendEvent(event(EventType::leftMouseUp, {300, 200}));  // to the view the press went to
  window->sendEvent(event(EventType::keyDown, {0, 0}, "a"));
  // A command key is offered to the view tree before the first responder. `button` was added first
  // and claims it, so the field does not see the key.
  window->sendEvent(event(EventType::keyDown, {0, 0}, "k", ModifierFlags::command));
  EXPECT_EQ(log, (Log{"field mouseDown", "field mouseUp", "field keyDown a", "button keyEquivalent"}));
  EXPECT_EQ(window->firstResponder(), field);

  log.clear();
  window->setIgnoresMouseEvents(true);
  // The point is inside the button, yet nothing is logged: the window drops the click even when it
  // is handed over directly.
  window->sendEvent(event(EventType::leftMouseDown, {20, 15}));
  EXPECT_EQ(log, Log{});
  // Without this reset the click on the close button would be dropped as well.
  window->setIgnoresMouseEvents(false);

  // A click on the close button closes the window.
  window->sendEvent(event(EventType::leftMouseDown, {10, 310}));
  EXPECT_FALSE(window->isVisible());
}

TEST_F(WindowTest, DragsGoToTheWindowServerOnlyForMovableWindows) {
  auto window = makeWindow();
  // The backend may have drags from earlier, so the test compares with the count at its start.
  const auto before = HeadlessWindowDriver::backend()->drags().size();
  window->performWindowDrag(Event{});
  window->setMovable(false);
  window->performWindowDrag(Event{});
  // Once the window is not movable, a move by the user is refused too, and the origin stays at
  // (100, 100).
  HeadlessWindowDriver::move(*window, CGPoint{0, 0});
  EXPECT_EQ(HeadlessWindowDriver::backend()->drags().size(), before + 1);
  EXPECT_EQ(window->frame().origin, (CGPoint{100, 100}));

  HeadlessWindowDriver::moveMouse(CGPoint{150, 130});
  // Window coordinates are the screen point less the frame's origin: 150 - 100 = 50 and 130 - 100
  // = 30.
  EXPECT_EQ(window->mouseLocationOutsideOfEventStream(), (CGPoint{50, 30}));
}

TEST_F(WindowTest, OcclusionAndPrivateKeysComeFromTheSystem) {
  auto window = makeWindow();
  auto delegate = std::make_shared<RecordingDelegate>(log);
  window->setDelegate(delegate);
  window->orderFront();
  HeadlessWindowDriver::setOccluded(*window, true);
  // Four steps give three log lines, because repeating a state is not a change.
  HeadlessWindowDriver::setOccluded(*window, true);  // no change, no call
  HeadlessWindowDriver::setOccluded(*window, false);
  EXPECT_EQ(log, (Log{"delegate occlusion visible", "delegate occlusion hidden", "delegate occlusion visible"}));

  // The key throws until a theme frame has been installed; after that it returns that very view.
  EXPECT_ANY_THROW(window->valueForKey("_themeFrame"));
  auto frameView = std::make_shared<View>();
  HeadlessWindowDriver::installThemeFrame(*window, frameView);
  EXPECT_EQ(bridgedValue<std::shared_ptr<View>>(window->valueForKey("_themeFrame")), frameView);
}

TEST_F(WindowTest, PanelsHideWhileTheApplicationIsInactiveUnlessTold) {
  auto panel = std::make_shared<Panel>(CGRect(0, 0, 200, 100), WindowStyleMask::titled);
  // A panel that may become key although its style has no title bar.
  auto staying = std::make_shared<Panel>(CGRect(0, 0, 200, 100), WindowStyleMask::nonactivatingPanel);
  staying->setHidesOnDeactivate(false);
  EXPECT_TRUE(staying->canBecomeKeyWindow());
  EXPECT_FALSE(panel->canBecomeMainWindow());
  panel->orderFront();
  staying->orderFront();
  auto center = NotificationCenter::defaultCenter();
  // The panels react to the notification itself, so posting it by name is enough to stand for the
  // application going inactive.
  center->post(NotificationName("NSApplicationDidResignActiveNotification"));
  EXPECT_FALSE(panel->isVisible());
  EXPECT_TRUE(staying->isVisible());
  // Only a panel hidden by the deactivation has something to undo here; it comes back without
  // being ordered in again.
  center->post(NotificationName("NSApplicationDidBecomeActiveNotification"));
  EXPECT_TRUE(panel->isVisible());
}

TEST_F(WindowTest, TabsGroupWindowsAndTheNewTabButtonAsksTheWindow) {
  struct TabWindow : Window {
    using Window::Window;
    // Counts how often the window is asked for a new tab.
    int requests = 0;
    void newWindowForTab(const std::any&) override { ++requests; }
  };
  auto first = std::make_shared<TabWindow>(CGRect(0, 0, 300, 200), standardStyle);
  auto second = makeWindow();
  auto third = makeWindow();
  EXPECT_TRUE(first->tabbedWindows().empty());
  first->addTabbedWindow(second, WindowOrderingMode::above);
  first->addTabbedWindow(third, WindowOrderingMode::below);
  using Windows = std::vector<std::shared_ptr<Window>>;
  // "below" puts a tab before the window it is added to and "above" puts it after. Asking another
  // member gives the same group in the same order.
  EXPECT_EQ(second->tabbedWindows(), (Windows{third, first, second}));
  first->addTabbedWindow(first, WindowOrderingMode::above);  // itself: nothing
  // A closed window leaves the group, and the rest keep their order.
  third->close();
  EXPECT_EQ(first->tabbedWindows(), (Windows{first, second}));
  HeadlessWindowDriver::pressNewTab(*first);
  EXPECT_EQ(first->requests, 1);
}

class OneItemToolbarDelegate : public ToolbarDelegate {
 public:
  // Makes a new item on each call, so no item is shared between toolbars.
  std::shared_ptr<ToolbarItem> itemForItemIdentifier(Toolbar&, const ToolbarItemIdentifier& identifier,
                                                     bool) override {
    return std::make_shared<ToolbarItem>(identifier);
  }
  std::vector<ToolbarItemIdentifier> toolbarDefaultItemIdentifiers(Toolbar&) override { return {"reload"}; }
  std::vector<ToolbarItemIdentifier> toolbarAllowedItemIdentifiers(Toolbar&) override { return {"reload"}; }
};

TEST_F(WindowTest, AnAttachedToolbarBuildsItsItemsAndShowsWithTheWindowsSwitch) {
  auto window = makeWindow();
  EXPECT_FALSE(window->isToolbarVisible());
  auto delegate = std::make_shared<OneItemToolbarDelegate>();
  auto toolbar = std::make_shared<Toolbar>("main");
  toolbar->setDelegate(delegate);
  window->setToolbar(toolbar);
  // Attaching the toolbar is what builds its items; the test does not load them itself.
  EXPECT_TRUE(toolbar->hasLoadedItems());
  ASSERT_EQ(toolbar->items().size(), 1u);
  EXPECT_TRUE(window->isToolbarVisible());
  // The window's switch works on the toolbar's own visible flag, so the toolbar can be asked for
  // the result.
  window->toggleToolbarShown();
  EXPECT_FALSE(toolbar->isVisible());
  // Without a toolbar the window answers false, whatever state the detached one is in.
  window->setToolbar(nullptr);
  EXPECT_FALSE(window->isToolbarVisible());
}

TEST_F(WindowTest, TheAnimatorFadesAndMovesTheWindowWhenTheGroupsTimeHasPassed) {
  using namespace std::chrono_literals;
  // Time stands still until the test moves it, so the animation cannot finish by itself.
  ManualClock clock;
  auto window = makeWindow();
  bool done = false;
  AnimationContext::runAnimationGroup(
      [&](AnimationContext& context) {
        context.setDuration(0.2);
        animator(window).setAlphaValue(0);
        animator(window).setFrame(CGRect(200, 200, 400, 328));
      },
      [&] { done = true; });
  EXPECT_EQ(window->alphaValue(), 1);  // nothing lands before the time has passed
  // The wait makes sure the animation is already sleeping on the clock. Advancing earlier would
  // find no sleeper to wake. The 10 seconds are just a limit for a run that hangs.
  ASSERT_TRUE(MainRunLoop::runUntil([&] { return clock.pendingSleeperCount() == 1; }, 10s));
  // Exactly the 0.2 seconds of the group, after which both values land and the completion runs.
  clock.advance(200ms);
  ASSERT_TRUE(MainRunLoop::runUntil([&] { return done; }, 10s));
  EXPECT_EQ(window->alphaValue(), 0);
  EXPECT_EQ(window->frame(), CGRect(200, 200, 400, 328));

  // Outside a group, and for a window that is gone, nothing waits.
  animator(window).setAlphaValue(1);
  EXPECT_EQ(window->alphaValue(), 1);
  std::weak_ptr<Window> weak = window;
  // The animator must not own the window: the weak pointer expires although `gone` is still there,
  // and setting a value through it then does nothing.
  auto gone = animator(window);
  window.reset();
  EXPECT_TRUE(weak.expired());
  gone.setAlphaValue(0.5);
}

// The switch has no default, so compilers that check enum switches can point out a missing change.
// The return after it covers values outside the enumeration.
const char* changeName(WindowChange change) {
  switch (change) {
    case WindowChange::title: return "title";
    case WindowChange::styleMask: return "styleMask";
    case WindowChange::level: return "level";
    case WindowChange::key: return "key";
    case WindowChange::sheet: return "sheet";
    case WindowChange::order: return "order";
    case WindowChange::ignoresMouseEvents: return "ignoresMouseEvents";
    case WindowChange::alphaValue: return "alphaValue";
    case WindowChange::opaque: return "opaque";
    case WindowChange::backgroundColor: return "backgroundColor";
    case WindowChange::sizeLimits: return "sizeLimits";
    case WindowChange::aspectRatio: return "aspectRatio";
    case WindowChange::movable: return "movable";
    case WindowChange::miniaturized: return "miniaturized";
    case WindowChange::fullScreen: return "fullScreen";
    case WindowChange::collectionBehavior: return "collectionBehavior";
    case WindowChange::parentWindow: return "parentWindow";
    case WindowChange::zoomed: return "zoomed";
  }
  return "?";
}

/// A window server that writes down what windows tell it, each entry led by
/// the window's name ("?" for a window it was not told the name of).
class RecordingBackend final : public WindowBackend {
 public:
  explicit RecordingBackend(Log& log) : log_(log) {}
  // The address serves as a key and is never followed. An entry outlives its window, so a new
  // window at the same address goes by the old name until it is given its own.
  std::map<const Window*, std::string> names;
  /// Whether it stands for a window system that maximizes windows itself.
  bool maximizes = false;

  bool maximizesWindows(const Window&) const override { return maximizes; }
  void windowDidChangeVisibility(Window& window, bool visible) override { add(window, visible ? "shown" : "hidden"); }
  // Frame changes and drags are left out of the log, so the expected lists stay free of them.
  void windowDidChangeFrame(Window&, CGRect) override {}
  void windowDidClose(Window& window) override { add(window, "closed"); }
  void windowDidStartDrag(Window&, const Event&) override {}
  void windowDidChange(Window& window, WindowChange change) override { add(window, changeName(change)); }
  CGPoint mouseLocation() const override { return {}; }

 private:
  // Gives entries such as "w title": the name of the window, a space, and what happened.
  void add(const Window& window, const std::string& what) {
    auto name = names.find(&window);
    log_.push_back((name == names.end() ? std::string("?") : name->second) + " " + what);
  }
  Log& log_;
};

class WindowBackendTest : public WindowTest {
 protected:
  // The base fixture is built first, so the screen and the log exist before the backend starts to
  // write.
  WindowBackendTest() : backend(std::make_shared<RecordingBackend>(log)) { WindowBackend::install(backend); }
  // This runs before the members of the base are destroyed, so the backend is out of use while its
  // log still exists.
  ~WindowBackendTest() override { WindowBackend::install(nullptr); }

  std::shared_ptr<Window> named(const std::string& name, CGRect content = CGRect(100, 100, 400, 300),
                                WindowStyleMask style = standardStyle) {
    auto window = makeWindow(content, style);
    // The name is entered after the window is made, so a message sent during construction would be
    // logged as "?".
    backend->names[window.get()] = name;
    return window;
  }

  std::shared_ptr<RecordingBackend> backend;
};

TEST_F(WindowBackendTest, EachSetterTellsTheBackendOnceAndNothingWhenTheValueStays) {
  auto window = named("w");
  struct Case {
    const char* change;
    std::function<void(Window&)> set;
  };
  // The cases share one window and run in this order. Opacity starts at 1, so it has to go to 0.5
  // first for the clamped 7 to be a change. Adding the full-screen flag to the style is reported
  // as "fullScreen", not as "styleMask".
  const Case cases[] = {
      {"title", [](Window& w) { w.setTitle("Notes"); }},
      {"title", [](Window& w) { w.setTitleVisibility(WindowTitleVisibility::hidden); }},
      {"styleMask", [](Window& w) { w.setStyleMask(standardStyle | WindowStyleMask::fullSizeContentView); }},
      {"level", [](Window& w) { w.setLevel(NSFloatingWindowLevel); }},
      {"ignoresMouseEvents", [](Window& w) { w.setIgnoresMouseEvents(true); }},
      {"alphaValue", [](Window& w) { w.setAlphaValue(0.5); }},
      {"alphaValue", [](Window& w) { w.setAlphaValue(7); }},  // clamped to 1: a change once, then none
      {"opaque", [](Window& w) { w.setOpaque(false); }},
      {"backgroundColor", [](Window& w) { w.setBackgroundColor(Color::sRGB(1, 0, 0, 1)); }},
      {"sizeLimits", [](Window& w) { w.setMinSize(CGSize{200, 150}); }},
      {"sizeLimits", [](Window& w) { w.setContentMaxSize(CGSize{900, 700}); }},
      {"aspectRatio", [](Window& w) { w.setAspectRatio(CGSize{16, 9}); }},
      {"aspectRatio", [](Window& w) { w.setContentAspectRatio(CGSize{4, 3}); }},
      {"movable", [](Window& w) { w.setMovable(false); }},
      {"movable", [](Window& w) { w.setMovableByWindowBackground(true); }},
      {"collectionBehavior", [](Window& w) { w.setCollectionBehavior(WindowCollectionBehavior::fullScreenPrimary); }},
      {"fullScreen", [](Window& w) { w.setStyleMask(w.styleMask() | WindowStyleMask::fullScreen); }},
  };
  for (const auto& c : cases) {
    log.clear();
    c.set(*window);
    // Comparing the whole log means a setter that reports twice, or reports another change as
    // well, also fails.
    EXPECT_EQ(log, Log{std::string("w ") + c.change}) << c.change;
    log.clear();
    // The same value a second time must be recognised as no change.
    c.set(*window);
    EXPECT_EQ(log, Log{}) << c.change << " again";
  }
  log.clear();
  // Values that are refused must not reach the backend either, since nothing in the window
  // changed.
  window->setMinSize(CGSize{-1, std::nan("")});  // ignored
  window->setAspectRatio(CGSize{-1, 2});
  window->setAlphaValue(std::nan(""));
  EXPECT_EQ(log, Log{});
}

TEST_F(WindowBackendTest, OrderKeySheetsChildrenAndMiniaturizingAreToldAsTheyHappen) {
  auto first = named("first");
  auto second = named("second");
  auto sheet = named("sheet", CGRect(0, 0, 200, 100), WindowStyleMask::titled);

  first->makeKeyAndOrderFront();
  // The log was not cleared after setup, so making the three windows must have told the backend
  // nothing.
  EXPECT_EQ(log, (Log{"first shown", "first order", "first key"}));
  log.clear();
  first->makeKeyAndOrderFront();  // in front and key already
  EXPECT_EQ(log, Log{});
  second->makeKeyAndOrderFront();
  // Passing on the key role is two changes, and the window that loses it is reported first.
  EXPECT_EQ(log, (Log{"second shown", "second order", "first key", "second key"}));
  log.clear();
  first->orderWindow(WindowOrderingMode::below, second->windowNumber());  // there already
  EXPECT_EQ(log, Log{});
  // This lifts `first` in front but leaves the key role with `second`, which matters for the sheet
  // below.
  first->orderWindow(WindowOrderingMode::above, second->windowNumber());
  EXPECT_EQ(log, Log{"first order"});
  log.clear();

  ASSERT_TRUE(second->beginSheet(sheet));
  // Parent and sheet are both told of the attachment before the sheet is shown. The key role then
  // moves from the parent to the sheet.
  EXPECT_EQ(log, (Log{"second sheet", "sheet sheet", "sheet shown", "sheet order", "second key", "sheet key"}));
  log.clear();
  second->endSheet(sheet);
  // The sheet gives up the key role and is hidden. No window is reported as the new key one.
  EXPECT_EQ(log, (Log{"second sheet", "sheet sheet", "sheet key", "sheet hidden"}));
  log.clear();

  // `first` was lifted above `second` earlier, so becoming a child also changes the order of
  // `second`.
  first->addChildWindow(second, WindowOrderingMode::above);  // a child goes above its parent
  EXPECT_EQ(log, (Log{"second parentWindow", "second order"}));
  log.clear();
  first->removeChildWindow(second);
  // The second removal finds no child and is not reported.
  first->removeChildWindow(second);
  EXPECT_EQ(log, Log{"second parentWindow"});
  log.clear();

  // Makes `first` key, so that miniaturizing has a key role to take away and bringing it back has
  // one to restore.
  first->makeKeyWindow();
  log.clear();
  first->miniaturize();
  EXPECT_EQ(log, (Log{"first miniaturized", "first key", "first hidden"}));
  log.clear();
  first->deminiaturize();
  EXPECT_EQ(log, (Log{"first miniaturized", "first shown", "first order", "first key"}));
  log.clear();
  first->miniaturize();
  log.clear();
  first->close();  // a closed window is no longer miniaturized
  // The window was hidden already, so closing it reports no second "hidden".
  EXPECT_EQ(log, (Log{"first miniaturized", "first closed"}));
}

// Where the window system maximizes windows, zooming asks it to and keeps
// the frame for what it reports; leaving puts the frame before back.
TEST_F(WindowBackendTest, AWindowSystemThatMaximizesHasTheZoom) {
  auto window = named("w");
  window->orderFront();
  const CGRect before = window->frame();
  window->zoom();  // the model's own zoom, to know its zoomed frame
  const CGRect zoomed = window->frame();
  window->zoom();
  // The checks further down depend on the two frames being different and on zooming back being
  // exact.
  ASSERT_NE(zoomed, before);
  ASSERT_EQ(window->frame(), before);
  // Switched on after the model's zoomed frame has been measured; from here on zoom() is a request
  // to the system.
  backend->maximizes = true;
  log.clear();
  window->zoom();
  EXPECT_EQ(log, Log{"w zoomed"});
  EXPECT_TRUE(window->isZoomed());
  // The window counts as zoomed at once, but its frame waits for what the system reports.
  EXPECT_EQ(window->frame(), before);
  // The system's maximized frame is no zoomed frame, and the window stays zoomed.
  const CGRect maximized(0, 20, 800, 560);
  window->setFrame(maximized, true);
  EXPECT_TRUE(window->isZoomed());
  WindowSystemEvents::maximized(*window);
  EXPECT_TRUE(window->isZoomed());
  log.clear();
  // Leaving is reported once, and the frame saved before the zoom comes back, not the maximized
  // one set in between.
  WindowSystemEvents::unmaximized(*window);
  EXPECT_EQ(log, Log{"w zoomed"});
  EXPECT_FALSE(window->isZoomed());
  EXPECT_EQ(window->frame(), before);
  // Even at the model's zoomed frame, only the system's maximizing counts.
  window->setFrame(zoomed, true);
  EXPECT_FALSE(window->isZoomed());
  window->close();
}

// The delegate hears the system's zoom once the system says it holds the
// window so: after the zoom the model asked for, and after its own.
TEST_F(WindowBackendTest, TheDelegateHearsTheSystemsZoomWhenTheSystemTellsIt) {
  struct ZoomDelegate : WindowDelegate {
    std::vector<bool> heard;
    // Reads the state during the call, so the list shows both how often the delegate was told and
    // what it could see then.
    void windowDidChangeSystemZoom(Window& window) override { heard.push_back(window.isZoomed()); }
  };
  backend->maximizes = true;
  auto window = named("w");
  auto delegate = std::make_shared<ZoomDelegate>();
  window->setDelegate(delegate);
  window->orderFront();
  // A request alone is not an event for the delegate; it is told when the system confirms.
  window->zoom();
  EXPECT_TRUE(delegate->heard.empty()) << "told when asked";
  WindowSystemEvents::maximized(*window);
  EXPECT_EQ(delegate->heard, std::vector<bool>{true});
  // Leaving works the same way: the entry for false comes with the system's report.
  window->zoom();
  WindowSystemEvents::unmaximized(*window);
  EXPECT_EQ(delegate->heard, (std::vector<bool>{true, false}));
  // The system's own maximize runs the zoom, then tells it.
  WindowSystemEvents::maximized(*window);
  EXPECT_TRUE(window->isZoomed());
  EXPECT_EQ(delegate->heard, (std::vector<bool>{true, false, true}));
  window->close();
}

TEST_F(WindowBackendTest, WhatTheWindowManagerDecidesRunsTheProgrammaticFlows) {
  struct Step {
    const char* name;
    std::function<void(Window&)> programmatic;
    // A plain function pointer is enough here, as the system's events are free of captures.
    void (*bySystem)(Window&);
  };
  // The steps form a chain in which each starts from the state the one before left, such as
  // "unmaximized" after "maximized". Changing their order would leave some with nothing to do.
  const Step steps[] = {
      {"focus gained", [](Window& w) {
         // Main is taken before key, the same order the system's focus event has to produce.
         w.makeMainWindow();
         w.makeKeyWindow();
       }, &WindowSystemEvents::focusGained},
      {"focus lost", [](Window& w) { w.resignKey(); }, &WindowSystemEvents::focusLost},
      {"maximized", [](Window& w) { w.zoom(); }, &WindowSystemEvents::maximized},
      {"unmaximized", [](Window& w) { w.zoom(); }, &WindowSystemEvents::unmaximized},
      {"full screen entered", [](Window& w) { w.toggleFullScreen(); }, &WindowSystemEvents::fullScreenEntered},
      {"full screen left", [](Window& w) { w.toggleFullScreen(); }, &WindowSystemEvents::fullScreenLeft},
      {"iconified", [](Window& w) { w.miniaturize(); }, &WindowSystemEvents::iconified},
      {"deiconified", [](Window& w) { w.deminiaturize(); }, &WindowSystemEvents::deiconified},
  };
  // The same window state runs through the steps once by the program and
  // once by the window manager; each step is heard the same way.
  auto run = [&](bool bySystem) {
    std::vector<Log> heard;
    auto window = named("w");
    auto delegate = std::make_shared<RecordingDelegate>(log);
    window->setDelegate(delegate);
    NotificationRecorder recorder(window, log);
    // Shown without becoming key, so that the first step still has focus to gain.
    window->orderFront();
    for (const auto& step : steps) {
      log.clear();
      if (bySystem) {
        step.bySystem(*window);
      } else {
        step.programmatic(*window);
      }
      // The log is stored before the repeated event below clears it.
      heard.push_back(log);
      EXPECT_FALSE(log.empty()) << step.name;
      if (bySystem) {
        log.clear();
        step.bySystem(*window);  // reported again: the window is in that state already
        EXPECT_EQ(log, Log{}) << step.name << " again";
      }
    }
    // Closed so that the window of the first run holds no key or main role when the second run
    // starts.
    window->close();
    return heard;
  };
  const auto programmatic = run(false);
  // Both runs name their window "w", so the logs can be compared word for word, step by step.
  EXPECT_EQ(run(true), programmatic);
  // Spelling out one step guards against two runs that agree on the wrong calls. The backend hears
  // of the key role last, after delegate and observers.
  EXPECT_EQ(programmatic[0], (Log{"delegate didBecomeMain", "posted DidBecomeMain", "delegate didBecomeKey",
                                  "posted DidBecomeKey", "w key"}));

  // A window that cannot become key keeps still, and so does one refusing full screen.
  auto borderless = named("b", CGRect(0, 0, 50, 50), WindowStyleMask::borderless);
  borderless->orderFront();
  auto fixed = named("f");
  fixed->setCollectionBehavior(WindowCollectionBehavior::fullScreenNone);
  fixed->orderFront();
  // Cleared after both windows are shown, so an empty log means that neither refused event reached
  // the delegate, the observers or the backend.
  log.clear();
  WindowSystemEvents::focusGained(*borderless);
  WindowSystemEvents::fullScreenEntered(*fixed);
  EXPECT_EQ(log, Log{});
  EXPECT_FALSE(borderless->isKeyWindow());
  EXPECT_FALSE(fixed->isInFullScreen());
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform
