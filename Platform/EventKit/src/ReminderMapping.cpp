/*
 * Converts between a task-list VTODO and the Reminder model, in both directions. Reading turns
 * DTSTART and DUE (or start plus DURATION) into date components, then shifts relative alarms so
 * they count from the due date. Writing first turns the model's values into checked intermediate
 * times and finished alarm components, and afterwards replaces the task's properties one group at
 * a time. A stored time that already says the same as the model keeps its property, so another
 * program's TZID survives an edit. The two directions depend on each other through the marker on a
 * borrowed DTSTART and through RELATED=END on alarm triggers; change either side together with the
 * other.
 */
#include "ReminderMapping.hpp"

#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include "EventMapping.hpp"
#include "ItemMapping.hpp"
#include "Recurrence.hpp"

namespace platform::eventkit {

namespace remindermapping {

// Marks a DTSTART written only because a repeating reminder needs one: it
// repeats the DUE, and reads back as no start while it still does.
constexpr std::string_view startFromDueParameter = "X-TOVEL-START-FROM-DUE";

// Frees a property that no component has taken over. Once a property is added to a component the
// component owns it, so callers pass it on with release().
struct PropertyDeleter {
  void operator()(icalproperty* property) const noexcept {
    if (property) icalproperty_free(property);
  }
};
using PropertyPtr = std::unique_ptr<icalproperty, PropertyDeleter>;

// Walks every X- parameter, since a property may carry several. The marker's name alone decides;
// its value is not looked at.
bool hasStartFromDueMarker(icalproperty* property) {
  for (icalparameter* parameter = icalproperty_get_first_parameter(property, ICAL_X_PARAMETER); parameter;
       parameter = icalproperty_get_next_parameter(property, ICAL_X_PARAMETER)) {
    const char* name = icalparameter_get_xname(parameter);
    if (name && std::string_view(name) == startFromDueParameter) return true;
  }
  return false;
}

// The value and zone of a time property, to tell whether two say the same.
std::string writtenTime(icalproperty* property) {
  // The "|" keeps value and TZID apart, so the same wall-clock time in two zones gives two
  // different texts.
  const char* value = icalproperty_get_value_as_string(property);
  return std::string(value ? value : "") + "|" + tzidOf(property);
}

std::string dayText(int year, int month, int day) {
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
  return text;
}

// A fixed-offset zone ("GMT+0100"), which no TZID can name.
bool isFixedOffsetZone(const platform::TimeZone& zone) {
  const std::string identifier = zone.identifier();
  // Plain "GMT" has exactly three characters and so does not count as a fixed offset.
  return identifier.size() > 3 && identifier.starts_with("GMT");
}

// The zone of a date-time as the components tell it: UTC for "...Z", the
// IANA zone of a TZID, and for another program's own VTIMEZONE the IANA
// zone it names as its location, else its offset at that time.
std::optional<platform::TimeZone> zoneOfTime(const AnchoredTime& time) {
  switch (time.anchor.kind) {
    case TimeAnchor::Kind::utc:
      return platform::TimeZone::fromIdentifier("UTC");
    case TimeAnchor::Kind::zone:
      // A resolved IANA zone wins, because it carries daylight saving rules that a bare offset
      // would lose.
      if (time.anchor.timeZone) return time.anchor.timeZone;
      if (time.anchor.vtimezone) {
        if (const char* location = icaltimezone_get_location(time.anchor.vtimezone)) {
          if (auto zone = ianaTimeZoneForTZID(location)) return zone;
        }
        // The wall clock counted in seconds minus the real instant is the zone's offset: 14:00
        // local at 13:00 UTC gives 3600, one hour ahead. It holds for that moment, so a summer and
        // a winter time of one zone can give different offsets.
        const double offset =
            static_cast<double>(wallClockSeconds(time.wallClock)) - instant(time).timeIntervalSince1970();
        return platform::TimeZone::fromSecondsFromGMT(static_cast<int>(offset));
      }
      // A TZID with neither an IANA zone nor a VTIMEZONE gives components without a zone, just as
      // a floating time does.
      return std::nullopt;
    case TimeAnchor::Kind::floating:
    case TimeAnchor::Kind::date:
      break;
  }
  return std::nullopt;
}

// The stored numbers: a date, or a date-time with its zone (none: floating).
DateComponents componentsOfTime(const AnchoredTime& time) {
  DateComponents components;
  components.year = time.wallClock.year;
  components.month = time.wallClock.month;
  components.day = time.wallClock.day;
  // A date leaves hour, minute and second unset. taskTimeOf takes exactly that as the sign of a
  // date, so a date survives reading and writing back.
  if (!time.wallClock.is_date) {
    components.hour = time.wallClock.hour;
    components.minute = time.wallClock.minute;
    components.second = time.wallClock.second;
    components.timeZone = zoneOfTime(time);
  }
  return components;
}

std::optional<AnchoredTime> dueOfTask(icalcomponent* vtodo, const std::optional<AnchoredTime>& start,
                                      const TimeZoneResolver& zones) {
  // A DUE property decides even when it cannot be read; DURATION is then not tried.
  if (icalcomponent_get_first_property(vtodo, ICAL_DUE_PROPERTY)) return readTime(vtodo, ICAL_DUE_PROPERTY, zones);
  icalproperty* duration = icalcomponent_get_first_property(vtodo, ICAL_DURATION_PROPERTY);
  // A duration has nothing to count from without a start, so such a task has no due date.
  if (!start || !duration) return std::nullopt;
  return startPlusDuration(*start, icalproperty_get_duration(duration));
}

/// A start or due date as it is written: wall-clock fields and their anchor.
struct TaskTime {
  // The zone in here stays null; the anchor alone tells the zone until timeProperty writes the
  // value.
  icaltimetype fields{};
  TimeAnchor anchor;
};

// Joins a sentence such as "The reminder's due date needs a year, ...", so `detail` has to begin
// with its verb. It does not return, which lets callers use the checked values right after it.
[[noreturn]] void throwTimeError(std::string_view what, std::string_view detail) {
  std::string text = "The reminder's ";
  text += what;
  text += ' ';
  text += detail;
  throwStoreError(std::move(text));
}

// The written form of `components`, or a readable failure for numbers a
// task list cannot hold. A date-time's missing hour, minute or second is 0.
TaskTime taskTimeOf(const DateComponents& components, std::string_view what) {
  // Components without a calendar are taken as Gregorian.
  if (components.calendar && components.calendar->identifier() != platform::Calendar::Identifier::gregorian) {
    throwTimeError(what, "must be told in the Gregorian calendar to be stored in a task list.");
  }
  if (!components.year || !components.month || !components.day) {
    throwTimeError(what, "needs a year, a month and a day to be stored in a task list.");
  }
  const int year = *components.year;
  const int month = *components.month;
  const int day = *components.day;
  if (year < 1 || year > 9999) {
    throwTimeError(what, "falls in the year " + std::to_string(year) +
                             ", outside the years 1 to 9999 that a task list can store.");
  }
  // The month is tested first, so the day count is asked for a real month only. For 2023-02-29 the
  // limit is 28 and the day is refused; 2024-02-29 passes.
  if (month < 1 || month > 12 || day < 1 || day > icaltime_days_in_month(month, year)) {
    throwTimeError(what, "names the day " + dayText(year, month, day) + ", which does not exist.");
  }
  TaskTime time;
  time.fields = icaltime_null_time();
  time.fields.year = year;
  time.fields.month = month;
  time.fields.day = day;
  time.fields.zone = nullptr;
  // All three must be missing to make a date. An hour of 9 alone becomes the date-time 09:00:00,
  // and a zone given with a date is dropped.
  if (!components.hour && !components.minute && !components.second) {
    time.fields.is_date = 1;
    time.anchor = TimeAnchor::date();
    return time;
  }
  const int hour = components.hour.value_or(0);
  const int minute = components.minute.value_or(0);
  const int second = components.second.value_or(0);
  // A leap second, 23:59:60, is refused too.
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    char text[64];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", hour, minute, second);
    throwTimeError(what, std::string("names the time ") + text + ", which does not exist.");
  }
  time.fields.hour = hour;
  time.fields.minute = minute;
  time.fields.second = second;
  time.anchor = components.timeZone ? TimeAnchor::zone(*components.timeZone) : TimeAnchor::floating();
  return time;
}

// Fails for a zone no VTIMEZONE can describe (a fixed offset).
void requireStorableZone(const TaskTime& time) {
  // UTC, floating times and dates refer to no VTIMEZONE and pass. The writer calls this just for
  // times it will write anew, so a kept property's foreign TZID is not tested.
  if (time.anchor.kind == TimeAnchor::Kind::zone && !vtimezoneText(*time.anchor.timeZone)) {
    throwStoreError("The time zone “" + time.anchor.tzid + "” cannot be stored in a task list.");
  }
}

PropertyPtr timeProperty(icalproperty_kind kind, const TaskTime& time) {
  icaltimetype value = time.fields;
  // libical writes the trailing "Z" for a value whose zone is its UTC zone.
  if (time.anchor.kind == TimeAnchor::Kind::utc) value.zone = icaltimezone_get_utc_timezone();
  PropertyPtr property(icalproperty_new(kind));
  icalproperty_set_value(property.get(), value.is_date ? icalvalue_new_date(value) : icalvalue_new_datetime(value));
  if (value.is_date) {
    // DTSTART and DUE are date-times by default in iCalendar, so a date needs VALUE=DATE to be
    // read as one.
    icalproperty_add_parameter(property.get(), icalparameter_new_value(ICAL_VALUE_DATE));
  } else if (time.anchor.kind == TimeAnchor::Kind::zone) {
    icalproperty_add_parameter(property.get(), icalparameter_new_tzid(time.anchor.tzid.c_str()));
  }
  return property;
}

// Whether `stored` already says what `time` (written from `components`)
// says, so that it stays as it is: its TZID may be another program's, which
// a date-time read from it carries as a fixed offset (or as none, when the
// task list holds no VTIMEZONE for it).
bool storedTimeMatches(icalproperty* stored, const TaskTime& time, const DateComponents& components) {
  // A marked start does not match even when its numbers do. If the user sets a start equal to the
  // due date, the property must be rewritten without the marker, or it would read back as no
  // start.
  if (!stored || hasStartFromDueMarker(stored)) return false;
  auto read = readTime(stored, {});
  if (!read) return false;
  const icaltimetype& fields = read->wallClock;
  if ((fields.is_date != 0) != (time.fields.is_date != 0) || fields.year != time.fields.year ||
      fields.month != time.fields.month || fields.day != time.fields.day) {
    return false;
  }
  // Dates have no zone to compare.
  if (time.fields.is_date) return true;
  if (fields.hour != time.fields.hour || fields.minute != time.fields.minute || fields.second != time.fields.second) {
    return false;
  }
  const std::string storedTzid = tzidOf(stored);
  // No IANA zone is known for the stored TZID. Components with no zone or a fixed offset can have
  // come from reading it, so the property stays; a named zone is a new choice and is written.
  if (!storedTzid.empty() && !ianaTimeZoneForTZID(storedTzid)) {
    return !components.timeZone || isFixedOffsetZone(*components.timeZone);
  }
  if (read->anchor.kind != time.anchor.kind) return false;
  // Compares zone identifiers rather than TZID texts, so a stored TZID spelled differently for the
  // same zone is kept.
  return read->anchor.kind != TimeAnchor::Kind::zone ||
         read->anchor.timeZone->identifier() == time.anchor.timeZone->identifier();
}

// A DTSTART repeating `due`, marked as written for the rules alone.
PropertyPtr startFromDue(icalproperty* due) {
  // Value, VALUE and TZID are copied as they stand, because reading compares the written texts of
  // both properties. They are cloned since each value and parameter belongs to one property. `due`
  // must not be null.
  PropertyPtr start(icalproperty_new(ICAL_DTSTART_PROPERTY));
  icalproperty_set_value(start.get(), icalvalue_new_clone(icalproperty_get_value(due)));
  if (icalparameter* value = icalproperty_get_first_parameter(due, ICAL_VALUE_PARAMETER)) {
    icalproperty_add_parameter(start.get(), icalparameter_new_clone(value));
  }
  if (icalparameter* tzid = icalproperty_get_first_parameter(due, ICAL_TZID_PARAMETER)) {
    icalproperty_add_parameter(start.get(), icalparameter_new_clone(tzid));
  }
  icalparameter* marker = icalparameter_new_x("TRUE");
  icalparameter_set_xname(marker, std::string(startFromDueParameter).c_str());
  icalproperty_add_parameter(start.get(), marker);
  return start;
}

// The task's STATUS, or ICAL_STATUS_NONE.
icalproperty_status statusOf(icalcomponent* vtodo) {
  icalproperty* status = icalcomponent_get_first_property(vtodo, ICAL_STATUS_PROPERTY);
  return status ? icalproperty_get_status(status) : ICAL_STATUS_NONE;
}

}  // namespace remindermapping


