#pragma once
// The event store: the user's calendars, events, task lists and reminders
// as the system's calendar service (Evolution Data Server) holds them, or as
// an installed component store holds them in tests. One `EventStore` object
// serves one owner; all objects share the process's connection to the
// service.
//
// Every call runs synchronously on the caller's thread (the connection's
// own thread does the talking); a store object is used by one thread at a
// time. Failures of the service are thrown as `platform::Error` whose
// localized description says what failed.

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/EventKit/EventKitTypes.hpp"

namespace platform::eventkit {

class EventStore {
 public:
  using AccessCompletion = std::function<void(bool granted, std::exception_ptr error)>;
  using ChangeHandler = std::function<void()>;

  EventStore();
  ~EventStore();
  EventStore(const EventStore&) = delete;
  EventStore& operator=(const EventStore&) = delete;

  /// The permission provider's status for `entity`, or restricted when the
  /// calendar service cannot answer (no session bus, or its registry is
  /// neither running nor startable). Known without starting the service.
  static AuthorizationStatus authorizationStatus(EntityType entity);

  /// Asks the user (through the permission provider) for full access to
  /// events, write-only access to events, or full access to reminders.
  /// While the status is restricted the completion runs at once, refused.
  /// The completion may run on any thread.
  void requestFullAccessToEvents(AccessCompletion completion);
  void requestWriteOnlyAccessToEvents(AccessCompletion completion);
  void requestFullAccessToReminders(AccessCompletion completion);

  /// Drops what the store object cached; later calls read afresh.
  void reset();

  std::vector<Source> sources();
  std::optional<Source> sourceWithIdentifier(const std::string& identifier);

  std::vector<Calendar> calendarsForEntityType(EntityType entity);
  std::optional<Calendar> calendarWithIdentifier(const std::string& identifier);
  /// The registry's default calendar when it is writable, else nothing.
  std::optional<Calendar> defaultCalendarForNewEvents();
  std::optional<Calendar> defaultCalendarForNewReminders();

  /// Creates `calendar` when it has no identifier yet (filling it in), else
  /// writes its title and colour. Throws when the service refuses.
  void saveCalendar(Calendar& calendar, bool commit);
  void removeCalendar(const Calendar& calendar, bool commit);

  /// A new, unsaved event.
  Event newEvent();

  /// The occurrences of events in `calendars` (all event calendars when
  /// nothing) that start before `end` and end after `start` (an occurrence
  /// of no length: that starts in [start, end)), sorted by start date, then
  /// by calendar-item identifier in code-point order; at most `limit` of
  /// them. `truncated` tells that more matched.
  struct EventsPage {
    std::vector<Event> events;
    bool truncated = false;
  };
  EventsPage events(Date start, Date end, const std::optional<std::vector<Calendar>>& calendars, std::size_t limit);

  /// The event with `identifier` (calendar UID, "/", item UID); for a
  /// recurring event its first occurrence. Nothing when none exists.
  std::optional<Event> eventWithIdentifier(const std::string& identifier);
  /// The occurrence of the event `identifier` whose original start lies
  /// within half a second of `occurrenceDate`, also when it was moved to
  /// another time. Nothing when none exists.
  std::optional<Event> occurrenceWithIdentifier(const std::string& identifier, Date occurrenceDate);

  /// Writes `event` (a new one, or a changed copy of a stored one) with
  /// `span`; fills in its identifiers. Throws when the service refuses.
  void saveEvent(Event& event, Span span, bool commit);
  void removeEvent(const Event& event, Span span, bool commit);

  // Reminders: the tasks of the task lists.

  /// A new, unsaved reminder.
  Reminder newReminder();

  /// The reminder with `identifier` (list identifier, "/", task UID).
  /// Nothing when none exists, also when the identifier names an event.
  std::optional<Reminder> reminderWithIdentifier(const std::string& identifier);

  /// Writes `reminder` (a new one, or a changed copy of a stored one); a
  /// changed list moves it (created in the new list, then removed from the
  /// old; nothing is lost when either step fails). Fills in its identifiers
  /// and dates. Throws when the service refuses.
  void saveReminder(Reminder& reminder, bool commit);
  void removeReminder(const Reminder& reminder, bool commit);

  /// Which reminders a fetch selects; make one with the functions below.
  struct ReminderPredicate {
    enum class Kind { all, completed, incomplete };
    Kind kind = Kind::all;
    /// Completed: the completion date's bounds; incomplete: the due date's
    /// (a start keeps due dates at or after it, an end those before it; an
    /// undated reminder drops out once either is given).
    std::optional<Date> start;
    std::optional<Date> end;
    /// The task lists searched; nothing: all of them.
    std::optional<std::vector<Calendar>> calendars;
    /// A due range the caller keeps to afterwards, for the kinds whose own
    /// bounds are not due dates: the service is asked only for reminders that
    /// may be due in [start, end) (an open end stays open), so that it sends
    /// fewer. It does not filter: reminders due outside it may still come.
    std::optional<Date> narrowingDueStart;
    std::optional<Date> narrowingDueEnd;
  };
  static ReminderPredicate predicateForReminders(std::optional<std::vector<Calendar>> calendars);
  static ReminderPredicate predicateForCompletedReminders(std::optional<Date> completionStart,
                                                          std::optional<Date> completionEnd,
                                                          std::optional<std::vector<Calendar>> calendars);
  static ReminderPredicate predicateForIncompleteReminders(std::optional<Date> dueStart, std::optional<Date> dueEnd,
                                                           std::optional<std::vector<Calendar>> calendars);

  /// Fetches the reminders `predicate` selects on a worker of the store and
  /// calls `completion` there with them (a list that disappears meanwhile
  /// contributes none). Never cancelled; the completion always runs once.
  /// A floating or date-only due date is read in the current zone.
  using RemindersCompletion = std::function<void(std::vector<Reminder> reminders)>;
  void fetchReminders(const ReminderPredicate& predicate, RemindersCompletion completion);

  /// Calls `handler` (on any thread) after any change of the calendars,
  /// events, task lists or reminders, made here or by another program.
  /// Kept for the store's life.
  void onChange(ChangeHandler handler);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform::eventkit
