// The in-memory component store of ComponentStoreTesting.hpp. It keeps
// objects as the calendar service does: per calendar and UID, a master and
// its detached instances; removing one instance of a series adds an EXDATE.

#include <condition_variable>
#include <map>
#include <mutex>

#include "ComponentStore.hpp"
#include "EventMapping.hpp"
#include "Platform/EventKit/ComponentStoreTesting.hpp"
#include "Platform/Values/UUID.hpp"

namespace platform::eventkit {

namespace componentstorememory {

// Either part may be missing: a detached instance can be stored without its master. An entry with
// neither should not stay behind, since objectsForUid and allObjects would have nothing to show
// for it; removeObject drops it.
struct StoredObject {
  std::optional<std::string> master;
  // The key is compared as text, so "20250301T090000Z" and "20250301T090000" are two different
  // instances.
  std::map<std::string, std::string> instances;  // by RECURRENCE-ID value
};

// Plain values throughout, so copying it gives an independent calendar; createObjects and
// modifyObjects rely on this to work on a copy and swap it in at the end.
struct CalendarData {
  EntityType entity = EntityType::event;
  bool readOnly = false;
  std::string emailAddress;
  std::map<std::string, StoredObject> objects;
  std::map<std::string, std::string> timezones;
};

using Operation = InMemoryComponentStore::Operation;

/// The first VEVENT or VTODO of `component` (itself when it is one).
icalcomponent* firstStoredItem(icalcomponent* component) {
  // Lets callers pass the result of a failed parse without checking it first.
  if (!component) return nullptr;
  // An event wins over a task when a VCALENDAR holds both. The pointer returned belongs to
  // `component` and must not outlive it.
  if (icalcomponent* event = firstEvent(component)) return event;
  if (icalcomponent_isa(component) == ICAL_VTODO_COMPONENT) return component;
  return icalcomponent_get_first_component(component, ICAL_VTODO_COMPONENT);
}

}  // namespace componentstorememory


// Shared by InMemoryComponentStore, which sets it up, and the MemoryBackend that answers calls.
// `mutex` guards all the fields. The helpers expect it to be held already, except notify, which
// takes it itself.
struct InMemoryComponentStore::State {
  mutable std::mutex mutex;
  std::vector<SourceFacts> sources;
  std::map<std::string, componentstorememory::CalendarData> calendars;
  std::optional<std::string> defaultCalendar, defaultTaskList;
  std::map<std::string, std::string> contactBooks;
  // The message to fail with, by operation. An entry stays until setFailure removes it, so the
  // operation fails each time and not just once.
  std::map<componentstorememory::Operation, std::string> failures;
  // Ordered by token, and tokens only grow, so listeners are called in the order they were added.
  std::map<int, ComponentStore::Listener> listeners;
  int nextToken = 1;
  /// The sources the registry answers with while it lags behind.
  std::optional<std::vector<SourceFacts>> echoedSources;
  /// Range and task queries wait while held.
  bool queriesHeld = false;
  int waitingQueries = 0;
  std::condition_variable queriesLetGo;

  /// Waits while queries are held, then fails when asked to; under `mutex`.
  void answerQuery(std::unique_lock<std::mutex>& lock) {
    // Counted before the wait, so a test can see through waitingQueries that a query has arrived.
    // The wait releases the mutex, which lets other calls change the store meanwhile. When queries
    // are not held, the count goes up and down under one lock and is not seen from outside.
    ++waitingQueries;
    queriesLetGo.wait(lock, [this] { return !queriesHeld; });
    --waitingQueries;
    // Checked after the wait, so a failure set while the query was held still applies to it.
    failIfAsked(componentstorememory::Operation::queryObjects);
  }

  void failIfAsked(componentstorememory::Operation operation) const {
    auto it = failures.find(operation);
    if (it != failures.end()) throwStoreError(it->second);
  }

