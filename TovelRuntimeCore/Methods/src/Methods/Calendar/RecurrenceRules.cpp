/*
 * Takes recurrence rules from JSON to the event store's form and back to a record. Reading happens
 * in two stages: recurrenceRuleInputs checks the JSON types and fills in defaults, then
 * makeRecurrenceRule checks values and ranges and builds the store's rule. The opposite direction,
 * recurrenceRuleDTO, does not throw on unexpected stored values but falls back to a default or
 * leaves them out. Both directions share one table of frequency words, whose positions are the
 * store's frequency numbers.
 */
#include "TovelRuntimeCore/Methods/Calendar/RecurrenceRules.hpp"

#include <array>
#include <string_view>
#include <utility>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "CalendarJSONValues.hpp"
#include "TovelRuntimeCore/Methods/Calendar/EventTimes.hpp"
#include "TovelRuntimeCore/Methods/PersonalData/PersonalDataErrors.hpp"

namespace tovel {

namespace {

[[noreturn]] void throwRecurrenceValidation(std::string_view sentence) {
  throw personalDataError("VALIDATION_FAILED", sentence);
}

// The order matters, because a word's index is the number given to the store: "monthly" is 2. The
// constant for weekly in makeRecurrenceRule relies on it too.
constexpr std::array<std::string_view, 4> recurrenceFrequencyWords{"daily", "weekly", "monthly", "yearly"};

/// The list of integers under `key`: empty when missing or null, else it
/// must be an array of integers.
std::vector<std::int64_t> recurrenceIntegerList(const boost::json::object& object, std::string_view key) {
  std::vector<std::int64_t> list;
  const boost::json::value* value = calendarjson::member(object, key);
  if (!value || value->is_null()) return list;
  // Builds the error without throwing it, so that a value that is no array and an array with a
  // wrong element give the same message.
  const auto invalid = [key] {
    return personalDataError("VALIDATION_FAILED", std::string(key) + " must be an array of integers.");
  };
  if (!value->is_array()) throw invalid();
  for (const boost::json::value& element : value->get_array()) {
    const std::optional<std::int64_t> number = calendarjson::integer(element);
    if (!number) throw invalid();
    list.push_back(*number);
  }
  return list;
}

// A missing end, or one that is not an object, means that the rule repeats without end. Once an
// object is given, its kind must be known and the matching value must be present.
std::optional<RecurrenceEndInput> recurrenceEndInput(const boost::json::object& rule) {
  const boost::json::value* value = calendarjson::member(rule, "end");
  if (!value || !value->is_object()) return std::nullopt;
  const boost::json::object& end = value->get_object();
  const std::optional<std::string> kind = calendarjson::optionalString(end, "kind");
  // Comparing an empty optional with text gives false, so an end without a kind falls through to
  // the unknown-kind error.
  if (kind == "count") {
    const boost::json::value* count = calendarjson::member(end, "count");
    const std::optional<std::int64_t> number = count ? calendarjson::integer(*count) : std::nullopt;
    if (!number) throwRecurrenceValidation("Recurrence count is required.");
    // Any integer is accepted here, including 0 or less; makeRecurrenceRule refuses those.
    return RecurrenceEndInput::afterCount(*number);
  }
  if (kind == "date") {
    const std::optional<std::string> dateTime = calendarjson::optionalString(end, "dateTime");
    if (!dateTime) throwRecurrenceValidation("Recurrence end date is required.");
    return RecurrenceEndInput::atDate(parseRFC3339Instant(*dateTime, "recurrence.end.dateTime"));
  }
  throwRecurrenceValidation("Unknown recurrence end kind.");
}

/// Empty lists are passed to the store as none.
std::optional<std::vector<std::int64_t>> recurrenceListOrNone(const std::vector<std::int64_t>& list) {
  if (list.empty()) return std::nullopt;
  return list;
}

/// Every value within -limit...-1 or 1...limit (or 1...limit alone).
bool recurrenceValuesInRange(const std::vector<std::int64_t>& list, std::int64_t limit, bool negativeAllowed) {
  // Zero is never in range, as positions count from 1, or from -1 backwards. With a limit of 31
  // and negatives allowed, -1 and 31 pass while 0 and 32 fail. An empty list passes.
  for (std::int64_t value : list) {
    const bool positive = value >= 1 && value <= limit;
    const bool negative = negativeAllowed && value <= -1 && value >= -limit;
    if (!positive && !negative) return false;
  }
  return true;
}

}  // namespace

// A missing or null value gives no rules. The check before the loop guarantees that each element
// is an object, which get_object needs.
std::vector<RecurrenceRuleInput> recurrenceRuleInputs(const boost::json::value* value) {
  if (!value) return {};
  calendarjson::requireNullOrArrayOfObjects(*value, "recurrenceRules");
  std::vector<RecurrenceRuleInput> inputs;
  if (value->is_null()) return inputs;
  for (const boost::json::value& element : value->get_array()) {
    inputs.push_back(recurrenceRuleInput(element.get_object()));
  }
  return inputs;
}

// Both numbers must be present, so a plain weekday has to be sent with weekNumber 0 and not
// without one. Their ranges are checked later.
RecurrenceDayOfWeekInput recurrenceDayOfWeekInput(const boost::json::object& object) {
  const boost::json::value* day = calendarjson::member(object, "dayOfWeek");
  const boost::json::value* week = calendarjson::member(object, "weekNumber");
  const std::optional<std::int64_t> dayNumber = day ? calendarjson::integer(*day) : std::nullopt;
  const std::optional<std::int64_t> weekNumber = week ? calendarjson::integer(*week) : std::nullopt;
  if (!dayNumber || !weekNumber) throwRecurrenceValidation("Recurrence weekday is invalid.");
  return RecurrenceDayOfWeekInput{*dayNumber, *weekNumber};
}

// Reads one rule and checks types only; the result may still hold an unknown word or numbers out
// of range until makeRecurrenceRule has accepted it.
RecurrenceRuleInput recurrenceRuleInput(const boost::json::object& object) {
  RecurrenceRuleInput input;
  std::optional<std::string> frequency = calendarjson::optionalString(object, "frequency");
  if (!frequency) throwRecurrenceValidation("Recurrence frequency is required.");
  input.frequency = std::move(*frequency);
  input.end = recurrenceEndInput(object);
  if (const boost::json::value* days = calendarjson::member(object, "daysOfTheWeek")) {
    calendarjson::requireNullOrArrayOfObjects(*days, "daysOfTheWeek");
    // Null passed the check above, and here it leaves the list empty, the same as a missing
    // member.
    if (days->is_array()) {
      for (const boost::json::value& day : days->get_array()) {
        input.daysOfTheWeek.push_back(recurrenceDayOfWeekInput(day.get_object()));
      }
    }
  }
  const boost::json::value* interval = calendarjson::member(object, "interval");
  // A missing interval, or one that is not an integer, becomes 1. An explicit 0 is kept, so that
  // makeRecurrenceRule can refuse it.
  input.interval = (interval ? calendarjson::integer(*interval) : std::nullopt).value_or(1);
  input.daysOfTheMonth = recurrenceIntegerList(object, "daysOfTheMonth");
  input.daysOfTheYear = recurrenceIntegerList(object, "daysOfTheYear");
  input.weeksOfTheYear = recurrenceIntegerList(object, "weeksOfTheYear");
  input.monthsOfTheYear = recurrenceIntegerList(object, "monthsOfTheYear");
  input.setPositions = recurrenceIntegerList(object, "setPositions");
  return input;
}

// Builds the store's rule, throwing on the first value it cannot accept, so a returned rule has
// passed every check below.
platform::eventkit::RecurrenceRule makeRecurrenceRule(const RecurrenceRuleInput& input) {
  platform::eventkit::RecurrenceRule rule;
  if (input.interval < 1) throwRecurrenceValidation("Recurrence interval must be positive.");
  std::optional<std::int64_t> frequency;
  for (std::size_t i = 0; i < recurrenceFrequencyWords.size(); ++i) {
    if (input.frequency == recurrenceFrequencyWords[i]) frequency = static_cast<std::int64_t>(i);
  }
  if (!frequency) throwRecurrenceValidation("Unknown recurrence frequency.");
  // The store's end holds either a count or a date, so exactly one of the two is set. Without an
  // end the rule's own end stays empty.
  if (input.end) {
    platform::eventkit::RecurrenceEnd end;
    if (input.end->kind == RecurrenceEndInput::Kind::count) {
      if (input.end->count < 1) throwRecurrenceValidation("Recurrence count must be positive.");
      end.occurrenceCount = input.end->count;
    } else {
      end.endDate = input.end->date;
    }
    rule.end = end;
  }
  constexpr std::int64_t weekly = 1;
  for (const RecurrenceDayOfWeekInput& day : input.daysOfTheWeek) {
    // Week number 0 means every such weekday in the period, and a negative one counts from the
    // end. In a monthly rule, day 2 with week -1 is the last Monday of the month.
    if (day.weekNumber < -53 || day.weekNumber > 53 || day.dayOfWeek < 1 || day.dayOfWeek > 7) {
      throwRecurrenceValidation("Recurrence weekday or week number is invalid.");
    }
    // A week contains each weekday once, so numbering it makes no sense in a weekly rule.
    if (*frequency == weekly && day.weekNumber != 0) {
      throwRecurrenceValidation("Weekly recurrence weekdays require weekNumber 0.");
    }
    rule.daysOfTheWeek.push_back(platform::eventkit::RecurrenceDayOfWeek{day.dayOfWeek, day.weekNumber});
  }
  // Months are the one list that may not count backwards. The limits are the largest possible
  // ones, so day 31 passes even if the rule also names a shorter month.
  if (!recurrenceValuesInRange(input.daysOfTheMonth, 31, true) ||
      !recurrenceValuesInRange(input.daysOfTheYear, 366, true) ||
      !recurrenceValuesInRange(input.weeksOfTheYear, 53, true) ||
      !recurrenceValuesInRange(input.monthsOfTheYear, 12, false) ||
      !recurrenceValuesInRange(input.setPositions, 366, true)) {
    throwRecurrenceValidation("A recurrence component is out of range.");
  }
  rule.frequency = *frequency;
  rule.interval = input.interval;
  rule.daysOfTheMonth = recurrenceListOrNone(input.daysOfTheMonth);
  rule.daysOfTheYear = recurrenceListOrNone(input.daysOfTheYear);
  rule.weeksOfTheYear = recurrenceListOrNone(input.weeksOfTheYear);
  rule.monthsOfTheYear = recurrenceListOrNone(input.monthsOfTheYear);
  rule.setPositions = recurrenceListOrNone(input.setPositions);
  return rule;
}

// Turns a stored rule into the record sent to callers, using the same words and number lists that
// the input accepts.
RecurrenceRuleDTO recurrenceRuleDTO(const platform::eventkit::RecurrenceRule& rule) {
  RecurrenceRuleDTO record;
  // A count above zero decides that the end is a count; otherwise the date is used. If neither is
  // set, the record has no end.
  if (rule.end && rule.end->occurrenceCount > 0) {
    record.end = RecurrenceEndDTO{"count", rule.end->occurrenceCount, std::nullopt};
  } else if (rule.end && rule.end->endDate) {
    record.end = RecurrenceEndDTO{"date", std::nullopt, instantText(*rule.end->endDate)};
  }
  record.calendarIdentifier = rule.calendarIdentifier;
  // Frequency 0 is daily, so it shares the fallback with numbers outside the table, and the index
  // is never out of bounds.
  record.frequency = rule.frequency >= 1 && rule.frequency <= 3
                         ? std::string(recurrenceFrequencyWords[static_cast<std::size_t>(rule.frequency)])
                         : "daily";
  record.interval = rule.interval;
  // Zero means that no first weekday is set, so the field is left out.
  if (rule.firstDayOfWeek != 0) record.firstDayOfWeek = rule.firstDayOfWeek;
  for (const platform::eventkit::RecurrenceDayOfWeek& day : rule.daysOfTheWeek) {
    record.daysOfTheWeek.push_back(RecurrenceDayOfWeekDTO{day.dayOfWeek, day.weekNumber});
  }
  // Undoes recurrenceListOrNone: lists the store holds as none come back as empty lists, so
  // callers need not handle a missing one.
  record.daysOfTheMonth = rule.daysOfTheMonth.value_or(std::vector<std::int64_t>{});
  record.daysOfTheYear = rule.daysOfTheYear.value_or(std::vector<std::int64_t>{});
  record.weeksOfTheYear = rule.weeksOfTheYear.value_or(std::vector<std::int64_t>{});
  record.monthsOfTheYear = rule.monthsOfTheYear.value_or(std::vector<std::int64_t>{});
  record.setPositions = rule.setPositions.value_or(std::vector<std::int64_t>{});
  return record;
}

}  // namespace tovel
