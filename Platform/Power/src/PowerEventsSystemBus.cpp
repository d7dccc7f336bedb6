/*
 * Watches logind and UPower over D-Bus and turns their signals into power events on the main
 * actor. A watcher lives on the bus thread: on a new connection it subscribes, looks up the login
 * session and reads the battery state, then sends what it learns as small reports. The source
 * queues them to the main queue, where they reach the handlers or drive the reconnect timer. Work
 * started on one connection carries that connection's generation number, so an answer that arrives
 * after the connection is gone is ignored.
 */
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Foundation/BusThread.hpp"
#include "Platform/Logging/UnifiedLog.hpp"
#include "Platform/Power/PowerEvents.hpp"

namespace platform::power {

namespace {

constexpr const char* loginService = "org.freedesktop.login1";
constexpr const char* loginPath = "/org/freedesktop/login1";
constexpr const char* loginManagerInterface = "org.freedesktop.login1.Manager";
constexpr const char* loginSessionInterface = "org.freedesktop.login1.Session";
constexpr const char* upowerService = "org.freedesktop.UPower";
constexpr const char* upowerPath = "/org/freedesktop/UPower";
constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";
// Compared with the name of a failed call's error, to tell a closing connection from a service
// that merely refused or timed out.
constexpr std::string_view disconnectedErrorName = "org.freedesktop.DBus.Error.Disconnected";

/// A logind or UPower that does not answer in this time counts as absent.
constexpr std::chrono::microseconds callTimeout = std::chrono::seconds(10);
constexpr std::chrono::seconds firstReconnectDelay{1};
constexpr std::chrono::seconds longestReconnectDelay{60};

const Logger& powerEventsLog() {
  static const Logger logger("tovel.platform.power", "events");
  return logger;
}

/// What the bus thread tells the main actor.
struct BusReport {
  // The kind decides which of the other fields counts; connected and disconnected carry no data
  // and serve the reconnect delay.
  enum class Kind : std::uint8_t { event, powerSource, connected, disconnected };
  explicit BusReport(Kind kind) : kind(kind) {}
  explicit BusReport(SystemPowerEvent event) : kind(Kind::event), event(event) {}
  static BusReport source(std::optional<PowerSourceType> type) {
    BusReport report(Kind::powerSource);
    report.powerSource = type;
    return report;
  }

  Kind kind;
  // Holds willSleep even in reports of another kind, so check the kind before reading it.
  SystemPowerEvent event = SystemPowerEvent::willSleep;
  // Empty means that the supply is unknown, for instance because UPower is absent.
  std::optional<PowerSourceType> powerSource;
};

/// Reads a boolean held in a variant; false when the message holds none.
bool readVariantBoolean(sd_bus_message* message, int& value) {
  if (sd_bus_message_enter_container(message, SD_BUS_TYPE_VARIANT, "b") <= 0) return false;
  const bool read = sd_bus_message_read(message, "b", &value) > 0;
  sd_bus_message_exit_container(message);
  return read;
}

/// The bus side of the source: everything here runs on the bus thread.
class PowerBusWatcher {
 public:
  PowerBusWatcher(std::optional<std::string> busAddress, std::function<void(BusReport)> report)
      : busAddress_(std::move(busAddress)), report_(std::move(report)) {
    // Read here, on the creating thread, never while another may change it.
    const char* named = std::getenv("XDG_SESSION_ID");
    // An unset and an empty variable are treated alike: both give "auto".
    sessionId_ = named != nullptr && *named != '\0' ? named : "auto";
  }

  // Goes up by one when a connection's session lookup and battery read have both settled, whether
  // or not they succeeded. Atomic because the bus thread adds to it while subscriptions() may be
  // called from another thread.
  std::atomic<std::uint64_t> subscriptions{0};

  sd_bus* open() const {
    sd_bus* bus = nullptr;
    bus::openBus(busAddress_, bus::DefaultBus::system, &bus);
    return bus;
  }

