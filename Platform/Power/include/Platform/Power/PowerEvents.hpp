#pragma once
// Power and session events of the machine: going to sleep and waking,
// powering off, our login session becoming active or inactive (another user
// switched to), the screen locking and unlocking, and the power source
// (mains or battery).
//
// A `PowerEventSource` hands each event, and each change of the power
// source, to the handlers given to `start`, on the main actor, one main-actor
// job per event in the order the system reported them. The installed source
// is the system bus (`makeSystemBusPowerEventSource`) until another is
// installed; a test installs a `HeadlessPowerEventSource`, on which nothing
// happens on its own and the test makes each event happen. On the bus:
//
//   - logind's PrepareForSleep(true) is `willSleep`, PrepareForSleep(false)
//     `didWake`, PrepareForShutdown(true) `willPowerOff` (false, a shutdown
//     called off, is nothing);
//   - the PropertiesChanged signals of our own session's object (the session
//     of this process, GetSessionByPID, else the one of XDG_SESSION_ID as the
//     source was made, else logind's "auto" session): LockedHint true/false is
//     `screenDidLock`/`screenDidUnlock`, Active true/false
//     `sessionDidBecomeActive`/`sessionDidResignActive`;
//   - UPower's OnBattery property (read when the source starts, when UPower
//     appears and on each PropertiesChanged) is the power source; unknown
//     while UPower is absent.
//
// Every bus call happens on the source's bus thread; none blocks the main
// actor. When logind or UPower leave the bus nothing is reported until they
// are back (they are looked up again when their name gets an owner). When
// the connection itself is lost the source opens it again, after 1 second,
// then at doubling intervals up to a minute, and subscribes anew.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::power {

/// What the system reports about sleep, power and the user's session.
enum class SystemPowerEvent : std::uint8_t {
  willSleep,
  didWake,
  willPowerOff,
  sessionDidBecomeActive,
  sessionDidResignActive,
  screenDidLock,
  screenDidUnlock,
};

/// The source the machine draws its power from.
enum class PowerSourceType : std::uint8_t { acPower, batteryPower };

/// The system's name of a power source type: "AC Power", "Battery Power".
std::string_view powerSourceTypeName(PowerSourceType type);

class PowerEventSource {
 public:
  struct Handlers {
    /// Each event, on the main actor.
    std::function<void(SystemPowerEvent)> event;
    /// The power source may have changed (read `providingPowerSourceType`),
    /// on the main actor.
    std::function<void()> powerSourceChanged;
  };

  virtual ~PowerEventSource() = default;

  /// The installed source (the system bus until another is installed).
  static std::shared_ptr<PowerEventSource> current();
  /// Installs `source`; null brings a new system-bus one back.
  static void install(std::shared_ptr<PowerEventSource> source);

  /// Begins reporting to `handlers`, replacing those of an earlier start.
  /// Main actor.
  void start(Handlers handlers);
  /// Reports nothing more until started again. Main actor.
  void stop();

  /// The source the machine draws its power from as last reported; none
  /// when it is neither mains nor battery or is not known (yet). Main actor.
  std::optional<PowerSourceType> providingPowerSourceType() const { return powerSource_; }

 protected:
  /// Called by `start` the first time; a source begins listening here.
  virtual void begin() {}

  /// Reports `event` to the handlers. Main actor.
  void report(SystemPowerEvent event);
  /// Records the power source and tells the handlers. Main actor.
  void reportPowerSource(std::optional<PowerSourceType> type);

 private:
  Handlers handlers_;
  bool begun_ = false;
  std::optional<PowerSourceType> powerSource_;
};

/// A source that reports what a test makes happen.
class HeadlessPowerEventSource final : public PowerEventSource {
 public:
  /// Reports `event`. Main actor.
  void post(SystemPowerEvent event) { report(event); }
  /// Sets the power source and reports the change. Main actor.
  void setPowerSource(std::optional<PowerSourceType> type) { reportPowerSource(type); }
};

/// A source over the system bus (see the top of this file), which it
/// reaches at `busAddress` when given, else where sd-bus finds the system
/// bus (DBUS_SYSTEM_BUS_ADDRESS, else the standard socket).
class SystemBusPowerEventSource : public PowerEventSource {
 public:
  /// How many times the source has finished subscribing on a newly opened
  /// connection (signals matched, session and power source looked up).
  /// Safe from any thread.
  virtual std::uint64_t subscriptions() const = 0;
};

std::shared_ptr<SystemBusPowerEventSource> makeSystemBusPowerEventSource(
    std::optional<std::string> busAddress = std::nullopt);

}  // namespace platform::power
