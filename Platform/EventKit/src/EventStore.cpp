// The event store over the installed component store: sources and
// calendars from the registry, events from the calendars' iCalendar
// objects. The access functions live in EventStoreAccess.cpp, the
// reminders in EventStoreReminders.cpp.

#include "Platform/EventKit/EventStore.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "CalendarSources.hpp"
#include "ComponentStore.hpp"
#include "EventMapping.hpp"
#include "EventStoreInternal.hpp"
#include "ICalTime.hpp"
#include "Recurrence.hpp"
#include "Platform/Values/UUID.hpp"

namespace platform::eventkit {

namespace eventstore {

/// What the store needs to map one calendar's objects.
struct CalendarScope {
  // The ESource uid, which rereadInto uses to load a series back after a write.
  std::string uid;
  Calendar calendar;
  // Holds its own copy of the calendar above. scopeFor sets both from one value, so a later change
  // to one has to be made to the other.
  MappingContext context;
};

// The read-only state is asked of the component store for the given entity, not taken from the
// registry facts, so a client failure shows up here and is turned into "read-only" instead of
// losing the calendar from a list.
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

// The context made here holds a reference to the store in its contact lookup, so neither the scope
// nor a copy of its context may outlive the store. Callers keep a shared pointer to the backend
// for the whole call.
CalendarScope scopeFor(ComponentStore& store, const SourceCatalog& catalog, const SourceFacts& facts) {
  CalendarScope scope;
  scope.uid = facts.uid;
  scope.calendar = calendarFrom(store, catalog, facts, EntityType::event);
  scope.context.calendar = scope.calendar;
  scope.context.ownAddresses = catalog.identityAddresses();
  try {
    std::string own = store.calendarEmailAddress(EntityType::event, facts.uid);
    // Lowercased before the prefix test, so that an upper-case scheme is cut off too: "MAILTO:Ann"
    // becomes "mailto:ann", then "ann", the form MappingContext asks for. Only ASCII letters
    // change; other bytes stay as they are.
    for (char& c : own) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (own.starts_with("mailto:")) own.erase(0, 7);
    if (!own.empty()) scope.context.ownAddresses.push_back(own);
  } catch (const std::exception&) {
    // Without the calendar's own address only the identities count.
  }
  scope.context.isBirthdays = SourceCatalog::isBirthdays(facts);
  // One lookup per contact and query: a birthday and an anniversary of one
  // card, and every occurrence of each, name the same book.
  auto books = std::make_shared<std::map<std::string, std::optional<std::string>>>();
  // The map sits behind a shared pointer captured by value, so copies of the context, such as
  // those events() keeps per calendar, go on sharing one cache.
  scope.context.bookOfContact = [&store, books](const std::string& contactUid) -> std::optional<std::string> {
    if (auto known = books->find(contactUid); known != books->end()) return known->second;
    std::optional<std::string> book;
    try {
      book = store.addressBookHoldingContact(contactUid);
    } catch (const std::exception&) {
    }
    // A failed or empty lookup is remembered as well, so an address book that cannot be read costs
    // one call per contact and not one per occurrence.
    books->emplace(contactUid, book);
    return book;
  };
  return scope;
}

// Looks a TZID up in three steps: zones already parsed, names already known to be missing, then
// the service. The captured shared pointers keep the zone set and the store alive as long as a
// copy of the resolver exists; each resolver starts with empty caches and serves one calendar.
TimeZoneResolver zoneResolverFor(const std::shared_ptr<ComponentStore>& store, const std::string& calendarUid,
                                 EntityType entity) {
  auto zones = std::make_shared<VTimeZoneSet>();
  auto unknown = std::make_shared<std::set<std::string>>();
  return [zones, unknown, store, calendarUid, entity](const std::string& tzid) -> icaltimezone* {
    if (icaltimezone* zone = zones->find(tzid)) return zone;
    if (unknown->count(tzid)) return nullptr;
    std::optional<std::string> text;
    try {
      text = store->timezone(entity, calendarUid, tzid);
    } catch (const std::exception&) {
      text.reset();  // read as floating
    }
    if (text) {
      ICalComponentPtr parsed = parseComponent(*text);
      // The stored text may be a bare VTIMEZONE or a component wrapping some, and both forms are
      // taken in. The lookup that follows uses the requested TZID again, so a definition that
      // carries another name does not count as found.
      if (parsed && icalcomponent_isa(parsed.get()) == ICAL_VTIMEZONE_COMPONENT) {
        zones->add(parsed.get());
      } else if (parsed) {
        zones->addAll(parsed.get());
      }
      if (icaltimezone* zone = zones->find(tzid)) return zone;
    }
    // Reached when there is no definition, when the read failed and when the text did not yield
    // this TZID. Remembering the miss keeps later events with the same TZID from asking the
    // service again.
    unknown->insert(tzid);
    return nullptr;
  };
}

// A text that does not parse is dropped so that it cannot hide the other objects. The result can
// therefore be shorter than the input, and positions in the two do not correspond.
std::vector<ICalComponentPtr> parseAll(const std::vector<std::string>& texts) {
  std::vector<ICalComponentPtr> components;
  for (const auto& text : texts) {
    if (ICalComponentPtr component = parseComponent(text)) components.push_back(std::move(component));
  }
  return components;
}

/// The series of one UID; nothing when the calendar holds none.
std::optional<Series> loadSeries(const std::shared_ptr<ComponentStore>& store, const std::string& calendarUid,
                                 const std::string& uid) {
  auto resolver = zoneResolverFor(store, calendarUid);
  // The query names a single UID, so the first group is taken as the series. A failure of the
  // service is not caught here and reaches the caller, which keeps it apart from "no such series".
  auto series = groupSeries(calendarUid, parseAll(store->objectsForUid(EntityType::event, calendarUid, uid)), resolver);
  if (series.empty()) return std::nullopt;
  return std::move(series.front());
}

/// The event of one occurrence, with where it came from.
Event eventOf(const Occurrence& occurrence, const MappingContext& context,
              std::map<const Series*, std::optional<Date>>* firsts = nullptr) {
  Event event = eventFromOccurrence(occurrence, context);
  // The occurrence points into a Series owned by the caller, which has to stay alive and in place
  // until this function returns.
  const Series& series = *occurrence.series;
  auto origin = std::make_shared<EventOrigin>();
  origin->recurrenceInstant = occurrence.recurrenceId;
  origin->calendarUid = series.calendarIdentifier;
  origin->uid = series.uid;
  // Kept as text so that the event does not depend on the libical tree of the Series.
  // changedComponent parses it again when the event is saved.
  origin->component = componentText(occurrence.component);
  // A detached instance counts as part of a series even when its master is absent or has no rule,
  // so that saving and removing it take the series path instead of treating the object as a single
  // event.
  origin->isSeriesOccurrence = (series.master && isRecurring(series.master.get())) || occurrence.detached;
  if (origin->isSeriesOccurrence) {
    std::optional<Date> first;
    // The cache is keyed by the address of the Series, so the container holding the series must
    // not grow or move while the map is in use. An empty result is stored too, so a series without
    // a first occurrence is not searched twice.
    if (firsts && firsts->count(&series)) {
      first = firsts->at(&series);
    } else {
      if (auto found = firstOccurrence(series)) first = found->recurrenceId;
      if (firsts) (*firsts)[&series] = first;
    }
    // The instants are compared with a tolerance of half a second, not for equality. A difference
    // of 0.2 s still means the first occurrence; the next day's, 86400 s away, does not. Without a
    // known first occurrence the flag is false.
    origin->isFirstOccurrence = first && std::abs(first->timeIntervalSince(occurrence.recurrenceId)) < 0.5;
  }
  event.origin = std::move(origin);
  return event;
}

// The reference comes from the catalog, so the catalog must live as long as the result is used. A
// uid that names a task list is refused in the same way as an unknown one.
const SourceFacts& requireEventCalendar(const SourceCatalog& catalog, const std::string& uid) {
  const SourceFacts* facts = catalog.facts(uid);
  if (!facts || !facts->isCalendar) throwStoreError("The calendar no longer exists.");
  return *facts;
}

// Has to run before objects naming these TZIDs are written to the calendar, so that their times
// can be resolved there. Definitions the calendar already holds are left untouched.
void ensureTimezones(ComponentStore& store, const std::string& calendarUid, const std::set<std::string>& tzids,
                     const std::string& otherCalendar, EntityType entity) {
  for (const auto& tzid : tzids) {
    if (store.timezone(entity, calendarUid, tzid)) continue;
    std::optional<std::string> vtimezone;
    // The built-in definition is used only when the zone's own name equals the TZID. If
    // "Custom/Europe/Berlin" were mapped to the zone "Europe/Berlin", a definition under the
    // second name would not answer a lookup of the first, so such a TZID is copied from the other
    // calendar instead.
    if (auto zone = ianaTimeZoneForTZID(tzid); zone && zone->identifier() == tzid) vtimezone = vtimezoneText(*zone);
    if (!vtimezone && !otherCalendar.empty() && otherCalendar != calendarUid) {
      vtimezone = store.timezone(entity, otherCalendar, tzid);
    }
    // A TZID found in neither place is passed over without an error, and the caller's write goes
    // ahead.
    if (vtimezone) store.addTimezone(entity, calendarUid, *vtimezone);
  }
}

// Starts again from the first property on each round, because removing one while iterating would
// disturb the component's own iterator. Removal only detaches a property; ownership passes to the
// caller, hence the explicit free.
void removeProperty(icalcomponent* component, icalproperty_kind kind) {
  while (icalproperty* p = icalcomponent_get_first_property(component, kind)) {
    icalcomponent_remove_property(component, p);
    icalproperty_free(p);
  }
}

/// The stored component of an event with the event's properties written.
ICalComponentPtr changedComponent(const Event& event, const EventOrigin& origin, std::set<std::string>& tzids,
                                  bool withRules) {
  // Starting from the stored text is what preserves properties the model does not hold. The parsed
  // tree may be a wrapper around the VEVENT, so the VEVENT is cloned and the clone survives when
  // the wrapper is freed.
  ICalComponentPtr parsed = parseComponent(origin.component);
  icalcomponent* vevent = parsed ? firstEvent(parsed.get()) : nullptr;
  ICalComponentPtr component = vevent ? cloneComponent(vevent) : ICalComponentPtr(icalcomponent_new(ICAL_VEVENT_COMPONENT));
  // Set for stored and new components alike: a new event gets its generated UID here, a stored one
  // keeps the UID it was read with.
  icalcomponent_set_uid(component.get(), origin.uid.c_str());
  // Without a VEVENT to start from the component is a fresh one, and the writer is told so through
  // the isNew argument.
  writeEventToComponent(event, component.get(), tzids, !vevent, withRules);
  return component;
}

/// Stores new objects: each UID's master (or first instance) is created,
/// then its detached instances are written one by one, as the service takes
/// them; a failure removes what was created and is reported.
void createObjectsWithInstances(ComponentStore& store, const std::string& calendar,
                                const std::vector<std::string>& components, EntityType entity = EntityType::event) {
  std::vector<std::string> firsts;
  std::vector<std::string> instances;
  std::set<std::string> uids;
  for (const auto& text : components) {
    ICalComponentPtr parsed = parseComponent(text);
    icalcomponent* event = parsed ? firstEvent(parsed.get()) : nullptr;
    const char* uid = event ? icalcomponent_get_uid(event) : nullptr;
    const bool instance = event && icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY);
    // Input order matters: a component counts as an instance only if its UID came earlier. For
    // master A, instance A1 and instance B1, A and B1 are created as objects and A1 is written
    // afterwards, so callers put the master first.
    if (uid && instance && uids.count(uid)) {
      instances.push_back(text);
    } else {
      firsts.push_back(text);
      if (uid) uids.insert(uid);
    }
  }
  // Outside the try block: if the creation itself fails, the error goes straight to the caller and
  // no removal is attempted.
  store.createObjects(entity, calendar, firsts);
  try {
    for (const auto& text : instances) {
      store.modifyObjects(entity, calendar, {text}, ModifyScope::thisInstance);
    }
  } catch (...) {
    // Removes each created UID as a whole, including the instances already written under it. A
    // removal that fails does not stop the others.
    for (const auto& uid : uids) {
      try {
        store.removeObject(entity, calendar, uid, "", ModifyScope::all);
      } catch (const std::exception&) {
        // What stays is reported with the first failure.
      }
    }
    throw;
  }
}

/// Writes a span change: `create` into `createCalendar` first, then the
/// changes and removals in `calendar`; a failure after the creation removes
/// the new UID again and is reported.
void applyChange(ComponentStore& store, const std::string& createCalendar, const std::string& calendar,
                 const SeriesChange& change) {
  if (!change.create.empty()) {
    std::set<std::string> tzids;
    std::vector<std::string> texts;
    for (const auto& component : change.create) {
      collectTzids(component.get(), tzids);
      texts.push_back(componentText(component.get()));
    }
    // The second calendar is where the old series lives. It supplies definitions for TZIDs that
    // have no built-in one, which matters when the new series goes to a different calendar.
    ensureTimezones(store, createCalendar, tzids, calendar);
    createObjectsWithInstances(store, createCalendar, texts);
  }
  try {
    std::set<std::string> tzids;
    for (const auto& component : change.modify) collectTzids(component.get(), tzids);
    // Inside the try block on purpose: a failure to add a time zone also has to undo the creation
    // above.
    ensureTimezones(store, calendar, tzids);
    for (const auto& component : change.modify) {
      // RECURRENCE-ID decides the scope. A component that has one is written as that single
      // instance; one without it is a master or single event and is written for the whole object.
      const bool instance = icalcomponent_get_first_property(component.get(), ICAL_RECURRENCEID_PROPERTY) != nullptr;
      store.modifyObjects(EntityType::event, calendar, {componentText(component.get())},
                          instance ? ModifyScope::thisInstance : ModifyScope::all);
    }
    for (const auto& removal : change.remove) {
      // An empty recurrence id stands for the whole object, any other for that one occurrence.
      store.removeObject(EntityType::event, calendar, removal.uid, removal.recurrenceId,
                         removal.recurrenceId.empty() ? ModifyScope::all : ModifyScope::onlyThis);
    }
  } catch (...) {
    // The undo covers the created object alone; modifications and removals that succeeded before
    // the failure stay in place.
    if (!change.createdUid.empty()) {
      try {
        store.removeObject(EntityType::event, createCalendar, change.createdUid, "", ModifyScope::all);
      } catch (const std::exception&) {
        // Both stay; the caller hears the first failure.
      }
    }
    throw;
  }
}

}  // namespace eventstore

