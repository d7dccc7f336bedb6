#pragma once
// The reminder store: the one place through which the reminders methods
// reach the user's reminder lists (the calendar service's task lists) and
// reminders (their tasks). An actor owning one event store for the process;
// it serialises every operation on it, remembers an access grant obtained in
// this process and reports the store's changes (its own and other
// programs') as the coalesced "notify:reminders:changed" event.
//
//   auto& store = ReminderStoreService::shared();
//   RemindersResultDTO page = co_await store->reminders(query);
//
// Every operation but `requestAccess` first requires full access (a
// remembered grant stands in while the platform has not decided); reminders
// know no other level. Failures are personal-data errors
// ("[TOVEL_PERSONAL_DATA_ERROR:<code>] ..."); a failed save or removal is
// SAVE_FAILED followed by the failure's localized description. The access
// request passes the platform's own error on unchanged.
//
// Inputs are taken by reference: await the call while they live.
//
// The event store's calls block while the calendar service answers, so the
// actor's jobs run on a serial queue of their own, off the task pool. The
// query's fetch runs on a worker of the event store, leaving the actor free
// meanwhile.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Concurrency/Actor.hpp"
#include "Platform/Concurrency/Async.hpp"
#include "Platform/EventKit/EventKitTypes.hpp"
#include "TovelRuntimeCore/Methods/Calendar/CalendarInputs.hpp"
#include "TovelRuntimeCore/Methods/Calendar/CalendarRecords.hpp"
#include "TovelRuntimeCore/Methods/Calendar/EventKitAccess.hpp"
#include "TovelRuntimeCore/Methods/Calendar/ReminderInputs.hpp"
#include "TovelRuntimeCore/Methods/Calendar/ReminderRecords.hpp"

namespace platform::eventkit {
class EventStore;
}

namespace tovel {

/// The options of a reminder query.
struct ReminderQueryInput {
  /// The lists searched; nothing: all of them.
  std::optional<std::vector<std::string>> calendarIds;
  /// Nothing: completed and incomplete ones.
  std::optional<bool> completed;
  /// RFC 3339 instants bounding the due date.
  std::optional<std::string> dueStart;
  std::optional<std::string> dueEnd;
  /// 1 to 1000.
  std::int64_t limit = 0;
};

class ReminderStoreService : public platform::Actor {
 public:
  /// The process's store, created on first use and never released.
  static const std::shared_ptr<ReminderStoreService>& shared();

  /// A store of its own (tests; the methods use `shared()`), observing its
  /// event store's changes from the start.
  static std::shared_ptr<ReminderStoreService> make();

  ReminderStoreService();
  ~ReminderStoreService() override;

  // Access and reminder lists.

  /// Asks for full access to reminders and answers the access name
  /// afterwards. A grant is remembered and drops what the event store
  /// cached; a refusal changes nothing.
  platform::Async<std::string> requestAccess();
  /// The access name for reminders, with the remembered grant; no gate.
  platform::Async<std::string> accessStatusName();
  /// The sources, by title (localized, case-insensitive), ties by identifier.
  platform::Async<std::vector<CalendarSourceDTO>> sources();
  /// The reminder lists, ordered as the sources.
  platform::Async<std::vector<CalendarDTO>> calendars();
  /// The default list for new reminders; NOT_FOUND when there is none.
  platform::Async<CalendarDTO> defaultCalendar();
  platform::Async<CalendarDTO> createCalendar(const CalendarInput& input);
  platform::Async<CalendarDTO> updateCalendar(std::string id, std::optional<std::string> title,
                                              std::optional<std::string> color);
  platform::Async<void> deleteCalendar(std::string id);

  // Reminders.

  /// The reminders of the lists named (all when nothing), filtered by
  /// completion and due date, ordered by due date (undated last), title
  /// (localized, case-insensitive) and identifier; at most `limit`.
  platform::Async<RemindersResultDTO> reminders(const ReminderQueryInput& input);
  platform::Async<ReminderDTO> reminder(std::string reference);
  platform::Async<ReminderDTO> createReminder(const ReminderCreateInput& input);
  platform::Async<ReminderDTO> updateReminder(const ReminderUpdateInput& input);
  platform::Async<void> deleteReminder(std::string reference);

  // Steps that run isolated to the store (call them from code isolated to
  // it: the store's own operations, or an `Async` function whose first
  // parameter is the store).

  /// The event store.
  platform::eventkit::EventStore& eventStore();
  /// Whether the last access request of this process was granted.
  std::optional<EventKitAccessGrantedByRequest> accessGrantedByRequest() const;

  /// The reminder lists named by `ids`, in the event store's order; nothing
  /// when `ids` is nothing. NOT_FOUND when one of them names none.
  std::optional<std::vector<platform::eventkit::Calendar>> calendars(
      const std::optional<std::vector<std::string>>& ids);
  /// The reminder `reference` names; INVALID_REFERENCE or NOT_FOUND.
  platform::eventkit::Reminder findReminder(std::string_view reference);
  /// Writes a new reminder's input into `reminder`; checks meaning and list.
  void apply(const ReminderCreateInput& input, platform::eventkit::Reminder& reminder);
  /// Writes a patch into a stored reminder's copy.
  void applyPatch(const ReminderUpdateInput& input, platform::eventkit::Reminder& reminder);

  /// Earlier due date first (none last); then the title, localized and
  /// case-insensitive; then the identifier in code points.
  static bool reminderPrecedes(const ReminderSnapshot& first, const ReminderSnapshot& second);

 private:
  void observeChanges();

  std::unique_ptr<platform::eventkit::EventStore> store_;
  std::optional<EventKitAccessGrantedByRequest> accessGrantedByRequest_;
};

}  // namespace tovel
