#pragma once
// The power monitor: once started, every power and session event of the
// machine goes to the backend as "notify:powerMonitor:event" with a
// `PowerMonitorEventPayload`:
//
//   {"eventName": "suspend"}                       the machine is about to sleep
//   {"eventName": "resume"}                        it woke
//   {"eventName": "shutdown"}                      it is about to power off
//   {"eventName": "user-did-become-active"}        our login session became active
//   {"eventName": "user-did-resign-active"}        another session took over
//   {"eventName": "lock-screen"}, {"eventName": "unlock-screen"}
//   {"eventName": "thermal-state-change", "details": {"state": "serious"}}
//   {"eventName": "speed-limit-change", "details": {"limit": 80}}
//   {"eventName": "on-ac"}, {"eventName": "on-battery"}
//
// The first seven and the thermal state are sent for every notification;
// the speed limit and the power source only when they differ from the last
// value seen (the values at start are not reported).
//
// Where the events come from: the installed power event source
// (Platform/Power/PowerEvents.hpp) is started with the observer; its sleep,
// wake, power-off and session events are posted on the workspace's
// notification centre, its lock and unlock as "com.apple.screenIsLocked" and
// "com.apple.screenIsUnlocked" on this process's default centre, never on
// the distributed centre: each process hears logind itself, and on the
// session bus every running app would deliver each of them once more to
// every other. The thermal state and speed limit come from
// Platform/Power/ThermalState.hpp, the power source from the event source,
// or, while that does not know it yet when the observer starts, from the
// machine's power supplies.
//
// Everything runs on the main actor. No callback does the work in place:
// each starts a main-actor task, and each event leaves from a task of its
// own, in the order the events came.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Notifications/NotificationCenter.hpp"

namespace platform {
class Encoder;
namespace power {
class PowerEventSource;
}
}  // namespace platform

namespace tovel {

inline constexpr std::string_view powerMonitorEventMethod = "notify:powerMonitor:event";
inline constexpr std::string_view screenIsLockedNotification = "com.apple.screenIsLocked";
inline constexpr std::string_view screenIsUnlockedNotification = "com.apple.screenIsUnlocked";

struct PowerMonitorEventDetails {
  std::optional<std::string> state;
  std::optional<std::int64_t> limit;
  void encode(platform::Encoder& encoder) const;
};

struct PowerMonitorEventPayload {
  std::string eventName;
  std::optional<PowerMonitorEventDetails> details;
  void encode(platform::Encoder& encoder) const;
};

class PowerMonitorNativeObserver : public std::enable_shared_from_this<PowerMonitorNativeObserver> {
 public:
  /// The observer, created by the first call; it then stays registered for
  /// the life of the process. Main actor.
  static std::shared_ptr<PowerMonitorNativeObserver> shared();
  /// Unregisters and drops the shared observer, so that a test starts a
  /// fresh one. Main actor.
  static void resetSharedForTesting();

  /// The state name of a thermal state value ("unknown" for other values).
  static std::string_view thermalStateName(std::int64_t state);

  std::optional<std::string> lastPowerSourceEventName;
  std::int64_t lastSpeedLimit = 100;
  /// Whether the power source is watched (the event source's change
  /// handler is ours).
  bool powerSourceRunLoopSource = false;

  void handleWillSleep();
  void handleDidWake();
  void handleWillPowerOff();
  void handleSessionDidBecomeActive();
  void handleSessionDidResignActive();
  void handleScreenDidLock();
  void handleScreenDidUnlock();
  void handleThermalStateDidChange();
  void handlePowerSourceChange();
  void handleCPUPowerStatusChange();

  /// "on-ac", "on-battery", or none for another or an unknown source.
  std::optional<std::string> currentPowerSourceEventName() const;
  /// The speed limit in percent; 100 when the system gives none.
  static std::int64_t currentSpeedLimit();

  /// Sends the event from a main-actor task of its own.
  static void emit(std::string eventName, std::optional<PowerMonitorEventDetails> details = std::nullopt);

 private:
  void registerObservers();
  void unregisterObservers();
  void sendSimpleEvent(std::string_view eventName);

  std::vector<std::pair<std::shared_ptr<platform::NotificationCenter>, platform::NotificationObserverToken>>
      registrations_;
  std::shared_ptr<platform::power::PowerEventSource> source_;
  std::optional<std::uint64_t> cpuObserver_;
};

}  // namespace tovel