  // The pointer goes into the `sources` vector: it is good only under the lock and only until a
  // source is added or erased.
  SourceFacts* findSource(const std::string& uid) {
    for (auto& source : sources) {
      if (source.uid == uid) return &source;
    }
    return nullptr;
  }

  // Looks among the calendars' contents, not the registry's sources, so a forgotten source's
  // calendar still answers. The dereference below relies on throwStoreError not returning.
  componentstorememory::CalendarData& calendar(const std::string& uid) {
    auto it = calendars.find(uid);
    if (it == calendars.end()) throwStoreError("The calendar “" + uid + "” does not exist.");
    return it->second;
  }

  // Must be called without the mutex, which is not recursive. The listeners are copied and then
  // called unlocked, so they may call the store again, even to add or remove listeners. One
  // removed by another thread after the copy can still be called once more.
  void notify() {
    std::vector<ComponentStore::Listener> copies;
    {
      std::lock_guard lock(mutex);
      for (const auto& [token, listener] : listeners) copies.push_back(listener);
    }
    for (const auto& listener : copies) listener();
  }

  /// Stores the VEVENTs, VTODOs and VTIMEZONEs of `text`; returns the UIDs.
  std::vector<std::string> store(componentstorememory::CalendarData& data, const std::string& text, bool mustBeNew) {
    ICalComponentPtr parsed = parseComponent(text);
    if (!parsed) throwStoreError("The calendar object cannot be read.");
    std::vector<icalcomponent*> events;
    if (icalcomponent_isa(parsed.get()) == ICAL_VCALENDAR_COMPONENT) {
      // Zones are taken only from a VCALENDAR, and a zone with a TZID already stored replaces the
      // earlier text.
      for (icalcomponent* zone = icalcomponent_get_first_component(parsed.get(), ICAL_VTIMEZONE_COMPONENT); zone;
           zone = icalcomponent_get_next_component(parsed.get(), ICAL_VTIMEZONE_COMPONENT)) {
        if (icalproperty* tzid = icalcomponent_get_first_property(zone, ICAL_TZID_PROPERTY)) {
          data.timezones[icalproperty_get_tzid(tzid)] = componentText(zone);
        }
      }
      // Events are gathered before tasks, which also sets the order of the returned UIDs. The
      // pointers belong to `parsed`. Other kinds of component are passed over, and a text with
      // nothing to store gives an empty list rather than an error.
      for (icalcomponent_kind kind : {ICAL_VEVENT_COMPONENT, ICAL_VTODO_COMPONENT}) {
        for (icalcomponent* event = icalcomponent_get_first_component(parsed.get(), kind); event;
             event = icalcomponent_get_next_component(parsed.get(), kind)) {
          events.push_back(event);
        }
      }
    } else if (icalcomponent_isa(parsed.get()) == ICAL_VEVENT_COMPONENT ||
               icalcomponent_isa(parsed.get()) == ICAL_VTODO_COMPONENT) {
      events.push_back(parsed.get());
    }
    std::vector<std::string> uids;
    for (icalcomponent* event : events) {
      const char* uidText = icalcomponent_get_uid(event);
      std::string uid = uidText ? uidText : "";
      // The new UID is written into the component before it is turned into text below, so the
      // stored text carries the same UID as its key.
      if (uid.empty()) {
        uid = platform::UUID().uuidString();
        icalcomponent_set_uid(event, uid.c_str());
      }
      std::string rid;
      if (icalproperty* property = icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY)) {
        // Only the time value becomes the key; a TZID on the property is not part of it. A
        // detached instance of 1 March 2025 at nine local time is kept under "20250301T090000",
        // the form removeObject looks up.
        rid = icaltime_as_ical_string(icalproperty_get_recurrenceid(property));
      }
      // Creates an empty entry for an unknown UID, which is why newness is judged by the entry's
      // content below. If the check throws for createObjects, its working copy is discarded whole.
      auto& object = data.objects[uid];
      // As the service: a new object's UID must be new (its detached
      // instances are written as changes afterwards).
      if (mustBeNew && (object.master || !object.instances.empty())) {
        throwStoreError("An object with the UID “" + uid + "” already exists.");
      }
      if (rid.empty()) {
        object.master = componentText(event);
      } else {
        object.instances[rid] = componentText(event);
      }
      // One UID for each component, repeats included: changing a master and two of its instances
      // in one VCALENDAR gives the same UID three times.
      uids.push_back(uid);
    }
    return uids;
  }
};