icalcomponent* firstTask(icalcomponent* component) {
  if (!component) return nullptr;
  if (icalcomponent_isa(component) == ICAL_VTODO_COMPONENT) return component;
  // Looks at direct children. The result still belongs to `component`, so the caller must not free
  // it.
  return icalcomponent_get_first_component(component, ICAL_VTODO_COMPONENT);
}

Reminder reminderFromTask(const icalcomponent* task, const std::string& listUid, const TimeZoneResolver& timeZones) {
  using namespace remindermapping;
  // libical's readers take a non-const component and move its internal iterators, though the
  // properties stay as they are.
  auto* vtodo = const_cast<icalcomponent*>(task);
  Reminder reminder;
  const char* uid = icalcomponent_get_uid(vtodo);
  if (uid) {
    reminder.calendarItemIdentifier = itemIdentifier(listUid, uid);
    reminder.calendarItemExternalIdentifier = uid;
  }
  readItemProperties(vtodo, timeZones, reminder);

  const std::optional<AnchoredTime> start = readTime(vtodo, ICAL_DTSTART_PROPERTY, timeZones);
  const std::optional<AnchoredTime> due = dueOfTask(vtodo, start, timeZones);
  icalproperty* startProperty = icalcomponent_get_first_property(vtodo, ICAL_DTSTART_PROPERTY);
  icalproperty* dueProperty = icalcomponent_get_first_property(vtodo, ICAL_DUE_PROPERTY);
  // Both properties must still say the same. If another program moves DUE from the 5th to the 6th
  // and leaves DTSTART on the 5th, the start becomes a real one despite its marker. A due date
  // from DURATION has no DUE property, so the start then counts as well.
  const bool startFromDue = start && dueProperty && hasStartFromDueMarker(startProperty) &&
                            writtenTime(startProperty) == writtenTime(dueProperty);
  if (start && !startFromDue) reminder.startDateComponents = componentsOfTime(*start);
  if (due) reminder.dueDateComponents = componentsOfTime(*due);

  if (icalproperty* priority = icalcomponent_get_first_property(vtodo, ICAL_PRIORITY_PROPERTY)) {
    const int value = icalproperty_get_priority(priority);
    // A number outside iCalendar's range is ignored and the model keeps its initial priority.
    if (value >= 0 && value <= 9) reminder.priority = value;
  }

  std::optional<Date> completionDate;
  icalproperty* completed = icalcomponent_get_first_property(vtodo, ICAL_COMPLETED_PROPERTY);
  if (auto time = readTime(completed, timeZones)) completionDate = instant(*time);
  // The presence of COMPLETED is enough: if its time cannot be read, the reminder is still
  // completed, just without a date.
  reminder.setStoredCompletion(completed != nullptr || statusOf(vtodo) == ICAL_STATUS_COMPLETED, completionDate);

  // Relative alarms count from the due date: a trigger related to the
  // start moves by the time from the start to the due date.
  const double startToDue = start && due ? instant(*due).timeIntervalSince(instant(*start)) : 0;
  for (icalcomponent* valarm = icalcomponent_get_first_component(vtodo, ICAL_VALARM_COMPONENT); valarm;
       valarm = icalcomponent_get_next_component(vtodo, ICAL_VALARM_COMPONENT)) {
    Alarm alarm = eventmapping::alarmOf(valarm, startToDue, timeZones);
    // With a start at 09:00 and due at 10:00, an offset of -900 from the start becomes -900 - 3600
    // = -4500 from the due date. Absolute alarms have no offset to move.
    if (!alarm.absoluteDate) alarm.relativeOffset -= startToDue;
    reminder.alarms.push_back(std::move(alarm));
  }
  reminder.recurrenceRules = rulesOfComponent(vtodo, timeZones);
  return reminder;
}

