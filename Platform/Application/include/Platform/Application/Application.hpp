#pragma once
// The application object of the running program, the running applications
// and the workspace that tracks which of them is active.
//
// `Application::shared()` is the installed application object: a desktop
// backend installs its own; otherwise it is a `HeadlessApplication`, whose
// activation succeeds at once unless a test says otherwise. Activation
// changes go through the workspace, which posts on its own notification
// centre "NSWorkspaceDidDeactivateApplicationNotification" for the
// application that stops being active and
// "NSWorkspaceDidActivateApplicationNotification" for the one that becomes
// active (user info: the `RunningApplication` under
// "NSWorkspaceApplicationKey"), and on the default centre
// "NSApplicationDidResignActiveNotification" and
// "NSApplicationDidBecomeActiveNotification" when the running program itself
// is concerned. Notifications are posted synchronously on the thread that
// made the change (the main thread, for the application object).

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Notifications/NotificationCenter.hpp"

namespace platform {

inline constexpr std::string_view NSWorkspaceDidActivateApplicationNotification =
    "NSWorkspaceDidActivateApplicationNotification";
inline constexpr std::string_view NSWorkspaceDidDeactivateApplicationNotification =
    "NSWorkspaceDidDeactivateApplicationNotification";
inline constexpr std::string_view NSWorkspaceApplicationKey = "NSWorkspaceApplicationKey";
inline constexpr std::string_view NSApplicationDidBecomeActiveNotification = "NSApplicationDidBecomeActiveNotification";
inline constexpr std::string_view NSApplicationDidResignActiveNotification = "NSApplicationDidResignActiveNotification";

/// How an application shows itself: in the Dock with a menu bar, as an
/// accessory without either, or not at all.
enum class ActivationPolicy : std::int64_t { regular = 0, accessory = 1, prohibited = 2 };

/// A running application, identified by object identity.
class RunningApplication {
 public:
  RunningApplication(std::optional<std::string> bundleIdentifier, int processIdentifier)
      : bundleIdentifier_(std::move(bundleIdentifier)), processIdentifier_(processIdentifier) {}

  /// The running program itself (its bundle identifier from the main bundle).
  static const std::shared_ptr<RunningApplication>& current();

  const std::optional<std::string>& bundleIdentifier() const { return bundleIdentifier_; }
  int processIdentifier() const { return processIdentifier_; }
  /// Whether it is the workspace's active application.
  bool isActive() const;

 private:
  std::optional<std::string> bundleIdentifier_;
  int processIdentifier_;
};

class Workspace {
 public:
  static Workspace& shared();

  const std::shared_ptr<NotificationCenter>& notificationCenter() const { return center_; }
  /// The active application, if any.
  std::shared_ptr<RunningApplication> frontmostApplication() const;
  /// Makes `application` the active one (see the top of this file); nothing
  /// happens when it already is. Null: no application stays active.
  void activate(const std::shared_ptr<RunningApplication>& application);

 private:
  Workspace();
  std::shared_ptr<NotificationCenter> center_;
  mutable std::mutex mutex_;
  std::shared_ptr<RunningApplication> frontmost_;
};

/// The program's application object. Used on the main thread.
class Application {
 public:
  virtual ~Application() = default;

  /// The installed application object (a headless one by default).
  static std::shared_ptr<Application> shared();
  /// Installs `application`; null restores a new headless one.
  static void install(std::shared_ptr<Application> application);

  virtual ActivationPolicy activationPolicy() const = 0;
  /// False when the system refuses the change (the policy stays).
  virtual bool setActivationPolicy(ActivationPolicy policy) = 0;
  /// Asks to become the active application.
  virtual void activateIgnoringOtherApps(bool flag) = 0;
  /// Lets `application` take activation from this one when it asks next.
  virtual void yieldActivationToApplication(const std::shared_ptr<RunningApplication>& application) = 0;
  /// Whether the running program is the active application.
  bool isActive() const { return RunningApplication::current()->isActive(); }
};

/// The application object where no desktop backend runs: the policy is
/// kept, and an activation request makes the program active at once, unless
/// a test asks for it to wait (`Activation::deferred`, finished by
/// `completePendingActivation`) or to be refused.
class HeadlessApplication final : public Application {
 public:
  enum class Activation { immediate, deferred, refused };

  explicit HeadlessApplication(ActivationPolicy policy = ActivationPolicy::regular) : policy_(policy) {}

  ActivationPolicy activationPolicy() const override;
  bool setActivationPolicy(ActivationPolicy policy) override;
  void activateIgnoringOtherApps(bool flag) override;
  void yieldActivationToApplication(const std::shared_ptr<RunningApplication>& application) override;

  /// How activation requests are answered from now on.
  void setActivation(Activation activation);
  /// Whether policy changes succeed from now on (true at first).
  void setPolicyChangesSucceed(bool succeed);
  /// Makes a deferred activation happen now; false when none is pending.
  bool completePendingActivation();

  int activationRequests() const;
  int activationYields() const;
  int policyChanges() const;

 private:
  mutable std::mutex mutex_;
  ActivationPolicy policy_;
  Activation activation_ = Activation::immediate;
  bool policyChangesSucceed_ = true;
  bool pendingActivation_ = false;
  int activationRequests_ = 0;
  int activationYields_ = 0;
  int policyChanges_ = 0;
};

}  // namespace platform
