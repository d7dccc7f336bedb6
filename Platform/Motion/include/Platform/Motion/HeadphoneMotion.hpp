#pragma once
// Head tracking of motion-sensing headphones: a `HeadphoneMotionManager`
// watches whether the headphones are connected (its delegate hears each
// connection and disconnection) and delivers motion samples, each stamped
// with the time since system start-up, or an error.
//
// Where the samples come from is the installed `HeadphoneMotionSource`.
// Linux has no headphone motion service, so the only source is a scriptable
// one: authorization "not determined", motion unavailable and no headphones
// until a test (or a tool) says otherwise, then it reports exactly the
// connections, samples and errors it is given. A manager takes the source
// installed when the manager is made.
//
// Everything runs on the main thread (the main actor): the source reports
// in the call that scripts it, to the delegate of every manager watching
// connections and to the handler of every manager delivering samples.
//
//   auto manager = HeadphoneMotionManager::make();
//   manager->setDelegate(me);
//   manager->startConnectionStatusUpdates();
//   if (manager->isDeviceMotionAvailable())
//     manager->startDeviceMotionUpdates([](const std::optional<DeviceMotion>& m, const std::optional<Error>& e) {...});

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Values/Error.hpp"

namespace platform {

/// The error domain of motion failures.
inline constexpr std::string_view CMErrorDomain = "CMErrorDomain";

/// The user's consent to motion data, by the platform's values.
enum class MotionAuthorizationStatus : std::int64_t { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };

struct MotionQuaternion {
  double x = 0, y = 0, z = 0, w = 1;
  friend bool operator==(const MotionQuaternion&, const MotionQuaternion&) = default;
};

struct MotionVector {
  double x = 0, y = 0, z = 0;
  friend bool operator==(const MotionVector&, const MotionVector&) = default;
};

/// The head's orientation: angles in radians and the same as a quaternion.
struct MotionAttitude {
  double roll = 0, pitch = 0, yaw = 0;
  MotionQuaternion quaternion;
  friend bool operator==(const MotionAttitude&, const MotionAttitude&) = default;
};

/// One motion sample.
struct DeviceMotion {
  /// Seconds since system start-up when the sample was taken.
  double timestamp = 0;
  MotionAttitude attitude;
  /// Radians per second around x, y and z.
  MotionVector rotationRate;
  /// In units of standard gravity.
  MotionVector gravity;
  MotionVector userAcceleration;
  /// Degrees; negative when there is no heading.
  double heading = -1;
  friend bool operator==(const DeviceMotion&, const DeviceMotion&) = default;
};

class HeadphoneMotionManager;

class HeadphoneMotionManagerDelegate {
 public:
  virtual ~HeadphoneMotionManagerDelegate() = default;
  virtual void headphoneMotionManagerDidConnect(HeadphoneMotionManager& manager) = 0;
  virtual void headphoneMotionManagerDidDisconnect(HeadphoneMotionManager& manager) = 0;
};

class HeadphoneMotionSource;

class HeadphoneMotionManager : public std::enable_shared_from_this<HeadphoneMotionManager> {
 public:
  /// Each delivery: a sample, or an error (the platform may also hand on
  /// neither).
  using Handler = std::function<void(const std::optional<DeviceMotion>& motion, const std::optional<Error>& error)>;

  /// A manager of the source installed now.
  static std::shared_ptr<HeadphoneMotionManager> make();
  ~HeadphoneMotionManager();
  HeadphoneMotionManager(const HeadphoneMotionManager&) = delete;
  HeadphoneMotionManager& operator=(const HeadphoneMotionManager&) = delete;

  /// The consent of the installed source, as its raw value (other values
  /// than the four known ones are possible).
  static std::int64_t authorizationStatus();

  /// Held weakly.
  void setDelegate(std::weak_ptr<HeadphoneMotionManagerDelegate> delegate) { delegate_ = std::move(delegate); }
  std::shared_ptr<HeadphoneMotionManagerDelegate> delegate() const { return delegate_.lock(); }

  void startConnectionStatusUpdates() { connectionStatusActive_ = true; }
  void stopConnectionStatusUpdates() { connectionStatusActive_ = false; }
  bool isConnectionStatusActive() const { return connectionStatusActive_; }

  /// Whether the source can deliver samples at all.
  bool isDeviceMotionAvailable() const;
  /// Starts delivering to `handler` (replacing an earlier one).
  void startDeviceMotionUpdates(Handler handler);
  void stopDeviceMotionUpdates();
  bool isDeviceMotionActive() const { return static_cast<bool>(handler_); }

 private:
  friend class HeadphoneMotionSource;
  explicit HeadphoneMotionManager(std::shared_ptr<HeadphoneMotionSource> source);

  std::shared_ptr<HeadphoneMotionSource> source_;
  std::weak_ptr<HeadphoneMotionManagerDelegate> delegate_;
  bool connectionStatusActive_ = false;
  Handler handler_;
};

/// The scriptable source of headphone motion. Main actor.
class HeadphoneMotionSource {
 public:
  /// The installed source (a fresh scriptable one until another is installed).
  static std::shared_ptr<HeadphoneMotionSource> current();
  /// Installs `source`; null brings a fresh one back.
  static void install(std::shared_ptr<HeadphoneMotionSource> source);

  std::int64_t authorizationStatus() const { return authorizationStatus_; }
  void setAuthorizationStatus(std::int64_t status) { authorizationStatus_ = status; }
  void setAuthorizationStatus(MotionAuthorizationStatus status) {
    authorizationStatus_ = static_cast<std::int64_t>(status);
  }
  bool isAvailable() const { return available_; }
  void setAvailable(bool available) { available_ = available; }
  bool isConnected() const { return connected_; }

  /// The headphones connect (nothing when they are connected): the delegate
  /// of each manager watching connections hears it.
  void connect();
  /// The headphones go away (nothing when they are not connected).
  void disconnect();
  /// Hands `motion` to each manager delivering samples.
  void deliver(const DeviceMotion& motion);
  /// Hands `error` to each manager delivering samples.
  void fail(const Error& error);
  /// A delivery with neither a sample nor an error.
  void deliverNothing();

  /// The managers made over this source that are still alive.
  std::size_t managerCount() const;

 private:
  friend class HeadphoneMotionManager;
  void forEachManager(const std::function<void(HeadphoneMotionManager&)>& body);

  std::int64_t authorizationStatus_ = static_cast<std::int64_t>(MotionAuthorizationStatus::notDetermined);
  bool available_ = false;
  bool connected_ = false;
  std::vector<std::weak_ptr<HeadphoneMotionManager>> managers_;
};

/// A motion error of `CMErrorDomain` with `code` and the description.
Error motionError(std::int64_t code, std::string description);

}  // namespace platform
