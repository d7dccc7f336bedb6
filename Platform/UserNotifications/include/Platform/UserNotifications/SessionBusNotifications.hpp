#pragma once
// The desktop's notification service ("org.freedesktop.Notifications" on the
// session bus) as a `UserNotificationBackend`.
//
// A notification becomes one Notify call: the title as summary, the subtitle
// as the body's first line (the body escaped where the service reads markup),
// the category's actions as action keys named by their identifiers with
// "default" for a click, a text-input action as "inline-reply" where the
// service offers it (left out elsewhere), "suppress-sound" for a silent one,
// "sound-name" for a named sound and the first attachment as "image-path".
// Only signals from the service instance that returned an id, for ids it
// returned, count: ActionInvoked and NotificationReplied become activations,
// NotificationClosed a close with its reason.
//
// Authorization: a service that owns the name or can be started counts as
// authorized; no bus or no service as denied.
//
// The bus is reached lazily from a thread of the backend's own, which does
// all of its I/O; results and events come back on the main actor. A lost
// connection is opened again at the next use.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "Platform/UserNotifications/UserNotifications.hpp"

namespace platform {

struct SessionBusNotificationOptions {
  /// The bus's address; absent: the user's session bus.
  std::optional<std::string> busAddress;
  /// The application name the service shows.
  std::string applicationName;
  /// How long a call to the service may take before it fails.
  std::chrono::milliseconds callTimeout{25000};
};

std::shared_ptr<UserNotificationBackend> makeSessionBusNotificationBackend(SessionBusNotificationOptions options);

}  // namespace platform
