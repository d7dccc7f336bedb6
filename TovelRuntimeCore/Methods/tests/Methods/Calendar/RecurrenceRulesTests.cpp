/*
 * Follows recurrence rules from JSON to the event store's rule and back to an encoded record.
 * recurrenceRuleInput reads the members and refuses wrong shapes, makeRecurrenceRule then checks
 * the values and builds the rule, and recurrenceRuleDTO turns a rule into its record. The helper
 * ruleFailure chains reading and building, so a fault found while reading hides one that building
 * would find. Some members of the wrong type count as absent and others are errors, and the second
 * test pins which is which.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "Platform/EventKit/EventKitTypes.hpp"
#include "Platform/Foundation/JSONEncoder.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Calendar/RecurrenceRules.hpp"
#include "../PersonalData/PersonalDataTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using personaldatatesting::failureOf;

namespace ek = platform::eventkit;
const std::string ruleValidation = "[TOVEL_PERSONAL_DATA_ERROR:VALIDATION_FAILED] ";

// The text must hold a JSON object, because as_object throws for other kinds of value.
RecurrenceRuleInput readRule(const std::string& json) { return recurrenceRuleInput(boost::json::parse(json).as_object()); }

/// Where reading and then building `json` fails, or "" when the rule is built.
std::string ruleFailure(const std::string& json) {
  return failureOf([&] { makeRecurrenceRule(readRule(json)); });
}

// The encoder's text is compared as it stands, so the order of the keys counts. These records hold
// no "/", which the encoder would escape.
template <class T>
std::string ruleText(const T& record) {
  return std::string(platform::JSONEncoder().encode(record).asStringView());
}

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST(RecurrenceRules, ReadingAndBuildingCheckInTheirOrder) {
  struct Case {
    std::string json;
    std::string failure;  // "" when the rule is built
  };
  // A row with two faults shows which check comes first: "hourly" with interval 0 reports the
  // interval, and only with the interval gone is the frequency reported. The ranges differ by
  // list: days of the month take -31 and 31 but not 0 or 32, days of the year take -366 and 366,
  // and a month of -1 is refused. The entry 1e30 is a whole number, so it passes reading, and it
  // fails later as out of range.
  const std::vector<Case> cases = {
      // Reading.
      {R"({"frequency":1})", ruleValidation + "Recurrence frequency is required."},
      {R"({"frequency":"daily","end":{"kind":"count"}})", ruleValidation + "Recurrence count is required."},
      {R"({"frequency":"daily","end":{"kind":"count","count":2.5}})", ruleValidation + "Recurrence count is required."},
      {R"({"frequency":"daily","end":{"count":3}})", ruleValidation + "Unknown recurrence end kind."},
      {R"({"frequency":"daily","end":{"kind":"until"}})", ruleValidation + "Unknown recurrence end kind."},
      {R"({"frequency":"daily","end":{"kind":"date"}})", ruleValidation + "Recurrence end date is required."},
      {R"({"frequency":"daily","end":{"kind":"date","dateTime":"2025-03-04T09:00:00"}})",
       "[TOVEL_PERSONAL_DATA_ERROR:INVALID_RANGE] recurrence.end.dateTime must be an RFC 3339 instant."},
      {R"({"frequency":"monthly","daysOfTheWeek":[{"dayOfWeek":2}]})", ruleValidation + "Recurrence weekday is invalid."},
      // Building.
      {R"({"frequency":"hourly","interval":0})", ruleValidation + "Recurrence interval must be positive."},
      {R"({"frequency":"hourly"})", ruleValidation + "Unknown recurrence frequency."},
      {R"({"frequency":"daily","end":{"kind":"count","count":0}})", ruleValidation + "Recurrence count must be positive."},
      {R"({"frequency":"weekly","daysOfTheWeek":[{"dayOfWeek":2,"weekNumber":1}]})",
       ruleValidation + "Weekly recurrence weekdays require weekNumber 0."},
      {R"({"frequency":"daily","daysOfTheWeek":[{"dayOfWeek":2,"weekNumber":54}]})",
       ruleValidation + "Recurrence weekday or week number is invalid."},
      {R"({"frequency":"monthly","daysOfTheWeek":[{"dayOfWeek":0,"weekNumber":1}]})",
       ruleValidation + "Recurrence weekday or week number is invalid."},
      {R"({"frequency":"weekly","daysOfTheWeek":[{"dayOfWeek":8,"weekNumber":0}]})",
       ruleValidation + "Recurrence weekday or week number is invalid."},
      {R"({"frequency":"monthly","daysOfTheWeek":[{"dayOfWeek":6,"weekNumber":-1}]})", ""},
      {R"({"frequency":"monthly","daysOfTheMonth":[-31,31]})", ""},
      {R"({"frequency":"monthly","daysOfTheMonth":[0]})", ruleValidation + "A recurrence component is out of range."},
      {R"({"frequency":"monthly","daysOfTheMonth":[32]})", ruleValidation + "A recurrence component is out of range."},
      {R"({"frequency":"yearly","monthsOfTheYear":[-1]})", ruleValidation + "A recurrence component is out of range."},
      {R"({"frequency":"yearly","daysOfTheYear":[-366,366],"weeksOfTheYear":[53],"setPositions":[-366]})", ""},
      {R"({"frequency":"yearly","setPositions":[367]})", ruleValidation + "A recurrence component is out of range."},
      {R"({"frequency":"yearly","weeksOfTheYear":[1e30]})", ruleValidation + "A recurrence component is out of range."},
  };
  for (const Case& c : cases) EXPECT_EQ(ruleFailure(c.json), c.failure) << c.json;
}

TEST(RecurrenceRules, ListsAreNullOrArraysOfTheirKind) {
  // The interval "2" is a string, so it counts as absent and becomes 1, and an end that isn't an
  // object means no end. Neither is an error, in contrast to the lists below.
  const RecurrenceRuleInput plain =
      readRule(R"({"frequency":"weekly","interval":"2","end":"never","daysOfTheWeek":null,"daysOfTheMonth":null})");
  EXPECT_EQ(plain.interval, 1);
  EXPECT_FALSE(plain.end);
  EXPECT_TRUE(plain.daysOfTheWeek.empty());
  EXPECT_TRUE(plain.daysOfTheMonth.empty());
  // A number written with a decimal point is accepted when its fraction is zero.
  EXPECT_EQ(readRule(R"({"frequency":"weekly","interval":3.0})").interval, 3);
  // A whole number too large for 64 bits is clamped to the largest value and doesn't fall back to
  // 1, so code that calculates with the interval has to expect that extreme.
  EXPECT_EQ(readRule(R"({"frequency":"weekly","interval":1e300})").interval, std::numeric_limits<std::int64_t>::max());

  // A list of the wrong shape fails instead of narrowing nothing.
  for (const std::string key : {"daysOfTheMonth", "daysOfTheYear", "weeksOfTheYear", "monthsOfTheYear", "setPositions"}) {
    // The faults are a string, a fraction or a null among the entries, or something other than an
    // array. One bad entry fails the whole list: [1,"2"] isn't shortened to [1].
    for (const std::string value : {R"([1,"2"])", "[1.5]", "3", R"("1")", R"({"a":1})", "[null]"}) {
      // With the key setPositions and the value 3 the spliced text reads
      // {"frequency":"monthly","setPositions":3}. The message names the key, so one expectation
      // serves the five lists.
      EXPECT_EQ(ruleFailure(R"({"frequency":"monthly",")" + key + R"(":)" + value + "}"),
                ruleValidation + key + " must be an array of integers.")
          << key << " " << value;
    }
  }
  // A well-formed weekday object still fails when it stands alone instead of in an array, and so
  // does a list with a plain number among its objects.
  for (const std::string value : {R"([{"dayOfWeek":2,"weekNumber":0}, 2])", R"({"dayOfWeek":2,"weekNumber":0})", "2"}) {
    EXPECT_EQ(ruleFailure(R"({"frequency":"weekly","daysOfTheWeek":)" + value + "}"),
              ruleValidation + "daysOfTheWeek must be an array of objects.")
        << value;
  }

  const boost::json::value null;
  // A null pointer and a JSON null both mean that there are no rules, which isn't an error.
  EXPECT_TRUE(recurrenceRuleInputs(nullptr).empty());
  EXPECT_TRUE(recurrenceRuleInputs(&null).empty());
  // The second element is not an object: nothing is read, not even the first's fault.
  for (const std::string json : {R"([{"frequency":1}, "weekly"])", R"({"frequency":"daily"})", R"("daily")", "1"}) {
    const boost::json::value value = boost::json::parse(json);
    // The first text shows the order: its first element has a bad frequency, yet the message is
    // about the array, because the kinds of the elements are checked before a rule is read.
    EXPECT_EQ(failureOf([&] { recurrenceRuleInputs(&value); }), ruleValidation + "recurrenceRules must be an array of objects.")
        << json;
  }
  const boost::json::value two = boost::json::parse(R"([{"frequency":"daily"},{"frequency":"yearly"}])");
  EXPECT_EQ(recurrenceRuleInputs(&two).size(), 2u);
}

TEST(RecurrenceRules, RulesRoundTripThroughTheirRecords) {
  // Only the frequency is given, so this shows the defaults: an interval of 1 and no end.
  const ek::RecurrenceRule weekly = makeRecurrenceRule(readRule(R"({"frequency":"weekly"})"));
  EXPECT_EQ(weekly.frequency, 1);
  EXPECT_EQ(weekly.interval, 1);
  EXPECT_FALSE(weekly.end);
  // A list that wasn't given stays unset in the rule, but the record below writes it as [], and
  // writes the missing end and first weekday as null.
  EXPECT_FALSE(weekly.daysOfTheMonth);
  EXPECT_EQ(ruleText(recurrenceRuleDTO(weekly)),
            R"({"calendarIdentifier":"gregorian","frequency":"weekly","interval":1,"firstDayOfWeek":null,)"
            R"("daysOfTheWeek":[],"daysOfTheMonth":[],"daysOfTheYear":[],"weeksOfTheYear":[],"monthsOfTheYear":[],)"
            R"("setPositions":[],"end":null})");

  ek::RecurrenceRule monthly = makeRecurrenceRule(readRule(
      R"({"frequency":"monthly","interval":2,"daysOfTheWeek":[{"dayOfWeek":2,"weekNumber":-1}],)"
      R"("daysOfTheMonth":[1,-1],"setPositions":[1],"end":{"kind":"count","count":10}})"));
  // Set on the built rule because the JSON above doesn't carry it. The record then shows 2 where
  // the weekly rule, left alone, shows null.
  monthly.firstDayOfWeek = 2;
  EXPECT_EQ(ruleText(recurrenceRuleDTO(monthly)),
            R"({"calendarIdentifier":"gregorian","frequency":"monthly","interval":2,"firstDayOfWeek":2,)"
            R"("daysOfTheWeek":[{"dayOfWeek":2,"weekNumber":-1}],"daysOfTheMonth":[1,-1],"daysOfTheYear":[],)"
            R"("weeksOfTheYear":[],"monthsOfTheYear":[],"setPositions":[1],"end":{"kind":"count","count":10}})");

  // 01:00 at +01:00 is midnight UTC, so the end is written as 2026-01-01T00:00:00.000Z. The
  // instant survives the round trip, the offset it was written with doesn't.
  const ek::RecurrenceRule until = makeRecurrenceRule(
      readRule(R"({"frequency":"yearly","end":{"kind":"date","dateTime":"2026-01-01T01:00:00+01:00"}})"));
  EXPECT_EQ(ruleText(*recurrenceRuleDTO(until).end.wrappedValue), R"({"kind":"date","dateTime":"2026-01-01T00:00:00.000Z"})");

  // This rule is filled by hand instead of from JSON. Writing a record doesn't throw for what it
  // can't name: the frequency 9 comes out as "daily", and a default-constructed end comes out as
  // no end.
  ek::RecurrenceRule odd;
  odd.frequency = 9;
  odd.end = ek::RecurrenceEnd{};
  EXPECT_EQ(recurrenceRuleDTO(odd).frequency, "daily");
  EXPECT_FALSE(recurrenceRuleDTO(odd).end.wrappedValue);
}

}  // namespace tovel
