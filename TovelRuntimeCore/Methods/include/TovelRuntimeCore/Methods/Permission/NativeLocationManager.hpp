#pragma once
// One request for the computer's position, made by one call of
// "location.getCurrentPosition" and dropped when the call ends. It owns a
// location manager of the installed permission provider and is its delegate.
//
// A request: services must be on; access must be granted (a status not yet
// determined asks the user and waits, without a time limit, for the
// answer); a last known position answers when the caller's maximum age
// allows it (not older than the maximum age, which must be above 0, and at
// most 100 m off with high accuracy, 1 km without); otherwise one fix is
// asked for with a 30-second limit on the continuous clock. When the system
// cannot find a position, the last known one answers if it may, else the
// fix is asked for again, twice at most, each time with a new limit. A
// limit that runs out answers with a usable last known position too, else
// with `timedOut`. Every path ends the request once; answers and limits that
// come later are ignored.
//
// Main actor only. Logs in the application domain.

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/Concurrency/Continuation.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Permissions/PermissionProvider.hpp"

namespace tovel {

/// A failure of the request, described for the caller. As a platform error
/// its domain is "TovelRuntimeCore.NativeLocationError", its code the case's
/// position and its localized description the text below.
class NativeLocationError : public std::exception, public platform::BridgeableError {
 public:
  enum class Kind : std::uint8_t { timedOut, servicesDisabled, authorizationDenied, locationUnavailable, unknown };

  static constexpr std::string_view errorDomainName = "TovelRuntimeCore.NativeLocationError";

  /// "Location request timed out after <seconds x 1000>ms."
  static NativeLocationError timedOut(double seconds);
  /// "Location services are disabled on this Mac."
  static NativeLocationError servicesDisabled();
  /// "Location access denied. Enable it in System Settings."
  static NativeLocationError authorizationDenied();
  /// "Unable to determine current location."
  static NativeLocationError locationUnavailable();
  /// "Location error: " and the underlying error's description.
  static NativeLocationError unknown(const platform::Error& underlying);

  Kind kind() const noexcept { return kind_; }
  const char* what() const noexcept override { return description_.c_str(); }

  std::string errorDomain() const override { return std::string(errorDomainName); }
  std::int64_t errorCode() const override { return static_cast<std::int64_t>(kind_); }
  platform::UserInfo errorUserInfo() const override;

 private:
  NativeLocationError(Kind kind, std::string description, std::optional<platform::Error> underlying = std::nullopt)
      : kind_(kind), description_(std::move(description)), underlying_(std::move(underlying)) {}

  Kind kind_;
  std::string description_;
  std::optional<platform::Error> underlying_;
};

/// The "status" log value of an authorization status: "not-determined",
/// "restricted", "denied", "granted" (always or when in use) or "unknown".
std::string_view locationAuthorizationStatusName(std::int64_t status);

class NativeLocationManager final : public platform::LocationManagerDelegate,
                                    public std::enable_shared_from_this<NativeLocationManager> {
 public:
  /// A manager of the installed provider, this object its delegate.
  static std::shared_ptr<NativeLocationManager> make();
  /// Ends the time limit and any fix on its way, and leaves the manager.
  ~NativeLocationManager() override;

  std::shared_ptr<platform::LocationManager> manager;
  std::optional<platform::CheckedContinuation<bool>> authorizationContinuation;
  std::optional<platform::CheckedThrowingContinuation<platform::Location>> locationContinuation;
  std::optional<platform::Task<void>> locationTimeoutTask;
  int locationRetryCount = 0;
  int maxLocationRetries = 2;
  /// Seconds.
  double requestTimeout = 30;
  bool currentRequestEnableHighAccuracy = false;
  /// Seconds.
  double currentRequestMaximumAge = 0;

  /// One position, or a `NativeLocationError`. `maximumAge` in seconds.
  platform::Async<platform::Location> requestCurrentLocation(bool enableHighAccuracy, double maximumAge);
  /// Returns once access is granted; asks the user when nobody has yet.
  platform::Async<void> ensureAuthorization();
  /// Starts the pending request's time limit, ending the running one.
  void startLocationTimeout(double maximumAge, bool enableHighAccuracy);
  /// The last known position when it may stand in for a fresh one.
  std::optional<platform::Location> recentCachedLocation(bool enableHighAccuracy, double maximumAge) const;
  void finishLocationRequest(const platform::Location& location);
  void failLocationRequest(std::exception_ptr error);

  void locationManagerDidChangeAuthorization(platform::LocationManager& manager) override;
  void locationManagerDidUpdateLocations(platform::LocationManager& manager,
                                         const std::vector<platform::Location>& locations) override;
  void locationManagerDidFailWithError(platform::LocationManager& manager, const platform::Error& error) override;

 private:
  NativeLocationManager() = default;
  /// Ends the pending request (when there is one) with its resumer.
  template <class Resume>
  void endLocationRequest(Resume resume);
};

}  // namespace tovel
