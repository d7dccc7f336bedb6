/*
 * Checks the conversion between calendar fields and instants in both directions. One table runs
 * dateFromComponents on partial, overflowing, repeated and skipped wall-clock times, then hands
 * the instant to dateComponentsOf to see which fields come back. The other tests pin down what
 * dateComponentsOf leaves out and where dateFromComponents gives nothing instead of an instant.
 * The helpers build zones, calendars and field sets that name their zone outright, so the
 * machine's own locale and zone play no part.
 */
#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>

#include "TovelTesting/DateTesting.hpp"
#include "Platform/Values/DateComponents.hpp"

namespace platform {

// Failures show the numbers, not the bytes.
void PrintTo(const DateComponents& parts, std::ostream* out);

namespace TOVEL_UNITY_ID {

using testing::utc;

// value() throws when the lookup gives no zone, so a mistyped identifier fails the test at once
// and no other zone stands in.
TimeZone zoneNamed(const char* identifier) { return TimeZone::fromIdentifier(identifier).value(); }

Calendar calendarIn(Calendar::Identifier identifier, const char* zone) {
  return Calendar(identifier, Locale("en_US_POSIX"), zoneNamed(zone));
}

// Fields passed as nullopt stay unset, which is not the same as zero: the conversion picks its own
// default for them. Without a zone the result is a floating time, read in the calendar's zone. The
// calendar field is never set here.
DateComponents components(std::optional<int> year, std::optional<int> month, std::optional<int> day,
                          std::optional<int> hour = {}, std::optional<int> minute = {},
                          std::optional<int> second = {}, const char* zone = nullptr) {
  DateComponents result;
  result.year = year;
  result.month = month;
  result.day = day;
  result.hour = hour;
  result.minute = minute;
  result.second = second;
  if (zone) result.timeZone = zoneNamed(zone);
  return result;
}

// An unset field prints as "-", so components(2025, 3, 7) reads "2025-3-7 -:-:-". The calendar is
// not printed: two values that differ only there look alike in a failure message.
std::string describe(const DateComponents& parts) {
  const auto number = [](const std::optional<int>& value) { return value ? std::to_string(*value) : std::string("-"); };
  return number(parts.year) + "-" + number(parts.month) + "-" + number(parts.day) + " " + number(parts.hour) + ":" +
         number(parts.minute) + ":" + number(parts.second) + (parts.timeZone ? " " + parts.timeZone->identifier() : "");
}

TEST(DateComponentsTest, NameTheInstantOfTheirWallClockTime) {
  using Id = Calendar::Identifier;
  struct Case {
    const char* what;
    Calendar calendar;
    DateComponents components;
    Date instant;
    /// The numbers the instant reads as in the zone it was reckoned in.
    DateComponents readBack;
  };
  // Fields out of range carry instead of failing. In the day 0 case, day 0 of March 2024 is 29
  // February, hour 24 moves on to 1 March 00:00, and 90 minutes give 01:30. For the skipped time,
  // Paris jumps from 02:00 to 03:00 at 01:00 UTC, and the answer is that very instant, not 02:30
  // shifted by an hour to 03:30. The Hebrew case shows hours counted from midnight: 18:00 on 1
  // Tishrei is still 23 September.
  const Case cases[] = {
      {"a date is midnight in the calendar's zone", calendarIn(Id::gregorian, "Europe/Berlin"), components(2025, 3, 7),
       utc(2025, 3, 6, 23), components(2025, 3, 7, 0, 0, 0)},
      {"a named zone wins over the calendar's", calendarIn(Id::gregorian, "Europe/Berlin"),
       components(2025, 6, 1, 14, 30, 0, "America/New_York"), utc(2025, 6, 1, 18, 30), components(2025, 6, 1, 14, 30, 0)},
      {"a floating time is read in the calendar's zone", calendarIn(Id::gregorian, "Europe/Berlin"),
       components(2025, 6, 1, 14, 30), utc(2025, 6, 1, 12, 30), components(2025, 6, 1, 14, 30, 0)},
      {"a missing month, day, minute and second take their least value", calendarIn(Id::gregorian, "Europe/Berlin"),
       components(2025, std::nullopt, std::nullopt, 9), utc(2025, 1, 1, 8), components(2025, 1, 1, 9, 0, 0)},
      // Before October 1582 the Gregorian calendar reckons as the Julian one
      // did: 1 January of year 1 is two days before the proleptic date.
      {"nothing at all is the first day of year 1", calendarIn(Id::gregorian, "GMT"), DateComponents{},
       Date::fromTimeIntervalSince1970(-62135769600.0), components(1, 1, 1, 0, 0, 0)},
      {"month 13 is January of the next year", calendarIn(Id::gregorian, "Europe/Berlin"), components(2025, 13, 1),
       utc(2025, 12, 31, 23), components(2026, 1, 1, 0, 0, 0)},
      {"day 0, hour 24 and 90 minutes carry too", calendarIn(Id::gregorian, "GMT"), components(2024, 3, 0, 24, 90),
       utc(2024, 3, 1, 1, 30), components(2024, 3, 1, 1, 30, 0)},
      {"year 987", calendarIn(Id::gregorian, "GMT"), components(987, 1, 1, 12),
       Date::fromTimeIntervalSince1970(-31020019200.0 + 12 * 3600), components(987, 1, 1, 12, 0, 0)},
      {"a repeated time names its first instant", calendarIn(Id::gregorian, "GMT"),
       components(2025, 10, 26, 2, 30, 0, "Europe/Paris"), utc(2025, 10, 26, 0, 30), components(2025, 10, 26, 2, 30, 0)},
      {"a skipped time names the first instant after the gap", calendarIn(Id::gregorian, "GMT"),
       components(2025, 3, 30, 2, 30, 0, "Europe/Paris"), utc(2025, 3, 30, 1), components(2025, 3, 30, 3, 0, 0)},
      {"Persian new year 1404", calendarIn(Id::persian, "Asia/Tehran"), components(1404, 1, 1),
       utc(2025, 3, 20, 20, 30), components(1404, 1, 1, 0, 0, 0)},
      {"Hebrew 1 Tishrei 5786", calendarIn(Id::hebrew, "Asia/Jerusalem"), components(5786, 1, 1, 18),
       utc(2025, 9, 23, 15), components(5786, 1, 1, 18, 0, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + describe(c.components));
    // The check for a value must end the test, since the lines below dereference the optional.
    const std::optional<Date> instant = dateFromComponents(c.calendar, c.components);
    ASSERT_TRUE(instant.has_value());
    EXPECT_EQ(instant->timeIntervalSince1970(), c.instant.timeIntervalSince1970());
    // The fields are read back in the zone they were meant in: the components' own when they name
    // one, else the calendar's. Read in Berlin, the New York case would come back as 20:30 instead
    // of 14:30. The zone is set on a copy because the cases are const.
    Calendar reckoning = c.calendar;
    if (c.components.timeZone) reckoning.setTimeZone(*c.components.timeZone);
    EXPECT_EQ(dateComponentsOf(reckoning, *instant, true), c.readBack);
  }
}

TEST(DateComponentsTest, AreToldWithoutTimeOrCalendarWhenAskedSo) {
  const Calendar tokyo = calendarIn(Calendar::Identifier::gregorian, "Asia/Tokyo");
  // 23:59:59.75 UTC is the next morning in Tokyo; the fraction is dropped.
  const Date instant = utc(2025, 12, 31, 23, 59, 59.75);
  EXPECT_EQ(dateComponentsOf(tokyo, instant, false), components(2026, 1, 1));
  const DateComponents withTime = dateComponentsOf(tokyo, instant, true);
  EXPECT_EQ(withTime, components(2026, 1, 1, 8, 59, 59));
  EXPECT_FALSE(withTime.calendar.has_value());
  EXPECT_FALSE(withTime.timeZone.has_value());
}

TEST(DateComponentsTest, GiveNothingBeyondWhatTheCalendarReckonsWith) {
  const Calendar gmt = calendarIn(Calendar::Identifier::gregorian, "GMT");
  // Extreme years, months and days must give nothing rather than an instant from overflowed
  // arithmetic. Size alone is no ground for refusal: 86400 * 31 seconds are 31 days and lead from
  // 1 January to 1 February.
  EXPECT_EQ(dateFromComponents(gmt, components(INT_MAX, 1, 1)), std::nullopt);
  EXPECT_EQ(dateFromComponents(gmt, components(-20'000'000, 1, 1)), std::nullopt);
  EXPECT_EQ(dateFromComponents(gmt, components(2025, INT_MIN, 1)), std::nullopt);
  EXPECT_EQ(dateFromComponents(gmt, components(2025, 1, INT_MAX)), std::nullopt);
  // Large times of day still carry into days.
  EXPECT_EQ(dateFromComponents(gmt, components(2025, 1, 1, 0, 0, 86400 * 31)), utc(2025, 2, 1));
  EXPECT_EQ(dateFromComponents(gmt, components(10000, 1, 1)), utc(10000, 1, 1));
}

}  // namespace TOVEL_UNITY_ID

// Defined down here because it needs describe, yet outside the inner namespace, so that GoogleTest
// finds it by argument-dependent lookup in the namespace of DateComponents.
void PrintTo(const DateComponents& parts, std::ostream* out) { *out << TOVEL_UNITY_ID::describe(parts); }

}  // namespace platform
