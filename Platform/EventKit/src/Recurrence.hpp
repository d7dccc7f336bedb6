#pragma once
// Recurring events on libical components: a series is one UID in one
// calendar (the master VEVENT/VTODO with its RRULEs, RDATEs and EXDATEs, and
// the detached RECURRENCE-ID instances). This file expands series into
// occurrences, merges many series in the store's order, turns the spans of
// a change ("this event", "future events") into the components to write,
// and converts rules between `RecurrenceRule` and libical's rule.
// Private to Platform/EventKit.
//
// Expansion is lazy: each series is a cursor over its rules, the cursors
// sit in a heap, and expansion stops after limit+1 occurrences, so work and
// memory follow the limit, not the range. Rules of daily or longer
// frequency run on libical's recurrence iterator, skipped ahead to the
// range with icalrecur_iterator_set_start from the start of an interval
// period (where it keeps the rule's rhythm); secondly, minutely and hourly
// rules are stepped here (DTSTART plus whole intervals, filtered by the BY
// parts), because libical's iterator loses their time of day when it skips
// ahead and breaks their rhythm when a BY part skips a candidate.
// How the work of one occurrence is bounded:
// - libical's UNTIL is clamped to the range's end, so no step runs past
//   it; daily rules run in windows of `recurrenceWindowSteps` days (a new
//   iterator each) and give up after `recurrenceWindowBudget` windows in a
//   row without an occurrence or `recurrenceWindowTotalBudget` in all;
// - a rule whose months and days of the month name no existing day (the
//   30th of February) is not handed to libical, which would search every
//   year up to its last one;
// - the shorter rules jump over a month, day, hour or minute their BY parts
//   refuse, and look at no more than 4,000,000 candidates per occurrence;
// - COUNT is counted here, not by libical: a rule without BY parts and of
//   weekly or shorter frequency knows its last occurrence by arithmetic and
//   starts at the range; any other counted rule is counted from DTSTART up
//   to the range. Secondly, minutely and hourly rules count whole days at
//   once (a day's instances depend only on where its first candidate falls),
//   so their work follows the days before the range. Longer rules walk
//   libical's iterator; how far a walk came is kept for the process (the
//   last instance once the count is used up, else a period start and the
//   instances before it), so a rule is walked from DTSTART once and later
//   queries go on from there. One query walks at most
//   `recurrenceCountedWalkBudget` instances; past that (only rules expanded
//   into many instances a day for decades) it starts at the range without
//   the count, and the next query goes on counting where it stopped.
// DTSTART is always the first occurrence, also when the rule does not
// match it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ICalTime.hpp"
#include "Platform/EventKit/EventKitTypes.hpp"

namespace platform::eventkit {

inline constexpr std::int64_t recurrenceWindowSteps = 4096;
inline constexpr std::int64_t recurrenceWindowBudget = 64;
inline constexpr std::int64_t recurrenceWindowTotalBudget = 1024;
inline constexpr std::int64_t recurrenceCountedSkipBudget = 200000;
inline constexpr std::int64_t recurrenceCountedWalkBudget = 1000000;

/// The domain of the errors thrown here (code 1: a rule libical cannot
/// hold; code 2: a change the series cannot take).
inline constexpr std::string_view recurrenceErrorDomain = "TovelEventKitRecurrenceErrorDomain";

/// One UID in one calendar. Every component of the UID belongs in it (the
/// master and all detached instances, also those outside a queried range):
/// a missing detached instance shows its original occurrence instead.
struct Series {
  std::string calendarIdentifier;
  std::string uid;
  /// The VEVENT/VTODO without RECURRENCE-ID; null when only detached
  /// instances are known.
  ICalComponentPtr master;
  /// The components with a RECURRENCE-ID.
  std::vector<ICalComponentPtr> detached;
  /// Zones of TZIDs that are no IANA names (may be empty).
  TimeZoneResolver timeZones;

