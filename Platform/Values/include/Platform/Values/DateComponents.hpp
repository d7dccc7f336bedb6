#pragma once
// Date components: a date told as a year, month, day, hour, minute and
// second, each of which may be missing, optionally with the calendar and
// the zone they are reckoned in. A reminder's due date is kept this way: a
// date alone, a wall-clock time in a named zone, or a floating wall-clock
// time that means whatever zone the reader is in.
//
//   platform::DateComponents due;
//   due.year = 2025; due.month = 3; due.day = 7;
//   std::optional<platform::Date> midnight =
//       platform::dateFromComponents(platform::Calendar(platform::Calendar::Identifier::gregorian), due);
//
//   platform::DateComponents parts = platform::dateComponentsOf(calendar, instant, /*withTime=*/true);

#include <optional>

#include "Platform/Values/Calendar.hpp"
#include "Platform/Values/Date.hpp"
#include "Platform/Values/TimeZone.hpp"

namespace platform {

struct DateComponents {
  /// The calendar the numbers are told in; nothing: whichever the reader uses.
  std::optional<Calendar> calendar;
  /// The zone of the wall-clock time; nothing: a floating time (or a date).
  std::optional<TimeZone> timeZone;
  std::optional<int> year;
  std::optional<int> month;
  std::optional<int> day;
  std::optional<int> hour;
  std::optional<int> minute;
  std::optional<int> second;

  friend bool operator==(const DateComponents&, const DateComponents&) = default;
};

/// The instant `components` name in `calendar`, reckoned in the components'
/// zone when they carry one, else in the calendar's zone. Missing numbers
/// take their least value (month and day 1, the time 0; a missing year is
/// year 1). Numbers out of their range carry over as in date arithmetic
/// (month 13 is January of the next year). A wall-clock time that happens
/// twice names its earlier instant (02:30 on the night Paris leaves summer
/// time is 00:30 UTC); one a clock change skips names the first instant
/// after the gap (02:30 on the night Paris enters summer time is 03:00
/// summer time, 01:00 UTC). Nothing when the calendar cannot form a date
/// (a year outside what it can reckon with).
std::optional<Date> dateFromComponents(const Calendar& calendar, const DateComponents& components);

/// The year, month and day of `date` in `calendar` and its zone, and the
/// hour, minute and whole second too when `withTime`. The result carries no
/// calendar and no zone; callers add what they want it to say.
DateComponents dateComponentsOf(const Calendar& calendar, Date date, bool withTime);

}  // namespace platform
