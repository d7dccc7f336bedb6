/*
 * Runs event-calendar requests against one event store owned by an actor, and turns what it finds
 * into DTOs. The operations that list, query, update or delete first require full access, while
 * creating an event also works with write-only access. The grant remembered by requestAccess feeds
 * those checks and fills in while the platform status is still not-determined. An update or
 * deletion resolves its reference to a stored event, checks that its calendar can be changed, and
 * then saves or removes it. Input is validated before the save, so bad input keeps its own error
 * code instead of being reported as a save failure.
 */
#include "TovelRuntimeCore/Methods/Calendar/CalendarStoreService.hpp"

#include <algorithm>
#include <exception>
#include <set>
#include <utility>

#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/EventKit/EventStore.hpp"
#include "Platform/Values/Calendar.hpp"
#include "Platform/Values/Error.hpp"
#include "Platform/Values/TimeZone.hpp"
#include "TovelRuntimeCore/Methods/Calendar/AlarmsAndLocations.hpp"
#include "TovelRuntimeCore/Methods/Calendar/CalendarListSteps.hpp"
#include "TovelRuntimeCore/Methods/Calendar/EventTimes.hpp"
#include "TovelRuntimeCore/Methods/Calendar/RecurrenceRules.hpp"
#include "TovelRuntimeCore/Methods/PersonalData/PersonalDataErrors.hpp"

