#pragma once
// The one manager of headphone motion behind the "motion." methods. It
// wraps the platform's headphone motion manager (Platform/Motion), whose
// delegate it is, and reports to the backend:
//
//   "notify:motion:status-changed"  a status (as "motion.status" answers it),
//                                   only when it differs from the last one sent
//   "notify:motion:data"            a sample: {"timestamp": ms since 1970,
//                                   "sourceTimestamp": s since start-up,
//                                   "attitude": {roll, pitch, yaw,
//                                   "quaternion": {x, y, z, w}},
//                                   "rotationRate", "gravity",
//                                   "userAcceleration": {x, y, z},
//                                   "heading"?: degrees, left out when none}
//   "notify:motion:error"           {"code": "permission-denied" |
//                                   "motion-unavailable" | "native-error",
//                                   "message": the error's description}
//
// Samples are thinned on the platform's own time stamps: one closer than the
// interval to the last one sent is dropped before anything is built (an
// equal gap passes); the first after a start, a stop or a disconnection
// always passes. Events leave through one chain of main-actor tasks, each
// waiting for the one before, so the backend hears them in the order they
// were produced; `stopMonitoring` returns once the chain has drained.
//
// Main actor only. Made by the first motion call that passes the capability
// check and kept for the process.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Motion/HeadphoneMotion.hpp"

namespace platform {
class Encoder;
}

namespace tovel {

inline constexpr std::string_view motionDataEvent = "notify:motion:data";
inline constexpr std::string_view motionStatusChangedEvent = "notify:motion:status-changed";
inline constexpr std::string_view motionErrorEvent = "notify:motion:error";

enum class HeadphoneConnectionState : std::uint8_t { connected, disconnected, unknown };

/// "connected", "disconnected" or "unknown".
std::string_view rawValue(HeadphoneConnectionState state);

/// The name of a raw authorization status: "not-determined", "restricted",
/// "denied", "authorized", else "unknown".
std::string_view motionAuthorizationStatusName(std::int64_t status);

struct HeadphoneMotionStatusPayload {
  std::string authorizationStatus;
  HeadphoneConnectionState connectionState = HeadphoneConnectionState::unknown;
  bool isAvailable = false;
  bool isActive = false;
  friend bool operator==(const HeadphoneMotionStatusPayload&, const HeadphoneMotionStatusPayload&) = default;
  void encode(platform::Encoder& encoder) const;
};

struct HeadphoneMotionQuaternionPayload {
  double x = 0, y = 0, z = 0, w = 0;
  void encode(platform::Encoder& encoder) const;
};

struct HeadphoneMotionVectorPayload {
  double x = 0, y = 0, z = 0;
  void encode(platform::Encoder& encoder) const;
};

struct HeadphoneMotionAttitudePayload {
  double roll = 0, pitch = 0, yaw = 0;
  HeadphoneMotionQuaternionPayload quaternion;
  void encode(platform::Encoder& encoder) const;
};

struct HeadphoneMotionSamplePayload {
  std::int64_t timestamp = 0;
  double sourceTimestamp = 0;
  HeadphoneMotionAttitudePayload attitude;
  HeadphoneMotionVectorPayload rotationRate;
  HeadphoneMotionVectorPayload gravity;
  HeadphoneMotionVectorPayload userAcceleration;
  std::optional<double> heading;
  void encode(platform::Encoder& encoder) const;
};

struct HeadphoneMotionErrorPayload {
  std::string code;
  std::string message;
  void encode(platform::Encoder& encoder) const;
};

class NativeHeadphoneMotionManager final : public platform::HeadphoneMotionManagerDelegate,
                                           public std::enable_shared_from_this<NativeHeadphoneMotionManager> {
 public:
  /// The manager, made on first use.
  static std::shared_ptr<NativeHeadphoneMotionManager> shared();
  /// Stops and drops the shared manager, so that a test starts afresh.
  static void resetSharedForTesting();
  /// Whether the shared manager has been made.
  static bool sharedExistsForTesting();

  NativeHeadphoneMotionManager();

  std::shared_ptr<platform::HeadphoneMotionManager> manager;
  bool monitoringRequested = false;
  HeadphoneConnectionState connectionState = HeadphoneConnectionState::unknown;
  double updateIntervalMilliseconds = 50;
  std::optional<double> lastEmittedSourceTimestamp;
  std::optional<HeadphoneMotionStatusPayload> lastEmittedStatus;
  std::optional<platform::Task<void>> eventDeliveryTask;

  /// Starts monitoring, or only takes the new interval when it runs;
  /// the status afterwards.
  HeadphoneMotionStatusPayload startMonitoring(double updateIntervalMilliseconds);
  /// Stops monitoring; returns once every event produced so far has been
  /// handed to the backend connection.
  platform::Async<void> stopMonitoring();
  HeadphoneMotionStatusPayload currentStatus() const;

  void startMotionUpdatesIfNeeded();
  void emitStatusIfChanged();
  void handleMotion(const std::optional<platform::DeviceMotion>& motion, const std::optional<platform::Error>& error);
  void emitError(const platform::Error& error);

  void headphoneMotionManagerDidConnect(platform::HeadphoneMotionManager& manager) override;
  void headphoneMotionManagerDidDisconnect(platform::HeadphoneMotionManager& manager) override;

 private:
  /// Appends an event to the delivery chain; `payload` is encoded when its
  /// turn comes.
  template <class Payload>
  void enqueueEvent(std::string_view method, Payload payload);
};

}  // namespace tovel
