/*
 * Reads and writes reminders and their lists through one event store, on an actor with its own
 * dispatch queue. The asynchronous list and reminder operations check access first, then look up
 * what they need and turn store objects into DTOs. Create and update fill in a reminder through
 * apply or applyPatch and save it afterwards, so refused input is never saved. A query fetches
 * snapshots on a worker, then filters, sorts and cuts them. The remembered access grant ties the
 * calls together: requestAccess sets it and the access checks read it.
 */
#include "TovelRuntimeCore/Methods/Reminders/ReminderStoreService.hpp"

#include <algorithm>
#include <compare>
#include <exception>
#include <set>
#include <utility>

#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/EventKit/EventStore.hpp"
#include "Platform/Text/LocalizedCompare.hpp"
#include "Platform/Values/TimeZone.hpp"
#include "TovelRuntimeCore/Methods/Calendar/CalendarItemReference.hpp"
#include "TovelRuntimeCore/Methods/Calendar/CalendarListSteps.hpp"
#include "TovelRuntimeCore/Methods/Calendar/CalendarStoreService.hpp"
#include "TovelRuntimeCore/Methods/Calendar/EventTimes.hpp"
#include "TovelRuntimeCore/Methods/PersonalData/PersonalDataErrors.hpp"
#include "TovelRuntimeCore/Runtime/AnswerOrCancellation.hpp"

