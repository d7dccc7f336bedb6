#include "Recurrence.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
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
constexpr double startMargin = 3 * 3600.0;

[[noreturn]] void throwRecurrenceError(std::int64_t code, std::string description) {
  throw platform::Error(std::string(recurrenceErrorDomain), code,
                        {{std::string(NSLocalizedDescriptionKey), std::move(description)}});
}

std::string numberText(std::int64_t value) { return std::to_string(value); }

std::int64_t wallSecondsOf(const icaltimetype& time) { return wallClockSeconds(time); }

icaltimetype wallFromSeconds(std::int64_t seconds, bool isDate) { return wallClockFromSeconds(seconds, isDate); }

int compareWall(const icaltimetype& a, const icaltimetype& b) {
  const std::int64_t left = wallSecondsOf(a);
  const std::int64_t right = wallSecondsOf(b);
  return left < right ? -1 : (left > right ? 1 : 0);
}

bool hasByParts(const icalrecurrencetype& rule) {
  return rule.by_second[0] != ICAL_RECURRENCE_ARRAY_MAX || rule.by_minute[0] != ICAL_RECURRENCE_ARRAY_MAX ||
         rule.by_hour[0] != ICAL_RECURRENCE_ARRAY_MAX || rule.by_day[0] != ICAL_RECURRENCE_ARRAY_MAX ||
         rule.by_month_day[0] != ICAL_RECURRENCE_ARRAY_MAX || rule.by_year_day[0] != ICAL_RECURRENCE_ARRAY_MAX ||
         rule.by_week_no[0] != ICAL_RECURRENCE_ARRAY_MAX || rule.by_month[0] != ICAL_RECURRENCE_ARRAY_MAX ||
         rule.by_set_pos[0] != ICAL_RECURRENCE_ARRAY_MAX;
}

// Seconds of one step of a frequency of a week or less; 0 for longer ones.
std::int64_t fixedUnitSeconds(icalrecurrencetype_frequency frequency) {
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
  bool lengthInDays = false;
  std::int64_t days = 0;
  double seconds = 0;
  std::optional<icaldurationtype> duration;
};

