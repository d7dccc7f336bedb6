/*
 * Answers calendar questions by handing the arithmetic to ICU: a query builds its own ICU calendar
 * positioned at the given date, reads or moves its fields, and converts the resulting instant back
 * to a `Date`. `dateInterval` is the centre, since `startOfDay`, `isDate` and through it the
 * today, tomorrow and yesterday tests compare or return its start. The object itself keeps the
 * identifier, locale, zone and two week rules, the latter derived from the locale unless set
 * afterwards. ICU calls do nothing once their status holds an error, so a chain of them is checked
 * once at its end.
 */
#include "Platform/Values/Calendar.hpp"

#include "Values/ICUSupport.hpp"

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <array>
#include <cmath>
#include <memory>

namespace platform {

namespace {

struct Name {
  Calendar::Identifier identifier;
  std::string_view name;  // also ICU's calendar type
};

// Searched in both directions, so identifiers and names must each stay unique. A new identifier
// needs a row here and a larger array size; without a row, `identifierName` would report it as
// "gregorian".
constexpr std::array<Name, 16> kNames = {{
    {Calendar::Identifier::gregorian, "gregorian"},
    {Calendar::Identifier::buddhist, "buddhist"},
    {Calendar::Identifier::chinese, "chinese"},
    {Calendar::Identifier::coptic, "coptic"},
    {Calendar::Identifier::ethiopicAmeteMihret, "ethiopic"},
    {Calendar::Identifier::ethiopicAmeteAlem, "ethiopic-amete-alem"},
    {Calendar::Identifier::hebrew, "hebrew"},
    {Calendar::Identifier::iso8601, "iso8601"},
    {Calendar::Identifier::indian, "indian"},
    {Calendar::Identifier::islamic, "islamic"},
    {Calendar::Identifier::islamicCivil, "islamic-civil"},
    {Calendar::Identifier::japanese, "japanese"},
    {Calendar::Identifier::persian, "persian"},
    {Calendar::Identifier::republicOfChina, "roc"},
    {Calendar::Identifier::islamicTabular, "islamic-tbla"},
    {Calendar::Identifier::islamicUmmAlQura, "islamic-umalqura"},
}};

// ICU counts milliseconds from 1970, so dates pass through these two helpers on the way in and
// out.
UDate toICU(Date date) { return icu_support::toUDate(date); }
Date fromICU(UDate milliseconds) { return icu_support::fromUDate(milliseconds); }

// `year` is the year within its era, so the japanese calendar answers 2 for 2020. `hour` maps to
// the 24-hour field, not to ICU's 12-hour one.
UCalendarDateFields field(Calendar::Component component) {
  switch (component) {
    case Calendar::Component::year: return UCAL_YEAR;
    case Calendar::Component::month: return UCAL_MONTH;
    case Calendar::Component::day: return UCAL_DATE;
    case Calendar::Component::hour: return UCAL_HOUR_OF_DAY;
    case Calendar::Component::minute: return UCAL_MINUTE;
    case Calendar::Component::second: return UCAL_SECOND;
    case Calendar::Component::weekday: return UCAL_DAY_OF_WEEK;
    case Calendar::Component::weekOfYear: return UCAL_WEEK_OF_YEAR;
  }
  return UCAL_DATE;
}

using ICUCalendar = std::unique_ptr<icu::Calendar>;

/// Clears the fields below `component` (the time of day, the day within the
/// month, ...), taking the first existing instant when that is in a gap.
void truncate(icu::Calendar& calendar, UCalendarDateFields unit, UErrorCode& status) {
  // These options matter because ICU's `set` only records a field; the wall time is resolved to an
  // instant later, when the time is computed. Where midnight is skipped by a clock change, the day
  // therefore starts at the first instant after the gap.
  calendar.setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
  calendar.setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
  // ICU lets the most recently set of conflicting fields win, so day 1 of the year overrides the
  // month and day already there.
  if (unit == UCAL_YEAR) calendar.set(UCAL_DAY_OF_YEAR, 1);
  if (unit == UCAL_MONTH) calendar.set(UCAL_DATE, 1);
  // Each test leaves alone the requested time unit and those larger than it: for an hour only
  // minute, second and millisecond are zeroed, for a day the hour too.
  if (unit != UCAL_HOUR_OF_DAY && unit != UCAL_MINUTE && unit != UCAL_SECOND) calendar.set(UCAL_HOUR_OF_DAY, 0);
  if (unit != UCAL_MINUTE && unit != UCAL_SECOND) calendar.set(UCAL_MINUTE, 0);
  if (unit != UCAL_SECOND) calendar.set(UCAL_SECOND, 0);
  calendar.set(UCAL_MILLISECOND, 0);
  (void)calendar.getTime(status);
}

}  // namespace

std::string_view Calendar::identifierName(Identifier identifier) {
  for (const auto& entry : kNames) {
    if (entry.identifier == identifier) return entry.name;
  }
  return "gregorian";
}

std::optional<Calendar::Identifier> Calendar::identifierFromName(std::string_view name) {
  for (const auto& entry : kNames) {
    if (entry.name == name) return entry.identifier;
  }
  return std::nullopt;
}

Calendar::Calendar(Identifier identifier) : Calendar(identifier, Locale::current(), TimeZone::current()) {}

Calendar::Calendar(Identifier identifier, Locale locale, TimeZone timeZone)
    : identifier_(identifier), locale_(std::move(locale)), timeZone_(std::move(timeZone)) {
  // Runs in the body because it reads `identifier_` and `locale_`, which must be initialised
  // first.
  adoptLocaleWeekRules();
}

Calendar Calendar::current() { return Calendar(Identifier::gregorian, Locale::current(), TimeZone::current()); }

Calendar Calendar::autoupdatingCurrent() {
  // The week rules computed during this construction are not what the getters report: once the
  // flag is set, they build `current()` at every call.
  Calendar calendar(Identifier::gregorian, Locale::autoupdatingCurrent(), TimeZone::autoupdatingCurrent());
  calendar.autoupdating_ = true;
  return calendar;
}

int Calendar::firstWeekday() const { return autoupdating_ ? current().firstWeekday_ : firstWeekday_; }

int Calendar::minimumDaysInFirstWeek() const {
  return autoupdating_ ? current().minimumDaysInFirstWeek_ : minimumDaysInFirstWeek_;
}

void Calendar::adoptLocaleWeekRules() {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale = icu_support::locale(locale_);
  // The keyword makes ICU create this calendar system instead of the locale's default one. The
  // temporary string supplies the terminating null that a `string_view` does not promise.
  locale.setKeywordValue("calendar", std::string(identifierName(identifier_)).c_str(), status);
  std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(locale, status));
  if (U_FAILURE(status) || !calendar) {
    // Without ICU data the week starts on Sunday and a single day is enough to make a first week.
    firstWeekday_ = 1;
    minimumDaysInFirstWeek_ = 1;
    return;
  }
  firstWeekday_ = static_cast<int>(calendar->getFirstDayOfWeek(status));
  minimumDaysInFirstWeek_ = calendar->getMinimalDaysInFirstWeek();
  if (U_FAILURE(status) || firstWeekday_ < 1 || firstWeekday_ > 7) firstWeekday_ = 1;
}

