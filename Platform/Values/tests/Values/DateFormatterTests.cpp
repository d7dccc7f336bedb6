/*
 * Checks DateFormatter and RelativeDateTimeFormatter under a fixed clock and a controlled
 * environment. The first tests use the locale and zone of the process; the later ones build
 * formatters with their own locale, zone and pattern, and show that these settings win. Reading is
 * checked in a strict and a lenient mode, and formatters used in turn must not pick up each
 * other's settings.
 */
#include "TovelTesting/DateTesting.hpp"
#include <ctime>

#include "Values/EnvironmentOverride.hpp"
#include "Platform/Values/DateFormatter.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using testing::EnvironmentOverride;

using testing::utc;

// Starts every test in en_US and UTC at 14:05 on 3 March 2026, so that day words and relative
// texts have fixed answers. The date source is global to the process, so TearDown clears it;
// GoogleTest runs that after a failed assertion too.
class FormatterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    environment_.set("LC_ALL", "en_US.UTF-8");
    environment_.set("TZ", "UTC");
    setDateSource([] { return utc(2026, 3, 3, 14, 5); });
  }
  void TearDown() override { setDateSource({}); }
  EnvironmentOverride environment_;
};

TEST_F(FormatterTest, StylesWithAndWithoutDayWords) {
  DateFormatter formatter;
  // With neither a style nor a pattern set there is nothing to write, and the text is empty.
  EXPECT_EQ(formatter.stringFromDate(Date::now()), "");
  formatter.dateStyle = DateFormatter::Style::medium;
  formatter.timeStyle = DateFormatter::Style::short_;
  EXPECT_EQ(formatter.stringFromDate(Date::now()), "Mar 3, 2026, 2:05\xE2\x80\xAFPM");
  // The text carries no seconds, so it reads back as the same instant only because the fixed clock
  // stands on a whole minute.
  EXPECT_EQ(formatter.dateFromString("Mar 3, 2026, 2:05\xE2\x80\xAFPM"), Date::now());
  EXPECT_EQ(formatter.dateFromString("not a date"), std::nullopt);
  formatter.doesRelativeDateFormatting = true;
  EXPECT_EQ(formatter.stringFromDate(Date::now()), "Today, 2:05\xE2\x80\xAFPM");
  EXPECT_EQ(formatter.stringFromDate(utc(2026, 3, 2, 9, 0)), "Yesterday, 9:00\xE2\x80\xAF" "AM");
}

TEST_F(FormatterTest, RelativeTextsUseTheLargestWholeUnit) {
  RelativeDateTimeFormatter formatter;
  const Date now = Date::now();
  struct Case {
    Date date;
    const char* expected;
  };
  // The remainder is dropped, not rounded up to a further unit: 16:30 is 2 hours 25 minutes ahead
  // and gives "in 2 hours", and a year and two days give "1 year ago". No difference at all counts
  // as the future.
  const Case cases[] = {
      {utc(2026, 2, 28, 14, 5), "3 days ago"},    {utc(2026, 3, 3, 16, 30), "in 2 hours"},
      {utc(2026, 2, 17, 14, 5), "2 weeks ago"},   {utc(2025, 3, 1, 0, 0), "1 year ago"},
      {utc(2026, 3, 3, 14, 6), "in 1 minute"},    {now, "in 0 seconds"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatter.localizedString(c.date, now), c.expected);
  // The same formatter object changes language, so the locale is looked up at each call.
  environment_.set("LC_ALL", "de_DE.UTF-8");
  EXPECT_EQ(formatter.localizedString(utc(2026, 2, 28, 14, 5), now), "vor 3 Tagen");
}

// Sets locale and zone explicitly, so the process environment has no say. The identifier must name
// a known zone, since the result is dereferenced unchecked.
DateFormatter fixedFormatter(const char* pattern, const char* zone, bool lenient) {
  DateFormatter formatter;
  formatter.locale = Locale("en_US_POSIX");
  formatter.timeZone = *TimeZone::fromIdentifier(zone);
  formatter.dateFormat = pattern;
  formatter.isLenient = lenient;
  return formatter;
}

TEST_F(FormatterTest, FixedFormatWinsOverStylesAndIgnoresTheProcessLocale) {
  environment_.set("LC_ALL", "de_DE.UTF-8");
  DateFormatter formatter = fixedFormatter("EEE d MMM yyyy HH:mm:ss.SSS", "Europe/Berlin", true);
  formatter.dateStyle = DateFormatter::Style::full;
  formatter.doesRelativeDateFormatting = true;
  // A quarter second is exact in binary and fits three decimals, so the instant survives the round
  // trip unchanged.
  const Date date = utc(2026, 3, 3, 14, 5, 7.25);
  EXPECT_EQ(formatter.stringFromDate(date), "Tue 3 Mar 2026 15:05:07.250");
  EXPECT_EQ(formatter.dateFromString("Tue 3 Mar 2026 15:05:07.250"), date);
  // The calendar system is the formatter's; Gregorian unless set.
  formatter.dateFormat = "yyyy";
  EXPECT_EQ(formatter.stringFromDate(date), "2026");
  // The Buddhist year runs 543 ahead of the Gregorian one: 2026 becomes 2569.
  formatter.calendar = Calendar(Calendar::Identifier::buddhist);
  EXPECT_EQ(formatter.stringFromDate(date), "2569");
}

TEST_F(FormatterTest, FormattersUsedInTurnEachKeepTheirOwnZoneFormatAndReading) {
  // Formatters alike share what they build; any setting that differs
  // keeps them apart, also after a formatter is changed between uses.
  const Date date = utc(2026, 7, 1, 12, 0, 0);
  DateFormatter berlin = fixedFormatter("yyyy-MM-dd HH:mm", "Europe/Berlin", false);
  DateFormatter tokyo = fixedFormatter("yyyy-MM-dd HH:mm", "Asia/Tokyo", false);
  DateFormatter lenient = fixedFormatter("yyyy-MM-dd HH:mm", "Europe/Berlin", true);
  // From the second round on, each formatter is used after the others have run, when a mix-up of
  // shared state would show. Two of them differ in zone alone and two in leniency alone.
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(berlin.stringFromDate(date), "2026-07-01 14:00");
    EXPECT_EQ(tokyo.stringFromDate(date), "2026-07-01 21:00");
    EXPECT_FALSE(berlin.dateFromString("2026-02-30 10:00").has_value());
    EXPECT_TRUE(lenient.dateFromString("2026-02-30 10:00").has_value());
  }
  berlin.timeZone = *TimeZone::fromIdentifier("America/New_York");
  EXPECT_EQ(berlin.stringFromDate(date), "2026-07-01 08:00");
  berlin.dateFormat = "HH";
  EXPECT_EQ(berlin.stringFromDate(date), "08");
}

