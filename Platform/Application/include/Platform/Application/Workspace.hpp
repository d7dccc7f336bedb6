#pragma once
// The workspace: which running application is active. Activation changes
// post on the workspace's own notification centre
// "NSWorkspaceDidDeactivateApplicationNotification" for the application that
// stops being active and "NSWorkspaceDidActivateApplicationNotification" for
// the one that becomes active (user info: the `RunningApplication` under
// "NSWorkspaceApplicationKey"), and on the default centre
// "NSApplicationDidResignActiveNotification" and
// "NSApplicationDidBecomeActiveNotification" when the running program itself
// is concerned (object: the shared application object, when it exists).
// Notifications are posted synchronously on the thread that made the change.

#include <memory>
#include <mutex>
#include <string_view>

#include "Platform/Notifications/NotificationCenter.hpp"

namespace platform {

class RunningApplication;

inline constexpr std::string_view NSWorkspaceDidActivateApplicationNotification =
    "NSWorkspaceDidActivateApplicationNotification";
inline constexpr std::string_view NSWorkspaceDidDeactivateApplicationNotification =
    "NSWorkspaceDidDeactivateApplicationNotification";
inline constexpr std::string_view NSWorkspaceApplicationKey = "NSWorkspaceApplicationKey";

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

}  // namespace platform
