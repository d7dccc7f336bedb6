#pragma once
// The motion family: head tracking of motion-sensing headphones.
//
//   "motion.status"                      -> the status
//   "motion.start"  {updateIntervalMs?}  -> the status after starting
//   "motion.stop"                        -> {"success": true}
//
// A status is {"authorizationStatus": "not-determined" | "restricted" |
// "denied" | "authorized" | "unknown", "connectionState": "connected" |
// "disconnected" | "unknown", "isAvailable": bool, "isActive": bool}.
// "updateIntervalMs" is the least time between two samples sent to the
// backend: a whole number from 16 to 1000 (50 when left out); anything else
// fails with `invalidParams` "updateIntervalMs must be an integer between 16
// and 1000". While monitoring runs the backend hears "notify:motion:data",
// "notify:motion:status-changed" and "notify:motion:error"
// (NativeHeadphoneMotionManager.hpp).
//
// Every method first checks that the app declared the capability "motion"
// (enforceDeclaredCapability) and fails with its error, touching nothing,
// when it did not. The calling window is not used.

#include <boost/json/value.hpp>

#include "Platform/Concurrency/Async.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethodFrame.hpp"

namespace tovel {

#define TOVEL_MOTION_METHOD(Type)                                                          \
  class Type final : public AppMethod {                                                    \
   public:                                                                                 \
    using AppMethod::AppMethod;                                                            \
                                                                                           \
   protected:                                                                              \
    platform::Async<boost::json::value> perform(const boost::json::object* params) override; \
  };

TOVEL_MOTION_METHOD(MotionGetStatusMethod)
TOVEL_MOTION_METHOD(MotionStartMethod)
TOVEL_MOTION_METHOD(MotionStopMethod)

#undef TOVEL_MOTION_METHOD

/// Registers "motion.status", "motion.start" and "motion.stop", in that order.
void registerMotionMethods(NativeMethodRegistry& registry);

}  // namespace tovel
