/*
 * Answers a request for the current position with a JSON object of coordinates and a timestamp.
 * The handler enforces the "location" capability, reads two optional settings, and awaits a
 * manager made for this one request. Errors thrown by that manager pass through to the caller.
 * Readings that the platform marks as invalid with a negative number become null, or 0 for the
 * accuracy.
 */
#include "TovelRuntimeCore/Methods/Permission/LocationMethods.hpp"

#include <cmath>
#include <memory>
#include <string_view>

#include <boost/json.hpp>

#include "Platform/Permissions/PermissionProvider.hpp"
#include "TovelRuntimeCore/Methods/Permission/NativeLocationManager.hpp"
#include "TovelRuntimeCore/Methods/Permission/PermissionMethods.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethodFrame.hpp"
#include "TovelRuntimeCore/Windows/ScreenCoordinateSpace.hpp"

namespace tovel {

namespace {

constexpr std::string_view locationCapability = "location";

/// "maximumAge" in milliseconds: a finite number of 0 or more, else 0.
double requestedMaximumAgeMilliseconds(const boost::json::object* params) {
  const double milliseconds = windowparams::number(params, "maximumAge").value_or(0);
  // NaN, infinity and negative numbers become 0, which makes the manager skip cached positions
  // altogether.
  return std::isfinite(milliseconds) && milliseconds >= 0 ? milliseconds : 0;
}

}  // namespace

boost::json::object locationPositionObject(const platform::Location& location) {
  // A negative vertical accuracy marks the altitude itself as invalid, so both fields become null
  // together.
  const bool hasAltitude = location.verticalAccuracy >= 0;
  boost::json::object coords;
  coords["latitude"] = location.latitude;
  coords["longitude"] = location.longitude;
  coords["accuracy"] = location.horizontalAccuracy > 0 ? location.horizontalAccuracy : 0.0;
  coords["altitude"] = hasAltitude ? boost::json::value(location.altitude) : boost::json::value(nullptr);
  coords["altitudeAccuracy"] = hasAltitude ? boost::json::value(location.verticalAccuracy) : boost::json::value(nullptr);
  // A course needs movement: with speed 0 and course 90 the heading is null, while the speed is
  // still given as 0.
  coords["heading"] = location.speed > 0 && location.course >= 0 ? boost::json::value(location.course)
                                                                 : boost::json::value(nullptr);
  coords["speed"] = location.speed >= 0 ? boost::json::value(location.speed) : boost::json::value(nullptr);
  boost::json::object position;
  position["coords"] = std::move(coords);
  // Seconds to whole milliseconds: 1.5 becomes 1500.
  position["timestamp"] = ScreenCoordinateSpace::truncatedInteger(location.timestamp.timeIntervalSince1970() * 1000);
  return position;
}

platform::Async<boost::json::value> LocationGetCurrentPositionMethod::perform(const boost::json::object* params) {
  enforceDeclaredCapability(locationCapability, methodName);
  const bool enableHighAccuracy = appparams::boolean(params, "enableHighAccuracy").value_or(false);
  // The manager counts in seconds, so a maximum age of 5000 is passed on as 5.
  const double maximumAge = requestedMaximumAgeMilliseconds(params) / 1000;
  // Held across the wait below, because the request works on this object and its destructor
  // cancels the timeout and removes the delegate.
  const auto manager = NativeLocationManager::make();
  auto request = manager->requestCurrentLocation(enableHighAccuracy, maximumAge);
  const platform::Location location = co_await std::move(request);
  co_return locationPositionObject(location);
}

void registerLocationMethods(NativeMethodRegistry& registry) {
  registry.registerMethod(std::make_shared<LocationGetCurrentPositionMethod>("location.getCurrentPosition"));
}

}  // namespace tovel
