#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "PelmoraMacOSUI/GuidedWindowDragController.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "Platform/Events/HapticFeedback.hpp"
#include "Platform/Events/HeadlessEventQueue.hpp"
#include "Platform/Events/HeadlessScreens.hpp"
#include "Platform/Events/LocalEventMonitor.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

using namespace std::chrono_literals;
using platform::CGPoint;
using platform::CGRect;
using platform::CGSize;
using platform::Event;
using platform::EventType;
using Controller = GuidedWindowDragController;
using DragEventData = Controller::DragEventData;
using Stream = platform::AsyncStream<DragEventData>;

/// Lets the main actor run what is queued (animation completions, tasks
/// starting their sleeps).
void drainMainActor() { platform::testing::drainMainActor(2); }

/// The overlays alive now, oldest first.
std::vector<std::shared_ptr<Controller::FullScreenOverlayWindow>> overlays() {
  std::vector<std::shared_ptr<Controller::FullScreenOverlayWindow>> found;
  for (const auto& window : platform::WindowSystem::shared().windows()) {
    if (auto overlay = std::dynamic_pointer_cast<Controller::FullScreenOverlayWindow>(window)) {
      found.push_back(overlay);
    }
  }
  return found;
}

/// One 1920 x 1080 screen at the origin, the pointer at (500, 200), a
/// recording haptic performer, a manual clock, and an 800 x 600 window at
/// (400, 100). With a reference height of 600 its centred origin is (560, 350).
class GuidedWindowDragTest : public ::testing::Test {
 protected:
  static constexpr CGPoint kCentre{560, 350};

  GuidedWindowDragTest() {
    platform::EventQueue::install(queue_);
    platform::ScreenConfiguration::install(screens_);
    platform::HapticFeedbackManager::install(haptics_);
    queue_->setMouseLocation(kPointerStart);
    window_->setFrame(CGRect(400, 100, 800, 600), false);
  }
  ~GuidedWindowDragTest() override {
    stream_.reset();
    drainMainActor();
    clock_.advance(std::chrono::seconds(1));
    drainMainActor();
    platform::HapticFeedbackManager::install(nullptr);
    platform::ScreenConfiguration::install(nullptr);
    platform::EventQueue::install(nullptr);
  }

  void start() { stream_.emplace(Controller::startDragging(window_, CGSize{1000, 600})); }

  /// Moves the pointer so that the proposed window origin is `origin`, then
  /// sends a left-mouse-dragged event `seconds` after the previous one.
  std::optional<Event> dragTo(CGPoint origin, double seconds = 1, CGPoint delta = {1, 1}) {
    queue_->setMouseLocation({kPointerStart.x + origin.x - 400, kPointerStart.y + origin.y - 100});
    time_ += seconds;
    Event event;
    event.type = EventType::leftMouseDragged;
    event.timestamp = time_;
    event.deltaX = delta.x;
    event.deltaY = delta.y;
    return platform::dispatchToLocalMonitors(event);
  }

  std::optional<Event> mouseUp() {
    Event event;
    event.type = EventType::leftMouseUp;
    event.timestamp = time_;
    return platform::dispatchToLocalMonitors(event);
  }

  /// Moves the clock on and lets what waited for it run.
  void pass(platform::Duration duration) {
    drainMainActor();
    clock_.advance(duration);
    drainMainActor();
  }

  std::size_t haptics() const { return haptics_->performances().size(); }
  CGPoint origin() const { return window_->frame().origin; }

  std::vector<DragEventData> drain() {
    auto iterator = stream_->makeAsyncIterator();
    return platform::testing::runOnMainActor([&]() -> platform::Async<std::vector<DragEventData>> {
      std::vector<DragEventData> taken;
      for (;;) {
        std::optional<DragEventData> element = co_await iterator.next();
        if (!element) break;
        taken.push_back(*element);
      }
      co_return taken;
    });
  }

