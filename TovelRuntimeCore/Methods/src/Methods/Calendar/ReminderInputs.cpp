#include "TovelRuntimeCore/Methods/Calendar/ReminderInputs.hpp"

#include <utility>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "CalendarJSONValues.hpp"
#include "Platform/Values/Calendar.hpp"
#include "Platform/Values/Locale.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethodFrame.hpp"
#include "TovelRuntimeCore/Methods/PersonalData/PersonalDataErrors.hpp"

namespace tovel {

namespace {

/// Start and due are read and reported under one key.
constexpr std::string_view reminderDateKey = "reminder date";

/// The members a new reminder and a patch share, in the order they are
/// read: the texts, "start", "due", then the completion and the priority.
/// A present "start" or "due" must be an event time; the others count as
/// absent when they have another type.
template <class Input>
void readReminderMembers(const boost::json::object& object, Input& input) {
  input.calendarId = appparams::string(&object, "calendarId");
  input.location = appparams::string(&object, "location");
  input.notes = appparams::string(&object, "notes");
  input.url = appparams::string(&object, "url");
  if (const boost::json::value* start = object.if_contains("start")) input.start = eventTimeInput(start, "start");
  if (const boost::json::value* due = object.if_contains("due")) input.due = eventTimeInput(due, "due");
  input.isCompleted = appparams::boolean(&object, "isCompleted");
  input.completionDate = appparams::string(&object, "completionDate");
  input.priority = appparams::integer(&object, "priority");
}

}  // namespace

ReminderCreateInput decodeReminderCreateInput(const boost::json::object* params) {
  const boost::json::object* reminder = calendarjson::objectMember(params, "reminder");
  std::optional<std::string> title = appparams::string(reminder, "title");
  if (!title) throw personalDataError("VALIDATION_FAILED", "Reminder input and title are required.");
  ReminderCreateInput input;
  input.title = std::move(*title);
  readReminderMembers(*reminder, input);
  input.alarms = alarmInputs(reminder->if_contains("alarms"));
  input.recurrenceRules = recurrenceRuleInputs(reminder->if_contains("recurrenceRules"));
  return input;
}

ReminderUpdateInput decodeReminderUpdateInput(const boost::json::object* params) {
  const boost::json::object* reference = calendarjson::objectMember(params, "reference");
  const boost::json::object* patch = calendarjson::objectMember(params, "patch");
  std::optional<std::string> value = appparams::string(reference, "value");
  if (!value || !patch) throw personalDataError("VALIDATION_FAILED", "Reminder reference and patch are required.");
  ReminderUpdateInput input;
  input.reference = std::move(*value);
  input.title = appparams::string(patch, "title");
  readReminderMembers(*patch, input);
  // Present, even null: the new full list.
  if (const boost::json::value* alarms = patch->if_contains("alarms")) input.alarms = alarmInputs(alarms);
  if (const boost::json::value* rules = patch->if_contains("recurrenceRules")) {
    input.recurrenceRules = recurrenceRuleInputs(rules);
  }
  input.clearFields = calendarjson::stringSet(*patch, "clearFields");
  return input;
}

platform::DateComponents reminderDateComponents(const EventTimeInput& input,
                                                const platform::TimeZone& defaultTimeZone) {
  const ParsedEventTime parsed = parseEventTime(input, reminderDateKey, defaultTimeZone);
  const bool withTime = parsed.kind == ParsedEventTime::Kind::dateTime;
  const platform::Calendar calendar(platform::Calendar::Identifier::gregorian, platform::Locale("en_US_POSIX"),
                                    parsed.timeZone.value_or(defaultTimeZone));
  // The fraction of a second is dropped with the extraction.
  platform::DateComponents components = platform::dateComponentsOf(calendar, parsed.instant, withTime);
  components.calendar = calendar;
  // A date has no zone; a date-time keeps the zone it named, else floats.
  if (withTime) components.timeZone = parsed.timeZone;
  return components;
}

}  // namespace tovel
