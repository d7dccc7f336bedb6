/*
 * Pins the wording of relative dates against a fixed current time, for a compact and a brief
 * formatter and two string helpers. As the distance grows, the compact text goes from seconds,
 * minutes and hours to "1 day ago", then to day and weekday within this week, month and day, and
 * finally the year alone. The calendar can outweigh elapsed time, so several cases sit next to a
 * day, week or year boundary.
 */
#include "DateTestSupport.hpp"
#include "PelmoraFoundation/Dates/RelativeDateFormatting.hpp"
#include "TestSupport.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

using testing::utc;

class RelativeDateFormattingTest : public ::testing::Test {
 protected:
  // Weeks start on Sunday; now is Wednesday 4 March 2026, 14:00 UTC.
  testing::ScopedUserSettings settings_{"UTC", "en_US.UTF-8"};
  platform::Date now_ = utc(2026, 3, 4, 14);
  // Members are initialised in the order they are declared, so `now_` has to stay above this one,
  // which reads it.
  testing::ScopedNow clock_{now_};

  // Negative seconds give a date in the future: `ago(-125)` lies just over two minutes ahead.
  platform::Date ago(double seconds) const { return now_.addingTimeInterval(-seconds); }
};

TEST_F(RelativeDateFormattingTest, WithinAMinuteAndTheSameDay) {
  auto compact = DateFormatter::relativeCompactDate();
  auto brief = DateFormatter::relativeShortDate();
  struct Case {
    double secondsAgo;
    const char* compact;
    const char* brief;
  };
  // Amounts are cut, not rounded: 59.9 seconds reads as 59, and 3599 seconds as 59 minutes. The
  // brief form drops the direction, so 125 and -125 both give "2m".
  const Case cases[] = {
      {0.4, "Just now", "now"},
      {-0.4, "Just now", "now"},
      {1, "1 second ago", "now"},
      {59.9, "59 seconds ago", "now"},
      {60, "1 minute ago", "1m"},
      {61, "1 minute ago", "1m"},
      {125, "2 minutes ago", "2m"},
      {-125, "in 2 minutes", "2m"},
      {-60, "in 1 minute", "1m"},
      {3599, "59 minutes ago", "59m"},
      {3601, "1 hour ago", "1h"},
      {7300, "2 hours ago", "2h"},
      {-7300, "in 2 hours", "2h"},
      {-3600, "in 1 hour", "1h"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compact->stringFromDate(ago(c.secondsAgo)), c.compact) << c.secondsAgo;
    EXPECT_EQ(brief->stringFromDate(ago(c.secondsAgo)), c.brief) << c.secondsAgo;
  }
  // The formatter does not parse, not even text it writes itself.
  EXPECT_EQ(compact->dateFromString("1 minute ago"), std::nullopt);
}

TEST_F(RelativeDateFormattingTest, YesterdayJustAfterMidnight) {
  // Only 90 seconds separate the two instants, but midnight lies between them, so the text counts
  // a day instead of one minute.
  testing::ScopedNow justAfterMidnight(utc(2026, 3, 4, 0, 0, 30));
  EXPECT_EQ(DateFormatter::relativeCompactDate()->stringFromDate(utc(2026, 3, 3, 23, 59)), "1 day ago");
  EXPECT_EQ(DateFormatter::relativeShortDate()->stringFromDate(utc(2026, 3, 3, 23, 59)), "1d");
}

TEST_F(RelativeDateFormattingTest, DatesFurtherAway) {
  auto compact = DateFormatter::relativeCompactDate();
  auto brief = DateFormatter::relativeShortDate();
  auto monthAndYear = DateFormatter::relativeDate(false, false);
  EXPECT_EQ(compact->stringFromDate(utc(2026, 3, 2, 9)), "2 Mon");   // earlier this week
  EXPECT_EQ(compact->stringFromDate(utc(2026, 3, 5, 9)), "5 Thu");   // tomorrow, this week
  EXPECT_EQ(compact->stringFromDate(utc(2026, 2, 20, 9)), "Feb 20");  // this year
  {
    // Being in last year is not enough to reduce a date to its year: at 60 days the month and day
    // remain, at 100 days they are gone.
    testing::ScopedNow january(utc(2026, 1, 20, 12));
    EXPECT_EQ(compact->stringFromDate(utc(2025, 11, 21, 12)), "Nov 21");  // 60 days, last year
    EXPECT_EQ(compact->stringFromDate(utc(2025, 10, 12, 12)), "2025");    // 100 days, last year
    EXPECT_EQ(brief->stringFromDate(utc(2025, 10, 12, 12)), "2025");
    EXPECT_EQ(monthAndYear->stringFromDate(utc(2025, 10, 12, 12)), "Oct 2025");
  }
  {
    testing::ScopedUserSettings german("UTC", "de_DE.UTF-8");
    // The formatter was created under the English settings, so it has to pick up the locale at
    // each call.
    EXPECT_EQ(compact->stringFromDate(utc(2026, 2, 20, 9)), "20. Feb.");
  }
}

TEST_F(RelativeDateFormattingTest, DateStringsCombineDayWordsAndTheLocalesWording) {
  EXPECT_EQ(relativeDateString(utc(2026, 3, 4, 1)), "Today");
  EXPECT_EQ(relativeDateString(utc(2026, 3, 3, 1)), "Yesterday");
  EXPECT_EQ(relativeDateString(utc(2026, 3, 1, 14)), "3 days ago");
  // Eight days back, the helper gives up relative wording and writes a plain date.
  EXPECT_EQ(relativeDateString(utc(2026, 2, 24, 14)), "2026-02-24");
  // Half a minute away, the caller's own text is returned; two hours away, the "-" passed below
  // goes unused.
  EXPECT_EQ(relativeDateTimeString(now_.addingTimeInterval(30), "Now"), "Now");
  EXPECT_EQ(relativeDateTimeString(ago(604800), "Now"), "1 week ago");
  EXPECT_EQ(relativeDateTimeString(now_.addingTimeInterval(7200), "-"), "in 2 hours");
  EXPECT_EQ(DateFormatter::relativeFullDate()->stringFromDate(now_), "Today, 2:00:00\xE2\x80\xAFPM");
}

}  // namespace
}  // namespace pelmora