EventStore::EventStore() : state_(std::make_unique<State>()) {}
EventStore::~EventStore() = default;

void EventStore::reset() {
  // Nothing is cached between calls: each reads the service afresh.
}

std::vector<Source> EventStore::sources() {
  SourceCatalog catalog(state_->backend()->sources());
  return catalog.sources();
}

std::optional<Source> EventStore::sourceWithIdentifier(const std::string& identifier) {
  SourceCatalog catalog(state_->backend()->sources());
  return catalog.source(identifier);
}

std::vector<Calendar> EventStore::calendarsForEntityType(EntityType entity) {
  // The local shared pointer keeps the backend alive for the whole call, so the plain reference
  // taken from it stays valid. The other methods do the same.
  std::shared_ptr<ComponentStore> backend = state_->backend();
  ComponentStore& store = *backend;
  SourceCatalog catalog(store.sources());
  std::vector<Calendar> result;
  for (const SourceFacts* facts : catalog.calendarFacts(entity)) {
    result.push_back(eventstore::calendarFrom(store, catalog, *facts, entity));
  }
  return result;
}

std::optional<Calendar> EventStore::calendarWithIdentifier(const std::string& identifier) {
  std::shared_ptr<ComponentStore> backend = state_->backend();
  ComponentStore& store = *backend;
  SourceCatalog catalog(store.sources());
  // Event calendars are searched before task lists, so a uid present in both is returned as an
  // event calendar. The entity is passed on because the read-only state is asked separately for
  // each kind.
  for (EntityType entity : {EntityType::event, EntityType::reminder}) {
    for (const SourceFacts* facts : catalog.calendarFacts(entity)) {
      if (facts->uid == identifier) return eventstore::calendarFrom(store, catalog, *facts, entity);
    }
  }
  return std::nullopt;
}

