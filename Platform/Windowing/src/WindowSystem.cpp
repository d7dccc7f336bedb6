/*
 * Keeps two lists of plain window pointers, the known windows and their front-to-back order, plus
 * the key and the main window. Since the pointers own nothing, a released window must be
 * unregistered; lookups return owning pointers from held() and pass over windows without an owner.
 * A change of key or main calls the window's own method, then its delegate, then posts the
 * notification. The application's activation notifications drive hiding and showing again.
 */
#include <algorithm>
#include <string_view>

#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/Windowing/Window.hpp"
#include "Platform/Windowing/WindowBackend.hpp"
#include "WindowSupport.hpp"

namespace platform {

using window_detail::held;

namespace {

// The application's activation notifications (posted by the application
// object, which sits above the windows).
constexpr std::string_view applicationDidBecomeActive = "NSApplicationDidBecomeActiveNotification";
constexpr std::string_view applicationDidResignActive = "NSApplicationDidResignActiveNotification";

}  // namespace

WindowSystem& WindowSystem::shared() {
  // Never deleted, so the `this` captured by the observers below stays valid until the process
  // ends.
  static WindowSystem* shared = new WindowSystem;  // alive for the whole process
  return *shared;
}

WindowSystem::WindowSystem() {
  auto center = NotificationCenter::defaultCenter();
  center->addObserver(NotificationName(applicationDidResignActive), {},
                      [this](const Notification&) { applicationActiveChanged(false); });
  center->addObserver(NotificationName(applicationDidBecomeActive), {},
                      [this](const Notification&) { applicationActiveChanged(true); });
  window_detail::listWindowsInWindowServer();
}

std::shared_ptr<Window> WindowSystem::keyWindow() const { return key_ ? held(*key_) : nullptr; }

std::shared_ptr<Window> WindowSystem::mainWindow() const { return main_ ? held(*main_) : nullptr; }

std::vector<std::shared_ptr<Window>> WindowSystem::windows() const {
  std::vector<std::shared_ptr<Window>> result;
  for (Window* window : windows_) {
    if (auto owned = held(*window)) result.push_back(std::move(owned));
  }
  return result;
}

std::vector<std::shared_ptr<Window>> WindowSystem::orderedWindows() const {
  std::vector<Window*> order = order_;
  // The sort is stable, so windows of one level keep their order: A, B, C at levels 0, 3, 0 become
  // B, A, C. It works on a copy; order_ itself stays unsorted by level.
  std::stable_sort(order.begin(), order.end(), [](Window* a, Window* b) { return a->level_ > b->level_; });
  std::vector<std::shared_ptr<Window>> result;
  for (Window* window : order) {
    auto owned = held(*window);
    if (owned && window->visible_) result.push_back(std::move(owned));
  }
  return result;
}

std::shared_ptr<Window> WindowSystem::windowWithNumber(std::int64_t number) const {
  for (Window* window : windows_) {
    if (window->windowNumber_ == number) return held(*window);
  }
  return nullptr;
}

void WindowSystem::addWindow(Window& window) {
  if (std::find(windows_.begin(), windows_.end(), &window) == windows_.end()) windows_.push_back(&window);
}

// Leaves the order, key and main alone, unlike unregisterWindow.
void WindowSystem::removeWindow(const Window& window) { std::erase(windows_, &window); }

void WindowSystem::registerWindow(Window& window) { windows_.push_back(&window); }

void WindowSystem::unregisterWindow(Window& window) {
  // Released: nothing about it can be posted or told any more.
  std::erase(windows_, &window);
  std::erase(order_, &window);
  if (key_ == &window) key_ = nullptr;
  if (main_ == &window) main_ = nullptr;
}

// The front is the beginning of order_. Without `relativeTo` the window goes to the very front or
// back; a `relativeTo` that isn't in the order sends it to the back.
void WindowSystem::place(Window& window, bool above, Window* relativeTo) {
  const auto before = std::find(order_.begin(), order_.end(), &window);
  const bool listed = before != order_.end();
  // Taken before the erase, which invalidates `before`.
  const std::size_t oldIndex = static_cast<std::size_t>(before - order_.begin());
  if (listed) order_.erase(before);
  auto at = above ? order_.begin() : order_.end();
  if (relativeTo) {
    at = std::find(order_.begin(), order_.end(), relativeTo);
    if (!above && at != order_.end()) ++at;
  }
  const std::size_t newIndex = static_cast<std::size_t>(at - order_.begin());
  order_.insert(at, &window);
  // Both indexes count the other windows in front, so equal ones mean nothing moved: placing the
  // front window in front again gives 0 and 0 and realizes nothing.
  if (!listed || newIndex != oldIndex) window.realize(WindowChange::order);
}

void WindowSystem::changeKey(Window* window) {
  if (key_ == window) return;
  Window* old = key_;
  // Keeps both windows alive through the callbacks below, which may drop their last other owner.
  auto oldHeld = old ? held(*old) : nullptr;
  auto newHeld = window ? held(*window) : nullptr;
  key_ = window;
  if (window && window->visible_) bringToFront(*window);
  if (old) {
    old->resignKeyWindow();
    old->tellDelegate(&WindowDelegate::windowDidResignKey);
    old->post(NSWindowDidResignKeyNotification);
    old->realize(WindowChange::key);
  }
  // The old window's callbacks may have changed the key window again; then this one must not be
  // told it became key.
  if (window && key_ == window) {
    window->becomeKeyWindow();
    window->tellDelegate(&WindowDelegate::windowDidBecomeKey);
    window->post(NSWindowDidBecomeKeyNotification);
    window->realize(WindowChange::key);
  }
}

// Same order and guards as changeKey, but the window is neither brought to front nor realized.
void WindowSystem::changeMain(Window* window) {
  if (main_ == window) return;
  Window* old = main_;
  auto oldHeld = old ? held(*old) : nullptr;
  auto newHeld = window ? held(*window) : nullptr;
  main_ = window;
  if (old) {
    old->resignMainWindow();
    old->tellDelegate(&WindowDelegate::windowDidResignMain);
    old->post(NSWindowDidResignMainNotification);
  }
  if (window && main_ == window) {
    window->becomeMainWindow();
    window->tellDelegate(&WindowDelegate::windowDidBecomeMain);
    window->post(NSWindowDidBecomeMainNotification);
  }
}

void WindowSystem::applicationActiveChanged(bool active) {
  // windows() returns a copy, so hiding or showing may alter windows_ during the loop.
  for (const auto& window : windows()) {
    if (!active && window->hidesOnDeactivate_ && window->visible_) {
      window->hideOrdered();
      // Marks what was hidden here, so that activation doesn't show windows that were already
      // hidden.
      window->hiddenByDeactivation_ = true;
    } else if (active && window->hiddenByDeactivation_) {
      window->showOrdered(true);
    }
  }
}

}  // namespace platform
