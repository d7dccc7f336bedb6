/*
 * Pins the calendar helpers to a fixed clock in Berlin and compares their results with instants
 * written in UTC. Local time is one hour ahead of UTC in winter and two from 29 March 2026, so a
 * local midnight appears as 23:00 or 22:00 UTC on the previous date. Tests that need another zone,
 * first weekday or current time set it up on top of the fixture.
 */
#include "DateTestSupport.hpp"
#include "PelmoraFoundation/Dates/CalendarDateHelpers.hpp"
#include "TestSupport.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

using testing::utc;

class CalendarDateHelpersTest : public ::testing::Test {
 protected:
  // Berlin, German week rules (weeks start on Monday); now is Tuesday 3 March 2026, 14:00 local.
  testing::ScopedUserSettings settings_{"Europe/Berlin", "de_DE.UTF-8"};
  testing::ScopedNow now_{utc(2026, 3, 3, 13)};
};

TEST_F(CalendarDateHelpersTest, TimeOfDayAndPastOrFuture) {
  EXPECT_FALSE(isMorning(utc(2026, 3, 3, 11)));  // 12:00:00 local
  EXPECT_TRUE(isAfternoon(utc(2026, 3, 3, 11)));
  // This is 11:59:59 local, the last whole second of the morning; noon itself already belongs to
  // the afternoon.
  EXPECT_TRUE(isMorning(utc(2026, 3, 3, 10, 59, 59)));
  EXPECT_FALSE(isAfternoon(utc(2026, 3, 3, 10, 59, 59)));
  EXPECT_TRUE(isAfternoon(utc(2026, 3, 3, 22, 30)));
  // The present instant falls on the future side, so the two predicates neither overlap nor leave
  // a gap at now.
  EXPECT_FALSE(isInThePast(platform::Date::now()));
  EXPECT_TRUE(isInTheFuture(platform::Date::now()));
  EXPECT_TRUE(isInThePast(utc(2026, 3, 3, 12, 59, 59.5)));
  EXPECT_TRUE(isEqual(utc(2026, 3, 3), utc(2026, 3, 3)));
  EXPECT_FALSE(isEqual(utc(2026, 3, 3), utc(2026, 3, 3, 0, 0, 0.001)));
}

TEST_F(CalendarDateHelpersTest, FixedTimesAndDayBounds) {
  const auto date = utc(2026, 3, 3, 9);  // 10:00 local
  EXPECT_EQ(noon(date), utc(2026, 3, 3, 11));
  // The workday runs from 08:00 to 18:00 local, which is 07:00 to 17:00 UTC on this winter date.
  EXPECT_EQ(startOfWorkday(date), utc(2026, 3, 3, 7));
  EXPECT_EQ(endOfWorkday(date), utc(2026, 3, 3, 17));
  EXPECT_EQ(startOfDay(date), utc(2026, 3, 2, 23));
  // The end of a day is the first instant of the next one, 4 March 00:00 local, not the last
  // second before it.
  EXPECT_EQ(endOfDay(date), utc(2026, 3, 3, 23));
  // The day of the change to summer time is 23 hours long.
  EXPECT_EQ(endOfDay(utc(2026, 3, 29, 10)), utc(2026, 3, 29, 22));
}

TEST_F(CalendarDateHelpersTest, AFixedTimeInADaylightSavingGap) {
  // On 15 January 2000 Khartoum's clocks went from 12:00 (+2) straight to 13:00 (+3).
  testing::ScopedEnvironment environment;
  environment.set("TZ", "Africa/Khartoum");
  // The input is 08:00 local, and 12:00 does not exist that day. The result is the instant of the
  // jump, 10:00 UTC, which clocks show as 13:00.
  EXPECT_EQ(noon(utc(2000, 1, 15, 6)), utc(2000, 1, 15, 10));
  EXPECT_EQ(startOfWorkday(utc(2000, 1, 15, 6)), utc(2000, 1, 15, 6));
}

