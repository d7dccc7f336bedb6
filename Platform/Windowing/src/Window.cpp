#include "Platform/Windowing/Window.hpp"

#include "Platform/Notifications/NotificationCenter.hpp"

namespace platform {
namespace {

void postAbout(std::string_view name, const std::shared_ptr<Window>& window) {
  NotificationCenter::defaultCenter()->post(NotificationName(name), NotificationObject(window));
}

}  // namespace

WindowSystem& WindowSystem::shared() {
  static WindowSystem* shared = new WindowSystem;  // alive for the whole process
  return *shared;
}

std::shared_ptr<Window> WindowSystem::keyWindow() const {
  std::lock_guard lock(mutex_);
  return key_.lock();
}

std::shared_ptr<Window> WindowSystem::mainWindow() const {
  std::lock_guard lock(mutex_);
  return main_.lock();
}

void WindowSystem::setKeyWindow(const std::shared_ptr<Window>& window) {
  {
    std::lock_guard lock(mutex_);
    if (key_.lock() == window) return;
    key_ = window;
  }
  if (window) postAbout(NSWindowDidBecomeKeyNotification, window);
}

void WindowSystem::setMainWindow(const std::shared_ptr<Window>& window) {
  {
    std::lock_guard lock(mutex_);
    if (main_.lock() == window) return;
    main_ = window;
  }
  if (window) postAbout(NSWindowDidBecomeMainNotification, window);
}

void WindowSystem::resign(const Window& window) {
  std::lock_guard lock(mutex_);
  if (key_.lock().get() == &window) key_.reset();
  if (main_.lock().get() == &window) main_.reset();
}

CGRect HeadlessWindow::frame() const {
  std::lock_guard lock(mutex_);
  return frame_;
}

void HeadlessWindow::setFrame(CGRect frame, bool) {
  std::lock_guard lock(mutex_);
  frame_ = frame;
}

std::shared_ptr<Screen> HeadlessWindow::screen() const { return Screen::showingMostOf(frame()); }

bool HeadlessWindow::isVisible() const {
  std::lock_guard lock(mutex_);
  return visible_;
}

int HeadlessWindow::level() const {
  std::lock_guard lock(mutex_);
  return level_;
}

void HeadlessWindow::setLevel(int level) {
  std::lock_guard lock(mutex_);
  level_ = level;
}

void HeadlessWindow::makeKeyAndOrderFront() {
  setVisible(true);
  auto self = shared_from_this();
  if (canBecomeMain_) WindowSystem::shared().setMainWindow(self);
  WindowSystem::shared().setKeyWindow(self);
}

void HeadlessWindow::close() {
  {
    std::lock_guard lock(mutex_);
    visible_ = false;
    ++closes_;
  }
  WindowSystem::shared().resign(*this);
}

void HeadlessWindow::keyDown(const Event& event) {
  std::lock_guard lock(mutex_);
  keyEvents_.push_back(event);
}

std::shared_ptr<Responder> HeadlessWindow::firstResponder() const {
  std::lock_guard lock(mutex_);
  return firstResponder_.lock();
}

bool HeadlessWindow::makeFirstResponder(const std::shared_ptr<Responder>& responder) {
  const auto current = firstResponder();
  if (current == responder) return true;
  if (responder && !responder->acceptsFirstResponder()) return false;
  if (current && !current->resignFirstResponder()) return false;
  if (responder && !responder->becomeFirstResponder()) {
    std::lock_guard lock(mutex_);
    firstResponder_.reset();  // the old one has resigned already
    return false;
  }
  std::lock_guard lock(mutex_);
  firstResponder_ = responder;
  return true;
}

std::vector<Event> HeadlessWindow::receivedKeyEvents() const {
  std::lock_guard lock(mutex_);
  return keyEvents_;
}

int HeadlessWindow::closeCount() const {
  std::lock_guard lock(mutex_);
  return closes_;
}

void HeadlessWindow::setVisible(bool visible) {
  std::lock_guard lock(mutex_);
  visible_ = visible;
}

}  // namespace platform
