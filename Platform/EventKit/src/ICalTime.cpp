/*
 * Converts between iCalendar times as libical parses them and absolute instants, and reads and
 * writes the properties that carry them. A time is held as plain wall-clock fields plus an anchor
 * saying how to read them: UTC, a zone, floating, or a date alone. The conversions go through a
 * count of seconds that treats the fields as if they were UTC, and the zone's offset is applied to
 * that count. TZIDs are matched to a system zone first and to a VTIMEZONE from the caller's
 * resolver second. Zones that come from a VTIMEZONE are borrowed pointers, so the set that owns
 * them must outlive the anchors that hold them.
 */
#include "ICalTime.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace platform::eventkit {

namespace icaltime_support {

constexpr std::string_view libicalTZIDPrefix = "/freeassociation.sourceforge.net/";
constexpr std::int64_t secondsPerDay = 86400;
// 0001-01-01 and 9999-12-31 23:59:59 in seconds since 1970.
constexpr std::int64_t earliestWallSeconds = -62135596800;
constexpr std::int64_t latestWallSeconds = 253402300799;

// Wall-clock fields as seconds since 1970 read as if they were UTC.
std::int64_t wallSecondsOfFields(const icaltimetype& time) {
  // The month must already be 1 to 12: a negative one would wrap to a huge value in the cast.
  std::int64_t seconds =
      daysFromCivil(time.year, static_cast<unsigned>(time.month), static_cast<unsigned>(time.day)) * secondsPerDay;
  // A date counts as its midnight, whatever its hour, minute and second fields hold.
  if (!time.is_date) seconds += time.hour * 3600 + time.minute * 60 + time.second;
  return seconds;
}

// Seconds beyond the years 1 to 9999 become the nearest end of that range instead of failing, so
// the year always fits four digits.
icaltimetype wallClockFromSecondsClamped(std::int64_t seconds, bool isDate) {
  seconds = std::clamp(seconds, earliestWallSeconds, latestWallSeconds);
  std::int64_t days = seconds / secondsPerDay;
  std::int64_t rest = seconds % secondsPerDay;
  // Division truncates toward zero, so a time before 1970 leaves a negative rest that must borrow
  // a day. For -1 second, days 0 and rest -1 become day -1 and rest 86399, which is 1969-12-31
  // 23:59:59.
  if (rest < 0) {
    rest += secondsPerDay;
    --days;
  }
  icaltimetype time = icaltime_null_time();
  civilFromDays(days, time.year, time.month, time.day);
  if (isDate) {
    time.is_date = 1;
  } else {
    time.hour = static_cast<int>(rest / 3600);
    time.minute = static_cast<int>(rest / 60 % 60);
    time.second = static_cast<int>(rest % 60);
  }
  // The fields carry no zone of their own; what they are relative to is kept in the TimeAnchor
  // beside them.
  time.zone = nullptr;
  return time;
}

// The instant of wall-clock seconds in a zone, `offsetAt(instant)` being
// its offset from UTC at an instant: a repeated time is the earlier
// instant, a skipped one is read with the offset before the gap, so it
// moves forward by the gap (RFC 5545 3.3.5).
template <typename OffsetAt>
std::int64_t instantOfWallSecondsWith(const OffsetAt& offsetAt, std::int64_t wall) {
  // The offsets a day to either side stand for the rules before and after a change near this time.
  // Far from a change they are equal and both candidates are the same instant.
  const std::int64_t before = offsetAt(wall - secondsPerDay);
  const std::int64_t after = offsetAt(wall + secondsPerDay);
  const std::int64_t byBefore = wall - before;
  const std::int64_t byAfter = wall - after;
  // A candidate counts only if the zone really has the assumed offset at that instant. Say clocks
  // go back from -4 h to -5 h at 06:00 UTC: a wall time of 01:30 gives 05:30 UTC and 06:30 UTC,
  // both hold, and the earlier one is taken.
  const bool beforeHolds = offsetAt(byBefore) == before;
  const bool afterHolds = offsetAt(byAfter) == after;
  if (beforeHolds && afterHolds) return std::min(byBefore, byAfter);
  if (beforeHolds) return byBefore;
  if (afterHolds) return byAfter;
  // Neither holds, so the time was skipped. If clocks jump from -5 h to -4 h at 07:00 UTC, a wall
  // time of 02:30 gives 07:30 UTC, which the zone shows as 03:30.
  return byBefore;
}

std::int64_t instantOfWallSeconds(const platform::TimeZone& zone, std::int64_t wall) {
  return instantOfWallSecondsWith(
      [&](std::int64_t instant) {
        return static_cast<std::int64_t>(
            zone.secondsFromGMT(Date::fromTimeIntervalSince1970(static_cast<double>(instant))));
      },
      wall);
}

// The same for another program's zone (a VTIMEZONE).
std::int64_t instantOfWallSeconds(icaltimezone* zone, std::int64_t wall) {
  return instantOfWallSecondsWith(
      [&](std::int64_t instant) {
        // libical wants the instant as UTC fields here, not as local time. An instant outside the
        // supported years is asked for at the nearest end of the range.
        icaltimetype time = wallClockFromSecondsClamped(instant, false);
        int isDaylight = 0;
        return static_cast<std::int64_t>(icaltimezone_get_utc_offset_of_utc_time(zone, &time, &isDaylight));
      },
      wall);
}

// Rounds down, so half a second before 1970 is -1 and not 0. The range is checked before the cast
// because converting an out-of-range double to an integer is undefined; the negated comparisons
// also catch NaN, which gives the earliest time.
std::int64_t wholeSeconds(Date instant) {
  const double seconds = std::floor(instant.timeIntervalSince1970());
  if (!(seconds > static_cast<double>(earliestWallSeconds))) return earliestWallSeconds;
  if (!(seconds < static_cast<double>(latestWallSeconds))) return latestWallSeconds;
  return static_cast<std::int64_t>(seconds);
}

// A duration's nominal days (weeks and days) and its exact seconds, signed.
struct DurationParts {
  std::int64_t days = 0;
  std::int64_t seconds = 0;
};

// The sign applies to both parts: minus one day and two hours becomes -1 day and -7200 seconds.
// They stay apart because a nominal day need not last 86400 seconds in a zone.
DurationParts durationParts(const icaldurationtype& duration) {
  const std::int64_t sign = duration.is_neg ? -1 : 1;
  return DurationParts{
      sign * (static_cast<std::int64_t>(duration.weeks) * 7 + duration.days),
      sign * (static_cast<std::int64_t>(duration.hours) * 3600 + static_cast<std::int64_t>(duration.minutes) * 60 +
              duration.seconds)};
}

bool yearInRange(const icaltimetype& time) { return time.year >= 1 && time.year <= 9999; }

// The month is checked before the day, since the month's length can only be looked up for a real
// month. Second 60 passes as a leap second, which readTime then lowers to 59.
bool fieldsValid(const icaltimetype& time) {
  if (!yearInRange(time) || time.month < 1 || time.month > 12 || time.day < 1 ||
      time.day > icaltime_days_in_month(time.month, time.year)) {
    return false;
  }
  if (time.is_date) return true;
  return time.hour >= 0 && time.hour <= 23 && time.minute >= 0 && time.minute <= 59 && time.second >= 0 &&
         time.second <= 60;
}

std::string_view stripLibicalPrefix(std::string_view tzid) {
  if (tzid.substr(0, libicalTZIDPrefix.size()) == libicalTZIDPrefix) {
    tzid.remove_prefix(libicalTZIDPrefix.size());
    // Older libical versions put a "Tzfile/" folder or a version after the prefix.
    if (const auto slash = tzid.find('/'); slash != std::string_view::npos) {
      const std::string_view first = tzid.substr(0, slash);
      // Only a folder named Tzfile or a part starting with a digit is dropped. In "Europe/Berlin"
      // the part before the slash belongs to the zone's name and has to stay.
      if (first == "Tzfile" || (!first.empty() && std::isdigit(static_cast<unsigned char>(first.front())))) {
        tzid.remove_prefix(slash + 1);
      }
    }
  }
  return tzid;
}

}  // namespace icaltime_support

