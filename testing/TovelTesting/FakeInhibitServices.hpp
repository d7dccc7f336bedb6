#pragma once
// Fakes of the services that inhibit sleep, for a private bus
// (TovelTesting/PrivateSystemBus.hpp runs one; a second one serves as the
// session bus).
//
// `FakeScreenSaver` owns "org.freedesktop.ScreenSaver" and answers Inhibit
// with a new cookie and UnInhibit, recording both. `MisbehavingLoginManager`
// owns "org.freedesktop.login1" and answers Inhibit wrongly: with an error,
// or by leaving the bus without an answer.

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "TovelTesting/FakeBusConnection.hpp"

namespace platform::testing {

/// One connection to a bus, owning `name`, whose object at `path` answers
/// with `handler` on the connection's serving thread.
class FakeBusObject {
 public:
  using Handler = std::function<int(sd_bus_message*)>;

  FakeBusObject(const std::string& address, const char* name, const char* path, Handler handler)
      : handler_(std::move(handler)), connection_(address) {
    if (sd_bus_add_object(connection_.bus(), nullptr, path, onMessage, this) < 0 ||
        sd_bus_request_name(connection_.bus(), name, 0) < 0) {
      throw std::runtime_error(std::string("the fake of ") + name + " cannot start on the private bus");
    }
    connection_.serve();
  }

  /// From the handler: leave the bus once the message is handled.
  void leaveBus() { connection_.leaveBus(); }

 private:
  static int onMessage(sd_bus_message* message, void* userdata, sd_bus_error*) {
    return static_cast<FakeBusObject*>(userdata)->handler_(message);
  }

  Handler handler_;
  FakeBusConnection connection_;  // last: it serves while the handler exists
};

class FakeScreenSaver {
 public:
  struct InhibitCall {
    std::string application;
    std::string reason;
    std::uint32_t cookie = 0;
  };

  explicit FakeScreenSaver(const std::string& address)
      : service_(address, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                 [this](sd_bus_message* message) { return handle(message); }) {}

  std::vector<InhibitCall> inhibitCalls() const {
    std::lock_guard lock(mutex_);
    return inhibits_;
  }
  std::vector<std::uint32_t> uninhibitCalls() const {
    std::lock_guard lock(mutex_);
    return uninhibits_;
  }

 private:
  int handle(sd_bus_message* message) {
    if (sd_bus_message_is_method_call(message, "org.freedesktop.ScreenSaver", "Inhibit")) {
      const char* application = nullptr;
      const char* reason = nullptr;
      if (sd_bus_message_read(message, "ss", &application, &reason) < 0) return -EINVAL;
      std::uint32_t cookie = 0;
      {
        std::lock_guard lock(mutex_);
        cookie = nextCookie_++;
        inhibits_.push_back({application, reason, cookie});
      }
      return sd_bus_reply_method_return(message, "u", cookie);
    }
    if (sd_bus_message_is_method_call(message, "org.freedesktop.ScreenSaver", "UnInhibit")) {
      std::uint32_t cookie = 0;
      if (sd_bus_message_read(message, "u", &cookie) < 0) return -EINVAL;
      {
        std::lock_guard lock(mutex_);
        uninhibits_.push_back(cookie);
      }
      return sd_bus_reply_method_return(message, "");
    }
    return 0;
  }

  mutable std::mutex mutex_;
  std::vector<InhibitCall> inhibits_;
  std::vector<std::uint32_t> uninhibits_;
  std::uint32_t nextCookie_ = 7001;
  FakeBusObject service_;  // last: it serves while the rest exists
};

class MisbehavingLoginManager {
 public:
  enum class Behaviour {
    /// Answers Inhibit with org.freedesktop.DBus.Error.AccessDenied.
    refuse,
    /// Leaves the bus on the first Inhibit, answering nothing.
    vanish,
  };

  MisbehavingLoginManager(const std::string& address, Behaviour behaviour)
      : behaviour_(behaviour),
        service_(address, "org.freedesktop.login1", "/org/freedesktop/login1",
                 [this](sd_bus_message* message) { return handle(message); }) {}

 private:
  int handle(sd_bus_message* message) {
    if (!sd_bus_message_is_method_call(message, "org.freedesktop.login1.Manager", "Inhibit")) return 0;
    if (behaviour_ == Behaviour::vanish) {
      service_.leaveBus();
      return 1;
    }
    return sd_bus_reply_method_errorf(message, "org.freedesktop.DBus.Error.AccessDenied",
                                      "Permission denied to inhibit idle");
  }

  Behaviour behaviour_;
  FakeBusObject service_;
};

}  // namespace platform::testing
