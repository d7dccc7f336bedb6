#pragma once
// The location family: the computer's current position, once.
//
//   "location.getCurrentPosition" {enableHighAccuracy?, maximumAge?}
//     -> {"coords": {"latitude", "longitude", "accuracy", "altitude",
//                    "altitudeAccuracy", "heading", "speed"},
//         "timestamp": ms since 1970}
//
// The method first checks that the app declared the capability "location"
// (enforceDeclaredCapability) and fails with its error, touching nothing,
// when it did not. "enableHighAccuracy" counts only as true or false (else
// false); "maximumAge" is the oldest position, in milliseconds, that may be
// answered from the system's last known one (a finite number of 0 or more,
// else 0). The work and its failures (NativeLocationError) are those of
// NativeLocationManager: services off, access refused, no fix within 30
// seconds after up to two retries of a position the system could not find.
// The calling window is not used.

#include <boost/json/value.hpp>

#include "Platform/Concurrency/Async.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethodFrame.hpp"

namespace platform {
struct Location;
}

namespace tovel {

class LocationGetCurrentPositionMethod final : public AppMethod {
 public:
  using AppMethod::AppMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params) override;
};

/// The position as the method answers it: every "coords" key present, a
/// value the platform marks as unknown as null, the accuracy of an invalid
/// position 0, "timestamp" in whole milliseconds.
boost::json::object locationPositionObject(const platform::Location& location);

/// Registers "location.getCurrentPosition".
void registerLocationMethods(NativeMethodRegistry& registry);

}  // namespace tovel
