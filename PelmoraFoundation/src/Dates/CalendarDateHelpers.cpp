/*
 * Places dates relative to the present and moves them within a day, using the platform's calendar
 * arithmetic. The functions that take a calendar hold the logic for weeks, months and years; the
 * shorter ones pass in the current calendar, fetched anew on each call. The clock is also read on
 * each call, so two calls around midnight may disagree.
 */
#include "PelmoraFoundation/Dates/CalendarDateHelpers.hpp"

namespace pelmora {
namespace Calendar {

platform::Calendar gregorian() {
  // Built once, on the first call, and then handed out as copies.
  static const platform::Calendar calendar(platform::Calendar::Identifier::gregorian);
  return calendar;
}

platform::Calendar chinese() {
  static const platform::Calendar calendar(platform::Calendar::Identifier::chinese);
  return calendar;
}

}  // namespace Calendar

namespace {

using Component = platform::Calendar::Component;

bool isDateInWeekAround(const platform::Calendar& calendar, platform::Date date, int weeks) {
  // Moves the present by whole weeks and compares at week level. With today Wednesday the 14th and
  // -1, the reference is Wednesday the 7th, and a date anywhere in that week matches. If the
  // calendar cannot do the step, the answer is false.
  auto reference = calendar.dateByAdding(Component::weekOfYear, weeks, platform::Date::now());
  return reference && calendar.isDate(date, *reference, Component::weekOfYear);
}

std::optional<platform::Date> atHour(platform::Date date, int hour) {
  // On a day when the clocks change, an hour that is skipped gives the next time that exists, and
  // an hour that occurs twice gives the first.
  return platform::Calendar::current().dateBySettingHour(hour, 0, 0, date, platform::Calendar::MatchingPolicy::nextTime,
                                                         platform::Calendar::RepeatedTimePolicy::first);
}

}  // namespace

bool isDateInThisWeek(const platform::Calendar& calendar, platform::Date date) {
  return calendar.isDate(date, platform::Date::now(), Component::weekOfYear);
}

bool isDateInPreviousWeek(const platform::Calendar& calendar, platform::Date date) {
  return isDateInWeekAround(calendar, date, -1);
}

bool isDateInNextWeek(const platform::Calendar& calendar, platform::Date date) {
  return isDateInWeekAround(calendar, date, 1);
}

bool isDateInThisMonth(const platform::Calendar& calendar, platform::Date date) {
  return calendar.isDate(date, platform::Date::now(), Component::month);
}

bool isDateInThisYear(const platform::Calendar& calendar, platform::Date date) {
  return calendar.isDate(date, platform::Date::now(), Component::year);
}

bool isEqual(platform::Date date, platform::Date to) { return date == to; }

// Splits the day at 12:00 together with isAfternoon: 0:00 to 11:59 is morning, and late evening
// still counts as afternoon.
bool isMorning(platform::Date date) { return platform::Calendar::current().component(Component::hour, date) < 12; }

bool isAfternoon(platform::Date date) { return platform::Calendar::current().component(Component::hour, date) > 11; }

bool isInThePast(platform::Date date) { return date.timeIntervalSince(platform::Date::now()) < 0; }

// The present moment itself counts as future, the exact opposite of the test in isInThePast.
bool isInTheFuture(platform::Date date) { return date.timeIntervalSince(platform::Date::now()) >= 0; }

std::optional<platform::Date> noon(platform::Date date) { return atHour(date, 12); }

std::optional<platform::Date> startOfWorkday(platform::Date date) { return atHour(date, 8); }

std::optional<platform::Date> endOfWorkday(platform::Date date) { return atHour(date, 18); }

bool isToday(platform::Date date) { return platform::Calendar::current().isDateInToday(date); }

bool isTomorrow(platform::Date date) { return platform::Calendar::current().isDateInTomorrow(date); }

bool isYesterday(platform::Date date) { return platform::Calendar::current().isDateInYesterday(date); }

bool isThisWeek(platform::Date date) { return isDateInThisWeek(platform::Calendar::current(), date); }

bool isThisMonth(platform::Date date) { return isDateInThisMonth(platform::Calendar::current(), date); }

bool isThisYear(platform::Date date) { return isDateInThisYear(platform::Calendar::current(), date); }

bool isPreviousWeek(platform::Date date) { return isDateInPreviousWeek(platform::Calendar::current(), date); }

double millisecondsSince1970(platform::Date date) { return date.timeIntervalSince1970() * 1000; }

platform::Date startOfDay(platform::Date date) { return platform::Calendar::current().startOfDay(date); }

platform::Date endOfDay(platform::Date date) {
  const auto calendar = platform::Calendar::current();
  // The end is the first moment of the next day: the 14th at 15:30 gives the 15th at 0:00, which
  // is no longer the same day. Adding a calendar day instead of 24 hours stays right when the
  // clocks change.
  return calendar.dateByAdding(Component::day, 1, calendar.startOfDay(date)).value_or(date);
}

std::int64_t hours(platform::Date date, platform::Date from) {
  // Positive when `date` is later than `from`, in whole hours: 90 minutes give 1. A 0 can also
  // mean that the calendar had no answer.
  return platform::Calendar::current().difference(Component::hour, from, date).value_or(0);
}

std::int64_t days(platform::Date date, platform::Date from) {
  return platform::Calendar::current().difference(Component::day, from, date).value_or(0);
}

bool isSameDayAs(platform::Date date, platform::Date day) {
  return platform::Calendar::current().isDateInSameDay(date, day);
}

namespace Date {

platform::Date fromMillisecondsSince1970(double milliseconds) {
  return platform::Date::fromTimeIntervalSince1970(milliseconds / 1000);
}

}  // namespace Date
}  // namespace pelmora
