/*
 * Fetches one position by turning delegate callbacks into awaited results. A request passes the
 * services check, then authorization, then the cached position, and only then asks the platform
 * for a fresh one. Two stored continuations link the halves: one waits for the user's answer to
 * the permission prompt, the other for a position. An update, a failure or the timeout may end the
 * position wait; whichever comes first takes the continuation, and later ones find none and
 * return. The timeout runs on the main actor, and the fields have no lock, so callbacks must not
 * run in parallel with it.
 */
#include "TovelRuntimeCore/Methods/Permission/NativeLocationManager.hpp"

#include <chrono>
#include <utility>

#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Values/Date.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/Windows/ScreenCoordinateSpace.hpp"

namespace tovel {

namespace {

constexpr std::int64_t statusNotDetermined = 0;
constexpr std::int64_t statusRestricted = 1;
constexpr std::int64_t statusDenied = 2;
constexpr std::int64_t statusAuthorizedAlways = 3;
constexpr std::int64_t statusAuthorizedWhenInUse = 4;

// Only log metadata. The actual wait comes from requestTimeout, so the two must be kept equal by
// hand.
constexpr const char* timeoutSecondsText = "30";

bool isGranted(std::int64_t status) {
  return status == statusAuthorizedAlways || status == statusAuthorizedWhenInUse;
}

/// Seconds since the position was taken, by the injectable clock's date.
double ageSeconds(const platform::Location& location) {
  return platform::Date::now().timeIntervalSince(location.timestamp);
}

/// Logs `message` at `level` with the position's age and accuracy.
void logCachedPosition(pelmora::Log::Level level, const char* message, const platform::Location& location) {
  pelmora::logger::log(pelmora::Log::Domains::app, level, message,
                       {.submit = pelmora::Log::Submission(false),
                        .event =
                            [&](pelmora::Log::MessageEvent& event) {
                              event.metadata["ageSeconds"] = ageSeconds(location);
                              event.metadata["horizontalAccuracy"] = location.horizontalAccuracy;
                            }});
}

void logStatus(const char* message, std::int64_t status) {
  pelmora::logger::debug(
      pelmora::Log::Domains::app, message,
      {.event = [&](pelmora::Log::MessageEvent& event) {
        event.metadata["status"] = std::string(locationAuthorizationStatusName(status));
      }});
}

}  // namespace

NativeLocationError NativeLocationError::timedOut(double seconds) {
  // The message gives milliseconds: 2.5 seconds reads as "2500ms."
  return NativeLocationError(Kind::timedOut, "Location request timed out after " +
                                                 std::to_string(ScreenCoordinateSpace::truncatedInteger(seconds * 1000)) +
                                                 "ms.");
}

NativeLocationError NativeLocationError::servicesDisabled() {
  return NativeLocationError(Kind::servicesDisabled, "Location services are disabled on this Mac.");
}

NativeLocationError NativeLocationError::authorizationDenied() {
  return NativeLocationError(Kind::authorizationDenied, "Location access denied. Enable it in System Settings.");
}

NativeLocationError NativeLocationError::locationUnavailable() {
  return NativeLocationError(Kind::locationUnavailable, "Unable to determine current location.");
}

NativeLocationError NativeLocationError::unknown(const platform::Error& underlying) {
  // The platform error is kept as well as quoted, so errorUserInfo can hand it on under the
  // underlying-error key.
  return NativeLocationError(Kind::unknown, "Location error: " + underlying.localizedDescription(), underlying);
}

platform::UserInfo NativeLocationError::errorUserInfo() const {
  platform::UserInfo userInfo;
  userInfo.set(std::string(platform::NSLocalizedDescriptionKey), description_);
  if (underlying_) userInfo.set(std::string(platform::NSUnderlyingErrorKey), *underlying_);
  return userInfo;
}

std::string_view locationAuthorizationStatusName(std::int64_t status) {
  if (status == statusNotDetermined) return "not-determined";
  if (status == statusRestricted) return "restricted";
  if (status == statusDenied) return "denied";
  // Both kinds of grant share one name, so callers cannot tell "always" from "when in use" by it.
  if (isGranted(status)) return "granted";
  return "unknown";
}

std::shared_ptr<NativeLocationManager> NativeLocationManager::make() {
  std::shared_ptr<NativeLocationManager> made(new NativeLocationManager());
  made->manager = platform::PermissionProvider::shared()->makeLocationManager();
  // Set after construction, once a shared pointer owns the object. Without a delegate neither
  // continuation would be resumed by a callback.
  made->manager->setDelegate(made);
  return made;
}

NativeLocationManager::~NativeLocationManager() {
  if (locationTimeoutTask) locationTimeoutTask->cancel();
  // The manager is filled in by make() after construction, so it can still be null if making it
  // threw.
  if (manager) {
    manager->stopUpdatingLocation();
    manager->setDelegate({});
  }
}

platform::Async<platform::Location> NativeLocationManager::requestCurrentLocation(bool enableHighAccuracy,
                                                                                   double maximumAge) {
  pelmora::logger::debug(pelmora::Log::Domains::app, "Native location request started",
                         {.event = [&](pelmora::Log::MessageEvent& event) {
                           event.metadata["enableHighAccuracy"] = std::string(enableHighAccuracy ? "true" : "false");
                           // Clamped: a huge maximum age still logs, as the nearest whole number.
                           event.metadata["maximumAgeMilliseconds"] =
                               ScreenCoordinateSpace::truncatedInteger(maximumAge * 1000);
                         }});
  // Checked before authorization, so the user is not prompted while location services are off.
  if (!manager->locationServicesEnabled()) {
    pelmora::logger::warning(pelmora::Log::Domains::app,
                             "Native location request blocked because location services are disabled");
    throw NativeLocationError::servicesDisabled();
  }
  // Throws unless access is granted, so everything below runs with permission. That includes the
  // cached position, which must not be given out without it.
  auto authorizing = ensureAuthorization();
  co_await std::move(authorizing);

  if (std::optional<platform::Location> cached = recentCachedLocation(enableHighAccuracy, maximumAge)) {
    logCachedPosition(pelmora::Log::Level::debug, "Native location request using recent cached Core Location value",
                      *cached);
    co_return *cached;
  }

  manager->setDesiredAccuracy(enableHighAccuracy ? platform::kCLLocationAccuracyBest
                                                 : platform::kCLLocationAccuracyKilometer);
  // The delegate callbacks receive none of the request's settings, so they are kept here for the
  // retry and for the cache check after a failure. The retry count starts again with each request
  // that gets this far.
  locationRetryCount = 0;
  currentRequestEnableHighAccuracy = enableHighAccuracy;
  currentRequestMaximumAge = maximumAge;
  auto locating = platform::withCheckedThrowingContinuation<platform::Location>(
      [this, maximumAge, enableHighAccuracy](platform::CheckedThrowingContinuation<platform::Location> continuation) {
        // Stored before the request is made, because the callbacks ignore results while no
        // continuation is pending. There is one slot, so a manager must have no more than one
        // request waiting at a time.
        locationContinuation = std::move(continuation);
        // Started before the request, so that the limit also covers a platform that never calls
        // back.
        startLocationTimeout(maximumAge, enableHighAccuracy);
        pelmora::logger::debug(pelmora::Log::Domains::app, "Native location requestLocation() invoked",
                               {.event = [&](pelmora::Log::MessageEvent& event) {
                                 event.metadata["desiredAccuracy"] = manager->desiredAccuracy();
                                 event.metadata["timeoutSeconds"] = std::string(timeoutSecondsText);
                               }});
        manager->requestLocation();
      });
  platform::Location location = co_await locating;
  co_return location;
}

platform::Async<void> NativeLocationManager::ensureAuthorization() {
  const std::int64_t status = manager->authorizationStatus();
  logStatus("Native location authorization status", status);
  if (status == statusRestricted || status == statusDenied) {
    pelmora::logger::warning(pelmora::Log::Domains::app, "Native location request denied by authorization status",
                             {.event = [&](pelmora::Log::MessageEvent& event) {
                               event.metadata["status"] = std::string(locationAuthorizationStatusName(status));
                             }});
    throw NativeLocationError::authorizationDenied();
  }
  if (isGranted(status)) co_return;
  // A status this code does not know is refused and not treated as a reason to prompt.
  if (status != statusNotDetermined) {
    pelmora::logger::warning(pelmora::Log::Domains::app,
                             "Native location request denied due to unknown authorization status");
    throw NativeLocationError::authorizationDenied();
  }
  // The user's answer may take as long as the user does.
  auto asking = platform::withCheckedContinuation<bool>([this](platform::CheckedContinuation<bool> continuation) {
    // Stored before the prompt appears, because the authorization callback drops answers that
    // nobody is waiting for.
    authorizationContinuation = std::move(continuation);
    pelmora::logger::debug(pelmora::Log::Domains::app, "Native location requesting when-in-use authorization");
    manager->requestWhenInUseAuthorization();
  });
  const bool granted = co_await asking;
  if (granted) co_return;
  pelmora::logger::warning(pelmora::Log::Domains::app, "Native location authorization was not granted");
  throw NativeLocationError::authorizationDenied();
}

void NativeLocationManager::startLocationTimeout(double maximumAge, bool enableHighAccuracy) {
  // A retry replaces the running timeout with a new one, so each attempt gets the full limit and a
  // request with retries can last several times as long.
  if (locationTimeoutTask) locationTimeoutTask->cancel();
  const auto limit =
      std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(requestTimeout));
  const double timeout = requestTimeout;
  // Held weakly: the request's end, or the object's, cancels the task.
  locationTimeoutTask.emplace(
      [weak = weak_from_this(), limit, timeout, maximumAge, enableHighAccuracy]() -> platform::Async<void> {
        if (weak.expired()) co_return;
        bool cancelled = false;
        try {
          // The weak pointer is not locked during the sleep, so a pending timeout does not keep
          // the manager alive.
          co_await platform::ContinuousClock().sleep(limit);
        } catch (const platform::CancellationError&) {
          cancelled = true;
        }
        // The second test catches a cancellation that arrived after the sleep had already ended,
        // when nothing was thrown.
        if (cancelled || platform::isCurrentTaskCancelled()) co_return;
        const auto self = weak.lock();
        // The request may have ended, or the object gone, while the task slept; then there is
        // nothing left to time out.
        if (!self || !self->locationContinuation) co_return;
        // The age is measured afresh. With a maximum age of 20 seconds, a position 5 seconds old
        // at the start is 35 seconds old after a wait of 30 and is refused, but one the platform
        // stored in the meantime can pass.
        if (std::optional<platform::Location> cached = self->recentCachedLocation(enableHighAccuracy, maximumAge)) {
          logCachedPosition(pelmora::Log::Level::warning,
                            "Native location request timed out; returning recent cached Core Location value", *cached);
          // This also cancels the timeout task, which is the one running here. That does no harm,
          // as the task only returns afterwards.
          self->finishLocationRequest(*cached);
          co_return;
        }
        pelmora::logger::warning(pelmora::Log::Domains::app, "Native location request timed out without delegate callback",
                                 {.event = [&](pelmora::Log::MessageEvent& event) {
                                   event.metadata["timeoutSeconds"] = std::string(timeoutSecondsText);
                                 }});
        self->failLocationRequest(std::make_exception_ptr(NativeLocationError::timedOut(timeout)));
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()));
}

