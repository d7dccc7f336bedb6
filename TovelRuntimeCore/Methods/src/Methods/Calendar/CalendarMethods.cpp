/*
 * Answers the calendar.* methods. The perform methods check the app's declaration, read any
 * parameters, await one step on the shared calendar store and reply with the result as JSON, or
 * with null after a deletion. Requesting access reads the level before its check, and creating an
 * event looks up the declared level first, because the check depends on it. Parameters are read
 * before the co_await, and what the store needs is held in locals or moved into the call.
 */
#include "TovelRuntimeCore/Methods/Calendar/CalendarMethods.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "Methods/Calendar/CalendarMethodParams.hpp"
#include "Platform/EventKit/EventStore.hpp"
#include "TovelRuntimeCore/AppModel/TovelCapabilityPermissions.hpp"
#include "TovelRuntimeCore/Methods/Calendar/CalendarStoreService.hpp"
#include "TovelRuntimeCore/Methods/PersonalData/PersonalDataErrors.hpp"

namespace tovel {

namespace calendarmethods {
namespace {

namespace ek = platform::eventkit;

constexpr std::string_view calendarCapability = "calendar";
constexpr std::string_view readOperation = "read";
constexpr std::string_view writeOperation = "write";
constexpr std::string_view fullLevel = "full";
constexpr std::string_view writeOnlyLevel = "write-only";

/// The app's declaration must allow `operation` at `level`.
void passCalendarGate(std::string_view operation, std::string_view level) {
  // The operation is checked before the level, so when both are missing the app gets the message
  // about the operation.
  calendarparams::refuseWith(TovelCapabilityPermissions::missingOperationMessage(calendarCapability, operation));
  calendarparams::refuseWith(TovelCapabilityPermissions::missingCalendarPermissionMessage(level));
}

// The steps the methods run on the store's actor themselves (isolated to
// the store: their first parameter is it).

platform::Async<std::string> calendarStatusStep(CalendarStoreService& store) {
  // Does not require full access first, unlike the steps below, since the status has to be
  // readable before access is granted.
  co_return eventKitAccessStatusName(ek::EntityType::event, store.accessGrantedByRequest());
}

platform::Async<CalendarDTO> calendarDefaultCalendarStep(CalendarStoreService& store) {
  // Access is checked before the event store is asked, so a lack of it is not reported as a
  // missing default calendar.
  requireEventKitFullAccess(ek::EntityType::event, store.accessGrantedByRequest());
  const std::optional<ek::Calendar> calendar = store.eventStore().defaultCalendarForNewEvents();
  if (!calendar) throw personalDataError("NOT_FOUND", "No default event calendar is available.");
  co_return calendarDTO(*calendar);
}

// The store is taken by reference and must outlive the coroutine; the event reference is taken by
// value, so the coroutine owns its text.
platform::Async<CalendarEventDTO> calendarEventStep(CalendarStoreService& store, std::string reference) {
  requireEventKitFullAccess(ek::EntityType::event, store.accessGrantedByRequest());
  const ek::Event event = store.event(reference);
  // The event is turned into a record within the step, so what leaves the store's actor is not a
  // store object.
  co_return makeCalendarEventDTO(event);
}

}  // namespace
}  // namespace calendarmethods

using calendarmethods::passCalendarGate;
using calendarparams::recordReply;

platform::Async<boost::json::value> CalendarStatusMethod::perform(const boost::json::object*) {
  // The status needs the calendar capability alone, with no operation or level.
  calendarparams::refuseWith(TovelCapabilityPermissions::missingCapabilityMessage(calendarmethods::calendarCapability));
  std::string status = co_await calendarmethods::calendarStatusStep(*CalendarStoreService::shared());
  co_return boost::json::value(status);
}

platform::Async<boost::json::value> CalendarRequestAccessMethod::perform(const boost::json::object* params) {
  // The level decides the check, so it is read first.
  std::string level = requireNonEmptyString(params, "level");
  // "full" is checked as a read, any other level as a write: "write-only" asks for write at
  // write-only. An unknown word is not refused on this line but goes on to the gate as it is.
  const std::string_view operation =
      level == calendarmethods::fullLevel ? calendarmethods::readOperation : calendarmethods::writeOperation;
  // Has to come before the store call, which moves the level away.
  passCalendarGate(operation, level);
  std::string status = co_await CalendarStoreService::shared()->requestAccess(std::move(level));
  co_return boost::json::value(status);
}

platform::Async<boost::json::value> CalendarGetSourcesMethod::perform(const boost::json::object*) {
  // The gate is asked for read at the full level, here and in the other methods that list or look
  // up.
  passCalendarGate(calendarmethods::readOperation, calendarmethods::fullLevel);
  std::vector<CalendarSourceDTO> sources = co_await CalendarStoreService::shared()->sources();
  co_return recordReply(sources);
}

platform::Async<boost::json::value> CalendarGetCalendarsMethod::perform(const boost::json::object*) {
  passCalendarGate(calendarmethods::readOperation, calendarmethods::fullLevel);
  std::vector<CalendarDTO> calendars = co_await CalendarStoreService::shared()->calendars();
  co_return recordReply(calendars);
}

platform::Async<boost::json::value> CalendarGetDefaultCalendarMethod::perform(const boost::json::object*) {
  passCalendarGate(calendarmethods::readOperation, calendarmethods::fullLevel);
  CalendarDTO calendar = co_await calendarmethods::calendarDefaultCalendarStep(*CalendarStoreService::shared());
  co_return recordReply(calendar);
}

platform::Async<boost::json::value> CalendarCreateCalendarMethod::perform(const boost::json::object* params) {
  passCalendarGate(calendarmethods::writeOperation, calendarmethods::fullLevel);
  // Read after the gate, so an app without the permission gets that error even when its input is
  // wrong too.
  const CalendarInput input = calendarparams::requiredCalendarInput(params);
  CalendarDTO calendar = co_await CalendarStoreService::shared()->createCalendar(input);
  co_return recordReply(calendar);
}

platform::Async<boost::json::value> CalendarUpdateCalendarMethod::perform(const boost::json::object* params) {
  passCalendarGate(calendarmethods::writeOperation, calendarmethods::fullLevel);
  calendarparams::CalendarPatch patch = calendarparams::requiredCalendarPatch(params);
  auto& store = CalendarStoreService::shared();
  // Title and color go on as optionals, so an absent one stays distinct from an empty string.
  CalendarDTO calendar =
      co_await store->updateCalendar(std::move(patch.id), std::move(patch.title), std::move(patch.color));
  co_return recordReply(calendar);
}

platform::Async<boost::json::value> CalendarDeleteCalendarMethod::perform(const boost::json::object* params) {
  passCalendarGate(calendarmethods::writeOperation, calendarmethods::fullLevel);
  std::string id = requireNonEmptyString(params, "id");
  co_await CalendarStoreService::shared()->deleteCalendar(std::move(id));
  // A deletion has no record to return, so success is a JSON null.
  co_return boost::json::value(nullptr);
}

platform::Async<boost::json::value> CalendarGetEventsMethod::perform(const boost::json::object* params) {
  passCalendarGate(calendarmethods::readOperation, calendarmethods::fullLevel);
  std::optional<std::string> start = appparams::string(params, "start");
  std::optional<std::string> end = appparams::string(params, "end");
  const std::optional<std::int64_t> limit = appparams::integer(params, "limit");
  // One error covers all three, whichever is missing. This tests presence alone: start and end
  // stay strings, and the limit goes to the store without a range check here.
  if (!start || !end || !limit) throw personalDataError("VALIDATION_FAILED", "start, end, and limit are required.");
  // Nothing means every calendar, while a filter of the wrong type throws before the store is
  // reached.
  std::optional<std::vector<std::string>> calendarIds = calendarparams::calendarIdsFilter(params);
  auto& store = CalendarStoreService::shared();
  CalendarEventsResultDTO result =
      co_await store->events(std::move(*start), std::move(*end), std::move(calendarIds), *limit);
  co_return recordReply(result);
}

platform::Async<boost::json::value> CalendarGetEventMethod::perform(const boost::json::object* params) {
  passCalendarGate(calendarmethods::readOperation, calendarmethods::fullLevel);
  std::optional<std::string> reference = calendarparams::referenceValue(params);
  // A missing reference and one without its value give this same error.
  if (!reference) throw personalDataError("VALIDATION_FAILED", "Event reference is required.");
  CalendarEventDTO event =
      co_await calendarmethods::calendarEventStep(*CalendarStoreService::shared(), std::move(*reference));
  co_return recordReply(event);
}

platform::Async<boost::json::value> CalendarCreateEventMethod::perform(const boost::json::object* params) {
  // Either declared level may create events: the check is of the app's own.
  const std::optional<TovelCapabilityPermissions::Declaration> declaration =
      TovelCapabilityPermissions::declaration(calendarmethods::calendarCapability);
  // An app declared "full" is checked for write at full, one declared "write-only" for write at
  // write-only. With no declaration, or one without a permission, write-only is used so that the
  // gate still has a level to check.
  const std::string level = declaration && declaration->permission ? *declaration->permission
                                                                   : std::string(calendarmethods::writeOnlyLevel);
  passCalendarGate(calendarmethods::writeOperation, level);
  if (params == nullptr) throw personalDataError("VALIDATION_FAILED", "Event input is required.");
  const CalendarCreateEventInput input = decodeCalendarCreateEventInput(params);
  std::optional<CalendarItemReferenceDTO> reference =
      co_await CalendarStoreService::shared()->createEvent(input);
  // The reference may be absent, so it is wrapped in a result record instead of being the reply
  // itself.
  CreateEventResultDTO result;
  result.reference = std::move(reference);
  co_return recordReply(result);
}

platform::Async<boost::json::value> CalendarUpdateEventMethod::perform(const boost::json::object* params) {
  passCalendarGate(calendarmethods::writeOperation, calendarmethods::fullLevel);
  if (params == nullptr) throw personalDataError("VALIDATION_FAILED", "Event update is required.");
  // The input lives in the coroutine until the await is over, so the store call can work from it
  // throughout.
  const CalendarUpdateEventInput input = decodeCalendarUpdateEventInput(params);
  CalendarEventDTO event = co_await CalendarStoreService::shared()->updateEvent(input);
  co_return recordReply(event);
}

platform::Async<boost::json::value> CalendarDeleteEventMethod::perform(const boost::json::object* params) {
  passCalendarGate(calendarmethods::writeOperation, calendarmethods::fullLevel);
  std::optional<std::string> reference = calendarparams::referenceValue(params);
  std::optional<std::string> span = appparams::string(params, "span");
  // There is no default span: the caller must name one. Its word is passed on without a check
  // here.
  if (!reference || !span) throw personalDataError("VALIDATION_FAILED", "Event reference and span are required.");
  co_await CalendarStoreService::shared()->deleteEvent(std::move(*reference), std::move(*span));
  co_return boost::json::value(nullptr);
}

// Adds one object per calendar method, each built with its own "calendar." name. A new method
// class has to be added here too, or this function leaves it out of the registry.
void registerCalendarMethods(NativeMethodRegistry& registry) {
  registry.registerMethod(std::make_shared<CalendarStatusMethod>("calendar.status"));
  registry.registerMethod(std::make_shared<CalendarRequestAccessMethod>("calendar.requestAccess"));
  registry.registerMethod(std::make_shared<CalendarGetSourcesMethod>("calendar.getSources"));
  registry.registerMethod(std::make_shared<CalendarGetCalendarsMethod>("calendar.getCalendars"));
  registry.registerMethod(std::make_shared<CalendarGetDefaultCalendarMethod>("calendar.getDefaultCalendar"));
  registry.registerMethod(std::make_shared<CalendarCreateCalendarMethod>("calendar.createCalendar"));
  registry.registerMethod(std::make_shared<CalendarUpdateCalendarMethod>("calendar.updateCalendar"));
  registry.registerMethod(std::make_shared<CalendarDeleteCalendarMethod>("calendar.deleteCalendar"));
  registry.registerMethod(std::make_shared<CalendarGetEventsMethod>("calendar.getEvents"));
  registry.registerMethod(std::make_shared<CalendarGetEventMethod>("calendar.getEvent"));
  registry.registerMethod(std::make_shared<CalendarCreateEventMethod>("calendar.createEvent"));
  registry.registerMethod(std::make_shared<CalendarUpdateEventMethod>("calendar.updateEvent"));
  registry.registerMethod(std::make_shared<CalendarDeleteEventMethod>("calendar.deleteEvent"));
}

}  // namespace tovel
