#pragma once
// A notification centre that calls plain functions: an observer registers a
// callback together with an opaque observer pointer, which the centre hands
// back on every delivery without owning it. Whoever registers must keep the
// observer alive until it is removed.
//
// Delivery is synchronous on the posting thread, in registration order; no
// lock is held while callbacks run. A registration removed before a post
// receives nothing from it. Registering the same observer, name and object
// twice makes two registrations; removal removes every match.

#include "Platform/Notifications/Notification.hpp"
#include "Platform/Values/UserInfo.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {

class CallbackNotificationCenter;

/// The callback: the centre, the observer pointer given at registration, the
/// notification's name, its sender (null when none) and its user info (null
/// when none).
using NotificationCallback = void (*)(CallbackNotificationCenter* center, void* observer,
                                      const NotificationName& name, const void* object, const UserInfo* userInfo);

class CallbackNotificationCenter {
 public:
  CallbackNotificationCenter() = default;
  CallbackNotificationCenter(const CallbackNotificationCenter&) = delete;
  CallbackNotificationCenter& operator=(const CallbackNotificationCenter&) = delete;

  /// The process's local centre.
  static CallbackNotificationCenter& localCenter();

  /// Calls `callback` with `observer` for notifications named `name` (every
  /// name when absent) from `object` (every sender when null).
  void addObserver(void* observer, NotificationCallback callback, std::optional<NotificationName> name,
                   const void* object);
  /// Removes the registrations of `observer` for `name` (every name when
  /// absent) and `object` (every sender filter when null).
  void removeObserver(const void* observer, const std::optional<NotificationName>& name, const void* object);
  void removeEveryObserver(const void* observer);

  void postNotification(const NotificationName& name, const void* object, const UserInfo* userInfo);

 private:
  struct Registration;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Registration>> registrations_;
};

}  // namespace platform