std::optional<platform::Location> NativeLocationManager::recentCachedLocation(bool enableHighAccuracy,
                                                                               double maximumAge) const {
  // The comparisons here are written as negated passes, so that NaN fails each of them. A maximum
  // age of 0 turns the cache off.
  if (!(maximumAge > 0)) return std::nullopt;
  std::optional<platform::Location> last = manager->location();
  if (!last) return std::nullopt;
  // A negative accuracy marks the coordinates as invalid.
  if (!(last->horizontalAccuracy >= 0)) return std::nullopt;
  if (!(ageSeconds(*last) <= maximumAge)) return std::nullopt;
  // The cached position must also be precise enough: within 100 metres for high accuracy,
  // otherwise within 1000. One accurate to 300 metres serves an ordinary request but not a
  // high-accuracy one.
  const double limit =
      enableHighAccuracy ? platform::kCLLocationAccuracyHundredMeters : platform::kCLLocationAccuracyKilometer;
  if (!(last->horizontalAccuracy <= limit)) return std::nullopt;
  return last;
}

// The single way out of a pending request, for success and failure alike. A checked continuation
// must be resumed exactly once, so the first caller takes it and later callers return at the
// check.
template <class Resume>
void NativeLocationManager::endLocationRequest(Resume resume) {
  if (!locationContinuation) return;
  // Cleared before it is resumed: whoever comes later finds nothing pending.
  auto continuation = std::move(*locationContinuation);
  locationContinuation.reset();
  if (locationTimeoutTask) locationTimeoutTask->cancel();
  locationTimeoutTask.reset();
  currentRequestEnableHighAccuracy = false;
  currentRequestMaximumAge = 0;
  manager->stopUpdatingLocation();
  // Resumed last, when the timeout and the settings are cleared, so the waiting code finds no
  // trace of the old request.
  resume(continuation);
}

