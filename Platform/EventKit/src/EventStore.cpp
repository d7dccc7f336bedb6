// The event store over the installed component store: sources and
// calendars from the registry, events from the calendars' iCalendar
// objects. The access functions live in EventStoreAccess.cpp.

#include "Platform/EventKit/EventStore.hpp"

#include <algorithm>
#include <map>
#include <mutex>

#include "CalendarSources.hpp"
#include "ComponentStore.hpp"
#include "EventMapping.hpp"
#include "Platform/Values/UUID.hpp"

namespace platform::eventkit {

namespace eventstore {

struct Handlers {
  std::mutex mutex;
  std::vector<EventStore::ChangeHandler> handlers;

  void call() {
    std::vector<EventStore::ChangeHandler> copies;
    {
      std::lock_guard lock(mutex);
      copies = handlers;
    }
    for (const auto& handler : copies) handler();
  }
};

/// The objects of one UID in one calendar.
struct StoredSeries {
  ICalComponentPtr master;
  std::vector<ICalComponentPtr> instances;
};

bool recurs(icalcomponent* vevent) {
  return icalcomponent_get_first_property(vevent, ICAL_RRULE_PROPERTY) ||
         icalcomponent_get_first_property(vevent, ICAL_RDATE_PROPERTY);
}

/// Groups components (texts of VEVENTs, or VCALENDARs holding them) by UID,
/// in the order the UIDs first appear.
std::vector<std::pair<std::string, StoredSeries>> groupByUid(const std::vector<std::string>& texts) {
  std::vector<std::pair<std::string, StoredSeries>> groups;
  std::map<std::string, std::size_t> index;
  auto add = [&](icalcomponent* event) {
    const char* uidText = icalcomponent_get_uid(event);
    const std::string uid = uidText ? uidText : "";
    if (uid.empty()) return;
    auto [it, inserted] = index.emplace(uid, groups.size());
    if (inserted) groups.emplace_back(uid, StoredSeries{});
    StoredSeries& series = groups[it->second].second;
    ICalComponentPtr copy(icalcomponent_new_clone(event));
    if (icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY)) {
      series.instances.push_back(std::move(copy));
    } else if (!series.master) {
      series.master = std::move(copy);
    }
  };
  for (const auto& text : texts) {
    ICalComponentPtr parsed = parseComponent(text);
    if (!parsed) continue;
    if (icalcomponent_isa(parsed.get()) == ICAL_VEVENT_COMPONENT) {
      add(parsed.get());
    } else {
      for (icalcomponent* event = icalcomponent_get_first_component(parsed.get(), ICAL_VEVENT_COMPONENT); event;
           event = icalcomponent_get_next_component(parsed.get(), ICAL_VEVENT_COMPONENT)) {
        add(event);
      }
    }
  }
  return groups;
}

/// An occurrence's exclusive end.
Date exclusiveEnd(const Event& event) {
  const Date end = event.endDate.value_or(*event.startDate);
  return event.isAllDay ? end.addingTimeInterval(1) : end;
}

bool occursIn(const Event& event, Date start, Date end) {
  const Date eventStart = *event.startDate;
  const Date eventEnd = exclusiveEnd(event);
  if (eventEnd <= eventStart) return eventStart >= start && eventStart < end;
  return eventStart < end && eventEnd > start;
}

bool sortsBefore(const Event& a, const Event& b) {
  if (*a.startDate != *b.startDate) return *a.startDate < *b.startDate;
  return a.calendarItemIdentifier < b.calendarItemIdentifier;
}

/// What the store needs to map one calendar's objects.
struct CalendarScope {
  std::string uid;
  Calendar calendar;
  MappingContext context;
};

}  // namespace eventstore

using namespace eventstore;

struct EventStore::State {
  std::mutex mutex;
  std::shared_ptr<ComponentStore> bound;
  int token = 0;
  std::shared_ptr<Handlers> handlers = std::make_shared<Handlers>();

  /// The installed backend; listening moves to a newly installed one.
  ComponentStore& backend() {
    std::shared_ptr<ComponentStore> current = currentComponentStore();
    std::lock_guard lock(mutex);
    if (current != bound) {
      if (bound && token) bound->removeListener(token);
      token = 0;
      bound = current;
      listen();
    }
    return *bound;
  }