  /// A newly opened connection: subscribe to everything again.
  void opened(bus::BusThread& thread, sd_bus* bus) {
    thread_ = &thread;
    // Replies still due from an earlier connection hold the old number and fail the comparison in
    // their handlers.
    const std::uint64_t generation = ++generation_;
    // The session match ended with the old connection. If the path stayed, watchSession() would
    // take the same session for one already watched and add no match.
    sessionPath_.clear();
    // One step for lookUpSession() and one for readOnBattery(), both started below; keep the
    // number equal to the calls that end in stepDone().
    pendingSteps_ = 2;
    report(BusReport(BusReport::Kind::connected));
    int failed = 0;
    auto count = [&failed](int result) {
      if (result < 0) ++failed;
    };
    // The null slot leaves the match to the connection, which frees it when it is itself freed.
    // The watcher is passed as a bare pointer, so it has to outlive the connection.
    count(sd_bus_match_signal_async(bus, nullptr, loginService, loginPath, loginManagerInterface, "PrepareForSleep",
                                    onPrepareForSleep, nullptr, this));
    count(sd_bus_match_signal_async(bus, nullptr, loginService, loginPath, loginManagerInterface, "PrepareForShutdown",
                                    onPrepareForShutdown, nullptr, this));
    // Tells when logind gets or loses its bus name, so that the session is looked up again after a
    // restart.
    count(sd_bus_add_match_async(bus, nullptr,
                                 "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                                 "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
                                 "arg0='org.freedesktop.login1'",
                                 onNameOwnerChanged, nullptr, this));
    count(sd_bus_add_match_async(bus, nullptr,
                                 "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                                 "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
                                 "arg0='org.freedesktop.UPower'",
                                 onNameOwnerChanged, nullptr, this));
    count(sd_bus_match_signal_async(bus, nullptr, upowerService, upowerPath, propertiesInterface, "PropertiesChanged",
                                    onPowerProperties, nullptr, this));
    // These calls just queue the request, so a negative result means that it could not be sent; a
    // later refusal by the bus is not counted here.
    if (failed > 0) {
      powerEventsLog().log(OSLogType::error, "Cannot watch " + std::to_string(failed) + " of the power signals");
    }
    // Asked after the matches are queued: a change that comes after the battery reading is then
    // announced by a signal instead of falling between the two.
    lookUpSession([this, generation] { stepDone(generation); });
    readOnBattery([this, generation] { stepDone(generation); });
  }

  void lost() {
    thread_ = nullptr;
    // Makes the number differ from the one held by calls in flight, so their handlers finish
    // without touching state or reporting a power source.
    ++generation_;
    sessionPath_.clear();
    report(BusReport(BusReport::Kind::disconnected));
  }

  void report(BusReport message) const { report_(std::move(message)); }

 private:
  void stepDone(std::uint64_t generation) {
    // Ignores steps of an earlier connection and a count already at zero. For a live connection
    // pendingSteps_ goes 2, 1, 0, and the second step raises subscriptions by one.
    if (generation != generation_ || pendingSteps_ == 0) return;
    if (--pendingSteps_ == 0) subscriptions.fetch_add(1);
  }

  /// Calls `member` of `interface` on `service`; `handler` gets the reply
  /// (null on failure).
  void call(const char* service, const char* path, const char* interface, const char* member,
            const std::function<int(sd_bus_message*)>& append, std::function<void(sd_bus_message*)> handler) {
    sd_bus* bus = thread_ != nullptr ? thread_->connection() : nullptr;
    sd_bus_message* message = nullptr;
    if (bus == nullptr || sd_bus_message_new_method_call(bus, &message, service, path, interface, member) < 0 ||
        append(message) < 0) {
      // Reached with a null message when there is no connection or the message could not be
      // created; unref accepts null. The handler then runs before call() returns, so callers must
      // be ready for an immediate answer.
      sd_bus_message_unref(message);
      handler(nullptr);
      return;
    }
    // A call that fails because the connection closes ends this
    // connection's work: its handlers then ask nothing more (a new call
    // would open the connection again from inside its closing).
    thread_->callAsync(message, callTimeout,
                       [this, handler = std::move(handler)](sd_bus_message* reply, const bus::CallError* error) {
                         if (error != nullptr && error->name == disconnectedErrorName) ++generation_;
                         handler(reply);
                       });
  }

