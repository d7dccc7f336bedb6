/*
 * Checks three ways of writing a date: by locale-dependent styles and fields, by a verbatim
 * pattern, and as ISO 8601 text, which is also parsed back. Most expectations start from one
 * shared instant and vary the locale, zone or separators around it. The ISO tests also hold
 * writing and reading to the same range of years, with empty text for what lies outside it.
 */
#include "TovelTesting/DateTesting.hpp"
#include <ctime>
#include <limits>

#include "Values/EnvironmentOverride.hpp"
#include "Platform/Values/DateFormatStyle.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using testing::EnvironmentOverride;

using testing::utc;

TimeZone zone(const char* identifier) { return TimeZone::fromIdentifier(identifier).value(); }

// A Tuesday, with a fraction of a second that shows up only where a style asks for it.
const Date kInstant = utc(2026, 3, 3, 14, 5, 9.123);

TEST(DateFormatStyleTest, StylesAndFieldsFollowTheLocale) {
  struct Case {
    DateFormatStyle style;
    const char* locale;
    const char* expected;
  };
  using S = DateFormatStyle;
  // The locale decides the order of the fields, not the order of the calls: weekday, year, month,
  // day comes out as "Tu, 3 Mar 26" in en_GB. Week 10 follows the US rule that weeks start on
  // Sunday and the one holding 1 January is week 1: that week began on 28 December 2025, and 1
  // March is 63 days later.
  const Case cases[] = {
      {S(S::DateStyle::complete, S::TimeStyle::omitted), "en_US", "Tuesday, March 3, 2026"},
      {S(S::DateStyle::complete, S::TimeStyle::omitted), "de_DE", "Dienstag, 3. M\xC3\xA4rz 2026"},
      {S(S::DateStyle::abbreviated, S::TimeStyle::shortened), "en_US", "Mar 3, 2026, 2:05\xE2\x80\xAFPM"},
      {S(std::nullopt, S::TimeStyle::standard), "de_DE", "14:05:09"},
      {S().weekday(S::Weekday::abbreviated()).day(S::Day::defaultDigits()).month(S::Month::abbreviated()), "en_US",
       "Tue, Mar 3"},
      {S().weekday(S::Weekday::short_()).year(S::Year::padded(2)).month(S::Month::abbreviated()).day(S::Day::defaultDigits()),
       "en_GB", "Tu, 3 Mar 26"},
      {S().week(S::Week::defaultDigits()), "en_US", "10"},
  };
  for (const auto& c : cases) {
    // Works on a copy with locale and zone both fixed, so that nothing is taken from the
    // environment.
    auto style = c.style;
    style.locale = Locale(c.locale);
    style.timeZone = zone("UTC");
    EXPECT_EQ(style.format(kInstant), c.expected) << c.locale << " " << style.skeleton();
  }
}

// One style object is used under two environments. It must look up locale and zone on each call to
// format; values kept from its construction would make both expectations fail.
TEST(DateFormatStyleTest, AutoupdatingValuesAreReadWhenWriting) {
  DateFormatStyle style(DateFormatStyle::DateStyle::numeric, DateFormatStyle::TimeStyle::shortened);
  EnvironmentOverride environment;
  environment.set("LC_ALL", "de_DE.UTF-8");
  environment.set("TZ", "Asia/Tokyo");
  EXPECT_EQ(style.format(kInstant), "3.3.2026, 23:05");
  environment.set("LC_ALL", "en_US.UTF-8");
  environment.set("TZ", "America/New_York");
  // The literal is split because a hexadecimal escape takes in every hex digit that follows, and
  // the A of "AM" is one. "PM" needs no split.
  EXPECT_EQ(style.format(kInstant), "3/3/2026, 9:05\xE2\x80\xAF" "AM");
}

TEST(DateVerbatimFormatStyleTest, WritesThePatternAsItStands) {
  const Calendar gregorian(Calendar::Identifier::gregorian, Locale("en_US"), zone("UTC"));
  // The zone given to the style wins over the one inside the calendar: 14:05 UTC is written as
  // 15:05 Berlin time although the calendar is set to UTC.
  DateVerbatimFormatStyle style("HH:mm 'on' EEE d MMMM, y", Locale("en_US_POSIX"), zone("Europe/Berlin"), gregorian);
  EXPECT_EQ(style.format(kInstant), "15:05 on Tue 3 March, 2026");
  DateVerbatimFormatStyle hebrew("y-MM-dd MMMM", Locale("en_US_POSIX"), zone("UTC"),
                                 Calendar(Calendar::Identifier::hebrew, Locale("en_US"), zone("UTC")));
  // Months count from Tishrei, and 5786 has no leap month, so Adar is the sixth.
  EXPECT_EQ(hebrew.format(kInstant), "5786-06-14 Adar");
}

