/*
 * Checks the toolkit's view, blur view and linear gradient view on a headless platform. Plain
 * tests build a lone view, set properties, run a display or layout pass and read the resulting
 * layer. Fixture tests put a view in a window over a superview that counts presses, then feed it
 * events by direct calls, through the installed queue or by moving the headless pointer. A tracked
 * press drains that queue inside `mouseDown`, so its events must be posted beforehand. Hover is an
 * optional that stays empty until something decides it, so the checks tell "no value" from false.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PelmoraMacOSUI/BlurView.hpp"
#include "PelmoraMacOSUI/LinearGradientView.hpp"
#include "PelmoraMacOSUI/View.hpp"
#include "Platform/Events/HeadlessEventQueue.hpp"
#include "Platform/Image/GraphicsContext.hpp"
#include "Platform/Windowing/HeadlessWindowDriver.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

using platform::CGPoint;
using platform::CGRect;
using platform::Event;
using platform::EventType;

platform::Color red() { return platform::Color::sRGB(1, 0, 0, 1); }
platform::Color blue() { return platform::Color::sRGB(0, 0, 1, 1); }

/// A plain view that records the mouse-downs passed on to it.
class RecordingSuperview final : public platform::View {
 public:
  using platform::View::View;
  // Does not forward to the base class, so a press ends here and one delivery adds exactly one.
  void mouseDown(const Event&) override { ++mouseDowns; }
  // Adds up over a whole test; googletest builds a new fixture for each test, so it starts at zero
  // again there.
  int mouseDowns = 0;
};

// Fills in what the tests share; a caller that compares `eventNumber` sets it on the result. Also
// used for a key event, where the location has no meaning.
Event mouseEvent(EventType type, CGPoint locationInWindow) {
  Event event;
  event.type = type;
  event.locationInWindow = locationInWindow;
  event.clickCount = 1;
  return event;
}

/// A borderless 200 x 200 window at the origin whose content view is a
/// `RecordingSuperview`, and a fresh event queue whose pointer the test moves.
class ViewInWindowTest : public ::testing::Test {
 protected:
  // `queue_` is set by its member initialiser, so it already exists when this body installs it.
  ViewInWindowTest() {
    platform::EventQueue::install(queue_);
    window_ = std::make_shared<platform::Window>(CGRect(0, 0, 200, 200), platform::WindowStyleMask::borderless);
    // Same origin and size as the window, so a point in window coordinates is the same point in
    // the content view.
    content_ = std::make_shared<RecordingSuperview>(CGRect(0, 0, 200, 200));
    window_->setContentView(content_);
  }
  // The installed queue is global state; taking it out keeps this test's events from reaching the
  // next one.
  ~ViewInWindowTest() override { platform::EventQueue::install(nullptr); }

  /// A toolkit view at (10, 10, 50, 50) of the content view (window coordinates).
  std::shared_ptr<View> addView() {
    // Covers 10 to 60 on both axes, so {20, 20} and {40, 40} are inside while {100, 100} and {150,
    // 150} are outside.
    auto view = std::make_shared<View>(CGRect(10, 10, 50, 50));
    content_->addSubview(view);
    return view;
  }

  /// Records the hover calls of `view`.
  std::shared_ptr<std::vector<bool>> trackHover(View& view) {
    // The closure shares ownership of the list, so a hover call that arrives after the test's own
    // pointer has gone still writes to live memory.
    auto calls = std::make_shared<std::vector<bool>>();
    view.setOnHover([calls](View&, bool hovered) { calls->push_back(hovered); });
    return calls;
  }

  std::shared_ptr<platform::HeadlessEventQueue> queue_ = std::make_shared<platform::HeadlessEventQueue>();
  std::shared_ptr<platform::Window> window_;
  std::shared_ptr<RecordingSuperview> content_;
};

TEST(ToolkitViewTest, AFreshViewIsFlippedLayerBackedAndUnhovered) {
  auto view = std::make_shared<View>();
  EXPECT_TRUE(view->isFlipped());
  ASSERT_NE(view->layer(), nullptr);
  EXPECT_EQ(view->layerContentsRedrawPolicy(), platform::LayerContentsRedrawPolicy::onSetNeedsDisplay);
  EXPECT_FALSE(view->translatesAutoresizingMaskIntoConstraints());
  EXPECT_EQ(view->anchorPoint(), (CGPoint{0.5, 0.5}));
  // Tests that the optional is empty, not that it holds false: without tracking there is no hover
  // state at all.
  EXPECT_FALSE(view->isHovered());
  EXPECT_TRUE(view->propogatesMouseDownEvents());
  EXPECT_FALSE(view->isClickable());

  // Autofilling follows the superview's size.
  auto filling = std::make_shared<View>(true);
  EXPECT_TRUE(filling->translatesAutoresizingMaskIntoConstraints());
  auto parent = std::make_shared<platform::View>(CGRect(0, 0, 100, 100));
  parent->addSubview(filling);
  // The child starts at zero size and receives the change, not the parent's size: 300 - 100 = 200
  // wide and 180 - 100 = 80 high.
  parent->setFrameSize({300, 180});
  EXPECT_EQ(filling->frame(), CGRect(0, 0, 200, 80));  // grows by the parent's change
  EXPECT_FALSE(std::make_shared<View>(false)->translatesAutoresizingMaskIntoConstraints());
}

TEST(ToolkitViewTest, OnlyANonEmptyAutoresizingMaskTurnsTranslationOn) {
  auto view = std::make_shared<View>();
  // An empty mask leaves translation as it was, here off.
  view->setAutoresizingMask(platform::AutoresizingMask::none);
  EXPECT_FALSE(view->translatesAutoresizingMaskIntoConstraints());
  view->setAutoresizingMask(platform::AutoresizingMask::maxXMargin);
  EXPECT_TRUE(view->translatesAutoresizingMaskIntoConstraints());
  // Switched off by hand while the mask is still non-empty, so the next step shows that setting an
  // empty mask does not turn it back on.
  view->setTranslatesAutoresizingMaskIntoConstraints(false);
  view->setAutoresizingMask(platform::AutoresizingMask::none);
  EXPECT_FALSE(view->translatesAutoresizingMaskIntoConstraints());
}

TEST(ToolkitViewTest, TheLayerTakesTheViewsAppearanceAndMovesItsAnchorInPlace) {
  auto view = std::make_shared<View>(CGRect(0, 0, 100, 40));
  // Copied before the anchor changes. With the anchor in the middle of a 100 x 40 frame at the
  // origin it is (50, 20).
  const CGPoint position = view->layer()->position();
  view->setBackgroundColor(red());
  view->setBorderColor(blue());
  view->setBorderWidth(2);
  view->setCornerRadius(6);
  view->setAnchorPoint({0, 0});
  // The setters leave the view marked for display; the layer is compared after the pass that
  // copies the values over.
  EXPECT_TRUE(view->needsDisplay());
  view->displayIfNeeded();
  const auto& layer = view->layer();
  ASSERT_TRUE(layer->backgroundColor());
  EXPECT_EQ(layer->backgroundColor()->components(), red().components());
  ASSERT_TRUE(layer->borderColor());
  EXPECT_EQ(layer->borderColor()->components(), blue().components());
  EXPECT_EQ(layer->borderWidth(), 2);
  EXPECT_EQ(layer->cornerRadius(), 6);
  // A layer's frame origin is its position minus anchor times size. Going from (0.5, 0.5) to (0,
  // 0) alone would shift the layer by (50, 20), so the position must drop from (50, 20) to (0, 0)
  // to keep the frame.
  EXPECT_EQ(layer->anchorPoint(), (CGPoint{0, 0}));
  // The anchor moved by half the size; the layer did not move on screen.
  EXPECT_EQ(layer->position(), (CGPoint{position.x - 50, position.y - 20}));
  EXPECT_EQ(layer->frame(), CGRect(0, 0, 100, 40));

  // Absent colours clear the layer's (also the default black border).
  view->setBorderColor(std::nullopt);
  view->setBackgroundColor(std::nullopt);
  view->displayIfNeeded();
  EXPECT_FALSE(layer->backgroundColor());
  EXPECT_FALSE(layer->borderColor());

  // Layout notices an anchor point that someone else changed.
  layer->setAnchorPoint({1, 1});
  // The view's own anchor is still (0, 0) while the layer now says (1, 1); layout sees the
  // difference and asks for another display pass.
  view->layout();
  EXPECT_TRUE(view->needsDisplay());
}

TEST_F(ViewInWindowTest, IgnoringMouseEventsLetsClicksThroughToTheViewBehind) {
  auto view = addView();
  EXPECT_EQ(content_->hitTest({20, 20}), view);
  view->addSubview(std::make_shared<View>(CGRect(0, 0, 10, 10)));
  view->setIgnoresMouseEvents(true);
  // The view stays in the hierarchy and {12, 12} is within its frame, yet the hit test answers
  // with the content view.
  EXPECT_EQ(content_->hitTest({12, 12}), content_);
}

TEST_F(ViewInWindowTest, AnUntrackedMouseDownIsPassedOnUnlessTheViewSaysNot) {
  auto view = addView();
  std::vector<std::string> calls;
  // Neither a click nor a mouse-up closure is set, so the press is not tracked and the call
  // returns without any mouse-up in the queue.
  view->setOnMouseDown([&](View&, const Event&) { calls.push_back("down"); });
  view->mouseDown(mouseEvent(EventType::leftMouseDown, {20, 20}));
  EXPECT_EQ(calls, std::vector<std::string>{"down"});
  EXPECT_EQ(content_->mouseDowns, 1);

  view->setPropogatesMouseDownEvents(false);
  view->mouseDown(mouseEvent(EventType::leftMouseDown, {20, 20}));
  // Still 1 from the first press, while the view's own closure ran both times: the setting stops
  // the forwarding, not the closure.
  EXPECT_EQ(content_->mouseDowns, 1);
  EXPECT_EQ(calls.size(), 2u);
}

TEST_F(ViewInWindowTest, ATrackedPressClicksOnlyWhenReleasedInside) {
  struct Case {
    const char* name;
    std::vector<CGPoint> drags;  // window coordinates
    bool clicks;
  };
  // The last position decides. {150, 150} as the end point gives no click, but leaving through
  // {150, 150} and ending at {40, 40} does. Without a drag the release comes at {20, 20}, where
  // the press began.
  const std::vector<Case> cases = {
      {"no drag", {}, true},
      {"dragged out", {{30, 30}, {150, 150}}, false},
      {"out and back in", {{150, 150}, {40, 40}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto view = addView();
    int clicks = 0;
    std::vector<std::int64_t> upEvents;
    view->setOnClick([&](View&) { ++clicks; });
    view->setOnMouseUp([&](View&, const Event& event) { upEvents.push_back(event.eventNumber); });
    // Everything is queued before the press, in the order it must be read: drags, a key event,
    // then the mouse-up that ends the tracking. Without that mouse-up the loop inside `mouseDown`
    // would have nothing to stop it.
    for (CGPoint point : c.drags) queue_->postEvent(mouseEvent(EventType::leftMouseDragged, point), false);
    queue_->postEvent(mouseEvent(EventType::keyDown, {}), false);  // swallowed during the press
    Event up = mouseEvent(EventType::leftMouseUp, c.drags.empty() ? CGPoint{20, 20} : c.drags.back());
    // Differs from the press's number 7, so the check below can tell which of the two events the
    // closure received.
    up.eventNumber = 99;
    queue_->postEvent(up, false);

    Event down = mouseEvent(EventType::leftMouseDown, {20, 20});
    down.eventNumber = 7;
    // Returns after the queued mouse-up has been handled, so the results can be checked at once.
    view->mouseDown(down);
    EXPECT_EQ(clicks, c.clicks ? 1 : 0);
    EXPECT_EQ(upEvents, std::vector<std::int64_t>{7});  // the press's mouse-down, not the mouse-up
    // The tracking loop took all queued events, the key event included, so nothing spills over
    // into the next case.
    EXPECT_EQ(queue_->queuedEventCount(), 0u);
    EXPECT_EQ(content_->mouseDowns, 0);  // a tracked press is not passed on
    // The next case adds a view with the same frame, and this one's closures refer to locals that
    // end with the iteration.
    view->removeFromSuperview();
  }
}

TEST_F(ViewInWindowTest, HoverFollowsThePointerAndCallsOncePerChange) {
  // Moves the pointer that the hover probe reads. The events built by `mouseEvent` carry their own
  // location and leave this pointer alone.
  platform::HeadlessWindowDriver::moveMouse({20, 20});
  auto view = addView();
  auto calls = trackHover(*view);
  // Setting the closure installs the tracking area at once but leaves the state empty; the value
  // comes when the main queue runs.
  EXPECT_FALSE(view->isHovered());  // probed after the current job
  ASSERT_EQ(view->trackingAreas().size(), 1u);
  EXPECT_EQ(static_cast<std::uint64_t>(view->trackingAreas()[0]->options()), 0x283u);
  // Waits for any value rather than for true, so a wrong answer fails the next check instead of
  // keeping the wait going.
  platform::testing::runMainUntil([&] { return view->isHovered().has_value(); });
  EXPECT_EQ(view->isHovered(), true);
  EXPECT_EQ(*calls, std::vector<bool>{true});

  view->mouseEntered(mouseEvent(EventType::mouseEntered, {20, 20}));  // the same value again
  EXPECT_EQ(*calls, std::vector<bool>{true});
  // A move outside the bounds already turns the hover off; the exit that follows finds false and
  // adds no second call.
  view->mouseMoved(mouseEvent(EventType::mouseMoved, {100, 100}));  // outside the bounds
  view->mouseExited(mouseEvent(EventType::mouseExited, {100, 100}));
  EXPECT_EQ(*calls, (std::vector<bool>{true, false}));

  // Hiding ends tracking without a call; showing again probes anew.
  view->setHidden(true);
  EXPECT_FALSE(view->isHovered());
  EXPECT_TRUE(view->trackingAreas().empty());
  view->setHidden(false);
  // The pointer still rests at {20, 20}, so the new probe reports true even though the last events
  // were at {100, 100}.
  platform::testing::runMainUntil([&] { return view->isHovered().has_value(); });
  EXPECT_EQ(*calls, (std::vector<bool>{true, false, true}));

  // Leaving the window turns the hover off first; removing the closure ends tracking.
  view->removeFromSuperview();
  // The hover was true, so removal reports false. Hiding earlier made no call because the state
  // was false by then.
  EXPECT_EQ(*calls, (std::vector<bool>{true, false, true, false}));
  view->setOnHover(nullptr);
  EXPECT_FALSE(view->isHovered());
  EXPECT_TRUE(view->trackingAreas().empty());
}

TEST_F(ViewInWindowTest, TheHoverProbeCanBeSentByName) {
  auto view = addView();
  auto calls = trackHover(*view);
  platform::HeadlessWindowDriver::moveMouse({150, 150});
  // Performs the probe directly, so the state is there without running the main queue.
  ASSERT_TRUE(view->tryToPerform(View::updateHoveredStateAction, {}));
  // Needs an actual false. Going from no value to false counts as a change, which is why false is
  // the first entry in the list.
  EXPECT_EQ(view->isHovered(), false);
  platform::HeadlessWindowDriver::moveMouse({20, 20});
  ASSERT_TRUE(view->tryToPerform(View::updateHoveredStateAction, {}));
  EXPECT_EQ(*calls, (std::vector<bool>{false, true}));
}

TEST_F(ViewInWindowTest, IgnoringEnterEventsStartsTrackingAtFalse) {
  platform::HeadlessWindowDriver::moveMouse({20, 20});
  auto view = addView();
  // Set before the closure, because tracking starts when the closure is set and takes its first
  // value then.
  view->setIgnoresMouseEntered(true);
  auto calls = trackHover(*view);
  // False straight away although the pointer is inside the view, and the closure hears of it. The
  // enter event below does not alter it.
  EXPECT_EQ(view->isHovered(), false);
  EXPECT_EQ(*calls, std::vector<bool>{false});
  view->mouseEntered(mouseEvent(EventType::mouseEntered, {20, 20}));
  EXPECT_EQ(view->isHovered(), false);
}

TEST_F(ViewInWindowTest, AnOverlayInsideASkippingViewDoesNotHideTheHover) {
  auto view = addView();
  auto calls = trackHover(*view);
  // An overlay over the view, inside a container that skips the overlap test.
  auto skipping = std::make_shared<View>(CGRect(0, 0, 200, 200));
  auto overlay = std::make_shared<platform::View>(CGRect(0, 0, 200, 200));
  skipping->addSubview(overlay);
  // Added after the view, so the container and its overlay lie in front of it and cover {20, 20}.
  content_->addSubview(skipping);

  view->mouseEntered(mouseEvent(EventType::mouseEntered, {20, 20}));
  // Accepts an empty state as well as false; what counts is that a covered view does not report
  // true.
  EXPECT_NE(view->isHovered(), true);  // covered
  // Set on the container, yet it also takes the plain overlay inside it out of the overlap test.
  skipping->setSkipOverlapTest(true);
  view->mouseEntered(mouseEvent(EventType::mouseEntered, {20, 20}));
  EXPECT_EQ(view->isHovered(), true);
  EXPECT_EQ(calls->back(), true);
}

TEST(ToolkitViewTest, DropClosuresAnswerForTheViewAndDefaultsHoldWithoutThem) {
  auto view = std::make_shared<View>();
  platform::DraggingInfo info(nullptr, {0, 0}, platform::DragOperation::copy);
  // Without closures a drag is refused on entry, while the later prepare and perform steps answer
  // true.
  EXPECT_EQ(view->draggingEntered(info), platform::DragOperation::none);
  EXPECT_TRUE(view->prepareForDragOperation(info));
  EXPECT_TRUE(view->performDragOperation(info));
  view->draggingExited(nullptr);
  view->concludeDragOperation(nullptr);
  view->draggingEnded(info);

  std::vector<std::string> calls;
  view->setOnDraggingEntered([&](const platform::DraggingInfo&) {
    calls.push_back("entered");
    return platform::DragOperation::copy;
  });
  // The info may be null here, so the closure must check it before use; the null call below is
  // recorded as "cancelled".
  view->setOnDraggingExited([&](const platform::DraggingInfo* exited) { calls.push_back(exited ? "exited" : "cancelled"); });
  view->setOnPrepareDragOperation([&](const platform::DraggingInfo&) {
    calls.push_back("prepare");
    // The opposite of the default, so a false result can come only from the closure.
    return false;
  });
  view->setOnPerformDragOperation([&](const platform::DraggingInfo&) {
    calls.push_back("perform");
    return false;
  });
  view->setOnConcludeDragOperation([&](const platform::DraggingInfo*) { calls.push_back("conclude"); });
  view->setOnDraggingEnded([&](const platform::DraggingInfo&) { calls.push_back("ended"); });
  EXPECT_EQ(view->draggingEntered(info), platform::DragOperation::copy);
  view->draggingExited(nullptr);
  EXPECT_FALSE(view->prepareForDragOperation(info));
  EXPECT_FALSE(view->performDragOperation(info));
  view->concludeDragOperation(&info);
  view->draggingEnded(info);
  EXPECT_EQ(calls, (std::vector<std::string>{"entered", "cancelled", "prepare", "perform", "conclude", "ended"}));
}

TEST(BlurViewTest, ARadiusMasksWithAStretchableCircleAndZeroRemovesIt) {
  auto blur = std::make_shared<BlurView>();
  EXPECT_EQ(blur->blendingMode(), platform::VisualEffectView::BlendingMode::withinWindow);
  EXPECT_EQ(blur->state(), platform::VisualEffectView::State::active);
  EXPECT_FALSE(blur->maskImage());

  blur->setCornerRadius(12);
  ASSERT_TRUE(blur->maskImage());
  const platform::Image& mask = *blur->maskImage();
  // The mask is a square of twice the radius: 2 x 12 = 24. Cap insets of 12 on each side keep the
  // rounded corners fixed while the middle stretches to the view's size.
  EXPECT_EQ(mask.size(), (platform::CGSize{24, 24}));
  EXPECT_EQ(mask.capInsets(), (platform::NSEdgeInsets{12, 12, 12, 12}));
  EXPECT_EQ(mask.resizingMode(), platform::Image::ResizingMode::stretch);
  EXPECT_TRUE(mask.isTemplate());
  EXPECT_FALSE(mask.isFlipped());
  // White, filled through the inscribed circle.
  auto drawing = platform::GraphicsContext::recordingDrawingOf(mask);
  ASSERT_TRUE(drawing.handlerSucceeded());
  // One fill of the whole square; the circle comes from the clip in force at that moment, not from
  // the filled shape.
  ASSERT_EQ(drawing.commands().size(), 1u);
  const auto& fill = drawing.commands()[0];
  ASSERT_TRUE(std::holds_alternative<platform::DrawingCommand::FillRect>(fill.operation));
  EXPECT_EQ(std::get<platform::DrawingCommand::FillRect>(fill.operation).rect, CGRect(0, 0, 24, 24));
  ASSERT_EQ(fill.state.clip.size(), 1u);
  EXPECT_EQ(fill.state.clip[0], platform::BezierPath::withOvalInRect(CGRect(0, 0, 24, 24)));
  ASSERT_TRUE(fill.state.fillColor);
  EXPECT_EQ(fill.state.fillColor->components(), (std::vector<platform::CGFloat>{1, 1, 1, 1}));

  blur->setCornerRadius(0);
  EXPECT_FALSE(blur->maskImage());
  // A negative radius is treated like zero rather than producing an image of negative size.
  blur->setCornerRadius(-3);
  EXPECT_FALSE(blur->maskImage());
}

TEST(BlurViewTest, TheTintIsPaintedOnTheBackdropLayerOnly) {
  auto blur = std::make_shared<BlurView>();
  blur->displayIfNeeded();
  std::shared_ptr<platform::Layer> backdrop;
  for (const auto& sublayer : blur->layer()->sublayers()) {
    // Found by name, since the blur view's layer may hold other sublayers. If none matches, the
    // pointer stays null and the test stops at the assertion.
    if (sublayer->name() == platform::VisualEffectView::backdropLayerName) backdrop = sublayer;
  }
  ASSERT_NE(backdrop, nullptr);
  EXPECT_FALSE(backdrop->backgroundColor());  // no tint, nothing painted

  // Lowered on purpose: painting the tint must bring the backdrop back to full opacity, or the
  // colour would appear at a fifth of its strength.
  backdrop->setOpacity(0.2f);
  blur->setTintColor(red());
  // Setting the tint marks the view for display; the colour reaches the backdrop in the pass that
  // follows.
  EXPECT_TRUE(blur->needsDisplay());
  blur->displayIfNeeded();
  ASSERT_TRUE(backdrop->backgroundColor());
  EXPECT_EQ(backdrop->backgroundColor()->components(), red().components());
  EXPECT_EQ(backdrop->opacity(), 1.0f);
  EXPECT_FALSE(blur->layer()->backgroundColor());

  // Without a backdrop layer the tint shows nowhere, and nothing fails.
  backdrop->removeFromSuperlayer();
  blur->setTintColor(blue());
  blur->displayIfNeeded();
  EXPECT_FALSE(blur->layer()->backgroundColor());
}

TEST(LinearGradientViewTest, OneColourOrTwoEqualOnesAreSolidAndTwoDifferentOnesAGradient) {
  // `background` is the solid colour expected on the view and `gradientStops` the number of
  // colours left in the gradient layer; a case uses at most one of them.
  struct Case {
    const char* name;
    std::optional<LinearGradientView::Colors> colors;
    std::optional<platform::Color> background;
    std::size_t gradientStops;
  };
  const std::vector<Case> cases = {
      {"red, red", LinearGradientView::Colors{red(), red()}, red(), 0},
      {"red, none", LinearGradientView::Colors{red(), std::nullopt}, red(), 0},
      {"red, blue", LinearGradientView::Colors{red(), blue()}, std::nullopt, 2},
      {"none", std::nullopt, std::nullopt, 0},
  };
  auto view = std::make_shared<LinearGradientView>(CGRect(0, 0, 80, 40));
  const auto& gradient = view->gradientLayer();
  ASSERT_EQ(gradient->superlayer(), view->layer());
  EXPECT_EQ(gradient->locations(), (std::vector<platform::CGFloat>{0, 1}));
  EXPECT_EQ(gradient->startPoint(), (CGPoint{0.5, 0}));
  EXPECT_EQ(gradient->endPoint(), (CGPoint{0.5, 1}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Blue to red is the reverse of the gradient case, so leftover colours would fail the order
    // check there and the zero count in the others.
    view->setColors(LinearGradientView::Colors{blue(), red()});  // start from a gradient each time
    view->setColors(c.colors);
    EXPECT_EQ(view->backgroundColor().has_value(), c.background.has_value());
    if (c.background && view->backgroundColor()) {
      EXPECT_EQ(view->backgroundColor()->components(), c.background->components());
    }
    ASSERT_EQ(gradient->colors().size(), c.gradientStops);
    if (c.gradientStops == 2) {
      EXPECT_EQ(gradient->colors()[0].components(), red().components());
      EXPECT_EQ(gradient->colors()[1].components(), blue().components());
    }
  }

  auto horizontal =
      std::make_shared<LinearGradientView>(CGRect::zero(), LinearGradientView::Orientation::horizontal);
  // The default orientation runs from (0.5, 0) to (0.5, 1); horizontal swaps the axes and runs
  // from the left edge to the right.
  EXPECT_EQ(horizontal->gradientLayer()->startPoint(), (CGPoint{0, 0.5}));
  EXPECT_EQ(horizontal->gradientLayer()->endPoint(), (CGPoint{1, 0.5}));

  // Layout keeps the gradient over the bounds without an implicit action.
  view->setFrameSize({120, 60});
  // Clears what the resize may have added, so an animation found afterwards can only come from the
  // layout call.
  gradient->removeAllAnimations();
  view->layout();
  EXPECT_EQ(gradient->frame(), CGRect(0, 0, 120, 60));
  EXPECT_TRUE(gradient->animationKeys().empty());
}

}  // namespace TOVEL_UNITY_ID
}  // namespace pelmora