  static constexpr CGPoint kPointerStart{500, 200};
  platform::ManualClock clock_;
  std::shared_ptr<platform::HeadlessEventQueue> queue_ = std::make_shared<platform::HeadlessEventQueue>();
  std::shared_ptr<platform::HeadlessScreenConfiguration> screens_ =
      std::make_shared<platform::HeadlessScreenConfiguration>();
  std::shared_ptr<platform::HeadlessHapticFeedbackPerformer> haptics_ =
      std::make_shared<platform::HeadlessHapticFeedbackPerformer>();
  std::shared_ptr<platform::Window> window_ =
      std::make_shared<platform::Window>(CGRect(0, 0, 800, 600), platform::WindowStyleMask::borderless);
  std::optional<Stream> stream_;
  double time_ = 100;
};

TEST_F(GuidedWindowDragTest, TheCentredOriginUsesTheReferenceHeightAndTheScreensProportions) {
  platform::Screen wide(CGRect(100, 50, 1920, 1080));
  // A screen at least 1.8 x the reference: fraction 0.73 (350.4 rounds to 350).
  EXPECT_EQ(Controller::centeredOrigin(wide, {800, 600}, 600), (CGPoint{660, 400}));
  // A lower screen: fraction 0.54; a shorter window keeps the reference top edge.
  EXPECT_EQ(Controller::centeredOrigin(wide, {801, 500}, 700), (CGPoint{659, 200 + 50 + 205}));
  // Halves round away from zero.
  platform::Screen low(CGRect(0, -0.5, 100, 200));
  EXPECT_EQ(Controller::centeredOrigin(low, {50, 200}, 200).y, -1);
  EXPECT_EQ(Controller::centeredOrigin(nullptr, {800, 600}, 600), (CGPoint{0, 0}));
}

TEST_F(GuidedWindowDragTest, SnappingEntersAtTwelvePointsAndSlowSpeedAndStaysUntilTwenty) {
  start();
  // First step: fewer than two events, speed 0; 13 points off does not snap.
  dragTo({kCentre.x + 13, 200});
  EXPECT_EQ(origin(), (CGPoint{573, 200}));
  EXPECT_EQ(haptics(), 0u);
  // 11 points off and slow: snaps to the centred x; y is not snapped while x was off.
  dragTo({kCentre.x - 11, kCentre.y + 5});
  EXPECT_EQ(origin(), (CGPoint{560, 355}));
  EXPECT_EQ(haptics(), 1u);
  // Centred: 19 points away stays, and y now snaps from 5 points off.
  dragTo({kCentre.x + 19, kCentre.y + 5});
  EXPECT_EQ(origin(), (CGPoint{560, 350}));
  EXPECT_EQ(haptics(), 2u);
  // Centred both ways: holds quietly within 20 points.
  dragTo({kCentre.x - 15, kCentre.y - 15});
  EXPECT_EQ(origin(), (CGPoint{560, 350}));
  EXPECT_EQ(haptics(), 2u);
  // 20 points away leaves the centre in x (y holds).
  dragTo({kCentre.x + 20, kCentre.y + 3});
  EXPECT_EQ(origin(), (CGPoint{580, 350}));
  // Off centre again: y follows the pointer whatever its distance.
  dragTo({kCentre.x + 40, kCentre.y + 1});
  EXPECT_EQ(origin(), (CGPoint{600, 351}));
  EXPECT_EQ(haptics_->performances().front(),
            (platform::HeadlessHapticFeedbackPerformer::Performance{
                platform::HapticFeedbackPattern::alignment, platform::HapticFeedbackPerformanceTime::defaultTime}));
}

TEST_F(GuidedWindowDragTest, FastMovementsNeitherEnterNorHoldTheCentre) {
  start();
  dragTo({300, 100});
  // 600 points in 1 s over two events: 300 points per second, too fast to enter.
  dragTo({kCentre.x + 5, 100}, 1, {300, 0});
  EXPECT_EQ(origin().x, kCentre.x + 5);
  // Slow again (the speed is taken over every kept event): enters.
  dragTo({kCentre.x + 5, 100}, 10, {0, 0});
  EXPECT_EQ(origin().x, kCentre.x);
  // 500 points per second leaves it even 5 points away.
  dragTo({kCentre.x + 5, 100}, 0.1, {6000, 0});
  EXPECT_EQ(origin().x, kCentre.x + 5);
}

