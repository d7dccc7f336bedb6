/*
 * Combines the platform's authorization status with a grant remembered from an earlier request,
 * and turns the result into a status name or a permission error. Both the name and the check go
 * through the same merging function, so they cannot disagree for the same input. A separate helper
 * picks the source in which a new calendar can be placed.
 */
#include "TovelRuntimeCore/Methods/Calendar/EventKitAccess.hpp"

#include <utility>

#include "TovelRuntimeCore/Methods/PersonalData/PersonalDataErrors.hpp"

namespace tovel {

namespace {

using platform::eventkit::AuthorizationStatus;

constexpr std::int64_t statusCode(AuthorizationStatus status) { return static_cast<std::int64_t>(status); }

}  // namespace

std::int64_t effectiveEventKitStatus(std::int64_t platformStatus, std::optional<EventKitAccessGrantedByRequest> granted) {
  // The platform's answer wins unless it is not-determined. With a remembered full grant,
  // not-determined becomes full access, but denied stays denied.
  if (platformStatus != statusCode(AuthorizationStatus::notDetermined) || !granted) return platformStatus;
  return *granted == EventKitAccessGrantedByRequest::fullAccess ? statusCode(AuthorizationStatus::fullAccess)
                                                                : statusCode(AuthorizationStatus::writeOnly);
}

std::string eventKitAccessStatusName(std::int64_t platformStatus, std::optional<EventKitAccessGrantedByRequest> granted) {
  switch (static_cast<AuthorizationStatus>(effectiveEventKitStatus(platformStatus, granted))) {
    case AuthorizationStatus::notDetermined: return "not-determined";
    case AuthorizationStatus::restricted: return "restricted";
    case AuthorizationStatus::denied: return "denied";
    case AuthorizationStatus::fullAccess: return "full-access";
    case AuthorizationStatus::writeOnly: return "write-only";
  }
  // Reached when the platform reports a number that matches none of the cases above.
  return "unknown";
}

void requireEventKitFullAccess(std::int64_t platformStatus, std::optional<EventKitAccessGrantedByRequest> granted) {
  switch (static_cast<AuthorizationStatus>(effectiveEventKitStatus(platformStatus, granted))) {
    case AuthorizationStatus::fullAccess: return;
    case AuthorizationStatus::notDetermined:
      throw personalDataError("PERMISSION_NOT_DETERMINED", "Access has not been requested.");
    case AuthorizationStatus::writeOnly:
      throw personalDataError("FULL_ACCESS_REQUIRED", "This operation requires full access.");
    case AuthorizationStatus::restricted:
    case AuthorizationStatus::denied:
      throw personalDataError("PERMISSION_DENIED", "Access is denied or restricted.");
  }
  // A status outside the known cases is refused, so a new platform value cannot pass as full
  // access.
  throw personalDataError("PERMISSION_DENIED", "Access is unavailable.");
}

// Prefers the default calendar's source, then the first source of type 0, then the source of the
// first writable calendar. The lists come as functions so that they are fetched only if the
// earlier choices fail.
platform::eventkit::Source writableSourceAmong(
    const std::optional<platform::eventkit::Calendar>& defaultCalendar,
    const std::function<std::vector<platform::eventkit::Source>()>& sources,
    const std::function<std::vector<platform::eventkit::Calendar>()>& calendars) {
  if (defaultCalendar && defaultCalendar->source) return *defaultCalendar->source;
  for (platform::eventkit::Source& source : sources()) {
    if (source.sourceType == 0) return std::move(source);
  }
  for (platform::eventkit::Calendar& calendar : calendars()) {
    if (!calendar.allowsContentModifications) continue;
    if (calendar.source) return std::move(*calendar.source);
    // Only the first writable calendar is considered. If it has no source, the search ends with
    // NOT_FOUND instead of trying later calendars.
    break;
  }
  throw personalDataError("NOT_FOUND", "No writable calendar source is available.");
}

}  // namespace tovel