namespace eventstore {

// Returns nothing when no default is set, when the default is not among the catalog's calendars of
// this kind, and when it refuses changes, so a caller is not offered a calendar that new items
// could not be saved in.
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
  return eventstore::defaultCalendar(*state_->backend(), EntityType::event);
}

std::optional<Calendar> EventStore::defaultCalendarForNewReminders() {
  return eventstore::defaultCalendar(*state_->backend(), EntityType::reminder);
}

// An empty identifier means "create", any other "modify". The change is written at once whatever
// the unnamed flag says, and the caller's calendar is then replaced by what the registry reports.
void EventStore::saveCalendar(Calendar& calendar, bool) {
  std::shared_ptr<ComponentStore> backend = state_->backend();
  ComponentStore& store = *backend;
  SourceCatalog catalog(store.sources());
  // Only a mask with the reminder bit and without the event bit makes a task list. A mask with
  // both bits, or with neither, is handled as an event calendar.
  const EntityType entity =
      (calendar.allowedEntityTypes & entityMaskReminder) && !(calendar.allowedEntityTypes & entityMaskEvent)
          ? EntityType::reminder
          : EntityType::event;
  const std::string color = calendar.color ? colorText(*calendar.color) : std::string();
  std::string uid = calendar.calendarIdentifier;
  bool modified = false;
  if (uid.empty()) {
    // An attached source object takes precedence over the separate identifier field, which serves
    // as the fallback.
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
    // A missing colour is passed as nullopt and not as the empty text in `color`, so the store can
    // tell "no colour given" from a colour to write.
    store.modifySource(uid, calendar.title, calendar.color ? std::optional<std::string>(color) : std::nullopt);
    modified = true;
  }
  // Copied now because the assignment from the registry below overwrites the calendar that holds
  // them.
  const std::string writtenTitle = calendar.title;
  const bool wroteColor = calendar.color.has_value();
  // The first catalog was read before the write and cannot know a source just created, so the
  // registry is read again.
  SourceCatalog updated(store.sources());
  if (const SourceFacts* facts = updated.facts(uid)) {
    calendar = eventstore::calendarFrom(store, updated, *facts, entity);
    if (modified) {
      // The registry may still echo an earlier state of the source for a
      // moment: the title and colour are the ones just written.
      calendar.title = writtenTitle;
      // Converted back from the text that was written, so the caller sees the colour as it is
      // stored, including any rounding the text form brings.
      if (wroteColor) calendar.color = colorFromText(color);
    }
  } else {
    // The new source may not be listed yet. Handing back its uid is still necessary: with an empty
    // identifier the next save would create a second calendar.
    calendar.calendarIdentifier = uid;
  }
}

