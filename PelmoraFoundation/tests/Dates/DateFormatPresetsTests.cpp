/*
 * Pins the exact text of the date format presets, mostly for one shared instant, under chosen time
 * zones and locales. The presets differ in what they take from the user: the log timestamp and two
 * of the ISO 8601 presets stay in UTC, other fixed patterns follow the user's zone, and the
 * locale-aware ones also take their order and wording from the user's language. Scoped settings
 * choose the user for a test or block, and the ISO 8601 presets are also read back.
 */
#include "DateTestSupport.hpp"
#include "PelmoraFoundation/Dates/DateFormatPresets.hpp"
#include "TestSupport.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

using testing::utc;

// The fraction of a second shows which presets keep milliseconds: the log timestamp writes .123,
// while the others drop it.
const platform::Date kInstant = utc(2026, 3, 3, 14, 5, 9.123);

TEST(DateFormatPresetsTest, FixedPatternsAndISO8601InUTC) {
  testing::ScopedUserSettings settings("UTC", "de_DE.UTF-8");
  struct Case {
    std::string text;
    const char* expected;
  };
  // The texts are produced here, while the German settings are in force. Even so
  // `pelTimeWeekdayDate` keeps English names, whereas `calculatorDateMonth` writes German ones.
  // The second log timestamp shows padding: 9.1 seconds becomes 09.100.
  const Case cases[] = {
      {DateVerbatimFormatStyle::pelDashedYearMonthDate().format(kInstant), "2026-03-03"},
      {DateVerbatimFormatStyle::pelDottedHoursMinutesSeconds().format(kInstant), "14.05.09"},
      {DateVerbatimFormatStyle::pelDashedDateDottedTime().format(kInstant), "2026-03-03 14.05.09"},
      {DateVerbatimFormatStyle::pelTimeWeekdayDate().format(kInstant), "14:05 on Tue 3 March, 2026"},
      {DateVerbatimFormatStyle::pelLogTimestamp().format(kInstant), "2026-03-03 14:05:09.123"},
      {DateVerbatimFormatStyle::pelLogTimestamp().format(utc(2026, 3, 3, 14, 5, 9.1)), "2026-03-03 14:05:09.100"},
      {DateISO8601FormatStyle::pelIso8601().format(kInstant), "2026-03-03T14:05:09Z"},
      {DateISO8601FormatStyle::pelSimpleISO8601().format(kInstant), "20260303T140509Z"},
      {DateISO8601FormatStyle::pelIso8601TimeZoneAware().format(kInstant), "2026-03-03T14:05:09Z"},
      {DateVerbatimFormatStyle::calculatorDateMonth().format(kInstant), "Dienstag, 3 M\xC3\xA4rz"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

TEST(DateFormatPresetsTest, TheUserTimeZoneMovesAllButTheLogTimestamp) {
  testing::ScopedUserSettings settings("Europe/Paris", "en_US.UTF-8");
  // In Paris this is already 00:30 on 4 March, so a preset that uses the user's zone shows the
  // next date.
  const auto lateEvening = utc(2026, 3, 3, 23, 30);
  EXPECT_EQ(DateVerbatimFormatStyle::pelDashedYearMonthDate().format(lateEvening), "2026-03-04");
  // Paris is one hour ahead in March, and the offset is written without a colon; under the UTC
  // setting the same preset ends in Z.
  EXPECT_EQ(DateISO8601FormatStyle::pelIso8601TimeZoneAware().format(kInstant), "2026-03-03T15:05:09+0100");
  EXPECT_EQ(DateVerbatimFormatStyle::pelLogTimestamp().format(lateEvening), "2026-03-03 23:30:00.000");
  EXPECT_EQ(DateISO8601FormatStyle::pelIso8601().format(lateEvening), "2026-03-03T23:30:00Z");
}

TEST(DateFormatPresetsTest, ISO8601PresetsWriteTheFarthestDatesTheyRead) {
  testing::ScopedUserSettings settings("UTC", "en_US.UTF-8");
  // The last whole second of the year 9999, beyond which a year no longer fits in four digits.
  const auto last = platform::Date::fromTimeIntervalSince1970(253402300799);
  struct Case {
    // The style is stored instead of its text, because each row both formats and parses with it.
    platform::DateISO8601FormatStyle style;
    platform::Date date;
    const char* expected;
  };
  const Case cases[] = {
      {DateISO8601FormatStyle::pelIso8601(), platform::Date::distantPast(), "0001-01-01T00:00:00Z"},
      {DateISO8601FormatStyle::pelIso8601(), platform::Date::distantFuture(), "4001-01-01T00:00:00Z"},
      {DateISO8601FormatStyle::pelSimpleISO8601(), platform::Date::distantPast(), "00010101T000000Z"},
      {DateISO8601FormatStyle::pelSimpleISO8601(), last, "99991231T235959Z"},
      {DateISO8601FormatStyle::pelIso8601TimeZoneAware(), last, "9999-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.style.format(c.date), c.expected);
    // All dates in the table are whole seconds, so parsing can be expected to return exactly the
    // same date.
    EXPECT_EQ(c.style.parse(c.expected), c.date) << c.expected;
  }
}

TEST(DateFormatPresetsTest, MidnightOnTwelveAndTwentyFourHourClocks) {
  testing::ScopedUserSettings settings("UTC", "en_US.UTF-8");
  const auto midnight = utc(2026, 3, 3, 0, 0);
  EXPECT_EQ(DateVerbatimFormatStyle::calculatorTime().format(midnight), "12:00 AM");
  // The 24-hour pattern counts from 0, so midnight is 00 and not 24, while the 12-hour one above
  // writes 12.
  EXPECT_EQ(DateVerbatimFormatStyle::pelDottedHoursMinutesSeconds().format(midnight), "00.00.00");
  // Day before month comes from the fixed pattern: even a US user gets "3 March" here, where the
  // locale-aware presets write "March 3".
  EXPECT_EQ(DateVerbatimFormatStyle::calculatorMonthTime().format(kInstant), "Tuesday, 3 March, 2:05 PM");
  EXPECT_EQ(DateVerbatimFormatStyle::calculatorMonthYear().format(kInstant), "Tuesday, 3 March, 2026");
}

TEST(DateFormatPresetsTest, LocaleAwarePresetsFollowTheUsersLocale) {
  struct Case {
    platform::DateFormatStyle style;
    const char* english;
    const char* german;
  };
  using namespace DateFormatStyle;
  // The styles are built before either locale is set, and each is then formatted under both, so
  // the locale has to be looked up when formatting. The bytes before PM are a narrow no-break
  // space, which an ordinary space would not match. Week 10 is right for both users, although US
  // weeks start on Sunday and German ones on Monday.
  const Case cases[] = {
      {pelDate(), "Tuesday, March 3, 2026", "Dienstag, 3. M\xC3\xA4rz 2026"},
      {pelDateMedium(), "Mar 3, 2026", "3. M\xC3\xA4rz 2026"},
      {pelDateMediumTimeShort(), "Mar 3, 2026, 2:05\xE2\x80\xAFPM", "3. M\xC3\xA4rz 2026, 14:05"},
      {pelDateTimeShort(), "Tuesday, March 3, 2026 at 2:05\xE2\x80\xAFPM", "Dienstag, 3. M\xC3\xA4rz 2026 um 14:05"},
      {pelDateTime(), "Tuesday, March 3, 2026 at 2:05:09\xE2\x80\xAFPM", "Dienstag, 3. M\xC3\xA4rz 2026 um 14:05:09"},
      {pelTimeShort(), "2:05\xE2\x80\xAFPM", "14:05"},
      {pelWeekdayDayMonthShort(), "Tue, Mar 3", "Di., 3. M\xC3\xA4rz"},
      {pelWeekdayDayMonthYear(), "Tu, Mar 3, 26", "Di., 3. M\xC3\xA4rz 26"},
      {pelDayMonthShort(), "Mar 3", "3. M\xC3\xA4rz"},
      {pelDayMonth(), "March 3", "3. M\xC3\xA4rz"},
      {pelDayTwoDigits(), "03", "03"},
      {pelWeekdayShort(), "Tue", "Di"},
      {pelWeekday(), "Tuesday", "Dienstag"},
      {pelMonth(), "March", "M\xC3\xA4rz"},
      {pelMonthShort(), "Mar", "M\xC3\xA4r"},
      {pelMonthShortDay(), "Mar 3", "3. M\xC3\xA4rz"},
      {pelMonthShortYear(), "Mar 2026", "M\xC3\xA4rz 2026"},
      {pelMonthShortDayYear(), "Mar 3, 2026", "3. M\xC3\xA4rz 2026"},
      {pelWeekdayShortDay(), "3 Tue", "Di., 3."},
      {pelWeekOfYear(), "10", "10"},
      {pelYear(), "2026", "2026"},
  };
  // Each locale gets a block of its own, so the English settings end before the German ones begin.
  for (const auto& c : cases) {
    {
      testing::ScopedUserSettings settings("UTC", "en_US.UTF-8");
      // Each row formats the same instant, so the skeleton in the failure message is what
      // identifies the preset.
      EXPECT_EQ(c.style.format(kInstant), c.english) << c.style.skeleton();
    }
    {
      testing::ScopedUserSettings settings("UTC", "de_DE.UTF-8");
      EXPECT_EQ(c.style.format(kInstant), c.german) << c.style.skeleton();
    }
  }
}

}  // namespace
}  // namespace pelmora
