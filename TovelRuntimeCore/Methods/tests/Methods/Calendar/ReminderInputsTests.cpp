/*
 * Tests how requests to create or update a reminder are decoded, and how their event times become
 * date components. The two decoders take a JSON object by pointer, insist on the title, or on the
 * reference and patch, and only then read the other members. They judge shape and leave values
 * such as the priority's range or the text of a date to later steps. One such step,
 * reminderDateComponents, checks an event time and keeps its wall-clock numbers, which
 * eventTimeDTO turns back into text. Throughout, a member of the wrong type may be an error, count
 * as absent or give an empty list, depending on the member.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>

#include "Platform/Values/Calendar.hpp"
#include "Platform/Values/DateComponents.hpp"
#include "Platform/Values/TimeZone.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Calendar/ReminderInputs.hpp"
#include "TovelRuntimeCore/Methods/Calendar/ReminderRecords.hpp"
#include "../PersonalData/PersonalDataTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using personaldatatesting::failureOf;

const std::string reminderValidation = "[TOVEL_PERSONAL_DATA_ERROR:VALIDATION_FAILED] ";
// One message covers null parameters, a missing or malformed reminder and a missing or non-string
// title, so it doesn't tell which of them was wrong.
const std::string reminderRequired = reminderValidation + "Reminder input and title are required.";
const std::string patchRequired = reminderValidation + "Reminder reference and patch are required.";

boost::json::object reminderParams(const std::string& json) { return boost::json::parse(json).as_object(); }

std::string createReminderFailure(const std::string& json) {
  // Kept in a local variable because the decoder takes a pointer, and the object has to live until
  // decoding is done.
  const boost::json::object params = reminderParams(json);
  return failureOf([&] { decodeReminderCreateInput(&params); });
}

std::string updateReminderFailure(const std::string& json) {
  const boost::json::object params = reminderParams(json);
  return failureOf([&] { decodeReminderUpdateInput(&params); });
}

/// The patch `members` of an update of reference "abc".
std::string reminderPatch(const std::string& members) { return R"({"reference":{"value":"abc"},"patch":{)" + members + "}}"; }

// An unknown identifier throws with its name in the message, so a mistyped zone ends the test with
// a reason instead of an empty optional being read.
platform::TimeZone inputZone(std::string_view identifier) {
  std::optional<platform::TimeZone> zone = platform::TimeZone::fromIdentifier(identifier);
  if (!zone) throw std::runtime_error("no zone " + std::string(identifier));
  return *zone;
}

// The fields are, in order, kind, date, dateTime and timeZone, so this leaves the last two unset.
EventTimeInput dateInput(std::string date) { return EventTimeInput{"date", std::move(date), std::nullopt, std::nullopt}; }

// Leaving out `zone` gives a time that takes its zone from the default passed to
// reminderDateComponents.
EventTimeInput dateTimeInput(std::string dateTime, std::optional<std::string> zone = std::nullopt) {
  return EventTimeInput{"date-time", std::nullopt, std::move(dateTime), std::move(zone)};
}

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST(ReminderInputs, CreateNeedsTheReminderAndItsTitleFirst) {
  EXPECT_EQ(failureOf([] { decodeReminderCreateInput(nullptr); }), reminderRequired);
  // The text with a null title and a null start also shows the order: a null start is an error of
  // its own, but the title is reported. In the last text the title stands beside the missing
  // reminder instead of inside it.
  for (const std::string json : {"{}", R"({"reminder":"Buy milk"})", R"({"reminder":{}})", R"({"reminder":{"title":1}})",
                                 R"({"reminder":{"title":null,"start":null}})", R"({"title":"Buy milk"})"}) {
    EXPECT_EQ(createReminderFailure(json), reminderRequired) << json;
  }

  // Then the members in order: start, due, alarms, rules.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("start":null,"due":null,"alarms":"x")", "start must be an event time."},
      {R"("start":{"kind":"date"},"due":{},"alarms":"x")", "due must be an event time."},
      {R"("due":{"kind":"date"},"alarms":"x","recurrenceRules":1)", "alarms must be an array of objects."},
      {R"("alarms":[{}, 2])", "alarms must be an array of objects."},
      {R"("recurrenceRules":{"frequency":"daily"})", "recurrenceRules must be an array of objects."},
      {R"("recurrenceRules":[{"frequency":"weekly","daysOfTheWeek":"MO"}])", "daysOfTheWeek must be an array of objects."},
      {R"("recurrenceRules":[{"frequency":"monthly","daysOfTheMonth":[1,"2"]}])",
       "daysOfTheMonth must be an array of integers."},
  };
  // The title is empty here and still passes, so the check above asks for a string and not for
  // content. Most rows carry a second fault in a later member to show the order. In the second row
  // start has a kind but no date and gets through decoding, so the empty due is what fails.
  for (const auto& [members, message] : cases) {
    EXPECT_EQ(createReminderFailure(R"({"reminder":{"title":"",)" + members + "}}"), reminderValidation + message)
        << members;
  }
}

TEST(ReminderInputs, CreateReadsEachMemberAndTreatsOtherTypesAsAbsent) {
  // Two keys are extra, "unknown" in the reminder and "extra" in its due time, and neither may
  // disturb the rest. The priority is written 5.0 and has to arrive as the integer 5.
  const boost::json::object full = reminderParams(R"({"reminder":{"title":"Buy milk","calendarId":"list-2",
      "location":"Shop","notes":"2 l","url":"https://example.org","start":{"kind":"date","date":"2025-06-01"},
      "due":{"kind":"date-time","dateTime":"2025-06-01T14:30:00","timeZone":"America/New_York","extra":1},
      "isCompleted":false,"completionDate":"2025-06-02T00:00:00Z","priority":5.0,
      "alarms":[{"offsetMinutes":10}],"recurrenceRules":[{"frequency":"weekly"}],"unknown":true}})");
  const ReminderCreateInput input = decodeReminderCreateInput(&full);
  EXPECT_EQ(input.title, "Buy milk");
  EXPECT_EQ(input.calendarId, "list-2");
  EXPECT_EQ(input.location, "Shop");
  EXPECT_EQ(input.notes, "2 l");
  EXPECT_EQ(input.url, "https://example.org");
  // Both are dereferenced below, so the test must stop here if one is missing.
  ASSERT_TRUE(input.start && input.due);
  EXPECT_EQ(input.start->date, "2025-06-01");
  EXPECT_EQ(input.due->dateTime, "2025-06-01T14:30:00");
  EXPECT_EQ(input.due->timeZone, "America/New_York");
  EXPECT_EQ(input.isCompleted, false);
  // Still the text of the request: decoding doesn't turn the completion date into an instant, nor
  // the date and dateTime of start and due.
  EXPECT_EQ(input.completionDate, "2025-06-02T00:00:00Z");
  EXPECT_EQ(input.priority, 5);
  // Asserted before the next line indexes the list, as is the size of the rules further down.
  ASSERT_EQ(input.alarms.size(), 1u);
  EXPECT_EQ(input.alarms[0].offsetMinutes, 10);
  ASSERT_EQ(input.recurrenceRules.size(), 1u);
  EXPECT_EQ(input.recurrenceRules[0].frequency, "weekly");

  // Priorities out of the store's range still reach it, which refuses them.
  for (const auto& [json, priority] : std::vector<std::pair<std::string, std::int64_t>>{
           {"-1", -1}, {"10", 10}, {"9223372036854775807", INT64_MAX}, {"-9.0", -9}}) {
    const boost::json::object params = reminderParams(R"({"reminder":{"title":"","priority":)" + json + "}}");
    // The decoder passes on -1 and 10 as they are, reads -9.0 as -9 and keeps the largest 64-bit
    // integer exact.
    EXPECT_EQ(decodeReminderCreateInput(&params).priority, priority) << json;
  }

  // Other types count as absent; null lists as none.
  const boost::json::object odd = reminderParams(R"({"reminder":{"title":" ","calendarId":7,"location":null,
      "notes":["a"],"url":{},"isCompleted":"yes","completionDate":1741000000,"priority":"3","alarms":null,
      "recurrenceRules":null}})");
  const ReminderCreateInput absent = decodeReminderCreateInput(&odd);
  // A title of one space is kept as it is, neither trimmed nor refused.
  EXPECT_EQ(absent.title, " ");
  // Plain members of the wrong type disappear without an error, for example the number 7 as
  // calendarId or "yes" as isCompleted. That differs from start, due and the lists, where a wrong
  // shape throws.
  EXPECT_FALSE(absent.calendarId || absent.location || absent.notes || absent.url || absent.start || absent.due ||
               absent.isCompleted || absent.completionDate || absent.priority);
  EXPECT_TRUE(absent.alarms.empty() && absent.recurrenceRules.empty());
  // 9223372036854775808 is one more than the largest signed 64-bit integer. Such a priority counts
  // as absent and isn't clamped, although a recurrence interval that is too large is.
  for (const std::string priority : {"2.5", "9223372036854775808", "1e300", "true"}) {
    const boost::json::object params = reminderParams(R"({"reminder":{"title":"","priority":)" + priority + "}}");
    EXPECT_EQ(decodeReminderCreateInput(&params).priority, std::nullopt) << priority;
  }
}

TEST(ReminderInputs, UpdateNeedsReferenceAndPatchAndTellsAbsentFromEmpty) {
  EXPECT_EQ(failureOf([] { decodeReminderUpdateInput(nullptr); }), patchRequired);
  // The reference has to be an object with a string under "value", and the patch has to be an
  // object. The texts break one condition or the other, and the last leaves out the reference
  // while its patch is fine.
  for (const std::string json : {"{}", R"({"reference":"abc","patch":{}})", R"({"reference":{},"patch":{}})",
                                 R"({"reference":{"value":1},"patch":{}})", R"({"reference":{"value":"abc"}})",
                                 R"({"reference":{"value":"abc"},"patch":[]})", R"({"patch":{"title":"x"}})"}) {
    EXPECT_EQ(updateReminderFailure(json), patchRequired) << json;
  }

  // This is the text {"reference":{"value":"abc"},"patch":{}}, a valid request that changes
  // nothing.
  const boost::json::object empty = reminderParams(reminderPatch(""));
  const ReminderUpdateInput unchanged = decodeReminderUpdateInput(&empty);
  EXPECT_EQ(unchanged.reference, "abc");
  // The lists are optional here, while a create holds them as plain lists. That keeps a key that
  // isn't there, which leaves the list unset, apart from one that holds an empty list.
  EXPECT_FALSE(unchanged.title || unchanged.calendarId || unchanged.location || unchanged.notes || unchanged.url ||
               unchanged.start || unchanged.due || unchanged.isCompleted || unchanged.completionDate ||
               unchanged.priority || unchanged.alarms || unchanged.recurrenceRules);
  EXPECT_TRUE(unchanged.clearFields.empty());

  // Present lists, empty or null, replace the reminder's with none.
  const boost::json::object full = reminderParams(reminderPatch(R"("title":"","calendarId":"list-2","notes":"n",
      "due":{"kind":"date","date":"2025-06-01"},"isCompleted":true,"priority":0,"alarms":[],"recurrenceRules":null,
      "clearFields":["notes","notes","url"])"));
  const ReminderUpdateInput input = decodeReminderUpdateInput(&full);
  // An empty title and a priority of 0 are values that were given. Code that applies the patch has
  // to ask whether the optional is set, not whether its content is empty or zero.
  EXPECT_EQ(input.title, "");
  EXPECT_EQ(input.calendarId, "list-2");
  EXPECT_EQ(input.notes, "n");
  ASSERT_TRUE(input.due);
  EXPECT_EQ(input.due->date, "2025-06-01");
  EXPECT_EQ(input.isCompleted, true);
  EXPECT_EQ(input.priority, 0);
  // The optionals must be set before the next line looks inside them. The null recurrenceRules
  // gives a set, empty list just as the [] for alarms does.
  ASSERT_TRUE(input.alarms && input.recurrenceRules);
  EXPECT_TRUE(input.alarms->empty() && input.recurrenceRules->empty());
  // The repeated "notes" collapses in the set. The patch also gives notes a new value, and
  // decoding keeps both the value and the request to clear it, so whoever applies the input has to
  // settle which one wins.
  EXPECT_EQ(input.clearFields, (std::set<std::string>{"notes", "url"}));

  // clearFields is lenient where the other lists are strict: a wrong shape gives no fields instead
  // of an error. A single entry that isn't a string drops the whole list, so ["notes",3] doesn't
  // clear the notes either.
  for (const std::string clear : {R"("notes")", R"(["notes",3])", "null", R"({"notes":true})"}) {
    const boost::json::object params = reminderParams(reminderPatch(R"("clearFields":)" + clear));
    EXPECT_TRUE(decodeReminderUpdateInput(&params).clearFields.empty()) << clear;
  }

  // A list of the wrong shape fails rather than wiping the reminder's alarms or rules.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("alarms":"none")", "alarms must be an array of objects."},
      {R"("alarms":{"offsetMinutes":5})", "alarms must be an array of objects."},
      {R"("recurrenceRules":0)", "recurrenceRules must be an array of objects."},
      {R"("recurrenceRules":[{"frequency":"yearly","monthsOfTheYear":"1"}])", "monthsOfTheYear must be an array of integers."},
      {R"("start":null,"alarms":"none")", "start must be an event time."},
      {R"("due":"2025-06-01")", "due must be an event time."},
  };
  // A null start is an error in a patch too, so null is no way to remove a date, although a null
  // list of rules is accepted as empty. That row also has faulty alarms, and start is reported
  // first.
  for (const auto& [members, message] : cases) {
    EXPECT_EQ(updateReminderFailure(reminderPatch(members)), reminderValidation + message) << members;
  }
}

TEST(ReminderInputs, DateComponentsKeepTheWallClockAndTheNamedZone) {
  // The default zone differs from the zones that the rows name, so taking one for the other would
  // show.
  const platform::TimeZone tokyo = inputZone("Asia/Tokyo");
  struct Case {
    EventTimeInput input;
    std::vector<std::optional<int>> numbers;  // year, month, day, hour, minute, second
    // This is the zone stored in the components and is set only when the input names one. The
    // calendar's zone below is filled in either case and falls back to the default.
    std::optional<std::string> zone;
    std::string calendarZone;
  };
  // Numbers stay as written: 14:30 in New York remains 14:30 and isn't converted to Tokyo time.
  // The fraction of 23:59:59.999 is dropped, not rounded up into the next year. A date leaves
  // hour, minute and second unset instead of setting them to zero, and the year 0987 becomes 987.
  const std::vector<Case> cases = {
      {dateTimeInput("2025-06-01T14:30:00", "America/New_York"), {2025, 6, 1, 14, 30, 0}, "America/New_York",
       "America/New_York"},
      {dateTimeInput("2025-06-01T14:30:00"), {2025, 6, 1, 14, 30, 0}, std::nullopt, "Asia/Tokyo"},
      {dateTimeInput("2025-12-31T23:59:59.999"), {2025, 12, 31, 23, 59, 59}, std::nullopt, "Asia/Tokyo"},
      {dateTimeInput("0987-03-07T01:02:03", "UTC"), {987, 3, 7, 1, 2, 3}, "UTC", "UTC"},
      {dateInput("2025-06-01"), {2025, 6, 1, std::nullopt, std::nullopt, std::nullopt}, std::nullopt, "Asia/Tokyo"},
      {dateInput("0987-03-07"), {987, 3, 7, std::nullopt, std::nullopt, std::nullopt}, std::nullopt, "Asia/Tokyo"},
  };
  for (const Case& c : cases) {
    // Labels a failure with the date-time, or with the date when there is none.
    const std::string what = c.input.dateTime.value_or(c.input.date.value_or(""));
    const platform::DateComponents parts = reminderDateComponents(c.input, tokyo);
    EXPECT_EQ((std::vector<std::optional<int>>{parts.year, parts.month, parts.day, parts.hour, parts.minute,
                                               parts.second}),
              c.numbers)
        << what;
    EXPECT_EQ(parts.timeZone ? std::optional<std::string>(parts.timeZone->identifier()) : std::nullopt, c.zone) << what;
    // Stops the test before the calendar is dereferenced in the next two checks.
    ASSERT_TRUE(parts.calendar) << what;
    EXPECT_EQ(parts.calendar->identifier(), platform::Calendar::Identifier::gregorian) << what;
    EXPECT_EQ(parts.calendar->timeZone().identifier(), c.calendarZone) << what;
  }

  // A date whose midnight the default zone skips is still that date.
  const platform::DateComponents skipped = reminderDateComponents(dateInput("2018-11-04"), inputZone("America/Sao_Paulo"));
  // The unset hour matters here: this day starts at 01:00 in São Paulo, and that 1 must not end up
  // in the components.
  EXPECT_EQ((std::vector<std::optional<int>>{skipped.year, skipped.month, skipped.day, skipped.hour}),
            (std::vector<std::optional<int>>{2018, 11, 4, std::nullopt}));

  // What a reminder stores reads back as the text it was given.
  for (const EventTimeInput& input : {dateInput("2025-06-01"), dateInput("0987-03-07"),
                                      dateTimeInput("2025-06-01T14:30:00", "America/New_York"),
                                      dateTimeInput("2025-03-30T02:30:00", "UTC")}) {
    // The year 0987 has to come back with its leading zero. The time 02:30 on 30 March 2025 exists
    // in UTC, though clocks in Berlin skip it, so it passes with UTC named.
    const std::optional<EventTimeDTO> record = eventTimeDTO(reminderDateComponents(input, tokyo));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->date, input.date);
    EXPECT_EQ(record->dateTime, input.dateTime);
    // The dates were built with Tokyo as the default zone, yet their records must not name it,
    // since the input didn't.
    EXPECT_EQ(record->timeZone.wrappedValue, input.timeZone);
  }
}

TEST(ReminderInputs, BadDatesFailUnderTheReminderDateKey) {
  // New York is the default so that a time without a zone can fall into its spring gap: on 9 March
  // 2025 clocks there go from 02:00 straight to 03:00, and 02:30 doesn't exist.
  const platform::TimeZone newYork = inputZone("America/New_York");
  // The kind decides which member is read. A "date" that carries only a dateTime fails for its
  // missing date, while a "date-time" that carries only a date is reported as an unknown kind, not
  // as a bad dateTime.
  const std::vector<std::pair<EventTimeInput, std::string>> cases = {
      {dateInput("2025-06-31"), "reminder date.date must use YYYY-MM-DD."},
      {dateInput("10000-01-01"), "reminder date.date must use YYYY-MM-DD."},
      {dateInput("2025-6-1"), "reminder date.date must use YYYY-MM-DD."},
      {EventTimeInput{"date", std::nullopt, "2025-06-01T00:00:00", std::nullopt}, "reminder date.date must use YYYY-MM-DD."},
      {dateTimeInput("2025-06-01T14:30:00", "Mars/Base"), "reminder date.timeZone is not a valid IANA time zone."},
      {dateTimeInput("2025-06-01T14:30:00Z"), "reminder date.dateTime must be a local ISO 8601 date-time without an offset."},
      // Skipped by the change to daylight-saving time in New York.
      {dateTimeInput("2025-03-09T02:30:00"), "reminder date.dateTime must be a local ISO 8601 date-time without an offset."},
      {EventTimeInput{"week", "2025-06-01", std::nullopt, std::nullopt}, "Unknown event time kind."},
      {EventTimeInput{"date-time", "2025-06-01", std::nullopt, std::nullopt}, "Unknown event time kind."},
  };
  for (const auto& [input, message] : cases) {
    // The function gets no key from its caller and puts "reminder date" in the message itself, so
    // the text is the same for a start and a due time.
    EXPECT_EQ(failureOf([&] { reminderDateComponents(input, newYork); }), reminderValidation + message)
        << input.kind << " " << input.date.value_or("") << input.dateTime.value_or("");
  }
}

}  // namespace tovel