namespace componentstorememory {

// Calls lock the state on entry. Those that change sources or objects do so in an inner block and
// notify after it, once the mutex is free, because listeners usually read the store again. Nothing
// is announced when a call throws.
class MemoryBackend final : public ComponentStore {
 public:
  explicit MemoryBackend(std::shared_ptr<InMemoryComponentStore::State> state) : state_(std::move(state)) {}

  std::vector<SourceFacts> sources() override {
    std::lock_guard lock(state_->mutex);
    // Only this list lags: the other calls look up the current sources, so a source just created
    // can be modified before it is listed here.
    return state_->echoedSources ? *state_->echoedSources : state_->sources;
  }

  std::optional<std::string> defaultSourceUid(EntityType entity) override {
    std::lock_guard lock(state_->mutex);
    return entity == EntityType::event ? state_->defaultCalendar : state_->defaultTaskList;
  }

  std::string createSource(EntityType entity, const std::string& parentUid, const std::string& displayName,
                           const std::string& color) override {
    std::string uid;
    {
      std::lock_guard lock(state_->mutex);
      state_->failIfAsked(Operation::createSource);
      SourceFacts* parent = state_->findSource(parentUid);
      const bool local = parentUid == "local-stub" || (parent && parent->backendName == "local");
      // The parent must exist, even for "local-stub". A parent with the "local" backend is
      // accepted as it is; another has to be a collection with remoteCreatable set. A "google"
      // collection with the flag gives a "google" calendar, and without it the call throws.
      if (!parent || (!local && !(parent->isCollection && parent->remoteCreatable))) {
        throwStoreError("New calendars cannot be created in this account.");
      }
      SourceFacts facts;
      facts.uid = uid = platform::UUID().uuidString();
      facts.parentUid = parentUid;
      facts.displayName = displayName;
      facts.writable = facts.removable = true;
      facts.isCalendar = entity == EntityType::event;
      facts.isTaskList = entity == EntityType::reminder;
      facts.backendName = local ? "local" : parent->backendName;
      facts.color = color;
      // May move the vector's elements, so `parent` must not be used from here on.
      state_->sources.push_back(facts);
      // Makes the empty, writable contents that belong to the source; without this entry each
      // later call for the new calendar would throw.
      state_->calendars[uid].entity = entity;
    }
    state_->notify();
    return uid;
  }

  void modifySource(const std::string& uid, const std::optional<std::string>& displayName,
                    const std::optional<std::string>& color) override {
    {
      std::lock_guard lock(state_->mutex);
      state_->failIfAsked(Operation::modifySource);
      SourceFacts* facts = state_->findSource(uid);
      if (!facts) throwStoreError("The calendar no longer exists.");
      if (!facts->writable) throwStoreError("The calendar “" + facts->displayName + "” cannot be changed.");
      // Reached only after the checks, so a refused change leaves both values as they were. A
      // missing value keeps the old one, while an empty colour clears it.
      if (displayName) facts->displayName = *displayName;
      if (color) facts->color = *color;
    }
    state_->notify();
  }