// Days from 1970-01-01 in the Gregorian calendar, negative before it. Years are counted from
// March, so the leap day falls at the end and January and February belong to the year before. For
// 1970-01-01 that gives year 1969, era 4, year 369 of the era and day 306 of the year: 4 * 146097
// + 135080 - 719468 = 0.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  // Shifting negative years by 399 makes the division round down, which keeps yearOfEra within 0
  // to 399.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  // Five months from March on have 153 days, and the integer formula spreads the 30s and 31s. The
  // -3 is added in unsigned arithmetic, where the wrap-around still yields 0 for March.
  const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

// The inverse of daysFromCivil, by the same March-based years. Day 0 becomes 719468, that is era 4
// and day 135080 of it, then year 369, day 306 and month index 10, which is January 1 of 1970.
void civilFromDays(std::int64_t days, int& year, int& month, int& day) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  // Takes the leap days out before dividing by 365. The last term matters only on the final day of
  // an era: for 146096 it lowers 146000 to 145999, so the year is 399 and not 400.
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  year = static_cast<int>(static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0));
}



// The zone is ignored, so the result is an instant only for UTC fields. For others it serves to
// compare or shift wall-clock times.
std::int64_t wallClockSeconds(const icaltimetype& wallClock) { return icaltime_support::wallSecondsOfFields(wallClock); }

