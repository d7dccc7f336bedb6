#pragma once
// Times of iCalendar components, between libical's `icaltimetype` and our
// `platform::Date` / `platform::TimeZone`. Private to Platform/EventKit.
//
// A time property is read as its wall-clock fields plus an anchor that says
// what the fields mean:
// - utc: the fields are UTC ("...Z");
// - zone: the fields are in the zone its TZID names. A TZID that is an IANA
//   name (also with libical's "/freeassociation.sourceforge.net/" prefix)
//   is our `platform::TimeZone`; another program's own TZID is the VTIMEZONE
//   the caller's resolver supplies; a TZID that neither knows is read as
//   floating, never refused;
// - floating: wall-clock fields read in `TimeZone::current()` at each use;
// - date: a whole day (VALUE=DATE), which begins at midnight of
//   `TimeZone::current()`: all-day dates never shift with the zone.
//
// Conversions never consult libical's own zone of an `icaltimetype`: the
// recurrence iterator runs on zone-less wall-clock fields, and the anchor
// turns each result into an instant. A wall-clock time that a zone skips
// (a daylight-saving gap) moves forward by the gap; one that happens twice
// is the earlier instant.

#include <libical/ical.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Values/Date.hpp"
#include "Platform/Values/TimeZone.hpp"

namespace platform::eventkit {

/// Owns a libical component.
struct ICalComponentDeleter {
  void operator()(icalcomponent* component) const noexcept;
};
using ICalComponentPtr = std::unique_ptr<icalcomponent, ICalComponentDeleter>;

/// The component in `text` (a VEVENT, VTODO, VTIMEZONE or a VCALENDAR
/// holding them); null when the text is not iCalendar.
ICalComponentPtr parseComponent(std::string_view text);
/// A deep copy.
ICalComponentPtr cloneComponent(const icalcomponent* component);
/// The component as iCalendar text.
std::string componentText(const icalcomponent* component);

/// Supplies the zone of a TZID that is no IANA name: another program's
/// VTIMEZONE. Returns null when it knows none. The zone stays owned by the
/// resolver's owner and must outlive every use of what was read with it.
using TimeZoneResolver = std::function<icaltimezone*(const std::string& tzid)>;

/// Zones built from VTIMEZONE components, owned here; `resolver()` answers
/// from them (keep the set alive while the resolver is used).
class VTimeZoneSet {
 public:
  VTimeZoneSet() = default;
  VTimeZoneSet(const VTimeZoneSet&) = delete;
  VTimeZoneSet& operator=(const VTimeZoneSet&) = delete;
  ~VTimeZoneSet();

  /// Copies `vtimezone` (a VTIMEZONE) in, replacing one of the same TZID.
  /// Returns false when it is no VTIMEZONE with a TZID.
  bool add(const icalcomponent* vtimezone);
  /// Adds every VTIMEZONE directly inside `calendar` (a VCALENDAR).
  void addAll(const icalcomponent* calendar);
  icaltimezone* find(const std::string& tzid) const;
  TimeZoneResolver resolver() const;

 private:
  std::map<std::string, icaltimezone*, std::less<>> zones_;
};

/// What the wall-clock fields of a time mean (see the top of this file).
struct TimeAnchor {
  enum class Kind { utc, zone, floating, date };
  Kind kind = Kind::floating;
  /// For `zone`: the IANA zone, when the TZID names one.
  std::optional<platform::TimeZone> timeZone;
  /// For `zone` without `timeZone`: the resolver's VTIMEZONE.
  icaltimezone* vtimezone = nullptr;
  /// For `zone`: the TZID as written (written back unchanged).
  std::string tzid;

