#pragma once
// VTODO ⇄ Reminder. Each property of the model goes to its iCalendar
// property (SUMMARY, LOCATION, DESCRIPTION, URL, CREATED, LAST-MODIFIED,
// PRIORITY, DTSTART, DUE, COMPLETED, STATUS, PERCENT-COMPLETE, VALARM,
// RRULE); what iCalendar cannot say goes to X-TOVEL- parameters or
// properties. Private to the module: libical types appear here.

#include <libical/ical.h>

#include <optional>
#include <set>
#include <string>

#include "ICalTime.hpp"
#include "Platform/EventKit/EventKitTypes.hpp"

namespace platform::eventkit {

/// Where a stored reminder came from.
struct ReminderOrigin {
  /// The task list's ESource uid and the task's UID.
  std::string listUid;
  std::string uid;
  /// The VTODO as stored.
  std::string component;
};

/// The first VTODO of `component` (itself when it is one); null when none.
icalcomponent* firstTask(icalcomponent* component);

/// The reminder a stored VTODO describes. Its identifier is made of
/// `listUid` and the UID; `calendar` and `origin` are left to the caller.
/// Start and due are the components' own numbers (a date, a wall-clock
/// time with its zone, or a floating one); a DUE given as DTSTART plus
/// DURATION counts as that sum; a start written only because a recurring
/// reminder needs one reads back as none. Completed is a COMPLETED property
/// or STATUS:COMPLETED (PERCENT-COMPLETE alone is not).
Reminder reminderFromTask(const icalcomponent* vtodo, const std::string& listUid, const TimeZoneResolver& timeZones);

/// Writes the properties of `reminder` into `vtodo` (a stored task to
/// change, or an empty VTODO), leaving properties the model does not hold
/// as they were. Completion writes COMPLETED, STATUS and PERCENT-COMPLETE
/// together. A recurring reminder without a start gets DTSTART equal to DUE,
/// marked so it reads back as none. Records the TZIDs written. Throws
/// `platform::Error` for values a task list cannot store.
void writeReminderToTask(const Reminder& reminder, icalcomponent* vtodo, std::set<std::string>& tzidsWritten,
                         bool isNew);

}  // namespace platform::eventkit
