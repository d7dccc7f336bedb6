/*
 * Holds the process-wide workspace state: the accessibility display flags and the frontmost
 * application, guarded by one mutex. Activation swaps the frontmost application under the lock,
 * then posts deactivation for the old one and activation for the new one with the lock released.
 * When either is this program, the key window also gives up or takes back its key status, and the
 * program's own notifications go to the default centre. The window that lost key status is
 * remembered weakly in between, so a closed window is not kept alive.
 */
#include "Platform/Application/Workspace.hpp"

#include <utility>

#include "Platform/Application/Application.hpp"

namespace platform {

Workspace::Workspace() : center_(std::make_shared<NotificationCenter>()) {}

Workspace& Workspace::shared() {
  static Workspace* shared = new Workspace;  // alive for the whole process
  return *shared;
}

bool Workspace::accessibilityDisplayShouldReduceMotion() const {
  std::lock_guard lock(mutex_);
  return reduceMotion_;
}

void Workspace::setAccessibilityDisplayShouldReduceMotion(bool reduceMotion) {
  std::lock_guard lock(mutex_);
  reduceMotion_ = reduceMotion;
}

bool Workspace::accessibilityDisplayShouldIncreaseContrast() const {
  std::lock_guard lock(mutex_);
  return increaseContrast_;
}

void Workspace::setAccessibilityDisplayShouldIncreaseContrast(bool increaseContrast) {
  std::lock_guard lock(mutex_);
  increaseContrast_ = increaseContrast;
}

bool Workspace::accessibilityDisplayShouldInvertColors() const {
  std::lock_guard lock(mutex_);
  return invertColors_;
}

void Workspace::setAccessibilityDisplayShouldInvertColors(bool invertColors) {
  std::lock_guard lock(mutex_);
  invertColors_ = invertColors;
}

bool Workspace::accessibilityDisplayShouldReduceTransparency() const {
  std::lock_guard lock(mutex_);
  return reduceTransparency_;
}

void Workspace::setAccessibilityDisplayShouldReduceTransparency(bool reduceTransparency) {
  std::lock_guard lock(mutex_);
  reduceTransparency_ = reduceTransparency;
}

bool Workspace::accessibilityDisplayShouldDifferentiateWithoutColor() const {
  std::lock_guard lock(mutex_);
  return differentiateWithoutColor_;
}

void Workspace::setAccessibilityDisplayShouldDifferentiateWithoutColor(bool differentiateWithoutColor) {
  std::lock_guard lock(mutex_);
  differentiateWithoutColor_ = differentiateWithoutColor;
}

std::shared_ptr<RunningApplication> Workspace::frontmostApplication() const {
  std::lock_guard lock(mutex_);
  return frontmost_;
}

void Workspace::activate(const std::shared_ptr<RunningApplication>& application) {
  std::shared_ptr<RunningApplication> previous;
  {
    std::lock_guard lock(mutex_);
    // Compares object identity, so activating the application that is already frontmost posts
    // nothing.
    if (frontmost_ == application) return;
    previous = std::exchange(frontmost_, application);
  }
  const auto& current = RunningApplication::current();
  // The program's own notifications carry its application object, when one
  // exists (none is made for them).
  const auto program = Application::existingShared();
  const NotificationObject programObject = program ? NotificationObject(program) : NotificationObject();
  // The mutex is not recursive and is free by now, so an observer may call back into the
  // workspace. Even during the deactivation notification it already reads the new frontmost
  // application.
  if (previous) {
    if (previous == current) resignKeyWindow();
    center_->post(NotificationName(NSWorkspaceDidDeactivateApplicationNotification), {},
                  UserInfo{{std::string(NSWorkspaceApplicationKey), previous}});
    if (previous == current) {
      NotificationCenter::defaultCenter()->post(NotificationName(NSApplicationDidResignActiveNotification), programObject);
    }
  }
  if (application) {
    center_->post(NotificationName(NSWorkspaceDidActivateApplicationNotification), {},
                  UserInfo{{std::string(NSWorkspaceApplicationKey), application}});
    if (application == current) {
      if (program) {
        program->unhideWithoutActivation();  // a hidden program shows itself when it becomes active
        program->endUserAttentionRequests();  // and stops asking for attention
      }
      // Tried before the notification so that observers normally find the key window in place. If
      // this succeeds, the remembered window is cleared and the call after the notification does
      // nothing.
      regainKeyWindow();
      NotificationCenter::defaultCenter()->post(NotificationName(NSApplicationDidBecomeActiveNotification), programObject);
      regainKeyWindow();  // one that hid with the deactivation shows again on the notification
    }
  }
}

void Workspace::resignKeyWindow() {
  const auto key = WindowSystem::shared().keyWindow();
  {
    std::lock_guard lock(mutex_);
    // With no key window this stores an empty reference, which drops a window remembered from an
    // earlier deactivation.
    resignedKeyWindow_ = key;
  }
  if (key) key->resignKey();
}

void Workspace::regainKeyWindow() {
  std::shared_ptr<Window> window;
  {
    std::lock_guard lock(mutex_);
    window = resignedKeyWindow_.lock();
  }
  // Leaving here keeps the remembered window, so a later call can still restore it once it is
  // visible. A window that became key meanwhile is not displaced.
  if (!window || !window->isVisible() || WindowSystem::shared().keyWindow()) return;
  {
    std::lock_guard lock(mutex_);
    resignedKeyWindow_.reset();
  }
  window->makeKeyWindow();
}

}  // namespace platform
