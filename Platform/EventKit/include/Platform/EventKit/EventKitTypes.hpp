#pragma once
// The objects of the event store: sources (accounts), calendars, events and
// what events carry (alarms, structured locations, recurrence rules,
// participants). They are plain values: the store hands out fresh copies,
// a caller changes its copy and saves it back, and a copy that is never
// saved changes nothing.
//
// Numbers kept as integers are the store's codes, listed beside each field;
// readers map codes they do not know to their own "unknown".

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Color/Color.hpp"
#include "Platform/Values/Date.hpp"
#include "Platform/Values/DateComponents.hpp"
#include "Platform/Values/TimeZone.hpp"
#include "Platform/Values/URL.hpp"

namespace platform::eventkit {

/// What a calendar holds: events or reminders.
enum class EntityType : std::int64_t { event = 0, reminder = 1 };

/// The authorization statuses of the store.
enum class AuthorizationStatus : std::int64_t {
  notDetermined = 0,
  restricted = 1,
  denied = 2,
  fullAccess = 3,
  writeOnly = 4,
};

/// Bits of `Calendar::allowedEntityTypes`.
inline constexpr std::int64_t entityMaskEvent = 1;
inline constexpr std::int64_t entityMaskReminder = 2;

/// Bits of `Calendar::supportedEventAvailabilities`.
inline constexpr std::int64_t availabilityMaskBusy = 1;
inline constexpr std::int64_t availabilityMaskFree = 2;
inline constexpr std::int64_t availabilityMaskTentative = 4;
inline constexpr std::int64_t availabilityMaskUnavailable = 8;

/// Where calendars live: the local store, an account, a subscription.
struct Source {
  std::string sourceIdentifier;
  std::string title;
  /// 0 local, 1 exchange, 2 caldav, 3 mobileme, 4 subscribed, 5 birthdays.
  std::int64_t sourceType = 0;
  bool isDelegate = false;
  friend bool operator==(const Source&, const Source&) = default;
};

struct Calendar {
  /// Empty until the calendar is saved for the first time.
  std::string calendarIdentifier;
  std::string title;
  /// Nothing when the stored colour cannot be read as one.
  std::optional<platform::Color> color;
  /// 0 local, 1 caldav, 2 exchange, 3 subscription, 4 birthday.
  std::int64_t type = 0;
  /// The source holding the calendar; nothing when it is gone.
  std::optional<Source> source;
  /// The identifier of the source as stored, also when the source is gone.
  std::string sourceIdentifier;
  /// `entityMaskEvent` and/or `entityMaskReminder`.
  std::int64_t allowedEntityTypes = 0;
  /// `availabilityMask...` bits.
  std::int64_t supportedEventAvailabilities = 0;
  bool allowsContentModifications = false;
  bool isSubscribed = false;
  /// Whether the calendar itself (title, colour, existence) cannot change.
  bool isImmutable = false;

