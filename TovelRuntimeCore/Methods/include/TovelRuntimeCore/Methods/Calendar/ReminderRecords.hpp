#pragma once
// The records in which the reminders methods hand out reminders: one
// reminder, the answer of a reminder query, and the snapshot in which a
// fetched reminder travels from the fetch's worker back to the store.
//
//   std::optional<ReminderSnapshot> snapshot = makeReminderSnapshot(reminder);   // on the fetch's worker
//   ReminderDTO record = makeReminderDTO(reminder);                              // may throw

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Coding/Described.hpp"
#include "Platform/EventKit/EventKitTypes.hpp"
#include "Platform/Values/Calendar.hpp"
#include "Platform/Values/Date.hpp"
#include "Platform/Values/DateComponents.hpp"
#include "Platform/Values/TimeZone.hpp"
#include "TovelRuntimeCore/Methods/Calendar/AlarmsAndLocations.hpp"
#include "TovelRuntimeCore/Methods/Calendar/CalendarItemReference.hpp"
#include "TovelRuntimeCore/Methods/Calendar/EventTimes.hpp"
#include "TovelRuntimeCore/Methods/Calendar/RecurrenceRules.hpp"
#include "TovelRuntimeCore/Methods/PersonalData/ExplicitNull.hpp"

namespace tovel {

struct ReminderDTO {
  CalendarItemReferenceDTO ref;
  ExplicitNull<std::string> externalId;
  std::string calendarId;
  /// The empty string when the reminder has none.
  std::string title;
  ExplicitNull<std::string> location;
  ExplicitNull<std::string> notes;
  ExplicitNull<std::string> url;
  /// Instants with milliseconds in UTC.
  ExplicitNull<std::string> creationDate;
  ExplicitNull<std::string> lastModifiedDate;
  ExplicitNull<EventTimeDTO> start;
  ExplicitNull<EventTimeDTO> due;
  bool isCompleted = false;
  ExplicitNull<std::string> completionDate;
  /// 0 none, 1 highest ... 9 lowest.
  std::int64_t priority = 0;
  std::vector<CalendarAlarmDTO> alarms;
  std::vector<RecurrenceRuleDTO> recurrenceRules;
};
BOOST_DESCRIBE_STRUCT(ReminderDTO, (),
                      (ref, externalId, calendarId, title, location, notes, url, creationDate, lastModifiedDate,
                       start, due, isCompleted, completionDate, priority, alarms, recurrenceRules))

struct RemindersResultDTO {
  std::vector<ReminderDTO> reminders;
  /// More reminders matched than the query's limit let through.
  bool truncated = false;
};
BOOST_DESCRIBE_STRUCT(RemindersResultDTO, (), (reminders, truncated))

/// A fetched reminder as plain values, with what the query filters and
/// sorts by.
struct ReminderSnapshot {
  ReminderDTO dto;
  /// `resolveDueDate` of the due date components.
  std::optional<platform::Date> dueDate;
  bool isCompleted = false;
  /// The empty string when the reminder has none.
  std::string title;
  /// The reminder's calendar-item identifier.
  std::string identifier;
};

/// The record of `reminder`; throws when its reference cannot be written.
ReminderDTO makeReminderDTO(const platform::eventkit::Reminder& reminder);

/// A reminder's start or due date as records carry it: nothing without
/// components or without a year, month or day; kind "date" when the hour,
/// minute and second are all missing ("%04d-%02d-%02d"); else kind
/// "date-time" (a missing hour, minute or second as 0) with the components'
/// zone identifier or null. The components' own numbers, never converted.
std::optional<EventTimeDTO> eventTimeDTO(const std::optional<platform::DateComponents>& components);

/// The instant of due date components: in their calendar (Gregorian when
/// none) and their zone (the current zone when none). Nothing without
/// components or when the calendar cannot form a date.
std::optional<platform::Date> resolveDueDate(const std::optional<platform::DateComponents>& components);

/// `resolveDueDate` for many reminders at once: the Gregorian calendar and
/// the current zone are read when it is made, not for every reminder (each
/// costs more than resolving the date itself). Make one per batch, so that
/// a change of the current zone shows in the next.
class DueDateResolver {
 public:
  DueDateResolver();
  std::optional<platform::Date> operator()(const std::optional<platform::DateComponents>& components) const;

 private:
  platform::TimeZone currentZone_;
  platform::Calendar gregorian_;
};

/// The snapshot of `reminder`; nothing when its record cannot be built.
std::optional<ReminderSnapshot> makeReminderSnapshot(const platform::eventkit::Reminder& reminder);
/// The same, resolving the due date with `dueDates`.
std::optional<ReminderSnapshot> makeReminderSnapshot(const platform::eventkit::Reminder& reminder,
                                                     const DueDateResolver& dueDates);

}  // namespace tovel