void Calendar::setLocale(Locale locale) {
  // Replaces both week rules, so custom values from `setFirstWeekday` or
  // `setMinimumDaysInFirstWeek` survive only when set after the locale.
  locale_ = std::move(locale);
  adoptLocaleWeekRules();
}

void Calendar::setFirstWeekday(int weekday) {
  // Out-of-range values are ignored and the earlier setting stays, which keeps the modulo in
  // `dateInterval` within 0 to 6.
  if (weekday >= 1 && weekday <= 7) firstWeekday_ = weekday;
}

void Calendar::setMinimumDaysInFirstWeek(int days) {
  if (days >= 1 && days <= 7) minimumDaysInFirstWeek_ = days;
}

namespace {

ICUCalendar icuCalendar(const Calendar& calendar, Date date) { return icu_support::calendar(calendar, date); }

}  // namespace

// Failure gives 0, which for hour, minute and second is also a valid answer.
int Calendar::component(Component component, Date date) const {
  auto calendar = icuCalendar(resolved(), date);
  if (!calendar) return 0;
  UErrorCode status = U_ZERO_ERROR;
  int value = calendar->get(field(component), status);
  // ICU numbers months from 0, so January comes back as 0 and is reported as 1.
  if (component == Component::month) value += 1;
  return U_SUCCESS(status) ? value : 0;
}

