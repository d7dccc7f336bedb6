#pragma once
// The records in which the calendar methods hand out events: one event or
// occurrence, the answer of an event query and that of an event creation.
//
//   CalendarEventsResultDTO result;
//   for (const platform::eventkit::Event& event : page.events) result.events.push_back(makeCalendarEventDTO(event));
//   result.truncated = page.truncated;

#include <optional>
#include <string>
#include <vector>

#include "Platform/Coding/Described.hpp"
#include "Platform/EventKit/EventKitTypes.hpp"
#include "Platform/Values/Date.hpp"
#include "Platform/Values/TimeZone.hpp"
#include "TovelRuntimeCore/Methods/Calendar/AlarmsAndLocations.hpp"
#include "TovelRuntimeCore/Methods/Calendar/CalendarItemReference.hpp"
#include "TovelRuntimeCore/Methods/Calendar/CalendarRecords.hpp"
#include "TovelRuntimeCore/Methods/Calendar/EventTimes.hpp"
#include "TovelRuntimeCore/Methods/Calendar/RecurrenceRules.hpp"
#include "TovelRuntimeCore/Methods/PersonalData/ExplicitNull.hpp"

namespace tovel {

struct CalendarEventDTO {
  CalendarItemReferenceDTO ref;
  ExplicitNull<std::string> externalId;
  std::string calendarId;
  std::string title;
  EventTimeDTO start;
  /// For an all-day event the day after its last day.
  EventTimeDTO end;
  ExplicitNull<std::string> location;
  ExplicitNull<StructuredLocationDTO> structuredLocation;
  ExplicitNull<std::string> notes;
  ExplicitNull<std::string> url;
  /// Instants with milliseconds in UTC.
  ExplicitNull<std::string> creationDate;
  ExplicitNull<std::string> lastModifiedDate;
  /// "busy", "free", "tentative", "unavailable", "not-supported" or "unknown".
  std::string availability;
  /// "none", "confirmed", "tentative", "canceled" or "unknown".
  std::string status;
  bool isDetached = false;
  ExplicitNull<std::string> occurrenceDate;
  ExplicitNull<std::string> birthdayContactId;
  ExplicitNull<CalendarParticipantDTO> organizer;
  std::vector<CalendarParticipantDTO> attendees;
  std::vector<CalendarAlarmDTO> alarms;
  std::vector<RecurrenceRuleDTO> recurrenceRules;
};
BOOST_DESCRIBE_STRUCT(CalendarEventDTO, (),
                      (ref, externalId, calendarId, title, start, end, location, structuredLocation, notes, url,
                       creationDate, lastModifiedDate, availability, status, isDetached, occurrenceDate,
                       birthdayContactId, organizer, attendees, alarms, recurrenceRules))

struct CalendarEventsResultDTO {
  std::vector<CalendarEventDTO> events;
  /// More events matched than the query's limit let through.
  bool truncated = false;
};
BOOST_DESCRIBE_STRUCT(CalendarEventsResultDTO, (), (events, truncated))

struct CreateEventResultDTO {
  /// Null when the saved event cannot be read back (write-only access).
  ExplicitNull<CalendarItemReferenceDTO> reference;
};
BOOST_DESCRIBE_STRUCT(CreateEventResultDTO, (), (reference))

/// The record of `event`. An event without a start date fails with
/// NOT_FOUND "The event has no start date."; one without an end ends at
/// its start; one without a calendar has the empty "calendarId".
CalendarEventDTO makeCalendarEventDTO(const platform::eventkit::Event& event);

/// A start or end time as records carry it. All-day: kind "date", the day
/// in the current zone (for an end, of one second later: the day after the
/// last day). Timed: kind "date-time", the wall-clock time in `timeZone`
/// (floating events: nothing, the current zone) and the zone's identifier.
EventTimeDTO eventTimeDTO(platform::Date date, bool isAllDay, bool isEnd,
                          const std::optional<platform::TimeZone>& timeZone);

/// Whether an event's occurrence date is the one a reference names: both
/// absent, or less than half a second apart.
bool occurrenceDatesMatch(std::optional<platform::Date> a, std::optional<platform::Date> b);

}  // namespace tovel
