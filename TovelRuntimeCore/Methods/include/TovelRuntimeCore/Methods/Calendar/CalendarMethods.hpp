#pragma once
// The calendar family: the user's calendars and events through the calendar
// store (CalendarStoreService.hpp).
//
//   "calendar.status"             -> "not-determined" | "restricted" | "denied" | "full-access" | "write-only" | "unknown"
//   "calendar.requestAccess"      {level: "write-only" | "full"} -> the status after the request
//   "calendar.getSources"         -> [source]
//   "calendar.getCalendars"       -> [calendar]
//   "calendar.getDefaultCalendar" -> calendar
//   "calendar.createCalendar"     {calendar: {title, sourceId?, color?}} -> calendar
//   "calendar.updateCalendar"     {id, patch: {title?, color?}} -> calendar
//   "calendar.deleteCalendar"     {id} -> null
//   "calendar.getEvents"          {start, end, limit, calendarIds?} -> {events, truncated}
//   "calendar.getEvent"           {reference: {value}} -> event
//   "calendar.createEvent"        {event: {...}} -> {reference: {value} | null}
//   "calendar.updateEvent"        {reference: {value}, span, patch: {...}} -> event
//   "calendar.deleteEvent"        {reference: {value}, span} -> null
//
// Each method first passes the app's "calendar" declaration: its usage, the
// operation ("read" or "write") and the access level the method needs
// ("calendar.status" only needs the capability; "calendar.requestAccess"
// reads its level first, as the check depends on it; "calendar.createEvent"
// checks the level the app declares, so either level may create). Then the
// parameters are checked (a missing or mistyped one fails with the method's
// one message), and the store does the work on its actor. Every failure is
// `executionFailed` with a bracketed capability or personal-data message.
// The calling window is not used.

#include <boost/json/value.hpp>

#include "Platform/Concurrency/Async.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethodFrame.hpp"

namespace tovel {

#define TOVEL_CALENDAR_METHOD(Type)                                                        \
  class Type final : public AppMethod {                                                    \
   public:                                                                                 \
    using AppMethod::AppMethod;                                                            \
                                                                                           \
   protected:                                                                              \
    platform::Async<boost::json::value> perform(const boost::json::object* params) override; \
  };

TOVEL_CALENDAR_METHOD(CalendarStatusMethod)
TOVEL_CALENDAR_METHOD(CalendarRequestAccessMethod)
TOVEL_CALENDAR_METHOD(CalendarGetSourcesMethod)
TOVEL_CALENDAR_METHOD(CalendarGetCalendarsMethod)
TOVEL_CALENDAR_METHOD(CalendarGetDefaultCalendarMethod)
TOVEL_CALENDAR_METHOD(CalendarCreateCalendarMethod)
TOVEL_CALENDAR_METHOD(CalendarUpdateCalendarMethod)
TOVEL_CALENDAR_METHOD(CalendarDeleteCalendarMethod)
TOVEL_CALENDAR_METHOD(CalendarGetEventsMethod)
TOVEL_CALENDAR_METHOD(CalendarGetEventMethod)
TOVEL_CALENDAR_METHOD(CalendarCreateEventMethod)
TOVEL_CALENDAR_METHOD(CalendarUpdateEventMethod)
TOVEL_CALENDAR_METHOD(CalendarDeleteEventMethod)

#undef TOVEL_CALENDAR_METHOD

/// Registers the thirteen "calendar." methods, in the order above.
void registerCalendarMethods(NativeMethodRegistry& registry);

}  // namespace tovel
