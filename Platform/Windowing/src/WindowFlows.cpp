// The window's flows that span several steps: closing, miniaturizing,
// zooming, full screen, child windows, sheets and tabs.

#include <algorithm>

#include "Platform/Windowing/Window.hpp"
#include "Platform/Windowing/WindowBackend.hpp"
#include "WindowSupport.hpp"

namespace platform {

using window_detail::held;
using window_detail::midX;

// ---------------------------------------------------------------- closing

void Window::performClose(const std::any&) {
  auto self = held(*this);  // the delegate may drop the last owner
  if (!contains(style_, WindowStyleMask::closable) || closed_) return;
  // The refusal works only on this path: close() does not ask.
  if (auto delegate = this->delegate(); delegate && !delegate->windowShouldClose(*this)) return;
  close();
}

void Window::close() {
  auto self = held(*this);
  if (closed_) return;
  // Set before any delegate or observer runs, so a close() called from one of them returns at the
  // guard above instead of repeating the teardown.
  closed_ = true;
  tellDelegate(&WindowDelegate::windowWillClose);
  post(NSWindowWillCloseNotification);
  // A window can be a host and a sheet at once. The sheet attached to it is ended first, then its
  // own place on its parent; both completions receive the abort response.
  if (attachedSheet_) endSheet(attachedSheet_, NSModalResponseAbort);
  if (auto parent = sheetParent(); parent && self && parent->attachedSheet_ == self) {
    parent->endSheet(self, NSModalResponseAbort);
  }
  if (auto parent = parentWindow(); parent && self) parent->removeChildWindow(self);
  if (tabGroup_) {
    // The vector is shared by every tab of the group, so erasing here removes the window for the
    // others too. Expired entries go in the same pass; the reset below drops only this window's
    // share.
    std::erase_if(*tabGroup_, [this](const std::weak_ptr<Window>& tab) {
      auto window = tab.lock();
      return !window || window.get() == this;
    });
    tabGroup_.reset();
  }
  if (miniaturized_) {
    // The backend is told the window is no longer miniaturized before it is hidden. No
    // deminiaturize notifications are posted, as the window does not come back.
    miniaturized_ = false;
    realize(WindowChange::miniaturized);
  }
  hideOrdered();
  writeAutosavedFrame();
  // Told last, when the window has already left its sheets, parent and tabs and has been hidden.
  WindowBackend::current()->windowDidClose(*this);
}

// ---------------------------------------------------------------- miniaturizing

void Window::miniaturize(const std::any&) {
  auto self = held(*this);
  if (miniaturized_ || closed_) return;
  tellDelegate(&WindowDelegate::windowWillMiniaturize);
  post(NSWindowWillMiniaturizeNotification);
  // Miniaturized before it is hidden, so the window system iconifies it
  // instead of taking it off the screen.
  miniaturized_ = true;
  realize(WindowChange::miniaturized);
  hideOrdered();
  tellDelegate(&WindowDelegate::windowDidMiniaturize);
  post(NSWindowDidMiniaturizeNotification);
}

void Window::deminiaturize(const std::any&) {
  auto self = held(*this);
  if (!miniaturized_) return;
  miniaturized_ = false;
  // The reverse of miniaturize(): the cleared state reaches the backend before the window is
  // shown, and the window takes key only after that.
  realize(WindowChange::miniaturized);
  showOrdered(true);
  tellDelegate(&WindowDelegate::windowDidDeminiaturize);
  post(NSWindowDidDeminiaturizeNotification);
  if (canBecomeMainWindow()) makeMainWindow();
  makeKeyWindow();
}

void Window::performMiniaturize(const std::any& sender) {
  // The style is checked only here. miniaturize() works without the button, which lets a system
  // report iconify such a window.
  if (contains(style_, WindowStyleMask::miniaturizable)) miniaturize(sender);
}

// ---------------------------------------------------------------- zoom

CGRect Window::zoomedFrame() const {
  auto screen = this->screen();
  if (!screen) screen = Screen::main();
  if (!screen) return frame_;
  const CGRect visible = screen->visibleFrame();
  // std::clamp requires the minimum not to exceed the maximum in either dimension.
  const CGSize size{std::clamp(visible.size.width, minSize_.width, maxSize_.width),
                    std::clamp(visible.size.height, minSize_.height, maxSize_.height)};
  // Aligned to the top left of the visible area. With a visible area at y 0 and 875 high and a
  // maximum height of 600, y is 0 + 875 - 600 = 275, so the top edge meets 875.
  return CGRect(visible.origin.x, visible.origin.y + visible.size.height - size.height, size.width, size.height);
}

bool Window::isZoomed() const {
  if (systemZoomed_) return true;
  // Where the backend does not maximize windows there is no stored state: the window counts as
  // zoomed while its frame equals the computed one, so moving or resizing it by hand ends the
  // zoom.
  return !WindowBackend::current()->maximizesWindows(*this) && frame_ == zoomedFrame();
}

void Window::zoom(const std::any&) {
  auto self = held(*this);
  // The flag is tested first so that a window zoomed by the system can still be restored if the
  // backend's answer has changed since.
  if (systemZoomed_ || WindowBackend::current()->maximizesWindows(*this)) {
    systemZoomed_ = !systemZoomed_;
    // The frame is saved before the backend hears of the zoom, and put back only after it has
    // heard of the end.
    if (systemZoomed_) userFrame_ = frame_;
    realize(WindowChange::zoomed);
    if (!systemZoomed_ && userFrame_) setFrame(*userFrame_, true);
    return;
  }
  if (isZoomed()) {
    // A window that reached the zoomed frame without zoom() may have no saved frame; it then stays
    // where it is.
    if (userFrame_) setFrame(*userFrame_, true);
    return;
  }
  userFrame_ = frame_;
  setFrame(zoomedFrame(), true);
}

void Window::performZoom(const std::any& sender) {
  if (contains(style_, WindowStyleMask::resizable)) zoom(sender);
}

// ---------------------------------------------------------------- full screen

void Window::toggleFullScreen(const std::any&) {
  auto self = held(*this);
  // Leaving is tested first, so fullScreenNone blocks entering but does not trap a window that is
  // already full screen.
  if (isInFullScreen()) {
    exitFullScreen();
  } else if (!contains(collectionBehavior_, WindowCollectionBehavior::fullScreenNone)) {
    enterFullScreen();
  }
}

void Window::enterFullScreen() {
  auto screen = this->screen();
  if (!screen) screen = Screen::main();
  if (!screen) return;  // nowhere to fill
  tellDelegate(&WindowDelegate::windowWillEnterFullScreen);
  post(NSWindowWillEnterFullScreenNotification);
  // Must be saved before setFrame() overwrites it; exitFullScreen() restores from here. Style,
  // layout and frame are all changed before realize(), so the backend is told once the window's
  // own state is complete.
  frameBeforeFullScreen_ = frame_;
  style_ = style_ | WindowStyleMask::fullScreen;
  layoutFrameViews();
  setFrame(screen->frame(), true);
  realize(WindowChange::fullScreen);
  tellDelegate(&WindowDelegate::windowDidEnterFullScreen);
  post(NSWindowDidEnterFullScreenNotification);
}

void Window::exitFullScreen() {
  tellDelegate(&WindowDelegate::windowWillExitFullScreen);
  post(NSWindowWillExitFullScreenNotification);
  style_ = style_ & ~WindowStyleMask::fullScreen;
  layoutFrameViews();
  // Falls back to the current frame if none was saved. The saved value is cleared before the frame
  // is set, so the next entry starts afresh.
  const CGRect before = frameBeforeFullScreen_.value_or(frame_);
  frameBeforeFullScreen_.reset();
  setFrame(before, true);
  realize(WindowChange::fullScreen);
  tellDelegate(&WindowDelegate::windowDidExitFullScreen);
  post(NSWindowDidExitFullScreenNotification);
}

// ---------------------------------------------------------------- child windows

void Window::addChildWindow(const std::shared_ptr<Window>& child, WindowOrderingMode place) {
  if (!child || child.get() == this) return;
  // Walks upwards from this window to prevent a cycle. If A is the parent of B, then
  // B.addChildWindow(A) visits B, then A, and stops there.
  for (auto ancestor = held(*this); ancestor; ancestor = ancestor->parentWindow()) {
    if (ancestor == child) return;  // a window is never its own ancestor
  }
  // A child has one parent at a time. If that parent is already this window, the child is removed
  // and appended again, so it is listed once, at the end.
  if (auto former = child->parentWindow()) former->removeChildWindow(child);
  // The links are weak in both directions, so neither window keeps the other alive.
  child->parent_ = held(*this);
  children_.push_back(child);
  child->realize(WindowChange::parentWindow);
  if (visible_ && child->visible_) {
    WindowSystem::shared().place(*child, place != WindowOrderingMode::below,
                                 place == WindowOrderingMode::below ? this : nullptr);
  }
}

void Window::removeChildWindow(const std::shared_ptr<Window>& child) {
  if (!child) return;
  std::erase_if(children_, [&](const std::weak_ptr<Window>& listed) {
    auto window = listed.lock();
    return !window || window == child;
  });
  // The back link is cleared only if it points here, so passing another window's child leaves its
  // real parent in place.
  if (child->parent_.lock().get() == this) {
    child->parent_.reset();
    child->realize(WindowChange::parentWindow);
  }
}

std::vector<std::shared_ptr<Window>> Window::childWindows() const {
  std::vector<std::shared_ptr<Window>> result;
  for (const auto& child : children_) {
    if (auto window = child.lock()) result.push_back(std::move(window));
  }
  return result;
}

// ---------------------------------------------------------------- sheets

bool Window::beginSheet(const std::shared_ptr<Window>& sheet, std::function<void(ModalResponse)> completion) {
  // A window carries one sheet at a time, and a sheet being attached may neither be attached
  // elsewhere nor carry a sheet of its own. After a false return the completion is not called.
  if (!sheet || sheet.get() == this || attachedSheet_ || sheet->isSheet() || sheet->attachedSheet_) return false;
  auto self = held(*this);
  if (!self) return false;
  tellDelegate(&WindowDelegate::windowWillBeginSheet);
  post(NSWindowWillBeginSheetNotification);
  // Shared ownership: the host keeps the sheet alive until endSheet() clears this.
  attachedSheet_ = sheet;
  sheet->sheetParent_ = self;
  sheet->sheetCompletion_ = std::move(completion);
  realize(WindowChange::sheet);
  sheet->realize(WindowChange::sheet);
  const CGRect layout = contentLayoutRect();
  // A line of zero height along the top of the content area, in the window's coordinates, which
  // the delegate may move. The sheet is centred on it and hangs below it. For a host at (100,
  // 200), 800 wide, with the line at y 560, a 300 by 200 sheet lands at x 100 + 400 - 150 = 350
  // and y 200 + 560 - 200 = 560.
  CGRect rect(0, layout.origin.y + layout.size.height, frame_.size.width, 0);
  if (auto delegate = this->delegate()) rect = delegate->windowWillPositionSheet(*this, *sheet, rect);
  const CGSize size = sheet->frame_.size;
  sheet->setFrame(CGRect(frame_.origin.x + midX(rect) - size.width / 2, frame_.origin.y + rect.origin.y - size.height,
                         size.width, size.height),
                  true);
  // On a hidden host the sheet is attached and positioned but not shown.
  if (visible_) {
    sheet->showOrdered(true);
    sheet->makeKeyWindow();
  }
  return true;
}

void Window::endSheet(const std::shared_ptr<Window>& ending, ModalResponse response) {
  if (!ending || ending != attachedSheet_) return;
  const std::shared_ptr<Window> sheet = ending;  // `ending` may be the member cleared below
  auto self = held(*this);
  // Both links are cleared before the completion runs, so the completion may begin another sheet
  // on this window. In that case the end notification below arrives after the new sheet is
  // attached.
  attachedSheet_.reset();
  sheet->sheetParent_.reset();
  auto completion = std::move(sheet->sheetCompletion_);
  // A moved-from std::function has an unspecified value, so it is emptied explicitly.
  sheet->sheetCompletion_ = nullptr;
  realize(WindowChange::sheet);
  sheet->realize(WindowChange::sheet);
  sheet->hideOrdered();
  if (completion) completion(response);
  tellDelegate(&WindowDelegate::windowDidEndSheet);
  post(NSWindowDidEndSheetNotification);
}

// ---------------------------------------------------------------- tabs

void Window::addTabbedWindow(const std::shared_ptr<Window>& window, WindowOrderingMode place) {
  auto self = held(*this);
  if (!window || window == self || !self) return;
  // The window leaves its former group first. If that is this same group, the call moves the tab
  // instead of listing it twice.
  if (window->tabGroup_) {
    std::erase_if(*window->tabGroup_, [&](const std::weak_ptr<Window>& tab) { return tab.lock() == window; });
  }
  // A new group starts with this window as its single entry. All members point to the same vector,
  // so a change through one is seen by the others.
  if (!tabGroup_) tabGroup_ = std::make_shared<std::vector<std::weak_ptr<Window>>>(1, self);
  auto& group = *tabGroup_;
  std::erase_if(group, [](const std::weak_ptr<Window>& tab) { return tab.expired(); });
  // Looked up after the erase, which would have invalidated the iterator. For tabs [A, B], adding
  // C to A gives [C, A, B] with `below` and [A, C, B] otherwise.
  auto at = std::find_if(group.begin(), group.end(), [&](const std::weak_ptr<Window>& tab) { return tab.lock() == self; });
  if (place != WindowOrderingMode::below && at != group.end()) ++at;
  group.insert(at, window);
  window->tabGroup_ = tabGroup_;
  if (visible_) window->showOrdered(place != WindowOrderingMode::below);
}

std::vector<std::shared_ptr<Window>> Window::tabbedWindows() const {
  std::vector<std::shared_ptr<Window>> result;
  if (!tabGroup_) return result;
  for (const auto& tab : *tabGroup_) {
    if (auto window = tab.lock()) result.push_back(std::move(window));
  }
  // A group with a single live window counts as having no tabs, so callers need only test for an
  // empty result.
  if (result.size() < 2) result.clear();
  return result;
}

void Window::newWindowForTab(const std::any&) {}

namespace {

/// The tab `step` places from `window` in its group (wrapping round); null
/// without tabs.
std::shared_ptr<Window> neighbouringTab(const Window& window, std::ptrdiff_t step) {
  const auto tabs = window.tabbedWindows();
  const auto at = std::find_if(tabs.begin(), tabs.end(), [&](const auto& tab) { return tab.get() == &window; });
  if (at == tabs.end()) return nullptr;
  const auto count = static_cast<std::ptrdiff_t>(tabs.size());
  // % keeps the sign of its left operand in C++, so count is added before the last %. With three
  // tabs, stepping back from index 0 gives (0 - 1 + 3) % 3 = 2, and stepping on from index 2 gives
  // (2 + 1 + 3) % 3 = 0.
  return tabs[static_cast<std::size_t>(((at - tabs.begin()) + step % count + count) % count)];
}

}  // namespace

void Window::selectNextTab(const std::any&) {
  // The action is recorded before anything is checked, so it is listed even when there is no tab
  // to move to.
  performedTabActions_.emplace_back("selectNextTab:");
  if (auto tab = neighbouringTab(*this, 1)) tab->makeKeyAndOrderFront();
}

void Window::selectPreviousTab(const std::any&) {
  performedTabActions_.emplace_back("selectPreviousTab:");
  if (auto tab = neighbouringTab(*this, -1)) tab->makeKeyAndOrderFront();
}

void Window::toggleTabOverview(const std::any&) {
  performedTabActions_.emplace_back("toggleTabOverview:");
  tabOverviewVisible_ = !tabOverviewVisible_;
}

void Window::mergeAllWindows(const std::any&) {
  performedTabActions_.emplace_back("mergeAllWindows:");
  auto self = held(*this);
  if (!self || tabbingMode_ == WindowTabbingMode::disallowed) return;
  auto last = self;
  // Merging continues after the last existing tab, and each merged window becomes the next anchor.
  // With tabs [A, B] and C and D to merge in that order, the result is [A, B, C, D].
  if (const auto tabs = tabbedWindows(); !tabs.empty()) last = tabs.back();
  for (const auto& other : WindowSystem::shared().windows()) {
    if (other == self || !other->isVisible() || other->isSheet() || other->parentWindow() ||
        other->tabbingMode() == WindowTabbingMode::disallowed) {
      continue;
    }
    // Read again on each turn because the group grows inside the loop; windows already in it keep
    // their place.
    const auto tabs = tabbedWindows();
    if (std::find(tabs.begin(), tabs.end(), other) != tabs.end()) continue;
    last->addTabbedWindow(other, WindowOrderingMode::above);
    last = other;
  }
}

void Window::moveTabToNewWindow(const std::any&) {
  performedTabActions_.emplace_back("moveTabToNewWindow:");
  auto self = held(*this);
  // A non-empty result also proves that tabGroup_ is set, which the dereference below relies on.
  if (!self || tabbedWindows().empty()) return;
  std::erase_if(*tabGroup_, [this](const std::weak_ptr<Window>& tab) {
    auto window = tab.lock();
    return !window || window.get() == this;
  });
  // Drops only this window's share; the remaining tabs keep the group.
  tabGroup_.reset();
  if (visible_) showOrdered(true);
}

void Window::toggleTabBar(const std::any&) {
  performedTabActions_.emplace_back("toggleTabBar:");
  tabBarToggled_ = !tabBarToggled_;
}

}  // namespace platform