namespace tovel {

namespace calendarstore {
namespace {

namespace ek = platform::eventkit;

constexpr std::string_view writeOnlyLevelText = "write-only";
constexpr std::string_view fullLevelText = "full";
constexpr std::string_view eventKindText = "event";
constexpr const char* calendarChangeDomain = "calendar";

// The calendar steps called below receive these texts along with the event entity type, so their
// errors speak of event calendars.
constexpr CalendarListTexts eventCalendarTexts{
    .sourceGone = "The selected calendar source no longer exists.",
    .calendarGone = "The event calendar no longer exists.",
    .someCalendarsGone = "One or more calendars no longer exist.",
};

/// How far around a referenced occurrence the store is searched, in seconds.
constexpr double occurrenceWindowSeconds = 1;
/// The most occurrences read from that window: far more than can start
/// within two seconds in any real calendar.
constexpr std::size_t occurrenceWindowLimit = 10000;

// These names are the whole set that applyPatch accepts in clearFields. Title, start, end,
// calendar and availability are absent, so asking to clear one of them fails with INVALID_FIELD.
// The set is built on the first call and then reused.
const std::set<std::string, std::less<>>& clearableEventFields() {
  static const std::set<std::string, std::less<>> fields{"location", "structuredLocation", "notes", "url",
                                                         "alarms",   "recurrenceRules"};
  return fields;
}

/// The remembered grant standing in for a not-determined platform status.
ek::AuthorizationStatus effectiveStatusNow(std::optional<EventKitAccessGrantedByRequest> granted,
                                           std::int64_t& platformStatus) {
  // The raw platform status goes out through the parameter while the return value includes the
  // remembered grant. createEvent needs both: the effective status to choose its path, and the raw
  // one to raise the matching permission error.
  platformStatus = static_cast<std::int64_t>(ek::EventStore::authorizationStatus(ek::EntityType::event));
  return static_cast<ek::AuthorizationStatus>(effectiveEventKitStatus(platformStatus, granted));
}

// The error depends on the effective status: not yet asked, write-only, and denied or restricted
// each have their own code, so a caller can tell whether asking for access may help.
void requireFullAccess(std::optional<EventKitAccessGrantedByRequest> granted) {
  requireEventKitFullAccess(ek::EntityType::event, granted);
}

const std::string& allDayEndMessage() {
  static const std::string message =
      "All-day end.date is exclusive and must follow start.date; use the next calendar date for a one-day event.";
  return message;
}

// Called before an update or removal, so a read-only calendar is reported under its own code and
// not as a failed save.
void requireWritableEventCalendar(const ek::Event& event) {
  // An event the store hands out always has a calendar; one without is
  // treated as unchangeable rather than guessed at.
  if (!event.calendar || !event.calendar->allowsContentModifications) {
    throw personalDataError("READ_ONLY_CALENDAR", "The event belongs to a read-only calendar.");
  }
}

bool isDate(const ParsedEventTime& time) { return time.kind == ParsedEventTime::Kind::date; }

}  // namespace
}  // namespace calendarstore

namespace ek = platform::eventkit;

// No text gives no URL, while text that cannot be parsed throws. An empty result therefore means
// that no URL was supplied, never that a bad one was dropped.
std::optional<platform::URL> parseEventURL(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::optional<platform::URL> url = platform::URL::fromString(*text);
  if (!url) throw personalDataError("VALIDATION_FAILED", "url must be valid.");
  return url;
}

// The pointer is allocated once and never deleted, so the service is not torn down with the other
// statics at exit. Initialisation of a function-local static runs once even if several threads
// arrive together.
const std::shared_ptr<CalendarStoreService>& CalendarStoreService::shared() {
  static const auto* const instance = new std::shared_ptr<CalendarStoreService>(make());
  return *instance;
}

// Observation starts as a second step, when the constructor has finished and the store it watches
// exists. An instance constructed directly does not observe changes until observeChanges is
// called.
std::shared_ptr<CalendarStoreService> CalendarStoreService::make() {
  auto service = std::make_shared<CalendarStoreService>();
  service->observeChanges();
  return service;
}

// The actor base receives the executor of its own named queue. The methods that assert isolation
// expect to be running there, because they touch the store and the remembered grant without a
// lock.
CalendarStoreService::CalendarStoreService()
    : platform::Actor(platform::DispatchQueue("tovel.calendar-store").executor()),
      store_(std::make_unique<ek::EventStore>()) {}

CalendarStoreService::~CalendarStoreService() = default;

void CalendarStoreService::observeChanges() { observeEventStoreChanges(*store_, calendarstore::calendarChangeDomain); }

// The reference points into the store owned by this service, so it must not outlive the service,
// and the caller must already be running on the actor.
ek::EventStore& CalendarStoreService::eventStore() {
  assertIsolated();
  return *store_;
}

std::optional<EventKitAccessGrantedByRequest> CalendarStoreService::accessGrantedByRequest() const {
  assertIsolated();
  return accessGrantedByRequest_;
}

// Asks the platform for the named level and returns the resulting status as text. An unknown level
// throws before any prompt is requested. A refusal is not an exception: it shows in the returned
// status name.
platform::Async<std::string> CalendarStoreService::requestAccess(std::string level) {
  std::optional<EventKitAccessGrantedByRequest> requested;
  if (level == calendarstore::writeOnlyLevelText) {
    requested = EventKitAccessGrantedByRequest::writeOnly;
  } else if (level == calendarstore::fullLevelText) {
    requested = EventKitAccessGrantedByRequest::fullAccess;
  } else {
    throw personalDataError("VALIDATION_FAILED", "Unknown calendar access level.");
  }
  const EventStoreAccessRequest request = requested == EventKitAccessGrantedByRequest::writeOnly
                                              ? EventStoreAccessRequest::writeOnlyAccessToEvents
                                              : EventStoreAccessRequest::fullAccessToEvents;
  // The provider's error goes to the caller as it is.
  const bool granted = co_await requestEventStoreAccess(*store_, request);
  if (granted) {
    // The grant is recorded only after a yes, so a refusal leaves an earlier grant as it was.
    // Resetting the store then makes later reads start afresh instead of from what was loaded
    // before access was given.
    accessGrantedByRequest_ = requested;
    store_->reset();
  }
  // The remembered grant affects this name only while the platform still reports not-determined.
  // If the platform reports denied, the answer is "denied" whatever was granted earlier.
  co_return eventKitAccessStatusName(ek::EntityType::event, accessGrantedByRequest_);
}

platform::Async<std::vector<CalendarSourceDTO>> CalendarStoreService::sources() {
  calendarstore::requireFullAccess(accessGrantedByRequest_);
  co_return sortedSourceDTOs(*store_);
}

platform::Async<std::vector<CalendarDTO>> CalendarStoreService::calendars() {
  calendarstore::requireFullAccess(accessGrantedByRequest_);
  co_return sortedCalendarDTOs(*store_, ek::EntityType::event);
}

// The input is held by reference, so the caller must keep it alive until the returned operation
// has finished. The same holds for createEvent and updateEvent.
platform::Async<CalendarDTO> CalendarStoreService::createCalendar(const CalendarInput& input) {
  calendarstore::requireFullAccess(accessGrantedByRequest_);
  co_return createStoreCalendar(*store_, ek::EntityType::event, input, calendarstore::eventCalendarTexts);
}

platform::Async<CalendarDTO> CalendarStoreService::updateCalendar(std::string id, std::optional<std::string> title,
                                                                  std::optional<std::string> color) {
  calendarstore::requireFullAccess(accessGrantedByRequest_);
  co_return updateStoreCalendar(*store_, ek::EntityType::event, id, title, color, calendarstore::eventCalendarTexts);
}

platform::Async<void> CalendarStoreService::deleteCalendar(std::string id) {
  calendarstore::requireFullAccess(accessGrantedByRequest_);
  deleteStoreCalendar(*store_, ek::EntityType::event, id, calendarstore::eventCalendarTexts);
  co_return;
}

// Returns at most limit events between two instants, earliest first, with a flag telling whether
// more were left out. Checks run in a fixed order: access, the two instants, the span, the limit,
// then the calendar ids.
platform::Async<CalendarEventsResultDTO> CalendarStoreService::events(
    std::string start, std::string end, std::optional<std::vector<std::string>> calendarIds, std::int64_t limit) {
  calendarstore::requireFullAccess(accessGrantedByRequest_);
  const platform::Date from = parseRFC3339Instant(start, "start");
  const platform::Date to = parseRFC3339Instant(end, "end");
  // Four calendar years in the user's zone: the wall-clock time is kept.
  const platform::Calendar gregorian(platform::Calendar::Identifier::gregorian, platform::Locale::current(),
                                     platform::TimeZone::current());
  // With a start of 1 March 2024 09:00 local time, the bound is 1 March 2028 09:00 local time.
  // Counting calendar years instead of seconds keeps leap days and clock changes from shifting it.
  const std::optional<platform::Date> bound = gregorian.dateByAdding(platform::Calendar::Component::year, 4, from);
  // An end equal to the start is refused, while an end exactly on the bound is accepted. If the
  // calendar cannot compute a bound, the range is refused too.
  if (!(to > from) || !bound || to > *bound) {
    throw personalDataError("INVALID_RANGE", "Event queries must move forward and span no more than four years.");
  }
  if (limit < 1 || limit > 1000) throw personalDataError("VALIDATION_FAILED", "limit must be between 1 and 1000.");
  const std::optional<std::vector<ek::Calendar>> calendars = this->calendars(calendarIds);
  CalendarEventsResultDTO result;
  result.truncated = false;
  // An empty id list selects no calendars and so gives no events, unlike an absent list, which is
  // passed on as it is. Returning here keeps the store from having to interpret an empty filter.
  if (calendarIds && calendarIds->empty()) co_return result;

  ek::EventStore::EventsPage page = store_->events(from, to, calendars, static_cast<std::size_t>(limit));
  // Sorting has to come before the trim below, so that the events dropped are the latest ones in
  // the page and not arbitrary ones.
  std::stable_sort(page.events.begin(), page.events.end(), eventsAreInIncreasingOrder);
  result.truncated = page.truncated;
  // The store may hand back more than was asked for. With a limit of 2 and three events in the
  // page, the first two in order are kept and truncated becomes true even if the page did not say
  // so.
  if (page.events.size() > static_cast<std::size_t>(limit)) {
    page.events.resize(static_cast<std::size_t>(limit));
    result.truncated = true;
  }
  result.events.reserve(page.events.size());
  for (const auto& event : page.events) result.events.push_back(makeCalendarEventDTO(event));
  co_return result;
}

// Orders by start and then by calendar item identifier, so events starting together come out in a
// repeatable order. Two events without a start compare equal on the first key and go on to the
// identifier. If both keys are equal the result is false, as a strict ordering requires, and the
// stable sort keeps their order.
bool CalendarStoreService::eventsAreInIncreasingOrder(const ek::Event& first, const ek::Event& second) {
  // Every stored event has a start; one without sorts after those with one.
  if (first.startDate != second.startDate) {
    if (!first.startDate) return false;
    if (!second.startDate) return true;
    return *first.startDate < *second.startDate;
  }
  return first.calendarItemIdentifier < second.calendarItemIdentifier;
}

// Resolves ids for the events query and must run on the actor. It shares its name with the listing
// operation above, and the argument selects between them.
std::optional<std::vector<ek::Calendar>> CalendarStoreService::calendars(
    const std::optional<std::vector<std::string>>& ids) {
  assertIsolated();
  return storeCalendarsNamed(*store_, ek::EntityType::event, ids, calendarstore::eventCalendarTexts);
}

// Turns a reference into the stored event in up to three attempts: by identifier, by searching
// around the occurrence date, and by asking for that occurrence directly. Every attempt that has
// an occurrence date must match it, so an edit cannot land on a different occurrence of the same
// series.
ek::Event CalendarStoreService::event(std::string_view reference) {
  assertIsolated();
  const CalendarItemReferencePayload payload = decodeItemReference(reference, calendarstore::eventKindText);
  const std::string& identifier = *payload.itemIdentifier();
  const std::optional<platform::Date>& occurrence = payload.occurrenceDate;
  std::optional<ek::Event> found = store_->eventWithIdentifier(identifier);
  // A lookup by identifier can return another occurrence of a repeating event. A reference to the
  // third weekly meeting that finds the first one here fails the date check and goes on to the
  // search below. A reference without an occurrence date accepts whatever was found.
  if (found && (!occurrence || occurrenceDatesMatch(found->occurrenceDate, occurrence))) return std::move(*found);
  if (!occurrence) throw personalDataError("NOT_FOUND", "The event no longer exists.");

  // The identifier names a series: find the occurrence around its date.
  ek::EventStore::EventsPage around =
      store_->events(occurrence->addingTimeInterval(-calendarstore::occurrenceWindowSeconds),
                     occurrence->addingTimeInterval(calendarstore::occurrenceWindowSeconds), std::nullopt,
                     calendarstore::occurrenceWindowLimit);
  // The window is not limited to one calendar, so it can hold unrelated events that start at the
  // same moment. Both identifiers are compared because createEvent puts the calendar item
  // identifier in a reference when there is no event identifier.
  for (auto& candidate : around.events) {
    const bool named = candidate.eventIdentifier == identifier || candidate.calendarItemIdentifier == identifier;
    if (named && occurrenceDatesMatch(candidate.occurrenceDate, occurrence)) return std::move(candidate);
  }
  // An occurrence changed on its own may have moved away from its original
  // date, which the window above looks around.
  if (std::optional<ek::Event> moved = store_->occurrenceWithIdentifier(identifier, *occurrence)) {
    if (occurrenceDatesMatch(moved->occurrenceDate, occurrence)) return std::move(*moved);
  }
  throw personalDataError("NOT_FOUND", "The event no longer exists.");
}

// Creates an event under full or write-only access. The result is a reference that event() can
// resolve later, or nothing under write-only access.
platform::Async<std::optional<CalendarItemReferenceDTO>> CalendarStoreService::createEvent(
    const CalendarCreateEventInput& input) {
  std::int64_t platformStatus = 0;
  const ek::AuthorizationStatus effective = calendarstore::effectiveStatusNow(accessGrantedByRequest_, platformStatus);
  if (effective != ek::AuthorizationStatus::fullAccess && effective != ek::AuthorizationStatus::writeOnly) {
    // Given the raw status, this raises the specific error for not-determined, denied or
    // restricted. The throw after it makes sure that this branch never falls through to creating
    // an event.
    requireEventKitFullAccess(platformStatus, accessGrantedByRequest_);
    throw personalDataError("PERMISSION_DENIED", "Calendar access is unavailable.");
  }
  // Nothing is stored until saveEvent is called, so a validation error thrown by apply leaves the
  // calendar unchanged.
  ek::Event event = store_->newEvent();
  apply(input, event, effective);
  try {
    store_->saveEvent(event, ek::Span::thisEvent, true);
  } catch (...) {
    throw personalDataSaveFailure(std::current_exception());
  }
  // Under write-only access the app may not read the event back.
  if (effective == ek::AuthorizationStatus::writeOnly) co_return std::nullopt;
  // The occurrence date travels with the identifier so that a repeating event can later be
  // resolved to this occurrence and not just to its series.
  std::string identifier = event.eventIdentifier.value_or(event.calendarItemIdentifier);
  co_return eventItemReference(std::move(identifier), event.occurrenceDate);
}

// Validates the input and fills in a new event. Title and times are checked before the event is
// touched; later checks may throw with it half filled, which does no harm because the caller has
// not saved it yet.
void CalendarStoreService::apply(const CalendarCreateEventInput& input, ek::Event& event,
                                 ek::AuthorizationStatus effectiveStatus) {
  assertIsolated();
  if (isBlankText(input.title))
    throw personalDataError("VALIDATION_FAILED", "title must be a non-empty string.");
  // This zone decides when an all-day date begins, and it reads date-times that name no zone of
  // their own. Taking it once gives start and end the same default.
  const platform::TimeZone zone = platform::TimeZone::current();
  const ParsedEventTime start = parseEventTime(input.start, "start", zone);
  const ParsedEventTime end = parseEventTime(input.end, "end", zone);
  // A pure date and a clock time cannot be mixed, because the event has a single all-day flag,
  // taken below from the start.
  if (calendarstore::isDate(start) != calendarstore::isDate(end)) {
    throw personalDataError("VALIDATION_FAILED", "Event start and end must use the same time kind.");
  }
  // For dates the end is exclusive, so the same date for both gives equal instants and is refused
  // with the message that explains this.
  if (!(end.instant > start.instant)) {
    throw personalDataError("VALIDATION_FAILED", calendarstore::isDate(start) ? calendarstore::allDayEndMessage()
                                                                              : "Event end must follow start.");
  }
  event.title = input.title;
  event.isAllDay = calendarstore::isDate(start);
  event.startDate = start.instant;
  // The exclusive end becomes the last second of the final day. An event from 2024-05-01 to
  // 2024-05-02 is stored as ending on 1 May at 23:59:59; applyPatch adds that second back before
  // comparing.
  event.endDate = event.isAllDay ? end.instant.addingTimeInterval(-1) : end.instant;
  // An all-day event carries no zone. A timed one carries a zone only if its start named one; the
  // end's zone affects just the end instant.
  event.timeZone = event.isAllDay ? std::nullopt : start.timeZone;

  std::optional<ek::Calendar> calendar;
  if (input.calendarId) {
    // Write-only access does not allow calendars to be looked up, so an explicit id is refused
    // instead of quietly using the default calendar.
    if (effectiveStatus == ek::AuthorizationStatus::writeOnly) {
      throw personalDataError("FULL_ACCESS_REQUIRED", "Selecting a calendar requires full calendar access.");
    }
    calendar = store_->calendarWithIdentifier(*input.calendarId);
    if (!calendar) throw personalDataError("NOT_FOUND", "The selected calendar no longer exists.");
  } else {
    calendar = store_->defaultCalendarForNewEvents();
    if (!calendar) throw personalDataError("NOT_FOUND", "No writable default calendar is available.");
  }
  event.calendar = std::move(calendar);
  // This runs after both branches, so the default calendar is held to the same rule as a chosen
  // one.
  if (!event.calendar->allowsContentModifications) {
    throw personalDataError("READ_ONLY_CALENDAR", "The selected calendar is read-only.");
  }

  // A structured location takes precedence: when both forms are sent, the plain text is not used.
  if (input.structuredLocation) {
    event.structuredLocation = makeStructuredLocation(*input.structuredLocation);
  } else {
    event.location = input.location;
  }
  event.notes = input.notes;
  event.url = parseEventURL(input.url);
  // When no availability is sent, the new event keeps the value it was created with.
  if (input.availability) event.availability = parseEventAvailability(*input.availability);
  event.alarms = makeAlarms(input.alarms);
  event.recurrenceRules = makeRecurrenceRules(input.recurrenceRules);
}

// Finds the event, checks its calendar, patches it, and saves it with the requested span. Nothing
// is saved if any step before the save throws.
platform::Async<CalendarEventDTO> CalendarStoreService::updateEvent(const CalendarUpdateEventInput& input) {
  calendarstore::requireFullAccess(accessGrantedByRequest_);
  // The call needs this-> because the new local variable has the same name and already hides the
  // method in its own initialiser.
  ek::Event event = this->event(input.reference);
  calendarstore::requireWritableEventCalendar(event);
  applyPatch(input, event);
  // Read outside the try block, so an invalid span keeps its own error, whereas deleteEvent
  // reports one as a failed removal.
  const ek::Span span = parseEventSpan(input.span);
  std::optional<CalendarEventDTO> record;
  try {
    store_->saveEvent(event, span, true);
    // Built after the save so that the record can show what the event holds once stored. An
    // exception here is reported the same way as one from the save.
    record = makeCalendarEventDTO(event);
  } catch (...) {
    throw personalDataSaveFailure(std::current_exception());
  }
  co_return std::move(*record);
}

// Applies just the fields that were sent or listed for clearing, and leaves the others alone. Some
// checks come after earlier fields have been changed, so the event must not be saved if this
// throws.
void CalendarStoreService::applyPatch(const CalendarUpdateEventInput& input, ek::Event& event) {
  assertIsolated();
  const auto& clearFields = input.clearFields;
  // The names are checked before anything is changed, so one unknown name rejects the whole patch.
  for (const auto& name : clearFields) {
    if (!calendarstore::clearableEventFields().contains(name)) {
      throw personalDataError("INVALID_FIELD", "One or more cleared event fields are unsupported.");
    }
  }
  // The two names refer to one place, so clearing either clears both, and sending a new value for
  // either at the same time is a contradiction.
  const bool clearsLocation = clearFields.contains("location") || clearFields.contains("structuredLocation");
  if (clearsLocation && (input.location || input.structuredLocation)) {
    throw personalDataError("VALIDATION_FAILED",
                            "location and structuredLocation aliases cannot be both patched and cleared.");
  }
  if (input.title) {
    if (isBlankText(*input.title)) throw personalDataError("VALIDATION_FAILED", "title cannot be empty.");
    event.title = *input.title;
  }

  const platform::TimeZone zone = platform::TimeZone::current();
  std::optional<ParsedEventTime> start;
  if (input.start) start = parseEventTime(*input.start, "start", zone);
  std::optional<ParsedEventTime> end;
  if (input.end) end = parseEventTime(*input.end, "end", zone);
  // The code below reads both dates for any patch, even one that changes only the title, so an
  // event lacking either is refused first.
  if (!event.startDate || !event.endDate) {
    throw personalDataError("VALIDATION_FAILED", "Event start and end are required.");
  }
  // Restores the exclusive end, so that it can be compared with newly parsed dates. A stored
  // all-day end of 1 May 23:59:59 becomes 2 May 00:00:00.
  const platform::Date currentEnd = event.isAllDay ? event.endDate->addingTimeInterval(1) : *event.endDate;
  const platform::Date newStart = start ? start->instant : *event.startDate;
  const platform::Date newEnd = end ? end->instant : currentEnd;
  const bool allDay = start ? calendarstore::isDate(*start) : event.isAllDay;
  // With only a new start of the other kind, the old end would be a clock time on an all-day
  // event, or the reverse, so both must be sent together.
  if (start && !end && calendarstore::isDate(*start) != event.isAllDay) {
    throw personalDataError("VALIDATION_FAILED", "Supply both start and end when changing all-day status.");
  }
  if (end && calendarstore::isDate(*end) != allDay) {
    throw personalDataError("VALIDATION_FAILED", "Event start and end must use the same time kind.");
  }
  // Compares the merged times, so a start sent alone is checked against the old end: moving a
  // 10:00 to 11:00 event to start at 12:00 is refused unless a new end comes with it.
  if (!(newEnd > newStart)) {
    throw personalDataError("VALIDATION_FAILED",
                            allDay ? calendarstore::allDayEndMessage() : "Event end must follow start.");
  }
  // A patch without times leaves the stored ones untouched. If either is sent both are written,
  // and an all-day end loses its extra second again.
  if (start || end) {
    event.isAllDay = allDay;
    event.startDate = newStart;
    event.endDate = allDay ? newEnd.addingTimeInterval(-1) : newEnd;
  }
  // Only a new start changes the zone. A timed start that names no zone removes the old one, while
  // a patch with just an end keeps it.
  if (start) event.timeZone = calendarstore::isDate(*start) ? std::nullopt : start->timeZone;

  if (input.calendarId) {
    std::optional<ek::Calendar> calendar = store_->calendarWithIdentifier(*input.calendarId);
    if (!calendar) throw personalDataError("NOT_FOUND", "The selected calendar no longer exists.");
    if (!calendar->allowsContentModifications) {
      throw personalDataError("READ_ONLY_CALENDAR", "The selected calendar is read-only.");
    }
    event.calendar = std::move(calendar);
  }

  if (clearsLocation) {
    event.structuredLocation.reset();
    event.location.reset();
  } else if (input.structuredLocation) {
    event.structuredLocation = makeStructuredLocation(*input.structuredLocation);
  } else if (input.location) {
    event.location = input.location;
  }
  // For notes, and likewise for url, alarms and recurrenceRules below, clearing wins if a new
  // value is sent as well. Location differs: there the combination is an error.
  if (clearFields.contains("notes")) {
    event.notes.reset();
  } else if (input.notes) {
    event.notes = input.notes;
  }
  if (clearFields.contains("url")) {
    event.url.reset();
  } else if (input.url) {
    event.url = parseEventURL(input.url);
  }
  if (input.availability) event.availability = parseEventAvailability(*input.availability);
  if (clearFields.contains("alarms")) {
    event.alarms.clear();
  } else if (input.alarms) {
    event.alarms = makeAlarms(*input.alarms);
  }
  if (clearFields.contains("recurrenceRules")) {
    event.recurrenceRules.clear();
  } else if (input.recurrenceRules) {
    event.recurrenceRules = makeRecurrenceRules(*input.recurrenceRules);
  }
}

// Removes the occurrence or series part that the span selects, after the same access, lookup and
// read-only checks as an update. Errors from those checks keep their own codes because they are
// raised outside the try block.
platform::Async<void> CalendarStoreService::deleteEvent(std::string reference, std::string span) {
  calendarstore::requireFullAccess(accessGrantedByRequest_);
  const ek::Event event = this->event(reference);
  calendarstore::requireWritableEventCalendar(event);
  // The span is read inside the reported step: a bad one is a failed removal.
  try {
    store_->removeEvent(event, parseEventSpan(span), true);
  } catch (...) {
    throw personalDataSaveFailure(std::current_exception());
  }
  co_return;
}

}  // namespace tovel
