/*
 * Carries out calendar list work for both events and reminders on an event store the caller passes
 * in; the entity type says which kind a call is about. Listing turns store objects into records
 * and then sorts them. Creating, changing and removing run their checks first, then save or
 * remove, and turn a store failure into a personal data error. Further helpers ask for access,
 * watch the store for changes and build alarms and recurrence rules from inputs.
 */
#include "TovelRuntimeCore/Methods/Calendar/CalendarListSteps.hpp"

#include <algorithm>
#include <compare>
#include <exception>
#include <functional>
#include <set>
#include <utility>

#include "PelmoraFoundation/Text/StringHelpers.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/EventKit/EventStore.hpp"
#include "Platform/Text/LocalizedCompare.hpp"
#include "TovelRuntimeCore/Methods/Calendar/CalendarStoreService.hpp"
#include "TovelRuntimeCore/Methods/Calendar/EventKitAccess.hpp"
#include "TovelRuntimeCore/Methods/PersonalData/PersonalDataChangeEmitter.hpp"
#include "TovelRuntimeCore/Methods/PersonalData/PersonalDataErrors.hpp"
#include "TovelRuntimeCore/Runtime/AnswerOrCancellation.hpp"

namespace tovel {

namespace calendarliststeps {
namespace {

namespace ek = platform::eventkit;

/// By title in the user's locale, ignoring case; ties by identifier in code
/// points (byte order of UTF-8).
template <class Record>
void sortListRecordsByTitleThenId(std::vector<Record>& records) {
  // Titles that differ in case alone, such as "Work" and "work", fall through to the identifier,
  // so their order does not depend on how the store returned them.
  std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
    const std::weak_ordering order = platform::localizedCaseInsensitiveCompare(a.title, b.title);
    if (order != std::weak_ordering::equivalent) return order == std::weak_ordering::less;
    return a.id < b.id;
  });
}

std::int64_t entityMaskOf(ek::EntityType entity) {
  return entity == ek::EntityType::event ? ek::entityMaskEvent : ek::entityMaskReminder;
}

/// The calendar `id` of `entity`, for a change or removal of the calendar itself.
ek::Calendar existingListCalendar(ek::EventStore& store, ek::EntityType entity, const std::string& id,
                                  const CalendarListTexts& texts) {
  std::optional<ek::Calendar> calendar = store.calendarWithIdentifier(id);
  // A calendar of the other kind counts as missing: a reminders-only calendar looked up for events
  // has no event bit, so the mask test gives 0 and the call fails with NOT_FOUND.
  if (!calendar || (calendar->allowedEntityTypes & entityMaskOf(entity)) == 0) {
    throw personalDataError("NOT_FOUND", texts.calendarGone);
  }
  return std::move(*calendar);
}

// One of the two flags is enough; updating and deleting both refuse on it before they reach the
// store's save or remove.
bool listCalendarIsFixed(const ek::Calendar& calendar) {
  return !calendar.allowsContentModifications || calendar.isImmutable;
}

}  // namespace
}  // namespace calendarliststeps

namespace ek = platform::eventkit;

// Wraps the store's callback-style request in something a coroutine can await. The store is held
// by plain pointer, so it must outlive the request.
platform::Async<bool> requestEventStoreAccess(ek::EventStore& store, EventStoreAccessRequest request) {
  ek::EventStore* target = &store;
  // The dialog may wait for the user indefinitely: cancelling the task ends
  // the wait (the dialog's later answer is dropped).
  auto asking = waitForAnswerOrCancellation<bool>([target, request](WaitAnswer<bool> answer) {
    auto answered = [answer](bool granted, std::exception_ptr error) {
      // An error wins over the granted flag, which is passed on when there is no error.
      if (error) {
        answer.fail(error);
      } else {
        answer.succeed(granted);
      }
    };
    switch (request) {
      case EventStoreAccessRequest::fullAccessToEvents:
        target->requestFullAccessToEvents(std::move(answered));
        break;
      case EventStoreAccessRequest::writeOnlyAccessToEvents:
        target->requestWriteOnlyAccessToEvents(std::move(answered));
        break;
      case EventStoreAccessRequest::fullAccessToReminders:
        target->requestFullAccessToReminders(std::move(answered));
        break;
    }
  });
  const bool granted = co_await asking;
  co_return granted;
}

void observeEventStoreChanges(ek::EventStore& store, std::string domain) {
  // Runs on whichever thread saw the change: it only starts the note.
  store.onChange([domain = std::move(domain)] {
    const auto& emitter = PersonalDataChangeEmitter::shared();
    // The hold is taken while the closure is built, on the thread that saw the change, so it
    // exists before the coroutine body runs.
    platform::Task<void> note([emitter, domain, hold = emitter->holdUnsettled()]() -> platform::Async<void> {
      co_await emitter->noteChange(domain);
    });
  });
}

bool isBlankText(std::string_view text) { return pelmora::trimmingWhitespacesAndNewlines(text).empty(); }

std::vector<CalendarSourceDTO> sortedSourceDTOs(ek::EventStore& store) {
  std::vector<CalendarSourceDTO> records;
  for (const auto& source : store.sources()) records.push_back(calendarSourceDTO(source));
  calendarliststeps::sortListRecordsByTitleThenId(records);
  return records;
}