  /// A new, unsaved calendar for `entity`.
  static Calendar forEntityType(EntityType entity);
};

struct GeoLocation {
  double latitude = 0;
  double longitude = 0;
  friend bool operator==(const GeoLocation&, const GeoLocation&) = default;
};

struct StructuredLocation {
  std::optional<std::string> title;
  std::optional<GeoLocation> geoLocation;
  /// Metres; 0 lets the store choose.
  double radius = 0;
  friend bool operator==(const StructuredLocation&, const StructuredLocation&) = default;
};

struct Alarm {
  /// Set for an alarm at a fixed instant; otherwise the alarm is relative.
  std::optional<Date> absoluteDate;
  /// Seconds from the item's time (negative: before it).
  double relativeOffset = 0;
  /// 0 none, 1 enter, 2 leave.
  std::int64_t proximity = 0;
  std::optional<StructuredLocation> structuredLocation;
  /// 0 display, 1 audio, 2 procedure, 3 email.
  std::int64_t type = 0;
  std::optional<std::string> emailAddress;
  std::optional<std::string> soundName;
  friend bool operator==(const Alarm&, const Alarm&) = default;
};

struct RecurrenceDayOfWeek {
  /// 1 Sunday ... 7 Saturday.
  std::int64_t dayOfWeek = 0;
  /// 0 every week; otherwise which week of the period (negative: from the end).
  std::int64_t weekNumber = 0;
  friend bool operator==(const RecurrenceDayOfWeek&, const RecurrenceDayOfWeek&) = default;
};

struct RecurrenceEnd {
  std::optional<Date> endDate;
  /// 0 when the end is a date.
  std::int64_t occurrenceCount = 0;
  friend bool operator==(const RecurrenceEnd&, const RecurrenceEnd&) = default;
};

struct RecurrenceRule {
  std::string calendarIdentifier = "gregorian";
  /// 0 daily, 1 weekly, 2 monthly, 3 yearly.
  std::int64_t frequency = 0;
  std::int64_t interval = 1;
  /// 1 Sunday ... 7 Saturday; 0 when the rule names none.
  std::int64_t firstDayOfWeek = 0;
  std::vector<RecurrenceDayOfWeek> daysOfTheWeek;
  std::optional<std::vector<std::int64_t>> daysOfTheMonth;
  std::optional<std::vector<std::int64_t>> daysOfTheYear;
  std::optional<std::vector<std::int64_t>> weeksOfTheYear;
  std::optional<std::vector<std::int64_t>> monthsOfTheYear;
  std::optional<std::vector<std::int64_t>> setPositions;
  /// Nothing: the rule never ends.
  std::optional<RecurrenceEnd> end;
  friend bool operator==(const RecurrenceRule&, const RecurrenceRule&) = default;
};

struct Participant {
  std::optional<std::string> name;
  /// The participant's address as a URL ("mailto:...").
  std::string url;
  /// 0 unknown, 1 pending, 2 accepted, 3 declined, 4 tentative,
  /// 5 delegated, 6 completed, 7 in process.
  std::int64_t participantStatus = 0;
  /// 0 unknown, 1 required, 2 optional, 3 chair, 4 non-participant.
  std::int64_t participantRole = 0;
  /// 0 unknown, 1 person, 2 room, 3 resource, 4 group.
  std::int64_t participantType = 0;
  bool isCurrentUser = false;
  friend bool operator==(const Participant&, const Participant&) = default;
};

/// Event availabilities.
enum EventAvailability : std::int64_t {
  eventAvailabilityNotSupported = -1,
  eventAvailabilityBusy = 0,
  eventAvailabilityFree = 1,
  eventAvailabilityTentative = 2,
  eventAvailabilityUnavailable = 3,
};

/// Event statuses.
enum EventStatus : std::int64_t {
  eventStatusNone = 0,
  eventStatusConfirmed = 1,
  eventStatusTentative = 2,
  eventStatusCanceled = 3,
};

/// What a save or removal of one occurrence of a recurring event reaches.
enum class Span : std::int64_t { thisEvent = 0, futureEvents = 1 };

/// Where a stored event came from; filled by the store, opaque to callers.
struct EventOrigin;

/// One event, or one occurrence of a recurring event.
struct Event {
  /// Set once stored: identifies the event (a series' occurrences share it).
  std::optional<std::string> eventIdentifier;
  /// Set once stored; shared by the occurrences of a series.
  std::string calendarItemIdentifier;
  std::optional<std::string> calendarItemExternalIdentifier;
  /// The calendar the event belongs to; setting another moves it on save.
  std::optional<Calendar> calendar;
  std::optional<std::string> title;
  std::optional<Date> startDate;
  /// For an all-day event the last second of its last day.
  std::optional<Date> endDate;
  bool isAllDay = false;
  /// Nothing for a floating event (wall-clock times in whatever zone the
  /// reader is in) and for all-day events.
  std::optional<platform::TimeZone> timeZone;
  std::optional<std::string> location;
  std::optional<StructuredLocation> structuredLocation;
  std::optional<std::string> notes;
  std::optional<platform::URL> url;
  std::optional<Date> creationDate;
  std::optional<Date> lastModifiedDate;
  std::int64_t availability = eventAvailabilityBusy;
  std::int64_t status = eventStatusNone;
  /// This occurrence was changed apart from its series.
  bool isDetached = false;
  /// The original start of this occurrence (for a single event, its start).
  std::optional<Date> occurrenceDate;
  std::optional<std::string> birthdayContactIdentifier;
  std::optional<Participant> organizer;
  std::vector<Participant> attendees;
  std::vector<Alarm> alarms;
  std::vector<RecurrenceRule> recurrenceRules;

  /// Nothing for an event not yet saved.
  std::shared_ptr<const EventOrigin> origin;
};


/// Where a stored reminder came from; filled by the store, opaque to callers.
struct ReminderOrigin;

/// One reminder: a task of a task list.
class Reminder {
 public:
  /// Set once stored: the list's identifier, "/" and the task's UID.
  std::string calendarItemIdentifier;
  std::optional<std::string> calendarItemExternalIdentifier;
  /// The list the reminder belongs to; setting another moves it on save.
  std::optional<Calendar> calendar;
  std::optional<std::string> title;
  std::optional<std::string> location;
  std::optional<std::string> notes;
  std::optional<platform::URL> url;
  std::optional<Date> creationDate;
  std::optional<Date> lastModifiedDate;
  /// The stored numbers, never converted between zones: a date alone, a
  /// wall-clock time with its zone, or a floating wall-clock time.
  std::optional<DateComponents> startDateComponents;
  std::optional<DateComponents> dueDateComponents;
  /// 0 none, 1 highest ... 9 lowest.
  std::int64_t priority = 0;
  /// Relative alarms count from the due date.
  std::vector<Alarm> alarms;
  std::vector<RecurrenceRule> recurrenceRules;

  /// The completion flag and date move together: marking the reminder
  /// completed stamps the current time when no completion date is set, and
  /// marking it incomplete clears the date; setting a date marks it
  /// completed, and clearing the date marks it incomplete.
  bool isCompleted() const { return completed_; }
  const std::optional<Date>& completionDate() const { return completionDate_; }
  void setCompleted(bool completed);
  void setCompletionDate(std::optional<Date> date);
  /// Both exactly as a stored task holds them (for the store's reading).
  void setStoredCompletion(bool completed, std::optional<Date> date) {
    completed_ = completed;
    completionDate_ = date;
  }

  /// Nothing for a reminder not yet saved.
  std::shared_ptr<const ReminderOrigin> origin;

 private:
  bool completed_ = false;
  std::optional<Date> completionDate_;
};

}  // namespace platform::eventkit
