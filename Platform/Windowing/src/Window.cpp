/*
 * Carries a window's frame, limits, style, ordering and event delivery. Setters such as setLevel()
 * return when nothing changes, store the value and then tell the backend through realize(), so
 * that it finds the new state. Frame changes meet in setFrame(), which applies the frame, moves
 * child windows and the sheet along, informs the delegate and observers, and saves the frame.
 * Stacking order and the key and main windows live in the shared WindowSystem. Methods that run
 * observers hold a strong reference to the window first, as an observer may release it.
 */
#include "Platform/Windowing/Window.hpp"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <utility>

#include "Platform/Events/EventQueue.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/Views/Animation.hpp"
#include "Platform/Views/ViewController.hpp"
#include "Platform/Windowing/WindowBackend.hpp"
#include "WindowSupport.hpp"

namespace platform {

using window_detail::finite;
using window_detail::held;
using window_detail::titleBarTakesSpace;

namespace {

// Numbers start at 1, which leaves 0 free for orderWindow() to read as "no other window". The
// atomic keeps them distinct across threads.
std::int64_t nextWindowNumber() {
  static std::atomic<std::int64_t> last{0};
  return ++last;
}

/// Where the standard buttons sit in the title bar (x of each, from the left).
constexpr CGFloat buttonX[3] = {7, 27, 47};
constexpr CGSize buttonSize{14, 16};

CGSize nonNegative(CGSize size) { return CGSize{std::max<CGFloat>(size.width, 0), std::max<CGFloat>(size.height, 0)}; }

/// Whether two colours are certainly the same colour; a dynamic colour is
/// the same only as itself (its provider cannot be compared).
bool sameColor(const Color& a, const Color& b) {
  // A dynamic colour gives false even against itself, so setting one reports a change each time.
  if (a.type() != b.type() || a.isDynamic() || b.isDynamic()) return false;
  switch (a.type()) {
    case Color::Type::componentBased: return a.colorSpace() == b.colorSpace() && a.components() == b.components();
    case Color::Type::pattern: return a.patternImageName() == b.patternImageName();
    case Color::Type::catalog: {
      if (a.catalogNameComponent() != b.catalogNameComponent() || a.colorNameComponent() != b.colorNameComponent()) {
        return false;
      }
      // Equal names can still stand for different colours, so the resolved components decide. Both
      // are component based by then, so the recursion goes one level deep.
      const auto resolvedA = a.usingType(Color::Type::componentBased);
      const auto resolvedB = b.usingType(Color::Type::componentBased);
      if (!resolvedA || !resolvedB) return !resolvedA && !resolvedB;
      return sameColor(*resolvedA, *resolvedB);
    }
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------- making

Window::Window(CGRect contentRect, WindowStyleMask style, BackingStoreType, bool)
    : style_(style),
      maxSize_{FLT_MAX, FLT_MAX},
      backgroundColor_(Color::catalog("System", "windowBackgroundColor", Color::sRGB(0.93, 0.93, 0.93, 1))),
      windowNumber_(nextWindowNumber()) {
  // NaN or infinite geometry becomes an empty rectangle at the origin, since the constructor has
  // no earlier frame to keep.
  if (!finite(contentRect)) contentRect = CGRect::zero();
  contentRect.size = nonNegative(contentRect.size);
  frame_ = frameRectForContentRect(contentRect, style_);
  // Needs frame_, which gives the title bar its place and width. Registration comes last, when the
  // window is complete.
  makeStandardButtons();
  WindowSystem::shared().registerWindow(*this);
}

// WindowSystem keeps plain pointers to windows in key_, main_ and order_, and these must not
// outlive the window.
Window::~Window() { WindowSystem::shared().unregisterWindow(*this); }

void Window::post(std::string_view name) {
  auto self = held(*this);
  if (!self) return;  // not owned (any more): nobody could be handed it
  NotificationCenter::defaultCenter()->post(NotificationName(name), NotificationObject(self));
}

void Window::tellDelegate(void (WindowDelegate::*method)(Window&)) {
  if (auto delegate = this->delegate()) ((*delegate).*method)(*this);
}

void Window::applyAnimated(std::function<void()> change) {
  // An animated frame change returns once the window has its new frame, and
  // nothing is drawn in between here: the change applies at once.
  change();
}

void WindowAnimator::setAlphaValue(CGFloat alpha) const {
  auto window = window_.lock();
  if (!window) return;
  // The change holds the window weakly, so a pending animation does not keep a released window
  // alive, and does nothing if it is gone.
  AnimationContext::animate(window.get(), "alphaValue", [weak = window_, alpha] {
    if (auto target = weak.lock()) target->setAlphaValue(alpha);
  });
}

void WindowAnimator::setFrame(CGRect frame, bool display) const {
  auto window = window_.lock();
  if (!window) return;
  AnimationContext::animate(window.get(), "frame", [weak = window_, frame, display] {
    if (auto target = weak.lock()) target->setFrame(frame, display);
  });
}

// ---------------------------------------------------------------- geometry

CGRect Window::frameRectForContentRect(CGRect contentRect, WindowStyleMask style) {
  // Only the height grows. The origin is the bottom-left corner and the title bar sits on top, so
  // the content's place on the screen is unchanged.
  if (titleBarTakesSpace(style)) contentRect.size.height += titleBarHeight;
  return contentRect;
}

CGRect Window::contentRectForFrameRect(CGRect frameRect, WindowStyleMask style) {
  // Stops at 0, so for a frame lower than the title bar the two conversions do not undo each
  // other.
  if (titleBarTakesSpace(style)) frameRect.size.height = std::max<CGFloat>(frameRect.size.height - titleBarHeight, 0);
  return frameRect;
}

void Window::setFrame(CGRect frame, bool) {
  if (!finite(frame)) return;
  frame.size = nonNegative(frame.size);
  // An equal frame ends here, which also stops observers that set the same frame again from going
  // round in circles.
  if (frame == frame_) return;
  auto self = held(*this);  // kept alive while observers run
  const CGRect old = frame_;
  const bool moved = old.origin != frame.origin;
  const bool resized = old.size != frame.size;
  // Applied before anyone is told, so followers, delegate and observers see the new frame.
  applyFrame(frame);
  if (moved) {
    const CGFloat dx = frame.origin.x - old.origin.x;
    const CGFloat dy = frame.origin.y - old.origin.y;
    // A copy with strong references, because moving a follower runs its observers, which may
    // change the list of children.
    std::vector<std::shared_ptr<Window>> followers = childWindows();
    if (attachedSheet_) followers.push_back(attachedSheet_);
    for (const auto& follower : followers) {
      // Followers keep their offset: a move from (100, 100) to (130, 90) shifts each by +30 and
      // -10. Their own setFrame() carries their children along in turn.
      follower->setFrameOrigin(CGPoint{follower->frame_.origin.x + dx, follower->frame_.origin.y + dy});
    }
  }
  // When both change, the resize is reported before the move. The flags were worked out from the
  // old frame and so hold even if an observer sets yet another one.
  if (resized) {
    tellDelegate(&WindowDelegate::windowDidResize);
    post(NSWindowDidResizeNotification);
  }
  if (moved) {
    tellDelegate(&WindowDelegate::windowDidMove);
    post(NSWindowDidMoveNotification);
  }
  saveAutosavedFrame();
}

void Window::setFrame(CGRect frame, bool display, bool animate) {
  if (!animate) {
    setFrame(frame, display);
    return;
  }
  applyAnimated([this, frame, display] { setFrame(frame, display); });
}

void Window::realize(WindowChange change) { WindowBackend::current()->windowDidChange(*this, change); }

void Window::applyFrame(CGRect frame) {
  // Stored first because the layout reads it; the backend hears of it last, when the views already
  // fit.
  frame_ = frame;
  layoutFrameViews();
  WindowBackend::current()->windowDidChangeFrame(*this, frame_);
}

void Window::layoutFrameViews() {
  const CGRect content = contentRectForFrameRect(CGRect(CGPoint{}, frame_.size));
  // `content` starts at (0, 0) in window coordinates with or without a title bar, so comparing
  // sizes is enough to avoid a needless layout.
  if (auto view = contentView(); view && view->frame().size != content.size) view->setFrame(content);
  if (titlebarView_) {
    titlebarView_->setFrame(CGRect(0, std::max<CGFloat>(frame_.size.height - titleBarHeight, 0), frame_.size.width,
                                   titleBarHeight));
  }
}

void Window::setFrameOrigin(CGPoint origin) { setFrame(CGRect(origin, frame_.size), true); }

void Window::setFrameTopLeftPoint(CGPoint point) {
  // Turns the top-left corner into the bottom-left origin: the point (50, 800) with a height of
  // 300 gives y 500.
  setFrame(CGRect(point.x, point.y - frame_.size.height, frame_.size.width, frame_.size.height), true);
}

// The window grows and shrinks at its bottom edge. A frame at y 200 and 300 high has its top at
// 500; when the new frame is 400 high, y becomes 100.
void Window::setContentSize(CGSize size) {
  if (!finite(size)) return;
  CGRect content = contentRectForFrameRect(frame_);
  content.size = nonNegative(size);
  CGRect frame = frameRectForContentRect(content);
  frame.origin.y = frame_.origin.y + frame_.size.height - frame.size.height;  // top edge stays
  setFrame(frame, true);
}

void Window::center() {
  auto screen = this->screen();
  // A window that lies on no screen is centred on the main one.
  if (!screen) screen = Screen::main();
  if (!screen) return;
  const CGRect visible = screen->visibleFrame();
  const CGFloat x = visible.origin.x + (visible.size.width - frame_.size.width) / 2;
  // Two thirds of the free height go below the window: 300 high in a visible area of 900 starting
  // at 0, it lands at y 400 with 200 left above.
  const CGFloat y = visible.origin.y + (visible.size.height - frame_.size.height) * 2 / 3;
  setFrame(CGRect(x, y, frame_.size.width, frame_.size.height), true);
}

void Window::setMinSize(CGSize size) {
  if (!finite(size)) return;
  const CGSize oldMin = minSize_, oldMax = maxSize_;
  minSize_ = nonNegative(size);
  // Raises the maximum along with the minimum, because std::clamp() in clampedToLimits() requires
  // the minimum not to exceed the maximum.
  maxSize_.width = std::max(maxSize_.width, minSize_.width);
  maxSize_.height = std::max(maxSize_.height, minSize_.height);
  if (minSize_ != oldMin || maxSize_ != oldMax) realize(WindowChange::sizeLimits);
}

void Window::setMaxSize(CGSize size) {
  // Only NaN is refused here; an infinite size is accepted and means no limit.
  if (std::isnan(size.width) || std::isnan(size.height)) return;
  const CGSize oldMax = maxSize_;
  size = nonNegative(size);
  // The minimum wins: a maximum of 100 with a minimum of 200 becomes 200.
  maxSize_.width = std::max(size.width, minSize_.width);
  maxSize_.height = std::max(size.height, minSize_.height);
  if (maxSize_ != oldMax) realize(WindowChange::sizeLimits);
}

CGSize Window::contentMinSize() const { return contentRectForFrameRect(CGRect(CGPoint{}, minSize_)).size; }

CGSize Window::contentMaxSize() const {
  // FLT_MAX stands for no limit, so the title bar is not deducted from it.
  if (maxSize_.height >= FLT_MAX) return maxSize_;
  return contentRectForFrameRect(CGRect(CGPoint{}, maxSize_)).size;
}

void Window::setContentMinSize(CGSize size) {
  if (!finite(size)) return;
  setMinSize(frameRectForContentRect(CGRect(CGPoint{}, nonNegative(size))).size);
}

void Window::setContentMaxSize(CGSize size) {
  if (std::isnan(size.width) || std::isnan(size.height)) return;
  // The reverse of contentMaxSize(): an unlimited height passes through without the title bar
  // being added.
  if (size.height >= FLT_MAX) {
    setMaxSize(size);
    return;
  }
  setMaxSize(frameRectForContentRect(CGRect(CGPoint{}, nonNegative(size))).size);
}

void Window::setAspectRatio(CGSize ratio) {
  if (!finite(ratio) || ratio.width < 0 || ratio.height < 0) return;
  // A zero on either side switches the ratio off. It is stored as 0 by 0, so 16 by 0 and 0 by 9
  // count as the same setting.
  const CGSize taken = (ratio.width == 0 || ratio.height == 0) ? CGSize{0, 0} : ratio;
  if (taken == aspectRatio_) return;
  aspectRatio_ = taken;
  realize(WindowChange::aspectRatio);
}

void Window::setContentAspectRatio(CGSize ratio) {
  if (!finite(ratio) || ratio.width < 0 || ratio.height < 0) return;
  const CGSize taken = (ratio.width == 0 || ratio.height == 0) ? CGSize{0, 0} : ratio;
  if (taken == contentAspectRatio_) return;
  contentAspectRatio_ = taken;
  // Reported under the same change as setAspectRatio(), so a backend has to look at both ratios.
  realize(WindowChange::aspectRatio);
}

CGRect Window::clampedToLimits(CGRect frame) const {
  frame.size.width = std::clamp(frame.size.width, minSize_.width, maxSize_.width);
  frame.size.height = std::clamp(frame.size.height, minSize_.height, maxSize_.height);
  return frame;
}

CGRect Window::constrainFrameRect(CGRect frame, const std::shared_ptr<Screen>& screen) {
  // Windows without a title bar may go anywhere, so they are returned as they came.
  if (!screen || !contains(style_, WindowStyleMask::titled)) return frame;
  const CGRect visible = screen->visibleFrame();
  if (frame.size.height > visible.size.height) frame.size.height = visible.size.height;
  const CGFloat top = frame.origin.y + frame.size.height;
  // Only the top edge is held inside: with a visible area from 0 to 875, a frame at y 700 and 300
  // high would end at 1000 and is moved down to y 575. The left, right and bottom edges may still
  // lie outside.
  if (top > visible.origin.y + visible.size.height) frame.origin.y = visible.origin.y + visible.size.height - frame.size.height;
  return frame;
}

std::shared_ptr<Screen> Window::screen() const { return Screen::showingMostOf(frame_); }

CGRect Window::contentLayoutRect() const {
  CGRect rect(CGPoint{}, frame_.size);
  if (contains(style_, WindowStyleMask::titled) && !isInFullScreen()) {
    rect.size.height = std::max<CGFloat>(rect.size.height - titleBarHeight, 0);
  }
  return rect;
}

void Window::setContentView(const std::shared_ptr<View>& view) {
  ViewWindow::setContentView(view);
  // Runs after the base class has taken the view, and fits it to the window whatever frame it came
  // with.
  if (view) view->setFrame(contentRectForFrameRect(CGRect(CGPoint{}, frame_.size)));
}

void Window::setContentViewController(const std::shared_ptr<ViewController>& controller) {
  contentViewController_ = controller;
  setContentView(controller ? controller->view() : nullptr);
}

CGPoint Window::mouseLocationOutsideOfEventStream() const {
  return convertPointFromScreen(WindowBackend::current()->mouseLocation());
}

// The two spaces differ only by the window's origin: in a window at (200, 100), the point (10, 5)
// is (210, 105) on the screen. The three methods after this one rest on the same offset.
CGPoint Window::convertPointToScreen(CGPoint point) const {
  return CGPoint{point.x + frame_.origin.x, point.y + frame_.origin.y};
}

CGPoint Window::convertPointFromScreen(CGPoint point) const {
  return CGPoint{point.x - frame_.origin.x, point.y - frame_.origin.y};
}

CGRect Window::convertRectToScreen(CGRect rect) const { return CGRect(convertPointToScreen(rect.origin), rect.size); }

CGRect Window::convertRectFromScreen(CGRect rect) const { return CGRect(convertPointFromScreen(rect.origin), rect.size); }

// ---------------------------------------------------------------- style

void Window::setStyleMask(WindowStyleMask style) {
  if (style == style_) return;
  // Both comparisons need the style as it was, so they come before the assignment.
  const bool fullScreenChanged = contains(style, WindowStyleMask::fullScreen) != isInFullScreen();
  const bool othersChanged = (style & ~WindowStyleMask::fullScreen) != (style_ & ~WindowStyleMask::fullScreen);
  style_ = style;
  makeStandardButtons();
  layoutFrameViews();
  // Full screen is reported apart from the other flags: a call that toggles only that bit sends no
  // styleMask change, and one that alters both sends two reports.
  if (othersChanged) realize(WindowChange::styleMask);
  if (fullScreenChanged) realize(WindowChange::fullScreen);
}

void Window::setLevel(WindowLevel level) {
  if (level == level_) return;
  level_ = level;
  realize(WindowChange::level);
}

void Window::setCollectionBehavior(WindowCollectionBehavior behavior) {
  if (behavior == collectionBehavior_) return;
  collectionBehavior_ = behavior;
  realize(WindowChange::collectionBehavior);
}

void Window::setMovable(bool movable) {
  if (movable == movable_) return;
  movable_ = movable;
  realize(WindowChange::movable);
}

void Window::setMovableByWindowBackground(bool movable) {
  if (movable == movableByBackground_) return;
  movableByBackground_ = movable;
  realize(WindowChange::movable);
}

void Window::setOpaque(bool opaque) {
  if (opaque == opaque_) return;
  opaque_ = opaque;
  realize(WindowChange::opaque);
}

void Window::setBackgroundColor(Color color) {
  const bool same = sameColor(color, backgroundColor_);
  // The colour is stored in either case; only the report depends on the comparison.
  backgroundColor_ = std::move(color);
  if (!same) realize(WindowChange::backgroundColor);
}

void Window::setAlphaValue(CGFloat alpha) {
  // NaN would pass the clamp and never equal the stored value, so it is stopped here. Other values
  // are limited to 0 to 1, so 1.7 becomes 1.
  if (std::isnan(alpha)) return;
  alpha = std::clamp<CGFloat>(alpha, 0, 1);
  if (alpha == alpha_) return;
  alpha_ = alpha;
  realize(WindowChange::alphaValue);
}

void Window::setIgnoresMouseEvents(bool ignores) {
  if (ignores == ignoresMouseEvents_) return;
  ignoresMouseEvents_ = ignores;
  realize(WindowChange::ignoresMouseEvents);
}

void Window::setTitle(std::string title) {
  if (title == title_) return;
  title_ = std::move(title);
  realize(WindowChange::title);
}

void Window::setTitleVisibility(WindowTitleVisibility visibility) {
  if (visibility == titleVisibility_) return;
  titleVisibility_ = visibility;
  // Shares the title's change, so a backend has to read the text and its visibility together.
  realize(WindowChange::title);
}

void Window::makeStandardButtons() {
  if (!contains(style_, WindowStyleMask::titled)) return;  // buttons made before stay
  // The title bar and buttons are made once and reused, so references to them stay good when the
  // style changes back and forth.
  if (!titlebarView_) {
    titlebarView_ = std::make_shared<View>(CGRect(0, std::max<CGFloat>(frame_.size.height - titleBarHeight, 0),
                                                  frame_.size.width, titleBarHeight));
    // The index doubles as the WindowButton value, so the order of buttonX and buttons_ must match
    // that enum: close, miniaturize, zoom.
    for (int index = 0; index < 3; ++index) {
      buttons_[index] = std::make_shared<StandardWindowButton>(
          static_cast<WindowButton>(index),
          CGRect(buttonX[index], (titleBarHeight - buttonSize.height) / 2, buttonSize.width, buttonSize.height));
      titlebarView_->addSubview(buttons_[index]);
    }
  }
  // Runs on each call, so setStyleMask() also brings the buttons that already exist up to date.
  buttons_[0]->setEnabled(contains(style_, WindowStyleMask::closable));
  buttons_[1]->setEnabled(contains(style_, WindowStyleMask::miniaturizable));
  buttons_[2]->setEnabled(contains(style_, WindowStyleMask::resizable));
}

std::shared_ptr<StandardWindowButton> Window::standardWindowButton(WindowButton button) const {
  if (!contains(style_, WindowStyleMask::titled) || !titlebarView_) return nullptr;
  const auto index = static_cast<std::size_t>(button);
  // A negative value cast to size_t becomes huge, so this one test covers both ends.
  return index < 3 ? buttons_[index] : nullptr;
}

void Window::setToolbar(std::shared_ptr<Toolbar> toolbar) {
  toolbar_ = std::move(toolbar);
  if (toolbar_) toolbar_->loadItemsIfNeeded();
}

bool Window::isToolbarVisible() const { return toolbar_ && toolbar_->isVisible(); }

void Window::setToolbarVisible(bool visible) {
  if (toolbar_) toolbar_->setVisible(visible);
}

void Window::toggleToolbarShown(const std::any&) {
  if (toolbar_) toolbar_->setVisible(!toolbar_->isVisible());
}

// ---------------------------------------------------------------- ordering, key and main

void Window::showOrdered(bool front, Window* relativeTo) {
  // A child shown again after its parent was closed leaves that parent and stands on its own.
  if (auto parent = parent_.lock(); parent && parent->closed_) parent->removeChildWindow(held(*this));
  closed_ = false;
  hiddenByDeactivation_ = false;
  if (!visible_) {
    auto screen = this->screen();
    if (!screen) screen = Screen::main();
    const CGRect constrained = constrainFrameRect(frame_, screen);
    // Moved into place before it counts as visible, so it does not first appear with its title bar
    // off the screen.
    if (constrained != frame_) setFrame(constrained, true);
    visible_ = true;
    WindowBackend::current()->windowDidChangeVisibility(*this, true);
  }
  WindowSystem::shared().place(*this, front, relativeTo);
  // Changes only the visible bit. For a window that had it already the state is equal, and nothing
  // is posted.
  setOcclusionState(occlusionState_ | NSWindowOcclusionStateVisible);
  // Children come along, above their parent.
  for (const auto& child : childWindows()) {
    if (child->visible_) WindowSystem::shared().bringToFront(*child);
  }
  // Comes after the children, so the sheet ends up above them.
  if (attachedSheet_ && attachedSheet_->visible_) WindowSystem::shared().bringToFront(*attachedSheet_);
}

void Window::resignKey() {
  WindowSystem& system = WindowSystem::shared();
  if (system.key_ == this) system.changeKey(nullptr);
}

void Window::hideOrdered() {
  if (!visible_) return;
  // Cleared first, so that a nested call made by an observer of the steps below returns at once.
  visible_ = false;
  WindowSystem& system = WindowSystem::shared();
  // Key and main are given up without naming a successor, and before the window leaves the order.
  if (system.key_ == this) system.changeKey(nullptr);
  if (system.main_ == this) system.changeMain(nullptr);
  std::erase(system.order_, this);
  WindowBackend::current()->windowDidChangeVisibility(*this, false);
  setOcclusionState(occlusionState_ & ~NSWindowOcclusionStateVisible);
  // Child windows and the sheet disappear with the window, each running these same steps.
  for (const auto& child : childWindows()) child->hideOrdered();
  if (attachedSheet_) attachedSheet_->hideOrdered();
}

void Window::orderFront(const std::any&) {
  auto self = held(*this);
  // Restoring takes the place of showing here; orderBack() and orderFrontRegardless() make no such
  // check.
  if (miniaturized_) {
    deminiaturize();
    return;
  }
  showOrdered(true);
}

void Window::orderBack(const std::any&) {
  auto self = held(*this);
  showOrdered(false);
}

void Window::orderFrontRegardless() {
  auto self = held(*this);
  showOrdered(true);
}

void Window::orderOut(const std::any&) {
  auto self = held(*this);
  hideOrdered();
}

void Window::orderWindow(WindowOrderingMode mode, std::int64_t relativeTo) {
  auto self = held(*this);
  if (mode == WindowOrderingMode::out) {
    orderOut();
    return;
  }
  auto other = relativeTo != 0 ? WindowSystem::shared().windowWithNumber(relativeTo) : nullptr;
  // With number 0, an unknown or hidden window, or the window itself, there is nothing to order
  // against, so it goes to the front for `above` and to the back otherwise.
  if (!other || !other->visible_ || other.get() == this) {
    showOrdered(mode == WindowOrderingMode::above);
    return;
  }
  showOrdered(mode == WindowOrderingMode::above, other.get());
}

void Window::makeKeyAndOrderFront(const std::any& sender) {
  auto self = held(*this);
  orderFront(sender);
  // Main comes before key, and each is asked for separately: a window that may not become main can
  // still become key.
  if (canBecomeMainWindow()) makeMainWindow();
  makeKeyWindow();
}

bool Window::isKeyWindow() const { return WindowSystem::shared().key_ == this; }

bool Window::isMainWindow() const { return WindowSystem::shared().main_ == this; }

bool Window::canBecomeKeyWindow() const {
  return contains(style_, WindowStyleMask::titled) || contains(style_, WindowStyleMask::resizable);
}

bool Window::canBecomeMainWindow() const {
  return contains(style_, WindowStyleMask::titled) || contains(style_, WindowStyleMask::resizable);
}

void Window::makeKeyWindow() {
  if (!canBecomeKeyWindow()) return;
  WindowSystem::shared().changeKey(this);
}

void Window::makeMainWindow() {
  if (!canBecomeMainWindow()) return;
  WindowSystem::shared().changeMain(this);
}

void Window::setOcclusionState(std::uint64_t state) {
  // showOrdered() and hideOrdered() call this freely; the delegate and observers hear of it only
  // when a bit really changes.
  if (state == occlusionState_) return;
  occlusionState_ = state;
  tellDelegate(&WindowDelegate::windowDidChangeOcclusionState);
  post(NSWindowDidChangeOcclusionStateNotification);
}

// ---------------------------------------------------------------- events

void Window::sendEvent(const Event& event) {
  auto self = held(*this);
  // Window coordinates, which both the button test and the content's hitTest() start from.
  const CGPoint point = event.locationInWindow;
  auto viewAt = [&]() -> std::shared_ptr<View> {
    auto content = contentView();
    return content ? content->hitTest(point) : nullptr;
  };
  switch (event.type) {
    case EventType::leftMouseDown:
    case EventType::rightMouseDown:
    case EventType::otherMouseDown: {
      if (ignoresMouseEvents_ || attachedSheet_) return;  // an attached sheet takes the input
      if (event.type == EventType::leftMouseDown && titlebarView_ && contains(style_, WindowStyleMask::titled)) {
        for (const auto& button : buttons_) {
          // A hidden or disabled button does not swallow the click, which can then reach the
          // content view beneath.
          if (button->isHidden() || !button->isEnabled()) continue;
          const CGPoint local = button->convertPointFrom(point, nullptr);
          const CGRect bounds = button->bounds();
          // The right and top edges are left out: with bounds starting at 0 and a width of 14, x 0
          // hits and x 14 misses.
          if (local.x < bounds.origin.x || local.y < bounds.origin.y || local.x >= bounds.origin.x + bounds.size.width ||
              local.y >= bounds.origin.y + bounds.size.height) {
            continue;
          }
          switch (button->kind()) {
            case WindowButton::close: performClose(button); break;
            case WindowButton::miniaturize: performMiniaturize(button); break;
            case WindowButton::zoom: performZoom(button); break;
          }
          return;
        }
      }
      // Read before makeKeyAndOrderFront() changes it, because the first-mouse test below depends
      // on how things stood at the press.
      const bool wasKey = isKeyWindow();
      if (!wasKey && canBecomeKeyWindow()) makeKeyAndOrderFront();
      auto view = viewAt();
      // Remembered so that the drags and the release that follow go to the view that was pressed,
      // even after the pointer has left it.
      mouseDownView_ = view;
      if (!view) return;
      if (!wasKey && !view->acceptsFirstMouse(&event)) return;  // the click only brought the window forward
      // Focus moves first, so the view handles the press as first responder if it accepts that.
      if (view->acceptsFirstResponder()) makeFirstResponder(view);
      view->dispatchEvent(event);
      return;
    }
    case EventType::leftMouseUp:
    case EventType::rightMouseUp:
    case EventType::otherMouseUp:
    case EventType::leftMouseDragged:
    case EventType::rightMouseDragged:
    case EventType::otherMouseDragged: {
      if (ignoresMouseEvents_) return;
      auto view = mouseDownView_.lock();
      const bool up = event.type == EventType::leftMouseUp || event.type == EventType::rightMouseUp ||
                      event.type == EventType::otherMouseUp;
      // Forgotten before the dispatch, so whatever the release handler starts finds no leftover
      // press. The link is weak; if the view is gone, the event is dropped.
      if (up) mouseDownView_.reset();
      if (view) view->dispatchEvent(event);
      return;
    }
    case EventType::mouseMoved:
      // Plain moves are delivered only to a window that asked for them; the other events of this
      // group need no such consent.
      if (ignoresMouseEvents_ || !acceptsMouseMoved_) return;
      [[fallthrough]];
    case EventType::mouseEntered:
    case EventType::mouseExited:
    case EventType::magnify:
    case EventType::smartMagnify:
    case EventType::rotate:
    case EventType::swipe:
    case EventType::pressure:
    case EventType::cursorUpdate: {
      if (ignoresMouseEvents_) return;
      if (auto view = viewAt()) view->dispatchEvent(event);
      return;
    }
    case EventType::keyDown:
      if (attachedSheet_) return;
      // Compares addresses, not contents: an event that sendEventAfterKeyEquivalents() is
      // delivering was offered already and must not trigger its shortcut twice. Others are offered
      // to the views when command or control is held, and go to the first responder if no view
      // takes them.
      if (&event != keyEquivalentsOffered_ &&
          (contains(event.modifierFlags, ModifierFlags::command) || contains(event.modifierFlags, ModifierFlags::control)) &&
          performKeyEquivalent(event)) {
        return;
      }
      [[fallthrough]];
    case EventType::keyUp:
    case EventType::flagsChanged:
    case EventType::scrollWheel:
      if (auto responder = firstResponder()) responder->dispatchEvent(event);
      return;
    default:
      return;
  }
}

void Window::sendEventAfterKeyEquivalents(const Event& event) {
  // Declared before `scope` and so destroyed after it, which keeps the window alive while the
  // scope's destructor writes to it.
  auto self = held(*this);
  struct OfferedScope {
    Window& window;
    const Event* outer;
    // Puts the previous event back even when the delivery throws, so nested calls unwind in the
    // right order.
    ~OfferedScope() { window.keyEquivalentsOffered_ = outer; }
  } scope{*this, std::exchange(keyEquivalentsOffered_, &event)};
  sendEvent(event);
}

bool Window::performKeyEquivalent(const Event& event) {
  auto content = contentView();
  // False without a content view, and the key press then goes on to the first responder.
  return content && content->performKeyEquivalent(event);
}

std::optional<Event> Window::nextEvent(EventMask mask, Date until, std::string_view mode, bool dequeue) {
  // Reads the shared queue, so the event returned need not belong to this window.
  return EventQueue::shared()->nextEvent(mask, until, mode, dequeue);
}

void Window::performWindowDrag(const Event& event) {
  if (!movable_) return;
  // The backend carries out the drag; a window that is not movable never reaches it.
  WindowBackend::current()->windowDidStartDrag(*this, event);
}

}  // namespace platform