icaltimetype wallClockFromSeconds(std::int64_t seconds, bool isDate) {
  return icaltime_support::wallClockFromSecondsClamped(seconds, isDate);
}

void ICalComponentDeleter::operator()(icalcomponent* component) const noexcept {
  using namespace icaltime_support;
  if (component) icalcomponent_free(component);
}

// The caller owns the result, which is null when the text yields no component.
ICalComponentPtr parseComponent(std::string_view text) {
  using namespace icaltime_support;
  // A string_view need not end in a null character, which the parser relies on.
  const std::string copy(text);
  icalcomponent* component = icalparser_parse_string(copy.c_str());
  if (!component) return nullptr;
  if (icalcomponent_isa(component) == ICAL_XROOT_COMPONENT) {
  using namespace icaltime_support;
    // Several top-level components: keep the first.
    icalcomponent* first = icalcomponent_get_first_component(component, ICAL_ANY_COMPONENT);
    if (!first) {
      icalcomponent_free(component);
      return nullptr;
    }
    // The component is detached before its root is freed, since freeing the root would free its
    // children too.
    icalcomponent_remove_component(component, first);
    icalcomponent_free(component);
    component = first;
  }
  return ICalComponentPtr(component);
}

ICalComponentPtr cloneComponent(const icalcomponent* component) {
  using namespace icaltime_support;
  if (!component) return nullptr;
  return ICalComponentPtr(icalcomponent_new_clone(const_cast<icalcomponent*>(component)));
}

// The _r variant returns a buffer that the caller must free, hence the copy into a string first. A
// null component gives an empty text.
std::string componentText(const icalcomponent* component) {
  using namespace icaltime_support;
  if (!component) return {};
  char* text = icalcomponent_as_ical_string_r(const_cast<icalcomponent*>(component));
  std::string result = text ? text : "";
  std::free(text);
  return result;
}

// The set owns its zones; the 1 asks libical to free the zone structure as well as its contents.
VTimeZoneSet::~VTimeZoneSet() {
  using namespace icaltime_support;
  for (auto& [tzid, zone] : zones_) icaltimezone_free(zone, 1);
}