TEST_F(GuidedWindowDragTest, TheSpeedIsMeasuredOverTheLastFiftyEvents) {
  start();
  // Ten fast events, then fifty still ones: the fast ones have left the window
  // by the sixtieth event (with a fifty-first kept, 10000 points over 50 s
  // would be 200 points per second, too fast to snap).
  for (int i = 0; i < 10; ++i) dragTo({300, 100}, 1, {10000, 0});
  for (int i = 0; i < 49; ++i) dragTo({300, 100}, 1, {0, 0});
  EXPECT_EQ(origin().x, 300);
  dragTo({kCentre.x - 11, 100}, 1, {0, 0});
  EXPECT_EQ(origin().x, kCentre.x);
}

TEST_F(GuidedWindowDragTest, TheOverlayCoversTheScreenAndTheGuidesFadeWithTheDistance) {
  start();
  EXPECT_TRUE(overlays().empty());
  // 100 points left of the centred frame, top edges level: fully visible guides.
  dragTo({kCentre.x - 100, kCentre.y});
  ASSERT_EQ(overlays().size(), 1u);
  auto overlay = overlays().front();
  EXPECT_TRUE(overlay->isVisible());
  EXPECT_EQ(overlay->frame(), CGRect(0, 0, 1920, 1080));
  EXPECT_EQ(overlay->styleMask(), static_cast<platform::WindowStyleMask>(0xA080));
  EXPECT_EQ(overlay->level(), 999);
  EXPECT_TRUE(overlay->ignoresMouseEvents());
  EXPECT_FALSE(overlay->canBecomeKeyWindow());
  EXPECT_FALSE(overlay->isOpaque());
  EXPECT_FALSE(overlay->hasShadow());
  EXPECT_FALSE(overlay->isMovable());
  EXPECT_TRUE(overlay->isFloatingPanel());
  EXPECT_EQ(overlay->animationBehavior(), platform::WindowAnimationBehavior::none);
  EXPECT_EQ(overlay->tabbingMode(), platform::WindowTabbingMode::disallowed);
  overlay->makeKeyWindow();
  EXPECT_FALSE(overlay->isKeyWindow());

  auto grid = overlay->gridView();
  EXPECT_EQ(overlay->contentView(), grid);
  EXPECT_FALSE(grid->isFlipped());
  EXPECT_EQ(grid->centeredWindowTargetFrame(), CGRect(560, 350, 800, 600));
  grid->layoutSubtreeIfNeeded();
  EXPECT_EQ(grid->verticalAxisLeft()->frame(), CGRect(558, 0, 1, 1080));
  EXPECT_EQ(grid->verticalAxisRight()->frame(), CGRect(1361, 0, 1, 1080));
  EXPECT_EQ(grid->horizontalAxis()->frame(), CGRect(0, 951, 1920, 1));
  EXPECT_EQ(grid->subviews(), (std::vector<std::shared_ptr<platform::View>>{grid->verticalAxisLeft(), grid->verticalAxisRight(),
                                                        grid->horizontalAxis()}));

  // The fade lands after 0.25 s.
  EXPECT_EQ(grid->verticalAxisLeft()->alphaValue(), 0);
  pass(250ms);
  EXPECT_EQ(grid->verticalAxisLeft()->alphaValue(), 1);
  EXPECT_EQ(grid->verticalAxisRight()->alphaValue(), 1);
  EXPECT_EQ(grid->horizontalAxis()->alphaValue(), 1);

  // 200 points: one half (the horizontal guide never above the vertical ones).
  dragTo({kCentre.x - 200, kCentre.y});
  pass(250ms);
  EXPECT_EQ(grid->verticalAxisLeft()->alphaValue(), 0.5);
  EXPECT_EQ(grid->horizontalAxis()->alphaValue(), 0.5);
  // A change of 0.1 or less is set at once; the right edge counts on the right.
  dragTo({kCentre.x + 210, kCentre.y});
  EXPECT_DOUBLE_EQ(grid->verticalAxisLeft()->alphaValue(), 0.45);
  // 300 points: invisible; beyond, the guides are hidden.
  dragTo({kCentre.x - 300, kCentre.y});
  pass(250ms);
  EXPECT_EQ(grid->verticalAxisLeft()->alphaValue(), 0);
  dragTo({kCentre.x - 301, kCentre.y});
  pass(400ms);
  EXPECT_EQ(grid->horizontalAxis()->alphaValue(), 0);
  EXPECT_EQ(overlays().size(), 1u);  // hidden, not closed
}

