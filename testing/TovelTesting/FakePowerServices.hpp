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

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TovelTesting/DBusDaemonTesting.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace platform::testing {

class RestartableSystemBus {
 public:
  RestartableSystemBus() {
    std::ofstream(folder_ / "system.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>system</type>\n"
           "  <listen>unix:path="
        << socket().string()
        << "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow user=\"*\"/>\n"
           "    <allow own=\"*\"/>\n"
           "    <allow send_destination=\"*\"/>\n"
           "    <allow receive_sender=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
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

/// A connection to a bus served by a thread of its own.
class FakeBusConnection {
 public:
  explicit FakeBusConnection(const std::string& address) {
    if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
        sd_bus_start(bus_) < 0) {
      sd_bus_flush_close_unref(bus_);
      throw std::runtime_error("a fake service cannot connect to the private bus");
    }
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }
  ~FakeBusConnection() {
    if (thread_.joinable()) {
      post([this] { stopping_ = true; });
      thread_.join();
    }
    sd_bus_flush_close_unref(bus_);
    ::close(wake_);
  }
  FakeBusConnection(const FakeBusConnection&) = delete;
  FakeBusConnection& operator=(const FakeBusConnection&) = delete;

  /// The connection; on the serving thread only once `serve` was called.
  sd_bus* bus() const { return bus_; }
  /// Starts the serving thread.
  void serve() {
    thread_ = std::thread([this] { loop(); });
  }
  /// Runs `job` on the serving thread, then flushes, and waits for both.
  void run(std::function<void(sd_bus*)> job) {
    std::promise<void> done;
    auto finished = done.get_future();
    post([this, &job, &done] {
      job(bus_);
      sd_bus_flush(bus_);
      done.set_value();
    });
    finished.get();
  }

 private:
  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_, &one, sizeof one);
  }

  void loop() {
    while (!stopping_) {
      std::uint64_t count = 0;
      [[maybe_unused]] auto drained = ::read(wake_, &count, sizeof count);
      std::deque<std::function<void()>> jobs;
      {
        std::lock_guard lock(mutex_);
        jobs.swap(jobs_);
      }
      for (auto& job : jobs) job();
      if (stopping_) break;
      int processed = 0;
      do {
        processed = sd_bus_process(bus_, nullptr);
      } while (processed > 0);
      if (processed < 0) break;
      pollfd descriptors[2] = {{wake_, POLLIN, 0},
                               {sd_bus_get_fd(bus_), static_cast<short>(std::max(sd_bus_get_events(bus_), 0)), 0}};
      int timeout = -1;
      std::uint64_t until = 0;
      if (sd_bus_get_timeout(bus_, &until) >= 0 && until != std::numeric_limits<std::uint64_t>::max()) {
        struct timespec now {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const std::uint64_t nowMicroseconds =
            static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
        timeout = until > nowMicroseconds
                      ? static_cast<int>(std::min<std::uint64_t>((until - nowMicroseconds) / 1000 + 1, 60000))
                      : 0;
      }
      ::poll(descriptors, 2, timeout);
    }
    // Jobs that came after the bus failed still finish (and release their
    // waiters).
    std::deque<std::function<void()>> jobs;
    {
      std::lock_guard lock(mutex_);
      jobs.swap(jobs_);
    }
    for (auto& job : jobs) job();
  }

  sd_bus* bus_ = nullptr;
  int wake_ = -1;
  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;  // serving thread only
  std::thread thread_;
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