// Stores a zone built from a clone, so the caller keeps its component. False means that it was no
// VTIMEZONE, had no TZID, or was not accepted by libical.
bool VTimeZoneSet::add(const icalcomponent* vtimezone) {
  using namespace icaltime_support;
  if (!vtimezone || icalcomponent_isa(vtimezone) != ICAL_VTIMEZONE_COMPONENT) return false;
  icalproperty* tzidProperty =
      icalcomponent_get_first_property(const_cast<icalcomponent*>(vtimezone), ICAL_TZID_PROPERTY);
  const char* tzid = tzidProperty ? icalproperty_get_tzid(tzidProperty) : nullptr;
  if (!tzid || !*tzid) return false;
  icaltimezone* zone = icaltimezone_new();
  if (!icaltimezone_set_component(zone, icalcomponent_new_clone(const_cast<icalcomponent*>(vtimezone)))) {
  using namespace icaltime_support;
    icaltimezone_free(zone, 1);
    return false;
  }
  // try_emplace leaves an existing entry alone, so the older zone is freed and replaced by hand:
  // the last definition of a TZID wins. Pointers that find gave out for that TZID are invalid
  // afterwards.
  auto [it, inserted] = zones_.try_emplace(tzid, zone);
  if (!inserted) {
  using namespace icaltime_support;
    icaltimezone_free(it->second, 1);
    it->second = zone;
  }
  return true;
}

// Takes either a single VTIMEZONE or a component holding some as direct children. Children that
// add refuses are passed over.
void VTimeZoneSet::addAll(const icalcomponent* calendar) {
  using namespace icaltime_support;
  if (!calendar) return;
  auto* mutableCalendar = const_cast<icalcomponent*>(calendar);
  if (icalcomponent_isa(calendar) == ICAL_VTIMEZONE_COMPONENT) {
  using namespace icaltime_support;
    add(calendar);
    return;
  }
  for (icalcomponent* child = icalcomponent_get_first_component(mutableCalendar, ICAL_VTIMEZONE_COMPONENT); child;
       child = icalcomponent_get_next_component(mutableCalendar, ICAL_VTIMEZONE_COMPONENT)) {
  using namespace icaltime_support;
    add(child);
  }
}

icaltimezone* VTimeZoneSet::find(const std::string& tzid) const {
  using namespace icaltime_support;
  auto it = zones_.find(tzid);
  return it == zones_.end() ? nullptr : it->second;
}

// The resolver captures this set by pointer, so it must not be called once the set is destroyed or
// moved elsewhere.
TimeZoneResolver VTimeZoneSet::resolver() const {
  using namespace icaltime_support;
  return [this](const std::string& tzid) { return find(tzid); };
}

// UTC and GMT become the UTC anchor, so such times are written in UTC form and need neither a TZID
// nor a VTIMEZONE.
TimeAnchor TimeAnchor::zone(const platform::TimeZone& timeZone) {
  using namespace icaltime_support;
  if (timeZone.identifier() == "UTC" || timeZone.identifier() == "GMT") return utc();
  return TimeAnchor{Kind::zone, timeZone, nullptr, timeZone.identifier()};
}

// All-day wins over a zone: the zone is dropped, and the date is later reckoned in the current
// zone.
TimeAnchor TimeAnchor::forEvent(const std::optional<platform::TimeZone>& timeZone, bool isAllDay) {
  using namespace icaltime_support;
  if (isAllDay) return date();
  if (timeZone) return zone(*timeZone);
  return floating();
}

// Nothing is returned for a name that cannot be a database zone, which lets anchorForTZID go on to
// the resolver. Plain "GMT" passes, while "GMT+0100" does not.
std::optional<platform::TimeZone> ianaTimeZoneForTZID(std::string_view tzid) {
  using namespace icaltime_support;
  tzid = stripLibicalPrefix(tzid);
  if (tzid.empty() || tzid.size() > 64) return std::nullopt;
  // Our zones also take "GMT+hhmm" forms; a TZID needs a database name.
  if (tzid.substr(0, 3) == "GMT" && tzid.size() > 3) return std::nullopt;
  return platform::TimeZone::fromIdentifier(tzid);
}