TEST(DateISO8601FormatStyleTest, WritesWithTheChosenSeparators) {
  DateISO8601FormatStyle style;
  EXPECT_EQ(style.format(kInstant), "2026-03-03T14:05:09Z");
  style.includingFractionalSeconds = true;
  EXPECT_EQ(style.format(kInstant), "2026-03-03T14:05:09.123Z");
  style.includingFractionalSeconds = false;
  style.timeZone = zone("Asia/Kolkata");
  EXPECT_EQ(style.format(kInstant), "2026-03-03T19:35:09+0530");
  style.timeZoneSeparator = DateISO8601FormatStyle::TimeZoneSeparator::colon;
  style.timeZone = zone("America/New_York");
  EXPECT_EQ(style.format(kInstant), "2026-03-03T09:05:09-05:00");

  DateISO8601FormatStyle basic;
  basic.dateSeparator = DateISO8601FormatStyle::DateSeparator::omitted;
  basic.timeSeparator = DateISO8601FormatStyle::TimeSeparator::omitted;
  EXPECT_EQ(basic.format(kInstant), "20260303T140509Z");
  // Half a second before 1970 is -0.5, so dropping the fraction must round down to -1. Rounding
  // towards zero would write 1970-01-01T00:00:00Z.
  EXPECT_EQ(basic.format(utc(1969, 12, 31, 23, 59, 59.5)), "19691231T235959Z");
}

TEST(DateISO8601FormatStyleTest, ParsesTheWrittenFormAndOffsets) {
  DateISO8601FormatStyle style;
  const Date whole = utc(2024, 5, 1, 12, 30, 0);
  EXPECT_EQ(style.parse("2024-05-01T12:30:00Z"), whole);
  EXPECT_EQ(style.parse("2024-05-01T14:30:00+0200"), whole);
  EXPECT_EQ(style.parse("2024-05-01T14:30:00+02:00"), whole);
  EXPECT_EQ(style.parse("2024-05-01T07:30:00-05"), whole);
  EXPECT_NEAR(style.parse("2024-05-01T12:30:00.25Z")->timeIntervalSince(whole), 0.25, 1e-6);
  // Refused in turn: no text, no date, no zone, a space for the T, a day and an hour that do not
  // exist, a trailing character, and missing separators that this style expects.
  for (const char* bad : {"", "yesterday", "2024-05-01T12:30:00", "2024-05-01 12:30:00Z", "2024-02-30T12:30:00Z",
                          "2024-05-01T24:00:00Z", "2024-05-01T12:30:00Zx", "20240501T123000Z"}) {
    EXPECT_EQ(style.parse(bad), std::nullopt) << bad;
  }
}

TEST(DateISO8601FormatStyleTest, WritesEveryYearItReads) {
  struct Case {
    Date date;
    const char* text;
  };
  // Each pair is checked in both directions. Year 0 is a leap year here: its start lies 31622400
  // seconds, or 366 days, before that of year 1.
  const Case cases[] = {
      {Date::distantPast(), "0001-01-01T00:00:00Z"},
      {Date::distantFuture(), "4001-01-01T00:00:00Z"},
      {Date::fromTimeIntervalSince1970(253402300799), "9999-12-31T23:59:59Z"},
      {Date::fromTimeIntervalSince1970(8455276800), "2237-12-09T00:00:00Z"},
      // Julian before 15 October 1582, like the platform's Gregorian calendar.
      {Date::fromTimeIntervalSince1970(-12219292800), "1582-10-15T00:00:00Z"},
      {Date::fromTimeIntervalSince1970(-12219292801), "1582-10-04T23:59:59Z"},
      {Date::fromTimeIntervalSince1970(-14825894400), "1500-02-29T00:00:00Z"},
      {Date::fromTimeIntervalSince1970(-62167392000), "0000-01-01T00:00:00Z"},
  };
  DateISO8601FormatStyle style;
  for (const auto& c : cases) {
    EXPECT_EQ(style.format(c.date), c.text);
    EXPECT_EQ(style.parse(c.text), c.date) << c.text;
  }
  EXPECT_EQ(style.parse("1700-02-29T00:00:00Z"), std::nullopt);  // a Julian leap year only
  style.includingFractionalSeconds = true;
  EXPECT_EQ(style.format(Date::fromTimeIntervalSince1970(253402300799.5)), "9999-12-31T23:59:59.500Z");
  // Before 1970 the fraction still counts forward from the whole second below: -62135769599.75 is
  // -62135769600 plus 0.25, hence .250 and not .750.
  EXPECT_EQ(style.format(Date::fromTimeIntervalSince1970(-62135769599.75)), "0001-01-01T00:00:00.250Z");

  // Years `parse` cannot read give the empty text.
  DateISO8601FormatStyle tokyo;
  tokyo.timeZone = zone("Asia/Tokyo");
  EXPECT_EQ(tokyo.format(Date::fromTimeIntervalSince1970(253402300799)), "");  // 10000-01-01 in Tokyo
  // The first two values lie one second past either end of the writable range, the others far
  // outside it or not on the time line at all.
  for (double seconds : {253402300800.0, -62167392001.0, 1.0e18, std::numeric_limits<double>::quiet_NaN(),
                         std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(style.format(Date::fromTimeIntervalSince1970(seconds)), "") << seconds;
  }
}

}  // namespace
}  // namespace platform