  void removeSource(const std::string& uid) override {
    {
      std::lock_guard lock(state_->mutex);
      state_->failIfAsked(Operation::removeSource);
      SourceFacts* facts = state_->findSource(uid);
      if (!facts) throwStoreError("The calendar no longer exists.");
      // Either flag is enough to allow the removal.
      if (!facts->removable && !facts->remoteDeletable) {
        throwStoreError("The calendar “" + facts->displayName + "” cannot be removed.");
      }
      // Ends the life of `facts`. The source and its contents go together, but sources that name
      // this one as their parent stay.
      std::erase_if(state_->sources, [&](const SourceFacts& source) { return source.uid == uid; });
      state_->calendars.erase(uid);
    }
    state_->notify();
  }

  bool isReadOnly(EntityType, const std::string& sourceUid) override {
    std::lock_guard lock(state_->mutex);
    return state_->calendar(sourceUid).readOnly;
  }

  std::string calendarEmailAddress(EntityType, const std::string& sourceUid) override {
    std::lock_guard lock(state_->mutex);
    return state_->calendar(sourceUid).emailAddress;
  }

  std::vector<std::string> objectsInRange(EntityType entity, const std::string& sourceUid, Date, Date) override {
    {
      // The lock ends with this block because allObjects takes the same mutex, and locking it
      // twice in one thread would hang.
      std::unique_lock lock(state_->mutex);
      state_->answerQuery(lock);
    }
    // Every object: the event store expands and filters what it is given.
    return allObjects(entity, sourceUid);
  }

  std::vector<std::string> tasks(const std::string& taskListUid, const TaskQuery&) override {
    {
      std::unique_lock lock(state_->mutex);
      state_->answerQuery(lock);
    }
    // Every task: the event store filters what it is given.
    return allObjects(EntityType::reminder, taskListUid);
  }

  std::vector<std::string> objectsForUid(EntityType, const std::string& sourceUid, const std::string& uid) override {
    std::lock_guard lock(state_->mutex);
    auto& objects = state_->calendar(sourceUid).objects;
    auto it = objects.find(uid);
    std::vector<std::string> result;
    // An unknown UID gives an empty list, whereas an unknown calendar has already thrown above.
    if (it == objects.end()) return result;
    if (it->second.master) result.push_back(*it->second.master);
    for (const auto& [rid, text] : it->second.instances) result.push_back(text);
    return result;
  }

  std::vector<std::string> allObjects(EntityType, const std::string& sourceUid) override {
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> result;
    // Objects come in the order of their UIDs, each master before its instances and those by key,
    // so the result does not depend on the order of insertion.
    for (const auto& [uid, object] : state_->calendar(sourceUid).objects) {
      if (object.master) result.push_back(*object.master);
      for (const auto& [rid, text] : object.instances) result.push_back(text);
    }
    return result;
  }

  std::vector<std::string> createObjects(EntityType, const std::string& sourceUid,
                                         const std::vector<std::string>& components) override {
    std::vector<std::string> uids;
    {
      std::lock_guard lock(state_->mutex);
      state_->failIfAsked(Operation::createObjects);
      CalendarData& data = state_->calendar(sourceUid);
      if (data.readOnly) throwStoreError("The calendar is read-only.");
      CalendarData copy = data;  // all or nothing
      for (const auto& text : components) {
        // Checked against the copy, which already holds the earlier texts of this call. Two texts
        // with the UID "a" fail at the second, and neither is stored.
        auto created = state_->store(copy, text, true);
        uids.insert(uids.end(), created.begin(), created.end());
      }
      data = std::move(copy);
    }
    state_->notify();
    return uids;
  }

