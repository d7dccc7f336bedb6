#pragma once
// VEVENT ⇄ Event. Each property of the model goes to its iCalendar
// property where one exists; the rest to X-TOVEL- properties. Private to
// the module: libical types appear here.

#include <libical/ical.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/EventKit/EventKitTypes.hpp"

namespace platform::eventkit {

/// Where a stored event came from.
struct EventOrigin {
  /// The calendar's ESource uid and the object's UID.
  std::string calendarUid;
  std::string uid;
  /// The VEVENT as stored (a master, a single event or a detached instance).
  std::string component;
  /// The RECURRENCE-ID value of an occurrence of a series ("" otherwise).
  std::string recurrenceId;
  /// The object recurs (the event is one occurrence of a series).
  bool isSeriesOccurrence = false;
  /// The occurrence is the series' first.
  bool isFirstOccurrence = false;
};

/// Owns one libical component (and frees it).
struct ICalComponentDeleter {
  void operator()(icalcomponent* component) const { icalcomponent_free(component); }
};
using ICalComponentPtr = std::unique_ptr<icalcomponent, ICalComponentDeleter>;

/// The component parsed from `text` (a VEVENT, or a VCALENDAR); null for
/// text libical cannot read.
ICalComponentPtr parseComponent(std::string_view text);
/// The first VEVENT of `component` (itself when it is one); null when none.
icalcomponent* firstEvent(icalcomponent* component);
std::string componentText(icalcomponent* component);

/// Time zones named by TZIDs, resolved once per mapping run: libical's
/// builtin zones (from the system's zone data), then VTIMEZONEs the
/// calendar holds. Zones it cannot resolve read as floating.
class ZoneResolver {
 public:
  using VTimezoneLookup = std::function<std::optional<std::string>(const std::string& tzid)>;
  explicit ZoneResolver(VTimezoneLookup lookup = {});
  ~ZoneResolver();
  ZoneResolver(const ZoneResolver&) = delete;
  ZoneResolver& operator=(const ZoneResolver&) = delete;

  /// The zone for `tzid`; null when unknown.
  icaltimezone* zone(const std::string& tzid);
  /// The platform zone for `tzid`, when the zone database knows it.
  std::optional<platform::TimeZone> platformZone(const std::string& tzid);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// The instant of `time` given with `tzid` ("" for none): a DATE is
/// midnight of the system's zone; a floating time is read in the system's
/// zone; a TZID that cannot be resolved counts as floating.
Date instantOfICalTime(icaltimetype time, const std::string& tzid, ZoneResolver& zones);
/// The wall-clock time of `date` in `zone` (nothing: the system's zone,
/// floating); a DATE when `isDate`.
icaltimetype icalTimeOfInstant(Date date, bool isDate, const std::optional<platform::TimeZone>& zone);
/// The libical zone for a platform zone; UTC for GMT/UTC; null when libical
/// does not know it.
icaltimezone* libicalZone(const platform::TimeZone& zone);
/// The TZID parameter of `property`, "" when none.
std::string tzidOf(icalproperty* property);
/// The value text of a RECURRENCE-ID-like time ("20250301T090000Z").
std::string recurrenceIdText(icaltimetype time);

/// What a calendar adds to the mapping of its events.
struct MappingContext {
  Calendar calendar;
  /// The addresses that are the user's own (lowercase, no "mailto:").
  std::vector<std::string> ownAddresses;
  /// For the birthdays calendar: finds the address book holding a contact.
  bool isBirthdays = false;
  std::function<std::optional<std::string>(const std::string& contactUid)> bookOfContact;
};

/// The event a stored VEVENT describes; nothing for one without DTSTART.
/// `origin` fields other than `component` and `uid` are the caller's.
std::optional<Event> eventFromComponent(icalcomponent* vevent, const MappingContext& context, ZoneResolver& zones);

/// Writes the properties of `event` into `vevent` (a stored component to
/// change, or an empty VEVENT), leaving properties the model does not hold
/// as they were. Records the TZIDs written. Throws `platform::Error` for
/// values the calendar cannot store.
void writeEventToComponent(const Event& event, icalcomponent* vevent, std::set<std::string>& tzidsWritten,
                           bool isNew);

/// The VTIMEZONE of libical's builtin zone for `tzid`, with that TZID.
std::optional<std::string> builtinVTimezone(const std::string& tzid);

/// "<calendar uid>/<UID>"; and back, split at the first "/".
std::string itemIdentifier(const std::string& calendarUid, const std::string& uid);
std::optional<std::pair<std::string, std::string>> splitItemIdentifier(const std::string& identifier);

/// A failure a user can read, as thrown by the event store.
[[noreturn]] void throwStoreError(std::string description);

}  // namespace platform::eventkit
