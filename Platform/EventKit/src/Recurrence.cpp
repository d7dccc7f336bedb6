/*
 * Expands recurring calendar components into occurrences and edits such series. For each master,
 * RuleExpansion computes the instances of any interval period by arithmetic, RuleStream walks
 * those periods from a lower bound, MasterStream merges DTSTART, the rules and the RDATEs, and
 * SeriesCursor adds the detached instances, which expandMerged then merges across series. Rules
 * run on zone-less wall-clock seconds, and the anchor of DTSTART turns each result into an
 * instant. Progress of COUNT rules is shared process-wide behind a mutex. The editing functions
 * leave their Series untouched and return a SeriesChange for the caller to store.
 */
#include "Recurrence.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <numeric>
#include <queue>
#include <set>
#include <unordered_map>
#include <utility>

#include "Platform/Values/Error.hpp"
#include "Platform/Values/UUID.hpp"

namespace platform::eventkit {

namespace recurrence_support {

constexpr std::int64_t daySeconds = 86400;
// How far beyond the range's end a rule's UNTIL is clamped, and how much
// earlier than needed a cursor starts (room for daylight-saving shifts).
constexpr double rangeMargin = 2 * 86400.0;
// Subtracted together with the longest possible length when SeriesCursor chooses its lower bound;
// overlapsRange later drops what this lets in too early.
constexpr double startMargin = 3 * 3600.0;

[[noreturn]] void throwRecurrenceError(std::int64_t code, std::string description) {
  throw platform::Error(std::string(recurrenceErrorDomain), code,
                        {{std::string(NSLocalizedDescriptionKey), std::move(description)}});
}

std::string numberText(std::int64_t value) { return std::to_string(value); }

std::int64_t wallSecondsOf(const icaltimetype& time) { return wallClockSeconds(time); }

icaltimetype wallFromSeconds(std::int64_t seconds, bool isDate) { return wallClockFromSeconds(seconds, isDate); }

// Compares as seconds, so a date counts as its midnight and the zone of either side plays no part.
int compareWall(const icaltimetype& a, const icaltimetype& b) {
  const std::int64_t left = wallSecondsOf(a);
  const std::int64_t right = wallSecondsOf(b);
  return left < right ? -1 : (left > right ? 1 : 0);
}

// libical ends each BY array with ICAL_RECURRENCE_ARRAY_MAX, so the marker in the first slot means
// that the part is absent.
bool hasByParts(const icalrecurrencetype& rule) {
  return rule.by_second[0] != ICAL_RECURRENCE_ARRAY_MAX || rule.by_minute[0] != ICAL_RECURRENCE_ARRAY_MAX ||
         rule.by_hour[0] != ICAL_RECURRENCE_ARRAY_MAX || rule.by_day[0] != ICAL_RECURRENCE_ARRAY_MAX ||
         rule.by_month_day[0] != ICAL_RECURRENCE_ARRAY_MAX || rule.by_year_day[0] != ICAL_RECURRENCE_ARRAY_MAX ||
         rule.by_week_no[0] != ICAL_RECURRENCE_ARRAY_MAX || rule.by_month[0] != ICAL_RECURRENCE_ARRAY_MAX ||
         rule.by_set_pos[0] != ICAL_RECURRENCE_ARRAY_MAX;
}

// Seconds of one step of a frequency of a week or less; 0 for longer ones.
std::int64_t fixedUnitSeconds(icalrecurrencetype_frequency frequency) {
  // The 0 also works as a switch: instancesBefore counts by plain division only when it gets a
  // unit from here.
  switch (frequency) {
    case ICAL_SECONDLY_RECURRENCE: return 1;
    case ICAL_MINUTELY_RECURRENCE: return 60;
    case ICAL_HOURLY_RECURRENCE: return 3600;
    case ICAL_DAILY_RECURRENCE: return daySeconds;
    case ICAL_WEEKLY_RECURRENCE: return 7 * daySeconds;
    default: return 0;
  }
}

// The latest wall-clock time a rule may reach (9999-12-31 23:59:59).
constexpr std::int64_t latestWall = 253402300799;

/// The start and length of a component: whole days for a date, exact
/// seconds to a DTEND or DUE, or a DURATION whose days are nominal.
struct ComponentTimes {
  AnchoredTime start;
  // When set, `days` alone gives the length, and the end is a midnight of the current zone.
  bool lengthInDays = false;
  // Also filled from a DURATION with a time part, where endOf uses it to see whether nominal days
  // are involved.
  std::int64_t days = 0;
  double seconds = 0;
  // Kept only for a DURATION that is not plain whole days of a date start; endOf then applies it
  // again to every occurrence.
  std::optional<icaldurationtype> duration;
};

// Without a readable DTSTART there are no times at all. A DTEND (DUE for a VTODO) wins over a
// DURATION; with neither, a date lasts one day and a date-time has no length.
std::optional<ComponentTimes> componentTimes(const icalcomponent* component, const TimeZoneResolver& timeZones) {
  auto start = readTime(component, ICAL_DTSTART_PROPERTY, timeZones);
  if (!start) return std::nullopt;
  ComponentTimes times;
  times.start = *start;
  const bool isDate = start->wallClock.is_date != 0;
  const icalproperty_kind endKind =
      icalcomponent_isa(component) == ICAL_VTODO_COMPONENT ? ICAL_DUE_PROPERTY : ICAL_DTEND_PROPERTY;
  if (auto end = readTime(component, endKind, timeZones)) {
    // Two dates are subtracted on the wall clock, so daylight saving cannot change the count: 8
    // March to 10 March is 2 days even if one of them has 23 hours. An end before the start counts
    // as 0 days.
    if (isDate && end->wallClock.is_date) {
      times.lengthInDays = true;
      times.days = std::max<std::int64_t>(0, (wallSecondsOf(end->wallClock) - wallSecondsOf(start->wallClock)) /
                                                 daySeconds);
    } else {
      // Any other pair is measured as elapsed time between instants, which also works when start
      // and end name different zones. An end before the start gives length 0.
      times.seconds = std::max(0.0, instant(*end).timeIntervalSince(instant(*start)));
    }
    return times;
  }
  if (icalproperty* durationProperty =
          icalcomponent_get_first_property(const_cast<icalcomponent*>(component), ICAL_DURATION_PROPERTY)) {
    const icaldurationtype duration = icalproperty_get_duration(durationProperty);
    // A negative or bad duration leaves the defaults in place, so the component ends where it
    // starts.
    if (!duration.is_neg && !icaldurationtype_is_bad_duration(duration)) {
      // Weeks become days: 1 week and 2 days give 9.
      times.days = static_cast<std::int64_t>(duration.weeks) * 7 + duration.days;
      if (isDate && duration.hours == 0 && duration.minutes == 0 && duration.seconds == 0) {
        times.lengthInDays = true;
      } else {
        // Only the time part goes here, 1 hour 30 minutes being 5400; the nominal days stay in
        // `times.days`, and longestLength adds the two up.
        times.seconds = static_cast<double>(duration.hours) * 3600 + static_cast<double>(duration.minutes) * 60 +
                        static_cast<double>(duration.seconds);
        times.duration = duration;
      }
    }
    return times;
  }
  if (isDate) {
    times.lengthInDays = true;
    times.days = 1;
  }
  return times;
}

// Applies the series' length to one occurrence. `startWall` carries the fields for lengths that
// count on the wall clock, `start` the instant for lengths that are elapsed time; both must
// describe the same occurrence.
Date endOf(const ComponentTimes& times, const icaltimetype& startWall, Date start) {
  if (times.lengthInDays) {
    // Adding whole days to the wall clock and converting afterwards lands on a midnight even when
    // a day in between is shorter or longer than 24 hours.
    icaltimetype endWall = wallFromSeconds(wallSecondsOf(startWall) + times.days * daySeconds, true);
    return instantFromWallClock(endWall, TimeAnchor::date());
  }
  if (times.duration) {
    const TimeAnchor::Kind kind = times.start.anchor.kind;
    // Without nominal days the rest is elapsed time, so the instant can be moved directly.
    // Floating times are left out because their hours move the wall clock instead.
    if (times.days == 0 && (kind == TimeAnchor::Kind::zone || kind == TimeAnchor::Kind::utc)) {
      return start.addingTimeInterval(times.seconds);
    }
    // The days count on the wall clock of the series' zone: from the
    // occurrence's fields, or from its instant when they are written in
    // another zone (an RDATE in UTC).
    AnchoredTime from{startWall, times.start.anchor};
    if (instant(from) != start) from.wallClock = wallClockFromInstant(start, times.start.anchor);
    // A duration that cannot be applied yields an occurrence without length instead of none.
    return instantAfterDuration(from, *times.duration).value_or(start);
  }
  return start.addingTimeInterval(times.seconds);
}

// An upper bound on an occurrence's length. SeriesCursor starts that much before the range, so
// that an occurrence which began earlier but still runs into it is found. A 2-day all-day event
// gives 172800 + 7200 = 180000 seconds.
double longestLength(const ComponentTimes& times) {
  if (times.lengthInDays) return static_cast<double>(times.days) * daySeconds + 7200;
  // A nominal day, or an hour on a floating wall clock, may be longer than its seconds.
  if (times.duration) return static_cast<double>(times.days) * daySeconds + times.seconds + 7200;
  return times.seconds;
}

// Both ranges are half-open: an event from 9 to 10 does not touch a range starting at 10. An
// occurrence without length has no interior to overlap, so it counts by its start, the range's
// first instant included.
bool overlapsRange(Date start, Date end, Date rangeStart, Date rangeEnd) {
  if (end > start) return start < rangeEnd && end > rangeStart;
  return start >= rangeStart && start < rangeEnd;
}

/// The UNTIL a rule runs to, in the start's own form (zone-less fields, a
/// date for a date start), clamped to a little after `upperBound`.
icaltimetype effectiveUntil(const icalrecurrencetype& rule, const AnchoredTime& start, Date upperBound) {
  const bool isDate = start.wallClock.is_date != 0;
  // The clamp comes first, so a rule without UNTIL gets an end as well and an endless rule stops
  // soon after the range.
  icaltimetype until = wallClockFromInstant(upperBound.addingTimeInterval(rangeMargin), start.anchor);
  if (!icaltime_is_null_time(rule.until)) {
    icaltimetype ruleUntil = rule.until;
    // A DATE UNTIL includes its whole day. In a date-time series UNTIL=20250310 therefore becomes
    // 23:59:59 of that day, and an instance at 09:00 on 10 March still belongs to the rule.
    if (ruleUntil.is_date) {
      ruleUntil.zone = nullptr;
      if (!isDate) {
        ruleUntil.is_date = 0;
        ruleUntil.hour = 23;
        ruleUntil.minute = 59;
        ruleUntil.second = 59;
      }
    } else if (icaltime_is_utc(ruleUntil)) {
      // The rule is walked on the wall clock of DTSTART, so a UTC UNTIL is translated to it:
      // 20250310T130000Z is 09:00 for a start in New York, where summer time began the day before.
      ruleUntil.zone = nullptr;
      ruleUntil = wallClockFromInstant(instantFromWallClock(ruleUntil, TimeAnchor::utc()), start.anchor);
    } else {
      // Fields without UTC are taken to be on DTSTART's wall clock already, so nothing is
      // converted.
      ruleUntil.zone = nullptr;
      if (isDate) ruleUntil.is_date = 1;
    }
    // The rule's own UNTIL counts only when it comes before the clamp; one with a year out of
    // range is ignored and the clamp stays.
    if (ruleUntil.year >= 1 && ruleUntil.year <= 9999 && compareWall(ruleUntil, until) < 0) until = ruleUntil;
  }
  // Instances of a date series are midnights, so the limit is cut to midnight too; the last day is
  // still included because the comparison with it is inclusive.
  if (isDate) {
    until.is_date = 1;
    until.hour = until.minute = until.second = 0;
  }
  return until;
}

/// Whether the rule's months and days of the month name no existing day
/// (the 30th of February).
bool namesNoDay(const icalrecurrencetype& rule) {
  // Without BYMONTHDAY the question does not arise. RuleStream asks this before walking, to avoid
  // searching a whole calendar cycle for nothing.
  if (rule.by_month_day[0] == ICAL_RECURRENCE_ARRAY_MAX) return false;
  for (int month = 1; month <= 12; ++month) {
    bool monthAllowed = rule.by_month[0] == ICAL_RECURRENCE_ARRAY_MAX;
    for (std::size_t index = 0; !monthAllowed && index < ICAL_BY_MONTH_SIZE &&
                                rule.by_month[index] != ICAL_RECURRENCE_ARRAY_MAX;
         ++index) {
      // The call strips libical's leap-month mark from the stored value, which leaves the plain
      // month number.
      monthAllowed = icalrecurrencetype_month_month(rule.by_month[index]) == month;
    }
    if (!monthAllowed) continue;
    // February counts with 29 days, so BYMONTH=2;BYMONTHDAY=29 is accepted for the sake of leap
    // years. The other months have the same length in every year, which makes the year passed here
    // irrelevant.
    const int length = month == 2 ? 29 : icaltime_days_in_month(month, 2001);
    for (std::size_t index = 0; index < ICAL_BY_MONTHDAY_SIZE && rule.by_month_day[index] != ICAL_RECURRENCE_ARRAY_MAX;
         ++index) {
      const int day = rule.by_month_day[index];
      // Negative days count from the month's end and need the same length: -30 exists in April but
      // not in February. One existing day in one allowed month is enough.
      if (day != 0 && std::abs(day) <= length) return false;
    }
  }
  return true;
}

// --- Calendar arithmetic on day numbers (days since 1970-01-01) ------------

// The Gregorian calendar repeats after 400 years, weekdays included.
constexpr std::int64_t cycleDays = recurrenceCycleDays;

// C++ division rounds toward zero, but days before 1970 and periods before DTSTART need rounding
// down: -1 divided by 7 is 0 in C++ and -1 here.
std::int64_t floorDivide(std::int64_t value, std::int64_t divisor) {
  std::int64_t quotient = value / divisor;
  if ((value % divisor != 0) && ((value < 0) != (divisor < 0))) --quotient;
  return quotient;
}

std::int64_t dayNumber(std::int64_t year, int month, int day) {
  return daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
}

struct CivilDate {
  std::int64_t year = 0;
  int month = 0;
  int day = 0;
};

CivilDate civilDate(std::int64_t days) {
  int year = 0;
  CivilDate date;
  civilFromDays(days, year, date.month, date.day);
  date.year = year;
  return date;
}

bool isLeapYear(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must be 1-12, since it indexes the table directly.
int monthLength(std::int64_t year, int month) {
  static constexpr int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : lengths[month - 1];
}

int yearLength(std::int64_t year) { return isLeapYear(year) ? 366 : 365; }

// 1 for Sunday ... 7 for Saturday, as libical numbers them (1970-01-01 was
// a Thursday).
int weekdayOf(std::int64_t days) { return static_cast<int>(((days % 7) + 7 + 4) % 7) + 1; }

// Seconds before 1970 belong to negative days: -1 is in day -1, not in day 0.
std::int64_t dayOf(std::int64_t wallSeconds) { return floorDivide(wallSeconds, daySeconds); }

// --- Rule expansion ----------------------------------------------------------

/// The instances of one interval period, ascending: every base plus every
/// offset (days plus times of day, or for the shorter frequencies the
/// period's start plus the times within it), of which BYSETPOS may keep
/// some positions.
struct PeriodSet {
  // Midnights of the days for daily and longer rules, or the start of the one open period for
  // shorter ones; ascending in both cases.
  std::vector<std::int64_t> bases;
  // Borrowed from the RuleExpansion that built the set, which must stay alive and in place. Until
  // the first build it is null, size() is 0 and at() must not be called.
  const std::vector<std::int64_t>* offsets = nullptr;
  // Positions within the full product of bases and offsets, ascending and once each; used only
  // while `picking` is set.
  std::vector<std::int64_t> picked;
  bool picking = false;

  std::int64_t size() const {
    if (picking) return static_cast<std::int64_t>(picked.size());
    return offsets ? static_cast<std::int64_t>(bases.size() * offsets->size()) : 0;
  }
  // Treats the product as a table with one row per base. With 2 offsets, index 5 is base 2 (5 / 2)
  // plus offset 1 (5 % 2). `index` must be at least 0 and below size().
  std::int64_t at(std::int64_t index) const {
    const std::int64_t product = picking ? picked[static_cast<std::size_t>(index)] : index;
    const auto width = static_cast<std::int64_t>(offsets->size());
    return bases[static_cast<std::size_t>(product / width)] + (*offsets)[static_cast<std::size_t>(product % width)];
  }
  /// The first position whose instance is at or after `value`.
  std::int64_t lowerBound(std::int64_t value) const {
    // The search relies on at() rising with the index, which holds because the offsets are
    // ascending and stay within one day or period. The result is size() when every instance is
    // earlier.
    std::int64_t low = 0;
    std::int64_t high = size();
    while (low < high) {
      const std::int64_t middle = low + (high - low) / 2;
      if (at(middle) < value) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    return low;
  }
};

/// A rule's instances period by period, by RFC 5545 3.3.10: each interval
/// period (a year, month, week from WKST, day, hour, minute or second,
/// counted from DTSTART's) holds the days and times its BY parts expand
/// to, narrowed by the parts that limit at that frequency, then BYSETPOS
/// picks positions of that set. What the rule leaves open comes from
/// DTSTART. Days a part names that do not exist (the 30th of February) are
/// no instances. Parts the standard leaves undefined at a frequency
/// (BYYEARDAY in daily, weekly and monthly rules, BYMONTHDAY in weekly
/// ones, BYWEEKNO but in yearly ones) limit there; BYDAY ordinals count
/// only in monthly and yearly rules (in the month, or in the year when a
/// yearly rule names no months). Periods are indexed from DTSTART's (0) and
/// are computed by arithmetic, so an expansion can start at any of them.
/// Times are wall-clock seconds (see `wallClockSeconds`).
class RuleExpansion {
 public:
  // Prepares everything that is the same for all periods. Each early return leaves `valid_` false,
  // and a RuleStream then yields DTSTART alone.
  RuleExpansion(const icalrecurrencetype& rule, const icaltimetype& start) {
    frequency_ = rule.freq;
    interval_ = rule.interval;
    isDate_ = start.is_date != 0;
    startSeconds_ = wallSecondsOf(start);
    const std::int64_t startDay = dayOf(startSeconds_);
    const CivilDate startDate = civilDate(startDay);
    const std::int64_t startTime = startSeconds_ - startDay * daySeconds;
    // A missing or unknown WKST falls back to Monday, the default of RFC 5545.
    weekStart_ = rule.week_start >= ICAL_SUNDAY_WEEKDAY && rule.week_start <= ICAL_SATURDAY_WEEKDAY
                     ? static_cast<int>(rule.week_start)
                     : static_cast<int>(ICAL_MONDAY_WEEKDAY);
    std::vector<int> months;
    for (std::size_t index = 0; index < ICAL_BY_MONTH_SIZE && rule.by_month[index] != ICAL_RECURRENCE_ARRAY_MAX;
         ++index) {
      const int month = icalrecurrencetype_month_month(rule.by_month[index]);
      if (month >= 1 && month <= 12) months.push_back(month);
    }
    monthDays_ = signedValues(rule.by_month_day, 31);
    yearDays_ = signedValues(rule.by_year_day, 366);
    weekNumbers_ = signedValues(rule.by_week_no, 53);
    positions_ = signedValues(rule.by_set_pos, 366 * 24 * 3600);
    for (std::size_t index = 0; index < ICAL_BY_DAY_SIZE && rule.by_day[index] != ICAL_RECURRENCE_ARRAY_MAX;
         ++index) {
      const int day = icalrecurrencetype_day_day_of_week(rule.by_day[index]);
      const int ordinal = icalrecurrencetype_day_position(rule.by_day[index]);
      // Entries with no valid weekday or an ordinal beyond 53 are dropped; ordinal 0 means every
      // such weekday.
      if (day >= 1 && day <= 7 && std::abs(ordinal) <= 53) weekdays_.push_back({day, ordinal});
    }
    // The lists come back sorted and without values out of range. A BYSECOND of 60 is dropped as
    // well, since these times count no leap seconds.
    const std::vector<int> hours = values(rule.by_hour, 0, 23);
    const std::vector<int> minutes = values(rule.by_minute, 0, 59);
    const std::vector<int> seconds = values(rule.by_second, 0, 59);
    // Needed beside the filtered lists: an empty list alone could mean that the part is absent,
    // which takes DTSTART's value, or that none of its values is usable, which makes the rule
    // empty.
    const bool namesHours = rule.by_hour[0] != ICAL_RECURRENCE_ARRAY_MAX;
    const bool namesMinutes = rule.by_minute[0] != ICAL_RECURRENCE_ARRAY_MAX;
    const bool namesSeconds = rule.by_second[0] != ICAL_RECURRENCE_ARRAY_MAX;
    // A part that names only values no calendar holds names nothing.
    if ((namesHours && hours.empty()) || (namesMinutes && minutes.empty()) || (namesSeconds && seconds.empty()) ||
        (rule.by_month[0] != ICAL_RECURRENCE_ARRAY_MAX && months.empty()) ||
        (rule.by_month_day[0] != ICAL_RECURRENCE_ARRAY_MAX && monthDays_.empty()) ||
        (rule.by_year_day[0] != ICAL_RECURRENCE_ARRAY_MAX && yearDays_.empty()) ||
        (rule.by_week_no[0] != ICAL_RECURRENCE_ARRAY_MAX && weekNumbers_.empty()) ||
        (rule.by_day[0] != ICAL_RECURRENCE_ARRAY_MAX && weekdays_.empty()) ||
        (rule.by_set_pos[0] != ICAL_RECURRENCE_ARRAY_MAX && positions_.empty())) {
      return;
    }
    const bool namesDays = !monthDays_.empty() || !yearDays_.empty() || !weekNumbers_.empty() || !weekdays_.empty();
    // Read before DTSTART's month may be added below, because only months named by the rule itself
    // make yearly BYDAY ordinals count within the month.
    explicitMonths_ = !months.empty();
    ordinals_ = frequency_ == ICAL_MONTHLY_RECURRENCE || frequency_ == ICAL_YEARLY_RECURRENCE;
    monthScopedOrdinals_ = frequency_ == ICAL_MONTHLY_RECURRENCE || explicitMonths_;
    switch (frequency_) {
      case ICAL_YEARLY_RECURRENCE:
        // A yearly rule with days of the month but no months keeps DTSTART's
        // month (FREQ=YEARLY;BYMONTHDAY=9 is the 9th of DTSTART's month,
        // not of every month: RFC 5545 allows both readings, and this is
        // libical's); without any day part it is DTSTART's day of DTSTART's
        // month.
        if (months.empty() && weekNumbers_.empty() && yearDays_.empty() && (!monthDays_.empty() || weekdays_.empty())) {
          months.push_back(startDate.month);
        }
        // BYMONTH=3,6 without a day part and a DTSTART on the 15th gives 15 March and 15 June.
        if (!namesDays) monthDays_.push_back(startDate.day);
        break;
      case ICAL_MONTHLY_RECURRENCE:
        // With a DTSTART on the 31st, months of 30 days or fewer get no instance; addMonthDays
        // does not move the day to the month's end.
        if (!namesDays) monthDays_.push_back(startDate.day);
        break;
      case ICAL_WEEKLY_RECURRENCE:
        // Gives every weekly rule at least one day part, on which onePerPeriod relies.
        if (!namesDays) weekdays_.push_back({weekdayOf(startDay), 0});
        break;
      default: break;
    }
    // Bit n stands for month n, so bit 0 stays unused; a mask of 0 means that the rule does not
    // limit months.
    for (int month : months) monthMask_ |= static_cast<std::uint16_t>(1u << month);
    for (const Weekday& weekday : weekdays_) {
      // Ordinals in daily, weekly and shorter rules are ignored, so 2MO there acts like a plain
      // MO.
      if (weekday.ordinal == 0 || !ordinals_) plainWeekdays_ |= static_cast<std::uint8_t>(1u << weekday.day);
    }
    for (int hour : hours) hourMask_ |= std::uint32_t{1} << hour;
    for (int minute : minutes) minuteMask_ |= std::uint64_t{1} << minute;
    for (int second : seconds) secondMask_ |= std::uint64_t{1} << second;

    // Parts left open take DTSTART's value: a start at 09:30:15 (34215 seconds into the day)
    // supplies hour 9, minute 30 and second 15.
    const std::vector<int> hourList = hours.empty() ? std::vector<int>{static_cast<int>(startTime / 3600)} : hours;
    const std::vector<int> minuteList =
        minutes.empty() ? std::vector<int>{static_cast<int>(startTime / 60 % 60)} : minutes;
    const std::vector<int> secondList = seconds.empty() ? std::vector<int>{static_cast<int>(startTime % 60)} : seconds;
    switch (frequency_) {
      case ICAL_SECONDLY_RECURRENCE:
      case ICAL_MINUTELY_RECURRENCE:
      case ICAL_HOURLY_RECURRENCE: {
        // Hours, and at the shorter frequencies minutes and seconds, limit
        // the period as a whole; what is left expands within it, the same
        // in every period, so BYSETPOS picks once.
        unit_ = fixedUnitSeconds(frequency_);
        // In an hourly rule the minutes and seconds expand: BYMINUTE=0,30 gives the offsets 0 and
        // 1800 when DTSTART's second is 0. Their masks are cleared so that openAt does not also
        // treat them as limits on the period's start.
        if (frequency_ == ICAL_HOURLY_RECURRENCE) {
          for (int minute : minuteList) {
            for (int second : secondList) offsets_.push_back(minute * 60 + second);
          }
          minuteMask_ = secondMask_ = 0;
        } else if (frequency_ == ICAL_MINUTELY_RECURRENCE) {
          for (int second : secondList) offsets_.push_back(second);
          secondMask_ = 0;
        } else {
          offsets_.push_back(0);
        }
        // The positions are cleared once applied. From offsets 0 and 1800, BYSETPOS=-1 keeps 1800
        // for all periods.
        if (!positions_.empty()) {
          std::vector<std::int64_t> kept;
          for (std::int64_t index : pickedPositions(static_cast<std::int64_t>(offsets_.size()))) {
            kept.push_back(offsets_[static_cast<std::size_t>(index)]);
          }
          offsets_ = std::move(kept);
          positions_.clear();
        }
        // Periods are aligned to the unit: an hourly rule starting at 09:30 has its base at 09:00,
        // and the half hour is in the offset.
        base_ = floorDivide(startSeconds_, unit_) * unit_;
        step_ = interval_ * unit_;
        // Every second hour from 09:00 falls on odd hours only, so BYHOUR=10 can never match.
        // Detecting this here spares a search through the whole calendar cycle.
        if (interval_ >= 1 && !timeOfDayReachable()) return;
        break;
      }
      case ICAL_DAILY_RECURRENCE:
      case ICAL_WEEKLY_RECURRENCE:
      case ICAL_MONTHLY_RECURRENCE:
      case ICAL_YEARLY_RECURRENCE:
        // For a day or longer, times of day expand rather than limit, so they live in the offsets
        // and the masks must not refuse anything.
        hourMask_ = 0;
        minuteMask_ = secondMask_ = 0;
        // All-day instances are midnights; BYHOUR, BYMINUTE and BYSECOND have no effect on them.
        if (isDate_) {
          offsets_.push_back(0);
        } else {
          // Looping over sorted lists from hour to second keeps the offsets ascending, as
          // PeriodSet's binary search needs. BYHOUR=9,17 with BYMINUTE=0,30 and second 0 gives
          // 32400, 34200, 61200 and 63000.
          for (int hour : hourList) {
            for (int minute : minuteList) {
              for (int second : secondList) offsets_.push_back(hour * 3600 + minute * 60 + second);
            }
          }
        }
        break;
      default: return;
    }
    // Guards the divisions by the interval and by the number of offsets in later calls.
    if (interval_ < 1 || offsets_.empty()) return;
    if (!positions_.empty()) {
      // Positions past the largest set a period can hold pick nothing.
      const std::int64_t days = frequency_ == ICAL_YEARLY_RECURRENCE    ? 371
                                : frequency_ == ICAL_MONTHLY_RECURRENCE ? 31
                                : frequency_ == ICAL_WEEKLY_RECURRENCE  ? 7
                                                                        : 1;
      // 371 is 53 weeks of 7 days, the longest span a year counted in weeks can have. A daily rule
      // with one time of day holds one instance, so BYSETPOS=2 alone makes it empty.
      const std::int64_t largest = days * static_cast<std::int64_t>(offsets_.size());
      if (std::none_of(positions_.begin(), positions_.end(),
                       [&](int position) { return std::abs(position) <= largest; })) {
        return;
      }
    }
    startOffset_ = unit_ > 0 ? startSeconds_ - base_ : (isDate_ ? 0 : startTime);
    startDay_ = startDay;
    // Goes back to the WKST on or before DTSTART: a Wednesday (4) with weeks from Monday (2) goes
    // back (4 - 2 + 7) % 7 = 2 days.
    startWeek_ = startDay - (weekdayOf(startDay) - weekStart_ + 7) % 7;
    // Months are numbered through from year 0, so stepping by an interval needs no carry: March
    // 2025 is 2025 * 12 + 2 = 24302.
    startMonth_ = startDate.year * 12 + startDate.month - 1;
    startYear_ = startDate.year;
    // With BYWEEKNO the periods are week years: 30 December 2024 lies in week 1 of 2025, so such a
    // start counts from 2025.
    if (!weekNumbers_.empty()) startYear_ = weekYearOf(startDay);
    valid_ = true;
  }

  /// The rule can have instances (a known frequency, a positive interval,
  /// parts that name something).
  bool valid() const { return valid_; }
  bool shortFrequency() const { return unit_ > 0; }
  /// Every period holds exactly one instance, DTSTART plus whole periods.
  bool onePerPeriod() const {
    // Lets RuleStream find the last instance of a COUNT by multiplication, so any part that could
    // skip or add an instance must answer false. A weekly rule without weekdays has another day
    // part, which an earlier test refuses, so front() is not reached on an empty list.
    return frequency_ != ICAL_MONTHLY_RECURRENCE && frequency_ != ICAL_YEARLY_RECURRENCE && offsets_.size() == 1 &&
           offsets_.front() == startOffset_ &&
           monthMask_ == 0 && monthDays_.empty() && yearDays_.empty() && weekNumbers_.empty() &&
           (weekdays_.empty() || frequency_ == ICAL_WEEKLY_RECURRENCE) && weekdays_.size() <= 1 && hourMask_ == 0 &&
           minuteMask_ == 0 && secondMask_ == 0 && positions_.empty() &&
           (frequency_ != ICAL_WEEKLY_RECURRENCE || weekdays_.front().day == weekdayOf(startDay_));
  }
  /// Seconds between periods of a fixed length (0 for months and years).
  std::int64_t fixedPeriodSeconds() const {
    // These are wall-clock seconds, in which a day has 86400 of them whatever daylight saving
    // does.
    if (unit_ > 0) return step_;
    if (frequency_ == ICAL_DAILY_RECURRENCE) return interval_ * daySeconds;
    if (frequency_ == ICAL_WEEKLY_RECURRENCE) return interval_ * 7 * daySeconds;
    return 0;
  }
  /// Periods in a row without an instance after which none can follow:
  /// the calendar's 400-year cycle (exact for days and longer, whose
  /// periods repeat with it).
  std::int64_t emptyRunLimit() const {
    // The limits count periods, not years, and so hold for any interval: period i + 400 of a
    // yearly rule is 400 times the interval in years later, where leap years and weekdays are the
    // same.
    switch (frequency_) {
      case ICAL_YEARLY_RECURRENCE: return 400;
      case ICAL_MONTHLY_RECURRENCE: return 4800;
      case ICAL_WEEKLY_RECURRENCE: return cycleDays / 7;
      case ICAL_DAILY_RECURRENCE: return cycleDays;
      default: return cycleDays * daySeconds / step_ + 1;
    }
  }

  /// The period holding `seconds` (negative before DTSTART's).
  std::int64_t periodOf(std::int64_t seconds) const {
    // With an interval above 1 a period also covers the units skipped after it: in a yearly rule
    // with INTERVAL=2 from 2025, a time in 2026 is in period 0.
    const std::int64_t day = dayOf(seconds);
    switch (frequency_) {
      case ICAL_YEARLY_RECURRENCE: {
        const std::int64_t year = weekNumbers_.empty() ? civilDate(day).year : weekYearOf(day);
        return floorDivide(year - startYear_, interval_);
      }
      case ICAL_MONTHLY_RECURRENCE: {
        const CivilDate date = civilDate(day);
        return floorDivide(date.year * 12 + date.month - 1 - startMonth_, interval_);
      }
      case ICAL_WEEKLY_RECURRENCE: return floorDivide(day - startWeek_, 7 * interval_);
      case ICAL_DAILY_RECURRENCE: return floorDivide(day - startDay_, interval_);
      default: return floorDivide(seconds - base_, step_);
    }
  }

  /// Where period `index` starts; past the latest time for periods after
  /// the year 9999.
  std::int64_t periodStart(std::int64_t index) const {
    switch (frequency_) {
      case ICAL_YEARLY_RECURRENCE: {
        // The year is checked before the day number is computed; the value returned for later
        // years is past any UNTIL, which ends the walk in RuleStream.
        const std::int64_t year = startYear_ + index * interval_;
        if (year > 9999) return latestWall + 1;
        return (weekNumbers_.empty() ? dayNumber(year, 1, 1) : weekOneStart(year)) * daySeconds;
      }
      case ICAL_MONTHLY_RECURRENCE: {
        const std::int64_t month = startMonth_ + index * interval_;
        if (month >= 10000 * 12) return latestWall + 1;
        return dayNumber(month / 12, static_cast<int>(month % 12) + 1, 1) * daySeconds;
      }
      case ICAL_WEEKLY_RECURRENCE:
        return std::min(latestWall + 1, (startWeek_ + index * 7 * interval_) * daySeconds);
      case ICAL_DAILY_RECURRENCE: return std::min(latestWall + 1, (startDay_ + index * interval_) * daySeconds);
      default: return std::min(latestWall + 1, base_ + index * step_);
    }
  }

  /// The first period from `index` on that its limiting parts do not
  /// refuse as a whole (jumping over refused months, days, hours and
  /// minutes), or one after `stopAt`; counts the jumps in `work`.
  std::int64_t nextOpenPeriod(std::int64_t index, std::int64_t stopAt, std::int64_t& work) {
    if (unit_ > 0) {
      for (;;) {
        const std::int64_t start = periodStart(index);
        if (start > latestWall || index > stopAt) return index;
        // openAt returns `start` itself for an allowed period, otherwise a later time from which
        // the search can go on.
        std::int64_t open = openAt(start);
        if (open == start) return index;
        ++work;
        const std::int64_t dayEnd = (dayOf(start) + 1) * daySeconds;
        // A day the periods pass through without hitting an hour (minute,
        // second) the rule allows: the next day at once.
        if (open < dayEnd && instancesToDayEnd(start) == 0) open = dayEnd;
        // periodOf(open - 1) + 1 is the first period starting at or after `open`. With periods
        // every 2 hours from 09:00 and `open` at 10:00, that is period 1 at 11:00. The minimum of
        // index + 1 makes sure the loop moves on.
        index = std::max(index + 1, periodOf(open - 1) + 1);
      }
    }
    // A daily rule limited to some months jumps over each refused month at once instead of
    // building an empty set for each of its days.
    if (frequency_ == ICAL_DAILY_RECURRENCE && monthMask_ != 0) {
      for (;;) {
        const std::int64_t start = periodStart(index);
        if (start > latestWall || index > stopAt) return index;
        const CivilDate date = civilDate(dayOf(start));
        if (monthMask_ >> date.month & 1) return index;
        ++work;
        index = std::max(index + 1, periodOf(nextMonthStart(date) * daySeconds - 1) + 1);
      }
    }
    // Other rules may still return a period without instances; build() then leaves the set empty
    // and the caller goes on to the next one.
    return index;
  }

  /// The instances of period `index`.
  void build(std::int64_t index, PeriodSet& set) {
    // The caller hands in the same set again and again; clearing keeps its buffers but drops all
    // earlier content.
    set.bases.clear();
    set.picked.clear();
    set.picking = false;
    set.offsets = &offsets_;
    if (unit_ > 0) {
      const std::int64_t start = periodStart(index);
      // A refused period, or one past the year 9999, leaves the set without bases and thus with
      // size 0.
      if (start <= latestWall && openAt(start) == start) set.bases.push_back(start);
      return;
    }
    days_.clear();
    switch (frequency_) {
      case ICAL_YEARLY_RECURRENCE: buildYear(startYear_ + index * interval_); break;
      case ICAL_MONTHLY_RECURRENCE: buildMonth(startMonth_ + index * interval_); break;
      case ICAL_WEEKLY_RECURRENCE: {
        const std::int64_t first = startWeek_ + index * 7 * interval_;
        // The week runs from WKST. In the first period this can include days before DTSTART, which
        // RuleStream cuts off.
        for (std::int64_t day = first; day < first + 7; ++day) {
          if (dayPasses(day)) days_.push_back(day);
        }
        break;
      }
      default: {
        const std::int64_t day = startDay_ + index * interval_;
        if (dayPasses(day)) days_.push_back(day);
        break;
      }
    }
    // `days_` is ascending by now, and so are the bases, as lowerBound requires.
    for (std::int64_t day : days_) set.bases.push_back(day * daySeconds);
    if (!positions_.empty()) {
      // size() must be read before `picking` is set: here it is the full product, afterwards the
      // number of picked positions.
      set.picked = pickedPositions(set.size());
      set.picking = true;
    }
  }

  /// Shorter frequencies: the instances of the periods from the one
  /// starting at `start` to the end of its day, whose date the limiting
  /// parts allow. They depend only on where `start` falls in the day.
  std::int64_t instancesToDayEnd(std::int64_t start) {
    // The result is stored under the offset in the day alone, so the caller must have made sure
    // that the month and day parts allow the date; otherwise a count for a refused day would be
    // reused for allowed ones.
    const std::int64_t dayStart = dayOf(start) * daySeconds;
    const std::int64_t offset = start - dayStart;
    const bool remembered = step_ <= daySeconds;
    if (remembered) {
      if (auto found = dayInstances_.find(offset); found != dayInstances_.end()) return found->second;
    }
    std::int64_t periods = 0;
    for (std::int64_t candidate = start; candidate < dayStart + daySeconds;) {
      const std::int64_t open = openAt(candidate);
      if (open == candidate) {
        ++periods;
        candidate += step_;
      } else {
        // Goes to the first period at or after `open`, rounding up in steps from `start`. From
        // 01:00 in steps of 2 hours with `open` at 10:00: (32400 + 7199) / 7200 = 5 steps, which
        // is 11:00.
        candidate = start + (open - start + step_ - 1) / step_ * step_;
      }
    }
    // Each open period contributes all offsets, because BYSETPOS has already been applied to them.
    const std::int64_t found = periods * static_cast<std::int64_t>(offsets_.size());
    if (remembered) dayInstances_.emplace(offset, found);
    return found;
  }

 private:
  // `day` runs from 1 for Sunday to 7 for Saturday. `ordinal` is 0 for every such weekday,
  // positive from the start of the month or year and negative from its end.
  struct Weekday {
    int day;
    int ordinal;
  };

  // Reads a BY array up to its end marker or its full size. Sorting and removing duplicates
  // matters to the callers: the offsets built from these lists must be ascending, and a repeated
  // value would list an instance twice.
  template <std::size_t Size>
  static std::vector<int> values(const short (&array)[Size], int low, int high) {
    std::vector<int> result;
    for (std::size_t index = 0; index < Size && array[index] != ICAL_RECURRENCE_ARRAY_MAX; ++index) {
      if (array[index] >= low && array[index] <= high) result.push_back(array[index]);
    }
    std::sort(result.begin(), result.end());
    result.erase(std::unique(result.begin(), result.end()), result.end());
    return result;
  }

  // Zero and values beyond `largest` in either direction are dropped. Order and duplicates stay as
  // written; keepPassing and pickedPositions sort and clean up what the values lead to.
  template <std::size_t Size>
  static std::vector<int> signedValues(const short (&array)[Size], int largest) {
    std::vector<int> result;
    for (std::size_t index = 0; index < Size && array[index] != ICAL_RECURRENCE_ARRAY_MAX; ++index) {
      if (array[index] != 0 && std::abs(array[index]) <= largest) result.push_back(array[index]);
    }
    return result;
  }

  // Shorter frequencies: whether a period starts at a time of day the
  // limiting hours, minutes and seconds allow. Period starts fall on the
  // times of day congruent to the first one modulo gcd(step, day).
  bool timeOfDayReachable() const {
    if (hourMask_ == 0 && minuteMask_ == 0 && secondMask_ == 0) return true;
    // Every 5 hours gives gcd(18000, 86400) = 3600, so every hour of the day is reached sooner or
    // later; every 2 hours gives 7200, so only every second hour is.
    const std::int64_t spacing = std::gcd(step_, daySeconds);
    // The double modulo keeps the remainder at 0 or above for a base before 1970.
    const std::int64_t first = (base_ % spacing + spacing) % spacing;
    // An hourly period starts at minute 0 and second 0, so the loops below test just those;
    // minutely periods likewise start at second 0.
    const int minuteStep = unit_ >= 3600 ? 60 : 1;
    const int secondStep = unit_ >= 60 ? 60 : 1;
    for (int hour = 0; hour < 24; ++hour) {
      if (hourMask_ != 0 && !(hourMask_ >> hour & 1)) continue;
      for (int minute = 0; minute < 60; minute += minuteStep) {
        if (minuteMask_ != 0 && !(minuteMask_ >> minute & 1)) continue;
        for (int second = 0; second < 60; second += secondStep) {
          if (secondMask_ != 0 && !(secondMask_ >> second & 1)) continue;
          if ((hour * 3600 + minute * 60 + second - first) % spacing == 0) return true;
        }
      }
    }
    return false;
  }

  // The positions BYSETPOS keeps of a set of `size`, ascending.
  std::vector<std::int64_t> pickedPositions(std::int64_t size) const {
    std::vector<std::int64_t> picked;
    for (int position : positions_) {
      // Position 3 is index 2. Negative positions count from the end: -1 in a set of 10 is index
      // 9. Positions outside the set pick nothing.
      const std::int64_t index = position > 0 ? position - 1 : size + position;
      if (index >= 0 && index < size) picked.push_back(index);
    }
    // BYSETPOS=1,-1 picks the same instance twice from a set of one; it must come out once.
    std::sort(picked.begin(), picked.end());
    picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
    return picked;
  }

  // The first day of week 1 of `year`: the week (from WKST) holding at
  // least four days of the year.
  std::int64_t weekOneStart(std::int64_t year) const {
    // With weeks from Monday, 1 January 2025 is a Wednesday, 2 days into its week, so week 1
    // starts on 30 December 2024. 1 January 2027 is a Friday, 4 days in, so week 1 starts on 4
    // January.
    const std::int64_t first = dayNumber(year, 1, 1);
    const int intoWeek = (weekdayOf(first) - weekStart_ + 7) % 7;
    return intoWeek <= 3 ? first - intoWeek : first - intoWeek + 7;
  }

  // The year whose weeks hold `day`.
  std::int64_t weekYearOf(std::int64_t day) const {
    // The first days of January may still belong to the previous year's last week, and the last
    // days of December to week 1 of the next year.
    const std::int64_t year = civilDate(day).year;
    if (day < weekOneStart(year)) return year - 1;
    if (day >= weekOneStart(year + 1)) return year + 1;
    return year;
  }

  static std::int64_t nextMonthStart(const CivilDate& date) {
    return date.month == 12 ? dayNumber(date.year + 1, 1, 1) : dayNumber(date.year, date.month + 1, 1);
  }

  static bool matchesSigned(const std::vector<int>& list, int value, int length) {
    for (int entry : list) {
      // A negative entry counts back from `length`: in a month of 31 days, -1 is 31 + 1 - 1 = 31.
      if (entry == value || (entry < 0 && length + 1 + entry == value)) return true;
    }
    return false;
  }

  // Whether the day parts (as expanded or limiting at this frequency)
  // allow `day`.
  bool dayPasses(std::int64_t day) const {
    // The parts are tested one after the other and all must agree. BYDAY comes last because its
    // branch returns the final answer directly.
    const CivilDate date = civilDate(day);
    if (monthMask_ != 0 && !(monthMask_ >> date.month & 1)) return false;
    if (!monthDays_.empty() && !matchesSigned(monthDays_, date.day, monthLength(date.year, date.month))) return false;
    std::int64_t yearStart = 0;
    // Only BYYEARDAY and ordinals counted within the year read this, so the same condition guards
    // each use.
    if (!yearDays_.empty() || (ordinals_ && !monthScopedOrdinals_)) yearStart = dayNumber(date.year, 1, 1);
    if (!yearDays_.empty() &&
        !matchesSigned(yearDays_, static_cast<int>(day - yearStart + 1), yearLength(date.year))) {
      return false;
    }
    if (!weekNumbers_.empty()) {
      const std::int64_t year = weekYearOf(day);
      const std::int64_t weekOne = weekOneStart(year);
      // Weeks are numbered from 1. The total of 52 or 53 computed next lets BYWEEKNO=-1 mean the
      // last week.
      const int week = static_cast<int>((day - weekOne) / 7 + 1);
      const int weeks = static_cast<int>((weekOneStart(year + 1) - weekOne) / 7);
      if (!matchesSigned(weekNumbers_, week, weeks)) return false;
    }
    if (!weekdays_.empty()) {
      const int weekday = weekdayOf(day);
      // A plain weekday allows the day at once, whatever ordinals other entries carry.
      if (plainWeekdays_ >> weekday & 1) return true;
      if (!ordinals_) return false;
      // The n-th such weekday of the month or year, from its start or end.
      const int intoScope = monthScopedOrdinals_ ? date.day - 1 : static_cast<int>(day - yearStart);
      const int scopeLength = monthScopedOrdinals_ ? monthLength(date.year, date.month) : yearLength(date.year);
      // Tuesday 25 March 2025 is 24 days into a month of 31: 24 / 7 + 1 = 4 from the start and (30
      // - 24) / 7 + 1 = 1 from the end, so both 4TU and -1TU match.
      const int fromStart = intoScope / 7 + 1;
      const int fromEnd = -((scopeLength - 1 - intoScope) / 7 + 1);
      for (const Weekday& entry : weekdays_) {
        if (entry.day == weekday && (entry.ordinal == fromStart || entry.ordinal == fromEnd)) return true;
      }
      return false;
    }
    return true;
  }

  // Candidate days: each weekday the rule names in [first, end).
  void addWeekdays(std::int64_t first, std::int64_t end) {
    std::uint8_t seen = 0;
    for (const Weekday& entry : weekdays_) {
      // BYDAY=1MO,3MO names Monday twice; the weekday is added once, and dayPasses picks out the
      // right Mondays later.
      if (seen >> entry.day & 1) continue;
      seen |= static_cast<std::uint8_t>(1u << entry.day);
      // Starts at the first such weekday on or after `first`: from a Wednesday (4) to Monday (2)
      // it is (2 - 4 + 7) % 7 = 5 days.
      for (std::int64_t day = first + (entry.day - weekdayOf(first) + 7) % 7; day < end; day += 7) {
        days_.push_back(day);
      }
    }
  }

  // Candidate days: the days of the month the rule names in one month.
  void addMonthDays(std::int64_t year, int month) {
    const int length = monthLength(year, month);
    const std::int64_t first = dayNumber(year, month, 1);
    // In a month of 30 days, 31 adds nothing and -1 adds first + 29, the last day. The results may
    // be unordered or doubled until keepPassing has run.
    for (int entry : monthDays_) {
      if (entry > 0 && entry <= length) days_.push_back(first + entry - 1);
      if (entry < 0 && -entry <= length) days_.push_back(first + length + entry);
    }
  }

  // Keeps the candidate days in [first, end) that every day part allows,
  // ascending and once each.
  void keepPassing(std::int64_t first, std::int64_t end) {
    // BYMONTHDAY=31,-1 names one and the same day in March, so duplicates must go before the
    // instances are counted or BYSETPOS picks among them.
    std::sort(days_.begin(), days_.end());
    days_.erase(std::unique(days_.begin(), days_.end()), days_.end());
    days_.erase(std::remove_if(days_.begin(), days_.end(),
                               [&](std::int64_t day) { return day < first || day >= end || !dayPasses(day); }),
                days_.end());
  }

  void buildYear(std::int64_t year) {
    if (year > 9999) return;
    const bool byWeeks = !weekNumbers_.empty();
    // A year of weeks runs from its own week 1 to the next one, so it can take in days of the
    // neighbouring calendar years and leave out some of its own.
    const std::int64_t first = byWeeks ? weekOneStart(year) : dayNumber(year, 1, 1);
    const std::int64_t end = byWeeks ? weekOneStart(year + 1) : dayNumber(year + 1, 1, 1);
    // The most selective part names the candidates; all parts check them.
    if (!yearDays_.empty()) {
      // Because a year of weeks can reach into the calendar years on both sides, BYYEARDAY
      // together with BYWEEKNO takes candidates from all three; keepPassing cuts them to the span.
      for (std::int64_t calendarYear = byWeeks ? year - 1 : year; calendarYear <= (byWeeks ? year + 1 : year);
           ++calendarYear) {
        const std::int64_t start = dayNumber(calendarYear, 1, 1);
        const int length = yearLength(calendarYear);
        for (int entry : yearDays_) {
          if (entry > 0 && entry <= length) days_.push_back(start + entry - 1);
          if (entry < 0 && -entry <= length) days_.push_back(start + length + entry);
        }
      }
    } else if (byWeeks) {
      const std::int64_t weeks = (end - first) / 7;
      for (int entry : weekNumbers_) {
        // In a year of 52 weeks -1 is week 52, while an entry of 53 is out of range and adds
        // nothing.
        const std::int64_t week = entry > 0 ? entry : weeks + 1 + entry;
        if (week < 1 || week > weeks) continue;
        for (std::int64_t day = first + (week - 1) * 7; day < first + week * 7; ++day) days_.push_back(day);
      }
    } else if (!monthDays_.empty()) {
      for (int month = 1; month <= 12; ++month) {
        if (monthMask_ == 0 || (monthMask_ >> month & 1)) addMonthDays(year, month);
      }
    } else if (explicitMonths_) {
      // Here the weekdays are the only day part, within months that the rule itself names.
      for (int month = 1; month <= 12; ++month) {
        if (monthMask_ >> month & 1) {
          addWeekdays(dayNumber(year, month, 1), dayNumber(year, month, 1) + monthLength(year, month));
        }
      }
    } else {
      // Just BYDAY, without months: every such weekday of the year is a candidate, and ordinals
      // count within the year.
      addWeekdays(first, end);
    }
    keepPassing(first, end);
  }

  void buildMonth(std::int64_t monthIndex) {
    // Undoes the numbering of `startMonth_`: 24302 is year 2025 and, after adding 1, month 3.
    const std::int64_t year = floorDivide(monthIndex, 12);
    const int month = static_cast<int>(monthIndex - year * 12) + 1;
    if (year > 9999 || (monthMask_ != 0 && !(monthMask_ >> month & 1))) return;
    const std::int64_t first = dayNumber(year, month, 1);
    const std::int64_t end = first + monthLength(year, month);
    if (!monthDays_.empty()) {
      addMonthDays(year, month);
    } else if (!weekdays_.empty()) {
      addWeekdays(first, end);
    } else {
      // Reached when BYYEARDAY or BYWEEKNO is the monthly rule's only day part; every day is then
      // a candidate and dayPasses limits them.
      for (std::int64_t day = first; day < end; ++day) days_.push_back(day);
    }
    keepPassing(first, end);
  }

  // Shorter frequencies: `seconds` when the limiting parts allow it, else
  // the first start of a month, day, hour, minute or second after it that
  // they may allow.
  std::int64_t openAt(std::int64_t seconds) const {
    // The parts are tested from month down to second, so the coarsest one that refuses decides and
    // gives the longest jump. The time returned may still fail a finer part, which is why callers
    // ask again.
    const std::int64_t day = dayOf(seconds);
    const std::int64_t dayStart = day * daySeconds;
    const CivilDate date = civilDate(day);
    if (monthMask_ != 0 && !(monthMask_ >> date.month & 1)) {
      CivilDate next = date;
      // The search ends because a non-zero mask contains at least one month from 1 to 12. It
      // begins with the following month, as the current one was refused.
      do {
        next.year += next.month == 12 ? 1 : 0;
        next.month = next.month == 12 ? 1 : next.month + 1;
      } while (!(monthMask_ >> next.month & 1));
      return next.year > 9999 ? latestWall + 1 : dayNumber(next.year, next.month, 1) * daySeconds;
    }
    // Refused days are passed one at a time, since weekday, month-day and week limits have no
    // common pattern to jump by.
    if (!dayPasses(day)) return dayStart + daySeconds;
    const std::int64_t intoDay = seconds - dayStart;
    const int hour = static_cast<int>(intoDay / 3600);
    const int minute = static_cast<int>(intoDay / 60 % 60);
    const int second = static_cast<int>(intoDay % 60);
    if (hourMask_ != 0 && !(hourMask_ >> hour & 1)) {
      for (int next = hour + 1; next < 24; ++next) {
        // Returns the start of the hour and not the same minute within it, so that minutes and
        // seconds are tested from the beginning of that hour.
        if (hourMask_ >> next & 1) return dayStart + next * 3600;
      }
      return dayStart + daySeconds;
    }
    const std::int64_t hourStart = dayStart + hour * 3600;
    if (minuteMask_ != 0 && !(minuteMask_ >> minute & 1)) {
      for (int next = minute + 1; next < 60; ++next) {
        if (minuteMask_ >> next & 1) return hourStart + next * 60;
      }
      // No allowed minute is left in this hour; the next hour is only a candidate and is checked
      // on the next call.
      return hourStart + 3600;
    }
    const std::int64_t minuteStart = hourStart + minute * 60;
    if (secondMask_ != 0 && !(secondMask_ >> second & 1)) {
      for (int next = second + 1; next < 60; ++next) {
        if (secondMask_ >> next & 1) return minuteStart + next;
      }
      return minuteStart + 60;
    }
    return seconds;
  }

  icalrecurrencetype_frequency frequency_ = ICAL_NO_RECURRENCE;
  std::int64_t interval_ = 0;
  bool isDate_ = false;
  bool valid_ = false;
  std::int64_t startSeconds_ = 0;
  int weekStart_ = ICAL_MONDAY_WEEKDAY;
  std::vector<int> monthDays_, yearDays_, weekNumbers_, positions_;
  std::vector<Weekday> weekdays_;
  // Months come from the rule itself, not from DTSTART.
  bool explicitMonths_ = false;
  // BYDAY ordinals count (monthly and yearly rules only), in the month or
  // the year.
  bool ordinals_ = false;
  bool monthScopedOrdinals_ = false;
  // Bit n is month n; 0 sets no limit.
  std::uint16_t monthMask_ = 0;
  // Bit n is weekday n (1 for Sunday), for entries whose ordinal is 0 or does not count at this
  // frequency.
  std::uint8_t plainWeekdays_ = 0;
  // Limits on the period as a whole (shorter frequencies).
  std::uint32_t hourMask_ = 0;
  std::uint64_t minuteMask_ = 0;
  std::uint64_t secondMask_ = 0;
  // Times of day (or within a shorter period), ascending.
  std::vector<std::int64_t> offsets_;
  // Seconds of one hour, minute or second for the shorter frequencies. It stays 0 for daily and
  // longer rules, which is how the methods tell the two groups apart.
  std::int64_t unit_ = 0;
  // Wall-clock start of DTSTART's period (index 0); set for the shorter frequencies only.
  std::int64_t base_ = 0;
  // Seconds from one period to the next, the interval times `unit_`.
  std::int64_t step_ = 0;
  // DTSTART's offset in its period.
  std::int64_t startOffset_ = 0;
  std::int64_t startDay_ = 0;
  std::int64_t startWeek_ = 0;
  // Months counted through from year 0, January being 0 within its year.
  std::int64_t startMonth_ = 0;
  // The calendar year of DTSTART, or its week year when the rule has BYWEEKNO.
  std::int64_t startYear_ = 0;
  // Working list of the period being built, reused between calls. Because of it, and of the memory
  // below, one expansion must not be used by two threads at once.
  std::vector<std::int64_t> days_;
  // Shorter frequencies: the instances from a period to its day's end, by
  // where the period starts in the day.
  std::unordered_map<std::int64_t, std::int64_t> dayInstances_;
};

/// A rule's times as zone-less wall-clock fields, in order.
class TimeStream {
 public:
  // Streams are owned and deleted through this base type, which requires a virtual destructor.
  virtual ~TimeStream() = default;
  /// The next time of the rule, or nothing at its end.
  virtual std::optional<icaltimetype> next() = 0;
};

/// How far a counted rule has been counted from its DTSTART, kept for the
/// process: each rule is walked from DTSTART once, later queries go on from
/// where the last one stopped.
struct CountedProgress {
  /// The count is used up: its last instance (wall-clock seconds).
  std::optional<std::int64_t> last;
  /// Otherwise the instances (DTSTART among them) before the rule's period
  /// `period`.
  std::int64_t period = 0;
  // Belongs to `period`: the two are only meaningful as a pair and have to be updated together.
  std::int64_t before = 0;
};

class CountedProgressStore {
 public:
  // Returns a copy, so the caller can work with it after the lock is released while other threads
  // change the map.
  static std::optional<CountedProgress> find(const std::string& key) {
    std::lock_guard lock(mutex());
    auto& entries = map();
    auto found = entries.find(key);
    if (found == entries.end()) return std::nullopt;
    return found->second;
  }

  /// Keeps `progress` unless what is known of the rule goes further.
  static void remember(const std::string& key, const CountedProgress& progress) {
    std::lock_guard lock(mutex());
    auto& entries = map();
    auto found = entries.find(key);
    if (found != entries.end()) {
      const CountedProgress& known = found->second;
      // A known last instance is final. Otherwise new progress replaces the old when it brings the
      // last instance or has reached a later period.
      if (known.last || (!progress.last && known.period >= progress.period)) return;
      found->second = progress;
      return;
    }
    // A full store is emptied as a whole. That costs time but no correctness, because each entry
    // can be counted again from DTSTART.
    if (entries.size() >= capacity) entries.clear();
    entries.emplace(key, progress);
  }

 private:
  static constexpr std::size_t capacity = 4096;
  // Created on first use, which the language makes thread-safe for local statics.
  static std::mutex& mutex() {
    static std::mutex instance;
    return instance;
  }
  static std::unordered_map<std::string, CountedProgress>& map() {
    static auto* entries = new std::unordered_map<std::string, CountedProgress>;  // alive for the whole process
    return *entries;
  }
};

/// What a counted rule's progress is known by: the rule with its count and
/// DTSTART's wall-clock time (the rule is walked in wall-clock time).
std::string countedRuleKey(icalrecurrencetype rule, const icaltimetype& start) {
  std::string key;
  if (char* text = icalrecurrencetype_as_string_r(&rule)) {
    key = text;
    // The `_r` form hands over a buffer that the caller must give back to libical, unlike the date
    // text below, which stays in libical's own memory.
    icalmemory_free_buffer(text);
  }
  icaltimetype bare = start;
  // Counting runs on the wall clock alone, so the zone is left out and the same rule and start in
  // two zones share one entry.
  bare.zone = nullptr;
  const char* startText = icaltime_as_ical_string(bare);
  return key + "@" + (startText ? startText : "");
}

/// A rule's times, lazily and in order, from a lower bound on: DTSTART
/// first (whether or not the rule matches it, and the first of a COUNT),
/// then the rule's instances after it, period by period.
class RuleStream final : public TimeStream {
 public:
  // Sets up the walk: finds the first period to open and, for a COUNT, how many instances lie
  // before the lower bound. It can therefore do a bounded amount of counting before the first call
  // of next().
  RuleStream(const icalrecurrencetype& rule, const AnchoredTime& start, Date lowerBound, Date upperBound)
      : expansion_(rule, start.wallClock) {
    startWall_ = start.wallClock;
    startWall_.zone = nullptr;
    startSeconds_ = wallSecondsOf(startWall_);
    isDate_ = startWall_.is_date != 0;
    std::int64_t from = wallSecondsOf(wallClockFromInstant(lowerBound, start.anchor));
    // Instances of a date series are midnights, so a bound in the middle of a day is moved back to
    // include that day.
    if (isDate_) from = dayOf(from) * daySeconds;
    startPending_ = from <= startSeconds_;
    // Starting at least one second after DTSTART keeps the rule from listing DTSTART again; it is
    // reported through `startPending_`.
    from_ = std::max(from, startSeconds_ + 1);
    if (!expansion_.valid() || namesNoDay(rule)) {
      // No instance but DTSTART (a rule naming no existing day would
      // otherwise be searched year after year).
      done_ = true;
      // DTSTART is the only instance, so it is either still to come (0 before) or already past the
      // bound (1 before).
      before_ = startPending_ ? 0 : 1;
      return;
    }
    until_ = wallSecondsOf(effectiveUntil(rule, start, upperBound));
    // Without a COUNT the walk can begin right at the range, however long ago the series started.
    // Periods before DTSTART's do not exist, hence the minimum of 0.
    index_ = std::max<std::int64_t>(0, expansion_.periodOf(from_));
    if (rule.count > 0) {
      count_ = rule.count;
      countLeft_ = count_ - 1;  // DTSTART
      countedRule_ = std::make_unique<icalrecurrencetype>(rule);
      if (expansion_.onePerPeriod()) {
        // DTSTART plus whole periods: the last instance by arithmetic.
        const std::int64_t period = expansion_.fixedPeriodSeconds();
        // With COUNT=5 a daily rule ends 4 * 86400 seconds after DTSTART. The product is formed as
        // long double because a large count times a long period could overflow 64 bits.
        const long double last =
            static_cast<long double>(startSeconds_) + static_cast<long double>(count_ - 1) * period;
        if (last < static_cast<long double>(until_)) until_ = static_cast<std::int64_t>(last);
        // Rounded up, as an instance exactly at the bound is not before it: with daily steps, a
        // bound 2.5 days after the start has 3 instances before it, a bound of exactly 2 days has
        // 2.
        const std::int64_t reached = from <= startSeconds_ ? 0 : (from - startSeconds_ + period - 1) / period;
        before_ = std::min<std::int64_t>(count_, reached);
        // `until_` now ends the rule at its last instance, so there is nothing left to count down.
        countLeft_.reset();
      } else if (from > startSeconds_) {
        countUpToRange();
      } else {
        before_ = 0;
      }
    }
    lastFound_ = index_;
  }

  std::optional<icaltimetype> next() override {
    // DTSTART comes before the UNTIL and COUNT checks, since it is an instance whatever the rule
    // says.
    if (startPending_) {
      startPending_ = false;
      return wallFromSeconds(startSeconds_, isDate_);
    }
    // Local to the call, so the budget applies to each time returned and not to the whole walk.
    std::int64_t work = 0;
    while (!done_) {
      if (countLeft_ && *countLeft_ <= 0) break;
      if (position_ < set_.size()) {
        const std::int64_t time = set_.at(position_++);
        if (time > until_) break;
        // When the count reaches 0, this time is the rule's last instance; storing it lets later
        // queries use it as an end instead of counting again.
        if (countLeft_ && --*countLeft_ == 0) rememberLast(time);
        return wallFromSeconds(time, isDate_);
      }
      if (!openNextPeriod(work)) break;
    }
    // Once ended, the stream stays ended: further calls return nothing.
    done_ = true;
    return std::nullopt;
  }

  /// The instances (DTSTART among them) before the lower bound, for a
  /// counted rule; nothing when they were not counted.
  std::optional<std::int64_t> countedBefore() const { return before_; }

 private:
  // Counts the instances from DTSTART (or from where an earlier walk
  // stopped) up to the period holding the lower bound, whole periods at a
  // time (whole days at the shorter frequencies), and starts there.
  void countUpToRange() {
    const std::int64_t target = index_;
    const std::optional<CountedProgress> known = CountedProgressStore::find(key());
    if (known && known->last) {
      // The count ends at a known instance: nothing to count.
      until_ = std::min(until_, *known->last);
      countLeft_.reset();
      return;
    }
    std::int64_t index = 0;
    // Stored progress helps only if it does not lie beyond the target, since the instances between
    // the two are not known one by one. Otherwise the count starts again at DTSTART's period.
    if (known && known->period <= target && known->before > 0) {
      index = known->period;
      // Both numbers include DTSTART: a count of 10 with 4 before the stored period leaves 6.
      countLeft_ = count_ - known->before;
    }
    std::int64_t lastFound = index;
    std::int64_t work = 0;
    std::int64_t walked = 0;
    const std::int64_t targetStart = expansion_.periodStart(target);
    for (;;) {
      if (*countLeft_ <= 0) {
        finishCount(true);
        return;
      }
      index = expansion_.nextOpenPeriod(index, lastFound + expansion_.emptyRunLimit(), work);
      // The jump may also land beyond the target; the periods passed over hold no instances, so
      // the count is still right.
      if (index >= target) break;
      const std::int64_t start = expansion_.periodStart(index);
      // The rule ends before the range through UNTIL, or because a full calendar cycle held no
      // instance, with part of its count unused.
      if (start > until_ || index - lastFound > expansion_.emptyRunLimit()) {
        finishCount(false);
        return;
      }
      if (++walked > recurrenceCountedWalkBudget) {
        // Too far to count in one query: start at the range without the
        // count; the next query goes on from here.
        CountedProgressStore::remember(key(), CountedProgress{std::nullopt, index, count_ - *countLeft_});
        countLeft_.reset();
        return;
      }
      // DTSTART's own period is excluded, because it can contain times before DTSTART that must
      // not be counted.
      if (expansion_.shortFrequency() && index > 0) {
        const std::int64_t dayEnd = (dayOf(start) + 1) * daySeconds;
        // A whole day may be counted at once only if it ends before the target period and UNTIL
        // does not fall within it.
        if (dayEnd <= targetStart && dayEnd - 1 <= until_) {
          const std::int64_t found = expansion_.instancesToDayEnd(start);
          // If the count could run out within this day, the day is walked period by period
          // instead, so that the exact last instance is found.
          if (found < *countLeft_) {
            *countLeft_ -= found;
            if (found > 0) lastFound = index;
            index = std::max(index + 1, expansion_.periodOf(dayEnd - 1) + 1);
            continue;
          }
        }
      }
      expansion_.build(index, set_);
      // First position after DTSTART, which has already been counted; in later periods this is
      // simply 0.
      const std::int64_t first = set_.lowerBound(startSeconds_ + 1);
      const std::int64_t end = set_.lowerBound(until_ + 1);
      const std::int64_t found = std::max<std::int64_t>(0, end - first);
      if (found >= *countLeft_) {
        // With 3 left and `first` at 0, the last instance is at position 2. The argument is
        // computed before rememberLast sets the remaining count to 0.
        rememberLast(set_.at(first + *countLeft_ - 1));
        finishCount(true);
        return;
      }
      *countLeft_ -= found;
      if (found > 0) lastFound = index;
      // At least one instance of this period lies after UNTIL.
      if (end < set_.size()) {
        // UNTIL ends the rule before the range.
        finishCount(false);
        return;
      }
      ++index;
    }
    index_ = index;
    // Stored before the target period is opened, because `before` must cover only the periods
    // ahead of `index`.
    if (index > 0) CountedProgressStore::remember(key(), CountedProgress{std::nullopt, index, count_ - *countLeft_});
    // The period holding the range's start: its instances before it.
    lastFound_ = index_;
    // Opening the period also takes its instances ahead of the bound off the count, so `before_`
    // is right only after this call.
    std::int64_t openWork = 0;
    if (!openNextPeriod(openWork)) done_ = true;
    before_ = count_ - *countLeft_;
  }

  // Builds the next period's set and moves to its first instance in the
  // range; false when the rule ends.
  bool openNextPeriod(std::int64_t& work) {
    // The first call opens `index_` itself; each later one goes on to the following period.
    if (opened_) ++index_;
    opened_ = true;
    index_ = expansion_.nextOpenPeriod(index_, lastFound_ + expansion_.emptyRunLimit(), work);
    if (expansion_.periodStart(index_) > until_) return false;
    // A run of empty periods as long as the calendar's cycle: nothing
    // follows. Rules of shorter frequencies also give up after bounded
    // work for one time.
    if (index_ - lastFound_ > expansion_.emptyRunLimit() || ++work > recurrenceWorkPerOccurrence) return false;
    expansion_.build(index_, set_);
    const std::int64_t first = set_.lowerBound(startSeconds_ + 1);
    // Skips what lies before the range as well as DTSTART and anything earlier in its period.
    position_ = std::max(first, set_.lowerBound(from_));
    // Instances before the range count here too: they prove that the rule is not in an endless run
    // of empty periods.
    if (first < set_.size()) lastFound_ = index_;
    if (countLeft_ && position_ > first) {
      // Instances before the range are counted, not listed.
      if (set_.at(position_ - 1) > until_) return false;
      const std::int64_t skipped = position_ - first;
      // The count runs out among the instances before the range, so nothing of the rule falls
      // inside it.
      if (skipped >= *countLeft_) {
        rememberLast(set_.at(first + *countLeft_ - 1));
        return false;
      }
      *countLeft_ -= skipped;
    }
    return true;
  }

  // The rule ends before the range: its count used up or not.
  void finishCount(bool usedUp) {
    // When the count is not used up, the remainder is kept so that `before_` becomes the number of
    // instances that really occurred.
    if (usedUp) countLeft_ = 0;
    before_ = count_ - *countLeft_;
    done_ = true;
  }

  void rememberLast(std::int64_t time) {
    countLeft_ = 0;
    // With `last` known, readers ignore the other two fields, so zeros will do.
    CountedProgressStore::remember(key(), CountedProgress{time, 0, 0});
  }

  const std::string& key() {
    // The text is built on first need and then kept. It reads `countedRule_`, so it may be called
    // for counted rules only.
    if (key_.empty()) key_ = countedRuleKey(*countedRule_, startWall_);
    return key_;
  }

  RuleExpansion expansion_;
  icaltimetype startWall_{};
  std::int64_t startSeconds_ = 0;
  bool isDate_ = false;
  bool startPending_ = false;
  bool done_ = false;
  // Instances listed are after DTSTART, at or after `from_` and at or
  // before `until_`.
  std::int64_t from_ = 0;
  // Wall-clock seconds, inclusive: the earliest of the range's clamp, the rule's UNTIL and a known
  // last instance of its COUNT.
  std::int64_t until_ = 0;
  std::int64_t index_ = 0;
  bool opened_ = false;
  PeriodSet set_;
  // Next position to return from `set_`; at or past its size, a new period has to be opened.
  std::int64_t position_ = 0;
  // Latest period known to hold an instance, or where the walk began; the length of an empty run
  // is measured from it.
  std::int64_t lastFound_ = 0;
  std::int64_t count_ = 0;
  // Instances still allowed after those already passed, DTSTART excluded. It is empty for a rule
  // without COUNT, when `until_` has taken over, or when counting was given up.
  std::optional<std::int64_t> countLeft_;
  std::optional<std::int64_t> before_;
  // A counted rule and what its progress is known by.
  std::unique_ptr<icalrecurrencetype> countedRule_;
  std::string key_;
};

std::unique_ptr<TimeStream> makeRuleStream(const icalrecurrencetype& rule, const AnchoredTime& start, Date lowerBound,
                                           Date upperBound) {
  return std::make_unique<RuleStream>(rule, start, lowerBound, upperBound);
}

/// A detached instance, read.
struct DetachedInstance {
  // Points into the Series, which must outlive the instance.
  const icalcomponent* component = nullptr;
  // The original time that this instance replaces, not the time it now takes place.
  Date recurrenceId;
  Date start;
  Date end;
  bool isAllDay = false;
};

/// What a master excludes and adds.
struct MasterSets {
  // Compared as instants, so an EXDATE matches whatever zone it was written in.
  std::set<Date> excluded;
  /// Days excluded by DATE EXDATEs of a date-time series (seconds since 1970
  /// of the day's midnight as wall-clock).
  std::set<std::int64_t> excludedDays;
  std::vector<AnchoredTime> added;
};

MasterSets masterSets(const icalcomponent* master, const TimeZoneResolver& timeZones, bool masterIsDate) {
  MasterSets sets;
  auto* component = const_cast<icalcomponent*>(master);
  for (icalproperty* property = icalcomponent_get_first_property(component, ICAL_EXDATE_PROPERTY); property;
       property = icalcomponent_get_next_property(component, ICAL_EXDATE_PROPERTY)) {
    if (auto time = readTime(property, timeZones)) {
      // A DATE in a timed series excludes whatever starts on that day. It is kept as a day
      // because, as an instant, it would only match an occurrence at midnight.
      if (time->wallClock.is_date && !masterIsDate) {
        sets.excludedDays.insert(wallSecondsOf(time->wallClock));
      } else {
        sets.excluded.insert(instant(*time));
      }
    }
  }
  for (icalproperty* property = icalcomponent_get_first_property(component, ICAL_RDATE_PROPERTY); property;
       property = icalcomponent_get_next_property(component, ICAL_RDATE_PROPERTY)) {
    if (auto time = readTime(property, timeZones)) sets.added.push_back(*time);
  }
  // MasterStream walks these with a single index and merges them with the rules, which works only
  // in ascending order. Comparing instants allows for RDATEs in different zones.
  std::sort(sets.added.begin(), sets.added.end(),
            [](const AnchoredTime& a, const AnchoredTime& b) { return instant(a) < instant(b); });
  return sets;
}

std::vector<DetachedInstance> readDetached(const Series& series, const std::optional<ComponentTimes>& masterTimes) {
  std::vector<DetachedInstance> instances;
  for (const auto& component : series.detached) {
    auto recurrenceId = readTime(component.get(), ICAL_RECURRENCEID_PROPERTY, series.timeZones);
    // Without a readable RECURRENCE-ID it is unknown which occurrence is replaced, so the
    // component is left out.
    if (!recurrenceId) continue;
    DetachedInstance instance;
    instance.component = component.get();
    instance.recurrenceId = instant(*recurrenceId);
    if (auto times = componentTimes(component.get(), series.timeZones)) {
      instance.start = instant(times->start);
      instance.end = endOf(*times, times->start.wallClock, instance.start);
      instance.isAllDay = times->start.wallClock.is_date != 0;
    } else {
      // An instance without its own start keeps the original one.
      instance.start = instance.recurrenceId;
      instance.isAllDay = recurrenceId->wallClock.is_date != 0;
      // The master's length is applied at the original time; without a master the instance has no
      // length.
      instance.end = masterTimes ? endOf(*masterTimes, recurrenceId->wallClock, instance.start) : instance.start;
    }
    instances.push_back(instance);
  }
  // SeriesCursor merges this list with the master's occurrences and depends on the order by start.
  std::sort(instances.begin(), instances.end(), [](const DetachedInstance& a, const DetachedInstance& b) {
    return a.start != b.start ? a.start < b.start : a.recurrenceId < b.recurrenceId;
  });
  return instances;
}

/// The original times of a master's occurrences (DTSTART, RRULEs, RDATEs;
/// EXDATEs and detached instances taken out), from a lower bound on.
class MasterStream {
 public:
  // Keeps references to `series`, `times` and `detachedIds`; all three must outlive the stream and
  // stay where they are.
  MasterStream(const Series& series, const ComponentTimes& times, const std::set<Date>& detachedIds, Date lowerBound,
               Date upperBound)
      : series_(series), times_(times), detachedIds_(detachedIds), upperBound_(upperBound) {
    const icalcomponent* master = series.master.get();
    const bool isDate = times.start.wallClock.is_date != 0;
    sets_ = masterSets(master, series.timeZones, isDate);
    auto* component = const_cast<icalcomponent*>(master);
    for (icalproperty* property = icalcomponent_get_first_property(component, ICAL_RRULE_PROPERTY); property;
         property = icalcomponent_get_next_property(component, ICAL_RRULE_PROPERTY)) {
      auto stream = makeRuleStream(icalproperty_get_rrule(property), times.start, lowerBound, upperBound);
      rules_.push_back(Head{std::move(stream), std::nullopt, Date()});
    }
    // Each rule always holds its next time ready, so next() only has to compare the heads.
    for (auto& head : rules_) pull(head);
    startPending_ = instant(times.start) >= lowerBound.addingTimeInterval(-1);
    while (nextAdded_ < sets_.added.size() && instant(sets_.added[nextAdded_]) < lowerBound) ++nextAdded_;
  }

  struct Candidate {
    Date start;
    Date end;
  };

  /// The next occurrence of the master, or nothing after the upper bound.
  std::optional<Candidate> next() {
    for (;;) {
      // The earliest head among DTSTART, the rules and the RDATEs.
      std::optional<std::pair<Date, icaltimetype>> best;
      // Remembers which source supplied the earliest time: 0 for DTSTART, 1 + n for rule n and -2
      // for the RDATEs.
      int source = -1;
      if (startPending_) {
        best.emplace(instant(times_.start), times_.start.wallClock);
        source = 0;
      }
      for (std::size_t index = 0; index < rules_.size(); ++index) {
        const auto& head = rules_[index];
        // The strict comparison leaves a tie with the source seen first; the equal times of other
        // sources come up in later rounds and are dropped there.
        if (head.time && (!best || head.instant < best->first)) {
          best.emplace(head.instant, *head.time);
          source = 1 + static_cast<int>(index);
        }
      }
      if (nextAdded_ < sets_.added.size()) {
        const AnchoredTime& added = sets_.added[nextAdded_];
        const Date addedInstant = instant(added);
        if (!best || addedInstant < best->first) {
          icaltimetype wall = added.wallClock;
          best.emplace(addedInstant, wall);
          source = -2;
        }
      }
      if (!best) return std::nullopt;
      // The source moves on before the time is examined, so a time rejected below cannot come up
      // again.
      if (source == 0) {
        startPending_ = false;
      } else if (source > 0) {
        pull(rules_[static_cast<std::size_t>(source - 1)]);
      } else {
        ++nextAdded_;
      }
      const Date start = best->first;
      // The sources are merged in ascending order, so the first time at or past the bound ends the
      // stream.
      if (start >= upperBound_) return std::nullopt;
      // Drops times that several sources share, such as DTSTART and an RDATE for it, and keeps the
      // output strictly ascending when two wall-clock times fall on one instant.
      if (last_ && start <= *last_) continue;
      last_ = start;
      // A detached instance stands in for its original time and is listed by SeriesCursor, so the
      // master must not list that time too.
      if (sets_.excluded.count(start) || detachedIds_.count(start)) continue;
      if (!sets_.excludedDays.empty()) {
        // The day is taken on the series' own wall clock: 23:30 in New York on 4 March 2025 is
        // already 5 March in UTC, yet it is excluded by a DATE of 20250304.
        const icaltimetype day = wallFromSeconds(wallSecondsOf(wallClockFromInstant(start, times_.start.anchor)), true);
        if (sets_.excludedDays.count(wallSecondsOf(day))) continue;
      }
      icaltimetype startWall = best->second;
      return Candidate{start, endOf(times_, startWall, start)};
    }
  }

 private:
  struct Head {
    std::unique_ptr<TimeStream> stream;
    std::optional<icaltimetype> time;
    Date instant;
  };

  void pull(Head& head) {
    head.time = head.stream->next();
    // An empty time marks an exhausted rule, which next() passes over.
    if (head.time) {
      icaltimetype wall = *head.time;
      if (times_.start.wallClock.is_date) wall.is_date = 1;
      head.time = wall;
      head.instant = instantFromWallClock(wall, times_.start.anchor);
    }
  }

  const Series& series_;
  const ComponentTimes& times_;
  const std::set<Date>& detachedIds_;
  Date upperBound_;
  MasterSets sets_;
  std::vector<Head> rules_;
  bool startPending_ = false;
  std::size_t nextAdded_ = 0;
  // Start of the last time taken from any source, whether it was returned or excluded.
  std::optional<Date> last_;
};

/// One series' occurrences in a range, in order.
class SeriesCursor {
 public:
  SeriesCursor(const Series& series, Date rangeStart, Date rangeEnd)
      : series_(series), rangeStart_(rangeStart), rangeEnd_(rangeEnd), itemIdentifier_(series.itemIdentifier()) {
    if (series.master) masterTimes_ = componentTimes(series.master.get(), series.timeZones);
    for (const DetachedInstance& instance : readDetached(series, masterTimes_)) {
      // All ids are collected, including those of instances outside the range: an occurrence moved
      // out of the range must still not show up at its original time.
      detachedIds_.insert(instance.recurrenceId);
      if (overlapsRange(instance.start, instance.end, rangeStart, rangeEnd)) detached_.push_back(instance);
    }
    if (masterTimes_) {
      // An occurrence that starts before the range but reaches into it has to be generated, so the
      // walk begins one maximum length plus a margin earlier.
      const Date lowerBound = rangeStart.addingTimeInterval(-longestLength(*masterTimes_) - startMargin);
      // The stream refers to `masterTimes_` and `detachedIds_` of this object, so a cursor must
      // stay in place once built; expandMerged holds cursors by pointer. The set of ids has to be
      // complete before the first pull.
      master_ = std::make_unique<MasterStream>(series, *masterTimes_, detachedIds_, lowerBound,
                                               rangeEnd.addingTimeInterval(3 * 3600.0));
      // Must come before advance(), which compares the pending master occurrence with the first
      // detached one.
      pullMaster();
    }
    advance();
  }

  const std::optional<Occurrence>& current() const { return current_; }
  const std::string& itemIdentifier() const { return itemIdentifier_; }

  // Moves to the next occurrence from either source; when both are used up, `current_` stays
  // empty, which expandMerged takes as the end.
  void advance() {
    current_.reset();
    const bool haveDetached = nextDetached_ < detached_.size();
    if (!pendingMaster_ && !haveDetached) return;
    // Orders by start and then by recurrence id. An occurrence of the master has its start as its
    // id, so that is what the detached id is compared with.
    const bool takeDetached =
        haveDetached && (!pendingMaster_ || detached_[nextDetached_].start < pendingMaster_->start ||
                         (detached_[nextDetached_].start == pendingMaster_->start &&
                          detached_[nextDetached_].recurrenceId < pendingMaster_->start));
    Occurrence occurrence;
    occurrence.series = &series_;
    if (takeDetached) {
      const DetachedInstance& instance = detached_[nextDetached_++];
      occurrence.component = instance.component;
      occurrence.start = instance.start;
      occurrence.end = instance.end;
      occurrence.recurrenceId = instance.recurrenceId;
      occurrence.detached = true;
      occurrence.isAllDay = instance.isAllDay;
    } else {
      occurrence.component = series_.master.get();
      occurrence.start = pendingMaster_->start;
      occurrence.end = pendingMaster_->end;
      occurrence.recurrenceId = pendingMaster_->start;
      occurrence.isAllDay = masterTimes_->start.wallClock.is_date != 0;
      // Fetched after the fields are copied, since pullMaster() clears `pendingMaster_` first.
      pullMaster();
    }
    current_ = occurrence;
  }

 private:
  void pullMaster() {
    pendingMaster_.reset();
    while (master_) {
      auto candidate = master_->next();
      if (!candidate) {
        // Frees the finished stream and ends the loop condition, so later calls return at once.
        master_.reset();
        break;
      }
      // The stream runs 3 hours past the range, so some candidates can start after its end; they
      // are skipped until the stream stops by itself.
      if (candidate->start >= rangeEnd_) continue;
      // Candidates from the margin before the range that have ended by its start are passed over
      // here.
      if (overlapsRange(candidate->start, candidate->end, rangeStart_, rangeEnd_)) {
        pendingMaster_ = candidate;
        break;
      }
    }
  }

  const Series& series_;
  Date rangeStart_;
  Date rangeEnd_;
  std::string itemIdentifier_;
  std::optional<ComponentTimes> masterTimes_;
  std::set<Date> detachedIds_;
  std::vector<DetachedInstance> detached_;
  std::size_t nextDetached_ = 0;
  std::unique_ptr<MasterStream> master_;
  std::optional<MasterStream::Candidate> pendingMaster_;
  std::optional<Occurrence> current_;
};

// Equal starts are ordered by item and then by original time, which keeps the merged order
// independent of the order in which the series were passed.
bool occursBefore(const Occurrence& a, const std::string& aIdentifier, const Occurrence& b,
                  const std::string& bIdentifier) {
  if (a.start != b.start) return a.start < b.start;
  if (aIdentifier != bIdentifier) return aIdentifier < bIdentifier;
  return a.recurrenceId < b.recurrenceId;
}

// --- Writing ---------------------------------------------------------------

void removeProperties(icalcomponent* component, icalproperty_kind kind) {
  // Asks for the first property anew each time, because removing one would upset an iteration in
  // progress. Removal only detaches the property, so it has to be freed as well.
  while (icalproperty* property = icalcomponent_get_first_property(component, kind)) {
    icalcomponent_remove_property(component, property);
    icalproperty_free(property);
  }
}

void setUid(icalcomponent* component, const std::string& uid) {
  // Existing UIDs are removed first so that the component ends up with exactly one.
  removeProperties(component, ICAL_UID_PROPERTY);
  icalcomponent_add_property(component, icalproperty_new_uid(uid.c_str()));
}

// Gives the value as the component holds it, without converting zones, because SeriesChange names
// the stored instance by it. Empty when there is no RECURRENCE-ID.
std::string writtenRecurrenceId(const icalcomponent* component) {
  icalproperty* property =
      icalcomponent_get_first_property(const_cast<icalcomponent*>(component), ICAL_RECURRENCEID_PROPERTY);
  if (!property) return {};
  icaltimetype time = icalproperty_get_recurrenceid(property);
  const char* text = icaltime_as_ical_string(time);
  return text ? text : "";
}

const icalcomponent* detachedWithId(const Series& series, Date recurrenceId, double tolerance = 0.5) {
  for (const auto& component : series.detached) {
    auto time = readTime(component.get(), ICAL_RECURRENCEID_PROPERTY, series.timeZones);
    // Instants are compared with a tolerance of half a second by default: calendar times are whole
    // seconds, while a caller's Date may carry a fraction.
    if (time && std::abs(instant(*time).timeIntervalSince(recurrenceId)) < tolerance) return component.get();
  }
  return nullptr;
}

// New EXDATEs and RECURRENCE-IDs are written in this form so that they match the series. A series
// of detached instances alone uses the first readable RECURRENCE-ID, and floating is the last
// resort.
TimeAnchor masterAnchor(const Series& series) {
  if (series.master) {
    if (auto start = readTime(series.master.get(), ICAL_DTSTART_PROPERTY, series.timeZones)) return start->anchor;
  }
  for (const auto& component : series.detached) {
    if (auto id = readTime(component.get(), ICAL_RECURRENCEID_PROPERTY, series.timeZones)) return id->anchor;
  }
  return TimeAnchor::floating();
}

/// The number of instances of `rule` (DTSTART counted as the first) that
/// start before `before`, for a counted rule.
std::int64_t instancesBefore(const icalrecurrencetype& rule, const AnchoredTime& start, Date before) {
  const std::int64_t unit = fixedUnitSeconds(rule.freq);
  // Without BY parts and with a fixed unit every step is one instance, so division replaces the
  // walk.
  if (unit > 0 && !hasByParts(rule) && rule.interval >= 1) {
    const double elapsed = before.timeIntervalSince(instant(start));
    if (elapsed <= 0) return 0;
    // Wall-clock steps: count the steps whose wall time lies before `before`.
    const std::int64_t wallElapsed =
        wallSecondsOf(wallClockFromInstant(before, start.anchor)) - wallSecondsOf(start.wallClock);
    const std::int64_t step = static_cast<std::int64_t>(rule.interval) * unit;
    // Rounded up, with DTSTART as the first: 2.5 days of daily steps give 3. When the clock was
    // set back, the wall clock may not have advanced although time has passed; DTSTART then still
    // counts as 1.
    std::int64_t count = wallElapsed <= 0 ? 1 : (wallElapsed + step - 1) / step;
    if (rule.count > 0) count = std::min<std::int64_t>(count, rule.count);
    return count;
  }
  // Counted in whole periods up to a little before `before`, then one by
  // one (as instants: a repeated wall-clock hour is not in order).
  icalrecurrencetype unlimited = rule;
  // RuleStream keeps count only for rules with a COUNT, so the largest possible one is set; the
  // real COUNT is applied at the end.
  unlimited.count = INT_MAX;
  RuleStream stream(unlimited, start, before.addingTimeInterval(-rangeMargin), before);
  const std::optional<std::int64_t> counted = stream.countedBefore();
  if (!counted) {
    // The count stays empty when the walk exceeds its budget. A guess would share out the COUNT
    // wrongly, so the change fails instead.
    throwRecurrenceError(2, "The series has too many occurrences before the change to share out its count.");
  }
  std::int64_t count = *counted;
  while (auto time = stream.next()) {
    icaltimetype wall = *time;
    if (start.wallClock.is_date) wall.is_date = 1;
    // The remaining instances are compared as instants, because the wall clock alone cannot order
    // times around a change of the clock.
    if (instantFromWallClock(wall, start.anchor) >= before) break;
    ++count;
  }
  return rule.count > 0 ? std::min<std::int64_t>(count, rule.count) : count;
}

/// Ends the master's rules before `recurrenceId`: COUNT rules keep the
/// count before, the others end with UNTIL just before.
std::vector<icalrecurrencetype> ruleProperties(const icalcomponent* component) {
  // Collects copies of the component's RRULE values in their written order. Callers can then
  // remove and rebuild the properties freely, and splitSeries pairs rules by their index.
  std::vector<icalrecurrencetype> rules;
  auto* mutableComponent = const_cast<icalcomponent*>(component);
  for (icalproperty* property = icalcomponent_get_first_property(mutableComponent, ICAL_RRULE_PROPERTY); property;
       property = icalcomponent_get_next_property(mutableComponent, ICAL_RRULE_PROPERTY)) {
    rules.push_back(icalproperty_get_rrule(property));
  }
  return rules;
}

/// The instant a rule's UNTIL stands for (a date: the end of that day).
std::optional<Date> untilInstant(const icalrecurrencetype& rule, const AnchoredTime& start) {
  if (icaltime_is_null_time(rule.until)) return std::nullopt;
  icaltimetype until = rule.until;
  // Must be read before the zone is cleared, since the zone is how libical marks a time as UTC.
  const bool isUTC = icaltime_is_utc(until);
  until.zone = nullptr;
  // Midnight plus 86399 seconds, the last second of an ordinary day.
  if (until.is_date) return instantFromWallClock(until, TimeAnchor::date()).addingTimeInterval(daySeconds - 1);
  return instantFromWallClock(until, isUTC ? TimeAnchor::utc() : start.anchor);
}

// Cuts every RRULE of `master` so that nothing is generated at or after `recurrenceId`: a COUNT is
// lowered to the instances before it, other rules get an earlier UNTIL unless theirs already ends
// sooner.
void endRulesBefore(icalcomponent* master, const AnchoredTime& start, Date recurrenceId) {
  std::vector<icalrecurrencetype> rules = ruleProperties(master);
  std::vector<icalproperty*> rebuilt;
  for (icalrecurrencetype rule : rules) {
    if (rule.count > 0) {
      const std::int64_t before = instancesBefore(rule, start, recurrenceId);
      // A rule with no instance before the cut disappears. It cannot be written with a count of 0,
      // which would mean no limit.
      if (before <= 0) continue;
      rule.count = static_cast<int>(before);
    } else if (auto until = untilInstant(rule, start); until && *until < recurrenceId.addingTimeInterval(-1)) {
      // The rule already ends before.
    } else {
      if (start.wallClock.is_date) {
        icaltimetype day = wallClockFromInstant(recurrenceId, TimeAnchor::date());
        // UNTIL is inclusive, so a date series cut at 10 March 2025 gets 20250309.
        rule.until = wallFromSeconds(wallSecondsOf(day) - daySeconds, true);
      } else {
        // One second earlier, for the same reason, and in UTC: a cut at 09:00:00Z gives 08:59:59Z.
        rule.until = icalTimeForWriting(recurrenceId.addingTimeInterval(-1), TimeAnchor::utc());
      }
      rule.count = 0;
    }
    // All new properties are complete before the old ones are removed, so an exception while
    // counting leaves the component with its rules.
    rebuilt.push_back(icalproperty_new_rrule(rule));
  }
  removeProperties(master, ICAL_RRULE_PROPERTY);
  for (icalproperty* property : rebuilt) icalcomponent_add_property(master, property);
}

/// Moves the EXDATEs and RDATEs at or after `recurrenceId` out of `from`;
/// when `to` is set they go there, shifted by `shift` seconds.
void moveDatesFrom(icalcomponent* from, icalcomponent* to, Date recurrenceId, double shift,
                   const TimeZoneResolver& timeZones, const TimeAnchor& targetAnchor) {
  for (icalproperty_kind kind : {ICAL_EXDATE_PROPERTY, ICAL_RDATE_PROPERTY}) {
    // The properties are collected first, because removing them during the iteration would disturb
    // libical's position in the list.
    std::vector<icalproperty*> moving;
    for (icalproperty* property = icalcomponent_get_first_property(from, kind); property;
         property = icalcomponent_get_next_property(from, kind)) {
      auto time = readTime(property, timeZones);
      if (time && instant(*time) >= recurrenceId.addingTimeInterval(-0.5)) moving.push_back(property);
    }
    for (icalproperty* property : moving) {
      if (to) {
        auto time = readTime(property, timeZones);
        // Shifted along with the series and written under the new anchor, so an exclusion still
        // meets its occurrence after the start time has changed. Without `to` the date is simply
        // discarded.
        icalcomponent_add_property(to, makeTimeProperty(kind, instant(*time).addingTimeInterval(shift), targetAnchor));
      }
      icalcomponent_remove_property(from, property);
      icalproperty_free(property);
    }
  }
}

/// The occurrence the series starts with, as its recurrence id.
std::optional<Date> firstRecurrenceId(const Series& series) {
  auto first = firstOccurrence(series);
  if (!first) return std::nullopt;
  // A detached instance moved later still names the earliest original time.
  Date earliest = first->recurrenceId;
  for (const auto& component : series.detached) {
    if (auto id = readTime(component.get(), ICAL_RECURRENCEID_PROPERTY, series.timeZones)) {
      // The original time counts, not the new one: a first occurrence moved to next week still
      // marks the beginning of the series.
      earliest = std::min(earliest, instant(*id));
    }
  }
  return earliest;
}

void requireMaster(const Series& series) {
  if (!series.master) throwRecurrenceError(2, "The series has no master event to change.");
}

// --- Rules -----------------------------------------------------------------

template <std::size_t Size>
void fillByArray(short (&array)[Size], const std::vector<std::int64_t>& values, std::int64_t low, std::int64_t high,
                 bool allowNegative, const char* what) {
  std::vector<std::int64_t> distinct;
  for (std::int64_t value : values) {
    // With `low` at 1 and `high` at 31, negatives from -31 to -1 are allowed and 0 is refused
    // either way.
    const bool inRange = (value >= low && value <= high) || (allowNegative && value <= -low && value >= -high);
    if (!inRange) throwRecurrenceError(1, std::string("The recurrence ") + what + " " + numberText(value) + " is out of range.");
    // Repeated values are dropped in place and the order is kept, so duplicates do not use up
    // slots.
    if (std::find(distinct.begin(), distinct.end(), value) == distinct.end()) distinct.push_back(value);
  }
  if (distinct.size() > Size) {
    throwRecurrenceError(1, std::string("The recurrence names ") + numberText(static_cast<std::int64_t>(distinct.size())) +
                                " distinct " + what + " values; at most " + numberText(static_cast<std::int64_t>(Size)) +
                                " are possible.");
  }
  std::size_t index = 0;
  for (std::int64_t value : distinct) array[index++] = static_cast<short>(value);
  // A completely filled array gets no end marker; readers must therefore also stop at the array's
  // size, as readByArray does.
  if (index < Size) array[index] = ICAL_RECURRENCE_ARRAY_MAX;
}

template <std::size_t Size>
std::vector<std::int64_t> readByArray(const short (&array)[Size]) {
  std::vector<std::int64_t> values;
  for (std::size_t index = 0; index < Size && array[index] != ICAL_RECURRENCE_ARRAY_MAX; ++index) {
    values.push_back(array[index]);
  }
  return values;
}

// An empty list and an absent part mean the same, and a single form for both lets rules be
// compared with ==, as splitSeries does.
std::optional<std::vector<std::int64_t>> optionalList(std::vector<std::int64_t> values) {
  if (values.empty()) return std::nullopt;
  return values;
}

}  // namespace recurrence_support


// Sorts components into one Series per UID, in the order in which the UIDs first appear. It takes
// ownership of everything passed in; whatever does not fit is freed.
std::vector<Series> groupSeries(const std::string& calendarIdentifier, std::vector<ICalComponentPtr> components,
                                const TimeZoneResolver& timeZones) {
  std::vector<Series> series;
  // Holds positions rather than pointers, because the vector may move its elements as it grows.
  std::unordered_map<std::string, std::size_t> byUid;
  auto take = [&](ICalComponentPtr component) {
  using namespace recurrence_support;
    const icalcomponent_kind kind = icalcomponent_isa(component.get());
    // Time zones, alarms and other kinds are no calendar items and are dropped here.
    if (kind != ICAL_VEVENT_COMPONENT && kind != ICAL_VTODO_COMPONENT) return;
    const char* uid = icalcomponent_get_uid(component.get());
    if (!uid || !*uid) return;
    auto [it, inserted] = byUid.try_emplace(uid, series.size());
    if (inserted) {
      Series entry;
      entry.calendarIdentifier = calendarIdentifier;
      entry.uid = uid;
      entry.timeZones = timeZones;
      series.push_back(std::move(entry));
    }
    Series& target = series[it->second];
    // RECURRENCE-ID marks a replacement of one occurrence. Of several components without it the
    // first becomes the master, and later ones with the same UID are dropped.
    if (icalcomponent_get_first_property(component.get(), ICAL_RECURRENCEID_PROPERTY)) {
      target.detached.push_back(std::move(component));
    } else if (!target.master) {
      target.master = std::move(component);
    }
  };
  for (auto& component : components) {
    if (!component) continue;
    const icalcomponent_kind kind = icalcomponent_isa(component.get());
    if (kind == ICAL_VCALENDAR_COMPONENT || kind == ICAL_XROOT_COMPONENT) {
      // The children are listed before any is removed, since removal would disturb the iteration.
      std::vector<icalcomponent*> children;
      for (icalcomponent* child = icalcomponent_get_first_component(component.get(), ICAL_ANY_COMPONENT); child;
           child = icalcomponent_get_next_component(component.get(), ICAL_ANY_COMPONENT)) {
        children.push_back(child);
      }
      for (icalcomponent* child : children) {
        // Must come before the child gets an owner of its own; otherwise the calendar and the
        // pointer would both free it.
        icalcomponent_remove_component(component.get(), child);
        take(ICalComponentPtr(child));
      }
    } else {
      take(std::move(component));
    }
  }
  return series;
}

bool isRecurring(const icalcomponent* master) {
  using namespace recurrence_support;
  if (!master) return false;
  auto* component = const_cast<icalcomponent*>(master);
  // RDATEs alone make a series too, even without a rule.
  return icalcomponent_get_first_property(component, ICAL_RRULE_PROPERTY) != nullptr ||
         icalcomponent_get_first_property(component, ICAL_RDATE_PROPERTY) != nullptr;
}

std::vector<Occurrence> expandMerged(const std::vector<const Series*>& series, Date start, Date end,
                                     std::size_t limit) {
  using namespace recurrence_support;
  std::vector<Occurrence> result;
  // Written as a negation, so an empty or reversed range gives no occurrences, and neither does a
  // bound that is not a number.
  if (!(end > start)) return result;
  std::vector<std::unique_ptr<SeriesCursor>> cursors;
  cursors.reserve(series.size());
  auto later = [&](std::size_t a, std::size_t b) {
  using namespace recurrence_support;
    // priority_queue puts the greatest element on top, so the arguments are swapped to bring the
    // earliest occurrence there.
    return occursBefore(*cursors[b]->current(), cursors[b]->itemIdentifier(), *cursors[a]->current(),
                        cursors[a]->itemIdentifier());
  };
  std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(later)> heap(later);
  for (const Series* entry : series) {
    if (!entry) continue;
    cursors.push_back(std::make_unique<SeriesCursor>(*entry, start, end));
    // Cursors without an occurrence never enter the heap, because the comparison reads their
    // current one unchecked.
    if (cursors.back()->current()) heap.push(cursors.size() - 1);
  }
  // One more than `limit` is returned when there is one, so the caller can tell that the list was
  // cut. The largest value is left alone, as adding 1 would wrap it to 0.
  const std::size_t wanted = limit == std::numeric_limits<std::size_t>::max() ? limit : limit + 1;
  while (!heap.empty() && result.size() < wanted) {
    const std::size_t index = heap.top();
    // The entry leaves the heap before its cursor advances: changing the key of an element still
    // inside would break the heap's order.
    heap.pop();
    result.push_back(*cursors[index]->current());
    cursors[index]->advance();
    if (cursors[index]->current()) heap.push(index);
  }
  return result;
}

std::vector<Occurrence> expandMerged(const std::vector<Series>& series, Date start, Date end, std::size_t limit) {
  using namespace recurrence_support;
  std::vector<const Series*> pointers;
  pointers.reserve(series.size());
  // The occurrences point back into this vector, so the caller must keep it alive and unchanged
  // while using them.
  for (const Series& entry : series) pointers.push_back(&entry);
  return expandMerged(pointers, start, end, limit);
}

std::optional<Occurrence> firstOccurrence(const Series& series) {
  using namespace recurrence_support;
  // A limit of 1 can return two occurrences; the first is the one wanted. The range has no
  // practical bounds, but the cursor stops as soon as it has enough.
  auto occurrences = expandMerged(std::vector<const Series*>{&series}, Date::distantPast(), Date::distantFuture(), 1);
  if (occurrences.empty()) return std::nullopt;
  return occurrences.front();
}

// Looks among the detached instances first and then expands the master in a narrow window around
// the id, so the rest of the series is not generated.
std::optional<Occurrence> occurrenceWithRecurrenceId(const Series& series, Date recurrenceId, double tolerance) {
  using namespace recurrence_support;
  std::optional<ComponentTimes> masterTimes;
  if (series.master) masterTimes = componentTimes(series.master.get(), series.timeZones);
  std::set<Date> detachedIds;
  std::optional<Occurrence> found;
  for (const DetachedInstance& instance : readDetached(series, masterTimes)) {
    detachedIds.insert(instance.recurrenceId);
    if (!found && std::abs(instance.recurrenceId.timeIntervalSince(recurrenceId)) < tolerance) {
      found = Occurrence{&series, instance.component, instance.start, instance.end, instance.recurrenceId, true,
                         instance.isAllDay};
    }
  }
  if (found || !masterTimes) return found;
  // The window is a second wider than the tolerance on both sides, so its exclusive end cannot cut
  // off a match.
  MasterStream stream(series, *masterTimes, detachedIds, recurrenceId.addingTimeInterval(-tolerance - 1),
                      recurrenceId.addingTimeInterval(tolerance + 1));
  while (auto candidate = stream.next()) {
    if (std::abs(candidate->start.timeIntervalSince(recurrenceId)) < tolerance) {
      return Occurrence{&series, series.master.get(), candidate->start, candidate->end, candidate->start, false,
                        masterTimes->start.wallClock.is_date != 0};
    }
  }
  return std::nullopt;
}

SeriesChange excludeOccurrence(const Series& series, Date recurrenceId) {
  using namespace recurrence_support;
  SeriesChange change;
  const icalcomponent* instance = detachedWithId(series, recurrenceId);
  // An item that does not recur has no occurrence to exclude, so the item itself goes. The empty
  // second field names the master, a RECURRENCE-ID text names one instance.
  if (!series.master || !isRecurring(series.master.get())) {
    if (series.master) {
      change.remove.push_back({series.uid, ""});
    } else if (instance) {
      change.remove.push_back({series.uid, writtenRecurrenceId(instance)});
    } else {
      throwRecurrenceError(2, "The occurrence no longer exists.");
    }
    return change;
  }
  ICalComponentPtr master = cloneComponent(series.master.get());
  // The exclusion is written in the form of the master's DTSTART, as a date, in UTC or in its
  // zone.
  icalcomponent_add_property(master.get(), makeTimeProperty(ICAL_EXDATE_PROPERTY, recurrenceId, masterAnchor(series)));
  change.modify.push_back(std::move(master));
  // An EXDATE only affects the master's own occurrences; a detached instance would still be listed
  // and so has to be removed as well.
  if (instance) change.remove.push_back({series.uid, writtenRecurrenceId(instance)});
  return change;
}

// Turns `changed` into a replacement for the one occurrence at `recurrenceId`, or into the event
// itself when the master does not recur. Ownership of `changed` passes into the result.
SeriesChange detachOccurrence(const Series& series, Date recurrenceId, ICalComponentPtr changed) {
  using namespace recurrence_support;
  SeriesChange change;
  if (!changed) throwRecurrenceError(2, "The changed occurrence is missing.");
  setUid(changed.get(), series.uid);
  removeProperties(changed.get(), ICAL_RECURRENCEID_PROPERTY);
  if (series.master && !isRecurring(series.master.get())) {
    // A single event: the change is the event.
    change.modify.push_back(std::move(changed));
    return change;
  }
  // A replacement stands for a single occurrence, so the recurrence copied from the master must
  // go, or the instance would look like a series.
  removeProperties(changed.get(), ICAL_RRULE_PROPERTY);
  removeProperties(changed.get(), ICAL_RDATE_PROPERTY);
  removeProperties(changed.get(), ICAL_EXDATE_PROPERTY);
  removeProperties(changed.get(), ICAL_EXRULE_PROPERTY);
  // Names the original time, which stays the key even if the changed occurrence starts at another
  // time.
  icalcomponent_add_property(changed.get(),
                             makeTimeProperty(ICAL_RECURRENCEID_PROPERTY, recurrenceId, masterAnchor(series)));
  change.modify.push_back(std::move(changed));
  return change;
}

// Applies a change to one occurrence and all that follow: the old master is ended before it and a
// new series with its own UID continues. If nothing comes before the occurrence, the whole series
// is changed in place.
SeriesChange splitSeries(const Series& series, Date recurrenceId, ICalComponentPtr changed,
                         const std::string& newUid) {
  using namespace recurrence_support;
  requireMaster(series);
  if (!changed) throwRecurrenceError(2, "The changed occurrence is missing.");
  SeriesChange change;
  auto masterStart = readTime(series.master.get(), ICAL_DTSTART_PROPERTY, series.timeZones);
  auto changedStart = readTime(changed.get(), ICAL_DTSTART_PROPERTY, series.timeZones);
  if (!masterStart || !changedStart) throwRecurrenceError(2, "The series has no start to split at.");
  // How far the change moves the pattern: an occurrence of 09:00 changed to 10:00 gives 3600. All
  // later dates and instance ids move by the same amount.
  const double shift = instant(*changedStart).timeIntervalSince(recurrenceId);
  removeProperties(changed.get(), ICAL_RECURRENCEID_PROPERTY);
  // The dates carried by `changed` are dropped because the series' own are transferred below,
  // shifted to the new start.
  removeProperties(changed.get(), ICAL_EXDATE_PROPERTY);
  removeProperties(changed.get(), ICAL_RDATE_PROPERTY);

  const auto first = firstRecurrenceId(series);
  const bool wholeSeries = !isRecurring(series.master.get()) || !first ||
                           recurrenceId.timeIntervalSince(*first) < 0.5;
  if (wholeSeries) {
    setUid(changed.get(), series.uid);
    if (isRecurring(series.master.get())) {
      // A throwaway copy, since moveDatesFrom takes the dates out of its source and the Series
      // must stay as it is.
      ICalComponentPtr oldDates = cloneComponent(series.master.get());
      moveDatesFrom(oldDates.get(), changed.get(), Date::distantPast(), shift, series.timeZones, changedStart->anchor);
    }
    change.modify.push_back(std::move(changed));
    // RECURRENCE-IDs must keep matching the times that the moved pattern generates. Without a
    // shift they still match and the instances can stay.
    if (shift != 0) {
      for (const auto& component : series.detached) {
        auto id = readTime(component.get(), ICAL_RECURRENCEID_PROPERTY, series.timeZones);
        if (!id) continue;
        ICalComponentPtr moved = cloneComponent(component.get());
        setTimeProperty(moved.get(), ICAL_RECURRENCEID_PROPERTY, instant(*id).addingTimeInterval(shift),
                        changedStart->anchor);
        // The id is part of an instance's key, so moving it means removing the old key and writing
        // the instance under the new one.
        change.remove.push_back({series.uid, writtenRecurrenceId(component.get())});
        change.modify.push_back(std::move(moved));
      }
    }
    return change;
  }

  // The new series from the occurrence on.
  if (newUid == series.uid) throwRecurrenceError(2, "A split series needs an identifier of its own.");
  const std::string createdUid = newUid.empty() ? platform::UUID().uuidString() : newUid;
  ICalComponentPtr newMaster = std::move(changed);
  setUid(newMaster.get(), createdUid);
  // Unchanged rules (as the event store sees them) go on as the master's
  // own, written as they were, with a count shared out.
  const std::vector<RecurrenceRule> oldRules = rulesOfComponent(series.master.get(), series.timeZones);
  if (!oldRules.empty() && rulesOfComponent(newMaster.get(), series.timeZones) == oldRules) {
    // UNTIL has to have the form of DTSTART, a date or a time. When the change switches between
    // all-day and timed, the new master's own rules are used.
    const bool sameKind = (changedStart->wallClock.is_date != 0) == (masterStart->wallClock.is_date != 0);
    std::vector<icalrecurrencetype> oldRecurrences = ruleProperties(series.master.get());
    std::vector<icalrecurrencetype> rules = sameKind ? oldRecurrences : ruleProperties(newMaster.get());
    std::vector<icalproperty*> rebuilt;
    for (std::size_t index = 0; index < rules.size(); ++index) {
      icalrecurrencetype rule = rules[index];
      if (rule.count > 0 && index < oldRecurrences.size()) {
        // COUNT=10 split at the fifth occurrence has 4 before it, which leaves 6 for the new
        // series, while endRulesBefore gives the old one 4.
        const std::int64_t remaining =
            rule.count - instancesBefore(oldRecurrences[index], *masterStart, recurrenceId);
        // This rule was finished before the split, so the new series goes on without it.
        if (remaining <= 0) continue;
        rule.count = static_cast<int>(remaining);
      }
      rebuilt.push_back(icalproperty_new_rrule(rule));
    }
    removeProperties(newMaster.get(), ICAL_RRULE_PROPERTY);
    for (icalproperty* property : rebuilt) icalcomponent_add_property(newMaster.get(), property);
  }

  ICalComponentPtr oldMaster = cloneComponent(series.master.get());
  endRulesBefore(oldMaster.get(), *masterStart, recurrenceId);
  // Both masters must still be held here: the dates go from one to the other before either is
  // moved into the change.
  moveDatesFrom(oldMaster.get(), newMaster.get(), recurrenceId, shift, series.timeZones, changedStart->anchor);

  change.createdUid = createdUid;
  change.create.push_back(std::move(newMaster));
  for (const auto& component : series.detached) {
    auto id = readTime(component.get(), ICAL_RECURRENCEID_PROPERTY, series.timeZones);
    if (!id) continue;
    const Date idInstant = instant(*id);
    // Instances of earlier occurrences stay with the old series.
    if (idInstant.timeIntervalSince(recurrenceId) <= -0.5) continue;
    change.remove.push_back({series.uid, writtenRecurrenceId(component.get())});
    if (std::abs(idInstant.timeIntervalSince(recurrenceId)) < 0.5) continue;  // replaced by the new master
    ICalComponentPtr moved = cloneComponent(component.get());
    // Later instances follow the new series: new UID, shifted id, otherwise unchanged. They are
    // created rather than modified because nothing is stored under that UID yet.
    setUid(moved.get(), createdUid);
    setTimeProperty(moved.get(), ICAL_RECURRENCEID_PROPERTY, idInstant.addingTimeInterval(shift),
                    changedStart->anchor);
    change.create.push_back(std::move(moved));
  }
  change.modify.push_back(std::move(oldMaster));
  return change;
}

// Removes the occurrence at `recurrenceId` and everything after it, without starting a new series.
SeriesChange endSeriesBefore(const Series& series, Date recurrenceId) {
  using namespace recurrence_support;
  SeriesChange change;
  // Without a master there are no rules to end; only the detached instances from that time on are
  // removed.
  if (!series.master) {
    for (const auto& component : series.detached) {
      auto id = readTime(component.get(), ICAL_RECURRENCEID_PROPERTY, series.timeZones);
      if (id && instant(*id).timeIntervalSince(recurrenceId) > -0.5) {
        change.remove.push_back({series.uid, writtenRecurrenceId(component.get())});
      }
    }
    return change;
  }
  const auto first = firstRecurrenceId(series);
  // Nothing would be left before the cut, so the whole item is removed rather than kept without
  // occurrences.
  if (!isRecurring(series.master.get()) || !first || recurrenceId.timeIntervalSince(*first) < 0.5) {
    change.remove.push_back({series.uid, ""});
    return change;
  }
  auto masterStart = readTime(series.master.get(), ICAL_DTSTART_PROPERTY, series.timeZones);
  if (!masterStart) throwRecurrenceError(2, "The series has no start to end it at.");
  ICalComponentPtr oldMaster = cloneComponent(series.master.get());
  endRulesBefore(oldMaster.get(), *masterStart, recurrenceId);
  // With no target, the EXDATEs and RDATEs from the cut on are discarded; an RDATE left behind
  // would bring back an occurrence after the end.
  moveDatesFrom(oldMaster.get(), nullptr, recurrenceId, 0, series.timeZones, masterStart->anchor);
  change.modify.push_back(std::move(oldMaster));
  for (const auto& component : series.detached) {
    auto id = readTime(component.get(), ICAL_RECURRENCEID_PROPERTY, series.timeZones);
    if (id && instant(*id).timeIntervalSince(recurrenceId) > -0.5) {
      change.remove.push_back({series.uid, writtenRecurrenceId(component.get())});
    }
  }
  return change;
}

std::vector<icaltimetype> ruleTimes(const icalrecurrencetype& rule, const AnchoredTime& start, Date from, Date to,
                                    std::size_t limit) {
  using namespace recurrence_support;
  std::vector<icaltimetype> times;
  RuleStream stream(rule, start, from, to);
  const std::int64_t lowest = wallSecondsOf(wallClockFromInstant(from, start.anchor));
  const std::int64_t end = wallSecondsOf(wallClockFromInstant(to, start.anchor));
  while (times.size() < limit) {
    auto time = stream.next();
    // The stream is limited only to a margin beyond `to`, so the exact end is checked here. The
    // comparison is on the wall clock, and `to` itself is excluded.
    if (!time || wallSecondsOf(*time) >= end) break;
    if (wallSecondsOf(*time) >= lowest) times.push_back(*time);
  }
  return times;
}

icalrecurrencetype icalRecurrenceFromRule(const RecurrenceRule& rule, const TimeAnchor& startAnchor) {
  using namespace recurrence_support;
  icalrecurrencetype recurrence;
  // Must come first: it puts the end markers into all BY arrays and sets the defaults, without
  // which the arrays would hold arbitrary values.
  icalrecurrencetype_clear(&recurrence);
  switch (rule.frequency) {
    case 0: recurrence.freq = ICAL_DAILY_RECURRENCE; break;
    case 1: recurrence.freq = ICAL_WEEKLY_RECURRENCE; break;
    case 2: recurrence.freq = ICAL_MONTHLY_RECURRENCE; break;
    case 3: recurrence.freq = ICAL_YEARLY_RECURRENCE; break;
    default:
      throwRecurrenceError(1, "The recurrence frequency " + numberText(rule.frequency) + " is not supported.");
  }
  if (rule.interval < 1) {
    throwRecurrenceError(1, "The recurrence interval " + numberText(rule.interval) + " is not positive.");
  }
  // libical stores the interval in a short; a larger number would be cut to a different value by
  // the cast below.
  if (rule.interval > SHRT_MAX) {
    throwRecurrenceError(1, "The recurrence interval " + numberText(rule.interval) + " is larger than 32767.");
  }
  recurrence.interval = static_cast<short>(rule.interval);
  // 0 stands for no choice and keeps libical's default of Monday.
  if (rule.firstDayOfWeek != 0) {
    if (rule.firstDayOfWeek < 1 || rule.firstDayOfWeek > 7) {
      throwRecurrenceError(1, "The recurrence's first day of the week " + numberText(rule.firstDayOfWeek) +
                                  " is invalid.");
    }
    recurrence.week_start = static_cast<icalrecurrencetype_weekday>(rule.firstDayOfWeek);
  }
  std::vector<std::int64_t> days;
  for (const RecurrenceDayOfWeek& day : rule.daysOfTheWeek) {
    if (day.dayOfWeek < 1 || day.dayOfWeek > 7 || day.weekNumber < -53 || day.weekNumber > 53) {
      throwRecurrenceError(1, "Recurrence weekday or week number is invalid.");
    }
    // libical packs both numbers into one value, with the sign taken from the ordinal: the second
    // Tuesday (3) is 2 * 8 + 3 = 19, the last Friday (6) is -(8 + 6) = -14.
    const std::int64_t encoded = (std::abs(day.weekNumber) * 8 + day.dayOfWeek) * (day.weekNumber < 0 ? -1 : 1);
    days.push_back(encoded);
  }
  // The weekdays were checked above, so the bounds are wide open and the call serves to drop
  // duplicates and to respect the number of slots.
  fillByArray(recurrence.by_day, days, LLONG_MIN / 2, LLONG_MAX / 2, false, "day of the week");
  if (rule.daysOfTheMonth) fillByArray(recurrence.by_month_day, *rule.daysOfTheMonth, 1, 31, true, "day of the month");
  if (rule.daysOfTheYear) fillByArray(recurrence.by_year_day, *rule.daysOfTheYear, 1, 366, true, "day of the year");
  if (rule.weeksOfTheYear) fillByArray(recurrence.by_week_no, *rule.weeksOfTheYear, 1, 53, true, "week of the year");
  if (rule.monthsOfTheYear) fillByArray(recurrence.by_month, *rule.monthsOfTheYear, 1, 12, false, "month of the year");
  if (rule.setPositions) fillByArray(recurrence.by_set_pos, *rule.setPositions, 1, 366, true, "set position");
  if (rule.end) {
    if (rule.end->endDate) {
      // The range test that follows is negated as a whole, so a date that is not a number is
      // refused as well.
      const double seconds = rule.end->endDate->timeIntervalSince1970();
      // 0001-01-01 to 9999-12-31, with a day's room for the zone.
      if (!(seconds >= -62135596800.0 + daySeconds && seconds <= 253402300799.0 - daySeconds)) {
        // Only for the message: 31556952 is the mean length of a Gregorian year in seconds.
        // Extreme values are clamped before the cast, which would otherwise be undefined.
        const double years = std::floor(seconds / 31556952.0) + 1970;
        throwRecurrenceError(1, "The recurrence end date's year " +
                                    numberText(std::isfinite(years) ? static_cast<std::int64_t>(std::clamp(years, -1e15, 1e15)) : 0) +
                                    " is outside 1-9999.");
      }
      // UNTIL takes the form of DTSTART: a plain date for all-day series, UTC for the others.
      if (startAnchor.isDate()) {
        recurrence.until = wallClockFromInstant(*rule.end->endDate, TimeAnchor::date());
      } else {
        recurrence.until = icalTimeForWriting(*rule.end->endDate, TimeAnchor::utc());
      }
    } else {
      const std::int64_t count = rule.end->occurrenceCount;
      if (count < 1) throwRecurrenceError(1, "The recurrence count " + numberText(count) + " is not positive.");
      if (count > INT_MAX) {
        throwRecurrenceError(1, "The recurrence count " + numberText(count) + " is larger than 2147483647.");
      }
      recurrence.count = static_cast<int>(count);
    }
  }
  return recurrence;
}

std::optional<RecurrenceRule> ruleFromICalRecurrence(const icalrecurrencetype& recurrence,
                                                     const TimeAnchor& startAnchor) {
  using namespace recurrence_support;
  RecurrenceRule rule;
  switch (recurrence.freq) {
    // Frequencies below a day read as daily, so a rule written back from this form would differ;
    // splitSeries therefore continues unchanged rules from the original libical values.
    case ICAL_SECONDLY_RECURRENCE:
    case ICAL_MINUTELY_RECURRENCE:
    case ICAL_HOURLY_RECURRENCE:
    case ICAL_DAILY_RECURRENCE: rule.frequency = 0; break;
    case ICAL_WEEKLY_RECURRENCE: rule.frequency = 1; break;
    case ICAL_MONTHLY_RECURRENCE: rule.frequency = 2; break;
    case ICAL_YEARLY_RECURRENCE: rule.frequency = 3; break;
    default: return std::nullopt;
  }
  rule.interval = std::max<std::int64_t>(1, recurrence.interval);
  // Monday is libical's default: a rule without WKST reads as naming none.
  if (recurrence.week_start != ICAL_NO_WEEKDAY && recurrence.week_start != ICAL_MONDAY_WEEKDAY) {
    rule.firstDayOfWeek = static_cast<std::int64_t>(recurrence.week_start);
  }
  for (std::int64_t day : readByArray(recurrence.by_day)) {
    const auto encoded = static_cast<short>(day);
    RecurrenceDayOfWeek entry;
    entry.dayOfWeek = static_cast<std::int64_t>(icalrecurrencetype_day_day_of_week(encoded));
    entry.weekNumber = icalrecurrencetype_day_position(encoded);
    // An entry without a valid weekday is left out, but the rest of the rule is kept.
    if (entry.dayOfWeek >= 1 && entry.dayOfWeek <= 7) rule.daysOfTheWeek.push_back(entry);
  }
  rule.daysOfTheMonth = optionalList(readByArray(recurrence.by_month_day));
  rule.daysOfTheYear = optionalList(readByArray(recurrence.by_year_day));
  rule.weeksOfTheYear = optionalList(readByArray(recurrence.by_week_no));
  std::vector<std::int64_t> months;
  for (std::int64_t month : readByArray(recurrence.by_month)) {
    months.push_back(icalrecurrencetype_month_month(static_cast<short>(month)));
  }
  rule.monthsOfTheYear = optionalList(std::move(months));
  rule.setPositions = optionalList(readByArray(recurrence.by_set_pos));
  // COUNT is looked at first, so a rule carrying both limits reads as counted.
  if (recurrence.count > 0) {
    rule.end = RecurrenceEnd{std::nullopt, recurrence.count};
  } else if (!icaltime_is_null_time(recurrence.until)) {
    icaltimetype until = recurrence.until;
    Date endDate;
    if (until.is_date) {
      until.zone = nullptr;
      // The midnight at which the day begins, whereas untilInstant gives the end of the same day
      // for comparing instants.
      endDate = instantFromWallClock(until, TimeAnchor::date());
    } else if (icaltime_is_utc(until)) {
      until.zone = nullptr;
      endDate = instantFromWallClock(until, TimeAnchor::utc());
    } else {
      until.zone = nullptr;
      // A timed UNTIL in an all-day series has no zone to go by, so it is read in the current
      // zone.
      endDate = instantFromWallClock(until, startAnchor.isDate() ? TimeAnchor::floating() : startAnchor);
    }
    rule.end = RecurrenceEnd{endDate, 0};
  }
  return rule;
}

std::vector<RecurrenceRule> rulesOfComponent(const icalcomponent* component, const TimeZoneResolver& timeZones) {
  using namespace recurrence_support;
  std::vector<RecurrenceRule> rules;
  if (!component) return rules;
  auto start = readTime(component, ICAL_DTSTART_PROPERTY, timeZones);
  // The anchor matters only for an UNTIL that is neither a date nor UTC; without a DTSTART such a
  // time counts as floating.
  const TimeAnchor anchor = start ? start->anchor : TimeAnchor::floating();
  auto* mutableComponent = const_cast<icalcomponent*>(component);
  for (icalproperty* property = icalcomponent_get_first_property(mutableComponent, ICAL_RRULE_PROPERTY); property;
       property = icalcomponent_get_next_property(mutableComponent, ICAL_RRULE_PROPERTY)) {
  using namespace recurrence_support;
    if (auto rule = ruleFromICalRecurrence(icalproperty_get_rrule(property), anchor)) rules.push_back(*rule);
  }
  return rules;
}

void setRulesOfComponent(icalcomponent* component, const std::vector<RecurrenceRule>& rules,
                         const TimeAnchor& startAnchor) {
  using namespace recurrence_support;
  std::vector<icalrecurrencetype> built;
  built.reserve(rules.size());
  // Converting can throw for an unsupported rule. Doing it for all rules before anything is
  // removed leaves the component unchanged in that case.
  for (const RecurrenceRule& rule : rules) built.push_back(icalRecurrenceFromRule(rule, startAnchor));
  removeProperties(component, ICAL_RRULE_PROPERTY);
  for (const icalrecurrencetype& recurrence : built) {
    icalcomponent_add_property(component, icalproperty_new_rrule(recurrence));
  }
}

}  // namespace platform::eventkit
