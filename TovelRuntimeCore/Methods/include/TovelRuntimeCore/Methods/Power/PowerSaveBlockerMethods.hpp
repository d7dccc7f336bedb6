#pragma once
// The powerSaveBlocker family: blockers that keep the system, or the display
// and so the system, awake until they are stopped.
//
//   "powerSaveBlocker.start"     {id, type} -> {"success": true}
//   "powerSaveBlocker.stop"      {id}       -> {"stopped": whether it was started}
//   "powerSaveBlocker.isStarted" {id}       -> {"started": boolean}
//
// "id" is the caller's: a JSON number without fraction within 64 bits
// (1.0 counts; 1.5, "1", 2^63 and -1e19 do not). "type" is
// "prevent-app-suspension" or "prevent-display-sleep". A missing or mistyped
// "id" or "type" fails with `invalidParams` "id and type are required"
// (start) or "id is required" (stop, isStarted); another type with
// "type must be prevent-app-suspension or prevent-display-sleep". The
// blockers share one power assertion (PowerSaveBlockerNativeManager); when
// it cannot be taken, start fails with `executionFailed` "Failed to create
// power assertion: " and the status, and the blocker is not started. The
// calling window is not used.

#include <boost/json/value.hpp>

#include "Platform/Concurrency/Async.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethodFrame.hpp"

namespace tovel {

#define TOVEL_POWER_SAVE_BLOCKER_METHOD(Type)                                              \
  class Type final : public AppMethod {                                                    \
   public:                                                                                 \
    using AppMethod::AppMethod;                                                            \
                                                                                           \
   protected:                                                                              \
    platform::Async<boost::json::value> perform(const boost::json::object* params) override; \
  };

TOVEL_POWER_SAVE_BLOCKER_METHOD(PowerSaveBlockerStartMethod)
TOVEL_POWER_SAVE_BLOCKER_METHOD(PowerSaveBlockerStopMethod)
TOVEL_POWER_SAVE_BLOCKER_METHOD(PowerSaveBlockerIsStartedMethod)

#undef TOVEL_POWER_SAVE_BLOCKER_METHOD

/// Registers "powerSaveBlocker.start", "powerSaveBlocker.stop" and
/// "powerSaveBlocker.isStarted", in that order.
void registerPowerSaveBlockerMethods(NativeMethodRegistry& registry);

}  // namespace tovel