std::optional<ComponentTimes> componentTimes(const icalcomponent* component, const TimeZoneResolver& timeZones) {
  auto start = readTime(component, ICAL_DTSTART_PROPERTY, timeZones);
  if (!start) return std::nullopt;
  ComponentTimes times;
  times.start = *start;
  const bool isDate = start->wallClock.is_date != 0;
  const icalproperty_kind endKind =
      icalcomponent_isa(component) == ICAL_VTODO_COMPONENT ? ICAL_DUE_PROPERTY : ICAL_DTEND_PROPERTY;
  if (auto end = readTime(component, endKind, timeZones)) {
    if (isDate && end->wallClock.is_date) {
      times.lengthInDays = true;
      times.days = std::max<std::int64_t>(0, (wallSecondsOf(end->wallClock) - wallSecondsOf(start->wallClock)) /
                                                 daySeconds);
    } else {
      times.seconds = std::max(0.0, instant(*end).timeIntervalSince(instant(*start)));
    }
    return times;
  }
  if (icalproperty* durationProperty =
          icalcomponent_get_first_property(const_cast<icalcomponent*>(component), ICAL_DURATION_PROPERTY)) {
    const icaldurationtype duration = icalproperty_get_duration(durationProperty);
    if (!duration.is_neg && !icaldurationtype_is_bad_duration(duration)) {
      times.days = static_cast<std::int64_t>(duration.weeks) * 7 + duration.days;
      if (isDate && duration.hours == 0 && duration.minutes == 0 && duration.seconds == 0) {
        times.lengthInDays = true;
      } else {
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

Date endOf(const ComponentTimes& times, const icaltimetype& startWall, Date start) {
  if (times.lengthInDays) {
    icaltimetype endWall = wallFromSeconds(wallSecondsOf(startWall) + times.days * daySeconds, true);
    return instantFromWallClock(endWall, TimeAnchor::date());
  }
  if (times.duration) {
    const TimeAnchor::Kind kind = times.start.anchor.kind;
    if (times.days == 0 && (kind == TimeAnchor::Kind::zone || kind == TimeAnchor::Kind::utc)) {
      return start.addingTimeInterval(times.seconds);
    }
    // The days count on the wall clock of the series' zone: from the
    // occurrence's fields, or from its instant when they are written in
    // another zone (an RDATE in UTC).
    AnchoredTime from{startWall, times.start.anchor};
    if (instant(from) != start) from.wallClock = wallClockFromInstant(start, times.start.anchor);
    return instantAfterDuration(from, *times.duration).value_or(start);
  }
  return start.addingTimeInterval(times.seconds);
}

double longestLength(const ComponentTimes& times) {
  if (times.lengthInDays) return static_cast<double>(times.days) * daySeconds + 7200;
  // A nominal day, or an hour on a floating wall clock, may be longer than its seconds.
  if (times.duration) return static_cast<double>(times.days) * daySeconds + times.seconds + 7200;
  return times.seconds;
}

bool overlapsRange(Date start, Date end, Date rangeStart, Date rangeEnd) {
  if (end > start) return start < rangeEnd && end > rangeStart;
  return start >= rangeStart && start < rangeEnd;
}

/// The UNTIL a rule runs to, in the start's own form (zone-less fields, a
/// date for a date start), clamped to a little after `upperBound`.
icaltimetype effectiveUntil(const icalrecurrencetype& rule, const AnchoredTime& start, Date upperBound) {
  const bool isDate = start.wallClock.is_date != 0;
  icaltimetype until = wallClockFromInstant(upperBound.addingTimeInterval(rangeMargin), start.anchor);
  if (!icaltime_is_null_time(rule.until)) {
    icaltimetype ruleUntil = rule.until;
    if (ruleUntil.is_date) {
      ruleUntil.zone = nullptr;
      if (!isDate) {
        ruleUntil.is_date = 0;
        ruleUntil.hour = 23;
        ruleUntil.minute = 59;
        ruleUntil.second = 59;
      }
    } else if (icaltime_is_utc(ruleUntil)) {
      ruleUntil.zone = nullptr;
      ruleUntil = wallClockFromInstant(instantFromWallClock(ruleUntil, TimeAnchor::utc()), start.anchor);
    } else {
      ruleUntil.zone = nullptr;
      if (isDate) ruleUntil.is_date = 1;
    }
    if (ruleUntil.year >= 1 && ruleUntil.year <= 9999 && compareWall(ruleUntil, until) < 0) until = ruleUntil;
  }
  if (isDate) {
    until.is_date = 1;
    until.hour = until.minute = until.second = 0;
  }
  return until;
}

/// Whether the rule's months and days of the month name no existing day
/// (the 30th of February).
bool namesNoDay(const icalrecurrencetype& rule) {
  if (rule.by_month_day[0] == ICAL_RECURRENCE_ARRAY_MAX) return false;
  for (int month = 1; month <= 12; ++month) {
    bool monthAllowed = rule.by_month[0] == ICAL_RECURRENCE_ARRAY_MAX;
    for (std::size_t index = 0; !monthAllowed && index < ICAL_BY_MONTH_SIZE &&
                                rule.by_month[index] != ICAL_RECURRENCE_ARRAY_MAX;
         ++index) {
      monthAllowed = icalrecurrencetype_month_month(rule.by_month[index]) == month;
    }
    if (!monthAllowed) continue;
    const int length = month == 2 ? 29 : icaltime_days_in_month(month, 2001);
    for (std::size_t index = 0; index < ICAL_BY_MONTHDAY_SIZE && rule.by_month_day[index] != ICAL_RECURRENCE_ARRAY_MAX;
         ++index) {
      const int day = rule.by_month_day[index];
      if (day != 0 && std::abs(day) <= length) return false;
    }
  }
  return true;
}

/// A rule's times as zone-less wall-clock fields, in order.
class TimeStream {
 public:
  virtual ~TimeStream() = default;
  /// The next time of the rule, or nothing at its end.
  virtual std::optional<icaltimetype> next() = 0;
};

/// A rule of secondly, minutely or hourly frequency, stepped here: libical
/// loses the time of day when it skips ahead in these, and its limiting BY
/// parts depend on where it starts. Candidates are DTSTART plus whole
/// intervals; BY parts filter them, and a candidate that fails one jumps to
/// the next month, day, hour or minute that can pass.
class ShortRuleStream final : public TimeStream {
 public:
  ShortRuleStream(const icalrecurrencetype& rule, const AnchoredTime& start, Date lowerBound, Date upperBound) {
    startSeconds_ = wallSecondsOf(start.wallClock);
    step_ = static_cast<std::int64_t>(rule.interval) * fixedUnitSeconds(rule.freq);
    if (rule.interval < 1 || step_ <= 0) {
      done_ = true;
      return;
    }
    until_ = wallSecondsOf(effectiveUntil(rule, start, upperBound));
    readFilters(rule);
    std::int64_t from = std::max(startSeconds_, wallSecondsOf(wallClockFromInstant(lowerBound, start.anchor)));
    if (rule.count > 0) {
      if (!filtered_) {
        const long double last =
            static_cast<long double>(startSeconds_) + static_cast<long double>(rule.count - 1) * step_;
        if (last < static_cast<long double>(until_)) until_ = static_cast<std::int64_t>(last);
      } else if (!done_) {
        // DTSTART is the first instance, whether or not the rule matches it;
        // the instances before the range are counted, not listed.
        countLeft_ = rule.count - (matches(startSeconds_) ? 0 : 1);
        index_ = 0;
        countBefore(from);
        return;
      }
    }
    index_ = ceilingSteps(from);
  }

  std::optional<icaltimetype> next() override {
    std::int64_t work = 0;
    while (!done_) {
      if (countLeft_ && *countLeft_ <= 0) break;
      const std::int64_t candidate = startSeconds_ + index_ * step_;
      if (candidate > until_ || ++work > maximumWorkPerOccurrence) break;
      const std::int64_t jump = nextPossible(candidate);
      if (jump != candidate) {
        index_ = std::max(index_ + 1, ceilingSteps(jump));
        continue;
      }
      ++index_;
      if (countLeft_) --*countLeft_;
      return wallFromSeconds(candidate, false);
    }
    done_ = true;
    return std::nullopt;
  }

 private:
  // Candidates looked at (or jumped over) for one occurrence at most.
  static constexpr std::int64_t maximumWorkPerOccurrence = 4000000;

  // Counts the instances before `limit` from the current candidate on and
  // moves past them, stopping early when the count runs out. A whole day
  // whose date passes the filters is counted at once: its instances depend
  // only on where its first candidate falls in it, so each such offset is
  // worked out once. The work follows the days before `limit`, not the
  // instances.
  void countBefore(std::int64_t limit) {
    while (*countLeft_ > 0) {
      const std::int64_t candidate = startSeconds_ + index_ * step_;
      if (candidate >= limit || candidate > until_) return;
      std::int64_t days = candidate / daySeconds;
      if (candidate % daySeconds < 0) --days;
      const std::int64_t dayStart = days * daySeconds;
      const std::int64_t dayEnd = dayStart + daySeconds;
      if (dayEnd <= limit && dayEnd - 1 <= until_) {
        const icaltimetype day = wallFromSeconds(dayStart, false);
        if (!holds(months_, day.month) || !dayPasses(day, days)) {
          index_ = std::max(index_ + 1, ceilingSteps(nextPossible(dayStart)));
          continue;
        }
        const std::int64_t found = instancesInDay(dayStart, candidate - dayStart);
        if (found >= *countLeft_) {
          // The count ends before the range.
          countLeft_ = 0;
          return;
        }
        *countLeft_ -= found;
        index_ = std::max(index_ + 1, ceilingSteps(dayEnd));
        continue;
      }
      const std::int64_t jump = nextPossible(candidate);
      if (jump != candidate) {
        index_ = std::max(index_ + 1, ceilingSteps(jump));
        continue;
      }
      ++index_;
      --*countLeft_;
    }
  }

  // The instances of a day whose date passes the filters, from its
  // candidate at `offset` seconds into the day on.
  std::int64_t instancesInDay(std::int64_t dayStart, std::int64_t offset) {
    const bool remembered = step_ <= daySeconds;
    if (remembered) {
      if (auto found = dayInstances_.find(offset); found != dayInstances_.end()) return found->second;
    }
    std::int64_t found = 0;
    const std::int64_t first = dayStart + offset;
    for (std::int64_t candidate = first; candidate < dayStart + daySeconds;) {
      const std::int64_t jump = nextPossible(candidate);
      if (jump == candidate) {
        ++found;
        candidate += step_;
      } else {
        candidate = first + (jump - first + step_ - 1) / step_ * step_;
      }
    }
    if (remembered) dayInstances_.emplace(offset, found);
    return found;
  }

  std::int64_t ceilingSteps(std::int64_t seconds) const {
    if (seconds <= startSeconds_) return 0;
    return (seconds - startSeconds_ + step_ - 1) / step_;
  }

  template <std::size_t Size>
  static std::vector<int> values(const short (&array)[Size]) {
    std::vector<int> result;
    for (std::size_t index = 0; index < Size && array[index] != ICAL_RECURRENCE_ARRAY_MAX; ++index) {
      result.push_back(array[index]);
    }
    return result;
  }

  void readFilters(const icalrecurrencetype& rule) {
    months_ = values(rule.by_month);
    for (int& month : months_) month = icalrecurrencetype_month_month(static_cast<short>(month));
    monthDays_ = values(rule.by_month_day);
    yearDays_ = values(rule.by_year_day);
    for (int day : values(rule.by_day)) weekdays_.push_back(icalrecurrencetype_day_day_of_week(static_cast<short>(day)));
    hours_ = values(rule.by_hour);
    minutes_ = values(rule.by_minute);
    seconds_ = values(rule.by_second);
    // A period of one second, minute or hour holds one candidate: only
    // the first / last position names it.
    const std::vector<int> positions = values(rule.by_set_pos);
    if (!positions.empty() && std::find(positions.begin(), positions.end(), 1) == positions.end() &&
        std::find(positions.begin(), positions.end(), -1) == positions.end()) {
      done_ = true;
    }
    filtered_ = !months_.empty() || !monthDays_.empty() || !yearDays_.empty() || !weekdays_.empty() ||
                !hours_.empty() || !minutes_.empty() || !seconds_.empty();
  }

  static bool holds(const std::vector<int>& list, int value) {
    return list.empty() || std::find(list.begin(), list.end(), value) != list.end();
  }

  bool dayPasses(const icaltimetype& time, std::int64_t days) const {
    if (!monthDays_.empty()) {
      const int length = icaltime_days_in_month(time.month, time.year);
      bool found = false;
      for (int day : monthDays_) found = found || day == time.day || (day < 0 && length + 1 + day == time.day);
      if (!found) return false;
    }
    if (!yearDays_.empty()) {
      const int dayOfYear = icaltime_day_of_year(time);
      const int length = icaltime_is_leap_year(time.year) ? 366 : 365;
      bool found = false;
      for (int day : yearDays_) found = found || day == dayOfYear || (day < 0 && length + 1 + day == dayOfYear);
      if (!found) return false;
    }
    if (!weekdays_.empty()) {
      // 1970-01-01 was a Thursday (5, counting Sunday as 1).
      const int weekday = static_cast<int>(((days % 7) + 7 + 4) % 7) + 1;
      if (!holds(weekdays_, weekday)) return false;
    }
    return true;
  }

  bool matches(std::int64_t seconds) const { return nextPossible(seconds) == seconds; }

  // The smallest value in `list` above `value` (a large number when none).
  static int nextAllowed(const std::vector<int>& list, int value) {
    int best = 1000;
    for (int entry : list) {
      if (entry > value && entry < best) best = entry;
    }
    return best;
  }

  // `seconds` when it passes every filter, else the first instant that can.
  std::int64_t nextPossible(std::int64_t seconds) const {
    const icaltimetype time = wallFromSeconds(seconds, false);
    std::int64_t days = seconds / daySeconds;
    if (seconds % daySeconds < 0) --days;
    const std::int64_t dayStart = days * daySeconds;
    if (!holds(months_, time.month)) {
      icaltimetype nextMonth = icaltime_null_time();
      const int month = nextAllowed(months_, time.month);
      nextMonth.year = month <= 12 ? time.year : time.year + 1;
      nextMonth.month = month <= 12 ? month : nextAllowed(months_, 0);
      nextMonth.day = 1;
      if (nextMonth.month > 12) return latestWall + 1;
      return nextMonth.year > 9999 ? latestWall + 1 : wallSecondsOf(nextMonth);
    }
    if (!dayPasses(time, days)) return dayStart + daySeconds;
    // The next allowed hour, minute or second of this day, hour or minute.
    if (!holds(hours_, time.hour)) {
      const int hour = nextAllowed(hours_, time.hour);
      return hour < 24 ? dayStart + hour * 3600 : dayStart + daySeconds;
    }
    const std::int64_t hourStart = dayStart + time.hour * 3600;
    if (!holds(minutes_, time.minute)) {
      const int minute = nextAllowed(minutes_, time.minute);
      return minute < 60 ? hourStart + minute * 60 : hourStart + 3600;
    }
    const std::int64_t minuteStart = hourStart + time.minute * 60;
    if (!holds(seconds_, time.second)) {
      const int second = nextAllowed(seconds_, time.second);
      return second < 60 ? minuteStart + second : minuteStart + 60;
    }
    return seconds;
  }

  std::int64_t startSeconds_ = 0;
  std::int64_t step_ = 0;
  std::int64_t until_ = 0;
  std::int64_t index_ = 0;
  bool done_ = false;
  bool filtered_ = false;
  std::vector<int> months_, monthDays_, yearDays_, weekdays_, hours_, minutes_, seconds_;
  std::optional<std::int64_t> countLeft_;
  // The instances of a whole day by the offset of its first candidate.
  std::unordered_map<std::int64_t, std::int64_t> dayInstances_;
};

/// How far a counted rule of daily or longer frequency has been counted
/// from its DTSTART, kept for the process: each rule is walked from DTSTART
/// once, later queries go on from where the last one stopped.
struct CountedProgress {
  /// The count is used up: its last instance.
  std::optional<icaltimetype> last;
  /// Otherwise the instances before `reached`, the start of one of the
  /// rule's interval periods (where its iterator can start again).
  icaltimetype reached{};
  std::int64_t before = 0;
};

class CountedProgressStore {
 public:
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
      if (known.last || (!progress.last && compareWall(known.reached, progress.reached) >= 0)) return;
      found->second = progress;
      return;
    }
    if (entries.size() >= capacity) entries.clear();
    entries.emplace(key, progress);
  }

 private:
  static constexpr std::size_t capacity = 4096;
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
    icalmemory_free_buffer(text);
  }
  const char* startText = icaltime_as_ical_string(start);
  return key + "@" + (startText ? startText : "");
}

/// A rule of daily or longer frequency, through libical's iterator.
class RuleStream final : public TimeStream {
 public:
  RuleStream(icalrecurrencetype rule, const AnchoredTime& start, Date lowerBound, Date upperBound)
      : rule_(rule), start_(start.wallClock) {
    start_.zone = nullptr;
    if (rule_.freq == ICAL_NO_RECURRENCE || rule_.interval < 1) {
      done_ = true;
      return;
    }
    if (namesNoDay(rule_)) {
      // libical would search every year up to its last one for a day.
      done_ = true;
      return;
    }
    const bool isDate = start_.is_date != 0;
    icaltimetype until = effectiveUntil(rule_, start, upperBound);
    icaltimetype from = wallClockFromInstant(lowerBound, start.anchor);
    if (isDate) from.is_date = 1;
    if (compareWall(from, start_) < 0) from = start_;

    unitSeconds_ = fixedUnitSeconds(rule_.freq);
    if (rule_.count > 0) {
      if (unitSeconds_ > 0 && !hasByParts(rule_)) {
        // The last occurrence by arithmetic: nothing to count.
        const long double last = static_cast<long double>(wallSecondsOf(start_)) +
                                 static_cast<long double>(rule_.count - 1) * rule_.interval * unitSeconds_;
        if (last <= static_cast<long double>(latestWall)) {
          const icaltimetype lastWall = wallFromSeconds(static_cast<std::int64_t>(last), isDate);
          if (compareWall(lastWall, until) < 0) until = lastWall;
        }
      } else {
        // Counted from DTSTART (or from where an earlier walk stopped) up
        // to the range; the instances before it are counted, not listed.
        countKey_ = countedRuleKey(rule_, start_);
        const std::optional<CountedProgress> known = CountedProgressStore::find(countKey_);
        if (known && known->last) {
          // The count ends at a known instance: nothing to count.
          if (compareWall(*known->last, until) < 0) until = *known->last;
          countKey_.clear();
        } else {
          countLeft_ = rule_.count;
          skipBefore_ = from;
          from = start_;
          if (known && known->before > 0 && compareWall(known->reached, *skipBefore_) <= 0) {
            countLeft_ = rule_.count - known->before;
            from = known->reached;
          }
          period_ = from;
          counted_ = countedBeforePeriod_ = rule_.count - *countLeft_;
        }
      }
      rule_.count = 0;
    }
    until_ = until;
    windowed_ = unitSeconds_ > 0 && unitSeconds_ <= daySeconds;
    from = alignedStart(from);
    if (compareWall(from, until_) > 0) {
      done_ = true;
      return;
    }
    openWindow(from);
  }

  RuleStream(const RuleStream&) = delete;
  RuleStream& operator=(const RuleStream&) = delete;
  ~RuleStream() {
    if (iterator_) icalrecur_iterator_free(iterator_);
  }

  std::optional<icaltimetype> next() override {
    while (!done_) {
      if (countLeft_ && *countLeft_ <= 0) {
        done_ = true;
        break;
      }
      icaltimetype time = icalrecur_iterator_next(iterator_);
      if (icaltime_is_null_time(time)) {
        if (windowed_ && compareWall(windowEnd_, until_) < 0) {
          if (++windows_ > recurrenceWindowTotalBudget && countLeft_ && skipBefore_) {
            // Too far to count: start at the range and stop counting.
            stopCounting();
            continue;
          }
          if (++emptyWindows_ < recurrenceWindowBudget && windows_ <= recurrenceWindowTotalBudget) {
            openWindow(wallFromSeconds(wallSecondsOf(windowEnd_) + 1, start_.is_date != 0));
            continue;
          }
        }
        done_ = true;
        break;
      }
      time.zone = nullptr;
      emptyWindows_ = 0;
      if (countLeft_) {
        if (skipBefore_) {
          // Where the walk stands: the period of this instance (at the
          // range, the period holding the range's start, so that the same
          // range can go on from it) and the instances before it.
          const icaltimetype& at = compareWall(time, *skipBefore_) < 0 ? time : *skipBefore_;
          if (wallSecondsOf(at) >= nextPeriodSeconds_) {
            const icaltimetype period = alignedStart(at);
            if (compareWall(period, period_) > 0) {
              period_ = period;
              countedBeforePeriod_ = counted_;
            }
            // Periods of fixed length: where the next one starts is known.
            if (unitSeconds_ > 0) nextPeriodSeconds_ = wallSecondsOf(period) + rule_.interval * unitSeconds_;
          }
        }
        --*countLeft_;
        ++counted_;
        if (*countLeft_ <= 0) CountedProgressStore::remember(countKey_, CountedProgress{time, {}, 0});
        if (skipBefore_) {
          if (compareWall(time, *skipBefore_) < 0) {
            if (++skipped_ > recurrenceCountedWalkBudget) stopCounting();
            continue;
          }
          rememberWalk();
          skipBefore_.reset();
        }
      }
      return time;
    }
    return std::nullopt;
  }

 private:
  // Keeps how far the walk came for later queries.
  void rememberWalk() {
    if (countedBeforePeriod_ > 0 && (!countLeft_ || *countLeft_ > 0)) {
      CountedProgressStore::remember(countKey_, CountedProgress{std::nullopt, period_, countedBeforePeriod_});
    }
  }

  // Gives up counting (the count is then not applied) and goes on from the
  // range, with the window budget afresh; a later query goes on counting
  // from where this one stopped.
  void stopCounting() {
    rememberWalk();
    countLeft_.reset();
    const icaltimetype from = alignedStart(*skipBefore_);
    skipBefore_.reset();
    windows_ = 0;
    emptyWindows_ = 0;
    openWindow(from);
  }

  // The start of the rule's period (counted in whole intervals from DTSTART)
  // that holds `from`: libical's skip ahead keeps the interval's rhythm only
  // from such a point.
  icaltimetype alignedStart(const icaltimetype& from) const {
    if (compareWall(from, start_) <= 0) return start_;
    const bool isDate = start_.is_date != 0;
    const std::int64_t startSeconds = wallSecondsOf(start_);
    if (unitSeconds_ > 0) {
      const std::int64_t step = static_cast<std::int64_t>(rule_.interval) * unitSeconds_;
      const std::int64_t periods = (wallSecondsOf(from) - startSeconds) / step;
      return wallFromSeconds(startSeconds + periods * step, isDate);
    }
    const std::int64_t monthsPerPeriod =
        rule_.freq == ICAL_YEARLY_RECURRENCE ? 12 * static_cast<std::int64_t>(rule_.interval) : rule_.interval;
    const std::int64_t startMonth = static_cast<std::int64_t>(start_.year) * 12 + start_.month - 1;
    const std::int64_t firstMonth =
        rule_.freq == ICAL_YEARLY_RECURRENCE ? static_cast<std::int64_t>(start_.year) * 12 : startMonth;
    const std::int64_t fromMonth = static_cast<std::int64_t>(from.year) * 12 + from.month - 1;
    const std::int64_t periods = (fromMonth - firstMonth) / monthsPerPeriod;
    if (periods <= 0) return start_;
    const std::int64_t month = firstMonth + periods * monthsPerPeriod;
    icaltimetype aligned = icaltime_null_time();
    aligned.year = static_cast<int>(month / 12);
    aligned.month = static_cast<int>(month % 12) + 1;
    aligned.day = 1;
    aligned.is_date = isDate ? 1 : 0;
    aligned.zone = nullptr;
    return compareWall(aligned, start_) < 0 ? start_ : aligned;
  }

  void openWindow(const icaltimetype& from) {
    if (iterator_) {
      icalrecur_iterator_free(iterator_);
      iterator_ = nullptr;
    }
    icaltimetype windowEnd = until_;
    if (windowed_) {
      const long double span = static_cast<long double>(recurrenceWindowSteps) * rule_.interval * unitSeconds_;
      const long double end = static_cast<long double>(wallSecondsOf(from)) + span - 1;
      if (end < static_cast<long double>(wallSecondsOf(until_))) {
        windowEnd = wallFromSeconds(static_cast<std::int64_t>(end), start_.is_date != 0);
      }
    }
    windowEnd_ = windowEnd;
    icalrecurrencetype rule = rule_;
    rule.until = windowEnd;
    iterator_ = icalrecur_iterator_new(rule, start_);
    if (!iterator_) {
      done_ = true;
      return;
    }
    if (compareWall(from, start_) > 0 && !icalrecur_iterator_set_start(iterator_, from)) done_ = true;
  }

  icalrecurrencetype rule_;
  icaltimetype start_;
  icaltimetype until_{};
  icaltimetype windowEnd_{};
  icalrecur_iterator* iterator_ = nullptr;
  std::int64_t unitSeconds_ = 0;
  bool windowed_ = false;
  bool done_ = false;
  std::int64_t emptyWindows_ = 0;
  std::int64_t windows_ = 0;
  std::optional<std::int64_t> countLeft_;
  std::optional<icaltimetype> skipBefore_;
  std::int64_t skipped_ = 0;
  // The walk of a counted rule: its key, the instances counted in all
  // (from DTSTART), and the start of the latest period reached with the
  // instances before it.
  std::string countKey_;
  std::int64_t counted_ = 0;
  icaltimetype period_{};
  std::int64_t countedBeforePeriod_ = 0;
  std::int64_t nextPeriodSeconds_ = std::numeric_limits<std::int64_t>::min();
};

std::unique_ptr<TimeStream> makeRuleStream(const icalrecurrencetype& rule, const AnchoredTime& start, Date lowerBound,
                                           Date upperBound) {
  const std::int64_t unit = fixedUnitSeconds(rule.freq);
  if (unit > 0 && unit < daySeconds) {
    return std::make_unique<ShortRuleStream>(rule, start, lowerBound, upperBound);
  }
  return std::make_unique<RuleStream>(rule, start, lowerBound, upperBound);
}

/// A detached instance, read.
struct DetachedInstance {
  const icalcomponent* component = nullptr;
  Date recurrenceId;
  Date start;
  Date end;
  bool isAllDay = false;
};

/// What a master excludes and adds.
struct MasterSets {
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
  std::sort(sets.added.begin(), sets.added.end(),
            [](const AnchoredTime& a, const AnchoredTime& b) { return instant(a) < instant(b); });
  return sets;
}

std::vector<DetachedInstance> readDetached(const Series& series, const std::optional<ComponentTimes>& masterTimes) {
  std::vector<DetachedInstance> instances;
  for (const auto& component : series.detached) {
    auto recurrenceId = readTime(component.get(), ICAL_RECURRENCEID_PROPERTY, series.timeZones);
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
      instance.end = masterTimes ? endOf(*masterTimes, recurrenceId->wallClock, instance.start) : instance.start;
    }
    instances.push_back(instance);
  }
  std::sort(instances.begin(), instances.end(), [](const DetachedInstance& a, const DetachedInstance& b) {
    return a.start != b.start ? a.start < b.start : a.recurrenceId < b.recurrenceId;
  });
  return instances;
}