  void modifyObjects(EntityType, const std::string& sourceUid, const std::vector<std::string>& components,
                     ModifyScope scope) override {
    {
      std::lock_guard lock(state_->mutex);
      state_->failIfAsked(Operation::modifyObjects);
      CalendarData& data = state_->calendar(sourceUid);
      if (data.readOnly) throwStoreError("The calendar is read-only.");
      // Refused before anything is touched. The three other scopes act alike: each component
      // replaces the master or the one instance that its RECURRENCE-ID names, and the rest of the
      // series stays.
      if (scope == ModifyScope::thisAndFuture || scope == ModifyScope::thisAndPrior) {
        throwStoreError("This change of a recurring object is not supported.");
      }
      CalendarData copy = data;
      for (const auto& text : components) {
        ICalComponentPtr parsed = parseComponent(text);
        icalcomponent* event = firstStoredItem(parsed.get());
        // Null for a text that cannot be parsed, holds no event or task, or has no UID; all of
        // these are reported as a missing object. The pointer belongs to `parsed`, which outlives
        // its use.
        const char* uid = event ? icalcomponent_get_uid(event) : nullptr;
        if (!uid || !copy.objects.count(uid)) throwStoreError("The object to change does not exist.");
        state_->store(copy, text, false);
      }
      data = std::move(copy);
    }
    state_->notify();
  }

  void removeObject(EntityType, const std::string& sourceUid, const std::string& uid, const std::string& recurrenceId,
                    ModifyScope scope) override {
    {
      std::lock_guard lock(state_->mutex);
      state_->failIfAsked(Operation::removeObject);
      CalendarData& data = state_->calendar(sourceUid);
      if (data.readOnly) throwStoreError("The calendar is read-only.");
      auto it = data.objects.find(uid);
      if (it == data.objects.end()) throwStoreError("The object to remove does not exist.");
      // An empty recurrenceId removes the whole object whatever the scope, and the scope `all`
      // does so whatever the recurrenceId.
      if (recurrenceId.empty() || scope == ModifyScope::all) {
        data.objects.erase(it);
      } else if (scope == ModifyScope::thisInstance || scope == ModifyScope::onlyThis) {
        // As the service does: "this instance" also excludes the
        // occurrence from the master; "only this" drops the instance alone.
        StoredObject& object = it->second;
        // Erasing does nothing when the occurrence was never detached. For a daily series with a
        // changed instance on "20250302", thisInstance drops the change and excludes the day,
        // whereas onlyThis drops the change and the day follows the master again.
        object.instances.erase(recurrenceId);
        if (object.master && scope == ModifyScope::thisInstance) {
          object.master = withExclusion(*object.master, recurrenceId);
        }
        // Only an object without a master can become empty here. `object` refers into the erased
        // entry and must not be used afterwards.
        if (!object.master && object.instances.empty()) data.objects.erase(it);
      } else {
        throwStoreError("This removal of a recurring object is not supported.");
      }
    }
    state_->notify();
  }

  std::optional<std::string> timezone(EntityType, const std::string& sourceUid, const std::string& tzid) override {
    std::lock_guard lock(state_->mutex);
    auto& zones = state_->calendar(sourceUid).timezones;
    auto it = zones.find(tzid);
    return it == zones.end() ? std::nullopt : std::optional<std::string>(it->second);
  }

  void addTimezone(EntityType, const std::string& sourceUid, const std::string& vtimezone) override {
    std::lock_guard lock(state_->mutex);
    ICalComponentPtr parsed = parseComponent(vtimezone);
    // Read from the outermost component, so the text has to be the VTIMEZONE itself and not a
    // VCALENDAR around one. The text is then kept as given, and no listener is called.
    icalproperty* tzid = parsed ? icalcomponent_get_first_property(parsed.get(), ICAL_TZID_PROPERTY) : nullptr;
    if (!tzid) throwStoreError("The time zone cannot be read.");
    state_->calendar(sourceUid).timezones[icalproperty_get_tzid(tzid)] = vtimezone;
  }

  std::optional<std::string> addressBookHoldingContact(const std::string& contactUid) override {
    std::lock_guard lock(state_->mutex);
    auto it = state_->contactBooks.find(contactUid);
    return it == state_->contactBooks.end() ? std::nullopt : std::optional<std::string>(it->second);
  }

  int addListener(Listener listener) override {
    std::lock_guard lock(state_->mutex);
    const int token = state_->nextToken++;
    state_->listeners[token] = std::move(listener);
    return token;
  }

