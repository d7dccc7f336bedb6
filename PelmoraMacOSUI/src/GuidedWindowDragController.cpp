/*
 * Moves a window along with the mouse, snapping it to a centred spot and showing dashed guides
 * around that spot. `startDragging` makes a controller and a local event monitor that keeps it
 * alive. Each drag event is handled by `dragStep`, which works out the speed, snaps the frame,
 * moves the window and updates the guides before the event reaches the stream. The guides live in
 * a click-through overlay, made when first needed and replaced when the mouse changes screens.
 * Mouse up or cancellation fades the overlay out and closes it.
 */
#include "PelmoraMacOSUI/GuidedWindowDragController.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include "PelmoraFoundation/Concurrency/MainActor.hpp"
#include "PelmoraMacOSUI/Screen.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Events/HapticFeedback.hpp"
#include "Platform/Events/LocalEventMonitor.hpp"
#include "Platform/Views/Animation.hpp"

namespace pelmora {

namespace {

using platform::CGFloat;
using platform::CGPoint;
using platform::CGRect;
using platform::CGSize;

/// Grey at half opacity, made once per process.
const platform::Color& guideColor() {
  static const platform::Color color =
      platform::Color::withComponents(platform::ColorSpace::genericGray(), {0.5, 0.5});
  return color;
}

/// The system's blue, the colour a flash turns a guide.
const platform::Color& flashColor() {
  static const platform::Color color =
      platform::Color::catalog("System", "systemBlueColor", platform::Color::sRGB(0.0, 0.478, 1.0, 1.0));
  return color;
}

// Distances are in points and speeds in points per second. The limits for staying centred are
// looser than those for snapping in, so a window near the edge of the zone does not flicker
// between the two.
constexpr CGFloat kEntryDistance = 12;
constexpr CGFloat kEntrySpeed = 200;
constexpr CGFloat kStayDistance = 20;
constexpr CGFloat kStaySpeed = 500;
constexpr CGFloat kFlashSpeed = 800;
constexpr CGFloat kFastMoveSpeed = 1000;
// The distance at which `guideAlpha` reaches 0.
constexpr CGFloat kFarAway = 300;

constexpr double kFastHideDuration = 0.1;
constexpr double kFadeDuration = 0.25;
constexpr double kHideDuration = 0.4;
constexpr double kFlashOutDuration = 0.25;
constexpr double kFlashBackDuration = 0.6;

/// Rounds halves away from zero.
CGFloat roundedAwayFromZero(CGFloat value) { return std::round(value); }

/// How visible a guide is at `distance` points from its target: 1 at 100
/// points, 0.5 at 200, 0 from 300 on; above 1 nearer than 100.
CGFloat guideAlpha(CGFloat distance) {
  // At 150 points the progress is 0.25 and the alpha 0.75.
  const CGFloat progress = (distance - 100) / 200;
  if (progress > 1 || 1 - progress <= 0) return 0;
  return 1 - progress;
}

/// Runs `changes` as an animation group of `duration` that allows implicit
/// animation, then `completion`.
void animateImplicitly(double duration, const std::function<void()>& changes, std::function<void()> completion = {}) {
  // `changes` is captured by reference and so must run before this returns, while `completion`
  // runs later and is moved in.
  platform::AnimationContext::runAnimationGroup(
      [&](platform::AnimationContext& context) {
        context.setDuration(duration);
        context.setAllowsImplicitAnimation(true);
        changes();
      },
      std::move(completion));
}

/// Sets an alpha now, dropping a fade to another value still under way.
void setAlphaNow(const std::shared_ptr<platform::View>& view, CGFloat alpha) {
  platform::animator(view).setAlphaValue(alpha);
}

}  // namespace

// ---------------------------------------------------------------- DashedLineView

GuidedWindowDragController::DashedLineView::DashedLineView(LineKey) : View(CGRect::zero()) {}

std::shared_ptr<GuidedWindowDragController::DashedLineView> GuidedWindowDragController::DashedLineView::make() {
  auto line = std::make_shared<DashedLineView>(LineKey{});
  line->layer()->addSublayer(line->shapeLayer());
  return line;
}

// Made on first use and kept, so `layout` and `flash` change the same layer that `make` added to
// the view.
const std::shared_ptr<platform::ShapeLayer>& GuidedWindowDragController::DashedLineView::shapeLayer() {
  if (!shapeLayer_) {
    shapeLayer_ = std::make_shared<platform::ShapeLayer>();
    shapeLayer_->setStrokeColor(guideColor());
    shapeLayer_->setLineWidth(2);
    shapeLayer_->setLineJoin(platform::LineJoin::round);
    // Dashes of 8 points with gaps of 12.
    shapeLayer_->setLineDashPattern(std::vector<CGFloat>{8, 12});
  }
  return shapeLayer_;
}

void GuidedWindowDragController::DashedLineView::layout() {
  View::layout();
  const CGRect bounds = this->bounds();
  // An empty view has no line to draw, and unchanged bounds already have their path.
  if (bounds.isEmpty() || lastLayoutBounds_ == bounds) return;
  const CGFloat midX = bounds.minX() + bounds.width() / 2;
  const CGFloat midY = bounds.minY() + bounds.height() / 2;
  platform::GraphicsPath path;
  // The longer side sets the direction, so one class serves both axes: a view 1 wide and 900 high
  // gets a vertical line, and a square one a horizontal line.
  if (bounds.height() > bounds.width()) {
    path.moveTo({midX, bounds.minY()});
    path.addLineTo({midX, bounds.maxY()});
  } else {
    path.moveTo({bounds.minX(), midY});
    path.addLineTo({bounds.maxX(), midY});
  }
  shapeLayer()->setFrame(bounds);
  shapeLayer()->setPath(std::move(path));
  lastLayoutBounds_ = bounds;
}

void GuidedWindowDragController::DashedLineView::flash() {
  // The completion runs after the first fade, when the line may be gone. A weak pointer lets it do
  // nothing then, instead of keeping the layer alive.
  std::weak_ptr<platform::ShapeLayer> weakLayer = shapeLayer();
  animateImplicitly(
      kFlashOutDuration, [&] { shapeLayer()->setStrokeColor(flashColor()); },
      [weakLayer] {
        animateImplicitly(kFlashBackDuration, [&] {
          if (auto layer = weakLayer.lock()) layer->setStrokeColor(guideColor());
        });
      });
}

// ---------------------------------------------------------------- WindowGridView

GuidedWindowDragController::WindowGridView::WindowGridView(GridKey) : View(CGRect::zero()) {}

std::shared_ptr<GuidedWindowDragController::WindowGridView> GuidedWindowDragController::WindowGridView::make() {
  auto grid = std::make_shared<WindowGridView>(GridKey{});
  grid->verticalAxisLeft_ = DashedLineView::make();
  grid->verticalAxisRight_ = DashedLineView::make();
  grid->horizontalAxis_ = DashedLineView::make();
  for (const auto& line : {grid->verticalAxisLeft_, grid->verticalAxisRight_, grid->horizontalAxis_}) {
    // The guides start invisible, and `updateGuides` relies on an alpha of exactly 0 to know there
    // is nothing to hide.
    line->setAlphaValue(0);
    grid->addSubview(line);
  }
  return grid;
}

void GuidedWindowDragController::WindowGridView::setCenteredWindowTargetFrame(CGRect frame) {
  centeredWindowTargetFrame_ = frame;
  // The lines get their frames from the target in `layout`, so a new target needs a layout pass to
  // show.
  setNeedsLayout();
}

void GuidedWindowDragController::WindowGridView::layout() {
  View::layout();
  const CGRect target = centeredWindowTargetFrame_;
  const CGRect bounds = this->bounds();
  // The lines are 1 point wide and leave a gap of 1 point outside the target. For a target from
  // 100 to 500 they cover 98 to 99 and 501 to 502.
  verticalAxisLeft_->setFrame(CGRect(target.minX() - 2, bounds.minY(), 1, bounds.height()));
  verticalAxisRight_->setFrame(CGRect(target.maxX() + 1, bounds.minY(), 1, bounds.height()));
  horizontalAxis_->setFrame(CGRect(bounds.minX(), target.maxY() + 1, bounds.width(), 1));
}

void GuidedWindowDragController::WindowGridView::fadeTo(CGFloat vertical, CGFloat horizontal, double duration) {
  animateImplicitly(duration, [&] {
    platform::animator(verticalAxisLeft_).setAlphaValue(vertical);
    platform::animator(verticalAxisRight_).setAlphaValue(vertical);
    platform::animator(horizontalAxis_).setAlphaValue(horizontal);
  });
}

// `frame` must use the same coordinates as the target frame, which are relative to the screen and
// not global.
void GuidedWindowDragController::WindowGridView::updateGuides(CGRect frame, CGFloat speed) {
  const CGRect target = centeredWindowTargetFrame_;
  // Measures the left edges when the window is left of its target and the right edges otherwise: a
  // window at 80 with its target at 100 gives 20.
  const CGFloat gx = frame.minX() < target.minX() ? std::fabs(frame.minX() - target.minX())
                                                  : std::fabs(frame.maxX() - target.maxX());
  const CGFloat gy = std::fabs(frame.maxY() - target.maxY());
  const CGFloat leftAlpha = verticalAxisLeft_->alphaValue();

  // A fast drag does not bring up guides that are hidden or barely visible. Guides at 0.2 or more
  // go on following the distance even at this speed.
  if (speed > kFastMoveSpeed && leftAlpha < 0.2) {
    if (leftAlpha == 0) return;
    setAlphaNow(verticalAxisLeft_, 0);
    setAlphaNow(horizontalAxis_, 0);
    fadeTo(0, 0, kFastHideDuration);
    return;
  }
  if (gx > kFarAway) {
    hideGuides();
    return;
  }
  const CGFloat ax = guideAlpha(gx);
  // Capped by the vertical guides, so the horizontal one never stands out alone: with `gx` at 200
  // and `gy` at 0, both get 0.5.
  const CGFloat ay = std::min(guideAlpha(gy), ax);
  // A big jump in alpha is faded and a small one applied directly, so a steady drag does not start
  // a new fade on every event: 0.3 to 0.75 fades, 0.7 to 0.75 does not.
  if (std::fabs(leftAlpha - ax) > 0.1) {
    fadeTo(ax, ay, kFadeDuration);
  } else {
    setAlphaNow(verticalAxisLeft_, ax);
    setAlphaNow(verticalAxisRight_, ax);
    setAlphaNow(horizontalAxis_, ay);
  }
}

// The completion lets a caller close the overlay only once the fade is over.
void GuidedWindowDragController::WindowGridView::hideGuides(std::function<void()> completion) {
  // The group's completion runs on the main actor.
  animateImplicitly(
      kHideDuration,
      [&] {
        platform::animator(verticalAxisLeft_).setAlphaValue(0);
        platform::animator(verticalAxisRight_).setAlphaValue(0);
        platform::animator(horizontalAxis_).setAlphaValue(0);
      },
      std::move(completion));
}

void GuidedWindowDragController::WindowGridView::flashVertical() {
  verticalAxisLeft_->flash();
  verticalAxisRight_->flash();
}

void GuidedWindowDragController::WindowGridView::flashHorizontal() { horizontalAxis_->flash(); }

// ---------------------------------------------------------------- FullScreenOverlayWindow

GuidedWindowDragController::FullScreenOverlayWindow::FullScreenOverlayWindow(PanelKey)
    : platform::Panel(CGRect::zero(), overlayStyle, platform::BackingStoreType::buffered, false) {}

std::shared_ptr<GuidedWindowDragController::FullScreenOverlayWindow>
GuidedWindowDragController::FullScreenOverlayWindow::make() {
  auto overlay = std::make_shared<FullScreenOverlayWindow>(PanelKey{});
  overlay->setFloatingPanel(true);
  overlay->setTitleVisibility(platform::WindowTitleVisibility::hidden);
  overlay->setTitlebarAppearsTransparent(true);
  overlay->setMovableByWindowBackground(false);
  overlay->setMovable(false);
  overlay->setTabbingMode(platform::WindowTabbingMode::disallowed);
  overlay->setAnimationBehavior(platform::WindowAnimationBehavior::none);
  overlay->setLevel(overlayLevel);
  overlay->setBackgroundColor(platform::Color::sRGB(0, 0, 0, 0));
  overlay->setOpaque(false);
  overlay->setHasShadow(false);
  overlay->setContentView(overlay->gridView());
  // Lets the mouse through to the windows below, since this panel covers the area where the drag
  // takes place.
  overlay->setIgnoresMouseEvents(true);
  return overlay;
}

const std::shared_ptr<GuidedWindowDragController::WindowGridView>&
GuidedWindowDragController::FullScreenOverlayWindow::gridView() {
  if (!gridView_) gridView_ = WindowGridView::make();
  return gridView_;
}

void GuidedWindowDragController::FullScreenOverlayWindow::orderFrontRegardless() {
  platform::Panel::orderFrontRegardless();
  // With no screen under the mouse the frame is left as it is.
  if (auto screen = screenContainingMouse()) setFrame(safeAreaFrame(*screen), true);
}

// ---------------------------------------------------------------- the controller

CGPoint GuidedWindowDragController::centeredOrigin(const platform::Screen& screen, CGSize windowSize,
                                                   CGFloat referenceHeight) {
  const CGRect frame = screen.frame();
  // Rounds down to a whole point: a window 801 wide on a screen 1440 wide starting at 0 gets 319,
  // not 319.5.
  const CGFloat x = std::floor(frame.minX() + (frame.width() - windowSize.width) * 0.5);
  // A screen at least 1.8 times as high as the reference puts the window higher in the free space.
  const CGFloat fraction = frame.height() < 1.8 * referenceHeight ? 0.54 : 0.73;
  // The window's height cancels out of its top edge, so windows of different heights share one top
  // line. With a screen 800 high starting at 0 and a reference of 500, the offset is 0.54 * 300 =
  // 162. A window 460 high gets y = 202 and one 300 high y = 362, both with their top at 662.
  const CGFloat y = (referenceHeight - windowSize.height) +
                    roundedAwayFromZero(frame.minY() + fraction * (frame.height() - referenceHeight));
  return {x, y};
}

CGPoint GuidedWindowDragController::centeredOrigin(const platform::Screen* screen, CGSize windowSize,
                                                   CGFloat referenceHeight) {
  return screen ? centeredOrigin(*screen, windowSize, referenceHeight) : CGPoint{0, 0};
}

GuidedWindowDragController::GuidedWindowDragController(Key, const std::shared_ptr<platform::Window>& window,
                                                       CGSize defaultSize)
    : dragStartMouseLocation(platform::Event::mouseLocation()),
      dragStartWindowOrigin(window->frame().origin),
      currentScreen(screenContainingMouse()),
      window(window),
      defaultWindowHeight(defaultSize.height) {
  const CGRect frame = window->frame();
  const CGPoint centred = centeredOrigin(currentScreen.get(), frame.size, frame.height());
  // Seeds the flag so that a drag starting on the centred x does not flash the vertical guides as
  // if it had just arrived. Exact comparison works because snapping assigns this very value.
  wasCenteredHorizontallyOnPreviousMouseMove = frame.origin.x == centred.x;
  wasCenteredVerticallyOnPreviousMouseMove = frame.origin.y == centred.y;
}

platform::AsyncStream<GuidedWindowDragController::DragEventData> GuidedWindowDragController::startDragging(
    const std::shared_ptr<platform::Window>& window, CGSize defaultSize) {
  platform::MainActor::assertIsolated();
  auto controller = std::make_shared<GuidedWindowDragController>(Key{}, window, defaultSize);
  using Stream = platform::AsyncStream<DragEventData>;
  // The buffer is unbounded, so a slow reader still gets every drag event.
  return Stream(platform::StreamBufferingPolicy::unbounded(), [&](Stream::Continuation continuation) {
    auto monitor = platform::addLocalMonitorForEvents(
        platform::EventMask::leftMouseUp | platform::EventMask::leftMouseDragged,
        [controller, continuation](const platform::Event& event) -> std::optional<platform::Event> {
          if (event.type == platform::EventType::leftMouseDragged) {
            // The window moves before the event is yielded, so a reader that looks at it finds
            // this step already applied.
            controller->dragStep(event);
            continuation.yield(DragEventData(event));
          } else if (event.type == platform::EventType::leftMouseUp) {
            controller->endStep();
            continuation.finish();
          }
          // Passing the event on lets the app handle it as usual; returning nothing would swallow
          // it.
          return event;
        });
    continuation.setOnTermination([controller, monitor](platform::StreamTermination termination) {
      platform::removeMonitor(monitor);
      // A normal finish has already run `endStep` on mouse up, so only a cancelled stream needs it
      // here. Termination may arrive off the main thread, hence the hop to the main actor.
      if (termination == platform::StreamTermination::cancelled) {
        pelmora::MainActor::runSync([&] { controller->endStep(); });
      }
    });
  });
}

GuidedWindowDragController::Speed GuidedWindowDragController::dragSpeed() const {
  // One event spans no time, so the speed counts as zero and the first step of a drag passes every
  // speed limit.
  if (lastDragEvents.size() < 2) return {};
  CGFloat sumX = 0;
  CGFloat sumY = 0;
  for (const DragEventData& event : lastDragEvents) {
    sumX += std::fabs(event.deltaX);
    sumY += std::fabs(event.deltaY);
  }
  // Three events 0.01 seconds apart with a `deltaX` of 4 each give 12 / 0.02 = 600 points per
  // second.
  const double span = lastDragEvents.back().timestamp - lastDragEvents.front().timestamp;
  return {sumX / span, sumY / span};
}

void GuidedWindowDragController::dragStep(const platform::Event& event) {
  // The window is held weakly, so a step after it is gone does nothing.
  auto dragged = window.lock();
  if (!dragged) return;
  // Trims to one below the maximum to make room for the new event, keeping the newest ones.
  if (lastDragEvents.size() >= lastDragEventsMax) {
    lastDragEvents.erase(lastDragEvents.begin(),
                         lastDragEvents.end() - static_cast<std::ptrdiff_t>(lastDragEventsMax - 1));
  }
  lastDragEvents.emplace_back(event);

  const CGPoint mouse = platform::Event::mouseLocation();
  // Measured from the start of the drag and not from the last frame, so a snapped window still
  // knows where the mouse wants it and returns under the mouse when it breaks free.
  const CGPoint proposed{dragStartWindowOrigin.x + (mouse.x - dragStartMouseLocation.x),
                         dragStartWindowOrigin.y + (mouse.y - dragStartMouseLocation.y)};
  CGRect frame(proposed, dragged->frame().size);
  const Speed speed = dragSpeed();
  if (behavior == WindowDragBehavior::spotlightSnapping) frame = snappedFrame(frame, *dragged, speed);
  // Must come before the guides are updated, since they read the window's new frame.
  dragged->setFrame(frame, true);
  if (showGuides) updateGuides(*dragged, speed);
}

// `p` is where the mouse wants the window, `w` where it is now and `c` the centred spot. The x
// axis is settled first, and y can snap only when the window is already on the centred x.
CGRect GuidedWindowDragController::snappedFrame(CGRect proposed, const platform::Window& dragged, Speed speed) {
  const CGPoint p = proposed.origin;
  const CGPoint w = dragged.frame().origin;
  const auto screen = screenContainingMouse();
  const CGPoint c = centeredOrigin(screen.get(), dragged.frame().size, defaultWindowHeight);
  const CGFloat dx = std::fabs(p.x - c.x);
  const CGFloat dy = std::fabs(p.y - c.y);
  const bool wasCentredX = wasCenteredHorizontallyOnPreviousMouseMove;
  const bool wasCentredY = wasCenteredVerticallyOnPreviousMouseMove;

  CGFloat x = p.x;
  CGFloat y = p.y;
  if (w.x != c.x) {
    // With `c.x` at 400, a proposed 409 snaps at 150 points per second but not at 250.
    x = dx < kEntryDistance && speed.x < kEntrySpeed ? c.x : p.x;
    y = p.y;
    if (x == c.x) {
      flashVertical();
      playAlignmentHaptic();
    }
  } else {
    // Already centred, so the looser limits apply: 415 is held at 400 up to 500 points per second,
    // while 421 breaks free.
    x = dx < kStayDistance && speed.x < kStaySpeed ? c.x : p.x;
    // The flag belongs to the previous step's target and can disagree with the window's position
    // when the target has changed, as on another screen. The guides then flash as on an arrival,
    // unless the window is moving too fast.
    if (!wasCentredX && speed.x < kFlashSpeed) {
      flashVertical();
      if (w.y != c.y) {
        playAlignmentHaptic();
        y = p.y;
      } else {
        y = dy < kStayDistance && speed.y < kStaySpeed ? c.y : p.y;
        if (!wasCentredY && speed.y < kFlashSpeed) flashHorizontal();
        playAlignmentHaptic();
      }
    } else if (w.y != c.y) {
      // On the centred x but not yet the centred y, so the tight entry limits apply to y.
      if (dy < kEntryDistance && speed.y < kEntrySpeed) {
        y = c.y;
        flashHorizontal();
        playAlignmentHaptic();
      } else {
        y = p.y;
      }
    } else {
      y = dy < kStayDistance && speed.y < kStaySpeed ? c.y : p.y;
      if (!wasCentredY && speed.y < kFlashSpeed) {
        flashHorizontal();
        playAlignmentHaptic();
      }
    }
  }
  // Compared with this step's result, ready for the next step to tell an arrival from a stay.
  wasCenteredHorizontallyOnPreviousMouseMove = x == c.x;
  wasCenteredVerticallyOnPreviousMouseMove = y == c.y;
  return CGRect({x, y}, proposed.size);
}

void GuidedWindowDragController::updateGuides(const platform::Window& dragged, Speed speed) {
  auto screen = screenContainingMouse();
  if (!screen) return;
  if (!currentScreen || currentScreen != screen) {
    if (gridWindow) {
      // The member is cleared first so that a new overlay can be made below while the old one
      // fades. The completion holds the last reference needed to close it.
      auto overlay = std::exchange(gridWindow, nullptr);
      overlay->gridView()->hideGuides([overlay] { overlay->close(); });
    }
  }
  currentScreen = screen;
  const CGRect screenFrame = screen->frame();
  const CGRect frame = dragged.frame();
  if (!gridWindow) {
    const CGPoint c = centeredOrigin(*screen, frame.size, defaultWindowHeight);
    auto overlay = FullScreenOverlayWindow::make();
    // Converts the global target to screen coordinates: a centred x of 1760 on a screen starting
    // at 1440 becomes 320. It is set only when an overlay is made, using the window's size at that
    // moment.
    overlay->gridView()->setCenteredWindowTargetFrame(
        CGRect(c.x - screenFrame.minX(), c.y - screenFrame.minY(), frame.width(), frame.height()));
    overlay->orderFrontRegardless();
    gridWindow = std::move(overlay);
  }
  gridWindow->gridView()->updateGuides(
      CGRect(frame.minX() - screenFrame.minX(), frame.minY() - screenFrame.minY(), frame.width(), frame.height()),
      speed.x);
}

void GuidedWindowDragController::endStep() {
  // Makes a second call harmless, since the first one has already taken the overlay.
  if (!gridWindow) return;
  auto overlay = std::exchange(gridWindow, nullptr);
  overlay->gridView()->hideGuides([overlay] { overlay->close(); });
}

void GuidedWindowDragController::playAlignmentHaptic() const {
  platform::HapticFeedbackManager::defaultPerformer()->perform(platform::HapticFeedbackPattern::alignment,
                                                               platform::HapticFeedbackPerformanceTime::defaultTime);
}

void GuidedWindowDragController::flashVertical() const {
  // There is no overlay with guides turned off, nor during the first step, where snapping runs
  // before the guides are made. The flash is then skipped, but the haptic is still played.
  if (gridWindow) gridWindow->gridView()->flashVertical();
}

void GuidedWindowDragController::flashHorizontal() const {
  if (gridWindow) gridWindow->gridView()->flashHorizontal();
}

}  // namespace pelmora