/// The original times of a master's occurrences (DTSTART, RRULEs, RDATEs;
/// EXDATEs and detached instances taken out), from a lower bound on.
class MasterStream {
 public:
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
      int source = -1;
      if (startPending_) {
        best.emplace(instant(times_.start), times_.start.wallClock);
        source = 0;
      }
      for (std::size_t index = 0; index < rules_.size(); ++index) {
        const auto& head = rules_[index];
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
      if (source == 0) {
        startPending_ = false;
      } else if (source > 0) {
        pull(rules_[static_cast<std::size_t>(source - 1)]);
      } else {
        ++nextAdded_;
      }
      const Date start = best->first;
      if (start >= upperBound_) return std::nullopt;
      if (last_ && start <= *last_) continue;
      last_ = start;
      if (sets_.excluded.count(start) || detachedIds_.count(start)) continue;
      if (!sets_.excludedDays.empty()) {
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
  std::optional<Date> last_;
};

/// One series' occurrences in a range, in order.
class SeriesCursor {
 public:
  SeriesCursor(const Series& series, Date rangeStart, Date rangeEnd)
      : series_(series), rangeStart_(rangeStart), rangeEnd_(rangeEnd), itemIdentifier_(series.itemIdentifier()) {
    if (series.master) masterTimes_ = componentTimes(series.master.get(), series.timeZones);
    for (const DetachedInstance& instance : readDetached(series, masterTimes_)) {
      detachedIds_.insert(instance.recurrenceId);
      if (overlapsRange(instance.start, instance.end, rangeStart, rangeEnd)) detached_.push_back(instance);
    }
    if (masterTimes_) {
      const Date lowerBound = rangeStart.addingTimeInterval(-longestLength(*masterTimes_) - startMargin);
      master_ = std::make_unique<MasterStream>(series, *masterTimes_, detachedIds_, lowerBound,
                                               rangeEnd.addingTimeInterval(3 * 3600.0));
      pullMaster();
    }
    advance();
  }

  const std::optional<Occurrence>& current() const { return current_; }
  const std::string& itemIdentifier() const { return itemIdentifier_; }

  void advance() {
    current_.reset();
    const bool haveDetached = nextDetached_ < detached_.size();
    if (!pendingMaster_ && !haveDetached) return;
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
        master_.reset();
        break;
      }
      if (candidate->start >= rangeEnd_) continue;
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

bool occursBefore(const Occurrence& a, const std::string& aIdentifier, const Occurrence& b,
                  const std::string& bIdentifier) {
  if (a.start != b.start) return a.start < b.start;
  if (aIdentifier != bIdentifier) return aIdentifier < bIdentifier;
  return a.recurrenceId < b.recurrenceId;
}

// --- Writing ---------------------------------------------------------------

void removeProperties(icalcomponent* component, icalproperty_kind kind) {
  while (icalproperty* property = icalcomponent_get_first_property(component, kind)) {
    icalcomponent_remove_property(component, property);
    icalproperty_free(property);
  }
}

void setUid(icalcomponent* component, const std::string& uid) {
  removeProperties(component, ICAL_UID_PROPERTY);
  icalcomponent_add_property(component, icalproperty_new_uid(uid.c_str()));
}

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
    if (time && std::abs(instant(*time).timeIntervalSince(recurrenceId)) < tolerance) return component.get();
  }
  return nullptr;
}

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
/// start before `before`.
std::int64_t instancesBefore(const icalrecurrencetype& rule, const AnchoredTime& start, Date before) {
  const std::int64_t unit = fixedUnitSeconds(rule.freq);
  if (unit > 0 && !hasByParts(rule) && rule.interval >= 1) {
    const double elapsed = before.timeIntervalSince(instant(start));
    if (elapsed <= 0) return 0;
    // Wall-clock steps: count the steps whose wall time lies before `before`.
    const std::int64_t wallElapsed =
        wallSecondsOf(wallClockFromInstant(before, start.anchor)) - wallSecondsOf(start.wallClock);
    const std::int64_t step = static_cast<std::int64_t>(rule.interval) * unit;
    std::int64_t count = wallElapsed <= 0 ? 1 : (wallElapsed + step - 1) / step;
    if (rule.count > 0) count = std::min<std::int64_t>(count, rule.count);
    return count;
  }
  icalrecurrencetype unbounded = rule;
  auto stream = makeRuleStream(unbounded, start, Date::distantPast(), before);
  std::int64_t count = 0;
  while (auto time = stream->next()) {
    icaltimetype wall = *time;
    if (start.wallClock.is_date) wall.is_date = 1;
    if (instantFromWallClock(wall, start.anchor) >= before) break;
    if (++count > 4 * recurrenceCountedSkipBudget) {
      throwRecurrenceError(2, "The series has too many occurrences before the change to share out its count.");
    }
  }
  return count;
}

/// Ends the master's rules before `recurrenceId`: COUNT rules keep the
/// count before, the others end with UNTIL just before.
std::vector<icalrecurrencetype> ruleProperties(const icalcomponent* component) {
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
  const bool isUTC = icaltime_is_utc(until);
  until.zone = nullptr;
  if (until.is_date) return instantFromWallClock(until, TimeAnchor::date()).addingTimeInterval(daySeconds - 1);
  return instantFromWallClock(until, isUTC ? TimeAnchor::utc() : start.anchor);
}

void endRulesBefore(icalcomponent* master, const AnchoredTime& start, Date recurrenceId) {
  std::vector<icalrecurrencetype> rules = ruleProperties(master);
  std::vector<icalproperty*> rebuilt;
  for (icalrecurrencetype rule : rules) {
    if (rule.count > 0) {
      const std::int64_t before = instancesBefore(rule, start, recurrenceId);
      if (before <= 0) continue;
      rule.count = static_cast<int>(before);
    } else if (auto until = untilInstant(rule, start); until && *until < recurrenceId.addingTimeInterval(-1)) {
      // The rule already ends before.
    } else {
      if (start.wallClock.is_date) {
        icaltimetype day = wallClockFromInstant(recurrenceId, TimeAnchor::date());
        rule.until = wallFromSeconds(wallSecondsOf(day) - daySeconds, true);
      } else {
        rule.until = icalTimeForWriting(recurrenceId.addingTimeInterval(-1), TimeAnchor::utc());
      }
      rule.count = 0;
    }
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
    std::vector<icalproperty*> moving;
    for (icalproperty* property = icalcomponent_get_first_property(from, kind); property;
         property = icalcomponent_get_next_property(from, kind)) {
      auto time = readTime(property, timeZones);
      if (time && instant(*time) >= recurrenceId.addingTimeInterval(-0.5)) moving.push_back(property);
    }
    for (icalproperty* property : moving) {
      if (to) {
        auto time = readTime(property, timeZones);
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
    const bool inRange = (value >= low && value <= high) || (allowNegative && value <= -low && value >= -high);
    if (!inRange) throwRecurrenceError(1, std::string("The recurrence ") + what + " " + numberText(value) + " is out of range.");
    if (std::find(distinct.begin(), distinct.end(), value) == distinct.end()) distinct.push_back(value);
  }
  if (distinct.size() > Size) {
    throwRecurrenceError(1, std::string("The recurrence names ") + numberText(static_cast<std::int64_t>(distinct.size())) +
                                " distinct " + what + " values; at most " + numberText(static_cast<std::int64_t>(Size)) +
                                " are possible.");
  }
  std::size_t index = 0;
  for (std::int64_t value : distinct) array[index++] = static_cast<short>(value);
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

std::optional<std::vector<std::int64_t>> optionalList(std::vector<std::int64_t> values) {
  if (values.empty()) return std::nullopt;
  return values;
}

}  // namespace recurrence_support


std::vector<Series> groupSeries(const std::string& calendarIdentifier, std::vector<ICalComponentPtr> components,
                                const TimeZoneResolver& timeZones) {
  std::vector<Series> series;
  std::unordered_map<std::string, std::size_t> byUid;
  auto take = [&](ICalComponentPtr component) {
  using namespace recurrence_support;
    const icalcomponent_kind kind = icalcomponent_isa(component.get());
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
      std::vector<icalcomponent*> children;
      for (icalcomponent* child = icalcomponent_get_first_component(component.get(), ICAL_ANY_COMPONENT); child;
           child = icalcomponent_get_next_component(component.get(), ICAL_ANY_COMPONENT)) {
        children.push_back(child);
      }
      for (icalcomponent* child : children) {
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
  return icalcomponent_get_first_property(component, ICAL_RRULE_PROPERTY) != nullptr ||
         icalcomponent_get_first_property(component, ICAL_RDATE_PROPERTY) != nullptr;
}

std::vector<Occurrence> expandMerged(const std::vector<const Series*>& series, Date start, Date end,
                                     std::size_t limit) {
  using namespace recurrence_support;
  std::vector<Occurrence> result;
  if (!(end > start)) return result;
  std::vector<std::unique_ptr<SeriesCursor>> cursors;
  cursors.reserve(series.size());
  auto later = [&](std::size_t a, std::size_t b) {
  using namespace recurrence_support;
    return occursBefore(*cursors[b]->current(), cursors[b]->itemIdentifier(), *cursors[a]->current(),
                        cursors[a]->itemIdentifier());
  };
  std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(later)> heap(later);
  for (const Series* entry : series) {
    if (!entry) continue;
    cursors.push_back(std::make_unique<SeriesCursor>(*entry, start, end));
    if (cursors.back()->current()) heap.push(cursors.size() - 1);
  }
  const std::size_t wanted = limit == std::numeric_limits<std::size_t>::max() ? limit : limit + 1;
  while (!heap.empty() && result.size() < wanted) {
    const std::size_t index = heap.top();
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
  for (const Series& entry : series) pointers.push_back(&entry);
  return expandMerged(pointers, start, end, limit);
}

std::optional<Occurrence> firstOccurrence(const Series& series) {
  using namespace recurrence_support;
  auto occurrences = expandMerged(std::vector<const Series*>{&series}, Date::distantPast(), Date::distantFuture(), 1);
  if (occurrences.empty()) return std::nullopt;
  return occurrences.front();
}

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
  icalcomponent_add_property(master.get(), makeTimeProperty(ICAL_EXDATE_PROPERTY, recurrenceId, masterAnchor(series)));
  change.modify.push_back(std::move(master));
  if (instance) change.remove.push_back({series.uid, writtenRecurrenceId(instance)});
  return change;
}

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
  removeProperties(changed.get(), ICAL_RRULE_PROPERTY);
  removeProperties(changed.get(), ICAL_RDATE_PROPERTY);
  removeProperties(changed.get(), ICAL_EXDATE_PROPERTY);
  removeProperties(changed.get(), ICAL_EXRULE_PROPERTY);
  icalcomponent_add_property(changed.get(),
                             makeTimeProperty(ICAL_RECURRENCEID_PROPERTY, recurrenceId, masterAnchor(series)));
  change.modify.push_back(std::move(changed));
  return change;
}

SeriesChange splitSeries(const Series& series, Date recurrenceId, ICalComponentPtr changed,
                         const std::string& newUid) {
  using namespace recurrence_support;
  requireMaster(series);
  if (!changed) throwRecurrenceError(2, "The changed occurrence is missing.");
  SeriesChange change;
  auto masterStart = readTime(series.master.get(), ICAL_DTSTART_PROPERTY, series.timeZones);
  auto changedStart = readTime(changed.get(), ICAL_DTSTART_PROPERTY, series.timeZones);
  if (!masterStart || !changedStart) throwRecurrenceError(2, "The series has no start to split at.");
  const double shift = instant(*changedStart).timeIntervalSince(recurrenceId);
  removeProperties(changed.get(), ICAL_RECURRENCEID_PROPERTY);
  removeProperties(changed.get(), ICAL_EXDATE_PROPERTY);
  removeProperties(changed.get(), ICAL_RDATE_PROPERTY);

  const auto first = firstRecurrenceId(series);
  const bool wholeSeries = !isRecurring(series.master.get()) || !first ||
                           recurrenceId.timeIntervalSince(*first) < 0.5;
  if (wholeSeries) {
    setUid(changed.get(), series.uid);
    if (isRecurring(series.master.get())) {
      ICalComponentPtr oldDates = cloneComponent(series.master.get());
      moveDatesFrom(oldDates.get(), changed.get(), Date::distantPast(), shift, series.timeZones, changedStart->anchor);
    }
    change.modify.push_back(std::move(changed));
    if (shift != 0) {
      for (const auto& component : series.detached) {
        auto id = readTime(component.get(), ICAL_RECURRENCEID_PROPERTY, series.timeZones);
        if (!id) continue;
        ICalComponentPtr moved = cloneComponent(component.get());
        setTimeProperty(moved.get(), ICAL_RECURRENCEID_PROPERTY, instant(*id).addingTimeInterval(shift),
                        changedStart->anchor);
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
    const bool sameKind = (changedStart->wallClock.is_date != 0) == (masterStart->wallClock.is_date != 0);
    std::vector<icalrecurrencetype> oldRecurrences = ruleProperties(series.master.get());
    std::vector<icalrecurrencetype> rules = sameKind ? oldRecurrences : ruleProperties(newMaster.get());
    std::vector<icalproperty*> rebuilt;
    for (std::size_t index = 0; index < rules.size(); ++index) {
      icalrecurrencetype rule = rules[index];
      if (rule.count > 0 && index < oldRecurrences.size()) {
        const std::int64_t remaining =
            rule.count - instancesBefore(oldRecurrences[index], *masterStart, recurrenceId);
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
  moveDatesFrom(oldMaster.get(), newMaster.get(), recurrenceId, shift, series.timeZones, changedStart->anchor);

  change.createdUid = createdUid;
  change.create.push_back(std::move(newMaster));
  for (const auto& component : series.detached) {
    auto id = readTime(component.get(), ICAL_RECURRENCEID_PROPERTY, series.timeZones);
    if (!id) continue;
    const Date idInstant = instant(*id);
    if (idInstant.timeIntervalSince(recurrenceId) <= -0.5) continue;
    change.remove.push_back({series.uid, writtenRecurrenceId(component.get())});
    if (std::abs(idInstant.timeIntervalSince(recurrenceId)) < 0.5) continue;  // replaced by the new master
    ICalComponentPtr moved = cloneComponent(component.get());
    setUid(moved.get(), createdUid);
    setTimeProperty(moved.get(), ICAL_RECURRENCEID_PROPERTY, idInstant.addingTimeInterval(shift),
                    changedStart->anchor);
    change.create.push_back(std::move(moved));
  }
  change.modify.push_back(std::move(oldMaster));
  return change;
}

SeriesChange endSeriesBefore(const Series& series, Date recurrenceId) {
  using namespace recurrence_support;
  SeriesChange change;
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
  if (!isRecurring(series.master.get()) || !first || recurrenceId.timeIntervalSince(*first) < 0.5) {
    change.remove.push_back({series.uid, ""});
    return change;
  }
  auto masterStart = readTime(series.master.get(), ICAL_DTSTART_PROPERTY, series.timeZones);
  if (!masterStart) throwRecurrenceError(2, "The series has no start to end it at.");
  ICalComponentPtr oldMaster = cloneComponent(series.master.get());
  endRulesBefore(oldMaster.get(), *masterStart, recurrenceId);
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

icalrecurrencetype icalRecurrenceFromRule(const RecurrenceRule& rule, const TimeAnchor& startAnchor) {
  using namespace recurrence_support;
  icalrecurrencetype recurrence;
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
  if (rule.interval > SHRT_MAX) {
    throwRecurrenceError(1, "The recurrence interval " + numberText(rule.interval) + " is larger than 32767.");
  }
  recurrence.interval = static_cast<short>(rule.interval);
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
    const std::int64_t encoded = (std::abs(day.weekNumber) * 8 + day.dayOfWeek) * (day.weekNumber < 0 ? -1 : 1);
    days.push_back(encoded);
  }
  fillByArray(recurrence.by_day, days, LLONG_MIN / 2, LLONG_MAX / 2, false, "day of the week");
  if (rule.daysOfTheMonth) fillByArray(recurrence.by_month_day, *rule.daysOfTheMonth, 1, 31, true, "day of the month");
  if (rule.daysOfTheYear) fillByArray(recurrence.by_year_day, *rule.daysOfTheYear, 1, 366, true, "day of the year");
  if (rule.weeksOfTheYear) fillByArray(recurrence.by_week_no, *rule.weeksOfTheYear, 1, 53, true, "week of the year");
  if (rule.monthsOfTheYear) fillByArray(recurrence.by_month, *rule.monthsOfTheYear, 1, 12, false, "month of the year");
  if (rule.setPositions) fillByArray(recurrence.by_set_pos, *rule.setPositions, 1, 366, true, "set position");
  if (rule.end) {
    if (rule.end->endDate) {
      const double seconds = rule.end->endDate->timeIntervalSince1970();
      // 0001-01-01 to 9999-12-31, with a day's room for the zone.
      if (!(seconds >= -62135596800.0 + daySeconds && seconds <= 253402300799.0 - daySeconds)) {
        const double years = std::floor(seconds / 31556952.0) + 1970;
        throwRecurrenceError(1, "The recurrence end date's year " +
                                    numberText(std::isfinite(years) ? static_cast<std::int64_t>(std::clamp(years, -1e15, 1e15)) : 0) +
                                    " is outside 1-9999.");
      }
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
  if (recurrence.count > 0) {
    rule.end = RecurrenceEnd{std::nullopt, recurrence.count};
  } else if (!icaltime_is_null_time(recurrence.until)) {
    icaltimetype until = recurrence.until;
    Date endDate;
    if (until.is_date) {
      until.zone = nullptr;
      endDate = instantFromWallClock(until, TimeAnchor::date());
    } else if (icaltime_is_utc(until)) {
      until.zone = nullptr;
      endDate = instantFromWallClock(until, TimeAnchor::utc());
    } else {
      until.zone = nullptr;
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
  for (const RecurrenceRule& rule : rules) built.push_back(icalRecurrenceFromRule(rule, startAnchor));
  removeProperties(component, ICAL_RRULE_PROPERTY);
  for (const icalrecurrencetype& recurrence : built) {
    icalcomponent_add_property(component, icalproperty_new_rrule(recurrence));
  }
}

}  // namespace platform::eventkit
