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
//
// Running applications of other processes are found by bundle identifier:
// a process whose executable lies directly in a bundle's "Contents/MacOS/"
// folder is an application of that bundle, identified by the bundle's
// "CFBundleIdentifier". Each is watched until its process ends; it then
// reports itself terminated, and observers of its key "terminated" (new
// value: true) are told on the thread that noticed the end.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/Objects/KeyValueObject.hpp"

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

inline constexpr std::string_view NSRunningApplicationTerminatedKey = "terminated";

/// A running application, identified by object identity (one object per
/// process found). Key-value coding: "terminated" (a boolean, read-only).
class RunningApplication : public KeyValueObject {
 public:
  /// An application described by the caller; nothing watches its process.
  RunningApplication(std::optional<std::string> bundleIdentifier, int processIdentifier,
                     std::optional<std::filesystem::path> bundlePath = std::nullopt);
  ~RunningApplication() override;

  /// The running program itself (its bundle identifier from the main bundle).
  static const std::shared_ptr<RunningApplication>& current();

  /// The running applications whose bundle has `bundleIdentifier` (see the
  /// top of this file), the running program among them when it is one;
  /// processes that ended meanwhile may still be listed, reporting
  /// themselves terminated soon. Processes of other users, whose executable
  /// cannot be read, are not found.
  static std::vector<std::shared_ptr<RunningApplication>> runningApplicationsWithBundleIdentifier(
      std::string_view bundleIdentifier);

  const std::optional<std::string>& bundleIdentifier() const { return bundleIdentifier_; }
  int processIdentifier() const { return processIdentifier_; }
  /// The bundle's folder, when known.
  const std::optional<std::filesystem::path>& bundlePath() const { return bundlePath_; }
  /// Whether it is the workspace's active application.
  bool isActive() const;
  /// Whether its process has ended.
  virtual bool isTerminated() const;

 protected:
  /// Records that the process has ended and tells the observers of
  /// "terminated"; later calls do nothing.
  void markTerminated();

 private:
  struct Watch;
  friend struct Watch;

  std::optional<std::string> bundleIdentifier_;
  int processIdentifier_;
  std::optional<std::filesystem::path> bundlePath_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> announced_{false};
  std::unique_ptr<Watch> watch_;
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