void EventStore::removeCalendar(const Calendar& calendar, bool) {
  std::shared_ptr<ComponentStore> backend = state_->backend();
  ComponentStore& store = *backend;
  SourceCatalog catalog(store.sources());
  const SourceFacts* facts = catalog.facts(calendar.calendarIdentifier);
  if (!facts || !(facts->isCalendar || facts->isTaskList)) throwStoreError("The calendar no longer exists.");
  // The two personal sources are refused whatever their flags say. Others must be writable and
  // also removable in one of two ways: writable with only remoteDeletable set passes, removable
  // but not writable does not.
  if (facts->uid == personalCalendarUid || facts->uid == personalTaskListUid || !facts->writable || !(facts->removable || facts->remoteDeletable)) {
    throwStoreError("The calendar “" + facts->displayName + "” cannot be removed.");
  }
  store.removeSource(facts->uid);
}

Event EventStore::newEvent() {
  Event event;
  // The event carries no origin, and that is what makes saveEvent create an object instead of
  // changing one.
  event.availability = eventAvailabilityBusy;
  return event;
}

// Gathers the series of the searched calendars, expands them together into one list of occurrences
// and maps the ones that fit the limit. Nothing is asked of the service for a limit of 0 or for a
// range whose end is not after its start.
EventStore::EventsPage EventStore::events(Date start, Date end, const std::optional<std::vector<Calendar>>& calendars,
                                          std::size_t limit) {
  EventsPage page;
  if (limit == 0 || !(start < end)) return page;
  std::shared_ptr<ComponentStore> backend = state_->backend();
  ComponentStore& store = *backend;
  SourceCatalog catalog(store.sources());
  std::vector<const SourceFacts*> searched;
  // An empty list differs from no list: the first searches nothing, the second searches all event
  // calendars.
  if (calendars) {
    for (const auto& calendar : *calendars) {
      const SourceFacts* facts = catalog.facts(calendar.calendarIdentifier);
      // Identifiers that are unknown or name no event calendar are skipped silently. A calendar
      // given twice is searched once, or its occurrences would appear twice; comparing pointers is
      // enough because both come from the same catalog.
      if (facts && facts->isCalendar && std::find(searched.begin(), searched.end(), facts) == searched.end()) {
        searched.push_back(facts);
      }
    }
  } else {
    searched = catalog.calendarFacts(EntityType::event);
  }

  std::map<std::string, MappingContext> contexts;
  std::vector<Series> all;
  for (const SourceFacts* facts : searched) {
    // One resolver per calendar, since two calendars may define the same TZID differently.
    auto resolver = eventstore::zoneResolverFor(backend, facts->uid);
    std::vector<std::string> objects;
    try {
      objects = store.objectsInRange(EntityType::event, facts->uid, start, end);
    } catch (const std::exception&) {
      // Asked for every calendar, one that cannot be read (an account
      // offline) leaves the others' answer; a calendar asked for by name fails.
      if (calendars) throw;
      continue;
    }
    // Keyed by the uid that is also handed to groupSeries as the calendar identifier; the lookup
    // by calendarIdentifier further down relies on the two being equal.
    contexts.emplace(facts->uid, eventstore::scopeFor(store, catalog, *facts).context);
    // The answer holds each series it names whole (a detached instance moved
    // out of the range still replaces its original occurrence), so no series
    // is read again.
    for (auto& entry : groupSeries(facts->uid, eventstore::parseAll(objects), resolver)) all.push_back(std::move(entry));
  }
  auto occurrences = expandMerged(all, start, end, limit);
  // An occurrence beyond the limit shows that more exist. With a limit of 100, 101 results set the
  // flag and are cut to 100, while exactly 100 leave it unset.
  page.truncated = occurrences.size() > limit;
  if (page.truncated) occurrences.resize(limit);
  page.events.reserve(occurrences.size());
  // Shares the first occurrence of each series among its occurrences. The keys point into `all`,
  // which must not change from here on.
  std::map<const Series*, std::optional<Date>> firsts;
  for (const auto& occurrence : occurrences) {
    page.events.push_back(
        eventstore::eventOf(occurrence, contexts.at(occurrence.series->calendarIdentifier), &firsts));
  }
  return page;
}