// A system zone takes precedence over a VTIMEZONE of the same name. The anchor keeps the TZID
// exactly as it was read, prefix included, so a time written back names the same zone. A TZID that
// neither source knows makes the time floating, and its name is not kept.
TimeAnchor anchorForTZID(const std::string& tzid, const TimeZoneResolver& resolver) {
  using namespace icaltime_support;
  if (auto zone = ianaTimeZoneForTZID(tzid)) {
  using namespace icaltime_support;
    TimeAnchor anchor{TimeAnchor::Kind::zone, std::move(zone), nullptr, tzid};
    return anchor;
  }
  if (resolver) {
  using namespace icaltime_support;
    if (icaltimezone* zone = resolver(tzid)) return TimeAnchor{TimeAnchor::Kind::zone, std::nullopt, zone, tzid};
  }
  return TimeAnchor::floating();
}

// Nothing is returned for a missing property or value, a value type that holds no time, a null
// time, or fields outside their ranges. Of a period only the start is used.
std::optional<AnchoredTime> readTime(const icalproperty* property, const TimeZoneResolver& resolver) {
  using namespace icaltime_support;
  if (!property) return std::nullopt;
  auto* mutableProperty = const_cast<icalproperty*>(property);
  const icalvalue* value = icalproperty_get_value(mutableProperty);
  if (!value) return std::nullopt;
  icaltimetype time;
  switch (icalvalue_isa(value)) {
  using namespace icaltime_support;
    case ICAL_DATE_VALUE:
      time = icalvalue_get_date(value);
      break;
    case ICAL_DATETIME_VALUE:
      time = icalvalue_get_datetime(value);
      break;
    case ICAL_DATETIMEDATE_VALUE:
      time = icalvalue_get_datetimedate(value);
      break;
    case ICAL_PERIOD_VALUE:
      time = icalvalue_get_period(value).start;
      break;
    case ICAL_DATETIMEPERIOD_VALUE: {
      const icaldatetimeperiodtype period = icalvalue_get_datetimeperiod(value);
      // This value type holds either a time or a period; a null time means that the period is the
      // one filled in.
      time = icaltime_is_null_time(period.time) ? period.period.start : period.time;
      break;
    }
    default:
      return std::nullopt;
  }
  if (icaltime_is_null_time(time) || !fieldsValid(time)) return std::nullopt;
  const bool isUTC = icaltime_is_utc(time);
  AnchoredTime result;
  result.wallClock = time;
  result.wallClock.zone = nullptr;
  if (time.is_date) {
  using namespace icaltime_support;
    result.wallClock.hour = result.wallClock.minute = result.wallClock.second = 0;
    result.anchor = TimeAnchor::date();
  } else if (isUTC) {
    result.anchor = TimeAnchor::utc();
  } else if (icalparameter* tzid = icalproperty_get_first_parameter(mutableProperty, ICAL_TZID_PARAMETER)) {
    const char* name = icalparameter_get_tzid(tzid);
    result.anchor = name ? anchorForTZID(name, resolver) : TimeAnchor::floating();
  } else {
    result.anchor = TimeAnchor::floating();
  }
  // Later conversions then stay in the same minute: 23:59:60 reads as 23:59:59 rather than as
  // midnight of the next day.
  if (result.wallClock.second == 60) result.wallClock.second = 59;
  return result;
}

std::optional<AnchoredTime> readTime(const icalcomponent* component, icalproperty_kind kind,
                                     const TimeZoneResolver& resolver) {
  if (!component) return std::nullopt;
  return readTime(icalcomponent_get_first_property(const_cast<icalcomponent*>(component), kind), resolver);
}

// Dates and floating times are read in the zone current at the time of the call, so the same
// fields can give another instant after the user changes zones. A date is treated this way even
// under a zone anchor. UTC fields need no shift.
Date instantFromWallClock(const icaltimetype& wallClock, const TimeAnchor& anchor) {
  using namespace icaltime_support;
  const std::int64_t wall = wallSecondsOfFields(wallClock);
  std::int64_t instant = wall;
  if (wallClock.is_date || anchor.kind == TimeAnchor::Kind::date || anchor.kind == TimeAnchor::Kind::floating) {
  using namespace icaltime_support;
    instant = instantOfWallSeconds(platform::TimeZone::current(), wall);
  } else if (anchor.kind == TimeAnchor::Kind::zone) {
    if (anchor.timeZone) {
      instant = instantOfWallSeconds(*anchor.timeZone, wall);
    } else if (anchor.vtimezone) {
      instant = instantOfWallSeconds(anchor.vtimezone, wall);
    } else {
      instant = instantOfWallSeconds(platform::TimeZone::current(), wall);
    }
  }
  return Date::fromTimeIntervalSince1970(static_cast<double>(instant));
}

