// The event store's reminders: the tasks of the task lists, read and
// written as VTODOs (ReminderMapping), fetched on the store's worker.
//
// A recurring task is one reminder (its occurrences are not expanded); a
// detached instance another program stored beside it is not one of its own.

#include <algorithm>
#include <exception>

#include "EventMapping.hpp"
#include "EventStoreInternal.hpp"
#include "ReminderMapping.hpp"
#include "Platform/Values/Calendar.hpp"
#include "Platform/Values/DateComponents.hpp"
#include "Platform/Values/UUID.hpp"

namespace platform::eventkit {

namespace eventstorereminders {

/// The enabled task list `uid`; null when there is none.
const SourceFacts* taskListFacts(const SourceCatalog& catalog, const std::string& uid) {
  const SourceFacts* facts = catalog.facts(uid);
  return facts && facts->isTaskList && facts->enabled ? facts : nullptr;
}

/// What reading one task list's tasks needs.
struct TaskListScope {
  Calendar list;
  TimeZoneResolver zones;
};

TaskListScope scopeOfTaskList(const std::shared_ptr<ComponentStore>& store, const SourceCatalog& catalog,
                              const SourceFacts& facts) {
  return TaskListScope{eventstore::calendarFrom(*store, catalog, facts, EntityType::reminder),
                       eventstore::zoneResolverFor(store, facts.uid, EntityType::reminder)};
}

/// The reminder of a stored task; nothing for a text that holds no VTODO
/// with a UID, and for a detached instance.
std::optional<Reminder> reminderOfTask(std::string text, const TaskListScope& scope) {
  ICalComponentPtr parsed = parseComponent(text);
  icalcomponent* vtodo = parsed ? firstTask(parsed.get()) : nullptr;
  if (!vtodo || icalcomponent_get_first_property(vtodo, ICAL_RECURRENCEID_PROPERTY)) return std::nullopt;
  const char* uid = icalcomponent_get_uid(vtodo);
  if (!uid || !*uid) return std::nullopt;
  Reminder reminder = reminderFromTask(vtodo, scope.list.calendarIdentifier, scope.zones);
  reminder.calendar = scope.list;
  auto origin = std::make_shared<ReminderOrigin>();
  origin->listUid = scope.list.calendarIdentifier;
  origin->uid = uid;
  // A text that is the VTODO alone says what writing the parsed one would
  // (a save parses it again either way), and writing costs half a parse.
  origin->component = vtodo == parsed.get() ? std::move(text) : componentText(vtodo);
  reminder.origin = std::move(origin);
  return reminder;
}

/// The stored reminder `uid` of a task list; nothing when the list holds none.
std::optional<Reminder> readReminder(const std::shared_ptr<ComponentStore>& store, const SourceCatalog& catalog,
                                     const SourceFacts& facts, const std::string& uid) {
  const TaskListScope scope = scopeOfTaskList(store, catalog, facts);
  for (const auto& text : store->objectsForUid(EntityType::reminder, facts.uid, uid)) {
    if (auto reminder = reminderOfTask(text, scope)) return reminder;
  }
  return std::nullopt;
}

/// The target list of a save, writable.
const SourceFacts& requireWritableTaskList(ComponentStore& store, const SourceCatalog& catalog, const std::string& uid) {
  const SourceFacts* facts = taskListFacts(catalog, uid);
  if (!facts) throwStoreError("The reminder list no longer exists.");
  if (store.isReadOnly(EntityType::reminder, facts->uid)) {
    throwStoreError("The reminder list “" + facts->displayName + "” is read-only.");
  }
  return *facts;
}

/// The stored task of `origin` (an empty VTODO for a new one) with the
/// reminder's properties written.
ICalComponentPtr changedTask(const Reminder& reminder, const std::string& storedText, const std::string& uid,
                             std::set<std::string>& tzids) {
  ICalComponentPtr parsed = storedText.empty() ? nullptr : parseComponent(storedText);
  icalcomponent* stored = parsed ? firstTask(parsed.get()) : nullptr;
  ICalComponentPtr task = stored ? cloneComponent(stored) : ICalComponentPtr(icalcomponent_new(ICAL_VTODO_COMPONENT));
  icalcomponent_set_uid(task.get(), uid.c_str());
  writeReminderToTask(reminder, task.get(), tzids, !stored);
  return task;
}

/// The service's pre-filter for `predicate`: it may answer more than the
/// predicate selects, never less.
TaskQuery taskQueryFor(const EventStore::ReminderPredicate& predicate) {
  TaskQuery query;
  using Kind = EventStore::ReminderPredicate::Kind;
  if (predicate.kind == Kind::completed) query.completion = TaskQuery::Completion::completed;
  if (predicate.kind == Kind::incomplete) {
    query.completion = TaskQuery::Completion::incomplete;
    query.byDueDate = predicate.start || predicate.end;
    query.dueStart = predicate.start;
    query.dueEnd = predicate.end;
  } else if (predicate.narrowingDueStart || predicate.narrowingDueEnd) {
    query.byDueDate = true;
    query.dueStart = predicate.narrowingDueStart;
    query.dueEnd = predicate.narrowingDueEnd;
  }
  return query;
}

bool withinBounds(Date date, const std::optional<Date>& start, const std::optional<Date>& end) {
  return (!start || !(date < *start)) && (!end || date < *end);
}

/// Whether `predicate` selects `reminder`; floating and date-only due dates
/// are reckoned in `calendar` (the current zone).
bool selects(const EventStore::ReminderPredicate& predicate, const Reminder& reminder,
             const platform::Calendar& calendar) {
  using Kind = EventStore::ReminderPredicate::Kind;
  switch (predicate.kind) {
    case Kind::all:
      return true;
    case Kind::completed:
      if (!reminder.isCompleted()) return false;
      if (!predicate.start && !predicate.end) return true;
      return reminder.completionDate() && withinBounds(*reminder.completionDate(), predicate.start, predicate.end);
    case Kind::incomplete: {
      if (reminder.isCompleted()) return false;
      if (!predicate.start && !predicate.end) return true;
      if (!reminder.dueDateComponents) return false;
      const std::optional<Date> due = platform::dateFromComponents(calendar, *reminder.dueDateComponents);
      return due && withinBounds(*due, predicate.start, predicate.end);
    }
  }
  return false;
}

/// The reminders `predicate` selects, list by list in the registry's (or
/// the predicate's) order. A list that cannot be read, or is gone by the
/// time it is asked, contributes none.
std::vector<Reminder> fetch(const std::shared_ptr<ComponentStore>& store,
                            const EventStore::ReminderPredicate& predicate) {
  SourceCatalog catalog(store->sources());
  std::vector<const SourceFacts*> lists;
  if (predicate.calendars) {
    for (const auto& calendar : *predicate.calendars) {
      const SourceFacts* facts = taskListFacts(catalog, calendar.calendarIdentifier);
      if (facts && std::find(lists.begin(), lists.end(), facts) == lists.end()) lists.push_back(facts);
    }
  } else {
    lists = catalog.calendarFacts(EntityType::reminder);
  }
  const TaskQuery query = taskQueryFor(predicate);
  const platform::Calendar calendar(platform::Calendar::Identifier::gregorian);
  std::vector<Reminder> result;
  for (const SourceFacts* facts : lists) {
    std::vector<std::string> texts;
    try {
      texts = store->tasks(facts->uid, query);
    } catch (const std::exception&) {
      continue;
    }
    const TaskListScope scope = scopeOfTaskList(store, catalog, *facts);
    for (auto& text : texts) {
      std::optional<Reminder> reminder = reminderOfTask(std::move(text), scope);
      if (reminder && selects(predicate, *reminder, calendar)) result.push_back(std::move(*reminder));
    }
  }
  return result;
}

}  // namespace eventstorereminders

Reminder EventStore::newReminder() { return Reminder(); }

std::optional<Reminder> EventStore::reminderWithIdentifier(const std::string& identifier) {
  auto parts = splitItemIdentifier(identifier);
  if (!parts) return std::nullopt;
  std::shared_ptr<ComponentStore> backend = state_->backend();
  SourceCatalog catalog(backend->sources());
  const SourceFacts* facts = eventstorereminders::taskListFacts(catalog, parts->first);
  if (!facts) return std::nullopt;
  return eventstorereminders::readReminder(backend, catalog, *facts, parts->second);
}

void EventStore::saveReminder(Reminder& reminder, bool) {
  if (!reminder.calendar) throwStoreError("The reminder has no list.");
  std::shared_ptr<ComponentStore> backend = state_->backend();
  ComponentStore& store = *backend;
  SourceCatalog catalog(store.sources());
  const SourceFacts& target =
      eventstorereminders::requireWritableTaskList(store, catalog, reminder.calendar->calendarIdentifier);
  const std::shared_ptr<const ReminderOrigin> origin = reminder.origin;
  const std::string uid = origin ? origin->uid : platform::UUID().uuidString();
  std::set<std::string> tzids;
  ICalComponentPtr task =
      eventstorereminders::changedTask(reminder, origin ? origin->component : std::string(), uid, tzids);
  const std::string text = componentText(task.get());

  if (!origin) {
    eventstore::ensureTimezones(store, target.uid, tzids, {}, EntityType::reminder);
    store.createObjects(EntityType::reminder, target.uid, {text});
  } else if (origin->listUid == target.uid) {
    eventstore::ensureTimezones(store, target.uid, tzids, {}, EntityType::reminder);
    store.modifyObjects(EntityType::reminder, target.uid, {text}, ModifyScope::all);
  } else {
    const std::string& source = origin->listUid;
    if (!eventstorereminders::taskListFacts(catalog, source)) throwStoreError("The reminder’s list no longer exists.");
    if (store.isReadOnly(EntityType::reminder, source)) throwStoreError("The reminder’s list is read-only.");
    eventstore::moveComponents(
        store, source, target.uid, uid, {text},
        [&] { store.removeObject(EntityType::reminder, source, uid, "", ModifyScope::all); }, EntityType::reminder);
  }

  SourceCatalog updated(store.sources());
  const SourceFacts* stored = eventstorereminders::taskListFacts(updated, target.uid);
  std::optional<Reminder> reread;
  if (stored) reread = eventstorereminders::readReminder(backend, updated, *stored, uid);
  if (reread) {
    reminder = std::move(*reread);
  } else {
    reminder.calendarItemIdentifier = itemIdentifier(target.uid, uid);
    reminder.calendarItemExternalIdentifier = uid;
  }
}

void EventStore::removeReminder(const Reminder& reminder, bool) {
  if (!reminder.origin) throwStoreError("The reminder has not been saved.");
  const ReminderOrigin& origin = *reminder.origin;
  std::shared_ptr<ComponentStore> backend = state_->backend();
  ComponentStore& store = *backend;
  SourceCatalog catalog(store.sources());
  const SourceFacts& list = eventstorereminders::requireWritableTaskList(store, catalog, origin.listUid);
  store.removeObject(EntityType::reminder, list.uid, origin.uid, "", ModifyScope::all);
}

EventStore::ReminderPredicate EventStore::predicateForReminders(std::optional<std::vector<Calendar>> calendars) {
  return {ReminderPredicate::Kind::all, std::nullopt, std::nullopt, std::move(calendars), std::nullopt, std::nullopt};
}

EventStore::ReminderPredicate EventStore::predicateForCompletedReminders(
    std::optional<Date> completionStart, std::optional<Date> completionEnd,
    std::optional<std::vector<Calendar>> calendars) {
  return {ReminderPredicate::Kind::completed, completionStart, completionEnd, std::move(calendars), std::nullopt, std::nullopt};
}

EventStore::ReminderPredicate EventStore::predicateForIncompleteReminders(
    std::optional<Date> dueStart, std::optional<Date> dueEnd, std::optional<std::vector<Calendar>> calendars) {
  return {ReminderPredicate::Kind::incomplete, dueStart, dueEnd, std::move(calendars), std::nullopt, std::nullopt};
}

void EventStore::fetchReminders(const ReminderPredicate& predicate, RemindersCompletion completion) {
  // The worker holds the backend, not this object: a fetch in flight
  // finishes (and calls its completion) also after the store is gone.
  std::shared_ptr<ComponentStore> backend = state_->backend();
  state_->worker.async([backend = std::move(backend), predicate, completion = std::move(completion)] {
    std::vector<Reminder> reminders;
    try {
      reminders = eventstorereminders::fetch(backend, predicate);
    } catch (const std::exception&) {
      // The registry cannot be read: nothing is found.
      reminders.clear();
    }
    completion(std::move(reminders));
  });
}

}  // namespace platform::eventkit