void writeReminderToTask(const Reminder& reminder, icalcomponent* vtodo, std::set<std::string>& tzidsWritten,
                         bool isNew) {
  using namespace remindermapping;
  // Everything that can fail is built before the task changes.
  if (reminder.priority < 0 || reminder.priority > 9) {
    throwStoreError("The reminder's priority " + std::to_string(reminder.priority) +
                    " is not between 0 and 9.");
  }
  std::optional<TaskTime> start;
  std::optional<TaskTime> due;
  if (reminder.startDateComponents) start = taskTimeOf(*reminder.startDateComponents, "start");
  if (reminder.dueDateComponents) due = taskTimeOf(*reminder.dueDateComponents, "due date");
  const bool repeats = !reminder.recurrenceRules.empty();
  // Rules need a date to count from; past this check, a repeating reminder without a start is sure
  // to have a due date.
  if (repeats && !start && !due) throwStoreError("A repeating reminder needs a start or a due date.");
  const bool completed = reminder.isCompleted();
  if (completed && reminder.completionDate()) {
    eventmapping::requireStorableDate(*reminder.completionDate(), "reminder's completion date");
  }
  icalproperty* storedStart = icalcomponent_get_first_property(vtodo, ICAL_DTSTART_PROPERTY);
  icalproperty* storedDue = icalcomponent_get_first_property(vtodo, ICAL_DUE_PROPERTY);
  // Compared while the stored properties are still in the task; `storedStart` and `storedDue` are
  // not to be used after the removals below.
  const bool keepStart = start && storedTimeMatches(storedStart, *start, *reminder.startDateComponents);
  const bool keepDue = due && storedTimeMatches(storedDue, *due, *reminder.dueDateComponents);
  if (start && !keepStart) requireStorableZone(*start);
  if (due && !keepDue) requireStorableZone(*due);
  // Owns the new alarms until they join the task, so an exception on the way frees them.
  std::vector<ICalComponentPtr> alarms;
  for (const Alarm& alarm : reminder.alarms) {
    alarms.emplace_back(eventmapping::alarmComponent(alarm, reminder.title));
    if (!alarm.absoluteDate) {
      icalproperty* trigger = icalcomponent_get_first_property(alarms.back().get(), ICAL_TRIGGER_PROPERTY);
      // A trigger counts from the start unless told otherwise. RELATED=END makes it count from the
      // due date, which is how the model's offsets are meant and what reading undoes.
      icalproperty_add_parameter(trigger, icalparameter_new_related(ICAL_RELATED_END));
    }
  }
  // The rules follow the start, or the due date standing in for it.
  const TimeAnchor rulesAnchor = start ? start->anchor : (due ? due->anchor : TimeAnchor::floating());
  setRulesOfComponent(vtodo, reminder.recurrenceRules, rulesAnchor);

  if (!keepStart) eventmapping::removeProperties(vtodo, ICAL_DTSTART_PROPERTY);
  if (!keepDue) eventmapping::removeProperties(vtodo, ICAL_DUE_PROPERTY);
  // iCalendar forbids DUE and DURATION together. A due date that came from DURATION is written as
  // DUE from here on.
  eventmapping::removeProperties(vtodo, ICAL_DURATION_PROPERTY);
  auto addTime = [&](icalproperty_kind kind, const std::optional<TaskTime>& time, bool kept) {
    if (!time || kept) return;
    // Records the zones of newly written times; a kept property adds none.
    if (time->anchor.kind == TimeAnchor::Kind::zone) tzidsWritten.insert(time->anchor.tzid);
    icalcomponent_add_property(vtodo, timeProperty(kind, *time).release());
  };
  addTime(ICAL_DTSTART_PROPERTY, start, keepStart);
  addTime(ICAL_DUE_PROPERTY, due, keepDue);
  // Has to follow the writing of DUE, which it copies. DUE is fetched again because the stored one
  // may have been replaced. Any earlier DTSTART is gone by now, since without a start nothing was
  // kept.
  if (repeats && !start) {
    icalcomponent_add_property(
        vtodo, startFromDue(icalcomponent_get_first_property(vtodo, ICAL_DUE_PROPERTY)).release());
  }

  // Removed first and added back when set, so a field cleared in the model disappears from the
  // task.
  for (icalproperty_kind kind : {ICAL_SUMMARY_PROPERTY, ICAL_LOCATION_PROPERTY, ICAL_DESCRIPTION_PROPERTY,
                                 ICAL_URL_PROPERTY, ICAL_PRIORITY_PROPERTY}) {
    eventmapping::removeProperties(vtodo, kind);
  }
  if (reminder.title) icalcomponent_add_property(vtodo, icalproperty_new_summary(reminder.title->c_str()));
  if (reminder.location) icalcomponent_add_property(vtodo, icalproperty_new_location(reminder.location->c_str()));
  if (reminder.notes) icalcomponent_add_property(vtodo, icalproperty_new_description(reminder.notes->c_str()));
  if (reminder.url) {
    icalcomponent_add_property(vtodo, icalproperty_new_url(reminder.url->absoluteString().c_str()));
  }
  // Priority 0 means undefined in iCalendar and is expressed by leaving the property out.
  if (reminder.priority != 0) {
    icalcomponent_add_property(vtodo, icalproperty_new_priority(static_cast<int>(reminder.priority)));
  }

  // Completion: COMPLETED, STATUS and PERCENT-COMPLETE always agree. An
  // incomplete task keeps another program's IN-PROCESS or CANCELLED status
  // and its progress below 100.
  const icalproperty_status storedStatus = statusOf(vtodo);
  std::optional<int> storedPercent;
  if (icalproperty* percent = icalcomponent_get_first_property(vtodo, ICAL_PERCENTCOMPLETE_PROPERTY)) {
    storedPercent = icalproperty_get_percentcomplete(percent);
  }
  for (icalproperty_kind kind : {ICAL_COMPLETED_PROPERTY, ICAL_STATUS_PROPERTY, ICAL_PERCENTCOMPLETE_PROPERTY}) {
    eventmapping::removeProperties(vtodo, kind);
  }
  icalproperty_status status = ICAL_STATUS_COMPLETED;
  int percent = 100;
  if (completed) {
    // Without a completion date, STATUS:COMPLETED alone carries the completion, and reading
    // accepts that.
    if (reminder.completionDate()) {
      icalcomponent_add_property(
          vtodo, icalproperty_new_completed(icalTimeForWriting(*reminder.completionDate(), TimeAnchor::utc())));
    }
  } else {
    const bool keepStatus = storedStatus == ICAL_STATUS_INPROCESS || storedStatus == ICAL_STATUS_CANCELLED;
    status = keepStatus ? storedStatus : ICAL_STATUS_NEEDSACTION;
    // IN-PROCESS at 40 stays at 40, while IN-PROCESS at 100 falls to 0. A reopened task that was
    // COMPLETED becomes NEEDS-ACTION at 0.
    percent = keepStatus && storedPercent && *storedPercent >= 0 && *storedPercent < 100 ? *storedPercent : 0;
  }
  icalcomponent_add_property(vtodo, icalproperty_new_status(status));
  icalcomponent_add_property(vtodo, icalproperty_new_percentcomplete(percent));

  // Collected before any is removed, because removal during the walk would disturb the component's
  // own iterator.
  std::vector<icalcomponent*> storedAlarms;
  for (icalcomponent* valarm = icalcomponent_get_first_component(vtodo, ICAL_VALARM_COMPONENT); valarm;
       valarm = icalcomponent_get_next_component(vtodo, ICAL_VALARM_COMPONENT)) {
    storedAlarms.push_back(valarm);
  }
  for (icalcomponent* valarm : storedAlarms) {
    // Removing only detaches the alarm from the task, so it must be freed separately.
    icalcomponent_remove_component(vtodo, valarm);
    icalcomponent_free(valarm);
  }
  // The task takes ownership of each alarm here.
  for (auto& alarm : alarms) icalcomponent_add_component(vtodo, alarm.release());

  // A changed task from another program gets no creation date made up.
  stampItem(vtodo, isNew);
}

}  // namespace platform::eventkit
