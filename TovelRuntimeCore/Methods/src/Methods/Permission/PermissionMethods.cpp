/*
 * Answers an app's questions about system permissions, asks the user for some of them and opens
 * the matching settings pane. Apart from diagnostics, the handlers share one order: check the
 * parameter if there is one, call enforceDeclaredCapability, and only then reach the permission
 * provider, a store or the workspace. Numeric statuses from those sources become text in
 * permissionStatusText. The diagnostics path puts the same capability question for a fixed table
 * of calls, but reports each outcome instead of throwing. The two register functions at the end
 * attach the handlers to the registry under their public names.
 */
#include "TovelRuntimeCore/Methods/Permission/PermissionMethods.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/json/object.hpp>

#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Application/Workspace.hpp"
#include "Platform/Concurrency/Continuation.hpp"
#include "Platform/Contacts/ContactStore.hpp"
#include "Platform/EventKit/EventStore.hpp"
#include "Platform/Permissions/PermissionProvider.hpp"
#include "Platform/Values/Date.hpp"
#include "Platform/Values/DateFormatStyle.hpp"
#include "Platform/Values/Error.hpp"
#include "Platform/Values/URL.hpp"
#include "TovelRuntimeCore/AppModel/TovelCapabilityPermissions.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"

namespace tovel {

namespace {

/// One permission call an app can make and the capability it needs.
struct PermissionDiagnosticsEntry {
  std::string_view api;
  // Handed to missingCapabilityMessage as it stands, so it must be spelled like the capability the
  // handlers enforce.
  std::string_view capability;
};

// One call is listed once for each capability it can need, so the pair identifies a row, not the
// api alone. The rows are reported in this order. The 14 has to follow the table: an extra row
// does not compile, while a missing one leaves an entry with empty views at the end.
constexpr std::array<PermissionDiagnosticsEntry, 14> permissionDiagnosticsCatalogue{{
    {"systemPreferences:getMediaAccessStatus", "camera"},
    {"systemPreferences:getMediaAccessStatus", "microphone"},
    {"systemPreferences:getMediaAccessStatus", "screen"},
    {"systemPreferences:askForMediaAccess", "camera"},
    {"systemPreferences:askForMediaAccess", "microphone"},
    {"systemPreferences:requestScreenCaptureAccess", "screen"},
    {"systemPreferences:getAuthorizationStatus", "contacts"},
    {"systemPreferences:getAuthorizationStatus", "calendar"},
    {"systemPreferences:getAuthorizationStatus", "reminders"},
    {"systemPreferences:getAuthorizationStatus", "location"},
    {"systemPreferences:isTrustedAccessibilityClient", "accessibility"},
    {"location:getCurrentPosition", "location"},
    {"motion:status", "motion"},
    {"motion:start", "motion"},
}};

constexpr const char* mediaStatusTypeText = "mediaType is required (camera, microphone, or screen)";
constexpr const char* mediaAccessTypeText = "mediaType is required (camera or microphone)";
// For "screen", which passes the shared list of media types but cannot be asked for through
// askForMediaAccess.
constexpr const char* mediaAccessScreenText = "askForMediaAccess only supports camera or microphone";
constexpr const char* privacyPaneText = "pane is required (calendar, contacts, or reminders)";
constexpr const char* authorizationTypeText = "type is required (contacts, calendar, reminders, or location)";
// The pane's anchor is appended directly after the question mark.
constexpr std::string_view privacySettingsURLPrefix = "x-apple.systempreferences:com.apple.preference.security?";

// The provider's statuses (Platform/Permissions).
constexpr std::int64_t providerNotDeterminedStatus = 0;
constexpr std::int64_t providerRestrictedStatus = 1;
constexpr std::int64_t providerDeniedStatus = 2;
constexpr std::int64_t providerAuthorizedStatus = 3;
constexpr std::int64_t providerPartialStatus = 4;  // write-only calendars, location when in use, limited contacts

/// The status text of a provider status; `partialCounts` says whether the
/// partial grant (4) counts as granted.
std::string_view permissionStatusText(std::int64_t status, bool partialCounts) {
  switch (status) {
    case providerNotDeterminedStatus:
      return "not-determined";
    case providerRestrictedStatus:
      return "restricted";
    case providerDeniedStatus:
      return "denied";
    case providerAuthorizedStatus:
      return "granted";
    case providerPartialStatus:
      // A status of 4 gives "granted" for a calendar, where the caller passes true, and "unknown"
      // for contacts, where it passes false.
      return partialCounts ? "granted" : "unknown";
    default:
      // A number outside 0 to 4 is not taken for a grant or a refusal.
      return "unknown";
  }
}

/// `key`'s string when it is one of `allowed`, else the `invalidParams` error `text`.
template <std::size_t N>
std::string permissionParameterOneOf(const boost::json::object* params, std::string_view key,
                  const std::array<std::string_view, N>& allowed, const char* text) {
  // An empty optional matches no candidate, so it ends in the same error as a string outside the
  // list. The comparison is exact: "Camera" is refused where "camera" is allowed.
  std::optional<std::string> value = appparams::string(params, key);
  for (std::string_view candidate : allowed) {
    if (value && *value == candidate) return std::move(*value);
  }
  throw NativeMethodError::invalidParams(text);
}

// Shared by the status and the asking method, which is why the latter has to turn "screen" away
// itself.
constexpr std::array<std::string_view, 3> permissionMediaTypes{"camera", "microphone", "screen"};

/// The event store's status for `entity`: restricted while the calendar service cannot be reached.
std::int64_t eventStoreStatusCode(platform::eventkit::EntityType entity) {
  // The enum's numbers have to agree with the provider status constants above, because the result
  // goes straight into permissionStatusText.
  return static_cast<std::int64_t>(platform::eventkit::EventStore::authorizationStatus(entity));
}

platform::CaptureMediaType permissionCaptureMedia(std::string_view mediaType) {
  // Everything but "camera" becomes audio, "screen" included, so callers deal with "screen" before
  // they come here.
  return mediaType == "camera" ? platform::CaptureMediaType::video : platform::CaptureMediaType::audio;
}

}  // namespace

// Returns quietly when there is no message about a missing capability; otherwise logs the blocked
// call and throws the message as an executionFailed error. Handlers call it before they touch the
// provider, so a blocked call cannot lead to a prompt.
void enforceDeclaredCapability(std::string_view capability, std::string_view api) {
  std::optional<std::string> reason = TovelCapabilityPermissions::missingCapabilityMessage(capability);
  if (!reason) return;
  // The log call comes before the throw because the throw moves the reason away. The callback
  // captures the locals by reference and makes its own copies of the three texts.
  pelmora::logger::warning(pelmora::Log::Domains::app, "Blocked native permission API call due to missing capability",
                           {.submit = false, .event = [&](pelmora::Log::MessageEvent& event) {
                              event.metadata["api"] = std::string(api);
                              event.metadata["capability"] = std::string(capability);
                              event.metadata["reason"] = *reason;
                            }});
  throw NativeMethodError::executionFailed(std::move(*reason));
}

// Builds one object per catalogue row. A missing capability is data here, not an error, so one
// blocked row does not stop the rest.
boost::json::array permissionDiagnostics() {
  // Taken once before the loop, so all rows of a report carry the same time.
  const std::string timestamp = platform::DateISO8601FormatStyle().format(platform::Date::now());
  boost::json::array entries;
  entries.reserve(permissionDiagnosticsCatalogue.size());
  for (const PermissionDiagnosticsEntry& entry : permissionDiagnosticsCatalogue) {
    const std::optional<std::string> reason = TovelCapabilityPermissions::missingCapabilityMessage(entry.capability);
    boost::json::object object{{"timestamp", timestamp},
                               {"api", entry.api},
                               {"capability", entry.capability},
                               {"status", reason ? "blocked" : "allowed"}};
    // Only blocked rows have a "reason" key; allowed rows leave it out rather than hold a null.
    if (reason) object["reason"] = *reason;
    entries.emplace_back(std::move(object));
  }
  return entries;
}

platform::Async<boost::json::value> PermissionGetMediaAccessStatusMethod::perform(const boost::json::object* params) {
  const std::string mediaType = permissionParameterOneOf(params, "mediaType", permissionMediaTypes, mediaStatusTypeText);
  // The checked media type doubles as the capability name. Checking it first means that a misspelt
  // type is reported as a bad parameter and not as a missing capability.
  enforceDeclaredCapability(mediaType, methodName);
  const auto provider = platform::PermissionProvider::shared();
  // The preflight answers only yes or no, so this branch never says "not-determined": any false
  // becomes "denied".
  if (mediaType == "screen") {
    // The preflight never prompts.
    co_return boost::json::value(provider->preflightScreenCaptureAccess() ? "granted" : "denied");
  }
  const std::int64_t status = provider->captureDeviceAuthorizationStatus(permissionCaptureMedia(mediaType));
  co_return boost::json::value(permissionStatusText(status, false));
}

platform::Async<boost::json::value> PermissionAskForMediaAccessMethod::perform(const boost::json::object* params) {
  const std::string mediaType = permissionParameterOneOf(params, "mediaType", permissionMediaTypes, mediaAccessTypeText);
  enforceDeclaredCapability(mediaType, methodName);
  // Comes after the capability check, so an app that did not declare "screen" hears about the
  // capability, and one that did hears that this method does not support it.
  if (mediaType == "screen") throw NativeMethodError::invalidParams(mediaAccessScreenText);
  const auto provider = platform::PermissionProvider::shared();
  const platform::CaptureMediaType media = permissionCaptureMedia(mediaType);
  // The provider answers at once unless it asks the user; its completion may
  // come on any thread.
  auto asking = platform::withCheckedContinuation<bool>([provider, media](platform::CheckedContinuation<bool> continuation) {
    // The co_await below stays suspended until this completion resumes the continuation. The
    // captures are by value because the completion can run after this lambda has returned.
    provider->requestCaptureAccess(media, [continuation](bool granted) { continuation.resume(granted); });
  });
  const bool granted = co_await asking;
  // A refusal by the user is an ordinary false result, not an error.
  co_return boost::json::value(granted);
}

platform::Async<boost::json::value> SystemPreferencesRequestScreenCaptureAccessMethod::perform(
    const boost::json::object*) {
  enforceDeclaredCapability("screen", methodName);
  co_return boost::json::value(platform::PermissionProvider::shared()->requestScreenCaptureAccess());
}

platform::Async<boost::json::value> SystemPreferencesOpenPrivacySettingsMethod::perform(
    const boost::json::object* params) {
  const std::optional<std::string> pane = appparams::string(params, "pane");
  if (!pane) throw NativeMethodError::invalidParams(privacyPaneText);
  // The pane as passed is the capability: an app opens only the settings of
  // what it declared.
  enforceDeclaredCapability(*pane, methodName);
  // Stays empty for a pane without a settings anchor, which the test after the three comparisons
  // relies on.
  std::string_view anchor;
  if (*pane == "calendar") anchor = "Privacy_Calendars";
  if (*pane == "contacts") anchor = "Privacy_Contacts";
  if (*pane == "reminders") anchor = "Privacy_Reminders";
  // Reached by a pane such as "camera" when the app declared it: the capability check passes, but
  // there is no anchor for it here. An undeclared pane has already failed above.
  if (anchor.empty()) throw NativeMethodError::invalidParams(privacyPaneText);

  const std::optional<platform::URL> url =
      platform::URL::fromString(std::string(privacySettingsURLPrefix) + std::string(anchor));
  if (!url) throw NativeMethodError::executionFailed("Unable to create the Privacy & Security settings URL");
  bool opened = false;
  // A platform error and a plain false from the opener end in the same executionFailed message
  // below. Other exception types pass through unchanged.
  try {
    auto opening = platform::Workspace::shared().openURL(*url);
    opened = co_await std::move(opening);
  } catch (const platform::Error&) {
    opened = false;  // no opener installed, or it could not be started
  }
  if (!opened) throw NativeMethodError::executionFailed("Unable to open Privacy & Security settings");
  co_return true;
}

platform::Async<boost::json::value> PermissionGetAuthorizationStatusMethod::perform(const boost::json::object* params) {
  constexpr std::array<std::string_view, 4> types{"contacts", "calendar", "reminders", "location"};
  const std::string type = permissionParameterOneOf(params, "type", types, authorizationTypeText);
  enforceDeclaredCapability(type, methodName);
  // Statuses only: nothing here prompts.
  const auto provider = platform::PermissionProvider::shared();
  // Views one of the string literals of permissionStatusText, so it stays valid until the JSON
  // value is made from it.
  std::string_view status;
  if (type == "contacts") {
    // The contact store's status, as "contacts.status" answers it: restricted
    // while the address-book service cannot be reached, whatever consent says.
    status = permissionStatusText(platform::contacts::ContactStore::authorizationStatus(), false);
  } else if (type == "calendar") {
    // The partial grant counts, so write-only access to calendars reads as "granted".
    status = permissionStatusText(eventStoreStatusCode(platform::eventkit::EntityType::event), true);
  } else if (type == "reminders") {
    status = permissionStatusText(eventStoreStatusCode(platform::eventkit::EntityType::reminder), true);
  } else {
    // Only "location" is left here, because the list check refused everything else. A type added
    // to the list needs a branch of its own, or it would be answered with the location status.
    status = permissionStatusText(provider->makeLocationManager()->authorizationStatus(), true);
  }
  co_return boost::json::value(status);
}

platform::Async<boost::json::value> PermissionGetDiagnosticsMethod::perform(const boost::json::object*) {
  // Runs no capability check of its own, so an app that declared nothing still gets its report.
  co_return permissionDiagnostics();
}

// These names use a dot and the "permissions." prefix, while the diagnostics catalogue writes the
// same calls as "systemPreferences:" and the method. The strings are separate, so a rename here
// does not reach the report.
void registerPermissionsMethods(NativeMethodRegistry& registry) {
  registry.registerMethod(std::make_shared<PermissionGetMediaAccessStatusMethod>("permissions.getMediaAccessStatus"));
  registry.registerMethod(std::make_shared<PermissionAskForMediaAccessMethod>("permissions.askForMediaAccess"));
  registry.registerMethod(
      std::make_shared<PermissionGetAuthorizationStatusMethod>("permissions.getAuthorizationStatus"));
  registry.registerMethod(std::make_shared<PermissionGetDiagnosticsMethod>("permissions.getDiagnostics"));
}

// Adds the two handlers named under "systemPreferences."; a registry needs this call as well as
// registerPermissionsMethods to have all the handlers above.
void registerSystemPreferencesPermissionMethods(NativeMethodRegistry& registry) {
  registry.registerMethod(std::make_shared<SystemPreferencesRequestScreenCaptureAccessMethod>(
      "systemPreferences.requestScreenCaptureAccess"));
  registry.registerMethod(
      std::make_shared<SystemPreferencesOpenPrivacySettingsMethod>("systemPreferences.openPrivacySettings"));
}

}  // namespace tovel
