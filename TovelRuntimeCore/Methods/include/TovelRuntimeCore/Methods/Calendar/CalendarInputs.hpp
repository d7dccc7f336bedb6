#pragma once
// The parameters of the calendar-writing methods as typed inputs, and the
// coded texts they carry: a colour, an event availability and the span of a
// change to a recurring event. The decoders check the parameters' shape;
// the store checks what the values mean when it applies them.
//
//   const CalendarCreateEventInput input = decodeCalendarCreateEventInput(params);
//   const platform::eventkit::Span span = parseEventSpan("future-events");

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "Platform/Color/Color.hpp"
#include "Platform/EventKit/EventKitTypes.hpp"
#include "TovelRuntimeCore/Methods/Calendar/AlarmsAndLocations.hpp"
#include "TovelRuntimeCore/Methods/Calendar/EventTimes.hpp"
#include "TovelRuntimeCore/Methods/Calendar/RecurrenceRules.hpp"

namespace tovel {

/// A calendar (or reminder list) to create.
struct CalendarInput {
  /// Unchanged; the store refuses an empty or blank one.
  std::string title;
  std::optional<std::string> sourceId;
  /// Colour text for `parseCalendarColor`.
  std::optional<std::string> color;
};

/// A new event.
struct CalendarCreateEventInput {
  std::string title;
  EventTimeInput start;
  EventTimeInput end;
  /// Nothing: the store's default calendar for new events.
  std::optional<std::string> calendarId;
  std::optional<std::string> location;
  std::optional<StructuredLocationInput> structuredLocation;
  std::optional<std::string> notes;
  std::optional<std::string> url;
  /// Availability text for `parseEventAvailability`.
  std::optional<std::string> availability;
  std::vector<CalendarAlarmInput> alarms;
  std::vector<RecurrenceRuleInput> recurrenceRules;
};

/// A change to an event: an absent field leaves that property as it is.
struct CalendarUpdateEventInput {
  /// The "value" of the event's reference.
  std::string reference;
  /// Span text for `parseEventSpan`.
  std::string span;
  std::optional<std::string> title;
  std::optional<EventTimeInput> start;
  std::optional<EventTimeInput> end;
  std::optional<std::string> calendarId;
  std::optional<std::string> location;
  std::optional<StructuredLocationInput> structuredLocation;
  std::optional<std::string> notes;
  std::optional<std::string> url;
  std::optional<std::string> availability;
  /// Present: the new full list (empty: remove them all).
  std::optional<std::vector<CalendarAlarmInput>> alarms;
  std::optional<std::vector<RecurrenceRuleInput>> recurrenceRules;
  /// Names of fields to clear; the store says which it accepts.
  std::set<std::string> clearFields;
};

/// "calendar": {"title", "sourceId", "color"}; without the object or its
/// string title, VALIDATION_FAILED "Calendar input and title are required."
CalendarInput decodeCalendarInput(const boost::json::object* params);

/// "event": a non-empty object with a string "title" (else VALIDATION_FAILED
/// "event and title are required."), then "start", "end", the optional
/// strings, "structuredLocation", "alarms" and "recurrenceRules", each
/// failing with its reader's error.
CalendarCreateEventInput decodeCalendarCreateEventInput(const boost::json::object* params);

/// "reference": {"value": text}, "span": text and "patch": object (else
/// VALIDATION_FAILED "reference, patch, and span are required."); the
/// patch's members as for a new event, each optional. "alarms" or
/// "recurrenceRules" null give the empty list; "clearFields" counts only
/// as an array of strings.
CalendarUpdateEventInput decodeCalendarUpdateEventInput(const boost::json::object* params);


/// "#RRGGBB" (hexadecimal digits of either case) as an opaque colour in the
/// generic RGB space; any other text fails with VALIDATION_FAILED "color
/// must use #RRGGBB."
platform::Color parseCalendarColor(std::string_view text);

/// "busy", "free", "tentative" or "unavailable", exactly, as the store's
/// availability; otherwise VALIDATION_FAILED "Unknown event availability."
std::int64_t parseEventAvailability(std::string_view text);

/// "this-event" or "future-events", exactly; otherwise VALIDATION_FAILED
/// "Unknown recurring-event span."
platform::eventkit::Span parseEventSpan(std::string_view text);

}  // namespace tovel
