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
// memory follow the limit, not the range. Rules are expanded here, at every
// frequency, by RFC 5545 3.3.10 (libical only reads and writes them): the
// rule's interval periods (years, months, weeks from WKST, days, hours,
// minutes or seconds, counted in whole intervals from DTSTART's) each hold
// the days and times their BY parts expand to, narrowed by the parts that
// limit at that frequency; BYSETPOS picks positions of that set; what the
// rule leaves open comes from DTSTART; days that do not exist (the 30th of
// February) are no instances. Periods are found by arithmetic, so a rule
// without COUNT starts at the period holding the range's start, and a
// period's set is built only when the expansion reaches it. Times are
// wall-clock fields of DTSTART's zone, turned into instants last.
// DTSTART is always the first occurrence, also when the rule does not
// match it, and the first of a COUNT.
// How the work of one occurrence is bounded:
// - UNTIL is clamped to a little after the range's end, so no period past
//   it is built;
// - a run of empty periods as long as one turn of the calendar's 400-year
//   cycle (`recurrenceCycleDays`: 400 years, 4,800 months, 20,871 weeks or
//   146,097 days, after which a rule's periods repeat with their weekdays)
//   ends the rule, since whatever has not come by then never does; hourly,
//   minutely and secondly rules end after 400 years without an instance;
// - a rule that can have no instance ends at once: months and days of the
//   month that name no existing day (the 30th of February), BY values no
//   calendar holds, BYSETPOS positions past any period's set, or hours and
//   minutes a shorter rule's periods never start at;
// - at the shorter frequencies limiting parts jump over the months, days,
//   hours and minutes they refuse (a daily rule over the months it
//   refuses), and one occurrence examines at most
//   `recurrenceWorkPerOccurrence` periods;
// - COUNT: a rule with one instance per period at DTSTART's offset (such
//   as a daily, weekly or shorter one without BY parts) knows its last by
//   arithmetic and starts at the range; any other counted rule is counted
//   from DTSTART up to the period holding the range's start, a whole
//   period at a time (secondly, minutely and hourly rules a whole day at a
//   time: a day's instances depend only on where its first period falls),
//   and the instances of that period before the range are counted, not
//   listed. How far a walk came is kept for the process (the last instance
//   once the count is used up, else a period and the instances before it),
//   so a rule is walked from DTSTART once and later queries go on from
//   there. One query walks at most `recurrenceCountedWalkBudget` periods or
//   days; past that it starts at the range without the count, and the next
//   query goes on counting where it stopped.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ICalTime.hpp"
#include "Platform/EventKit/EventKitTypes.hpp"

namespace platform::eventkit {

inline constexpr std::int64_t recurrenceCycleDays = 146097;
inline constexpr std::int64_t recurrenceWorkPerOccurrence = 4000000;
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

/// The times of one rule on a series starting at `start`, as the expansion
/// lists them: DTSTART first (whether or not the rule matches it), then the
/// rule's instances after it; those with wall-clock fields (in the start's
/// zone and form) in [`from`, `to`), at most `limit`.
std::vector<icaltimetype> ruleTimes(const icalrecurrencetype& rule, const AnchoredTime& start, Date from, Date to,
                                    std::size_t limit);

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
