#pragma once
// The notification methods of the "system." family: show, close, list and
// remove the app's system notifications through the shared
// `SystemNotificationManager` (TovelRuntimeCore/Notifications).

#include <string>
#include <string_view>
#include <utility>

#include <boost/json/value.hpp>

#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"

namespace tovel {

/// Declares a notification method: a value holding its wire name.
#define TOVEL_SYSTEM_NOTIFICATION_METHOD(Type, wireName)                                          \
  struct Type final : NativeMethod {                                                              \
    explicit Type(std::string name = wireName) : methodName(std::move(name)) {}                   \
    std::string methodName;                                                                       \
    std::string_view name() const override { return methodName; }                                 \
    platform::Async<boost::json::value> execute(const boost::json::object* params,                \
                                                platform::Window* window) override;               \
  }

/// "system.showNotification": `title` (required, may be empty), `body` or
/// else `message` (one required), and optional `id`, `subtitle`, `silent`,
/// `icon`, `sound`, `hasReply`, `replyPlaceholder`, `closeButtonText`,
/// `groupId`, `actions` (objects with a `text`).
TOVEL_SYSTEM_NOTIFICATION_METHOD(ShowNotificationMethod, "system.showNotification");
/// "system.closeNotification": `id` (required, not empty), `emitEvent` (default true).
TOVEL_SYSTEM_NOTIFICATION_METHOD(CloseNotificationMethod, "system.closeNotification");
/// "system.getNotificationHistory": the delivered notifications.
TOVEL_SYSTEM_NOTIFICATION_METHOD(GetNotificationHistoryMethod, "system.getNotificationHistory");
/// "system.removeNotifications": `ids` (required array of strings).
TOVEL_SYSTEM_NOTIFICATION_METHOD(RemoveNotificationsMethod, "system.removeNotifications");
/// "system.removeAllNotifications".
TOVEL_SYSTEM_NOTIFICATION_METHOD(RemoveAllNotificationsMethod, "system.removeAllNotifications");
/// "system.removeNotificationsByGroupId": `groupId` (required, may be empty).
TOVEL_SYSTEM_NOTIFICATION_METHOD(RemoveNotificationsByGroupIdMethod, "system.removeNotificationsByGroupId");

#undef TOVEL_SYSTEM_NOTIFICATION_METHOD

/// Registers the six notification methods, in the family's order.
void registerSystemNotificationMethods(NativeMethodRegistry& registry);

}  // namespace tovel
