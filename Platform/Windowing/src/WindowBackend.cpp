/*
 * Translates what the window system reports into calls on Window, so a change made by the user
 * runs the same delegate calls and notifications as one made by the program. Reports of a state
 * (key, miniaturized, zoomed, full screen) are first compared with the window's own state, so a
 * report of something the program has just done itself changes nothing again. The second half is
 * the windowless side: a backend that records closes and drags by window number, and a driver that
 * installs it on demand and feeds occlusion changes through the same entry points.
 */
#include "Platform/Windowing/WindowBackend.hpp"

#include <algorithm>
#include <cmath>

#include "Platform/Events/EventQueue.hpp"
#include "Platform/Events/HeadlessEventQueue.hpp"
#include "Platform/InstalledBackend.hpp"
#include "Platform/Windowing/HeadlessWindowDriver.hpp"
#include "Platform/Windowing/ViewValue.hpp"
#include "Platform/Windowing/Window.hpp"
#include "WindowSupport.hpp"

namespace platform {

using window_detail::held;

using WindowBackendSlot = InstalledBackend<WindowBackend, HeadlessWindowBackend>;

std::shared_ptr<WindowBackend> WindowBackend::current() { return WindowBackendSlot::current(); }

void WindowBackend::install(std::shared_ptr<WindowBackend> backend) { WindowBackendSlot::install(std::move(backend)); }

// ---------------------------------------------------------------- what the system reports

void WindowSystemEvents::userMoved(Window& window, CGPoint origin) {
  // Delegate and observer code runs before the last use of `window`, so an owner is held until the
  // call returns.
  auto self = held(window);
  if (!window.movable_ || !std::isfinite(origin.x) || !std::isfinite(origin.y)) return;
  window.tellDelegate(&WindowDelegate::windowWillMove);
  window.post(NSWindowWillMoveNotification);
  // Only the origin comes from the report. The size is read after the delegate was told, so a size
  // it set is kept.
  CGRect frame(origin, window.frame_.size);
  frame = window.constrainFrameRect(frame, Screen::showingMostOf(frame));
  window.setFrame(frame, true);
}

void WindowSystemEvents::liveResizeBegan(Window& window) {
  // A repeated start posts nothing, so each start notification is matched by at most one end.
  if (window.inLiveResize_) return;
  window.inLiveResize_ = true;
  window.post(NSWindowWillStartLiveResizeNotification);
}

void WindowSystemEvents::userResized(Window& window, CGSize size) {
  auto self = held(window);
  if (!contains(window.style_, WindowStyleMask::resizable) || !window_detail::finite(size)) return;
  // A lone resize report is wrapped in its own start and end. Inside a live resize already under
  // way, the end is left to whoever began it.
  const bool own = !window.inLiveResize_;
  if (own) liveResizeBegan(window);
  size = CGSize{std::max<CGFloat>(size.width, 0), std::max<CGFloat>(size.height, 0)};
  // The delegate's answer replaces the checked size, which is why the width is tested for being
  // finite again below.
  if (auto delegate = window.delegate()) size = delegate->windowWillResize(window, size);
  // The width leads and the height follows; the content ratio wins over the frame ratio when both
  // are set. With a 16:9 content ratio and a content width of 800, the content height becomes 800
  // * 9 / 16 = 450, and the frame is rebuilt around that.
  if (window.contentAspectRatio_.width > 0 && std::isfinite(size.width)) {
    CGRect content = window.contentRectForFrameRect(CGRect(CGPoint{}, size));
    content.size.height = content.size.width * window.contentAspectRatio_.height / window.contentAspectRatio_.width;
    size = window.frameRectForContentRect(content).size;
  } else if (window.aspectRatio_.width > 0 && std::isfinite(size.width)) {
    size.height = size.width * window.aspectRatio_.height / window.aspectRatio_.width;
  }
  const CGRect old = window.frame_;
  // Limits are applied after the ratio, so they have the last word on the size.
  CGRect frame = window.clampedToLimits(CGRect(old.origin, size));
  // y grows upwards, so a new height has to move the origin. With y 100 and height 300 shrinking
  // to 200, y becomes 200 and the top stays at 400.
  frame.origin.y = old.origin.y + old.size.height - frame.size.height;  // the top edge stays
  window.setFrame(frame, true);
  if (own) liveResizeEnded(window);
}

void WindowSystemEvents::liveResizeEnded(Window& window) {
  if (!window.inLiveResize_) return;
  window.inLiveResize_ = false;
  window.post(NSWindowDidEndLiveResizeNotification);
}

// Going through performClose() rather than close() keeps the closable check and lets the delegate
// refuse.
void WindowSystemEvents::userPressedClose(Window& window) { window.performClose(window.standardWindowButton(WindowButton::close)); }

void WindowSystemEvents::userPressedMiniaturize(Window& window) {
  window.performMiniaturize(window.standardWindowButton(WindowButton::miniaturize));
}

void WindowSystemEvents::userPressedZoom(Window& window) { window.performZoom(window.standardWindowButton(WindowButton::zoom)); }

void WindowSystemEvents::userPressedNewTab(Window& window) {
  auto self = held(window);
  window.newWindowForTab(std::any());
}

void WindowSystemEvents::occlusionChanged(Window& window, std::uint64_t state) {
  auto self = held(window);
  window.setOcclusionState(state);
}

void WindowSystemEvents::focusGained(Window& window) {
  auto self = held(window);
  if (window.isKeyWindow() || !window.canBecomeKeyWindow()) return;
  // Main comes before key, the same order deminiaturize() uses.
  if (window.canBecomeMainWindow()) window.makeMainWindow();
  window.makeKeyWindow();
}

void WindowSystemEvents::focusLost(Window& window) {
  auto self = held(window);
  window.resignKey();
}

void WindowSystemEvents::iconified(Window& window) {
  auto self = held(window);
  if (!window.miniaturized_) window.miniaturize(std::any());
}

void WindowSystemEvents::deiconified(Window& window) {
  auto self = held(window);
  if (window.miniaturized_) window.deminiaturize(std::any());
}

void WindowSystemEvents::maximized(Window& window) {
  auto self = held(window);
  // zoom() is a toggle, so calling it on a window that is already zoomed would undo the zoom. The
  // second test tells the delegate only if the window really ended up zoomed.
  if (!window.isZoomed()) window.zoom(std::any());
  if (window.isZoomed()) window.tellDelegate(&WindowDelegate::windowDidChangeSystemZoom);
}

void WindowSystemEvents::unmaximized(Window& window) {
  auto self = held(window);
  if (window.isZoomed()) window.zoom(std::any());
  if (!window.isZoomed()) window.tellDelegate(&WindowDelegate::windowDidChangeSystemZoom);
}

void WindowSystemEvents::fullScreenEntered(Window& window) {
  auto self = held(window);
  // Also a toggle, hence the check. A window with fullScreenNone refuses to enter, and its state
  // then stays as it was.
  if (!window.isInFullScreen()) window.toggleFullScreen(std::any());
}

void WindowSystemEvents::fullScreenLeft(Window& window) {
  auto self = held(window);
  if (window.isInFullScreen()) window.toggleFullScreen(std::any());
}

// ---------------------------------------------------------------- headless

void HeadlessWindowBackend::windowDidChangeVisibility(Window&, bool) {}

void HeadlessWindowBackend::windowDidChangeFrame(Window&, CGRect) {}

// Keeps the number, not the window, so the record does not prolong the window's life.
void HeadlessWindowBackend::windowDidClose(Window& window) { closes_.push_back(window.windowNumber()); }

void HeadlessWindowBackend::windowDidChange(Window&, WindowChange) {}

void HeadlessWindowBackend::windowDidStartDrag(Window& window, const Event&) { drags_.push_back(window.windowNumber()); }

CGPoint HeadlessWindowBackend::mouseLocation() const { return EventQueue::shared()->mouseLocation(); }

std::shared_ptr<HeadlessWindowBackend> HeadlessWindowDriver::backend() {
  // An installed headless backend is reused together with its records; a backend of another kind
  // is replaced for the whole program.
  if (auto headless = std::dynamic_pointer_cast<HeadlessWindowBackend>(WindowBackend::current())) return headless;
  auto made = std::make_shared<HeadlessWindowBackend>();
  WindowBackend::install(made);
  return made;
}

void HeadlessWindowDriver::moveMouse(CGPoint location) {
  auto queue = std::dynamic_pointer_cast<HeadlessEventQueue>(EventQueue::shared());
  if (!queue) {
    queue = std::make_shared<HeadlessEventQueue>();
    EventQueue::install(queue);
  }
  // HeadlessWindowBackend::mouseLocation() reads the shared queue, so the position set here is the
  // one it reports.
  queue->setMouseLocation(location);
}

void HeadlessWindowDriver::setOccluded(Window& window, bool occluded) {
  // Only the visible bit changes; the other occlusion bits pass through as they were.
  const std::uint64_t state = occluded ? window.occlusionState() & ~NSWindowOcclusionStateVisible
                                       : window.occlusionState() | NSWindowOcclusionStateVisible;
  WindowSystemEvents::occlusionChanged(window, state);
}

void HeadlessWindowDriver::installThemeFrame(Window& window, const std::shared_ptr<View>& view) {
  window.declareProperty("_themeFrame", viewValue(view));
}

}  // namespace platform
