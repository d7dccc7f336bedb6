#pragma once
// The permission family's shared gate: native methods that reach
// privacy-sensitive services first make sure the app declared the
// capability they need in its package.json. Beside it, the methods that
// tell an app about its privacy permissions and ask for them:
//
//   "permissions.getMediaAccessStatus"  {mediaType: camera|microphone|screen} -> status
//   "permissions.askForMediaAccess"     {mediaType: camera|microphone}        -> granted
//   "permissions.getAuthorizationStatus" {type: contacts|calendar|reminders|location} -> status
//   "permissions.getDiagnostics"                                           -> [entry, ...]
//   "systemPreferences.requestScreenCaptureAccess"                          -> granted
//   "systemPreferences.openPrivacySettings" {pane: calendar|contacts|reminders} -> true
//
// A status is "not-determined", "restricted", "denied", "granted" or
// "unknown". Every method but the diagnostics passes the gate before it asks
// the permission provider (Platform/Permissions) anything; parameters are
// read first where the gate needs them. Enumerated values match exactly
// (case-sensitive, untrimmed). The calling window is not used.

#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "Platform/Concurrency/Async.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethodFrame.hpp"

namespace tovel {

/// Returns when `capability` is declared (or the running app is the main
/// application, which is exempt); otherwise logs the warning "Blocked native
/// permission API call due to missing capability" with "api", "capability"
/// and "reason" (not submitted to crash reporting) and throws
/// `executionFailed` with the missing-capability text
/// ("[TOVEL_CAPABILITY_NOT_DECLARED] Capability ..."). `api` is the wire
/// name of the calling method.
void enforceDeclaredCapability(std::string_view capability, std::string_view api);

/// What the gate would decide for each permission call an app can make: one
/// object per entry of the fixed catalogue, in its order, each with
/// "timestamp" (the moment of this evaluation, read once, as
/// "2026-01-31T09:15:00Z"), "api" (a "family:operation" label), "capability",
/// "status" ("allowed" or "blocked") and, when blocked, "reason". Neither
/// logs nor throws.
boost::json::array permissionDiagnostics();

#define TOVEL_PERMISSION_METHOD(Type)                                                     \
  class Type final : public AppMethod {                                                    \
   public:                                                                                 \
    using AppMethod::AppMethod;                                                            \
                                                                                           \
   protected:                                                                              \
    platform::Async<boost::json::value> perform(const boost::json::object* params) override; \
  };

TOVEL_PERMISSION_METHOD(PermissionGetMediaAccessStatusMethod)
TOVEL_PERMISSION_METHOD(PermissionAskForMediaAccessMethod)
TOVEL_PERMISSION_METHOD(SystemPreferencesRequestScreenCaptureAccessMethod)
TOVEL_PERMISSION_METHOD(SystemPreferencesOpenPrivacySettingsMethod)
TOVEL_PERMISSION_METHOD(PermissionGetAuthorizationStatusMethod)
TOVEL_PERMISSION_METHOD(PermissionGetDiagnosticsMethod)

#undef TOVEL_PERMISSION_METHOD

/// Registers the four "permissions." methods.
void registerPermissionsMethods(NativeMethodRegistry& registry);
/// Registers "systemPreferences.requestScreenCaptureAccess" and
/// "systemPreferences.openPrivacySettings".
void registerSystemPreferencesPermissionMethods(NativeMethodRegistry& registry);

}  // namespace tovel
