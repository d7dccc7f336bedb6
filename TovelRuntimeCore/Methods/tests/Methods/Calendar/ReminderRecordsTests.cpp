/*
 * Checks how calendar reminders turn into records encoded as JSON, and into the snapshots a
 * reminder query works on. Tests build a reminder or a set of date components with the helpers,
 * convert it, and compare the result as JSON, text or struct. Two views of a due date are kept
 * apart: the record repeats the components' own numbers, while the query gets a resolved instant
 * that depends on the time zone. Tests that check a resolved instant therefore set TZ before
 * converting.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "Platform/EventKit/EventKitTypes.hpp"
#include "Platform/Foundation/JSONEncoder.hpp"
#include "Platform/Values/Calendar.hpp"
#include "Platform/Values/Date.hpp"
#include "Platform/Values/DateComponents.hpp"
#include "Platform/Values/Locale.hpp"
#include "Platform/Values/TimeZone.hpp"
#include "Platform/Values/URL.hpp"
#include "TovelRuntimeCore/Methods/Calendar/CalendarItemReference.hpp"
#include "TovelRuntimeCore/Methods/Calendar/ReminderRecords.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace ek = platform::eventkit;

// Encodes with the platform encoder and reads the text back with Boost.JSON, so tests compare
// parsed values rather than strings. Boost compares objects without regard to key order, so a test
// that cares about order has to walk the keys itself.
template <class T>
boost::json::value reminderJSON(const T& record) {
  return boost::json::parse(platform::JSONEncoder().encode(record).asStringView());
}

platform::Date reminderInstant(std::string_view text) { return parseRFC3339Instant(text, "test"); }

platform::TimeZone reminderZone(std::string_view identifier) {
  std::optional<platform::TimeZone> zone = platform::TimeZone::fromIdentifier(identifier);
  if (!zone) throw std::runtime_error("no zone " + std::string(identifier));
  return *zone;
}

/// Components of the given numbers; -1 leaves a number out.
platform::DateComponents reminderParts(int year, int month, int day, int hour = -1, int minute = -1, int second = -1) {
  platform::DateComponents parts;
  // Zero is stored and only negatives are skipped: hour 0 means midnight was given, which is
  // different from no hour at all.
  const auto set = [](std::optional<int>& field, int value) {
    if (value >= 0) field = value;
  };
  set(parts.year, year);
  set(parts.month, month);
  set(parts.day, day);
  set(parts.hour, hour);
  set(parts.minute, minute);
  set(parts.second, second);
  return parts;
}

ek::Reminder bareReminder() {
  ek::Reminder reminder;
  reminder.calendarItemIdentifier = "list-1/uid-1";
  reminder.calendar = ek::Calendar{};
  reminder.calendar->calendarIdentifier = "list-1";
  return reminder;
}

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST(ReminderRecords, BareReminderWritesEveryKey) {
  const boost::json::object record = reminderJSON(makeReminderDTO(bareReminder())).as_object();
  std::string keys;
  // Boost.JSON objects iterate in the order the keys were parsed, so this string captures the
  // encoder's order. Each key is followed by a comma, hence the trailing one in the expectation.
  for (const auto& entry : record) keys += std::string(entry.key()) + ",";
  EXPECT_EQ(keys,
            "ref,externalId,calendarId,title,location,notes,url,creationDate,lastModifiedDate,start,due,isCompleted,"
            "completionDate,priority,alarms,recurrenceRules,");
  boost::json::object rest = record;
  // The reference is an encoded string with a test of its own. It is erased from a copy, after the
  // keys were gathered, because erase may reorder the remaining entries; the comparison below
  // ignores order.
  rest.erase("ref");
  // Unset values are written as null instead of being dropped, but an unset title is an empty
  // string, and alarms and rules are empty arrays.
  EXPECT_EQ(boost::json::value(rest), boost::json::parse(R"({
      "externalId":null,"calendarId":"list-1","title":"","location":null,"notes":null,"url":null,
      "creationDate":null,"lastModifiedDate":null,"start":null,"due":null,"isCompleted":false,
      "completionDate":null,"priority":0,"alarms":[],"recurrenceRules":[]})"));
  EXPECT_EQ(reminderJSON(RemindersResultDTO{}), boost::json::parse(R"({"reminders":[],"truncated":false})"));
}

TEST(ReminderRecords, ReferenceIsUnpaddedBase64URLOfTheReminderKind) {
  // Identifiers whose payload's plain base64 holds "+", "/" or padding.
  for (const std::string identifier : {"list-1/uid-1", "a", "ab", "~~~>>>???", "list/\xc3\xa9t\xc3\xa9"}) {
    ek::Reminder reminder = bareReminder();
    reminder.calendarItemIdentifier = identifier;
    const std::string ref = makeReminderDTO(reminder).ref.value;
    EXPECT_EQ(ref.find_first_of("+/="), std::string::npos) << ref;
    const CalendarItemReferencePayload payload = decodeItemReference(ref, "reminder");
    EXPECT_EQ(payload.identifier, identifier);
    EXPECT_EQ(payload.kind, "reminder");
    EXPECT_EQ(payload.version, 1);
    EXPECT_FALSE(payload.eventIdentifier || payload.occurrenceDate);
  }
}

TEST(ReminderRecords, FullReminderMapsEveryPart) {
  ek::Reminder reminder = bareReminder();
  reminder.calendarItemExternalIdentifier = "ext-1";
  reminder.title = "Call Ann";
  reminder.location = "Office";
  reminder.notes = "About the lease";
  reminder.url = platform::URL::fromString("https://example.org/a?b=c");
  reminder.creationDate = reminderInstant("2025-01-02T03:04:05.678Z");
  // Midnight at +01:00 is 23:00 UTC on the day before, so the expected text below says January 2:
  // instants are written in UTC with three fraction digits.
  reminder.lastModifiedDate = reminderInstant("2025-01-03T00:00:00+01:00");
  reminder.startDateComponents = reminderParts(2025, 3, 1);
  reminder.dueDateComponents = reminderParts(2025, 3, 7, 9, 30, 0);
  reminder.dueDateComponents->timeZone = reminderZone("Europe/Paris");
  // Setting the date also marks the reminder completed, which the isCompleted check below relies
  // on.
  reminder.setCompletionDate(reminderInstant("2025-03-07T10:00:00Z"));
  reminder.priority = 9;
  reminder.alarms.push_back(ek::Alarm{});
  ek::Alarm absolute;
  absolute.absoluteDate = reminderInstant("2025-03-07T08:00:00Z");
  reminder.alarms.push_back(absolute);
  reminder.recurrenceRules.push_back(ek::RecurrenceRule{});

  const boost::json::object record = reminderJSON(makeReminderDTO(reminder)).as_object();
  EXPECT_EQ(record.at("externalId"), "ext-1");
  EXPECT_EQ(record.at("title"), "Call Ann");
  EXPECT_EQ(record.at("location"), "Office");
  EXPECT_EQ(record.at("notes"), "About the lease");
  EXPECT_EQ(record.at("url"), "https://example.org/a?b=c");
  EXPECT_EQ(record.at("creationDate"), "2025-01-02T03:04:05.678Z");
  EXPECT_EQ(record.at("lastModifiedDate"), "2025-01-02T23:00:00.000Z");
  EXPECT_EQ(record.at("start"), boost::json::parse(R"({"kind":"date","date":"2025-03-01","timeZone":null})"));
  // 09:30 in Paris stays 09:30 with the zone named beside it; as an instant it would read 08:30
  // UTC.
  EXPECT_EQ(record.at("due"),
            boost::json::parse(R"({"kind":"date-time","dateTime":"2025-03-07T09:30:00","timeZone":"Europe/Paris"})"));
  EXPECT_EQ(record.at("isCompleted"), true);
  EXPECT_EQ(record.at("completionDate"), "2025-03-07T10:00:00.000Z");
  EXPECT_EQ(record.at("priority"), 9);
  ASSERT_EQ(record.at("alarms").as_array().size(), 2u);
  EXPECT_EQ(record.at("alarms").at(0).at("kind"), "relative");
  EXPECT_EQ(record.at("alarms").at(1).at("kind"), "absolute");
  EXPECT_EQ(record.at("recurrenceRules").at(0).at("frequency"), "daily");

  // Completed without a date stamps one; no calendar gives the empty list identifier.
  ek::Reminder stamped = bareReminder();
  stamped.calendar.reset();
  stamped.setCompleted(true);
  const ReminderDTO stampedRecord = makeReminderDTO(stamped);
  EXPECT_TRUE(stampedRecord.isCompleted);
  EXPECT_TRUE(stampedRecord.completionDate.wrappedValue);
  EXPECT_EQ(stampedRecord.calendarId, "");
}

// eventTimeDTO formats the numbers and converts nothing. Year, month and day are all required;
// without one of them there is no time to report, even if an hour is given. An hour, minute or
// second makes it a date-time, with the missing ones written as zero: minute 5 alone gives
// 00:05:00.
TEST(ReminderRecords, TimesAreTheComponentsOwnNumbers) {
  const platform::TimeZone paris = reminderZone("Europe/Paris");
  struct Case {
    const char* what;
    std::optional<platform::DateComponents> parts;
    std::optional<EventTimeDTO> expected;
  };
  platform::DateComponents zonedTime = reminderParts(2025, 3, 7, 23, 59, 58);
  zonedTime.timeZone = paris;
  // Midnight in Paris on March 7 is 23:00 UTC on March 6, so a conversion to UTC would show up as
  // the wrong day. A plain date also drops its zone, unlike a date-time.
  platform::DateComponents zonedDate = reminderParts(2025, 3, 7);
  zonedDate.timeZone = paris;
  const std::vector<Case> cases = {
      {"none", std::nullopt, std::nullopt},
      {"date", reminderParts(2025, 3, 7), EventTimeDTO{"date", "2025-03-07", std::nullopt, std::nullopt}},
      {"year 987", reminderParts(987, 3, 7), EventTimeDTO{"date", "0987-03-07", std::nullopt, std::nullopt}},
      {"hour only", reminderParts(2025, 3, 7, 9), EventTimeDTO{"date-time", std::nullopt, "2025-03-07T09:00:00", std::nullopt}},
      {"minute only", reminderParts(2025, 3, 7, -1, 5), EventTimeDTO{"date-time", std::nullopt, "2025-03-07T00:05:00", std::nullopt}},
      {"second only", reminderParts(2025, 12, 31, -1, -1, 7),
       EventTimeDTO{"date-time", std::nullopt, "2025-12-31T00:00:07", std::nullopt}},
      {"zoned, not shifted", zonedTime,
       EventTimeDTO{"date-time", std::nullopt, "2025-03-07T23:59:58", std::string("Europe/Paris")}},
      {"zoned date", zonedDate, EventTimeDTO{"date", "2025-03-07", std::nullopt, std::nullopt}},
      {"no day", reminderParts(2025, 3, -1, 9), std::nullopt},
      {"no month", reminderParts(2025, -1, 7), std::nullopt},
      {"no year", reminderParts(-1, 3, 7), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(eventTimeDTO(c.parts), c.expected) << c.what;

  // In JSON the unused one of date and dateTime is left out, while a missing zone is still written
  // as null.
  EXPECT_EQ(reminderJSON(*eventTimeDTO(reminderParts(2025, 3, 7))),
            boost::json::parse(R"({"kind":"date","date":"2025-03-07","timeZone":null})"));
  EXPECT_EQ(reminderJSON(*eventTimeDTO(reminderParts(2025, 3, 7, 9))),
            boost::json::parse(R"({"kind":"date-time","dateTime":"2025-03-07T09:00:00","timeZone":null})"));
}

// resolveDueDate takes the zone from the components if they have one and from the TZ setting
// otherwise. New York is five hours behind UTC on March 7 and four on July 1, so midnight gives
// 05:00Z in the first case and 08:00 gives 12:00Z in the second; a fixed offset would fail one of
// them.
TEST(ReminderRecords, DueDateResolvesInTheComponentsZoneElseTheCurrentOne) {
  platform::testing::ScopedEnvironment environment;
  environment.set("TZ", "America/New_York");
  const platform::TimeZone paris = reminderZone("Europe/Paris");
  // Written while another zone was current: the calendar carries that zone, the due date floats.
  platform::DateComponents floatingFromTokyo = reminderParts(2025, 3, 7);
  // Midnight in Tokyo would be 15:00Z on March 6. Expecting 05:00Z on March 7 shows that the zone
  // inside the calendar is ignored.
  floatingFromTokyo.calendar = platform::Calendar(platform::Calendar::Identifier::gregorian, platform::Locale("en_US_POSIX"),
                                                  reminderZone("Asia/Tokyo"));
  platform::DateComponents parisDate = reminderParts(2025, 3, 7);
  parisDate.timeZone = paris;
  platform::DateComponents parisTime = reminderParts(2025, 3, 7, 14, 30);
  parisTime.timeZone = paris;
  struct Case {
    const char* what;
    std::optional<platform::DateComponents> parts;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"none", std::nullopt, std::nullopt},
      {"date, current zone", reminderParts(2025, 3, 7), "2025-03-07T05:00:00.000Z"},
      {"date, calendar of another zone", floatingFromTokyo, "2025-03-07T05:00:00.000Z"},
      {"date, own zone", parisDate, "2025-03-06T23:00:00.000Z"},
      {"time, own zone", parisTime, "2025-03-07T13:30:00.000Z"},
      {"floating time", reminderParts(2025, 7, 1, 8), "2025-07-01T12:00:00.000Z"},
      // Not reported as a time, still a date for the query.
      {"no day", reminderParts(2025, 3, -1), "2025-03-01T05:00:00.000Z"},
  };
  for (const Case& c : cases) {
    const std::optional<platform::Date> date = resolveDueDate(c.parts);
    EXPECT_EQ(date ? std::optional<std::string>(instantText(*date)) : std::nullopt, c.expected) << c.what;
  }
}

TEST(ReminderRecords, SnapshotCarriesWhatTheQueryNeedsOrNothing) {
  platform::testing::ScopedEnvironment environment;
  // The due date below has no zone of its own, so the expected midnight UTC depends on this
  // setting.
  environment.set("TZ", "UTC");
  ek::Reminder reminder = bareReminder();
  reminder.title = "Ünïcode";
  // Without a day the record's due is null, yet the snapshot still resolves to the first of the
  // month, so the snapshot's date can't be read back from the record.
  reminder.dueDateComponents = reminderParts(2025, 3, -1);
  reminder.setCompleted(true);
  const std::optional<ReminderSnapshot> snapshot = makeReminderSnapshot(reminder);
  ASSERT_TRUE(snapshot);
  // Completion was stamped once on the reminder, so both conversions read the same date and the
  // records can be equal.
  EXPECT_EQ(reminderJSON(snapshot->dto), reminderJSON(makeReminderDTO(reminder)));
  EXPECT_EQ(snapshot->dueDate, reminderInstant("2025-03-01T00:00:00Z"));
  EXPECT_TRUE(snapshot->isCompleted);
  EXPECT_EQ(snapshot->title, "Ünïcode");
  EXPECT_EQ(snapshot->identifier, "list-1/uid-1");

  const std::optional<ReminderSnapshot> untitled = makeReminderSnapshot(bareReminder());
  ASSERT_TRUE(untitled);
  EXPECT_EQ(untitled->title, "");
  EXPECT_FALSE(untitled->dueDate || untitled->isCompleted);

  // An identifier the reference cannot hold: the record fails and the snapshot is left out.
  ek::Reminder broken = bareReminder();
  broken.calendarItemIdentifier = "list-1/\xff";
  // The byte 0xff can't occur in UTF-8. makeReminderDTO lets the failure out as an exception,
  // while makeReminderSnapshot turns it into an empty optional, so its callers have to test the
  // result before use.
  EXPECT_ANY_THROW(makeReminderDTO(broken));
  EXPECT_FALSE(makeReminderSnapshot(broken));
}

}  // namespace tovel