std::optional<Calendar::DateInterval> Calendar::dateInterval(Component component, Date date) const {
  const auto self = resolved();
  auto calendar = icuCalendar(self, date);
  if (!calendar || !std::isfinite(date.timeIntervalSinceReferenceDate())) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  auto unit = field(component);
  // The interval of a weekday is the single day it falls on.
  if (component == Component::weekday) unit = UCAL_DATE;
  int length = 1;
  if (component == Component::weekOfYear) {
    // Days since the week began; adding 7 keeps the remainder non-negative. With Monday (2) as
    // first day, a Sunday (1) gives (1 - 2 + 7) % 7 = 6 days back.
    const int back = (calendar->get(UCAL_DAY_OF_WEEK, status) - self.firstWeekday() + 7) % 7;
    calendar->add(UCAL_DATE, -back, status);
    unit = UCAL_DATE;
    length = 7;
  }
  truncate(*calendar, unit, status);
  const UDate start = calendar->getTime(status);
  // The end is found by calendar arithmetic, not by a fixed number of seconds, so a day on which
  // clocks go forward an hour lasts 82800 seconds.
  calendar->add(unit, length, status);
  const UDate end = calendar->getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  return DateInterval{fromICU(start), (end - start) / 1000.0};
}

Date Calendar::startOfDay(Date date) const {
  auto interval = dateInterval(Component::day, date);
  // When no interval can be computed, as for a non-finite date, the date comes back unchanged.
  return interval ? interval->start : date;
}

std::optional<Date> Calendar::dateByAdding(Component component, int value, Date date, bool wrapping) const {
  auto calendar = icuCalendar(resolved(), date);
  if (!calendar) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  // `roll` changes the field without carrying into larger ones, `add` carries: one day after
  // January 31 is January 1 when wrapping, February 1 otherwise. Adding a month to January 31 pins
  // the day to the end of February.
  if (wrapping) {
    calendar->roll(field(component), value, status);
  } else {
    calendar->add(field(component), value, status);
  }
  const UDate result = calendar->getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  return fromICU(result);
}

// Two dates match when their enclosing units start at the same instant; if either interval is
// unavailable the answer is false.
bool Calendar::isDate(Date date, Date equalTo, Component granularity) const {
  auto first = dateInterval(granularity, date);
  auto second = dateInterval(granularity, equalTo);
  return first && second && first->start == second->start;
}

bool Calendar::isDateInToday(Date date) const { return isDate(date, Date::now(), Component::day); }

bool Calendar::isDateInTomorrow(Date date) const {
  // Steps by a calendar day, because 24 hours could miss the intended day around a clock change.
  auto tomorrow = dateByAdding(Component::day, 1, Date::now());
  return tomorrow && isDate(date, *tomorrow, Component::day);
}

bool Calendar::isDateInYesterday(Date date) const {
  auto yesterday = dateByAdding(Component::day, -1, Date::now());
  return yesterday && isDate(date, *yesterday, Component::day);
}

std::optional<int> Calendar::difference(Component component, Date from, Date to) const {
  auto calendar = icuCalendar(resolved(), from);
  if (!calendar) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  // Counts whole units only, negative when `to` is earlier: January 31 to March 1 is one month.
  // ICU advances the calendar while counting, which is harmless on this local one.
  const int value = calendar->fieldDifference(toICU(to), field(component), status);
  if (U_FAILURE(status)) return std::nullopt;
  return value;
}

std::optional<Date> Calendar::dateBySettingHour(int hour, int minute, int second, Date date,
                                                MatchingPolicy matchingPolicy,
                                                RepeatedTimePolicy repeatedTimePolicy) const {
  // Checked up front because a lenient ICU calendar would carry hour 24 into the next day.
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return std::nullopt;
  auto calendar = icuCalendar(resolved(), date);
  if (!calendar) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  calendar->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
  calendar->setRepeatedWallTimeOption(repeatedTimePolicy == RepeatedTimePolicy::first ? UCAL_WALLTIME_FIRST
                                                                                        : UCAL_WALLTIME_LAST);
  calendar->set(UCAL_HOUR_OF_DAY, hour);
  calendar->set(UCAL_MINUTE, minute);
  calendar->set(UCAL_SECOND, second);
  calendar->set(UCAL_MILLISECOND, 0);
  const UDate result = calendar->getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  if (matchingPolicy == MatchingPolicy::strict) {
    // A skipped time has already been moved forward, so reading the fields back reveals it: 02:30
    // in a gap from 02:00 to 03:00 becomes 03:00, and strict matching returns nullopt where other
    // policies return 03:00.
    const bool exists = calendar->get(UCAL_HOUR_OF_DAY, status) == hour && calendar->get(UCAL_MINUTE, status) == minute;
    if (!exists || U_FAILURE(status)) return std::nullopt;
  }
  return fromICU(result);
}

}  // namespace platform