  void removeListener(int token) override {
    std::lock_guard lock(state_->mutex);
    state_->listeners.erase(token);
  }

 private:
  /// The master with an EXDATE for `recurrenceId` when it recurs.
  static std::string withExclusion(const std::string& master, const std::string& recurrenceId) {
    // Works on a parsed copy and returns new text. An object with neither RRULE nor RDATE comes
    // back unchanged, as it has no series to exclude an occurrence from.
    ICalComponentPtr parsed = parseComponent(master);
    icalcomponent* event = firstStoredItem(parsed.get());
    if (!event || (!icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY) &&
                   !icalcomponent_get_first_property(event, ICAL_RDATE_PROPERTY))) {
      return master;
    }
    icaltimetype time = icaltime_from_string(recurrenceId.c_str());
    icalproperty* exdate = icalproperty_new_exdate(time);
    icalproperty* start = icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY);
    // The EXDATE has to take the form of DTSTART to match an occurrence. "20250301" gets
    // VALUE=DATE; "20250301T090000" gets the TZID of DTSTART, if there is one; "20250301T090000Z"
    // is already UTC and gets no parameter.
    const std::string tzid = start ? tzidOf(start) : "";
    if (time.is_date) {
      icalproperty_add_parameter(exdate, icalparameter_new_value(ICAL_VALUE_DATE));
    } else if (!icaltime_is_utc(time) && !tzid.empty()) {
      icalproperty_add_parameter(exdate, icalparameter_new_tzid(tzid.c_str()));
    }
    // The component takes ownership of the property here, so it must not be freed separately.
    icalcomponent_add_property(event, exdate);
    return componentText(event);
  }

  std::shared_ptr<InMemoryComponentStore::State> state_;
};

}  // namespace componentstorememory

// The state comes first because the backend and the add calls below need it. Each store starts
// with a local source holding one calendar and one task list, neither removable, as the defaults.
// Their UIDs have to equal personalCalendarUid and personalTaskListUid in CalendarSources.hpp.
InMemoryComponentStore::InMemoryComponentStore() : state_(std::make_shared<State>()) {
  backend_ = std::make_shared<componentstorememory::MemoryBackend>(state_);
  addSource("local-stub", "On This Computer", "local", false);
  CalendarOptions personal;
  personal.removable = false;
  addCalendar("system-calendar", "local-stub", "Personal", "local", personal);
  personal.entity = EntityType::reminder;
  addCalendar("system-task-list", "local-stub", "Tasks", "local", personal);
  state_->defaultCalendar = "system-calendar";
  state_->defaultTaskList = "system-task-list";
}

InMemoryComponentStore::~InMemoryComponentStore() = default;

void InMemoryComponentStore::addSource(const std::string& uid, const std::string& title, const std::string& backend,
                                       bool isCollection, bool remoteCreatable) {
  SourceFacts facts;
  facts.uid = uid;
  facts.displayName = title;
  // A parent that is neither a collection nor local gets no backend name, and createSource then
  // refuses new calendars under it.
  facts.backendName = isCollection || backend == "local" ? backend : "";
  facts.isCollection = isCollection;
  facts.remoteCreatable = remoteCreatable;
  std::lock_guard lock(state_->mutex);
  state_->sources.push_back(std::move(facts));
}

// Registers the source and its contents under one lock, so no reader sees one without the other.
// The parent is not checked. `writable` governs changes to the source itself, whereas `readOnly`
// governs its objects.
void InMemoryComponentStore::addCalendar(const std::string& uid, const std::string& parentUid,
                                         const std::string& title, const std::string& backend,
                                         const CalendarOptions& options) {
  SourceFacts facts;
  facts.uid = uid;
  facts.parentUid = parentUid;
  facts.displayName = title;
  facts.writable = options.writable;
  facts.removable = options.removable;
  facts.isCalendar = options.entity == EntityType::event;
  facts.isTaskList = options.entity == EntityType::reminder;
  facts.backendName = backend;
  facts.color = options.color;
  std::lock_guard lock(state_->mutex);
  state_->sources.push_back(std::move(facts));
  componentstorememory::CalendarData& data = state_->calendars[uid];
  data.entity = options.entity;
  data.readOnly = options.readOnly;
  data.emailAddress = options.emailAddress;
}