  static TimeAnchor utc() { return TimeAnchor{Kind::utc, std::nullopt, nullptr, {}}; }
  static TimeAnchor floating() { return TimeAnchor{Kind::floating, std::nullopt, nullptr, {}}; }
  static TimeAnchor date() { return TimeAnchor{Kind::date, std::nullopt, nullptr, {}}; }
  /// A zone written as its identifier.
  static TimeAnchor zone(const platform::TimeZone& timeZone);
  /// The anchor of an event's times: date for all-day, else the zone, or
  /// floating without one.
  static TimeAnchor forEvent(const std::optional<platform::TimeZone>& timeZone, bool isAllDay);
  bool isDate() const { return kind == Kind::date; }
};

/// A time as read from a property: zone-less wall-clock fields
/// (`wallClock.zone` is null; `is_date` for dates) and their anchor.
struct AnchoredTime {
  icaltimetype wallClock{};
  TimeAnchor anchor;
};

/// The IANA zone a TZID names, also under libical's prefix; nothing for
/// another program's own name.
std::optional<platform::TimeZone> ianaTimeZoneForTZID(std::string_view tzid);

/// The anchor of a TZID: an IANA zone, else the resolver's VTIMEZONE, else
/// floating (an unknown zone is never an error).
TimeAnchor anchorForTZID(const std::string& tzid, const TimeZoneResolver& resolver);

/// The time of a DATE / DATE-TIME (or PERIOD: its start) property, with its
/// TZID parameter resolved. Nothing when the property holds no such value or
/// its year lies outside 1-9999.
std::optional<AnchoredTime> readTime(const icalproperty* property, const TimeZoneResolver& resolver);
/// The first property of `kind` in `component`, read as above.
std::optional<AnchoredTime> readTime(const icalcomponent* component, icalproperty_kind kind,
                                     const TimeZoneResolver& resolver);

/// The instant of wall-clock fields under `anchor` (fractions are none:
/// iCalendar times are whole seconds). Fields with `is_date` set are the
/// day's midnight in the current zone whatever the anchor.
Date instantFromWallClock(const icaltimetype& wallClock, const TimeAnchor& anchor);
inline Date instant(const AnchoredTime& time) { return instantFromWallClock(time.wallClock, time.anchor); }

/// The zone-less wall-clock fields of `instant` under `anchor` (whole
/// seconds, rounded down; for `date` the day in the current zone, with
/// `is_date` set). Years are kept within 1-9999.
icaltimetype wallClockFromInstant(Date instant, const TimeAnchor& anchor);

/// Wall-clock fields as seconds since 1970 read as if they were UTC (no
/// zone involved; a date is its midnight), and back (years kept within
/// 1-9999).
std::int64_t wallClockSeconds(const icaltimetype& wallClock);
icaltimetype wallClockFromSeconds(std::int64_t seconds, bool isDate);

/// Days since 1970-01-01 of a date of the proleptic Gregorian calendar
/// (month 1-12, day 1-31), and the date of such a day number.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day);
void civilFromDays(std::int64_t days, int& year, int& month, int& day);

/// The end of a DURATION from `start` (RFC 5545 3.3.6): its weeks and days
/// are nominal, the same wall-clock time that many days later in the
/// start's zone; then its hours, minutes and seconds pass as elapsed time
/// (on a floating time they move the wall clock). A date stays a date, its
/// hours counting as whole days only. Nothing for a bad duration.
std::optional<Date> instantAfterDuration(const AnchoredTime& start, const icaldurationtype& duration);
/// The same end as wall-clock fields under the start's anchor.
std::optional<AnchoredTime> startPlusDuration(const AnchoredTime& start, const icaldurationtype& duration);

/// The value to write for `instant` under `anchor`: a DATE, a UTC
/// date-time, or zone-less fields (the TZID goes on the property).
icaltimetype icalTimeForWriting(Date instant, const TimeAnchor& anchor);

/// A new property of `kind` (DTSTART, DTEND, EXDATE, RDATE, RECURRENCE-ID,
/// DUE, ...) holding `instant` under `anchor`, with VALUE=DATE or the TZID
/// parameter as the anchor asks.
icalproperty* makeTimeProperty(icalproperty_kind kind, Date instant, const TimeAnchor& anchor);
/// Replaces every `kind` property of `component` with one for `instant`.
void setTimeProperty(icalcomponent* component, icalproperty_kind kind, Date instant, const TimeAnchor& anchor);

/// The instant's text as a RECURRENCE-ID value under `anchor` ("20250304",
/// "20250304T090000Z", "20250304T090000"), as stores name one instance.
std::string recurrenceIdText(Date instant, const TimeAnchor& anchor);

/// The VTIMEZONE to store beside times in `timeZone`, with the zone's
/// identifier as its TZID; nothing for a zone libical cannot describe
/// (fixed offsets such as "GMT+0130").
std::optional<std::string> vtimezoneText(const platform::TimeZone& timeZone);

}  // namespace platform::eventkit