void NativeLocationManager::finishLocationRequest(const platform::Location& location) {
  endLocationRequest(
      [&](const platform::CheckedThrowingContinuation<platform::Location>& continuation) { continuation.resume(location); });
}

void NativeLocationManager::failLocationRequest(std::exception_ptr error) {
  endLocationRequest([&](const platform::CheckedThrowingContinuation<platform::Location>& continuation) {
    continuation.resumeThrowing(std::move(error));
  });
}

void NativeLocationManager::locationManagerDidChangeAuthorization(platform::LocationManager& changed) {
  // Authorization notices can come without a prompt from this object; they are dropped when nobody
  // waits.
  if (!authorizationContinuation) return;
  const std::int64_t status = changed.authorizationStatus();
  logStatus("Native location authorization changed", status);
  if (status == statusNotDetermined) return;  // still waiting for the user
  auto continuation = std::move(*authorizationContinuation);
  // Emptied before the resume, so a second change of status cannot resume the same continuation
  // again.
  authorizationContinuation.reset();
  continuation.resume(isGranted(status));
}

void NativeLocationManager::locationManagerDidUpdateLocations(platform::LocationManager&,
                                                              const std::vector<platform::Location>& locations) {
  // An update that arrives after a timeout or a failure has no request to answer.
  if (!locationContinuation) return;
  if (locations.empty()) {
    pelmora::logger::warning(pelmora::Log::Domains::app, "Native location update callback did not include a location");
    failLocationRequest(std::make_exception_ptr(NativeLocationError::locationUnavailable()));
    return;
  }
  // The platform lists positions from oldest to newest, so the last one is the most recent.
  const platform::Location& location = locations.back();
  pelmora::logger::debug(pelmora::Log::Domains::app, "Native location update received",
                         {.event = [&](pelmora::Log::MessageEvent& event) {
                           event.metadata["horizontalAccuracy"] = location.horizontalAccuracy;
                           event.metadata["ageSeconds"] = ageSeconds(location);
                         }});
  finishLocationRequest(location);
}