TEST_F(CalendarDateHelpersTest, WeeksMonthsAndYears) {
  const auto calendar = platform::Calendar::current();
  EXPECT_TRUE(isThisWeek(utc(2026, 3, 1, 23)));            // Monday 2 March 00:00 local
  EXPECT_FALSE(isThisWeek(utc(2026, 3, 1, 22, 59)));       // Sunday 1 March
  EXPECT_TRUE(isPreviousWeek(utc(2026, 2, 24, 13)));        // exactly seven days ago
  EXPECT_FALSE(isPreviousWeek(utc(2026, 3, 2, 13)));        // earlier this week
  // Next week covers Monday 9 to Sunday 15 March, so the 16th is already one week too far.
  EXPECT_TRUE(isDateInNextWeek(calendar, utc(2026, 3, 9)));
  EXPECT_FALSE(isDateInNextWeek(calendar, utc(2026, 3, 16)));
  EXPECT_TRUE(isThisMonth(utc(2026, 3, 31, 21)));
  EXPECT_FALSE(isThisMonth(utc(2026, 3, 31, 22)));          // 1 April local
  EXPECT_TRUE(isThisYear(utc(2026, 1, 1)));

  auto sundayFirst = calendar;
  // Weekday 1 is Sunday, which makes this week 1 to 7 March. Only the copy changes: the last check
  // still uses Monday-first weeks.
  sundayFirst.setFirstWeekday(1);
  EXPECT_TRUE(isDateInThisWeek(sundayFirst, utc(2026, 3, 1, 12)));  // Sunday 1 March
  EXPECT_FALSE(isDateInThisWeek(calendar, utc(2026, 3, 1, 12)));
}

TEST_F(CalendarDateHelpersTest, AWeekAcrossTheTurnOfTheYear) {
  testing::ScopedNow newYear(utc(2026, 1, 1, 12));
  // 1 January 2026 is a Thursday, so its week began on Monday 29 December 2025.
  EXPECT_TRUE(isThisWeek(utc(2025, 12, 31, 12)));
  EXPECT_FALSE(isThisYear(utc(2025, 12, 31, 12)));
}

TEST_F(CalendarDateHelpersTest, TodayTomorrowYesterdayAndSameDay) {
  EXPECT_TRUE(isToday(utc(2026, 3, 2, 23)));
  EXPECT_TRUE(isTomorrow(utc(2026, 3, 3, 23)));
  EXPECT_TRUE(isYesterday(utc(2026, 3, 2, 22, 59)));
  EXPECT_TRUE(isSameDayAs(utc(2026, 3, 2, 23), utc(2026, 3, 3, 22, 59)));
  EXPECT_FALSE(isSameDayAs(utc(2026, 3, 2, 23), utc(2026, 3, 3, 23)));
}

TEST_F(CalendarDateHelpersTest, HoursDaysAndMilliseconds) {
  EXPECT_EQ(hours(utc(2026, 3, 3, 11, 30), utc(2026, 3, 3, 10)), 1);
  // The result is the first date minus the second, cut toward zero: minus 90 minutes gives -1, not
  // -2.
  EXPECT_EQ(hours(utc(2026, 3, 3, 10), utc(2026, 3, 3, 11, 30)), -1);
  EXPECT_EQ(days(utc(2026, 3, 5, 9), utc(2026, 3, 3, 10)), 1);  // 47 hours
  // Only 23 hours pass, but both instants are 12:00 local, so the step across the clock change
  // still counts as one day.
  EXPECT_EQ(days(utc(2026, 3, 29, 10), utc(2026, 3, 28, 11)), 1);

  // Dates count from 2001, so an instant near 1970 keeps about seven decimal places of a second.
  EXPECT_NEAR(millisecondsSince1970(platform::Date::fromTimeIntervalSince1970(0.0015)), 1.5, 1e-4);
  EXPECT_NEAR(Date::fromMillisecondsSince1970(1.5).timeIntervalSince1970(), 0.0015, 1e-7);
  EXPECT_EQ(millisecondsSince1970(utc(2026, 3, 3)), 1772496000000.0);
}

TEST(SharedCalendarsTest, IdentifiersAndCopies) {
  EXPECT_EQ(Calendar::gregorian().identifier(), platform::Calendar::Identifier::gregorian);
  EXPECT_EQ(Calendar::chinese().identifier(), platform::Calendar::Identifier::chinese);
  auto copy = Calendar::gregorian();
  // Moves to the following weekday and wraps 7 round to 1, so the copy is sure to differ from the
  // shared calendar unless the change leaked into it.
  copy.setFirstWeekday(copy.firstWeekday() % 7 + 1);
  EXPECT_NE(copy.firstWeekday(), Calendar::gregorian().firstWeekday());
}

}  // namespace
}  // namespace pelmora
