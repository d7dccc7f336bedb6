/*
 * Checks how an EventKit event becomes the calendar event record: its times, its reference, its
 * nested parts and the words for its codes. The conversion tests start from timedEvent, then alter
 * the same object and convert it again, so later checks build on earlier changes. References are
 * decoded again to see what they carry. The last test covers the result wrappers and the tolerance
 * for matching occurrence dates.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "Platform/EventKit/EventKitTypes.hpp"
#include "Platform/Foundation/JSONEncoder.hpp"
#include "Platform/Values/Date.hpp"
#include "Platform/Values/TimeZone.hpp"
#include "Platform/Values/URL.hpp"
#include "TovelRuntimeCore/Methods/Calendar/CalendarEventRecords.hpp"
#include "TovelRuntimeCore/Methods/Calendar/CalendarItemReference.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace ek = platform::eventkit;

template <class T>
boost::json::value eventJSON(const T& record) {
  // Parsed JSON objects compare without regard to member order, so key order needs a check of its
  // own.
  return boost::json::parse(platform::JSONEncoder().encode(record).asStringView());
}

/// An instant from RFC 3339 text.
platform::Date instantAt(std::string_view text) { return parseRFC3339Instant(text, "test"); }

// A one-hour event with just its identifiers, calendar and times set. It has no zone, so a test
// that wants one must set it.
ek::Event timedEvent() {
  ek::Event event;
  event.eventIdentifier = "cal-1/uid-1";
  event.calendarItemIdentifier = "cal-1/uid-1";
  event.calendar = ek::Calendar{};
  event.calendar->calendarIdentifier = "cal-1";
  event.startDate = instantAt("2025-03-04T08:30:00Z");
  event.endDate = instantAt("2025-03-04T09:30:00Z");
  return event;
}

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST(CalendarEventRecords, StartAndEndFollowAllDayZoneAndFloatingRules) {
  platform::testing::ScopedEnvironment environment;
  // Fixes the current zone, which floating and all-day events depend on. New York is at -05:00 on
  // this date, so 08:30Z reads as 03:30, while Berlin at +01:00 reads 09:30.
  environment.set("TZ", "America/New_York");
  const auto berlin = platform::TimeZone::fromIdentifier("Europe/Berlin");
  ASSERT_TRUE(berlin);

  ek::Event event = timedEvent();
  event.timeZone = berlin;
  CalendarEventDTO record = makeCalendarEventDTO(event);
  EXPECT_EQ(record.start, (EventTimeDTO{"date-time", std::nullopt, "2025-03-04T09:30:00", std::string("Europe/Berlin")}));
  EXPECT_EQ(record.end, (EventTimeDTO{"date-time", std::nullopt, "2025-03-04T10:30:00", std::string("Europe/Berlin")}));

  event.timeZone.reset();  // floating: the current zone's wall clock
  record = makeCalendarEventDTO(event);
  EXPECT_EQ(record.start, (EventTimeDTO{"date-time", std::nullopt, "2025-03-04T03:30:00", std::nullopt}));

  // All day on 4 March: the end is stored as its last second and reported as the next day.
  event.isAllDay = true;
  event.timeZone = berlin;  // ignored for all-day events
  event.startDate = instantAt("2025-03-04T00:00:00-05:00");
  // The last second of the day in New York. Read in Berlin it would already be 05:59:59 on 5
  // March, so the event's own zone must not be used here.
  event.endDate = instantAt("2025-03-04T23:59:59-05:00");
  record = makeCalendarEventDTO(event);
  EXPECT_EQ(eventJSON(record.start), boost::json::parse(R"({"kind":"date","date":"2025-03-04","timeZone":null})"));
  EXPECT_EQ(eventJSON(record.end), boost::json::parse(R"({"kind":"date","date":"2025-03-05","timeZone":null})"));
}

TEST(CalendarEventRecords, EmptyEventKeepsEveryKeyAndAFullOneMapsItsParts) {
  ek::Event event = timedEvent();
  event.timeZone = platform::TimeZone::gmt();
  event.availability = ek::eventAvailabilityNotSupported;
  // A status code with no word of its own: the record says "unknown" and the conversion does not
  // fail.
  event.status = 7;
  const boost::json::object empty = eventJSON(makeCalendarEventDTO(event)).as_object();
  const std::string ref = std::string(empty.at("ref").at("value").as_string());
  EXPECT_EQ(ref.find_first_of("+/="), std::string::npos);
  EXPECT_EQ(*decodeItemReference(ref, "event").itemIdentifier(), "cal-1/uid-1");
  // The three members checked separately are erased from a copy. Erasing may reorder a Boost.JSON
  // object, so the key-order check below reads the untouched one.
  boost::json::object rest = empty;
  rest.erase("ref");
  rest.erase("start");
  rest.erase("end");
  EXPECT_EQ(boost::json::value(rest), boost::json::parse(R"({
      "externalId":null,"calendarId":"cal-1","title":"","location":null,"structuredLocation":null,"notes":null,
      "url":null,"creationDate":null,"lastModifiedDate":null,"availability":"not-supported","status":"unknown",
      "isDetached":false,"occurrenceDate":null,"birthdayContactId":null,"organizer":null,"attendees":[],
      "alarms":[],"recurrenceRules":[]})"));
  std::string keys;
  // Iteration follows the order of insertion, which here is the order of the encoded text.
  for (const auto& entry : empty) keys += std::string(entry.key()) + ",";
  EXPECT_EQ(keys,
            "ref,externalId,calendarId,title,start,end,location,structuredLocation,notes,url,creationDate,"
            "lastModifiedDate,availability,status,isDetached,occurrenceDate,birthdayContactId,organizer,attendees,"
            "alarms,recurrenceRules,");

  // Without an eventIdentifier the reference falls back to calendarItemIdentifier, seen below as
  // "cal-1/item".
  event.eventIdentifier.reset();
  event.calendarItemIdentifier = "cal-1/item";
  // The quarter second must survive twice: exactly inside the reference, and as .250 in the
  // record's text.
  event.occurrenceDate = instantAt("2025-03-04T08:30:00.25Z");
  event.title = "Standup";
  event.location = "Room 1";
  event.structuredLocation = ek::StructuredLocation{"Room 1", std::nullopt, 25};
  event.url = platform::URL::fromString("https://example.org/a");
  event.creationDate = instantAt("2025-01-01T00:00:00Z");
  event.availability = ek::eventAvailabilityTentative;
  event.status = ek::eventStatusCanceled;
  event.isDetached = true;
  // Of the three codes, the middle one is the role: 3 is written as "chair".
  event.organizer = ek::Participant{"Ann", "mailto:ann@example.org", 2, 3, 1, true};
  event.attendees.push_back(ek::Participant{std::nullopt, "mailto:bo@example.org", 1, 1, 1, false});
  // A default alarm is relative and a default rule is daily, which the last two checks rely on.
  event.alarms.push_back(ek::Alarm{});
  event.recurrenceRules.push_back(ek::RecurrenceRule{});
  const boost::json::object full = eventJSON(makeCalendarEventDTO(event)).as_object();
  const CalendarItemReferencePayload payload = decodeItemReference(full.at("ref").at("value").as_string(), "event");
  EXPECT_EQ(payload.identifier, "cal-1/item");
  EXPECT_EQ(payload.occurrenceDate, event.occurrenceDate);
  EXPECT_EQ(full.at("title"), "Standup");
  EXPECT_EQ(full.at("structuredLocation"),
            boost::json::parse(R"({"title":"Room 1","latitude":null,"longitude":null,"radiusMeters":25})"));
  EXPECT_EQ(full.at("url"), "https://example.org/a");
  EXPECT_EQ(full.at("creationDate"), "2025-01-01T00:00:00.000Z");
  EXPECT_EQ(full.at("occurrenceDate"), "2025-03-04T08:30:00.250Z");
  EXPECT_EQ(full.at("availability"), "tentative");
  EXPECT_EQ(full.at("status"), "canceled");
  EXPECT_EQ(full.at("isDetached"), true);
  EXPECT_EQ(full.at("organizer").at("role"), "chair");
  EXPECT_EQ(full.at("attendees").as_array().size(), 1u);
  EXPECT_EQ(full.at("alarms").at(0).at("kind"), "relative");
  EXPECT_EQ(full.at("recurrenceRules").at(0).at("frequency"), "daily");
}

TEST(CalendarEventRecords, ResultsAndOccurrenceMatching) {
  // An absent reference is written as null, and the key stays.
  EXPECT_EQ(eventJSON(CreateEventResultDTO{}), boost::json::parse(R"({"reference":null})"));
  EXPECT_EQ(eventJSON(CreateEventResultDTO{CalendarItemReferenceDTO{"abc"}}),
            boost::json::parse(R"({"reference":{"value":"abc"}})"));
  EXPECT_EQ(eventJSON(CalendarEventsResultDTO{{}, true}), boost::json::parse(R"({"events":[],"truncated":true})"));

  // The tolerance works in both directions and ends before half a second: 0.4 matches and 0.5 does
  // not. The half is exact in binary, so that result does not hang on rounding. A missing date
  // matches another missing date but no real one.
  const platform::Date date(1000);
  EXPECT_TRUE(occurrenceDatesMatch(date, date.addingTimeInterval(0.4)));
  EXPECT_TRUE(occurrenceDatesMatch(date.addingTimeInterval(0.4), date));
  EXPECT_FALSE(occurrenceDatesMatch(date, date.addingTimeInterval(0.5)));
  EXPECT_FALSE(occurrenceDatesMatch(date, std::nullopt));
  EXPECT_FALSE(occurrenceDatesMatch(std::nullopt, date));
  EXPECT_TRUE(occurrenceDatesMatch(std::nullopt, std::nullopt));
}

}  // namespace tovel