  /// Finds our session and watches its properties; `done` once that is
  /// settled either way.
  void lookUpSession(std::function<void()> done) {
    // Taken before the call so that the handlers can tell whether the connection they asked on is
    // still the current one.
    const std::uint64_t generation = generation_;
    const auto pid = static_cast<std::uint32_t>(::getpid());
    call(
        loginService, loginPath, loginManagerInterface, "GetSessionByPID",
        [pid](sd_bus_message* message) { return sd_bus_message_append(message, "u", pid); },
        [this, generation, done](sd_bus_message* reply) {
          // Still calls done, as each way out of this lookup must; stepDone() makes its own check
          // of the generation.
          if (generation != generation_) return done();
          const char* path = nullptr;
          // The path points into the reply, which is enough here because watchSession() takes it
          // as a string and keeps a copy.
          if (reply != nullptr && sd_bus_message_read(reply, "o", &path) > 0) return watchSession(path, done);
          // Not in a session of its own (started by a service manager, say):
          // the session the environment names, else logind's choice.
          const std::string id = sessionId_;
          // Second attempt, made when the process id led to no session. Its handler checks the
          // generation again, since the connection may have closed between the two replies.
          call(
              loginService, loginPath, loginManagerInterface, "GetSession",
              [id](sd_bus_message* message) { return sd_bus_message_append(message, "s", id.c_str()); },
              [this, generation, done](sd_bus_message* answer) {
                if (generation != generation_) return done();
                const char* found = nullptr;
                if (answer != nullptr && sd_bus_message_read(answer, "o", &found) > 0) {
                  return watchSession(found, done);
                }
                powerEventsLog().log(OSLogType::info, "No login session found: lock and session events stay off");
                done();
              });
        });
  }

  void watchSession(const std::string& path, const std::function<void()>& done) {
    sd_bus* bus = thread_ != nullptr ? thread_->connection() : nullptr;
    // A logind restart leads here again with what may be the same path. The match on the
    // connection is still in place then, and a second one would report each lock and unlock twice.
    if (bus == nullptr || path == sessionPath_) return done();
    sessionPath_ = path;
    // Allocated because it must last as long as the match: the signal handler reads the watcher
    // from it long after done has run. Until the destroy callback is set it belongs to this
    // method, hence the delete on failure.
    auto* match = new SessionMatch{this, done};
    sd_bus_slot* slot = nullptr;
    const int result = sd_bus_match_signal_async(bus, &slot, loginService, path.c_str(), propertiesInterface,
                                                 "PropertiesChanged", onSessionProperties, onSessionMatched, match);
    if (result < 0) {
      delete match;
      done();
      return;
    }
    // The connection owns the match from here on and frees it with itself.
    sd_bus_slot_set_destroy_callback(slot, [](void* userdata) { delete static_cast<SessionMatch*>(userdata); });
    // Floating hands the slot to the connection, and the unref below then gives up our own
    // reference. In the opposite order the unref would drop the last reference and remove the
    // match at once.
    sd_bus_slot_set_floating(slot, 1);
    sd_bus_slot_unref(slot);
  }

  /// The match of a session's signals; `done` runs once it is in place
  /// (or refused).
  struct SessionMatch {
    PowerBusWatcher* watcher;
    std::function<void()> done;
  };

  static int onSessionMatched(sd_bus_message*, void* userdata, sd_bus_error*) {
    auto* match = static_cast<SessionMatch*>(userdata);
    // Emptied before it is called, so done runs at most once and what it captured is released
    // while the match lives on. The message is not examined: a refused match settles the step too.
    if (match->done) std::exchange(match->done, nullptr)();
    return 0;
  }

  // Asks UPower for the current value, since its signals tell only of changes. A failed call or a
  // reply without a boolean is reported as an empty type, not as AC power.
  void readOnBattery(std::function<void()> done) {
    const std::uint64_t generation = generation_;
    call(
        upowerService, upowerPath, propertiesInterface, "Get",
        [](sd_bus_message* message) { return sd_bus_message_append(message, "ss", upowerService, "OnBattery"); },
        [this, generation, done](sd_bus_message* reply) {
          // A late reply must not overwrite what a newer connection has read, but done is still
          // called.
          if (generation == generation_) {
            int onBattery = 0;
            std::optional<PowerSourceType> type;
            if (reply != nullptr && readVariantBoolean(reply, onBattery)) {
              type = onBattery != 0 ? PowerSourceType::batteryPower : PowerSourceType::acPower;
            }
            report(BusReport::source(type));
          }
          done();
        });
  }

  // logind sends true before the system sleeps and false once it is back, which gives willSleep
  // and then didWake.
  static int onPrepareForSleep(sd_bus_message* message, void* userdata, sd_bus_error*) {
    int starting = 0;
    if (sd_bus_message_read(message, "b", &starting) <= 0) return 0;
    static_cast<PowerBusWatcher*>(userdata)->report(
        BusReport(starting != 0 ? SystemPowerEvent::willSleep : SystemPowerEvent::didWake));
    return 0;
  }