std::vector<CalendarDTO> sortedCalendarDTOs(ek::EventStore& store, ek::EntityType entity) {
  std::vector<CalendarDTO> records;
  for (const auto& calendar : store.calendarsForEntityType(entity)) records.push_back(calendarDTO(calendar));
  calendarliststeps::sortListRecordsByTitleThenId(records);
  return records;
}

CalendarDTO createStoreCalendar(ek::EventStore& store, ek::EntityType entity, const CalendarInput& input,
                                const CalendarListTexts& texts) {
  // The trimming is for the test alone: " Home " passes and is stored with its spaces.
  if (isBlankText(input.title)) throw personalDataError("VALIDATION_FAILED", "Calendar title cannot be empty.");
  ek::Calendar calendar = ek::Calendar::forEntityType(entity);
  calendar.title = input.title;
  ek::Source source;
  // A named source must exist or the creation fails; it does not fall back to another one. Without
  // a name, writableSource picks, given the default calendar for this kind, which may be absent.
  if (input.sourceId) {
    std::optional<ek::Source> named = store.sourceWithIdentifier(*input.sourceId);
    if (!named) throw personalDataError("NOT_FOUND", texts.sourceGone);
    source = std::move(*named);
  } else {
    const std::optional<ek::Calendar> defaultCalendar = entity == ek::EntityType::event
                                                            ? store.defaultCalendarForNewEvents()
                                                            : store.defaultCalendarForNewReminders();
    source = writableSource(store, entity, defaultCalendar);
  }
  // The identifier is copied before the next line moves the source away; in the other order it
  // would read a moved-from object.
  calendar.sourceIdentifier = source.sourceIdentifier;
  calendar.source = std::move(source);
  // Stands outside the try, so a failure to parse the color is not reported as a save failure.
  if (input.color) calendar.color = parseCalendarColor(*input.color);
  try {
    store.saveCalendar(calendar, true);
  } catch (...) {
    throw personalDataSaveFailure(std::current_exception());
  }
  return calendarDTO(calendar);
}

CalendarDTO updateStoreCalendar(ek::EventStore& store, ek::EntityType entity, const std::string& id,
                                const std::optional<std::string>& title, const std::optional<std::string>& color,
                                const CalendarListTexts& texts) {
  // Existence is checked before the fixed flags, so an unknown id gives NOT_FOUND and not
  // READ_ONLY_CALENDAR.
  ek::Calendar calendar = calendarliststeps::existingListCalendar(store, entity, id, texts);
  if (calendarliststeps::listCalendarIsFixed(calendar)) {
    throw personalDataError("READ_ONLY_CALENDAR", "The selected calendar cannot be modified.");
  }
  // An absent title or color leaves the calendar's own value in place; a title that is present but
  // blank is refused.
  if (title) {
    if (isBlankText(*title)) throw personalDataError("VALIDATION_FAILED", "Calendar title cannot be empty.");
    calendar.title = *title;
  }
  if (color) calendar.color = parseCalendarColor(*color);
  try {
    store.saveCalendar(calendar, true);
  } catch (...) {
    throw personalDataSaveFailure(std::current_exception());
  }
  return calendarDTO(calendar);
}

void deleteStoreCalendar(ek::EventStore& store, ek::EntityType entity, const std::string& id,
                         const CalendarListTexts& texts) {
  const ek::Calendar calendar = calendarliststeps::existingListCalendar(store, entity, id, texts);
  if (calendarliststeps::listCalendarIsFixed(calendar)) {
    throw personalDataError("READ_ONLY_CALENDAR", "The selected calendar cannot be removed.");
  }
  try {
    store.removeCalendar(calendar, true);
  } catch (...) {
    throw personalDataSaveFailure(std::current_exception());
  }
}

std::optional<std::vector<ek::Calendar>> storeCalendarsNamed(ek::EventStore& store, ek::EntityType entity,
                                                             const std::optional<std::vector<std::string>>& ids,
                                                             const CalendarListTexts& texts) {
  // Nothing in gives nothing out, which stays distinct from an empty list: that one gives an empty
  // result, not every calendar.
  if (!ids) return std::nullopt;
  // The set folds repeated ids so that the count below holds: [A, A, B] wants 2, and finding A and
  // B keeps 2.
  const std::set<std::string, std::less<>> wanted(ids->begin(), ids->end());
  std::vector<ek::Calendar> kept;
  for (auto& calendar : store.calendarsForEntityType(entity)) {
    if (wanted.contains(calendar.calendarIdentifier)) kept.push_back(std::move(calendar));
  }
  // Fewer kept than wanted means that some id is unknown or belongs to a calendar of the other
  // kind. The whole call fails instead of going on with a partial list.
  if (kept.size() != wanted.size()) throw personalDataError("NOT_FOUND", texts.someCalendarsGone);
  return kept;
}

// Gives one alarm per input, in the same order.
std::vector<ek::Alarm> makeAlarms(const std::vector<CalendarAlarmInput>& inputs) {
  std::vector<ek::Alarm> alarms;
  alarms.reserve(inputs.size());
  for (const auto& input : inputs) alarms.push_back(makeAlarm(input));
  return alarms;
}

std::vector<ek::RecurrenceRule> makeRecurrenceRules(const std::vector<RecurrenceRuleInput>& inputs) {
  std::vector<ek::RecurrenceRule> rules;
  rules.reserve(inputs.size());
  for (const auto& input : inputs) rules.push_back(makeRecurrenceRule(input));
  return rules;
}

}  // namespace tovel
