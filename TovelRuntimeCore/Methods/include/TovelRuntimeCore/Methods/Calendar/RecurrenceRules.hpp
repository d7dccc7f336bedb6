#pragma once
// Recurrence rules of events and reminders: the inputs read from a method's
// parameters, the store's rule built from them, and the record in which a
// stored rule is reported.
//
//   const std::vector<RecurrenceRuleInput> inputs = recurrenceRuleInputs(event.if_contains("recurrenceRules"));
//   platform::eventkit::RecurrenceRule rule = makeRecurrenceRule(inputs.front());   // may throw
//   RecurrenceRuleDTO record = recurrenceRuleDTO(rule);

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/fwd.hpp>

#include "Platform/Coding/Described.hpp"
#include "Platform/EventKit/EventKitTypes.hpp"
#include "Platform/Values/Date.hpp"
#include "TovelRuntimeCore/Methods/PersonalData/ExplicitNull.hpp"

namespace tovel {

struct RecurrenceDayOfWeekInput {
  /// 1 Sunday ... 7 Saturday (checked when the rule is built).
  std::int64_t dayOfWeek = 0;
  /// 0 every week; otherwise which week of the period (negative: from the end).
  std::int64_t weekNumber = 0;
};

/// Where a rule ends: after `count` occurrences, or at the instant `date`.
struct RecurrenceEndInput {
  enum class Kind { count, date };
  Kind kind = Kind::count;
  std::int64_t count = 0;
  platform::Date date;

  static RecurrenceEndInput afterCount(std::int64_t count) { return {Kind::count, count, {}}; }
  static RecurrenceEndInput atDate(platform::Date date) { return {Kind::date, 0, date}; }
};

struct RecurrenceRuleInput {
  /// "daily", "weekly", "monthly" or "yearly" (checked when the rule is built).
  std::string frequency;
  std::int64_t interval = 1;
  std::vector<RecurrenceDayOfWeekInput> daysOfTheWeek;
  std::vector<std::int64_t> daysOfTheMonth;
  std::vector<std::int64_t> daysOfTheYear;
  std::vector<std::int64_t> weeksOfTheYear;
  std::vector<std::int64_t> monthsOfTheYear;
  std::vector<std::int64_t> setPositions;
  std::optional<RecurrenceEndInput> end;
};

struct RecurrenceDayOfWeekDTO {
  std::int64_t dayOfWeek = 0;
  std::int64_t weekNumber = 0;
};
BOOST_DESCRIBE_STRUCT(RecurrenceDayOfWeekDTO, (), (dayOfWeek, weekNumber))

struct RecurrenceEndDTO {
  /// "count" or "date".
  std::string kind;
  std::optional<std::int64_t> count;
  /// The end instant with milliseconds in UTC.
  std::optional<std::string> dateTime;
};
BOOST_DESCRIBE_STRUCT(RecurrenceEndDTO, (), (kind, count, dateTime))

struct RecurrenceRuleDTO {
  std::string calendarIdentifier;
  std::string frequency;
  std::int64_t interval = 1;
  ExplicitNull<std::int64_t> firstDayOfWeek;
  std::vector<RecurrenceDayOfWeekDTO> daysOfTheWeek;
  std::vector<std::int64_t> daysOfTheMonth;
  std::vector<std::int64_t> daysOfTheYear;
  std::vector<std::int64_t> weeksOfTheYear;
  std::vector<std::int64_t> monthsOfTheYear;
  std::vector<std::int64_t> setPositions;
  ExplicitNull<RecurrenceEndDTO> end;
};
BOOST_DESCRIBE_STRUCT(RecurrenceRuleDTO, (),
                      (calendarIdentifier, frequency, interval, firstDayOfWeek, daysOfTheWeek, daysOfTheMonth,
                       daysOfTheYear, weeksOfTheYear, monthsOfTheYear, setPositions, end))

/// The rules of a "recurrenceRules" parameter: nothing when the value is
/// missing or null; VALIDATION_FAILED "recurrenceRules must be an array of
/// objects." when it is anything but an array of objects, before any rule
/// is read; else each rule in order, the first failure thrown.
std::vector<RecurrenceRuleInput> recurrenceRuleInputs(const boost::json::value* value);

/// One rule object. "daysOfTheWeek" must be null or an array of objects,
/// and each list of numbers null or an array of integers, else
/// VALIDATION_FAILED "<key> must be an array of objects." or "... of
/// integers."; missing or null they are empty. An "end" that is not an
/// object means no end.
RecurrenceRuleInput recurrenceRuleInput(const boost::json::object& object);

/// One weekday object with integer "dayOfWeek" and "weekNumber".
RecurrenceDayOfWeekInput recurrenceDayOfWeekInput(const boost::json::object& object);

/// The store's rule; fails with the first fault of interval, frequency,
/// end, weekdays and the ranges of the lists.
platform::eventkit::RecurrenceRule makeRecurrenceRule(const RecurrenceRuleInput& input);

RecurrenceRuleDTO recurrenceRuleDTO(const platform::eventkit::RecurrenceRule& rule);

}  // namespace tovel
