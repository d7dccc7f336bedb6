#pragma once
// Calendar and date conveniences: two shared calendars, this/previous/next
// week, month and year tests, the time of day, fixed times of the same day,
// day bounds, milliseconds since 1970, whole hours and days between dates.
// "The current calendar" is `platform::Calendar::current()`, fetched afresh
// at each call; "now" is `platform::Date::now()`, read once per call.
// Nothing here fails: where the calendar cannot answer, the fixed times give
// nothing, the week tests false, `endOfDay` the date itself and `hours` and
// `days` 0.

#include <cstdint>
#include <optional>

#include "Platform/Values/Calendar.hpp"
#include "Platform/Values/Date.hpp"

namespace pelmora::Calendar {

/// A copy of the shared Gregorian calendar (made once, for the locale and
/// time zone current at that moment).
platform::Calendar gregorian();
/// A copy of the shared Chinese calendar.
platform::Calendar chinese();

}  // namespace pelmora::Calendar

namespace pelmora {

// Tests with a given calendar.
bool isDateInThisWeek(const platform::Calendar& calendar, platform::Date date);
/// In the week that holds the instant one week before now.
bool isDateInPreviousWeek(const platform::Calendar& calendar, platform::Date date);
/// In the week that holds the instant one week after now.
bool isDateInNextWeek(const platform::Calendar& calendar, platform::Date date);
bool isDateInThisMonth(const platform::Calendar& calendar, platform::Date date);
bool isDateInThisYear(const platform::Calendar& calendar, platform::Date date);

// Dates, with the current calendar.
bool isEqual(platform::Date date, platform::Date to);
/// The hour is below 12.
bool isMorning(platform::Date date);
/// The hour is 12 or later (evenings included).
bool isAfternoon(platform::Date date);
bool isInThePast(platform::Date date);
/// Now counts as the future.
bool isInTheFuture(platform::Date date);
/// 12:00:00, 08:00:00 and 18:00:00 of the date's day; a time that falls in a
/// daylight-saving gap gives the first time after it, a repeated time its
/// first occurrence.
std::optional<platform::Date> noon(platform::Date date);
std::optional<platform::Date> startOfWorkday(platform::Date date);
std::optional<platform::Date> endOfWorkday(platform::Date date);
bool isToday(platform::Date date);
bool isTomorrow(platform::Date date);
bool isYesterday(platform::Date date);
bool isThisWeek(platform::Date date);
bool isThisMonth(platform::Date date);
bool isThisYear(platform::Date date);
bool isPreviousWeek(platform::Date date);
/// Seconds since 1970 times 1000, unrounded.
double millisecondsSince1970(platform::Date date);
platform::Date startOfDay(platform::Date date);
/// The first instant of the following day.
platform::Date endOfDay(platform::Date date);
/// Whole hours (days) from `from` to `date`, truncated toward zero.
std::int64_t hours(platform::Date date, platform::Date from);
std::int64_t days(platform::Date date, platform::Date from);
bool isSameDayAs(platform::Date date, platform::Date day);

}  // namespace pelmora

namespace pelmora::Date {

/// The date `milliseconds` / 1000 seconds after 1970-01-01 00:00:00 UTC.
platform::Date fromMillisecondsSince1970(double milliseconds);

}  // namespace pelmora::Date