  static int onPrepareForShutdown(sd_bus_message* message, void* userdata, sd_bus_error*) {
    int starting = 0;
    // A false argument is dropped, unlike in the sleep signal, where it stands for waking.
    if (sd_bus_message_read(message, "b", &starting) <= 0 || starting == 0) return 0;
    static_cast<PowerBusWatcher*>(userdata)->report(BusReport(SystemPowerEvent::willPowerOff));
    return 0;
  }

  static int onNameOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* self = static_cast<PowerBusWatcher*>(userdata);
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) <= 0) return 0;
    // The bus sends an empty new owner when a name is given up, and a non-empty one when a service
    // takes it.
    const bool present = newOwner != nullptr && *newOwner != '\0';
    if (std::string_view(name) == loginService) {
      // The empty callback keeps this lookup out of the pendingSteps_ count, which belongs to the
      // opening of the connection.
      if (present) self->lookUpSession([] {});
    } else if (std::string_view(name) == upowerService) {
      if (present) {
        self->readOnBattery([] {});
      } else {
        // With UPower gone the last known supply can no longer be relied on, so it becomes unknown
        // until the name has an owner again.
        self->report(BusReport::source(std::nullopt));
      }
    }
    return 0;
  }

  /// Calls `found` with each boolean property of `interface` that a
  /// PropertiesChanged signal carries, in the signal's order.
  template <class Found>
  static void changedBooleans(sd_bus_message* message, std::string_view interface, Found found) {
    const char* changedInterface = nullptr;
    // The signal names the interface whose properties changed; one for a different interface at
    // the same path ends here.
    if (sd_bus_message_read(message, "s", &changedInterface) <= 0 || interface != changedInterface) return;
    if (sd_bus_message_enter_container(message, SD_BUS_TYPE_ARRAY, "{sv}") <= 0) return;
    for (;;) {
      // Returns zero at the end of the array, which is the normal way out of the loop.
      if (sd_bus_message_enter_container(message, SD_BUS_TYPE_DICT_ENTRY, "sv") <= 0) break;
      const char* property = nullptr;
      if (sd_bus_message_read(message, "s", &property) <= 0) break;
      int value = 0;
      if (readVariantBoolean(message, value)) {
        found(std::string_view(property), value != 0);
      } else if (sd_bus_message_skip(message, "v") < 0) {
        break;
      }
      if (sd_bus_message_exit_container(message) < 0) break;
    }
  }

  static int onSessionProperties(sd_bus_message* message, void* userdata, sd_bus_error*) {
    // The user data is the SessionMatch given in watchSession(), not the watcher as in the other
    // signal handlers; casting it like theirs would be wrong.
    PowerBusWatcher* self = static_cast<SessionMatch*>(userdata)->watcher;
    // One signal may yield two events: Active false followed by LockedHint true reports
    // sessionDidResignActive and then screenDidLock.
    changedBooleans(message, loginSessionInterface, [self](std::string_view property, bool value) {
      if (property == "LockedHint") {
        self->report(BusReport(value ? SystemPowerEvent::screenDidLock : SystemPowerEvent::screenDidUnlock));
      } else if (property == "Active") {
        self->report(
            BusReport(value ? SystemPowerEvent::sessionDidBecomeActive : SystemPowerEvent::sessionDidResignActive));
      }
    });
    return 0;
  }

  static int onPowerProperties(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* self = static_cast<PowerBusWatcher*>(userdata);
    changedBooleans(message, upowerService, [self](std::string_view property, bool value) {
      if (property != "OnBattery") return;
      self->report(BusReport::source(value ? PowerSourceType::batteryPower : PowerSourceType::acPower));
    });
    return 0;
  }

  std::optional<std::string> busAddress_;
  std::function<void(BusReport)> report_;
  std::string sessionId_;  // the session to watch when none is the process's own
  // Borrowed from the source; null before the first opened() and after lost(), which makes call()
  // and watchSession() give up at once.
  bus::BusThread* thread_ = nullptr;
  std::uint64_t generation_ = 0;
  std::string sessionPath_;
  int pendingSteps_ = 0;
};

