#pragma once
// Fakes of the services that inhibit sleep, for a private bus
// (TovelTesting/PrivateSystemBus.hpp runs one; a second one serves as the
// session bus).
//
// `FakeScreenSaver` owns "org.freedesktop.ScreenSaver" and answers Inhibit
// with a new cookie and UnInhibit, recording both. `MisbehavingLoginManager`
// owns "org.freedesktop.login1" and answers Inhibit wrongly: with an error,
// or by leaving the bus without an answer.

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace platform::testing {

/// One connection to a bus, owning `name`, whose object at `path` answers
/// with `handler` on a thread of its own.
class FakeBusService {
 public:
  using Handler = std::function<int(sd_bus_message*)>;

  FakeBusService(const std::string& address, const char* name, const char* path, Handler handler)
      : handler_(std::move(handler)) {
    if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
        sd_bus_start(bus_) < 0 || sd_bus_add_object(bus_, nullptr, path, onMessage, this) < 0 ||
        sd_bus_request_name(bus_, name, 0) < 0) {
      sd_bus_flush_close_unref(bus_);
      throw std::runtime_error(std::string("the fake of ") + name + " cannot start on the private bus");
    }
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeBusService() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_, &one, sizeof one);
    thread_.join();
    if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
    ::close(wake_);
  }
  FakeBusService(const FakeBusService&) = delete;
  FakeBusService& operator=(const FakeBusService&) = delete;

  /// From the handler: leave the bus once the message is handled.
  void leaveBus() { leaving_ = true; }

 private:
  static int onMessage(sd_bus_message* message, void* userdata, sd_bus_error*) {
    return static_cast<FakeBusService*>(userdata)->handler_(message);
  }

  void serve() {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
      }
      std::uint64_t count = 0;
      [[maybe_unused]] auto drained = ::read(wake_, &count, sizeof count);
      if (bus_ != nullptr) {
        int processed = 0;
        do {
          processed = sd_bus_process(bus_, nullptr);
        } while (processed > 0 && !leaving_);
        if (processed < 0 || leaving_) {
          sd_bus_flush_close_unref(std::exchange(bus_, nullptr));
        }
      }
      pollfd descriptors[2] = {{wake_, POLLIN, 0}, {-1, 0, 0}};
      if (bus_ != nullptr) {
        descriptors[1] = {sd_bus_get_fd(bus_), static_cast<short>(std::max(sd_bus_get_events(bus_), 0)), 0};
      }
      ::poll(descriptors, bus_ != nullptr ? 2 : 1, 100);
    }
  }

  Handler handler_;
  sd_bus* bus_ = nullptr;
  int wake_ = -1;
  std::mutex mutex_;
  bool stopping_ = false;
  bool leaving_ = false;  // on the serving thread only
  std::thread thread_;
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
  FakeBusService service_;  // last: it serves while the rest exists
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
  FakeBusService service_;
};

}  // namespace platform::testing
