#pragma once
// The owner check of the system-preferences family: whether the person at
// the computer can confirm with a fingerprint that they are its owner, and
// the check itself.
//
//   "systemPreferences.canPromptTouchID"           -> whether a prompt can be shown now
//   "systemPreferences.promptTouchID"  {reason}    -> true once the owner passed
//
// Each call makes its own authentication context (Platform/LocalAuthentication)
// and keeps nothing: a check passed is never reused by the next one. A
// "reason" that is missing or no string fails with `invalidParams` "reason
// is required" and shows nothing. A check that cannot be made fails with
// `executionFailed` and the system's description (else "Touch ID is not
// available on this Mac"); one that fails or is cancelled, with the
// system's description (else "Touch ID authentication failed"). The main
// actor stays free while the prompt is shown. No capability is needed; the
// calling window is not used.

#include <boost/json/value.hpp>

#include "Platform/Concurrency/Async.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethodFrame.hpp"

namespace tovel {

#define TOVEL_TOUCH_ID_METHOD(Type)                                                        \
  class Type final : public AppMethod {                                                    \
   public:                                                                                 \
    using AppMethod::AppMethod;                                                            \
                                                                                           \
   protected:                                                                              \
    platform::Async<boost::json::value> perform(const boost::json::object* params) override; \
  };

TOVEL_TOUCH_ID_METHOD(SystemPreferencesCanPromptTouchIDMethod)
TOVEL_TOUCH_ID_METHOD(SystemPreferencesPromptTouchIDMethod)

#undef TOVEL_TOUCH_ID_METHOD

/// Registers "systemPreferences.canPromptTouchID" and
/// "systemPreferences.promptTouchID", in that order.
void registerSystemPreferencesTouchIDMethods(NativeMethodRegistry& registry);

}  // namespace tovel
