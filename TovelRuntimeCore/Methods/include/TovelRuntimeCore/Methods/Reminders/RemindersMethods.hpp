#pragma once
// The reminders family: the user's reminder lists and reminders through the
// reminder store (ReminderStoreService.hpp).
//
//   "reminders.status"             -> "not-determined" | "restricted" | "denied" | "full-access" | "write-only" | "unknown"
//   "reminders.requestAccess"      -> the status after the request
//   "reminders.getSources"         -> [source]
//   "reminders.getCalendars"       -> [calendar]
//   "reminders.getDefaultCalendar" -> calendar
//   "reminders.createCalendar"     {calendar: {title, sourceId?, color?}} -> calendar
//   "reminders.updateCalendar"     {id, patch: {title?, color?}} -> calendar
//   "reminders.deleteCalendar"     {id} -> null
//   "reminders.getReminders"       {limit, calendarIds?, completed?, dueStart?, dueEnd?} -> {reminders, truncated}
//   "reminders.getReminder"        {reference: {value}} -> reminder
//   "reminders.createReminder"     {reminder: {...}} -> reminder
//   "reminders.updateReminder"     {reference: {value}, patch: {...}} -> reminder
//   "reminders.deleteReminder"     {reference: {value}} -> null
//
// Each method first passes the app's "reminders" declaration: its usage and
// the operation ("read" or "write"; "reminders.status" only needs the
// capability; "reminders.requestAccess" checks "read" when the app declares
// it, else "write"). Then the parameters are checked (a missing or mistyped
// one fails with the method's one message), and the store does the work on
// its actor. Every failure is `executionFailed` with a bracketed capability
// or personal-data message. The calling window is not used.

#include <boost/json/value.hpp>

#include "Platform/Concurrency/Async.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethodFrame.hpp"

namespace tovel {

#define TOVEL_REMINDERS_METHOD(Type)                                                       \
  class Type final : public AppMethod {                                                    \
   public:                                                                                 \
    using AppMethod::AppMethod;                                                            \
                                                                                           \
   protected:                                                                              \
    platform::Async<boost::json::value> perform(const boost::json::object* params) override; \
  };

TOVEL_REMINDERS_METHOD(RemindersStatusMethod)
TOVEL_REMINDERS_METHOD(RemindersRequestAccessMethod)
TOVEL_REMINDERS_METHOD(RemindersGetSourcesMethod)
TOVEL_REMINDERS_METHOD(RemindersGetCalendarsMethod)
TOVEL_REMINDERS_METHOD(RemindersGetDefaultCalendarMethod)
TOVEL_REMINDERS_METHOD(RemindersCreateCalendarMethod)
TOVEL_REMINDERS_METHOD(RemindersUpdateCalendarMethod)
TOVEL_REMINDERS_METHOD(RemindersDeleteCalendarMethod)
TOVEL_REMINDERS_METHOD(RemindersGetRemindersMethod)
TOVEL_REMINDERS_METHOD(RemindersGetReminderMethod)
TOVEL_REMINDERS_METHOD(RemindersCreateReminderMethod)
TOVEL_REMINDERS_METHOD(RemindersUpdateReminderMethod)
TOVEL_REMINDERS_METHOD(RemindersDeleteReminderMethod)

#undef TOVEL_REMINDERS_METHOD

/// Registers the thirteen "reminders." methods, in the order above.
void registerRemindersMethods(NativeMethodRegistry& registry);

}  // namespace tovel
