/*
 * Checks event times on their way from JSON to an instant and back to text. Parsing takes two
 * steps: eventTimeInput takes the members out of a JSON value, and parseEventTime resolves them in
 * a zone. The helper readEventTime chains the two, so one table covers the errors of both. The
 * later tests cover instants that carry an offset, the encoded record and the local formatter.
 * Expected instants are given in UTC, so a row shows its zone's offset as the gap between text and
 * instant.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "Platform/Foundation/JSONEncoder.hpp"
#include "Platform/Values/Date.hpp"
#include "Platform/Values/TimeZone.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Calendar/EventTimes.hpp"
#include "TovelTesting/DateTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using platform::testing::utc;

// The identifier must name a known zone, because the optional is dereferenced directly.
platform::TimeZone zone(std::string_view identifier) { return *platform::TimeZone::fromIdentifier(identifier); }

/// What reading and parsing `parameterJSON` under "start" gives: the
/// parsed time, or the error's text in `failure`.
std::optional<ParsedEventTime> readEventTime(std::string_view parameterJSON, std::string_view defaultZone,
                                             std::string& failure) {
  try {
    // Malformed JSON throws the parser's own error, which isn't caught below, so a table row has
    // to be well-formed JSON even when it expects a failure.
    const json::value value = json::parse(parameterJSON);
    // Both calls take the key because the messages name it, as in "start.date must use
    // YYYY-MM-DD." On success `failure` is left as it was, so the caller passes in an empty
    // string.
    return parseEventTime(eventTimeInput(&value, "start"), "start", zone(defaultZone));
  } catch (const NativeMethodError& error) {
    failure = error.text();
    return std::nullopt;
  }
}

const std::string validation = "[TOVEL_PERSONAL_DATA_ERROR:VALIDATION_FAILED] ";
const std::string badDate = validation + "start.date must use YYYY-MM-DD.";
const std::string badDateTime = validation + "start.dateTime must be a local ISO 8601 date-time without an offset.";
const std::string badZone = validation + "start.timeZone is not a valid IANA time zone.";
const std::string unknownKind = validation + "Unknown event time kind.";
const std::string notEventTime = validation + "start must be an event time.";

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST(EventTimes, ParsedTimesAndTheirErrors) {
  struct Case {
    const char* json;
    const char* defaultZone;
    std::optional<platform::Date> instant;  // nothing: fails with `failure`
    // Set only for a date-time that names its zone. A date keeps none, even when its JSON carries
    // one.
    std::optional<std::string> timeZone = std::nullopt;
    std::string failure = {};
  };
  // On 2024-03-10 Berlin is still at +01:00, so the date begins at 23:00 UTC on the 9th, and in
  // Kolkata, at +05:30, at 18:30. New York changed to summer time that very day, so 09:30 there is
  // 13:30 UTC. A skipped time is treated differently by kind: a date whose midnight is missing
  // moves to the first moment of the day, but the date-time 02:30 on 30 March 2025 in Berlin,
  // where clocks jump from 02:00 to 03:00, is an error.
  const Case cases[] = {
      // Dates begin at midnight in the default zone; a zone beside one is ignored.
      {R"({"kind":"date","date":"2024-03-10","timeZone":"Nowhere/Else"})", "Europe/Berlin", utc(2024, 3, 9, 23, 0)},
      {R"({"kind":"date","date":"2024-03-10"})", "Asia/Kolkata", utc(2024, 3, 9, 18, 30)},
      // Midnight skipped by summer time: the day starts at 01:00 (-02).
      {R"({"kind":"date","date":"2018-11-04"})", "America/Sao_Paulo", utc(2018, 11, 4, 3, 0)},
      {R"({"kind":"date"})", "UTC", {}, {}, badDate},
      {R"({"kind":"date","date":20240310})", "UTC", {}, {}, badDate},
      {R"({"kind":"date","date":"10/03/2024"})", "UTC", {}, {}, badDate},
      {R"({"kind":"date","date":"2025-02-30"})", "UTC", {}, {}, badDate},
      {R"({"kind":"date","date":"10000-01-01"})", "UTC", {}, {}, badDate},
      {R"({"kind":"date","date":"2025-3-4"})", "UTC", {}, {}, badDate},
      // Date-times: in the named zone (kept), else in the default one.
      {R"({"kind":"date-time","dateTime":"2024-03-10T09:30:00","timeZone":"America/New_York"})", "Europe/Berlin",
       utc(2024, 3, 10, 13, 30), "America/New_York"},
      {R"({"kind":"date-time","dateTime":"2024-03-10T09:30:00"})", "Europe/Berlin", utc(2024, 3, 10, 8, 30)},
      {R"({"kind":"date-time","dateTime":"2024-03-10T09:30:00.5"})", "UTC", utc(2024, 3, 10, 9, 30, 0.5)},
      {R"({"kind":"date-time","dateTime":"2024-03-10T09:30:00.250"})", "UTC", utc(2024, 3, 10, 9, 30, 0.25)},
      // 02:30 happens twice on 26 October 2025 in Berlin: the first, in summer time.
      {R"({"kind":"date-time","dateTime":"2025-10-26T02:30:00"})", "Europe/Berlin", utc(2025, 10, 26, 0, 30)},
      {R"({"kind":"date-time","dateTime":"2025-03-30T02:30:00"})", "Europe/Berlin", {}, {}, badDateTime},
      {R"({"kind":"date-time","dateTime":"2024-03-10T09:30:00Z"})", "UTC", {}, {}, badDateTime},
      {R"({"kind":"date-time","dateTime":"2024-03-10T09:30:00+01:00"})", "UTC", {}, {}, badDateTime},
      {R"({"kind":"date-time","dateTime":"2024-03-10T09:30:00.5Z"})", "UTC", {}, {}, badDateTime},
      {R"({"kind":"date-time","dateTime":"2024-03-10T09:30:00."})", "UTC", {}, {}, badDateTime},
      {R"({"kind":"date-time","dateTime":"2024-03-10T09:30"})", "UTC", {}, {}, badDateTime},
      {R"({"kind":"date-time","dateTime":"2024-03-10T24:00:00"})", "UTC", {}, {}, badDateTime},
      {R"({"kind":"date-time","dateTime":"2025-02-30T09:30:00"})", "UTC", {}, {}, badDateTime},
      {R"({"kind":"date-time","dateTime":"10000-03-10T09:30:00"})", "UTC", {}, {}, badDateTime},
      {R"({"kind":"date-time","dateTime":"2024-03-10 09:30:00"})", "UTC", {}, {}, badDateTime},
      // The zone is checked before the text.
      {R"({"kind":"date-time","dateTime":"garbage","timeZone":"Mars/Olympus"})", "UTC", {}, {}, badZone},
      {R"({"kind":"date-time","dateTime":"2024-03-10T09:30:00","timeZone":" Europe/Berlin"})", "UTC", {}, {}, badZone},
      {R"({"kind":"date-time","dateTime":"2024-03-10T09:30:00","timeZone":"europe/berlin"})", "UTC", {}, {}, badZone},
      {R"({"kind":"date-time","dateTime":"2024-03-10T09:30:00","timeZone":"../etc/passwd"})", "UTC", {}, {}, badZone},
      {R"({"kind":"date-time","date":"2024-03-10"})", "UTC", {}, {}, unknownKind},
      {R"({"kind":"all-day","date":"2024-03-10"})", "UTC", {}, {}, unknownKind},
      // Not an event time at all.
      {R"({})", "UTC", {}, {}, notEventTime},
      {R"([])", "UTC", {}, {}, notEventTime},
      {R"(null)", "UTC", {}, {}, notEventTime},
      {R"("2024-03-10")", "UTC", {}, {}, notEventTime},
      {R"({"kind":1,"date":"2024-03-10"})", "UTC", {}, {}, notEventTime},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.json) + " in " + c.defaultZone);
    std::string failure;
    const auto parsed = readEventTime(c.json, c.defaultZone, failure);
    // Compared before the branch, so a failing row needs its exact message and a passing row needs
    // an empty one.
    EXPECT_EQ(failure, c.failure);
    // A row without an instant ends here, since the checks below dereference both the result and
    // the expected instant.
    if (!c.instant) {
      EXPECT_FALSE(parsed);
      continue;
    }
    // ASSERT ends the whole test instead of reading an empty optional, so the rows after a failure
    // here don't run.
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->instant, *c.instant);
    // The search text includes the closing quote, so "date-time" doesn't match it.
    const bool isDate = std::string_view(c.json).find(R"("kind":"date")") != std::string_view::npos;
    EXPECT_EQ(parsed->kind, isDate ? ParsedEventTime::Kind::date : ParsedEventTime::Kind::dateTime);
    EXPECT_EQ(parsed->timeZone ? std::optional(parsed->timeZone->identifier()) : std::nullopt, c.timeZone);
  }
}

TEST(EventTimes, AnAbsentKeyIsNoEventTime) {
  // A null pointer stands for a key that isn't there, and it gives the same error as a value of
  // the wrong shape, such as [] in the table above.
  try {
    eventTimeInput(nullptr, "end");
    // Without this line the test would pass when nothing is thrown.
    FAIL() << "read an absent key";
  } catch (const NativeMethodError& error) {
    EXPECT_EQ(error.text(), validation + "end must be an event time.");
  }
}

TEST(EventTimes, InstantsNeedAnOffsetAndAreWrittenInUTCWithMilliseconds) {
  // 7.25 is exact as a binary fraction, so the literal brings no rounding of its own into the
  // comparisons below.
  const std::optional<platform::Date> quarterPast = utc(2025, 3, 4, 9, 5, 7.25);
  struct Case {
    const char* text;
    std::optional<platform::Date> instant;
  };
  // 10:05:07 at +01:00 and 04:05:07.25 at -05:00 both fall in the same second, 09:05:07 UTC. The
  // rule is the reverse of the one for event times: here a missing offset is the error, there a
  // present one is.
  const Case cases[] = {
      {"2025-03-04T09:05:07Z", utc(2025, 3, 4, 9, 5, 7)},
      {"2025-03-04T10:05:07+01:00", utc(2025, 3, 4, 9, 5, 7)},
      {"2025-03-04T04:05:07.25-05:00", quarterPast},
      {"2025-03-04T09:05:07.250Z", quarterPast},
      {"2025-03-04", std::nullopt},
      {"2025-03-04T09:05:07", std::nullopt},
      {"2025-02-30T09:05:07Z", std::nullopt},
      {" 2025-03-04T09:05:07Z", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      // In a row that should fail, the throw comes before the comparison and the catch block does
      // the checking. An instant returned by mistake would differ from the empty optional and fail
      // here.
      EXPECT_EQ(parseRFC3339Instant(c.text, "alarm.dateTime"), c.instant);
    } catch (const NativeMethodError& error) {
      EXPECT_FALSE(c.instant);
      EXPECT_EQ(error.text(), "[TOVEL_PERSONAL_DATA_ERROR:INVALID_RANGE] alarm.dateTime must be an RFC 3339 instant.");
    }
  }
  // The fraction is written with three digits, so .25 becomes .250 and a whole second ends in
  // .000.
  EXPECT_EQ(instantText(*quarterPast), "2025-03-04T09:05:07.250Z");
  EXPECT_EQ(instantText(utc(1999, 12, 31, 23, 59, 59)), "1999-12-31T23:59:59.000Z");
}

TEST(EventTimes, RecordsAlwaysCarryTheirZoneKey) {
  // Serialized again so that the text shows the key order without the encoder's escaped "/".
  const auto encoded = [](const EventTimeDTO& dto) {
    return json::serialize(json::parse(platform::JSONEncoder().encode(dto).asStringView()));
  };
  // An absent date or dateTime is left out of the record, while an absent zone is written as null.
  EXPECT_EQ(encoded(EventTimeDTO{"date", "2024-03-10", std::nullopt, std::nullopt}),
            R"({"kind":"date","date":"2024-03-10","timeZone":null})");
  EXPECT_EQ(encoded(EventTimeDTO{"date-time", std::nullopt, "2024-03-10T09:30:00", std::string("Europe/Berlin")}),
            R"({"kind":"date-time","dateTime":"2024-03-10T09:30:00","timeZone":"Europe/Berlin"})");
}

TEST(EventTimes, LocalFormattersAreStrictAndWriteLocalTime) {
  // 09:05:07 UTC plus 5:30 is 14:35:07 in Kolkata. The last check adds one trailing space, which
  // must make parsing fail rather than be skipped.
  const auto formatter = makeLocalDateFormatter("yyyy-MM-dd'T'HH:mm:ss", zone("Asia/Kolkata"));
  EXPECT_EQ(formatter.stringFromDate(utc(2025, 3, 4, 9, 5, 7)), "2025-03-04T14:35:07");
  EXPECT_EQ(formatter.dateFromString("2025-03-04T14:35:07"), utc(2025, 3, 4, 9, 5, 7));
  EXPECT_EQ(formatter.dateFromString("2025-03-04T14:35:07 "), std::nullopt);
}

}  // namespace tovel
