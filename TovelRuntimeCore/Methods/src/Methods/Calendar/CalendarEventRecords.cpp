/*
 * Builds the output record for a calendar event and holds the date rules that go with it.
 * makeCalendarEventDTO copies the plain fields, turns numeric codes into words and passes both
 * times through eventTimeDTO, while alarms, participants, locations and recurrence rules go to
 * their own converters. An event without a start date is refused.
 */
#include "TovelRuntimeCore/Methods/Calendar/CalendarEventRecords.hpp"

#include <cmath>

#include "Platform/Values/DateFormatter.hpp"
#include "TovelRuntimeCore/Methods/PersonalData/PersonalDataErrors.hpp"

namespace tovel {

namespace {

std::optional<std::string> eventInstantText(const std::optional<platform::Date>& date) {
  if (!date) return std::nullopt;
  return instantText(*date);
}

// The word not-supported can appear in a record, but parseEventAvailability does not accept it as
// input.
std::string eventAvailabilityWord(std::int64_t availability) {
  namespace ek = platform::eventkit;
  switch (availability) {
    case ek::eventAvailabilityBusy: return "busy";
    case ek::eventAvailabilityFree: return "free";
    case ek::eventAvailabilityTentative: return "tentative";
    case ek::eventAvailabilityUnavailable: return "unavailable";
    case ek::eventAvailabilityNotSupported: return "not-supported";
    default: return "unknown";
  }
}

std::string eventStatusWord(std::int64_t status) {
  namespace ek = platform::eventkit;
  switch (status) {
    case ek::eventStatusNone: return "none";
    case ek::eventStatusConfirmed: return "confirmed";
    case ek::eventStatusTentative: return "tentative";
    case ek::eventStatusCanceled: return "canceled";
    default: return "unknown";
  }
}

}  // namespace

// All-day times are plain dates in the current time zone, and timeZone is not used for them. With
// the added second, an event ending on the 3rd at 23:59:59 reports the 4th, so the end date is
// exclusive.
EventTimeDTO eventTimeDTO(platform::Date date, bool isAllDay, bool isEnd,
                          const std::optional<platform::TimeZone>& timeZone) {
  EventTimeDTO time;
  if (isAllDay) {
    // An all-day end is the last second of the last day; records name the day after.
    const platform::Date day = isEnd ? date.addingTimeInterval(1) : date;
    time.kind = "date";
    time.date = makeLocalDateFormatter("yyyy-MM-dd", platform::TimeZone::current()).stringFromDate(day);
    return time;
  }
  time.kind = "date-time";
  // The text carries no UTC offset. When a zone is given, its identifier is reported beside the
  // text; otherwise the current zone is used and timeZone stays unset.
  time.dateTime = makeLocalDateFormatter("yyyy-MM-dd'T'HH:mm:ss", timeZone.value_or(platform::TimeZone::current()))
                      .stringFromDate(date);
  if (timeZone) time.timeZone = timeZone->identifier();
  return time;
}

CalendarEventDTO makeCalendarEventDTO(const platform::eventkit::Event& event) {
  // Checked first because the start is dereferenced below and also stands in for a missing end.
  if (!event.startDate) throw personalDataError("NOT_FOUND", "The event has no start date.");
  CalendarEventDTO record;
  const std::string& identifier = event.eventIdentifier ? *event.eventIdentifier : event.calendarItemIdentifier;
  // The occurrence date is part of the reference, so two occurrences that share one identifier get
  // different references.
  record.ref = eventItemReference(identifier, event.occurrenceDate);
  record.externalId = event.calendarItemExternalIdentifier;
  if (event.calendar) record.calendarId = event.calendar->calendarIdentifier;
  record.title = event.title.value_or("");
  const std::optional<platform::TimeZone> zone = event.isAllDay ? std::nullopt : event.timeZone;
  record.start = eventTimeDTO(*event.startDate, event.isAllDay, false, zone);
  record.end = eventTimeDTO(event.endDate.value_or(*event.startDate), event.isAllDay, true, zone);
  record.location = event.location;
  if (event.structuredLocation) record.structuredLocation = structuredLocationDTO(*event.structuredLocation);
  record.notes = event.notes;
  if (event.url) record.url = event.url->absoluteString();
  record.creationDate = eventInstantText(event.creationDate);
  record.lastModifiedDate = eventInstantText(event.lastModifiedDate);
  record.availability = eventAvailabilityWord(event.availability);
  record.status = eventStatusWord(event.status);
  record.isDetached = event.isDetached;
  record.occurrenceDate = eventInstantText(event.occurrenceDate);
  record.birthdayContactId = event.birthdayContactIdentifier;
  if (event.organizer) record.organizer = participantDTO(*event.organizer);
  for (const platform::eventkit::Participant& attendee : event.attendees) record.attendees.push_back(participantDTO(attendee));
  for (const platform::eventkit::Alarm& alarm : event.alarms) record.alarms.push_back(alarmDTO(alarm));
  for (const platform::eventkit::RecurrenceRule& rule : event.recurrenceRules) {
    record.recurrenceRules.push_back(recurrenceRuleDTO(rule));
  }
  return record;
}

// Two dates match when they are less than half a second apart: a gap of 0.4 matches, 0.5 does not.
// Two absent dates also match, but an absent one never matches a present one.
bool occurrenceDatesMatch(std::optional<platform::Date> a, std::optional<platform::Date> b) {
  if (a && b) return std::fabs(a->timeIntervalSince(*b)) < 0.5;
  return !a && !b;
}

}  // namespace tovel
