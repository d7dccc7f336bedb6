#pragma once
// The steps the calendar store and the reminder store take alike, each over
// the calendars of its own entity type (event calendars, reminder lists):
// the access request, the change observation, the sources and calendars in
// the order pages see them, creating, changing and removing a calendar, the
// calendars a query names, and the alarms and rules of a new item. Call
// them isolated to the store that owns the event store.
//
//   const CalendarListTexts texts{...};
//   std::vector<CalendarDTO> lists = sortedCalendarDTOs(eventStore, platform::eventkit::EntityType::reminder);
//   CalendarDTO created = createStoreCalendar(eventStore, platform::eventkit::EntityType::reminder, input, texts);
//
// Failures are personal-data errors; a failed save or removal is
// SAVE_FAILED with the failure's localized description.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/EventKit/EventKitTypes.hpp"
#include "TovelRuntimeCore/Methods/Calendar/AlarmsAndLocations.hpp"
#include "TovelRuntimeCore/Methods/Calendar/CalendarInputs.hpp"
#include "TovelRuntimeCore/Methods/Calendar/CalendarRecords.hpp"
#include "TovelRuntimeCore/Methods/Calendar/RecurrenceRules.hpp"

namespace platform::eventkit {
class EventStore;
}

namespace tovel {

/// The NOT_FOUND sentences that differ between the two stores.
struct CalendarListTexts {
  /// A new calendar names a source that is gone.
  std::string_view sourceGone;
  /// The calendar to change or remove is gone or holds the other entity type.
  std::string_view calendarGone;
  /// One of the calendars a query names is gone.
  std::string_view someCalendarsGone;
};

/// What an access request asks the event store for.
enum class EventStoreAccessRequest { fullAccessToEvents, writeOnlyAccessToEvents, fullAccessToReminders };

/// Asks the permission provider through `store` and answers whether it
/// granted; the provider's error is rethrown as it is. The caller is
/// suspended, not blocked, while the user decides.
platform::Async<bool> requestEventStoreAccess(platform::eventkit::EventStore& store, EventStoreAccessRequest request);

/// Notes every change `store` reports (its own and other programs') with
/// the personal-data change emitter under `domain`.
void observeEventStoreChanges(platform::eventkit::EventStore& store, std::string domain);

/// Whether `text` is empty once blanks and line breaks are trimmed.
bool isBlankText(std::string_view text);

/// The store's sources, by title in the user's locale ignoring case, ties
/// by identifier in code points.
std::vector<CalendarSourceDTO> sortedSourceDTOs(platform::eventkit::EventStore& store);
/// The store's calendars of `entity`, ordered as the sources.
std::vector<CalendarDTO> sortedCalendarDTOs(platform::eventkit::EventStore& store,
                                            platform::eventkit::EntityType entity);

/// A new calendar of `entity`: the title must not be blank (it is kept as
/// passed); the source named, else the writable source beside the default
/// calendar of `entity`; the colour parsed. Nothing is saved before all of
/// it passed.
CalendarDTO createStoreCalendar(platform::eventkit::EventStore& store, platform::eventkit::EntityType entity,
                                const CalendarInput& input, const CalendarListTexts& texts);
/// A new title and/or colour for the calendar `id` of `entity`, which must
/// allow changes and not be immutable.
CalendarDTO updateStoreCalendar(platform::eventkit::EventStore& store, platform::eventkit::EntityType entity,
                                const std::string& id, const std::optional<std::string>& title,
                                const std::optional<std::string>& color, const CalendarListTexts& texts);
/// Removes the calendar `id` of `entity`, which must allow changes and not
/// be immutable.
void deleteStoreCalendar(platform::eventkit::EventStore& store, platform::eventkit::EntityType entity,
                         const std::string& id, const CalendarListTexts& texts);

/// The calendars of `entity` named by `ids` (duplicates collapse), in the
/// store's order; nothing when `ids` is nothing. NOT_FOUND with
/// `someCalendarsGone` when one of them names none of `entity`.
std::optional<std::vector<platform::eventkit::Calendar>> storeCalendarsNamed(
    platform::eventkit::EventStore& store, platform::eventkit::EntityType entity,
    const std::optional<std::vector<std::string>>& ids, const CalendarListTexts& texts);

/// Each input built in order; the first error passes through.
std::vector<platform::eventkit::Alarm> makeAlarms(const std::vector<CalendarAlarmInput>& inputs);
std::vector<platform::eventkit::RecurrenceRule> makeRecurrenceRules(const std::vector<RecurrenceRuleInput>& inputs);

}  // namespace tovel