  /// "<calendar identifier>/<uid>": the calendar-item identifier shared by
  /// every occurrence of the series.
  std::string itemIdentifier() const { return calendarIdentifier + "/" + uid; }
};

/// Groups VEVENT/VTODO components (or VCALENDARs holding them; their
/// VTIMEZONEs are not kept here) of one calendar by UID, in the order the
/// UIDs first appear. Components without a UID are dropped; of two masters
/// of one UID the first is kept.
std::vector<Series> groupSeries(const std::string& calendarIdentifier, std::vector<ICalComponentPtr> components,
                                const TimeZoneResolver& timeZones);

/// Whether `master` repeats (has an RRULE or RDATE).
bool isRecurring(const icalcomponent* master);

/// One occurrence of a series.
struct Occurrence {
  const Series* series = nullptr;
  /// What describes it: the master, or the detached instance.
  const icalcomponent* component = nullptr;
  Date start;
  Date end;
  /// The RECURRENCE-ID instant; for an occurrence of the master its
  /// original start (for a single event, its start).
  Date recurrenceId;
  bool detached = false;
  /// The start is a date (an all-day occurrence).
  bool isAllDay = false;
};

/// The occurrences of every series that start before `end` and end after
/// `start` (a zero-length one: that starts in [start, end)), ordered by
/// start, then by item identifier in code-point order, then by recurrence
/// id; at most limit+1 of them (more than `limit` means truncated).
/// Detached instances replace the occurrence they override (also when
/// moved into or out of the range), EXDATEs drop occurrences, RDATEs add
/// them. Components without DTSTART are not listed; without DTEND/DUE or
/// DURATION they last one day (dates) or no time (date-times).
/// The occurrences point into `series`, which must outlive them.
std::vector<Occurrence> expandMerged(const std::vector<Series>& series, Date start, Date end, std::size_t limit);
/// The same over series held elsewhere.
std::vector<Occurrence> expandMerged(const std::vector<const Series*>& series, Date start, Date end,
                                     std::size_t limit);

/// The series' first occurrence (what an identifier lookup shows).
std::optional<Occurrence> firstOccurrence(const Series& series);

/// The occurrence whose recurrence id lies within `tolerance` seconds of
/// `recurrenceId`, when the series has one.
std::optional<Occurrence> occurrenceWithRecurrenceId(const Series& series, Date recurrenceId,
                                                     double tolerance = 0.5);

/// A store's removal of one component: the whole UID when `recurrenceId`
/// is empty, else the detached instance (its RECURRENCE-ID value text, see
/// `recurrenceIdText`).
struct ComponentRemoval {
  std::string uid;
  std::string recurrenceId;
  friend bool operator==(const ComponentRemoval&, const ComponentRemoval&) = default;
};

/// What a span change writes, in this order: `create` (the components of a
/// new UID: its master first, then its detached instances; written
/// together), then `modify` (masters and detached instances of existing
/// UIDs; a detached instance is written with the this-instance scope and is
/// created when it does not exist yet), then `remove`. A store that fails
/// after writing `create` removes the new UID again.
struct SeriesChange {
  std::vector<ICalComponentPtr> create;
  std::vector<ICalComponentPtr> modify;
  std::vector<ComponentRemoval> remove;
  /// The UID `create` introduces ("" when none).
  std::string createdUid;
};

/// "This event" removal: an EXDATE for the occurrence on the master (and
/// the removal of its detached instance). A series that does not repeat,
/// or that has no master, loses the component itself.
SeriesChange excludeOccurrence(const Series& series, Date recurrenceId);

/// "This event" change: `changed` (the occurrence as it should be, a
/// VEVENT/VTODO built by the caller) becomes the detached instance of the
/// occurrence `recurrenceId`: it takes the series' UID and the
/// RECURRENCE-ID (in the form of the master's DTSTART) and loses RRULE,
/// RDATE and EXDATE.
SeriesChange detachOccurrence(const Series& series, Date recurrenceId, ICalComponentPtr changed);

/// "Future events" change from the occurrence `recurrenceId`: `changed`
/// (the occurrence as it should be, with the rules it should repeat by)
/// becomes the master of a new series `newUid` starting there; when its
/// RRULE is the master's own, a COUNT is shared out (the new series gets
/// what remains, the old keeps the count before) and an UNTIL stays. The
/// detached instances, EXDATEs and RDATEs at or after the occurrence move
/// to the new UID (shifted as the start moved); the old master ends just
/// before the occurrence (UNTIL in DTSTART's value type: a DATE for all-day,
/// else UTC). From the first occurrence it changes the whole series
/// instead (no new UID, `newUid` unused). An empty `newUid` gets a fresh
/// one when a split is needed (`createdUid` names it). Throws when the
/// series has no master, or when `newUid` is the series' own.
SeriesChange splitSeries(const Series& series, Date recurrenceId, ICalComponentPtr changed,
                         const std::string& newUid);

/// "Future events" removal from the occurrence `recurrenceId`: the master
/// ends before it, and its detached instances, EXDATEs and RDATEs at or
/// after it go; from the first occurrence the whole UID goes.
SeriesChange endSeriesBefore(const Series& series, Date recurrenceId);

/// libical's rule for `rule` on a series whose DTSTART has `startAnchor`:
/// UNTIL a DATE for all-day series, else UTC. Values libical cannot hold
/// (INTERVAL above 32767, COUNT above 2^31-1, more distinct BY values than
/// its arrays take, an UNTIL year outside 1-9999) throw a `platform::Error`
/// naming the value, never truncated; a `dayOfWeek` outside 1-7 (or a week
/// number outside -53...53) throws "Recurrence weekday or week number is
/// invalid.".
icalrecurrencetype icalRecurrenceFromRule(const RecurrenceRule& rule, const TimeAnchor& startAnchor);

/// The rule a libical rule describes, for a series whose DTSTART has
/// `startAnchor` (a DATE UNTIL is the start of that day). Frequencies
/// shorter than a day read as daily. Nothing for a rule without frequency.
std::optional<RecurrenceRule> ruleFromICalRecurrence(const icalrecurrencetype& recurrence,
                                                     const TimeAnchor& startAnchor);

/// The RRULEs of `component` as rules.
std::vector<RecurrenceRule> rulesOfComponent(const icalcomponent* component, const TimeZoneResolver& timeZones);

/// Replaces the RRULEs of `component` with `rules` (none: the component no
/// longer repeats by rule); throws as `icalRecurrenceFromRule`.
void setRulesOfComponent(icalcomponent* component, const std::vector<RecurrenceRule>& rules,
                         const TimeAnchor& startAnchor);

}  // namespace platform::eventkit