// Lives on the main actor and owns the bus thread, while the watcher does the D-Bus work there.
// The two exchange nothing but posted jobs and BusReport values, apart from the atomic
// subscription count.
class SystemBusSource final : public SystemBusPowerEventSource, public std::enable_shared_from_this<SystemBusSource> {
 public:
  explicit SystemBusSource(std::optional<std::string> busAddress)
      : watcher_(std::make_shared<PowerBusWatcher>(std::move(busAddress),
                                                   [this](BusReport report) { deliver(std::move(report)); })) {}

  std::uint64_t subscriptions() const override { return watcher_->subscriptions.load(); }

 protected:
  void begin() override {
    // Set here because weak_from_this() is still empty in the constructor, and before the thread
    // exists because deliver() copies it on the bus thread. Being weak, it lets queued reports and
    // timers outlive the source without keeping it alive.
    self_ = weak_from_this();
    thread_ = std::make_unique<bus::BusThread>("tovel-power", [watcher = watcher_] { return watcher->open(); });
    // Posted ahead of connect(), so the callbacks are in place before its job asks for the
    // connection.
    thread_->post([watcher = watcher_](bus::BusThread& thread) {
      thread.setOnOpen([watcher, &thread](sd_bus* bus) { watcher->opened(thread, bus); });
      thread.setOnLost([watcher] { watcher->lost(); });
    });
    connect();
  }

 private:
  /// On the bus thread: hands `report` to the main actor, one job each, in
  /// order.
  void deliver(BusReport report) {
    DispatchQueue::main().async([self = self_, report] {
      if (auto source = self.lock()) source->apply(report);
    });
  }

  void apply(const BusReport& report) {
    switch (report.kind) {
      case BusReport::Kind::event:
        // Needs this-> because the parameter hides the inherited method of the same name.
        this->report(report.event);
        break;
      case BusReport::Kind::powerSource:
        // Each new connection reads the battery state again; an unchanged value stops here and
        // does not wake the handler.
        if (report.powerSource != providingPowerSourceType()) reportPowerSource(report.powerSource);
        break;
      case BusReport::Kind::connected:
        // A successful opening ends the series of growing delays, so the next loss is retried
        // after one second.
        reconnectDelay_ = firstReconnectDelay;
        break;
      case BusReport::Kind::disconnected:
        scheduleReconnect();
        break;
    }
  }

  /// Opens the connection on the bus thread; a failure to open is handled
  /// as a lost connection.
  void connect() {
    thread_->post([watcher = watcher_](bus::BusThread& thread) {
      // Asking for the connection opens it if there is none. Success is announced by opened(), so
      // just the failure needs a report here.
      if (thread.connection() == nullptr) watcher->report(BusReport(BusReport::Kind::disconnected));
    });
  }

  void scheduleReconnect() {
    // One timer at a time: further disconnected reports while one is pending neither add a timer
    // nor lengthen the delay.
    if (reconnectScheduled_) return;
    reconnectScheduled_ = true;
    const auto delay = reconnectDelay_;
    // Doubled for the next attempt, after this one's delay was taken. Repeated failures wait 1, 2,
    // 4, 8, 16 and 32 seconds, then 60, as 64 is cut to the limit.
    reconnectDelay_ = std::min(reconnectDelay_ * 2, longestReconnectDelay);
    DispatchQueue::main().asyncAfter(std::chrono::duration_cast<Duration>(delay), [self = self_] {
      if (auto source = self.lock()) {
        // Cleared before connecting, so that a failure of this attempt can schedule the next.
        source->reconnectScheduled_ = false;
        source->connect();
      }
    });
  }

  std::weak_ptr<SystemBusSource> self_;
  std::shared_ptr<PowerBusWatcher> watcher_;
  // Main actor.
  std::chrono::seconds reconnectDelay_ = firstReconnectDelay;
  bool reconnectScheduled_ = false;
  /// Ends first: no job or signal touches the watcher afterwards.
  std::unique_ptr<bus::BusThread> thread_;
};

}  // namespace

// The source must be held by a shared_ptr, or its weak reference would be empty and its reports
// would be dropped. No thread or connection is made until begin().
std::shared_ptr<SystemBusPowerEventSource> makeSystemBusPowerEventSource(std::optional<std::string> busAddress) {
  return std::make_shared<SystemBusSource>(std::move(busAddress));
}

}  // namespace platform::power