namespace eventstore {

/// The occurrence `pick` chooses of the series `identifier` names.
std::optional<Event> occurrenceOfIdentifiedSeries(
    const std::shared_ptr<ComponentStore>& backend, const std::string& identifier,
    const std::function<std::optional<Occurrence>(const Series&)>& pick) {
  // The split is at the first "/", so the UID part may contain slashes itself: "cal/a/b" gives
  // calendar "cal" and UID "a/b". A malformed identifier, a missing calendar, a missing series and
  // a missing occurrence all give nullopt, while service failures are thrown.
  auto parts = splitItemIdentifier(identifier);
  if (!parts) return std::nullopt;
  SourceCatalog catalog(backend->sources());
  const SourceFacts* facts = catalog.facts(parts->first);
  if (!facts || !facts->isCalendar) return std::nullopt;
  auto series = loadSeries(backend, facts->uid, parts->second);
  if (!series) return std::nullopt;
  auto occurrence = pick(*series);
  if (!occurrence) return std::nullopt;
  // The chosen occurrence refers to the local series, so it is turned into an independent event
  // before the series goes out of scope.
  return eventOf(*occurrence, scopeFor(*backend, catalog, *facts).context);
}

}  // namespace eventstore

// The identifier names an object and not an occurrence, so for a recurring event the result is the
// first occurrence.
std::optional<Event> EventStore::eventWithIdentifier(const std::string& identifier) {
  return eventstore::occurrenceOfIdentifiedSeries(state_->backend(), identifier,
                                                  [](const Series& series) { return firstOccurrence(series); });
}