TEST_F(FormatterTest, StrictReadingTakesOnlyWhatTheFormatWrites) {
  struct Case {
    const char* text;
    std::optional<Date> strict;
    std::optional<Date> lenient;
  };
  // Strict reading refuses text the pattern would not write, while lenient reading carries and
  // skips: 30 February 10:00 becomes 2 March 10:00, or 09:00 UTC. A trailing Z is ignored by the
  // lenient reader, so the time stays Berlin time. Five-digit years pass both, as yyyy sets only a
  // least width. The skipped 02:30 is read leniently at the winter offset, giving 01:30 UTC or
  // 03:30 in Berlin, whereas dateFromComponents answers with the end of such a gap.
  const Case cases[] = {
      {"2025-03-04T09:05:07", utc(2025, 3, 4, 8, 5, 7), utc(2025, 3, 4, 8, 5, 7)},
      {"2025-02-30T10:00:00", std::nullopt, utc(2025, 3, 2, 9, 0)},
      {"2025-03-04T24:00:00", std::nullopt, utc(2025, 3, 4, 23, 0)},
      {"2025-03-04T09:60:00", std::nullopt, utc(2025, 3, 4, 9, 0)},
      {"2025-3-4T09:05:07", std::nullopt, utc(2025, 3, 4, 8, 5, 7)},
      {"2025-03-04T09:05:07Z", std::nullopt, utc(2025, 3, 4, 8, 5, 7)},
      {" 2025-03-04T09:05:07", std::nullopt, utc(2025, 3, 4, 8, 5, 7)},
      {"2025-03-04", std::nullopt, std::nullopt},
      {"10000-01-01T00:00:00", utc(9999, 12, 31, 23, 0), utc(9999, 12, 31, 23, 0)},
      // 02:30 on 30 March does not exist in Berlin; 02:30 on 26 October
      // happens twice, first in summer time.
      {"2025-03-30T02:30:00", std::nullopt, utc(2025, 3, 30, 1, 30)},
      {"2025-10-26T02:30:00", utc(2025, 10, 26, 0, 30), utc(2025, 10, 26, 0, 30)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(fixedFormatter("yyyy-MM-dd'T'HH:mm:ss", "Europe/Berlin", false).dateFromString(c.text), c.strict);
    EXPECT_EQ(fixedFormatter("yyyy-MM-dd'T'HH:mm:ss", "Europe/Berlin", true).dateFromString(c.text), c.lenient);
  }
  // A zone field may name another zone than the formatter's.
  EXPECT_EQ(fixedFormatter("yyyy-MM-dd'T'HH:mm:ssXXX", "Europe/Berlin", false).dateFromString("2025-03-04T09:05:07-05:00"),
            utc(2025, 3, 4, 14, 5, 7));
}

}  // namespace
}  // namespace platform