TEST_F(GuidedWindowDragTest, AFastMoveHidesFaintGuidesWithinATenthOfASecond) {
  start();
  dragTo({kCentre.x - 280, kCentre.y});  // faint: 0.1
  pass(250ms);
  auto grid = overlays().front()->gridView();
  ASSERT_DOUBLE_EQ(grid->verticalAxisLeft()->alphaValue(), 0.1);
  // 1500 points per second.
  dragTo({kCentre.x - 280, kCentre.y}, 0.1, {150, 0});
  dragTo({kCentre.x - 250, kCentre.y}, 0.1, {150, 0});
  EXPECT_EQ(grid->verticalAxisLeft()->alphaValue(), 0);
  EXPECT_EQ(grid->horizontalAxis()->alphaValue(), 0);
  EXPECT_DOUBLE_EQ(grid->verticalAxisRight()->alphaValue(), 0.1);
  pass(100ms);
  EXPECT_EQ(grid->verticalAxisRight()->alphaValue(), 0);
}

TEST_F(GuidedWindowDragTest, SnappingFlashesTheGuidesOnceTheOverlayExists) {
  start();
  dragTo({kCentre.x - 100, kCentre.y + 50});
  auto grid = overlays().front()->gridView();
  const auto& left = grid->verticalAxisLeft()->shapeLayer();
  const auto grey = left->strokeColor();
  dragTo({kCentre.x - 5, kCentre.y + 50});
  EXPECT_EQ(origin().x, kCentre.x);
  ASSERT_TRUE(left->strokeColor());
  EXPECT_EQ(left->strokeColor()->type(), platform::Color::Type::catalog);
  EXPECT_EQ(grid->verticalAxisRight()->shapeLayer()->strokeColor()->type(), platform::Color::Type::catalog);
  EXPECT_EQ(grid->horizontalAxis()->shapeLayer()->strokeColor()->components(), grey->components());
  pass(250ms);  // turns back over 0.6 s from here
  pass(600ms);
  EXPECT_EQ(left->strokeColor()->components(), grey->components());
}

TEST_F(GuidedWindowDragTest, MovingToAnotherDisplayFadesTheOldOverlayAndOpensANewOne) {
  auto primary = std::make_shared<platform::Screen>(CGRect(0, 0, 1920, 1080));
  platform::Screen::Parameters secondParameters;
  secondParameters.frame = CGRect(1920, 0, 1440, 900);
  secondParameters.safeAreaInsets = platform::NSEdgeInsets{30, 0, 0, 0};
  auto second = std::make_shared<platform::Screen>(secondParameters);
  screens_->setScreens({primary, second});
  platform::testing::ScopedEnvironment environment;
  environment.set("APPLE_DISPLAY_SAFE_AREA_COMPATIBILITY_MODE", "1");

  start();
  dragTo({kCentre.x - 100, kCentre.y});
  auto first = overlays().front();
  dragTo({1920 + 100, 200});  // the pointer is on the second display now
  auto all = overlays();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1]->frame(), CGRect(1920, 0, 1440, 870));  // without the top band
  EXPECT_TRUE(first->isVisible());
  pass(400ms);
  EXPECT_FALSE(first->isVisible());
  // The new overlay's target is centred on the second display.
  const CGPoint centred = Controller::centeredOrigin(*second, {800, 600}, 600);
  EXPECT_EQ(all[1]->gridView()->centeredWindowTargetFrame(),
            CGRect(centred.x - 1920, centred.y, 800, 600));
}

TEST_F(GuidedWindowDragTest, MouseUpFinishesTheStreamAndEventsPassOnUnchanged) {
  const std::size_t monitorsBefore = platform::localEventMonitorCount();
  start();
  EXPECT_EQ(platform::localEventMonitorCount(), monitorsBefore + 1);
  auto passed = dragTo({300, 120}, 1, {3, -2});
  ASSERT_TRUE(passed);
  EXPECT_EQ(passed->deltaX, 3);
  dragTo({310, 130}, 1, {10, 10});
  auto overlay = overlays().front();
  ASSERT_TRUE(mouseUp());
  EXPECT_EQ(platform::localEventMonitorCount(), monitorsBefore);
  EXPECT_EQ(drain(), (std::vector<DragEventData>{{101, 3, -2}, {102, 10, 10}}));
  pass(400ms);
  EXPECT_FALSE(overlay->isVisible());

  // No longer followed.
  dragTo({0, 0});
  EXPECT_EQ(origin(), (CGPoint{310, 130}));
}

