/*
 * A layer-backed base view that adds hover tracking, press and click handling, layer styling and
 * drag closures to the platform view. Setters store a style value and request display, and
 * updateLayer later copies the values to the layer. Hover state has three values, unknown, false
 * and true, and changes that the handler should hear of go through writeHovered, whether they come
 * from mouse events, a queued probe or a drag during a press. mouseDown runs its own event loop
 * until the button is released. View work belongs on the main actor, which many of the methods
 * assert.
 */
#include "PelmoraMacOSUI/View.hpp"

#include <any>
#include <string>

#include "PelmoraLog/Log/Logger.hpp"
#include "PelmoraMacOSUI/Log/DesktopUILogDomain.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Events/EventQueue.hpp"
#include "Platform/Windowing/Window.hpp"

namespace pelmora {

namespace {

// With inVisibleRect the area follows the view's visible part by itself, which is why it is
// created with a zero rectangle and not rebuilt on resizing. activeAlways keeps hover working
// while the application is in the background.
constexpr platform::TrackingAreaOptions hoverTrackingOptions =
    platform::TrackingAreaOptions::inVisibleRect | platform::TrackingAreaOptions::activeAlways |
    platform::TrackingAreaOptions::mouseMoved | platform::TrackingAreaOptions::mouseEnteredAndExited;

/// Left mouse-up, left mouse-dragged and key-down.
constexpr platform::EventMask pressTrackingMask =
    platform::EventMask::leftMouseUp | platform::EventMask::leftMouseDragged | platform::EventMask::keyDown;

// Half-open on both axes: for a width of 100 from x 0, x 0 is inside and x 100 is not, so views
// that share an edge never both claim a point.
bool rectContains(const platform::CGRect& rect, platform::CGPoint point) {
  return point.x >= rect.minX() && point.x < rect.maxX() && point.y >= rect.minY() && point.y < rect.maxY();
}

/// Where the pointer is now in the coordinates of `window`: those of a
/// platform window, else the global ones (a view window without a frame).
platform::CGPoint pointerLocationIn(const platform::ViewWindow& window) {
  if (const auto* framed = dynamic_cast<const platform::Window*>(&window)) {
    return framed->mouseLocationOutsideOfEventStream();
  }
  return platform::EventQueue::shared()->mouseLocation();
}

}  // namespace

View::View(platform::CGRect frame) : platform::View(frame) {
  setWantsLayer(true);
  // The layer is refreshed only on request, so each style setter below has to end with
  // setNeedsDisplay.
  setLayerContentsRedrawPolicy(platform::LayerContentsRedrawPolicy::onSetNeedsDisplay);
  setTranslatesAutoresizingMaskIntoConstraints(false);
  // Reachable by name as well, for code that sends it later.
  addAction(std::string(updateHoveredStateAction), [this](const std::any&) { updateHoveredState(); });
}

// Autofill relies on the autoresizing mask, so the translation into constraints that the delegated
// constructor turned off is turned on again.
View::View(bool autoFillParent) : View(platform::CGRect::zero()) {
  if (autoFillParent) {
    setTranslatesAutoresizingMaskIntoConstraints(true);
    setAutoresizingMask(platform::AutoresizingMask::widthSizable | platform::AutoresizingMask::heightSizable);
  }
}

// The tracking area is rebuilt only when a handler appears or disappears. Swapping one handler for
// another keeps the area and the known state, so the new handler first hears of the next change.
// The view must already be owned by a shared_ptr, since the rebuild calls shared_from_this.
void View::setOnHover(HoverHandler handler) {
  const bool had = static_cast<bool>(onHover_);
  onHover_ = std::move(handler);
  if (had != static_cast<bool>(onHover_)) updateHoverTrackingArea();
}

void View::setBackgroundColor(std::optional<platform::Color> color) {
  backgroundColor_ = std::move(color);
  setNeedsDisplay();
}

void View::setBorderColor(std::optional<platform::Color> color) {
  borderColor_ = std::move(color);
  setNeedsDisplay();
}

void View::setBorderWidth(platform::CGFloat width) {
  borderWidth_ = width;
  setNeedsDisplay();
}

void View::setCornerRadius(platform::CGFloat radius) {
  cornerRadius_ = radius;
  setNeedsDisplay();
}

void View::setAnchorPoint(platform::CGPoint point) {
  anchorPoint_ = point;
  setNeedsDisplay();
}

// A mask has no effect under Auto Layout unless it is translated into constraints, so a non-empty
// one switches translation on. Setting none does not switch it off again.
void View::setAutoresizingMask(platform::AutoresizingMask mask) {
  platform::View::setAutoresizingMask(mask);
  if (autoresizingMask() != platform::AutoresizingMask::none) setTranslatesAutoresizingMaskIntoConstraints(true);
}

void View::setHidden(bool hidden) {
  const bool was = isHidden();
  platform::View::setHidden(hidden);
  // Compares the state before and after, so setting the same value again doesn't rebuild the area
  // or queue another probe.
  if (was != isHidden()) updateHoverTrackingArea();
}

// Returning null takes the view's whole subtree out of hit testing, so the mouse reaches whatever
// lies behind it.
std::shared_ptr<platform::View> View::hitTest(platform::CGPoint point) {
  if (ignoresMouseEvents_) return nullptr;
  return platform::View::hitTest(point);
}

void View::updateLayer() {
  platform::MainActor::assertIsolated();
  const auto& backing = layer();
  if (!backing) return;
  backing->setBackgroundColor(backgroundColor_);
  backing->setBorderWidth(borderWidth_);
  backing->setBorderColor(borderColor_);
  backing->setCornerRadius(cornerRadius_);
  if (backing->anchorPoint() != anchorPoint_) adjustLayerAnchorPoint(anchorPoint_);
}

// If the layer's anchor point no longer matches the wanted one after layout, another display is
// requested so that updateLayer can restore it.
void View::layout() {
  platform::MainActor::assertIsolated();
  platform::View::layout();
  if (layer() && layer()->anchorPoint() != anchorPoint_) setNeedsDisplay();
}

// Changes the anchor point without moving the view on screen, by shifting the position by the
// distance between the two anchors. For a 100 by 50 view with no transform, going from (0, 0) to
// (0.5, 0.5) moves position (10, 10) to (60, 35). Both anchors go through the transform, so the
// shift is also right for a scaled or rotated layer.
void View::adjustLayerAnchorPoint(platform::CGPoint target) {
  const auto& backing = layer();
  if (!backing) {
    logger::error(Log::Domains::desktopUI, "Trying to set anchorPoint on view without explicit layer");
    return;
  }
  const platform::CGPoint current = backing->anchorPoint();
  if (current == target) return;
  const platform::CGSize size = bounds().size;
  const platform::CGAffineTransform& transform = backing->affineTransform();
  const platform::CGPoint moved = transform.apply(platform::CGPoint{size.width * target.x, size.height * target.y});
  const platform::CGPoint old = transform.apply(platform::CGPoint{size.width * current.x, size.height * current.y});
  const platform::CGPoint position = backing->position();
  backing->setPosition(platform::CGPoint{position.x - old.x + moved.x, position.y - old.y + moved.y});
  backing->setAnchorPoint(target);
}

// Stores the state and calls the handler only on a change. The first known value after unknown
// counts as one, so a handler may be called with false before it was ever called with true.
// Writing nullopt resets silently.
void View::writeHovered(std::optional<bool> hovered) {
  const std::optional<bool> old = isHovered_;
  isHovered_ = hovered;
  if (!hovered) return;
  if (onHover_ && (!old || *old != *hovered)) {
    auto handler = onHover_;  // the handler may replace itself
    handler(*this, *hovered);
  }
}

// Drops the old area and, if there is a handler and the view is visible, installs a new one.
// Otherwise the state returns to unknown without a call to the handler, even if the pointer was
// over the view.
void View::updateHoverTrackingArea() {
  if (hoverTrackingArea_) removeTrackingArea(hoverTrackingArea_);
  if (!onHover_ || isHidden()) {
    hoverTrackingArea_.reset();
    isHovered_.reset();
    return;
  }
  hoverTrackingArea_ = std::make_shared<platform::TrackingArea>(
      platform::CGRect::zero(), hoverTrackingOptions,
      std::static_pointer_cast<platform::Responder>(shared_from_this()));
  addTrackingArea(hoverTrackingArea_);
  // A new area doesn't tell whether the pointer is already inside, so the state is set here: to
  // false at once when entering is ignored, otherwise by a probe.
  if (ignoresMouseEntered_) {
    writeHovered(false);
  } else {
    scheduleHoverProbe();
  }
}

// Runs on a later turn of the main queue, after the current change to the view tree is done. The
// weak pointer lets the view die in the meantime, in which case the probe does nothing.
void View::scheduleHoverProbe() {
  std::weak_ptr<platform::Responder> weak = weak_from_this();
  platform::DispatchQueue::main().async([weak] {
    if (auto self = std::dynamic_pointer_cast<View>(weak.lock())) self->updateHoveredState();
  });
}

// Works out hover from the pointer's present position instead of an event. Without a handler or a
// window the state becomes unknown.
void View::updateHoveredState() {
  platform::MainActor::assertIsolated();
  auto window = this->window();
  if (!onHover_ || !window) {
    isHovered_.reset();
    return;
  }
  const platform::CGPoint inWindow = pointerLocationIn(*window);
  bool hovered = false;
  try {
    const platform::CGPoint local = convertPointFrom(inWindow, nullptr);
    if (rectContains(visibleRect(), local)) {
      auto parent = superview();
      // hitTest expects a point in the superview's coordinates, not the view's own, hence the
      // second conversion. It starts at this view, so siblings lying on top are not noticed here,
      // unlike in isPointerOver.
      const platform::CGPoint probe = parent ? parent->convertPointFrom(inWindow, nullptr) : platform::CGPoint{0, 0};
      auto hit = hitTest(probe);
      hovered = hit && hit->isDescendantOf(*this);
    }
  } catch (const platform::ViewError&) {
    hovered = false;  // not in the window's tree after all
  }
  writeHovered(hovered);
}

// Hit tests from the window's content view and climbs from the hit view towards the root. Meeting
// this view means that the pointer is on it or on a descendant; reaching the root without it means
// that something else covers it.
bool View::isPointerOver(platform::CGPoint locationInWindow) const {
  auto window = this->window();
  if (!window) return false;
  auto content = window->contentView();
  if (!content) return false;
  auto hit = content->hitTest(locationInWindow);
  for (std::shared_ptr<platform::View> current = hit; current;) {
    if (current.get() == this) return true;
    auto parent = current->superview();
    if (!parent) return false;
    // A hit below a parent with this flag doesn't count as covering, so the answer is true
    // although this view isn't among the hit view's ancestors. The flag is looked for on parents,
    // not on the hit view itself.
    if (auto toolkitView = std::dynamic_pointer_cast<View>(parent); toolkitView && toolkitView->skipOverlapTest_) {
      return true;
    }
    current = parent;
  }
  return false;
}

void View::mouseEntered(const platform::Event& event) {
  platform::MainActor::assertIsolated();
  if (!onHover_ || ignoresMouseEntered_) return;
  // Only ever reports true; a covered view stays as it was until a later move or exit.
  if (isPointerOver(event.locationInWindow)) writeHovered(true);
}

// Corrects the state while the pointer moves within the area, for instance when it slides onto a
// view lying on top. The bounds are tested as well because isPointerOver can be true by way of
// skipOverlapTest_.
void View::mouseMoved(const platform::Event& event) {
  platform::MainActor::assertIsolated();
  if (!onHover_) return;
  bool inside = false;
  try {
    inside = rectContains(bounds(), convertPointFrom(event.locationInWindow, nullptr));
  } catch (const platform::ViewError&) {
    inside = false;
  }
  writeHovered(inside && isPointerOver(event.locationInWindow));
}

void View::mouseExited(const platform::Event&) {
  platform::MainActor::assertIsolated();
  if (onHover_) writeHovered(false);
}

// Entering a window rebuilds the tracking and probes again. Leaving one ends a running hover with
// a false call, so that the handler can undo its highlight.
void View::viewWillMoveToWindow(const std::shared_ptr<platform::ViewWindow>& newWindow) {
  platform::View::viewWillMoveToWindow(newWindow);
  if (newWindow) {
    updateHoverTrackingArea();
  } else if (isHovered_ == true) {
    writeHovered(false);
  }
}

// Calls onMouseDown_, then, for a clickable view or one with onMouseUp_, holds control in a loop
// until the release and runs the closures for it. In that case the event isn't passed on;
// otherwise it goes to the platform view if propagation is on. Handlers are copied before the
// call, because they may replace themselves.
void View::mouseDown(const platform::Event& event) {
  platform::MainActor::assertIsolated();
  auto keepAlive = shared_from_this();  // the closures may drop the last owner
  if (onMouseDown_) {
    auto handler = onMouseDown_;
    handler(*this, event);
  }
  auto viewWindow = window();
  if ((isClickable() || onMouseUp_) && viewWindow) {
    auto framed = std::dynamic_pointer_cast<platform::Window>(viewWindow);
    auto nextEvent = [&framed] {
      return framed ? framed->nextEvent(pressTrackingMask, platform::Date::distantFuture(),
                                        platform::NSEventTrackingRunLoopMode, true)
                    : platform::EventQueue::shared()->nextEvent(pressTrackingMask, platform::Date::distantFuture(),
                                                                platform::NSEventTrackingRunLoopMode, true);
    };
    // Starts as true because the press began on the view: a press and release without a drag is a
    // click. After that the last drag decides, so dragging out cancels the click and dragging back
    // in restores it.
    bool inside = true;
    while (true) {
      // Waits without a time limit for an event in the mask. Getting none ends the loop just like
      // a release.
      std::optional<platform::Event> next = nextEvent();
      if (!next || next->type == platform::EventType::leftMouseUp) break;
      if (next->type == platform::EventType::leftMouseDragged) {
        try {
          inside = rectContains(bounds(), convertPointFrom(next->locationInWindow, nullptr));
        } catch (const platform::ViewError&) {
          inside = false;
        }
        if (onHover_) writeHovered(inside);
      }
      // Key presses during the press are swallowed.
    }
    // Runs wherever the button was released, while onClick_ below needs the pointer to have ended
    // inside.
    if (onMouseUp_) {
      auto handler = onMouseUp_;
      handler(*this, event);
    }
    if (inside && isClickable()) {
      if (onClick_) {
        auto handler = onClick_;
        handler(*this);
      }
      // The click handler may have moved, covered or removed the view, so hover is probed again
      // afterwards.
      scheduleHoverProbe();
    }
    return;
  }
  if (propogatesMouseDownEvents_) platform::View::mouseDown(event);
}

// Without a closure the drag is refused here, so the true defaults of the later steps matter only
// once onDraggingEntered_ has accepted one.
platform::DragOperation View::draggingEntered(const platform::DraggingInfo& info) {
  return onDraggingEntered_ ? onDraggingEntered_(info) : platform::DragOperation::none;
}

void View::draggingExited(const platform::DraggingInfo* info) {
  if (onDraggingExited_) onDraggingExited_(info);
}

bool View::prepareForDragOperation(const platform::DraggingInfo& info) {
  return onPrepareDragOperation_ ? onPrepareDragOperation_(info) : true;
}

bool View::performDragOperation(const platform::DraggingInfo& info) {
  return onPerformDragOperation_ ? onPerformDragOperation_(info) : true;
}

void View::concludeDragOperation(const platform::DraggingInfo* info) {
  if (onConcludeDragOperation_) onConcludeDragOperation_(info);
}

void View::draggingEnded(const platform::DraggingInfo& info) {
  if (onDraggingEnded_) onDraggingEnded_(info);
}

}  // namespace pelmora
