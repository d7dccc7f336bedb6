#pragma once
// The system-preferences notification methods: an app posts notifications
// to, and listens on, three centres:
//
//   "distributed"  DistributedNotificationCenter::defaultCenter() (the
//                  session bus once the app installed it: every process of
//                  the user)
//   "local"        the process's default NotificationCenter
//   "workspace"    the shared Workspace's notification centre
//
//   "systemPreferences.post{,Local,Workspace}Notification"
//       {event, userInfo?, deliverImmediately? (distributed only)} -> true
//   "systemPreferences.subscribe{,Local,Workspace}Notification"
//       {event? (string or null: every name), subscriptionId?} -> the id
//   "systemPreferences.unsubscribe{,Local,Workspace}Notification" {id} -> true
//
// Every notification a subscription matches goes to the backend (never to a
// page) as "notify:systemPreferences:notification" with {"subscriptionId",
// "center", "event", "userInfo", "object"?}; "object" is there only when
// the notification's object is a text. One counter hands out ids for all
// three centres; a requested id is used as given and moves the counter past
// it. Subscribing with an id that is registered on that centre already ends
// the earlier registration first. The largest 64-bit id is refused (nothing
// could follow it). User info crosses as JSON: posted numbers become
// doubles, nulls stay null (also across the session bus); received values
// are turned back into JSON (dates as milliseconds since 1970, data as
// base64, URLs as their text). A post the session bus cannot carry (over
// its message size) is dropped and logged by the bus; the method still
// answers true. Subscriptions last until they are ended or the process
// ends. Everything runs on the main actor.

#include "TovelRuntimeCore/Methods/App/AppMethodFrame.hpp"

namespace tovel {

#define TOVEL_SYSTEM_PREFERENCES_NOTIFICATION_METHOD(Type)                              \
  class Type final : public AppMethod {                                                    \
   public:                                                                                 \
    using AppMethod::AppMethod;                                                            \
                                                                                           \
   protected:                                                                              \
    platform::Async<boost::json::value> perform(const boost::json::object* params) override; \
  };

TOVEL_SYSTEM_PREFERENCES_NOTIFICATION_METHOD(SystemPreferencesPostNotificationMethod)
TOVEL_SYSTEM_PREFERENCES_NOTIFICATION_METHOD(SystemPreferencesPostLocalNotificationMethod)
TOVEL_SYSTEM_PREFERENCES_NOTIFICATION_METHOD(SystemPreferencesPostWorkspaceNotificationMethod)
TOVEL_SYSTEM_PREFERENCES_NOTIFICATION_METHOD(SystemPreferencesSubscribeNotificationMethod)
TOVEL_SYSTEM_PREFERENCES_NOTIFICATION_METHOD(SystemPreferencesSubscribeLocalNotificationMethod)
TOVEL_SYSTEM_PREFERENCES_NOTIFICATION_METHOD(SystemPreferencesSubscribeWorkspaceNotificationMethod)
TOVEL_SYSTEM_PREFERENCES_NOTIFICATION_METHOD(SystemPreferencesUnsubscribeNotificationMethod)
TOVEL_SYSTEM_PREFERENCES_NOTIFICATION_METHOD(SystemPreferencesUnsubscribeLocalNotificationMethod)
TOVEL_SYSTEM_PREFERENCES_NOTIFICATION_METHOD(SystemPreferencesUnsubscribeWorkspaceNotificationMethod)

#undef TOVEL_SYSTEM_PREFERENCES_NOTIFICATION_METHOD

/// The event every matched notification sends to the backend.
inline constexpr std::string_view systemPreferencesNotificationEventName = "notify:systemPreferences:notification";

/// Registers the nine methods: post, subscribe, unsubscribe, each for the
/// distributed, local and workspace centre, in that order.
void registerSystemPreferencesNotificationMethods(NativeMethodRegistry& registry);

}  // namespace tovel