TEST_F(GuidedWindowDragTest, CancellingTheConsumerRemovesTheMonitorAndClosesTheOverlay) {
  const std::size_t monitorsBefore = platform::localEventMonitorCount();
  start();
  dragTo({300, 120});
  auto overlay = overlays().front();
  stream_.reset();  // the consumer stops listening
  EXPECT_EQ(platform::localEventMonitorCount(), monitorsBefore);
  pass(400ms);
  EXPECT_FALSE(overlay->isVisible());
  dragTo({0, 0});
  mouseUp();
  EXPECT_EQ(origin(), (CGPoint{300, 120}));

  // A drag whose window went away keeps following events without moving anything.
  window_->setFrame(CGRect(400, 100, 800, 600), false);
  start();
  window_.reset();
  EXPECT_TRUE(dragTo({200, 200}));
  EXPECT_TRUE(mouseUp());
  EXPECT_EQ(drain().size(), 1u);
}

TEST_F(GuidedWindowDragTest, AConsumerThatStopsListeningOffTheMainThreadCleansUpOnTheMainThread) {
  const std::size_t monitorsBefore = platform::localEventMonitorCount();
  start();
  dragTo({300, 120});
  auto overlay = overlays().front();
  auto stream = std::move(*stream_);
  stream_.reset();
  // The stream is dropped on a thread of the pool; the end step waits for the main thread.
  const bool droppedOnMain = platform::testing::runTask([stream = std::make_shared<Stream>(std::move(stream))]() mutable -> platform::Async<bool> {
    stream.reset();
    co_return platform::MainActor::isMainThread();
  });
  EXPECT_FALSE(droppedOnMain);
  EXPECT_EQ(platform::localEventMonitorCount(), monitorsBefore);
  pass(400ms);
  EXPECT_FALSE(overlay->isVisible());
}

TEST(GuidedWindowDragLinesTest, ADashedLineRunsAlongItsLongerSideAndIsBuiltOncePerBounds) {
  auto line = Controller::DashedLineView::make();
  const auto& shape = line->shapeLayer();
  ASSERT_EQ(line->layer()->sublayers().size(), 1u);
  EXPECT_EQ(line->layer()->sublayers().front(), shape);
  EXPECT_EQ(shape->lineWidth(), 2);
  EXPECT_EQ(shape->lineJoin(), platform::LineJoin::round);
  EXPECT_EQ(*shape->lineDashPattern(), (std::vector<platform::CGFloat>{8, 12}));
  EXPECT_EQ(shape->strokeColor()->components(), (std::vector<platform::CGFloat>{0.5, 0.5}));

  line->layout();  // empty bounds: nothing
  EXPECT_FALSE(shape->path());
  using K = platform::GraphicsPath::Element::Kind;
  line->setFrame(CGRect(10, 10, 1, 500));
  line->layout();
  EXPECT_EQ(shape->path()->elements(),
            (std::vector<platform::GraphicsPath::Element>{{K::moveTo, {0.5, 0}}, {K::lineTo, {0.5, 500}}}));
  EXPECT_EQ(shape->frame(), CGRect(0, 0, 1, 500));
  line->setFrame(CGRect(0, 0, 800, 1));
  line->layout();
  EXPECT_EQ(shape->path()->elements(),
            (std::vector<platform::GraphicsPath::Element>{{K::moveTo, {0, 0.5}}, {K::lineTo, {800, 0.5}}}));
  shape->removeAllAnimations();
  line->layout();
  EXPECT_TRUE(shape->animationKeys().empty());
  EXPECT_EQ(line->lastLayoutBounds(), CGRect(0, 0, 800, 1));
}

}  // namespace TOVEL_UNITY_ID
}  // namespace pelmora