  void listen() {
    bool any = false;
    {
      std::lock_guard lock(handlers->mutex);
      any = !handlers->handlers.empty();
    }
    if (!any || token || !bound) return;
    std::weak_ptr<Handlers> weak = handlers;
    token = bound->addListener([weak] {
      if (auto strong = weak.lock()) strong->call();
    });
  }

  ~State() {
    if (bound && token) bound->removeListener(token);
  }
};

namespace eventstore {

Calendar calendarFrom(ComponentStore& store, const SourceCatalog& catalog, const SourceFacts& facts,
                      EntityType entity) {
  bool readOnly = true;
  try {
    readOnly = store.isReadOnly(entity, facts.uid);
  } catch (const std::exception&) {
    // A calendar whose client cannot open is listed, refusing changes.
    readOnly = true;
  }
  return catalog.calendar(facts, entity, readOnly);
}

CalendarScope scopeFor(ComponentStore& store, const SourceCatalog& catalog, const SourceFacts& facts) {
  CalendarScope scope;
  scope.uid = facts.uid;
  scope.calendar = calendarFrom(store, catalog, facts, EntityType::event);
  scope.context.calendar = scope.calendar;
  scope.context.ownAddresses = catalog.identityAddresses();
  try {
    std::string own = store.calendarEmailAddress(EntityType::event, facts.uid);
    for (char& c : own) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (own.starts_with("mailto:")) own.erase(0, 7);
    if (!own.empty()) scope.context.ownAddresses.push_back(own);
  } catch (const std::exception&) {
    // Without the calendar's own address only the identities count.
  }
  scope.context.isBirthdays = SourceCatalog::isBirthdays(facts);
  scope.context.bookOfContact = [&store](const std::string& contactUid) -> std::optional<std::string> {
    try {
      return store.addressBookHoldingContact(contactUid);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  return scope;
}

ZoneResolver zonesFor(ComponentStore& store, const std::string& calendarUid) {
  return ZoneResolver([&store, calendarUid](const std::string& tzid) {
    return store.timezone(EntityType::event, calendarUid, tzid);
  });
}

/// The event of one stored component with its origin.
std::optional<Event> storedEvent(icalcomponent* component, const CalendarScope& scope, ZoneResolver& zones,
                                 bool seriesOccurrence) {
  auto event = eventFromComponent(component, scope.context, zones);
  if (!event) return std::nullopt;
  auto origin = std::make_shared<EventOrigin>();
  origin->calendarUid = scope.uid;
  origin->uid = event->calendarItemExternalIdentifier.value_or("");
  origin->component = componentText(component);
  origin->isSeriesOccurrence = seriesOccurrence;
  if (icalproperty* rid = icalcomponent_get_first_property(component, ICAL_RECURRENCEID_PROPERTY)) {
    origin->recurrenceId = recurrenceIdText(icalproperty_get_recurrenceid(rid));
  }
  event->origin = std::move(origin);
  return event;
}

/// The occurrences of one UID's objects (every one, or those in
/// [start, end) when given).
std::vector<Event> occurrencesOf(StoredSeries& series, const CalendarScope& scope, ZoneResolver& zones) {
  std::vector<Event> result;
  const bool isSeries = series.master && recurs(series.master.get());
  if (series.master) {
    if (auto event = storedEvent(series.master.get(), scope, zones, isSeries)) {
      if (isSeries) {
        auto origin = std::const_pointer_cast<EventOrigin>(event->origin);
        origin->isFirstOccurrence = true;
        icalproperty* start = icalcomponent_get_first_property(series.master.get(), ICAL_DTSTART_PROPERTY);
        origin->recurrenceId = recurrenceIdText(icalproperty_get_dtstart(start));
      }
      result.push_back(std::move(*event));
    }
  }
  for (auto& instance : series.instances) {
    if (auto event = storedEvent(instance.get(), scope, zones, series.master != nullptr)) {
      result.push_back(std::move(*event));
    }
  }
  return result;
}

const SourceFacts& requireEventCalendar(const SourceCatalog& catalog, const std::string& uid) {
  const SourceFacts* facts = catalog.facts(uid);
  if (!facts || !facts->isCalendar) throwStoreError("The calendar no longer exists.");
  return *facts;
}

void ensureTimezones(ComponentStore& store, const std::string& calendarUid, const std::set<std::string>& tzids) {
  for (const auto& tzid : tzids) {
    if (store.timezone(EntityType::event, calendarUid, tzid)) continue;
    auto vtimezone = builtinVTimezone(tzid);
    if (!vtimezone) throwStoreError("The time zone “" + tzid + "” cannot be stored in a calendar.");
    store.addTimezone(EntityType::event, calendarUid, *vtimezone);
  }
}

/// The stored event of `uid` (its occurrence `recurrenceId` when given)
/// after a write.
std::optional<Event> rereadEvent(ComponentStore& store, const CalendarScope& scope, const std::string& uid,
                                 const std::string& recurrenceId) {
  auto groups = groupByUid(store.objectsForUid(EntityType::event, scope.uid, uid));
  if (groups.empty()) return std::nullopt;
  ZoneResolver zones = zonesFor(store, scope.uid);
  for (auto& event : occurrencesOf(groups.front().second, scope, zones)) {
    if (event.origin->recurrenceId == recurrenceId) return event;
  }
  return std::nullopt;
}

/// The VEVENT to write for `event`: its stored component changed, or a new one.
ICalComponentPtr componentForWrite(const Event& event, const std::string& uid, std::set<std::string>& tzids) {
  ICalComponentPtr component;
  bool isNew = true;
  if (event.origin) {
    component = parseComponent(event.origin->component);
    if (component && icalcomponent_isa(component.get()) != ICAL_VEVENT_COMPONENT) {
      component = ICalComponentPtr(icalcomponent_new_clone(firstEvent(component.get())));
    }
    isNew = false;
  }
  if (!component) {
    component = ICalComponentPtr(icalcomponent_new(ICAL_VEVENT_COMPONENT));
    isNew = true;
  }
  icalcomponent_set_uid(component.get(), uid.c_str());
  writeEventToComponent(event, component.get(), tzids, isNew);
  return component;
}

void removeProperty(icalcomponent* component, icalproperty_kind kind) {
  std::vector<icalproperty*> found;
  for (icalproperty* p = icalcomponent_get_first_property(component, kind); p;
       p = icalcomponent_get_next_property(component, kind)) {
    found.push_back(p);
  }
  for (icalproperty* p : found) {
    icalcomponent_remove_property(component, p);
    icalproperty_free(p);
  }
}

/// Removes the rules and dates that make `component` recur (and, when
/// `andRecurrenceId`, what makes it an instance).
void dropRecurrence(icalcomponent* component, bool andRecurrenceId) {
  for (icalproperty_kind kind : {ICAL_RRULE_PROPERTY, ICAL_RDATE_PROPERTY, ICAL_EXDATE_PROPERTY, ICAL_EXRULE_PROPERTY}) {
    removeProperty(component, kind);
  }
  if (andRecurrenceId) removeProperty(component, ICAL_RECURRENCEID_PROPERTY);
}

/// The TZID of the DTSTART of a stored component ("" when none).
std::string startZoneOf(const std::string& text) {
  ICalComponentPtr parsed = parseComponent(text);
  icalcomponent* event = parsed ? firstEvent(parsed.get()) : nullptr;
  icalproperty* start = event ? icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY) : nullptr;
  return start ? tzidOf(start) : "";
}

/// `component` as the detached instance `recurrenceId` of its series.
void makeInstance(icalcomponent* component, const std::string& recurrenceId, const std::string& seriesZone) {
  dropRecurrence(component, true);
  const icaltimetype time = icaltime_from_string(recurrenceId.c_str());
  icalproperty* property = icalproperty_new_recurrenceid(time);
  if (time.is_date) {
    icalproperty_add_parameter(property, icalparameter_new_value(ICAL_VALUE_DATE));
  } else if (!icaltime_is_utc(time) && !seriesZone.empty()) {
    icalproperty_add_parameter(property, icalparameter_new_tzid(seriesZone.c_str()));
  }
  icalcomponent_add_property(component, property);
}

}  // namespace eventstore

EventStore::EventStore() : state_(std::make_unique<State>()) {}
EventStore::~EventStore() = default;

void EventStore::reset() {
  // Nothing is cached between calls: each reads the service afresh.
}

std::vector<Source> EventStore::sources() {
  SourceCatalog catalog(state_->backend().sources());
  return catalog.sources();
}

std::optional<Source> EventStore::sourceWithIdentifier(const std::string& identifier) {
  SourceCatalog catalog(state_->backend().sources());
  return catalog.source(identifier);
}

std::vector<Calendar> EventStore::calendarsForEntityType(EntityType entity) {
  ComponentStore& store = state_->backend();
  SourceCatalog catalog(store.sources());
  std::vector<Calendar> result;
  for (const SourceFacts* facts : catalog.calendarFacts(entity)) {
    result.push_back(calendarFrom(store, catalog, *facts, entity));
  }
  return result;
}

std::optional<Calendar> EventStore::calendarWithIdentifier(const std::string& identifier) {
  ComponentStore& store = state_->backend();
  SourceCatalog catalog(store.sources());
  for (EntityType entity : {EntityType::event, EntityType::reminder}) {
    for (const SourceFacts* facts : catalog.calendarFacts(entity)) {
      if (facts->uid == identifier) return calendarFrom(store, catalog, *facts, entity);
    }
  }
  return std::nullopt;
}

namespace eventstore {

std::optional<Calendar> defaultCalendar(ComponentStore& store, EntityType entity) {
  auto uid = store.defaultSourceUid(entity);
  if (!uid) return std::nullopt;
  SourceCatalog catalog(store.sources());
  for (const SourceFacts* facts : catalog.calendarFacts(entity)) {
    if (facts->uid != *uid) continue;
    Calendar calendar = calendarFrom(store, catalog, *facts, entity);
    if (!calendar.allowsContentModifications) return std::nullopt;
    return calendar;
  }
  return std::nullopt;
}

}  // namespace eventstore

std::optional<Calendar> EventStore::defaultCalendarForNewEvents() {
  return defaultCalendar(state_->backend(), EntityType::event);
}

std::optional<Calendar> EventStore::defaultCalendarForNewReminders() {
  return defaultCalendar(state_->backend(), EntityType::reminder);
}

void EventStore::saveCalendar(Calendar& calendar, bool) {
  ComponentStore& store = state_->backend();
  SourceCatalog catalog(store.sources());
  const EntityType entity =
      (calendar.allowedEntityTypes & entityMaskReminder) && !(calendar.allowedEntityTypes & entityMaskEvent)
          ? EntityType::reminder
          : EntityType::event;
  const std::string color = calendar.color ? colorText(*calendar.color) : std::string();
  std::string uid = calendar.calendarIdentifier;
  if (uid.empty()) {
    const std::string parent = calendar.source ? calendar.source->sourceIdentifier : calendar.sourceIdentifier;
    if (parent.empty()) throwStoreError("The calendar “" + calendar.title + "” has no account to be saved in.");
    if (!catalog.acceptsNewCalendars(parent)) {
      const SourceFacts* facts = catalog.facts(parent);
      throwStoreError("New calendars cannot be created in “" + (facts ? facts->displayName : parent) + "”.");
    }
    uid = store.createSource(entity, parent, calendar.title, color);
  } else {
    const SourceFacts* facts = catalog.facts(uid);
    if (!facts || !(facts->isCalendar || facts->isTaskList)) throwStoreError("The calendar no longer exists.");
    if (!facts->writable) throwStoreError("The calendar “" + facts->displayName + "” cannot be changed.");
    store.modifySource(uid, calendar.title, calendar.color ? std::optional<std::string>(color) : std::nullopt);
  }
  SourceCatalog updated(store.sources());
  if (const SourceFacts* facts = updated.facts(uid)) {
    calendar = calendarFrom(store, updated, *facts, entity);
  } else {
    calendar.calendarIdentifier = uid;
  }
}

void EventStore::removeCalendar(const Calendar& calendar, bool) {
  ComponentStore& store = state_->backend();
  SourceCatalog catalog(store.sources());
  const SourceFacts* facts = catalog.facts(calendar.calendarIdentifier);
  if (!facts || !(facts->isCalendar || facts->isTaskList)) throwStoreError("The calendar no longer exists.");
  if (facts->uid == personalCalendarUid || !facts->writable || !(facts->removable || facts->remoteDeletable)) {
    throwStoreError("The calendar “" + facts->displayName + "” cannot be removed.");
  }
  store.removeSource(facts->uid);
}

Event EventStore::newEvent() {
  Event event;
  event.availability = eventAvailabilityBusy;
  return event;
}

EventStore::EventsPage EventStore::events(Date start, Date end, const std::optional<std::vector<Calendar>>& calendars,
                                          std::size_t limit) {
  EventsPage page;
  if (limit == 0 || !(start < end)) return page;
  ComponentStore& store = state_->backend();
  SourceCatalog catalog(store.sources());
  std::vector<const SourceFacts*> searched;
  if (calendars) {
    for (const auto& calendar : *calendars) {
      const SourceFacts* facts = catalog.facts(calendar.calendarIdentifier);
      if (facts && facts->isCalendar &&
          std::find(searched.begin(), searched.end(), facts) == searched.end()) {
        searched.push_back(facts);
      }
    }
  } else {
    searched = catalog.calendarFacts(EntityType::event);
  }

  std::vector<Event> matching;
  for (const SourceFacts* facts : searched) {
    CalendarScope scope = scopeFor(store, catalog, *facts);
    ZoneResolver zones = zonesFor(store, facts->uid);
    auto groups = groupByUid(store.objectsInRange(EntityType::event, facts->uid, start, end));
    for (auto& [uid, series] : groups) {
      for (auto& event : occurrencesOf(series, scope, zones)) {
        if (occursIn(event, start, end)) matching.push_back(std::move(event));
      }
    }
  }
  std::sort(matching.begin(), matching.end(), sortsBefore);
  page.truncated = matching.size() > limit;
  if (page.truncated) matching.resize(limit);
  page.events = std::move(matching);
  return page;
}

std::optional<Event> EventStore::eventWithIdentifier(const std::string& identifier) {
  auto parts = splitItemIdentifier(identifier);
  if (!parts) return std::nullopt;
  ComponentStore& store = state_->backend();
  SourceCatalog catalog(store.sources());
  const SourceFacts* facts = catalog.facts(parts->first);
  if (!facts || !facts->isCalendar) return std::nullopt;
  CalendarScope scope = scopeFor(store, catalog, *facts);
  auto groups = groupByUid(store.objectsForUid(EntityType::event, facts->uid, parts->second));
  if (groups.empty()) return std::nullopt;
  ZoneResolver zones = zonesFor(store, facts->uid);
  auto occurrences = occurrencesOf(groups.front().second, scope, zones);
  if (occurrences.empty()) return std::nullopt;
  return *std::min_element(occurrences.begin(), occurrences.end(), sortsBefore);
}

void EventStore::saveEvent(Event& event, Span span, bool) {
  if (!event.calendar) throwStoreError("The event has no calendar.");
  if (!event.startDate || !event.endDate) throwStoreError("The event needs a start and an end.");
  ComponentStore& store = state_->backend();
  SourceCatalog catalog(store.sources());
  const SourceFacts& target = requireEventCalendar(catalog, event.calendar->calendarIdentifier);
  if (store.isReadOnly(EntityType::event, target.uid)) {
    throwStoreError("The calendar “" + target.displayName + "” is read-only.");
  }
  const CalendarScope targetScope = scopeFor(store, catalog, target);
  std::shared_ptr<const EventOrigin> origin = event.origin;

  auto finish = [&](const CalendarScope& scope, const std::string& uid, const std::string& recurrenceId) {
    if (auto stored = rereadEvent(store, scope, uid, recurrenceId)) event = std::move(*stored);
  };

  if (!origin) {
    const std::string uid = platform::UUID().uuidString();
    std::set<std::string> tzids;
    ICalComponentPtr component = componentForWrite(event, uid, tzids);
    ensureTimezones(store, target.uid, tzids);
    store.createObjects(EntityType::event, target.uid, {componentText(component.get())});
    finish(targetScope, uid, "");
    return;
  }

  const bool moving = origin->calendarUid != target.uid;
  const bool oneOccurrence = origin->isSeriesOccurrence && span == Span::thisEvent && !origin->recurrenceId.empty();

  if (moving) {
    if (store.isReadOnly(EntityType::event, origin->calendarUid)) {
      throwStoreError("The event’s calendar is read-only.");
    }
    // Create in the target first, then remove from the source: a failure
    // in between leaves two copies, never none.
    std::vector<std::string> copies;
    std::string uid = origin->uid;
    std::set<std::string> tzids;
    if (oneOccurrence) {
      uid = platform::UUID().uuidString();
      ICalComponentPtr component = componentForWrite(event, uid, tzids);
      dropRecurrence(component.get(), true);
      copies.push_back(componentText(component.get()));
    } else {
      auto groups = groupByUid(store.objectsForUid(EntityType::event, origin->calendarUid, origin->uid));
      if (groups.empty()) throwStoreError("The event no longer exists.");
      StoredSeries& series = groups.front().second;
      Event whole = event;
      whole.origin = nullptr;
      if (series.master) {
        auto master = std::make_shared<EventOrigin>(*origin);
        master->component = componentText(series.master.get());
        whole.origin = master;
      }
      ICalComponentPtr component = componentForWrite(whole, uid, tzids);
      copies.push_back(componentText(component.get()));
      for (auto& instance : series.instances) copies.push_back(componentText(instance.get()));
      for (auto& instance : series.instances) {
        for (icalproperty* p = icalcomponent_get_first_property(instance.get(), ICAL_ANY_PROPERTY); p;
             p = icalcomponent_get_next_property(instance.get(), ICAL_ANY_PROPERTY)) {
          if (auto tzid = tzidOf(p); !tzid.empty()) tzids.insert(tzid);
        }
      }
    }
    std::set<std::string> known;
    for (const auto& tzid : tzids) {
      if (builtinVTimezone(tzid)) {
        known.insert(tzid);
      } else if (auto vtimezone = store.timezone(EntityType::event, origin->calendarUid, tzid)) {
        if (!store.timezone(EntityType::event, target.uid, tzid)) store.addTimezone(EntityType::event, target.uid, *vtimezone);
      }
    }
    ensureTimezones(store, target.uid, known);
    store.createObjects(EntityType::event, target.uid, copies);
    try {
      if (oneOccurrence) {
        store.removeObject(EntityType::event, origin->calendarUid, origin->uid, origin->recurrenceId,
                           ModifyScope::thisInstance);
      } else {
        store.removeObject(EntityType::event, origin->calendarUid, origin->uid, "", ModifyScope::all);
      }
    } catch (...) {
      try {
        store.removeObject(EntityType::event, target.uid, uid, "", ModifyScope::all);
      } catch (const std::exception&) {
        // Both copies stay; the failure below is what the caller hears.
      }
      throw;
    }
    finish(targetScope, uid, "");
    return;
  }

  std::set<std::string> tzids;
  if (origin->isSeriesOccurrence && span == Span::thisEvent) {
    // This occurrence alone: a detached instance of the series.
    if (origin->recurrenceId.empty()) throwStoreError("The occurrence cannot be changed alone.");
    const std::string seriesZone = startZoneOf(origin->component);
    ICalComponentPtr component = componentForWrite(event, origin->uid, tzids);
    makeInstance(component.get(), origin->recurrenceId, seriesZone);
    ensureTimezones(store, target.uid, tzids);
    store.modifyObjects(EntityType::event, target.uid, {componentText(component.get())}, ModifyScope::thisInstance);
    finish(targetScope, origin->uid, origin->recurrenceId);
    return;
  }
  ICalComponentPtr component = componentForWrite(event, origin->uid, tzids);
  ensureTimezones(store, target.uid, tzids);
  store.modifyObjects(EntityType::event, target.uid, {componentText(component.get())}, ModifyScope::all);
  finish(targetScope, origin->uid, origin->recurrenceId);
}

void EventStore::removeEvent(const Event& event, Span span, bool) {
  if (!event.origin) throwStoreError("The event has not been saved.");
  const EventOrigin& origin = *event.origin;
  ComponentStore& store = state_->backend();
  SourceCatalog catalog(store.sources());
  const SourceFacts& calendar = requireEventCalendar(catalog, origin.calendarUid);
  if (store.isReadOnly(EntityType::event, calendar.uid)) {
    throwStoreError("The calendar “" + calendar.displayName + "” is read-only.");
  }
  if (origin.isSeriesOccurrence && span == Span::thisEvent && !origin.recurrenceId.empty()) {
    store.removeObject(EntityType::event, calendar.uid, origin.uid, origin.recurrenceId, ModifyScope::thisInstance);
    return;
  }
  store.removeObject(EntityType::event, calendar.uid, origin.uid, "", ModifyScope::all);
}

void EventStore::onChange(ChangeHandler handler) {
  {
    std::lock_guard lock(state_->handlers->mutex);
    state_->handlers->handlers.push_back(std::move(handler));
  }
  state_->backend();
  std::lock_guard lock(state_->mutex);
  state_->listen();
}

}  // namespace platform::eventkit