void InMemoryComponentStore::addMailIdentity(const std::string& uid, const std::string& address) {
  SourceFacts facts;
  facts.uid = uid;
  facts.displayName = address;
  facts.isMailIdentity = true;
  facts.mailIdentityAddress = address;
  std::lock_guard lock(state_->mutex);
  state_->sources.push_back(std::move(facts));
}

// Takes the source off the list only: its objects stay and still answer by UID, no permission is
// checked and no listener is called. removeSource differs in all of these.
void InMemoryComponentStore::forgetSource(const std::string& uid) {
  std::lock_guard lock(state_->mutex);
  std::erase_if(state_->sources, [&](const SourceFacts& source) { return source.uid == uid; });
}

void InMemoryComponentStore::setDefaultCalendar(EntityType entity, const std::optional<std::string>& uid) {
  std::lock_guard lock(state_->mutex);
  (entity == EntityType::event ? state_->defaultCalendar : state_->defaultTaskList) = uid;
}

// Goes past the read-only check and the set failures, which is how a read-only calendar gets its
// events. It replaces an object with the same UID and calls no listener; postChange does that.
void InMemoryComponentStore::addObject(const std::string& calendarUid, const std::string& text) {
  std::lock_guard lock(state_->mutex);
  state_->store(state_->calendar(calendarUid), text, false);
}

// The entity passed makes no difference, since the backend ignores it here, so this reads task
// lists too.
std::vector<std::string> InMemoryComponentStore::objects(const std::string& calendarUid) const {
  return backend_->allObjects(EntityType::event, calendarUid);
}

void InMemoryComponentStore::setContactBook(const std::string& contactUid, const std::string& bookUid) {
  std::lock_guard lock(state_->mutex);
  state_->contactBooks[contactUid] = bookUid;
}

// An empty description still makes the operation fail, with an empty message; only a missing one
// lets it work again.
void InMemoryComponentStore::setFailure(componentstorememory::Operation operation, std::optional<std::string> description) {
  std::lock_guard lock(state_->mutex);
  if (description) {
    state_->failures[operation] = *description;
  } else {
    state_->failures.erase(operation);
  }
}

void InMemoryComponentStore::postChange() { state_->notify(); }

void InMemoryComponentStore::setRegistryLagging(bool lagging) {
  std::lock_guard lock(state_->mutex);
  if (!lagging) {
    state_->echoedSources.reset();
  } else if (!state_->echoedSources) {
    // Taken only when lagging begins: a second call with true keeps the first snapshot, so changes
    // made in between stay hidden until lagging ends.
    state_->echoedSources = state_->sources;
  }
}

void InMemoryComponentStore::setQueriesHeld(bool held) {
  {
    std::lock_guard lock(state_->mutex);
    state_->queriesHeld = held;
  }
  // Wakes all waiting queries, and each checks queriesHeld again, so this call does no harm when
  // `held` is true.
  state_->queriesLetGo.notify_all();
}

int InMemoryComponentStore::waitingQueries() const {
  std::lock_guard lock(state_->mutex);
  return state_->waitingQueries;
}

// The backend shares ownership of the state, so it goes on working after this object is gone.
std::shared_ptr<ComponentStore> InMemoryComponentStore::componentStore() const { return backend_; }

// A null store passes a null backend on, which also clears the installed flag.
void installComponentStore(const std::shared_ptr<InMemoryComponentStore>& store) {
  installComponentStore(store ? store->componentStore() : nullptr);
}

}  // namespace platform::eventkit