// The date is matched against the occurrence's recurrence id, its original start. An instance
// moved from 9:00 to 11:00 is still found by 9:00.
std::optional<Event> EventStore::occurrenceWithIdentifier(const std::string& identifier, Date occurrenceDate) {
  return eventstore::occurrenceOfIdentifiedSeries(
      state_->backend(), identifier,
      [occurrenceDate](const Series& series) { return occurrenceWithRecurrenceId(series, occurrenceDate); });
}

namespace eventstore {

/// The stored event after a write: the occurrence `recurrenceInstant`, or
/// the series' first.
void rereadInto(Event& event, const std::shared_ptr<ComponentStore>& store, const CalendarScope& scope,
                const std::string& uid, std::optional<Date> recurrenceInstant) {
  // When the object is not found after the write, the caller's event is left as it was and no
  // error is raised, because the write itself has succeeded.
  auto series = loadSeries(store, scope.uid, uid);
  if (!series) return;
  auto occurrence = recurrenceInstant ? occurrenceWithRecurrenceId(*series, *recurrenceInstant) : firstOccurrence(*series);
  // The requested occurrence may no longer be part of the series; the first one is then the
  // fallback.
  if (!occurrence) occurrence = firstOccurrence(*series);
  // Replaces the whole event including its origin, so that a following save starts from the
  // component now stored and not from the one before the write.
  if (occurrence) event = eventOf(*occurrence, scope.context);
}

// Writes to the target before removing from the source, so a failure in between leaves a copy too
// many and not a lost event. `newUid` must be the UID the components carry, since the undo removes
// the target's copy by it.
void moveComponents(ComponentStore& store, const std::string& source, const std::string& target,
                    const std::string& newUid, const std::vector<std::string>& components,
                    const std::function<void()>& removeFromSource, EntityType entity) {
  std::set<std::string> tzids;
  for (const auto& text : components) {
    if (ICalComponentPtr parsed = parseComponent(text)) collectTzids(parsed.get(), tzids);
  }
  ensureTimezones(store, target, tzids, source, entity);
  eventstore::createObjectsWithInstances(store, target, components, entity);
  try {
    removeFromSource();
  } catch (...) {
    try {
      store.removeObject(entity, target, newUid, "", ModifyScope::all);
    } catch (const std::exception&) {
      // Both copies stay; the caller hears the first failure.
    }
    throw;
  }
}

}  // namespace eventstore

