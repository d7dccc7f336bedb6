#include "Platform/Values/DateComponents.hpp"

#include <unicode/calendar.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "Values/ICUSupport.hpp"

namespace platform {

namespace {

/// Bounds on the numbers handed to ICU: far beyond every date it can
/// reckon with (about 5.8 million years either side of 1970), yet small
/// enough that its 32-bit day arithmetic cannot overflow once months carry
/// into years and days into months.
constexpr int kLargestYear = 1'000'000;
constexpr int kLargestMonth = 12 * kLargestYear;
constexpr int kLargestDay = 400'000'000;
/// The last instant ICU's calendars reckon with, in milliseconds from 1970.
constexpr double kLatestMilliseconds = 183'882'168'921'600'000.0;

bool withinBound(const std::optional<int>& value, int bound) { return !value || std::abs(static_cast<long>(*value)) <= bound; }

}  // namespace

std::optional<Date> dateFromComponents(const Calendar& calendar, const DateComponents& components) {
  if (!withinBound(components.year, kLargestYear) || !withinBound(components.month, kLargestMonth) ||
      !withinBound(components.day, kLargestDay)) {
    return std::nullopt;
  }
  Calendar reckoning = calendar.isAutoupdating() ? Calendar::current() : calendar;
  if (components.timeZone) reckoning.setTimeZone(*components.timeZone);
  std::unique_ptr<icu::Calendar> icuCalendar = icu_support::calendar(reckoning);
  if (!icuCalendar) return std::nullopt;
  // Out-of-range numbers carry over; a wall-clock time that happens twice
  // names its earlier instant, one in a gap the first instant after it.
  icuCalendar->setLenient(true);
  icuCalendar->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
  icuCalendar->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
  icuCalendar->clear();
  icuCalendar->set(UCAL_YEAR, components.year.value_or(1));
  icuCalendar->set(UCAL_MONTH, components.month.value_or(1) - 1);
  icuCalendar->set(UCAL_DATE, components.day.value_or(1));
  icuCalendar->set(UCAL_HOUR_OF_DAY, components.hour.value_or(0));
  icuCalendar->set(UCAL_MINUTE, components.minute.value_or(0));
  icuCalendar->set(UCAL_SECOND, components.second.value_or(0));
  icuCalendar->set(UCAL_MILLISECOND, 0);
  UErrorCode status = U_ZERO_ERROR;
  const UDate instant = icuCalendar->getTime(status);
  if (U_FAILURE(status) || !std::isfinite(instant) || std::fabs(instant) > kLatestMilliseconds) return std::nullopt;
  return icu_support::fromUDate(instant);
}

DateComponents dateComponentsOf(const Calendar& calendar, Date date, bool withTime) {
  DateComponents result;
  std::unique_ptr<icu::Calendar> icuCalendar = icu_support::calendar(calendar, date);
  if (!icuCalendar || !std::isfinite(date.timeIntervalSinceReferenceDate())) return result;
  UErrorCode status = U_ZERO_ERROR;
  const int year = icuCalendar->get(UCAL_YEAR, status);
  const int month = icuCalendar->get(UCAL_MONTH, status) + 1;
  const int day = icuCalendar->get(UCAL_DATE, status);
  const int hour = icuCalendar->get(UCAL_HOUR_OF_DAY, status);
  const int minute = icuCalendar->get(UCAL_MINUTE, status);
  const int second = icuCalendar->get(UCAL_SECOND, status);
  if (U_FAILURE(status)) return result;
  result.year = year;
  result.month = month;
  result.day = day;
  if (withTime) {
    result.hour = hour;
    result.minute = minute;
    result.second = second;
  }
  return result;
}

}  // namespace platform
