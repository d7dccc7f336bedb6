#pragma once
// A login manager and a power daemon of the test's own on a private system
// bus (PrivateSystemBus.hpp), for code that listens to them.
//
// `FakeLogin` owns "org.freedesktop.login1": its manager answers
// GetSessionByPID (unless told there is no session for the caller) and
// GetSession with one session object, emits PrepareForSleep and
// PrepareForShutdown, and the session has the properties LockedHint and
// Active, whose changes it announces with PropertiesChanged as logind does.
// `FakeUPower` owns "org.freedesktop.UPower" with the property OnBattery.
// Destroying either closes its connection, so its name leaves the bus as
// when the daemon stops.
//
// `RestartableSystemBus` is a private system bus that can stop and start
// again at the same address, as the machine's bus does when it restarts.

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "TovelTesting/DBusDaemonTesting.hpp"
#include "TovelTesting/FakeBusConnection.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace platform::testing {

class RestartableSystemBus {
 public:
  RestartableSystemBus() {
    writeOpenBusConfig(folder_ / "system.conf", "system", socket());
    start();
  }
  ~RestartableSystemBus() { stop(); }
  RestartableSystemBus(const RestartableSystemBus&) = delete;
  RestartableSystemBus& operator=(const RestartableSystemBus&) = delete;

  /// The same for every start (without the daemon's id, which changes).
  std::string address() const { return "unix:path=" + socket().string(); }

  void start() {
    if (pid_ <= 0) pid_ = startDBusDaemon(folder_ / "system.conf").pid;
  }
  /// Stops the daemon, closing every connection to it.
  void stop() {
    stopDBusDaemon(pid_);
    pid_ = -1;
    std::error_code ignored;
    std::filesystem::remove(socket(), ignored);
  }

 private:
  std::filesystem::path socket() const { return folder_ / "system_bus_socket"; }

  TemporaryDirectory folder_;
  pid_t pid_ = -1;
};

class FakeLogin {
 public:
  static constexpr const char* sessionPath = "/org/freedesktop/login1/session/_31";

  /// `sessionForCaller`: whether GetSessionByPID finds the caller's session.
  explicit FakeLogin(const std::string& address, bool sessionForCaller = true)
      : sessionForCaller_(sessionForCaller), connection_(address) {
    sd_bus* bus = connection_.bus();
    if (sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                 managerVtable(), this) < 0 ||
        sd_bus_add_object_vtable(bus, nullptr, sessionPath, "org.freedesktop.login1.Session", sessionVtable(), this) <
            0 ||
        sd_bus_request_name(bus, "org.freedesktop.login1", 0) < 0) {
      throw std::runtime_error("the fake login manager cannot start on the private bus");
    }
    connection_.serve();
  }

  void prepareForSleep(bool starting) { emitManagerSignal("PrepareForSleep", starting); }
  void prepareForShutdown(bool starting) { emitManagerSignal("PrepareForShutdown", starting); }
  void setLockedHint(bool locked) { setSessionProperty(lockedHint_, locked, "LockedHint"); }
  void setActive(bool active) { setSessionProperty(active_, active, "Active"); }

  /// The session lookups asked so far ("GetSessionByPID", "GetSession <id>").
  std::vector<std::string> lookups() const {
    std::lock_guard lock(mutex_);
    return lookups_;
  }

 private:
  void emitManagerSignal(const char* member, bool value) {
    connection_.run([member, value](sd_bus* bus) {
      sd_bus_emit_signal(bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", member, "b",
                         static_cast<int>(value));
    });
  }
  void setSessionProperty(int& field, bool value, const char* name) {
    connection_.run([&field, value, name](sd_bus* bus) {
      field = value ? 1 : 0;
      sd_bus_emit_properties_changed(bus, sessionPath, "org.freedesktop.login1.Session", name, nullptr);
    });
  }

  static int getSessionByPID(sd_bus_message* message, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<FakeLogin*>(userdata);
    {
      std::lock_guard lock(self->mutex_);
      self->lookups_.emplace_back("GetSessionByPID");
    }
    if (!self->sessionForCaller_) {
      return sd_bus_error_set(error, "org.freedesktop.login1.NoSessionForPID",
                              "PID does not belong to any known session");
    }
    return sd_bus_reply_method_return(message, "o", sessionPath);
  }
  static int getSession(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* self = static_cast<FakeLogin*>(userdata);
    const char* id = nullptr;
    if (sd_bus_message_read(message, "s", &id) < 0) return -EINVAL;
    {
      std::lock_guard lock(self->mutex_);
      self->lookups_.push_back(std::string("GetSession ") + id);
    }
    return sd_bus_reply_method_return(message, "o", sessionPath);
  }
  static int getBoolean(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* userdata,
                        sd_bus_error*) {
    auto* self = static_cast<FakeLogin*>(userdata);
    const int value = std::string_view(property) == "LockedHint" ? self->lockedHint_ : self->active_;
    return sd_bus_message_append(reply, "b", value);
  }

  static const sd_bus_vtable* managerVtable() {
    static const sd_bus_vtable table[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("GetSessionByPID", "u", "o", getSessionByPID, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("GetSession", "s", "o", getSession, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_SIGNAL("PrepareForSleep", "b", 0),
        SD_BUS_SIGNAL("PrepareForShutdown", "b", 0),
        SD_BUS_VTABLE_END};
    return table;
  }
  static const sd_bus_vtable* sessionVtable() {
    static const sd_bus_vtable table[] = {
        SD_BUS_VTABLE_START(0), SD_BUS_PROPERTY("LockedHint", "b", getBoolean, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_PROPERTY("Active", "b", getBoolean, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE), SD_BUS_VTABLE_END};
    return table;
  }

  const bool sessionForCaller_;
  // On the serving thread only.
  int lockedHint_ = 0;
  int active_ = 1;
  mutable std::mutex mutex_;
  std::vector<std::string> lookups_;
  /// Last: its thread ends before the state above goes.
  FakeBusConnection connection_;
};

class FakeUPower {
 public:
  FakeUPower(const std::string& address, bool onBattery) : onBattery_(onBattery ? 1 : 0), connection_(address) {
    sd_bus* bus = connection_.bus();
    if (sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/UPower", "org.freedesktop.UPower", vtable(), this) <
            0 ||
        sd_bus_request_name(bus, "org.freedesktop.UPower", 0) < 0) {
      throw std::runtime_error("the fake power daemon cannot start on the private bus");
    }
    connection_.serve();
  }

  void setOnBattery(bool onBattery) {
    connection_.run([this, onBattery](sd_bus* bus) {
      onBattery_ = onBattery ? 1 : 0;
      sd_bus_emit_properties_changed(bus, "/org/freedesktop/UPower", "org.freedesktop.UPower", "OnBattery", nullptr);
    });
  }

 private:
  static int getOnBattery(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                          sd_bus_error*) {
    return sd_bus_message_append(reply, "b", static_cast<FakeUPower*>(userdata)->onBattery_);
  }
  static const sd_bus_vtable* vtable() {
    static const sd_bus_vtable table[] = {
        SD_BUS_VTABLE_START(0), SD_BUS_PROPERTY("OnBattery", "b", getOnBattery, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_VTABLE_END};
    return table;
  }

  int onBattery_;  // serving thread only
  FakeBusConnection connection_;
};

}  // namespace platform::testing