// Takes one of three paths: an event without an origin is created, a single event is rewritten or
// moved, and an occurrence of a series is handled according to the span. Each path ends by reading
// the stored result back into the caller's event. The unnamed flag has no effect.
void EventStore::saveEvent(Event& event, Span span, bool) {
  if (!event.calendar) throwStoreError("The event has no calendar.");
  if (!event.startDate || !event.endDate) throwStoreError("The event needs a start and an end.");
  std::shared_ptr<ComponentStore> backend = state_->backend();
  ComponentStore& store = *backend;
  SourceCatalog catalog(store.sources());
  const SourceFacts& target = eventstore::requireEventCalendar(catalog, event.calendar->calendarIdentifier);
  // Unlike in calendarFrom, a failure to learn the state is not read as "read-only" here; it
  // reaches the caller as the original error.
  if (store.isReadOnly(EntityType::event, target.uid)) {
    throwStoreError("The calendar “" + target.displayName + "” is read-only.");
  }
  const eventstore::CalendarScope targetScope = eventstore::scopeFor(store, catalog, target);
  // A copy of the pointer, because rereadInto replaces the event and its origin while references
  // into the old origin, such as `source`, are still in use.
  const std::shared_ptr<const EventOrigin> origin = event.origin;

  if (!origin) {
    EventOrigin fresh;
    // Only the UID is filled in. With no stored component, changedComponent builds a new VEVENT
    // around it.
    fresh.uid = platform::UUID().uuidString();
    std::set<std::string> tzids;
    ICalComponentPtr component = eventstore::changedComponent(event, fresh, tzids, true);
    eventstore::ensureTimezones(store, target.uid, tzids);
    store.createObjects(EntityType::event, target.uid, {componentText(component.get())});
    eventstore::rereadInto(event, backend, targetScope, fresh.uid, std::nullopt);
    return;
  }

  const std::string& source = origin->calendarUid;
  const bool moving = source != target.uid;
  if (moving) {
    const SourceFacts* sourceFacts = catalog.facts(source);
    if (!sourceFacts || !sourceFacts->isCalendar) throwStoreError("The event’s calendar no longer exists.");
    // A move also removes from the source calendar, so that one has to accept changes as well.
    // This is checked before anything is written.
    if (store.isReadOnly(EntityType::event, source)) throwStoreError("The event’s calendar is read-only.");
  }
  std::set<std::string> tzids;

  if (!origin->isSeriesOccurrence) {
    // Rules are written too, so a single event can become a recurring one by this save.
    ICalComponentPtr component = eventstore::changedComponent(event, *origin, tzids, true);
    if (moving) {
      // The object keeps its UID in the new calendar, so the same UID serves for the removal from
      // the source and for the undo in the target.
      eventstore::moveComponents(store, source, target.uid, origin->uid, {componentText(component.get())},
                     [&] { store.removeObject(EntityType::event, source, origin->uid, "", ModifyScope::all); });
    } else {
      eventstore::ensureTimezones(store, target.uid, tzids);
      store.modifyObjects(EntityType::event, target.uid, {componentText(component.get())}, ModifyScope::all);
    }
    eventstore::rereadInto(event, backend, targetScope, origin->uid, std::nullopt);
    return;
  }

  // Loaded afresh, since the origin holds just one component as it was read and the changes below
  // need the master and the detached instances as they are now.
  auto series = eventstore::loadSeries(backend, source, origin->uid);
  if (!series) throwStoreError("The event no longer exists.");
  const Date occurrence = origin->recurrenceInstant;

  if (span == Span::thisEvent) {
    // Written without rules: a change to one occurrence must not alter the recurrence of the
    // series.
    ICalComponentPtr changed = eventstore::changedComponent(event, *origin, tzids, false);
    if (moving) {
      // The occurrence moves alone, as an event of its own, and leaves its series.
      const std::string uid = platform::UUID().uuidString();
      // The component may be a copy of the master or of a detached instance. Left in, the rules
      // and dates would make the moved event recur by itself, and a RECURRENCE-ID would mark it as
      // part of a series.
      for (icalproperty_kind kind : {ICAL_RRULE_PROPERTY, ICAL_RDATE_PROPERTY, ICAL_EXDATE_PROPERTY,
                                     ICAL_EXRULE_PROPERTY, ICAL_RECURRENCEID_PROPERTY}) {
        eventstore::removeProperty(changed.get(), kind);
      }
      // The old UID still belongs to the series that stays behind, so the moved event needs one of
      // its own.
      icalcomponent_set_uid(changed.get(), uid.c_str());
      SeriesChange exclusion = excludeOccurrence(*series, occurrence);
      // The exclusion is applied as the removal step. If it fails, moveComponents deletes the new
      // event again and the occurrence does not end up in both places.
      eventstore::moveComponents(store, source, target.uid, uid, {componentText(changed.get())},
                     [&] { eventstore::applyChange(store, source, source, exclusion); });
      eventstore::rereadInto(event, backend, targetScope, uid, std::nullopt);
      return;
    }
    SeriesChange change = detachOccurrence(*series, occurrence, std::move(changed));
    eventstore::applyChange(store, source, source, change);
    // Looked up by the original start, which identifies the occurrence even when the save gave it
    // another time.
    eventstore::rereadInto(event, backend, targetScope, origin->uid, occurrence);
    return;
  }

  ICalComponentPtr changed = eventstore::changedComponent(event, *origin, tzids, true);
  if (origin->isFirstOccurrence) {
    // Starting at the first occurrence, the change covers the whole series. It is therefore given
    // no new UID, and the result is written and read back under the old one.
    SeriesChange change = splitSeries(*series, occurrence, std::move(changed), "");
    if (!moving) {
      eventstore::applyChange(store, source, source, change);
      eventstore::rereadInto(event, backend, targetScope, origin->uid, std::nullopt);
      return;
    }
    // The whole series moves: its changed master and instances, as they
    // would be written in place.
    std::map<std::string, std::string> instances;
    for (const auto& detached : series->detached) {
      icalproperty* rid = icalcomponent_get_first_property(detached.get(), ICAL_RECURRENCEID_PROPERTY);
      // Keyed by the RECURRENCE-ID text so that changes can be laid over the stored instances.
      // libical owns the returned string and reuses its buffers; the map key takes a copy.
      instances[icaltime_as_ical_string(icalproperty_get_recurrenceid(rid))] = componentText(detached.get());
    }
    std::string master = series->master ? componentText(series->master.get()) : std::string();
    // Lays the change over the stored state: with instances R1 and R2 stored, a changed R2 and a
    // removal of R1, what moves is the master and the new R2. A component without RECURRENCE-ID
    // replaces the master.
    for (const auto& component : change.modify) {
      if (icalproperty* rid = icalcomponent_get_first_property(component.get(), ICAL_RECURRENCEID_PROPERTY)) {
        instances[icaltime_as_ical_string(icalproperty_get_recurrenceid(rid))] = componentText(component.get());
      } else {
        master = componentText(component.get());
      }
    }
    // Removals match by text, so their recurrence id has to be in the form icaltime_as_ical_string
    // gives. An id not in the map has no effect.
    for (const auto& removal : change.remove) instances.erase(removal.recurrenceId);
    std::vector<std::string> components;
    // The master goes first because createObjectsWithInstances takes a component for an instance
    // only after it has met its UID.
    if (!master.empty()) components.push_back(master);
    for (const auto& [rid, text] : instances) components.push_back(text);
    eventstore::moveComponents(store, source, target.uid, origin->uid, components,
                   [&] { store.removeObject(EntityType::event, source, origin->uid, "", ModifyScope::all); });
    eventstore::rereadInto(event, backend, targetScope, origin->uid, std::nullopt);
    return;
  }
  // From a later occurrence: a new series from here on (in the target
  // calendar), written before the old one ends.
  const std::string newUid = platform::UUID().uuidString();
  SeriesChange change = splitSeries(*series, occurrence, std::move(changed), newUid);
  // The new part is created in the target calendar and the old series is ended in the source. When
  // the event is not moving the two are the same calendar, so this one call serves both cases.
  eventstore::applyChange(store, target.uid, source, change);
  eventstore::rereadInto(event, backend, targetScope, change.createdUid.empty() ? newUid : change.createdUid, std::nullopt);
}

