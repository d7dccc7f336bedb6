#pragma once
// The parameters of "reminders.createReminder" and "reminders.updateReminder"
// as typed inputs, and the date components a reminder's start or due time
// becomes. The decoders check only the parameters' shape; the reminder store
// checks what the values mean when it applies them.
//
//   const ReminderCreateInput input = decodeReminderCreateInput(params);
//   platform::DateComponents due = reminderDateComponents(*input.due, platform::TimeZone::current());

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/json/fwd.hpp>

#include "Platform/Values/DateComponents.hpp"
#include "Platform/Values/TimeZone.hpp"
#include "TovelRuntimeCore/Methods/Calendar/AlarmsAndLocations.hpp"
#include "TovelRuntimeCore/Methods/Calendar/EventTimes.hpp"
#include "TovelRuntimeCore/Methods/Calendar/RecurrenceRules.hpp"

namespace tovel {

/// A new reminder.
struct ReminderCreateInput {
  /// As passed; the store refuses an empty or blank one.
  std::string title;
  /// Nothing: the default list for new reminders.
  std::optional<std::string> calendarId;
  std::optional<std::string> location;
  std::optional<std::string> notes;
  std::optional<std::string> url;
  std::optional<EventTimeInput> start;
  std::optional<EventTimeInput> due;
  std::optional<bool> isCompleted;
  /// RFC 3339 instant text.
  std::optional<std::string> completionDate;
  std::optional<std::int64_t> priority;
  std::vector<CalendarAlarmInput> alarms;
  std::vector<RecurrenceRuleInput> recurrenceRules;
};

/// A change to a reminder: an absent field leaves that property as it is.
struct ReminderUpdateInput {
  /// The "value" of the reminder's reference, not examined here.
  std::string reference;
  std::optional<std::string> title;
  std::optional<std::string> calendarId;
  std::optional<std::string> location;
  std::optional<std::string> notes;
  std::optional<std::string> url;
  std::optional<EventTimeInput> start;
  std::optional<EventTimeInput> due;
  std::optional<bool> isCompleted;
  std::optional<std::string> completionDate;
  std::optional<std::int64_t> priority;
  /// Present: the new full list (empty: remove them all).
  std::optional<std::vector<CalendarAlarmInput>> alarms;
  std::optional<std::vector<RecurrenceRuleInput>> recurrenceRules;
  /// Names of fields to clear; the store says which it accepts.
  std::set<std::string> clearFields;
};

/// "reminder": an object with a string "title" (else VALIDATION_FAILED
/// "Reminder input and title are required."), then its optional members;
/// a member of another type counts as absent, except "start" and "due",
/// which fail with the event-time reader's error once present.
ReminderCreateInput decodeReminderCreateInput(const boost::json::object* params);

/// "reference": {"value": text} and "patch": object (else VALIDATION_FAILED
/// "Reminder reference and patch are required."); the patch's members as
/// for a new reminder, each optional, and "clearFields" as an array of
/// strings (anything else: none).
ReminderUpdateInput decodeReminderUpdateInput(const boost::json::object* params);

/// The components a reminder stores for `input`, read under the key
/// "reminder date" with `defaultTimeZone`: a date gives year, month and day
/// and no zone; a date-time gives year to second of its wall-clock time,
/// with its named zone or none (floating). Both carry the Gregorian
/// calendar they were read in (in the named zone, else `defaultTimeZone`).
platform::DateComponents reminderDateComponents(const EventTimeInput& input,
                                                const platform::TimeZone& defaultTimeZone);

}  // namespace tovel
