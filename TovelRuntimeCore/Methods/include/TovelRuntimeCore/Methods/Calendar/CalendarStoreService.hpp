#pragma once
// The calendar store: the one place through which the calendar methods reach
// the user's calendars and events. An actor owning one event store for the
// process; it serialises every operation on it, remembers an access grant
// obtained in this process and reports the store's changes (its own and
// other programs') as the coalesced "notify:calendar:changed" event.
//
//   auto& store = CalendarStoreService::shared();
//   std::vector<CalendarDTO> calendars = co_await store->calendars();
//
// Every operation but `requestAccess` and `createEvent` first requires full
// access (a remembered grant stands in while the platform has not decided);
// `createEvent` also accepts write-only access, then only into the default
// calendar and without a reference back. Failures are personal-data errors
// ("[TOVEL_PERSONAL_DATA_ERROR:<code>] ..."); a failed save or removal is
// SAVE_FAILED followed by the failure's localized description. The access
// request passes the platform's own error on unchanged.
//
// Inputs are taken by reference: await the call while they live.
//
// The event store's calls block while the calendar service answers, so the
// actor's jobs run on a serial queue of their own, off the task pool.

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Concurrency/Actor.hpp"
#include "Platform/Concurrency/Async.hpp"
#include "Platform/EventKit/EventKitTypes.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Calendar/CalendarEventRecords.hpp"
#include "TovelRuntimeCore/Methods/Calendar/CalendarInputs.hpp"
#include "TovelRuntimeCore/Methods/Calendar/CalendarItemReference.hpp"
#include "TovelRuntimeCore/Methods/Calendar/CalendarRecords.hpp"
#include "TovelRuntimeCore/Methods/Calendar/EventKitAccess.hpp"

namespace platform::eventkit {
class EventStore;
}

namespace tovel {

class CalendarStoreService : public platform::Actor {
 public:
  /// The process's store, created on first use and never released.
  static const std::shared_ptr<CalendarStoreService>& shared();

  /// A store of its own (tests; the methods use `shared()`), observing its
  /// event store's changes from the start.
  static std::shared_ptr<CalendarStoreService> make();

  CalendarStoreService();
  ~CalendarStoreService() override;

  // Access and calendars.

  /// Asks for "write-only" or "full" access (exactly those texts) and answers
  /// the access name afterwards. A grant is remembered and drops what the
  /// event store cached; a refusal changes nothing.
  platform::Async<std::string> requestAccess(std::string level);
  /// The sources, by title (localized, case-insensitive), ties by identifier.
  platform::Async<std::vector<CalendarSourceDTO>> sources();
  /// The event calendars, ordered as the sources.
  platform::Async<std::vector<CalendarDTO>> calendars();
  platform::Async<CalendarDTO> createCalendar(const CalendarInput& input);
  platform::Async<CalendarDTO> updateCalendar(std::string id, std::optional<std::string> title,
                                              std::optional<std::string> color);
  platform::Async<void> deleteCalendar(std::string id);

  // Events.

  /// The occurrences in [start, end) (RFC 3339 instants, at most four
  /// Gregorian years apart in the current zone) of the calendars named (all
  /// when nothing), by start then identifier, at most `limit` (1-1000).
  platform::Async<CalendarEventsResultDTO> events(std::string start, std::string end,
                                                  std::optional<std::vector<std::string>> calendarIds,
                                                  std::int64_t limit);
  /// The new event's reference, or nothing under write-only access.
  platform::Async<std::optional<CalendarItemReferenceDTO>> createEvent(const CalendarCreateEventInput& input);
  platform::Async<CalendarEventDTO> updateEvent(const CalendarUpdateEventInput& input);
  platform::Async<void> deleteEvent(std::string reference, std::string span);

  // Steps that run isolated to the store (call them from code isolated to
  // it: the store's own operations, or an `Async` function whose first
  // parameter is the store).

  /// The event store.
  platform::eventkit::EventStore& eventStore();
  /// The level of the last access request granted in this process.
  std::optional<EventKitAccessGrantedByRequest> accessGrantedByRequest() const;

  /// The event calendars named by `ids`, in the event store's order; nothing
  /// when `ids` is nothing. NOT_FOUND when one of them names none.
  std::optional<std::vector<platform::eventkit::Calendar>> calendars(
      const std::optional<std::vector<std::string>>& ids);
  /// The event, or the one occurrence, that `reference` names.
  platform::eventkit::Event event(std::string_view reference);
  /// Writes a new event's input into `event`; checks meaning and the calendar.
  void apply(const CalendarCreateEventInput& input, platform::eventkit::Event& event,
             platform::eventkit::AuthorizationStatus effectiveStatus);
  /// Writes a patch into a stored event's copy.
  void applyPatch(const CalendarUpdateEventInput& input, platform::eventkit::Event& event);

  /// Earlier start first; the same start: the smaller calendar-item
  /// identifier in code points.
  static bool eventsAreInIncreasingOrder(const platform::eventkit::Event& first,
                                         const platform::eventkit::Event& second);

 private:
  void observeChanges();

  std::unique_ptr<platform::eventkit::EventStore> store_;
  std::optional<EventKitAccessGrantedByRequest> accessGrantedByRequest_;
};

/// An event's URL text: nothing for nothing, else the URL it parses to;
/// VALIDATION_FAILED "url must be valid." when it parses to none.
std::optional<platform::URL> parseEventURL(const std::optional<std::string>& text);

}  // namespace tovel