namespace tovel {

namespace reminderstore {
namespace {

namespace ek = platform::eventkit;

constexpr const char* reminderChangeDomain = "reminders";
constexpr std::string_view reminderKindText = "reminder";

constexpr CalendarListTexts reminderListTexts{
    .sourceGone = "The selected source no longer exists.",
    .calendarGone = "The reminder calendar no longer exists.",
    .someCalendarsGone = "One or more reminder calendars no longer exist.",
};

/// The fields a patch may clear; the title, the list, the completion flag
/// and the priority always keep a value.
const std::set<std::string, std::less<>>& clearableReminderFields() {
  static const std::set<std::string, std::less<>> fields{"location", "notes",          "url",    "start",
                                                         "due",      "completionDate", "alarms", "recurrenceRules"};
  return fields;
}

// Passes on the grant remembered from requestAccess, so the check can take it into account along
// with the entity type.
void requireReminderAccess(std::optional<EventKitAccessGrantedByRequest> granted) {
  requireEventKitFullAccess(ek::EntityType::reminder, granted);
}

/// A list a reminder goes into must let its items change (whether the list
/// itself is immutable does not matter).
void requireWritableList(const ek::Calendar& calendar) {
  if (!calendar.allowsContentModifications) {
    throw personalDataError("READ_ONLY_CALENDAR", "The selected calendar is read-only.");
  }
}

/// The reminder list `id` a reminder goes into; NOT_FOUND when it is gone or
/// holds no reminders, READ_ONLY_CALENDAR when its items cannot change.
ek::Calendar writableReminderListNamed(ek::EventStore& store, const std::string& id) {
  std::optional<ek::Calendar> calendar = store.calendarWithIdentifier(id);
  // The allowed types are a bit mask. A list that exists but lacks the reminder bit is reported
  // just like one that is gone.
  if (!calendar || (calendar->allowedEntityTypes & ek::entityMaskReminder) == 0) {
    throw personalDataError("NOT_FOUND", "The selected reminder calendar no longer exists.");
  }
  requireWritableList(*calendar);
  return std::move(*calendar);
}

// Checks the list the reminder is in now, before an update or a delete. The list it may move to is
// checked by writableReminderListNamed.
void requireWritableReminderList(const ek::Reminder& reminder) {
  // A stored reminder always has a list; one without is treated as
  // unchangeable rather than guessed at.
  if (!reminder.calendar || !reminder.calendar->allowsContentModifications) {
    throw personalDataError("READ_ONLY_CALENDAR", "The reminder belongs to a read-only calendar.");
  }
}

// Both ends are allowed: 0 and 9 pass, -1 and 10 are refused.
void requireReminderPriority(std::int64_t priority) {
  if (priority < 0 || priority > 9) {
    throw personalDataError("VALIDATION_FAILED", "Reminder priority must be between 0 and 9.");
  }
}

// An absent input stays absent, which leaves the date unset on a new reminder. The time zone is
// the one current at the time of the call.
std::optional<platform::DateComponents> reminderComponentsOf(const std::optional<EventTimeInput>& input) {
  if (!input) return std::nullopt;
  return reminderDateComponents(*input, platform::TimeZone::current());
}

/// The snapshots of fetched reminders, in the fetch's order; a reminder
/// whose record cannot be built is left out.
std::vector<ReminderSnapshot> snapshotsOfFetched(const std::vector<ek::Reminder>& reminders) {
  std::vector<ReminderSnapshot> snapshots;
  snapshots.reserve(reminders.size());
  // One resolver serves the whole batch instead of being built anew for each reminder.
  const DueDateResolver dueDates;
  for (const auto& reminder : reminders) {
    try {
      std::optional<ReminderSnapshot> snapshot = makeReminderSnapshot(reminder, dueDates);
      if (snapshot) snapshots.push_back(std::move(*snapshot));
    } catch (...) {
      // Dropped like a reminder whose record cannot be built: the fetch's
      // answer must come back whatever one reminder holds.
    }
  }
  return snapshots;
}

/// Whether `snapshot` passes the query's completion and due-range filter.
bool reminderSnapshotMatches(const ReminderSnapshot& snapshot, std::optional<bool> completed,
                             const std::optional<platform::Date>& dueStart,
                             const std::optional<platform::Date>& dueEnd) {
  // An absent `completed` lets both kinds through.
  if (completed && snapshot.isCompleted != *completed) return false;
  // The range is half-open and only filters when both ends are given; a
  // single bound is left to the incomplete-reminder predicate.
  if (dueStart && dueEnd) {
    if (!snapshot.dueDate) return false;
    // With a range from 09:00 to 10:00, a reminder due at 09:00 passes and one due at 10:00 does
    // not, so adjoining ranges never both return the same reminder. A reminder without a due date
    // fails any full range.
    if (*snapshot.dueDate < *dueStart || !(*snapshot.dueDate < *dueEnd)) return false;
  }
  return true;
}

/// Saves `reminder` and answers its record; a failure of either is
/// SAVE_FAILED (the record fails only after the reminder was stored).
ReminderDTO savedReminderRecord(ek::EventStore& store, ek::Reminder& reminder) {
  // Both steps share the try, so SAVE_FAILED does not prove that nothing was stored. A caller that
  // repeats a create after it may end up with two reminders.
  try {
    store.saveReminder(reminder, true);
    return makeReminderDTO(reminder);
  } catch (...) {
    throw personalDataSaveFailure(std::current_exception());
  }
}

}  // namespace
}  // namespace reminderstore

namespace ek = platform::eventkit;

// Built on first use and never destroyed, so no destructor runs at process exit while a fetch or a
// queued call may still use the store.
const std::shared_ptr<ReminderStoreService>& ReminderStoreService::shared() {
  static const auto* const instance = new std::shared_ptr<ReminderStoreService>(make());
  return *instance;
}

// Use this rather than the constructor alone: the constructor does not start observing, so a
// service built without observeChanges would not report store changes.
std::shared_ptr<ReminderStoreService> ReminderStoreService::make() {
  auto service = std::make_shared<ReminderStoreService>();
  service->observeChanges();
  return service;
}

// The actor runs on the executor of its own queue, so its store work does not share a queue with
// other actors by default.
ReminderStoreService::ReminderStoreService()
    : platform::Actor(platform::DispatchQueue("tovel.reminder-store").executor()),
      store_(std::make_unique<ek::EventStore>()) {}

// Defaulted here, where EventStore is a complete type, as the unique_ptr needs in order to delete
// it.
ReminderStoreService::~ReminderStoreService() = default;

void ReminderStoreService::observeChanges() { observeEventStoreChanges(*store_, reminderstore::reminderChangeDomain); }

// Hands out a bare reference to actor state, so the caller must be on the actor and should not
// carry the reference off it.
ek::EventStore& ReminderStoreService::eventStore() {
  assertIsolated();
  return *store_;
}

std::optional<EventKitAccessGrantedByRequest> ReminderStoreService::accessGrantedByRequest() const {
  assertIsolated();
  return accessGrantedByRequest_;
}

// Asks for full access and answers with the resulting status name. A refusal is not an error here:
// the remembered grant keeps its earlier value and the status says the rest.
platform::Async<std::string> ReminderStoreService::requestAccess() {
  // The provider's error goes to the caller as it is.
  const bool granted = co_await requestEventStoreAccess(*store_, EventStoreAccessRequest::fullAccessToReminders);
  if (granted) {
    accessGrantedByRequest_ = EventKitAccessGrantedByRequest::fullAccess;
    // Resets the store only after a grant, so that it does not go on working from what it loaded
    // before access was given.
    store_->reset();
  }
  co_return eventKitAccessStatusName(ek::EntityType::reminder, accessGrantedByRequest_);
}

platform::Async<std::string> ReminderStoreService::accessStatusName() {
  // No access check here, as callers use this to find out whether they have access at all.
  co_return eventKitAccessStatusName(ek::EntityType::reminder, accessGrantedByRequest_);
}

platform::Async<std::vector<CalendarSourceDTO>> ReminderStoreService::sources() {
  reminderstore::requireReminderAccess(accessGrantedByRequest_);
  co_return sortedSourceDTOs(*store_);
}

platform::Async<std::vector<CalendarDTO>> ReminderStoreService::calendars() {
  reminderstore::requireReminderAccess(accessGrantedByRequest_);
  co_return sortedCalendarDTOs(*store_, ek::EntityType::reminder);
}

platform::Async<CalendarDTO> ReminderStoreService::defaultCalendar() {
  reminderstore::requireReminderAccess(accessGrantedByRequest_);
  const std::optional<ek::Calendar> calendar = store_->defaultCalendarForNewReminders();
  // Having no default list is an ordinary state of the store, so it gets its own NOT_FOUND text
  // instead of an empty answer.
  if (!calendar) throw personalDataError("NOT_FOUND", "No default reminder calendar is available.");
  co_return calendarDTO(*calendar);
}

platform::Async<CalendarDTO> ReminderStoreService::createCalendar(const CalendarInput& input) {
  reminderstore::requireReminderAccess(accessGrantedByRequest_);
  co_return createStoreCalendar(*store_, ek::EntityType::reminder, input, reminderstore::reminderListTexts);
}

platform::Async<CalendarDTO> ReminderStoreService::updateCalendar(std::string id, std::optional<std::string> title,
                                                                  std::optional<std::string> color) {
  reminderstore::requireReminderAccess(accessGrantedByRequest_);
  co_return updateStoreCalendar(*store_, ek::EntityType::reminder, id, title, color, reminderstore::reminderListTexts);
}

platform::Async<void> ReminderStoreService::deleteCalendar(std::string id) {
  reminderstore::requireReminderAccess(accessGrantedByRequest_);
  deleteStoreCalendar(*store_, ek::EntityType::reminder, id, reminderstore::reminderListTexts);
  co_return;
}

// Shared lookup for queries. It is a plain call and not a coroutine, so it must be made from code
// already on the actor.
std::optional<std::vector<ek::Calendar>> ReminderStoreService::calendars(
    const std::optional<std::vector<std::string>>& ids) {
  assertIsolated();
  return storeCalendarsNamed(*store_, ek::EntityType::reminder, ids, reminderstore::reminderListTexts);
}

// Runs a query in stages: check the input, choose a predicate, fetch snapshots, filter them again,
// sort, and cut to the limit. Filtering and sorting come before the cut, so the answer holds the
// first matches in order and not just the first ones fetched.
platform::Async<RemindersResultDTO> ReminderStoreService::reminders(const ReminderQueryInput& input) {
  reminderstore::requireReminderAccess(accessGrantedByRequest_);
  // 1 and 1000 are accepted, 0 and 1001 refused. The later cast to an unsigned size relies on this
  // check, since a negative limit would turn into a huge one.
  if (input.limit < 1 || input.limit > 1000) {
    throw personalDataError("VALIDATION_FAILED", "limit must be between 1 and 1000.");
  }
  // Looked up before the bounds are parsed, so an error about the lists comes ahead of one about a
  // malformed date.
  std::optional<std::vector<ek::Calendar>> lists = calendars(input.calendarIds);
  RemindersResultDTO result;
  result.truncated = false;
  // No list asked for: nothing to search, and the bounds are not read.
  if (input.calendarIds && input.calendarIds->empty()) co_return result;

  std::optional<platform::Date> dueStart;
  if (input.dueStart) dueStart = parseRFC3339Instant(*input.dueStart, "dueStart");
  std::optional<platform::Date> dueEnd;
  if (input.dueEnd) dueEnd = parseRFC3339Instant(*input.dueEnd, "dueEnd");

  // The completion filter has three states: absent fetches all reminders, true the completed ones,
  // false the incomplete ones. The due bounds go straight into the incomplete predicate, where one
  // bound alone also counts.
  ek::EventStore::ReminderPredicate predicate;
  if (!input.completed) {
    predicate = ek::EventStore::predicateForReminders(std::move(lists));
  } else if (*input.completed) {
    // The two empty arguments are bounds on the completion date, not on the due date, so dueStart
    // and dueEnd do not belong here.
    predicate = ek::EventStore::predicateForCompletedReminders(std::nullopt, std::nullopt, std::move(lists));
  } else {
    predicate = ek::EventStore::predicateForIncompleteReminders(dueStart, dueEnd, std::move(lists));
  }
  // Both bounds filter the answer below whatever the completion; the
  // service need not send what that filter drops.
  if (dueStart && dueEnd && predicate.kind != ek::EventStore::ReminderPredicate::Kind::incomplete) {
    predicate.narrowingDueStart = dueStart;
    predicate.narrowingDueEnd = dueEnd;
  }

  // The fetch runs on a worker of the event store, which builds the
  // snapshots there; the store's other calls may run meanwhile. Cancelling
  // the task ends the wait; the fetch itself runs to its end.
  ek::EventStore* store = store_.get();
  auto fetching = waitForAnswerOrCancellation<std::vector<ReminderSnapshot>>(
      [store, &predicate](WaitAnswer<std::vector<ReminderSnapshot>> answer) {
        store->fetchReminders(predicate, [answer](std::vector<ek::Reminder> fetched) {
          // Only the finished snapshots cross back from the worker; the store's reminder objects
          // stay behind in the callback.
          answer.succeed(reminderstore::snapshotsOfFetched(fetched));
        });
      });
  std::vector<ReminderSnapshot> snapshots = co_await fetching;

  // Repeats the conditions on the snapshots, because the narrowing bounds are only a hint to the
  // fetch and the "all" predicate does not look at completion.
  std::erase_if(snapshots, [&](const ReminderSnapshot& snapshot) {
    return !reminderstore::reminderSnapshotMatches(snapshot, input.completed, dueStart, dueEnd);
  });
  std::stable_sort(snapshots.begin(), snapshots.end(), reminderPrecedes);
  const auto limit = static_cast<std::size_t>(input.limit);
  // Compared before the cut: with a limit of 2, three matches give two reminders and truncated
  // true, while exactly two matches give false.
  result.truncated = snapshots.size() > limit;
  const std::size_t kept = std::min(snapshots.size(), limit);
  result.reminders.reserve(kept);
  // Moves each DTO out, which is fine because the snapshots are not read again.
  for (std::size_t index = 0; index < kept; ++index) result.reminders.push_back(std::move(snapshots[index].dto));
  co_return result;
}

// Orders by due date, then title without regard to case, then identifier. For example, "Milk" due
// Monday comes before "Bread" due Tuesday, and an undated "Apples" follows both. It must stay a
// strict ordering, false for equal items, or the sort's behaviour is undefined.
bool ReminderStoreService::reminderPrecedes(const ReminderSnapshot& first, const ReminderSnapshot& second) {
  // No due date counts as the distant future: after every dated reminder.
  if (first.dueDate != second.dueDate) {
    if (!first.dueDate) return false;
    if (!second.dueDate) return true;
    if (*first.dueDate < *second.dueDate) return true;
    if (*second.dueDate < *first.dueDate) return false;
  }
  // Reached when the due dates tie, which includes both being absent.
  const std::weak_ordering titles = platform::localizedCaseInsensitiveCompare(first.title, second.title);
  if (titles != std::weak_ordering::equivalent) return titles == std::weak_ordering::less;
  // Settles equal titles, so the order does not depend on how the store returned them and a cut at
  // the limit falls in the same place each time.
  return first.identifier < second.identifier;
}

// Decodes the reference as one of the "reminder" kind and looks up the identifier inside it. A
// reference can outlive its reminder, so a failed lookup is NOT_FOUND. Reading, updating and
// deleting all come through here.
ek::Reminder ReminderStoreService::findReminder(std::string_view reference) {
  assertIsolated();
  const CalendarItemReferencePayload payload = decodeItemReference(reference, reminderstore::reminderKindText);
  std::optional<ek::Reminder> found = store_->reminderWithIdentifier(*payload.itemIdentifier());
  if (!found) throw personalDataError("NOT_FOUND", "The reminder no longer exists.");
  return std::move(*found);
}

platform::Async<ReminderDTO> ReminderStoreService::reminder(std::string reference) {
  reminderstore::requireReminderAccess(accessGrantedByRequest_);
  const ek::Reminder found = findReminder(reference);
  co_return makeReminderDTO(found);
}

platform::Async<ReminderDTO> ReminderStoreService::createReminder(const ReminderCreateInput& input) {
  reminderstore::requireReminderAccess(accessGrantedByRequest_);
  ek::Reminder reminder = store_->newReminder();
  // Throws on refused input before the save below, so nothing is stored.
  apply(input, reminder);
  co_return reminderstore::savedReminderRecord(*store_, reminder);
}

// Fills in a new reminder from the input, checking each value just before it is used. A throw can
// leave the object half filled, so the caller must not save it after one.
void ReminderStoreService::apply(const ReminderCreateInput& input, ek::Reminder& reminder) {
  assertIsolated();
  if (isBlankText(input.title)) throw personalDataError("VALIDATION_FAILED", "title must be a non-empty string.");
  reminder.title = input.title;

  if (input.calendarId) {
    reminder.calendar = reminderstore::writableReminderListNamed(*store_, *input.calendarId);
  } else {
    // The default list gets the same check as a named one: it may be read-only too.
    std::optional<ek::Calendar> calendar = store_->defaultCalendarForNewReminders();
    if (!calendar) throw personalDataError("NOT_FOUND", "No default reminder calendar is available.");
    reminderstore::requireWritableList(*calendar);
    reminder.calendar = std::move(calendar);
  }

  // Assigned without a test: on a new reminder, an absent value simply means an empty field.
  reminder.location = input.location;
  reminder.notes = input.notes;
  reminder.url = parseEventURL(input.url);
  reminder.startDateComponents = reminderstore::reminderComponentsOf(input.start);
  reminder.dueDateComponents = reminderstore::reminderComponentsOf(input.due);
  // The flag goes first: a date given with it then stands, and a date
  // alone marks the reminder completed.
  if (input.isCompleted) {
    // False together with a date contradicts itself and is refused. True with a date keeps that
    // date, and a date with no flag skips this block.
    if (!*input.isCompleted && input.completionDate) {
      throw personalDataError("VALIDATION_FAILED", "A reminder with a completion date must be completed.");
    }
    reminder.setCompleted(*input.isCompleted);
  }
  if (input.completionDate) reminder.setCompletionDate(parseRFC3339Instant(*input.completionDate, "completionDate"));
  // Without a given priority the new reminder keeps the one it was created with.
  if (input.priority) {
    reminderstore::requireReminderPriority(*input.priority);
    reminder.priority = *input.priority;
  }
  reminder.alarms = makeAlarms(input.alarms);
  reminder.recurrenceRules = makeRecurrenceRules(input.recurrenceRules);
}

// The reminder's present list must be writable even if the patch moves it elsewhere, since a move
// takes it out of that list. The target list is checked in applyPatch.
platform::Async<ReminderDTO> ReminderStoreService::updateReminder(const ReminderUpdateInput& input) {
  reminderstore::requireReminderAccess(accessGrantedByRequest_);
  ek::Reminder reminder = findReminder(input.reference);
  reminderstore::requireWritableReminderList(reminder);
  applyPatch(input, reminder);
  co_return reminderstore::savedReminderRecord(*store_, reminder);
}

// Each clearable field has three outcomes: named in clearFields it is emptied, given a value it is
// replaced, otherwise it stays as it was. The checks on field names and on completion come before
// the first change; other values are checked as they are applied, so a throw means the reminder
// must not be saved.
void ReminderStoreService::applyPatch(const ReminderUpdateInput& input, ek::Reminder& reminder) {
  assertIsolated();
  const auto& clearFields = input.clearFields;
  // One unsupported name, such as "title", refuses the whole patch.
  for (const auto& name : clearFields) {
    if (!reminderstore::clearableReminderFields().contains(name)) {
      throw personalDataError("INVALID_FIELD", "One or more cleared reminder fields are unsupported.");
    }
  }
  const bool clearsCompletionDate = clearFields.contains("completionDate");
  // Comparing the optional with true is false when the flag is absent, so a patch without the flag
  // passes this check and the next.
  if (input.isCompleted == true && clearsCompletionDate) {
    throw personalDataError("VALIDATION_FAILED", "A completed reminder cannot clear its completion date.");
  }
  if (input.isCompleted == false && input.completionDate) {
    throw personalDataError("VALIDATION_FAILED", "A reminder with a completion date must be completed.");
  }
  if (input.title) {
    if (isBlankText(*input.title)) throw personalDataError("VALIDATION_FAILED", "title cannot be empty.");
    reminder.title = *input.title;
  }
  // A changed list moves the reminder when it is saved.
  if (input.calendarId) reminder.calendar = reminderstore::writableReminderListNamed(*store_, *input.calendarId);

  // Clearing wins over a value: a patch that names "location" in clearFields and also gives "Home"
  // ends with no location. The fields below follow the same order.
  if (clearFields.contains("location")) {
    reminder.location.reset();
  } else if (input.location) {
    reminder.location = input.location;
  }
  if (clearFields.contains("notes")) {
    reminder.notes.reset();
  } else if (input.notes) {
    reminder.notes = input.notes;
  }
  if (clearFields.contains("url")) {
    reminder.url.reset();
  } else if (input.url) {
    reminder.url = parseEventURL(input.url);
  }
  if (clearFields.contains("start")) {
    reminder.startDateComponents.reset();
  } else if (input.start) {
    reminder.startDateComponents = reminderstore::reminderComponentsOf(input.start);
  }
  if (clearFields.contains("due")) {
    reminder.dueDateComponents.reset();
  } else if (input.due) {
    reminder.dueDateComponents = reminderstore::reminderComponentsOf(input.due);
  }

  // The flag before the date, as for a new reminder.
  if (input.isCompleted) reminder.setCompleted(*input.isCompleted);
  // The earlier check has ruled out clearing together with a flag of true, so this never undoes a
  // completion set just above.
  if (clearsCompletionDate) {
    reminder.setCompletionDate(std::nullopt);
  } else if (input.completionDate) {
    reminder.setCompletionDate(parseRFC3339Instant(*input.completionDate, "completionDate"));
  }
  if (input.priority) {
    reminderstore::requireReminderPriority(*input.priority);
    reminder.priority = *input.priority;
  }
  // A given list replaces the old alarms as a whole; nothing is merged. The recurrence rules work
  // the same way.
  if (clearFields.contains("alarms")) {
    reminder.alarms.clear();
  } else if (input.alarms) {
    reminder.alarms = makeAlarms(*input.alarms);
  }
  if (clearFields.contains("recurrenceRules")) {
    reminder.recurrenceRules.clear();
  } else if (input.recurrenceRules) {
    reminder.recurrenceRules = makeRecurrenceRules(*input.recurrenceRules);
  }
}

platform::Async<void> ReminderStoreService::deleteReminder(std::string reference) {
  reminderstore::requireReminderAccess(accessGrantedByRequest_);
  const ek::Reminder reminder = findReminder(reference);
  // Checked up front, so a read-only list is reported as READ_ONLY_CALENDAR and not as a failed
  // save.
  reminderstore::requireWritableReminderList(reminder);
  // Only the removal is inside the try, which lets the errors thrown above keep their own codes. A
  // failed removal is reported as SAVE_FAILED, like a failed save.
  try {
    store_->removeReminder(reminder, true);
  } catch (...) {
    throw personalDataSaveFailure(std::current_exception());
  }
  co_return;
}

}  // namespace tovel