// Turns an instant into the fields its anchor would show; fractions of a second are rounded down.
// It does not always give back the fields an instant was made from: a skipped 02:30 returns as
// 03:30.
icaltimetype wallClockFromInstant(Date instant, const TimeAnchor& anchor) {
  using namespace icaltime_support;
  const std::int64_t seconds = wholeSeconds(instant);
  switch (anchor.kind) {
  using namespace icaltime_support;
    case TimeAnchor::Kind::utc:
      return wallClockFromSecondsClamped(seconds, false);
    case TimeAnchor::Kind::date:
    case TimeAnchor::Kind::floating: {
      const std::int64_t offset = platform::TimeZone::current().secondsFromGMT(instant);
      return wallClockFromSecondsClamped(seconds + offset, anchor.kind == TimeAnchor::Kind::date);
    }
    case TimeAnchor::Kind::zone:
      if (anchor.timeZone) return wallClockFromSecondsClamped(seconds + anchor.timeZone->secondsFromGMT(instant), false);
      if (anchor.vtimezone) {
        icaltimetype fields = icaltime_from_timet_with_zone(static_cast<time_t>(seconds), 0, anchor.vtimezone);
        fields.zone = nullptr;
        // If libical's conversion gives fields outside their ranges, the UTC fields are used
        // instead.
        if (!fieldsValid(fields)) return wallClockFromSecondsClamped(seconds, false);
        return fields;
      }
      return wallClockFromSecondsClamped(seconds + platform::TimeZone::current().secondsFromGMT(instant), false);
  }
  return wallClockFromSecondsClamped(seconds, false);
}

// In a zone, days move the wall clock and the remaining seconds are exact time. Starting at 12:00
// the day before clocks jump from -5 h to -4 h, one day and two hours leads to 12:00 the next day
// (16:00 UTC) and then to 18:00 UTC, which is 14:00 local. Adding 26 exact hours would end at
// 15:00.
std::optional<Date> instantAfterDuration(const AnchoredTime& start, const icaldurationtype& duration) {
  using namespace icaltime_support;
  // This and startPlusDuration call each other. The condition hands over just the cases which that
  // method computes itself, so the calls cannot go round in a loop.
  if (start.wallClock.is_date || start.anchor.kind != TimeAnchor::Kind::zone) {
    auto end = startPlusDuration(start, duration);
    if (!end) return std::nullopt;
    return instant(*end);
  }
  if (icaldurationtype_is_bad_duration(duration)) return std::nullopt;
  const DurationParts parts = durationParts(duration);
  AnchoredTime moved = start;
  moved.wallClock = wallClockFromSecondsClamped(wallSecondsOfFields(start.wallClock) + parts.days * secondsPerDay, false);
  // From the instant, not the fields: an end in a fold may be the later one.
  return instant(moved).addingTimeInterval(static_cast<double>(parts.seconds));
}

std::optional<AnchoredTime> startPlusDuration(const AnchoredTime& start, const icaldurationtype& duration) {
  using namespace icaltime_support;
  if (icaldurationtype_is_bad_duration(duration)) return std::nullopt;
  const DurationParts parts = durationParts(duration);
  const std::int64_t wall = wallSecondsOfFields(start.wallClock);
  AnchoredTime end = start;
  // A date moves by whole days only, and a leftover part of a day is dropped: 36 hours count as
  // 129600 / 86400 = 1 day.
  if (start.wallClock.is_date) {
    end.wallClock =
        wallClockFromSecondsClamped(wall + (parts.days + parts.seconds / secondsPerDay) * secondsPerDay, true);
  } else if (start.anchor.kind == TimeAnchor::Kind::zone) {
    // The result can be dereferenced because a bad duration, the one case that yields nothing for
    // a zoned time, has already returned above.
    end.wallClock = wallClockFromInstant(*instantAfterDuration(start, duration), start.anchor);
  } else {
    // UTC and floating fields have no clock changes to respect, so days and seconds are simply
    // added together.
    end.wallClock = wallClockFromSecondsClamped(wall + parts.days * secondsPerDay + parts.seconds, false);
  }
  return end;
}