void NativeLocationManager::locationManagerDidFailWithError(platform::LocationManager&, const platform::Error& error) {
  if (!locationContinuation) return;
  pelmora::logger::warning(pelmora::Log::Domains::app, "Native location request failed",
                           {.underlying = pelmora::AnyError::fromPlatformError(error)});
  // Error codes have meaning only within their domain; the same number from another domain must
  // not be taken for a location error.
  const bool isLocationError = error.domain() == platform::kCLErrorDomain;
  // This error means no position for the moment, so it is not final at once: a fitting cached
  // position comes first, then a retry, and failure only when the retries are used up.
  if (isLocationError && error.code() == static_cast<std::int64_t>(platform::CLError::locationUnknown)) {
    if (std::optional<platform::Location> cached =
            recentCachedLocation(currentRequestEnableHighAccuracy, currentRequestMaximumAge)) {
      logCachedPosition(pelmora::Log::Level::warning,
                        "Native location unavailable; returning recent cached Core Location value", *cached);
      finishLocationRequest(*cached);
      return;
    }
    // With a maximum of 2, the first two such errors each start another attempt and the third
    // fails the request.
    if (locationRetryCount < maxLocationRetries) {
      ++locationRetryCount;
      pelmora::logger::debug(pelmora::Log::Domains::app, "Retrying native location request after locationUnknown",
                             {.event = [&](pelmora::Log::MessageEvent& event) {
                               event.metadata["retryCount"] = static_cast<std::int64_t>(locationRetryCount);
                             }});
      // The continuation stays pending through the retry, so the caller keeps waiting on the same
      // request under a fresh time limit.
      startLocationTimeout(currentRequestMaximumAge, currentRequestEnableHighAccuracy);
      manager->requestLocation();
      return;
    }
    failLocationRequest(std::make_exception_ptr(NativeLocationError::locationUnavailable()));
    return;
  }
  // Access can be withdrawn after ensureAuthorization has passed, so a refusal is also recognised
  // here and reported with the same error.
  if (isLocationError && error.code() == static_cast<std::int64_t>(platform::CLError::denied)) {
    failLocationRequest(std::make_exception_ptr(NativeLocationError::authorizationDenied()));
    return;
  }
  // Other errors end the request without a retry and carry the platform error along.
  failLocationRequest(std::make_exception_ptr(NativeLocationError::unknown(error)));
}

}  // namespace tovel
