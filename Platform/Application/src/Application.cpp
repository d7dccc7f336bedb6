#include "Platform/Application/Application.hpp"

#include <unistd.h>

#include "Platform/Foundation/Bundle.hpp"
#include "Platform/InstalledBackend.hpp"

namespace platform {

const std::shared_ptr<RunningApplication>& RunningApplication::current() {
  static const auto* itself = new std::shared_ptr<RunningApplication>(std::make_shared<RunningApplication>(
      Bundle::main()->bundleIdentifier(), static_cast<int>(::getpid()),
      Bundle::main()->isStructured() ? std::optional<std::filesystem::path>(Bundle::main()->bundlePath())
                                     : std::nullopt));
  return *itself;
}

bool RunningApplication::isActive() const { return Workspace::shared().frontmostApplication().get() == this; }

Workspace::Workspace() : center_(std::make_shared<NotificationCenter>()) {}

Workspace& Workspace::shared() {
  static Workspace* shared = new Workspace;  // alive for the whole process
  return *shared;
}

std::shared_ptr<RunningApplication> Workspace::frontmostApplication() const {
  std::lock_guard lock(mutex_);
  return frontmost_;
}

void Workspace::activate(const std::shared_ptr<RunningApplication>& application) {
  std::shared_ptr<RunningApplication> previous;
  {
    std::lock_guard lock(mutex_);
    if (frontmost_ == application) return;
    previous = std::exchange(frontmost_, application);
  }
  const auto& current = RunningApplication::current();
  if (previous) {
    center_->post(NotificationName(NSWorkspaceDidDeactivateApplicationNotification), {},
                  UserInfo{{std::string(NSWorkspaceApplicationKey), previous}});
    if (previous == current) NotificationCenter::defaultCenter()->post(NotificationName(NSApplicationDidResignActiveNotification));
  }
  if (application) {
    center_->post(NotificationName(NSWorkspaceDidActivateApplicationNotification), {},
                  UserInfo{{std::string(NSWorkspaceApplicationKey), application}});
    if (application == current) NotificationCenter::defaultCenter()->post(NotificationName(NSApplicationDidBecomeActiveNotification));
  }
}

std::shared_ptr<Application> Application::shared() {
  return InstalledBackend<Application, HeadlessApplication>::current();
}

void Application::install(std::shared_ptr<Application> application) {
  InstalledBackend<Application, HeadlessApplication>::install(std::move(application));
}

ActivationPolicy HeadlessApplication::activationPolicy() const {
  std::lock_guard lock(mutex_);
  return policy_;
}

bool HeadlessApplication::setActivationPolicy(ActivationPolicy policy) {
  std::lock_guard lock(mutex_);
  ++policyChanges_;
  if (!policyChangesSucceed_) return false;
  policy_ = policy;
  return true;
}

void HeadlessApplication::activateIgnoringOtherApps(bool) {
  {
    std::lock_guard lock(mutex_);
    ++activationRequests_;
    if (activation_ == Activation::refused) return;
    if (activation_ == Activation::deferred) {
      pendingActivation_ = true;
      return;
    }
  }
  Workspace::shared().activate(RunningApplication::current());
}

void HeadlessApplication::yieldActivationToApplication(const std::shared_ptr<RunningApplication>&) {
  std::lock_guard lock(mutex_);
  ++activationYields_;
}

void HeadlessApplication::setActivation(Activation activation) {
  std::lock_guard lock(mutex_);
  activation_ = activation;
}

void HeadlessApplication::setPolicyChangesSucceed(bool succeed) {
  std::lock_guard lock(mutex_);
  policyChangesSucceed_ = succeed;
}

bool HeadlessApplication::completePendingActivation() {
  {
    std::lock_guard lock(mutex_);
    if (!std::exchange(pendingActivation_, false)) return false;
  }
  Workspace::shared().activate(RunningApplication::current());
  return true;
}

int HeadlessApplication::activationRequests() const {
  std::lock_guard lock(mutex_);
  return activationRequests_;
}

int HeadlessApplication::activationYields() const {
  std::lock_guard lock(mutex_);
  return activationYields_;
}

int HeadlessApplication::policyChanges() const {
  std::lock_guard lock(mutex_);
  return policyChanges_;
}

}  // namespace platform
