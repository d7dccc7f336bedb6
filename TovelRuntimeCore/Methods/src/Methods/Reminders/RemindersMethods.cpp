/*
 * Answers the reminders.* calls by checking what the app has declared, decoding the parameters and
 * awaiting the shared ReminderStoreService. Records from the store become JSON through
 * recordReply, status names are returned as strings, and the two deletes reply with JSON null. The
 * permission check comes first in each perform, ahead of parameter decoding and the store. Where
 * parameters are used, they are read before the first co_await, so the borrowed params pointer is
 * not touched after the method has suspended on the store.
 */
#include "TovelRuntimeCore/Methods/Reminders/RemindersMethods.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "Methods/Calendar/CalendarMethodParams.hpp"
#include "TovelRuntimeCore/AppModel/TovelCapabilityPermissions.hpp"
#include "TovelRuntimeCore/Methods/Calendar/ReminderInputs.hpp"
#include "TovelRuntimeCore/Methods/Calendar/ReminderRecords.hpp"
#include "TovelRuntimeCore/Methods/PersonalData/PersonalDataErrors.hpp"
#include "TovelRuntimeCore/Methods/Reminders/ReminderStoreService.hpp"

namespace tovel {

namespace remindersmethods {
namespace {

// The three strings go into the declaration checks, and the read string is also looked up directly
// in the declared operations by requestAccess. Their spelling therefore has to agree with what
// declarations use.
constexpr std::string_view remindersCapability = "reminders";
constexpr std::string_view readOperation = "read";
constexpr std::string_view writeOperation = "write";

/// The app's declaration must have a usage and allow `operation`; reminders
/// know only full access, so there is no level to check.
void passRemindersGate(std::string_view operation) {
  // Passing the capability and operation together makes the check specific to one operation: the
  // read methods ask for "read", those that change something ask for "write", and requestAccess
  // chooses between the two.
  calendarparams::refuseWith(TovelCapabilityPermissions::missingOperationMessage(remindersCapability, operation));
}

/// The "value" of the reminder's "reference", else the one message of the
/// methods that take only a reference.
std::string requiredReminderReference(const boost::json::object* params) {
  // The optional is empty when no usable reference was given, and that case ends in the throw, so
  // callers get a string they can pass straight to the store.
  std::optional<std::string> reference = calendarparams::referenceValue(params);
  if (!reference) throw personalDataError("VALIDATION_FAILED", "Reminder reference is required.");
  // The explicit move matters because *reference is not a plain local name; without it the return
  // would copy the string.
  return std::move(*reference);
}

}  // namespace
}  // namespace remindersmethods

using calendarparams::recordReply;
using remindersmethods::passRemindersGate;

// Checks for the capability alone, not an operation, so an app that declares just "read" or just
// "write" can still ask for its status. That is why it does not go through passRemindersGate.
platform::Async<boost::json::value> RemindersStatusMethod::perform(const boost::json::object*) {
  calendarparams::refuseWith(TovelCapabilityPermissions::missingCapabilityMessage(remindersmethods::remindersCapability));
  std::string status = co_await ReminderStoreService::shared()->accessStatusName();
  co_return boost::json::value(status);
}

platform::Async<boost::json::value> RemindersRequestAccessMethod::perform(const boost::json::object*) {
  // An app that only writes may ask too: "read" is checked only when it is
  // declared.
  const std::optional<TovelCapabilityPermissions::Declaration> declaration =
      TovelCapabilityPermissions::declaration(remindersmethods::remindersCapability);
  // With {"read", "write"} declared this is true and the gate checks "read"; with {"write"} it is
  // false and the gate checks "write". A missing declaration also gives false, so the gate then
  // runs with "write" and handles the absence itself. Testing declaration first keeps the empty
  // optional from being dereferenced.
  const bool reads = declaration && declaration->operations.contains(std::string(remindersmethods::readOperation));
  passRemindersGate(reads ? remindersmethods::readOperation : remindersmethods::writeOperation);
  std::string status = co_await ReminderStoreService::shared()->requestAccess();
  co_return boost::json::value(status);
}

platform::Async<boost::json::value> RemindersGetSourcesMethod::perform(const boost::json::object*) {
  passRemindersGate(remindersmethods::readOperation);
  std::vector<CalendarSourceDTO> sources = co_await ReminderStoreService::shared()->sources();
  co_return recordReply(sources);
}

platform::Async<boost::json::value> RemindersGetCalendarsMethod::perform(const boost::json::object*) {
  passRemindersGate(remindersmethods::readOperation);
  std::vector<CalendarDTO> calendars = co_await ReminderStoreService::shared()->calendars();
  co_return recordReply(calendars);
}

platform::Async<boost::json::value> RemindersGetDefaultCalendarMethod::perform(const boost::json::object*) {
  passRemindersGate(remindersmethods::readOperation);
  CalendarDTO calendar = co_await ReminderStoreService::shared()->defaultCalendar();
  co_return recordReply(calendar);
}

platform::Async<boost::json::value> RemindersCreateCalendarMethod::perform(const boost::json::object* params) {
  passRemindersGate(remindersmethods::writeOperation);
  // The decoded input is a local of the coroutine, so it stays alive while the store call that
  // receives it is awaited. Decoding before the call means a rejected input ends the method with
  // the store untouched.
  const CalendarInput input = calendarparams::requiredCalendarInput(params);
  CalendarDTO calendar = co_await ReminderStoreService::shared()->createCalendar(input);
  co_return recordReply(calendar);
}

platform::Async<boost::json::value> RemindersUpdateCalendarMethod::perform(const boost::json::object* params) {
  passRemindersGate(remindersmethods::writeOperation);
  calendarparams::CalendarPatch patch = calendarparams::requiredCalendarPatch(params);
  auto& store = ReminderStoreService::shared();
  // The patch is taken apart into id, title and color by moving, so it must not be read after this
  // call.
  CalendarDTO calendar =
      co_await store->updateCalendar(std::move(patch.id), std::move(patch.title), std::move(patch.color));
  co_return recordReply(calendar);
}

platform::Async<boost::json::value> RemindersDeleteCalendarMethod::perform(const boost::json::object* params) {
  passRemindersGate(remindersmethods::writeOperation);
  std::string id = requireNonEmptyString(params, "id");
  co_await ReminderStoreService::shared()->deleteCalendar(std::move(id));
  // Nothing is left to describe after a delete, so success is a JSON null; a failure reaches the
  // caller as an exception from the await.
  co_return boost::json::value(nullptr);
}

platform::Async<boost::json::value> RemindersGetRemindersMethod::perform(const boost::json::object* params) {
  passRemindersGate(remindersmethods::readOperation);
  // The limit is the one option this method insists on. The test below is on the optional and not
  // on the number, so a limit of 0 counts as given.
  const std::optional<std::int64_t> limit = appparams::integer(params, "limit");
  if (!limit) throw personalDataError("VALIDATION_FAILED", "Reminder query options are required.");
  ReminderQueryInput query;
  query.limit = *limit;
  // The remaining options narrow the query and are passed on as the readers return them, with no
  // error raised here when one is missing. The due bounds travel as text; they are neither parsed
  // nor compared with each other in this method.
  query.calendarIds = calendarparams::calendarIdsFilter(params);
  query.completed = appparams::boolean(params, "completed");
  query.dueStart = appparams::string(params, "dueStart");
  query.dueEnd = appparams::string(params, "dueEnd");
  RemindersResultDTO result = co_await ReminderStoreService::shared()->reminders(query);
  co_return recordReply(result);
}

platform::Async<boost::json::value> RemindersGetReminderMethod::perform(const boost::json::object* params) {
  passRemindersGate(remindersmethods::readOperation);
  // Resolved before the store is asked for, so a call without a reference fails with the
  // validation message and starts no lookup. Deleting a reminder uses the same helper and thus
  // gives the same message.
  std::string reference = remindersmethods::requiredReminderReference(params);
  ReminderDTO reminder = co_await ReminderStoreService::shared()->reminder(std::move(reference));
  co_return recordReply(reminder);
}

platform::Async<boost::json::value> RemindersCreateReminderMethod::perform(const boost::json::object* params) {
  passRemindersGate(remindersmethods::writeOperation);
  // Tested ahead of the decoder so that a call without parameters gets this general message
  // instead of a complaint about one particular field.
  if (params == nullptr) throw personalDataError("VALIDATION_FAILED", "Reminder input is required.");
  const ReminderCreateInput input = decodeReminderCreateInput(params);
  ReminderDTO reminder = co_await ReminderStoreService::shared()->createReminder(input);
  co_return recordReply(reminder);
}

platform::Async<boost::json::value> RemindersUpdateReminderMethod::perform(const boost::json::object* params) {
  passRemindersGate(remindersmethods::writeOperation);
  if (params == nullptr) throw personalDataError("VALIDATION_FAILED", "Reminder update is required.");
  // No separate reference is extracted as in get and delete: whatever identifies the reminder has
  // to come out of the decoder as part of the input, since that is the sole argument the store
  // receives.
  const ReminderUpdateInput input = decodeReminderUpdateInput(params);
  ReminderDTO reminder = co_await ReminderStoreService::shared()->updateReminder(input);
  co_return recordReply(reminder);
}

platform::Async<boost::json::value> RemindersDeleteReminderMethod::perform(const boost::json::object* params) {
  passRemindersGate(remindersmethods::writeOperation);
  std::string reference = remindersmethods::requiredReminderReference(params);
  co_await ReminderStoreService::shared()->deleteReminder(std::move(reference));
  co_return boost::json::value(nullptr);
}

// Pairs the method classes with their public names. A new class needs its own line here, and
// changing a string changes the name callers must use.
void registerRemindersMethods(NativeMethodRegistry& registry) {
  registry.registerMethod(std::make_shared<RemindersStatusMethod>("reminders.status"));
  registry.registerMethod(std::make_shared<RemindersRequestAccessMethod>("reminders.requestAccess"));
  registry.registerMethod(std::make_shared<RemindersGetSourcesMethod>("reminders.getSources"));
  registry.registerMethod(std::make_shared<RemindersGetCalendarsMethod>("reminders.getCalendars"));
  registry.registerMethod(std::make_shared<RemindersGetDefaultCalendarMethod>("reminders.getDefaultCalendar"));
  registry.registerMethod(std::make_shared<RemindersCreateCalendarMethod>("reminders.createCalendar"));
  registry.registerMethod(std::make_shared<RemindersUpdateCalendarMethod>("reminders.updateCalendar"));
  registry.registerMethod(std::make_shared<RemindersDeleteCalendarMethod>("reminders.deleteCalendar"));
  registry.registerMethod(std::make_shared<RemindersGetRemindersMethod>("reminders.getReminders"));
  registry.registerMethod(std::make_shared<RemindersGetReminderMethod>("reminders.getReminder"));
  registry.registerMethod(std::make_shared<RemindersCreateReminderMethod>("reminders.createReminder"));
  registry.registerMethod(std::make_shared<RemindersUpdateReminderMethod>("reminders.updateReminder"));
  registry.registerMethod(std::make_shared<RemindersDeleteReminderMethod>("reminders.deleteReminder"));
}

}  // namespace tovel
