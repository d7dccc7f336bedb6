/*
 * Turns a platform reminder into a plain record for callers, and into a snapshot that pairs the
 * record with a due instant. Date components take two paths: eventTimeDTO writes them as text,
 * keeping a date apart from a date-time, while DueDateResolver works out the moment they stand
 * for. A resolver reads the current zone and locale once, at construction, so a caller with many
 * reminders can build one and pass it to each makeReminderSnapshot call.
 */
#include "TovelRuntimeCore/Methods/Calendar/ReminderRecords.hpp"

#include <cstdio>
#include <exception>

#include "Platform/Values/Calendar.hpp"

namespace tovel {

// Year, month and day are all needed, else there is no time at all. 2025, 3, 7 with no time parts
// gives the date "2025-03-07"; the same with only hour 9 gives the date-time
// "2025-03-07T09:00:00".
std::optional<EventTimeDTO> eventTimeDTO(const std::optional<platform::DateComponents>& components) {
  if (!components || !components->year || !components->month || !components->day) return std::nullopt;
  const platform::DateComponents& parts = *components;
  // Wide enough for six signed ints and the separators, so nothing is cut.
  char text[96];
  EventTimeDTO time;
  if (!parts.hour && !parts.minute && !parts.second) {
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", *parts.year, *parts.month, *parts.day);
    time.kind = "date";
    time.date = text;
    return time;
  }
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", *parts.year, *parts.month, *parts.day,
                parts.hour.value_or(0), parts.minute.value_or(0), parts.second.value_or(0));
  time.kind = "date-time";
  time.dateTime = text;
  // Without a zone the field stays unset, which marks the time as floating.
  if (parts.timeZone) time.timeZone = parts.timeZone->identifier();
  return time;
}

std::optional<platform::Date> resolveDueDate(const std::optional<platform::DateComponents>& components) {
  if (!components) return std::nullopt;
  return DueDateResolver()(components);
}

// gregorian_ is built from currentZone_, so the class must declare currentZone_ first.
DueDateResolver::DueDateResolver()
    : currentZone_(platform::TimeZone::current()),
      gregorian_(platform::Calendar::Identifier::gregorian, platform::Locale::current(), currentZone_) {}

std::optional<platform::Date> DueDateResolver::operator()(
    const std::optional<platform::DateComponents>& components) const {
  if (!components) return std::nullopt;
  platform::Calendar calendar = components->calendar.value_or(gregorian_);
  // The zone is replaced even when the components bring their own calendar: their own zone wins,
  // then the current one, and the calendar's zone is not used.
  calendar.setTimeZone(components->timeZone.value_or(currentZone_));
  return platform::dateFromComponents(calendar, *components);
}

ReminderDTO makeReminderDTO(const platform::eventkit::Reminder& reminder) {
  ReminderDTO record;
  record.ref = reminderItemReference(reminder.calendarItemIdentifier);
  record.externalId = reminder.calendarItemExternalIdentifier;
  if (reminder.calendar) record.calendarId = reminder.calendar->calendarIdentifier;
  record.title = reminder.title.value_or("");
  record.location = reminder.location;
  record.notes = reminder.notes;
  if (reminder.url) record.url = reminder.url->absoluteString();
  if (reminder.creationDate) record.creationDate = instantText(*reminder.creationDate);
  if (reminder.lastModifiedDate) record.lastModifiedDate = instantText(*reminder.lastModifiedDate);
  record.start = eventTimeDTO(reminder.startDateComponents);
  record.due = eventTimeDTO(reminder.dueDateComponents);
  record.isCompleted = reminder.isCompleted();
  if (reminder.completionDate()) record.completionDate = instantText(*reminder.completionDate());
  record.priority = reminder.priority;
  for (const platform::eventkit::Alarm& alarm : reminder.alarms) record.alarms.push_back(alarmDTO(alarm));
  for (const platform::eventkit::RecurrenceRule& rule : reminder.recurrenceRules) {
    record.recurrenceRules.push_back(recurrenceRuleDTO(rule));
  }
  return record;
}

// Builds a resolver for this one reminder; for a list, share one through the overload below.
std::optional<ReminderSnapshot> makeReminderSnapshot(const platform::eventkit::Reminder& reminder) {
  return makeReminderSnapshot(reminder, DueDateResolver());
}

std::optional<ReminderSnapshot> makeReminderSnapshot(const platform::eventkit::Reminder& reminder,
                                                     const DueDateResolver& dueDates) {
  ReminderSnapshot snapshot;
  try {
    snapshot.dto = makeReminderDTO(reminder);
  } catch (const std::exception&) {
    // A reminder whose record cannot be written is left out of the answer.
    return std::nullopt;
  }
  // An empty result here does not drop the reminder; the snapshot just has no due instant.
  snapshot.dueDate = dueDates(reminder.dueDateComponents);
  snapshot.isCompleted = reminder.isCompleted();
  snapshot.title = reminder.title.value_or("");
  snapshot.identifier = reminder.calendarItemIdentifier;
  return snapshot;
}

}  // namespace tovel