icaltimetype icalTimeForWriting(Date instant, const TimeAnchor& anchor) {
  using namespace icaltime_support;
  icaltimetype time = wallClockFromInstant(instant, anchor);
  // The UTC zone is what makes libical write the trailing Z. Zoned times keep a null zone here and
  // get their TZID as a property parameter instead.
  if (anchor.kind == TimeAnchor::Kind::utc) time.zone = icaltimezone_get_utc_timezone();
  return time;
}

// The caller owns the returned property until it is added to a component. Floating and UTC times
// get no parameter.
icalproperty* makeTimeProperty(icalproperty_kind kind, Date instant, const TimeAnchor& anchor) {
  using namespace icaltime_support;
  const icaltimetype time = icalTimeForWriting(instant, anchor);
  icalproperty* property = icalproperty_new(kind);
  icalproperty_set_value(property, time.is_date ? icalvalue_new_date(time) : icalvalue_new_datetime(time));
  if (time.is_date) {
  using namespace icaltime_support;
    icalproperty_add_parameter(property, icalparameter_new_value(ICAL_VALUE_DATE));
  } else if (anchor.kind == TimeAnchor::Kind::zone && !anchor.tzid.empty()) {
    icalproperty_add_parameter(property, icalparameter_new_tzid(anchor.tzid.c_str()));
  }
  return property;
}

void setTimeProperty(icalcomponent* component, icalproperty_kind kind, Date instant, const TimeAnchor& anchor) {
  using namespace icaltime_support;
  // Removes every property of the kind, so exactly one remains afterwards. Removal hands ownership
  // back, hence the explicit free, and starting again from the first avoids stepping from a freed
  // property.
  while (icalproperty* old = icalcomponent_get_first_property(component, kind)) {
  using namespace icaltime_support;
    icalcomponent_remove_property(component, old);
    icalproperty_free(old);
  }
  icalcomponent_add_property(component, makeTimeProperty(kind, instant, anchor));
}

// The text holds no TZID: for a zone it is the bare local time, and only UTC is marked, by its Z.
std::string recurrenceIdText(Date instant, const TimeAnchor& anchor) {
  using namespace icaltime_support;
  const icaltimetype time = icalTimeForWriting(instant, anchor);
  const char* text = icaltime_as_ical_string(time);
  return text ? text : "";
}

// Nothing is returned when the identifier is no database name or libical has no data for it.
std::optional<std::string> vtimezoneText(const platform::TimeZone& timeZone) {
  using namespace icaltime_support;
  const std::string identifier = timeZone.identifier();
  if (!ianaTimeZoneForTZID(identifier)) return std::nullopt;
  icaltimezone* builtin = icaltimezone_get_builtin_timezone(identifier.c_str());
  if (!builtin) return std::nullopt;
  icalcomponent* component = icaltimezone_get_component(builtin);
  if (!component) return std::nullopt;
  // The built-in zone belongs to libical and is shared, so only a copy may be changed.
  ICalComponentPtr copy = cloneComponent(component);
  while (icalproperty* tzid = icalcomponent_get_first_property(copy.get(), ICAL_TZID_PROPERTY)) {
  using namespace icaltime_support;
    icalcomponent_remove_property(copy.get(), tzid);
    icalproperty_free(tzid);
  }
  // libical's own TZID can carry its prefix. The plain identifier matches the TZID that
  // TimeAnchor::zone gives to the times written with this zone.
  icalcomponent_add_property(copy.get(), icalproperty_new_tzid(identifier.c_str()));
  return componentText(copy.get());
}

}  // namespace platform::eventkit
