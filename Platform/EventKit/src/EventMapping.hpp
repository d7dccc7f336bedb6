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

#include "ICalTime.hpp"
#include "Platform/EventKit/EventKitTypes.hpp"
#include "Recurrence.hpp"

namespace platform::eventkit {

/// Where a stored event came from.
struct EventOrigin {
  /// The occurrence's original start (its RECURRENCE-ID instant).
  Date recurrenceInstant;
  /// The calendar's ESource uid and the object's UID.
  std::string calendarUid;
  std::string uid;
  /// The VEVENT as stored (a master, a single event or a detached instance).
  std::string component;
  /// The object recurs (the event is one occurrence of a series).
  bool isSeriesOccurrence = false;
  /// The occurrence is the series' first.
  bool isFirstOccurrence = false;
};

/// The first VEVENT of `component` (itself when it is one); null when none.
icalcomponent* firstEvent(icalcomponent* component);
/// The TZID parameter of `property`, "" when none.
std::string tzidOf(const icalproperty* property);

/// What a calendar adds to the mapping of its events.
struct MappingContext {
  Calendar calendar;
  /// The addresses that are the user's own (lowercase, no "mailto:").
  std::vector<std::string> ownAddresses;
  /// For the birthdays calendar: finds the address book holding a contact.
  bool isBirthdays = false;
  std::function<std::optional<std::string>(const std::string& contactUid)> bookOfContact;
};

/// The event of one occurrence (its component's properties, the
/// occurrence's times); identifiers from the series' calendar and UID.
/// `origin` is left to the caller.
Event eventFromOccurrence(const Occurrence& occurrence, const MappingContext& context);

/// Writes the properties of `event` into `vevent` (a stored component to
/// change, or an empty VEVENT), leaving properties the model does not hold
/// as they were; with `withRules`, its RRULEs too. Records the TZIDs
/// written. Throws `platform::Error` for values a calendar cannot store.
void writeEventToComponent(const Event& event, icalcomponent* vevent, std::set<std::string>& tzidsWritten,
                           bool isNew, bool withRules);

/// Every TZID named in `component` and its subcomponents.
void collectTzids(const icalcomponent* component, std::set<std::string>& tzids);

/// "<calendar uid>/<UID>"; and back, split at the first "/".
std::string itemIdentifier(const std::string& calendarUid, const std::string& uid);
std::optional<std::pair<std::string, std::string>> splitItemIdentifier(const std::string& identifier);

/// A failure a user can read, as thrown by the event store.
[[noreturn]] void throwStoreError(std::string description);

}  // namespace platform::eventkit