// Works from the event's origin alone; edits made to the event but not saved play no part. The
// unnamed flag has no effect and the removal is written at once.
void EventStore::removeEvent(const Event& event, Span span, bool) {
  if (!event.origin) throwStoreError("The event has not been saved.");
  const EventOrigin& origin = *event.origin;
  std::shared_ptr<ComponentStore> backend = state_->backend();
  ComponentStore& store = *backend;
  SourceCatalog catalog(store.sources());
  const SourceFacts& calendar = eventstore::requireEventCalendar(catalog, origin.calendarUid);
  if (store.isReadOnly(EntityType::event, calendar.uid)) {
    throwStoreError("The calendar “" + calendar.displayName + "” is read-only.");
  }
  // A single event has nothing to split, so the object is removed as a whole and the span is
  // ignored.
  if (!origin.isSeriesOccurrence) {
    store.removeObject(EntityType::event, calendar.uid, origin.uid, "", ModifyScope::all);
    return;
  }
  auto series = eventstore::loadSeries(backend, calendar.uid, origin.uid);
  if (!series) throwStoreError("The event no longer exists.");
  // Removing one occurrence excludes it from the series; the other span ends the series before it.
  // Both are worked out from the recurrence instant, the original start, and not from the event's
  // current dates.
  SeriesChange change = span == Span::thisEvent ? excludeOccurrence(*series, origin.recurrenceInstant)
                                                : endSeriesBefore(*series, origin.recurrenceInstant);
  eventstore::applyChange(store, calendar.uid, calendar.uid, change);
}

void EventStore::onChange(ChangeHandler handler) {
  {
    // The lock covers just the insertion into the handler list. The backend is requested after it
    // is released, so code that takes the same mutex there cannot deadlock, and the new handler is
    // already registered by then.
    std::lock_guard lock(state_->handlers->mutex);
    state_->handlers->handlers.push_back(std::move(handler));
  }
  state_->backend();
}

}  // namespace platform::eventkit
