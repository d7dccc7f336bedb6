#pragma once
// A session bus of the test's own and a settings portal on it.
//
// `PrivateSessionBus` runs a dbus-daemon with its own configuration in a
// temporary folder (never the user's bus). `FakeSettingsPortal` owns
// "org.freedesktop.portal.Desktop" on such a bus, answers "Read" and
// "ReadOne" of org.freedesktop.portal.Settings for the colour scheme with
// the number it holds, and emits `SettingChanged` as the desktop's portal
// does, or with a value or a signature the portal never sends. It serves
// from a thread of its own (sd-bus), so the code under test may call it
// from any thread, the main one included, while the test waits.

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TovelTesting/DBusDaemonTesting.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace platform::testing {

class PrivateSessionBus {
 public:
  PrivateSessionBus() {
    const auto config = folder_ / "session.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig>\n"
                             "  <type>session</type>\n"
                             "  <listen>unix:path="
                          << (folder_ / "bus").string()
                          << "</listen>\n"
                             "  <auth>EXTERNAL</auth>\n"
                             "  <policy context=\"default\">\n"
                             "    <allow user=\"*\"/>\n"
                             "    <allow own=\"*\"/>\n"
                             "    <allow send_destination=\"*\"/>\n"
                             "    <allow receive_sender=\"*\"/>\n"
                             "  </policy>\n"
                             "</busconfig>\n";
    auto daemon = startDBusDaemon(config);
    pid_ = daemon.pid;
    address_ = std::move(daemon.address);
  }
  ~PrivateSessionBus() { stopDBusDaemon(pid_); }
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  const std::string& address() const { return address_; }

 private:
  TemporaryDirectory folder_;
  pid_t pid_ = -1;
  std::string address_;
};

class FakeSettingsPortal {
 public:
  /// Serves on the bus at `address`, answering `scheme` to reads; throws
  /// when it cannot own the portal's name.
  FakeSettingsPortal(const std::string& address, std::uint32_t scheme) : scheme_(scheme) {
    if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
        sd_bus_start(bus_) < 0 ||
        sd_bus_add_object_vtable(bus_, nullptr, path, interface, vtable(), this) < 0 ||
        sd_bus_request_name(bus_, "org.freedesktop.portal.Desktop", 0) < 0) {
      sd_bus_flush_close_unref(bus_);
      throw std::runtime_error("the settings portal cannot start");
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeSettingsPortal() {
    stopping_ = true;
    wake();
    thread_.join();
    sd_bus_flush_close_unref(bus_);
    ::close(wake_);
  }
  FakeSettingsPortal(const FakeSettingsPortal&) = delete;
  FakeSettingsPortal& operator=(const FakeSettingsPortal&) = delete;

  /// How many reads it answered.
  int reads() const { return reads_; }
  /// How many signals it could not send (0 in a sound test).
  int emitFailures() const { return emitFailures_; }

  /// Holds `scheme` from now on and tells of it.
  void setScheme(std::uint32_t scheme) {
    scheme_ = scheme;
    send([scheme](sd_bus* bus) {
      return sd_bus_emit_signal(bus, path, interface, "SettingChanged", "ssv", "org.freedesktop.appearance",
                                "color-scheme", "u", scheme);
    });
  }
  /// Tells of the colour scheme with a text where a number belongs.
  void emitTextScheme(const char* text) {
    send([text = std::string(text)](sd_bus* bus) {
      return sd_bus_emit_signal(bus, path, interface, "SettingChanged", "ssv", "org.freedesktop.appearance",
                                "color-scheme", "s", text.c_str());
    });
  }
  /// Tells of a change without a value.
  void emitWithoutValue() {
    send([](sd_bus* bus) {
      return sd_bus_emit_signal(bus, path, interface, "SettingChanged", "ss", "org.freedesktop.appearance",
                                "color-scheme");
    });
  }
  /// Tells of another key of the namespace.
  void emitOtherKey(std::uint32_t value) {
    send([value](sd_bus* bus) {
      return sd_bus_emit_signal(bus, path, interface, "SettingChanged", "ssv", "org.freedesktop.appearance",
                                "accent-color", "u", value);
    });
  }

 private:
  static constexpr const char* path = "/org/freedesktop/portal/desktop";
  static constexpr const char* interface = "org.freedesktop.portal.Settings";

  static int onRead(sd_bus_message* call, void* data, sd_bus_error*) {
    auto* self = static_cast<FakeSettingsPortal*>(data);
    ++self->reads_;
    // "Read" wraps the value once more.
    sd_bus_message* reply = nullptr;
    int result = sd_bus_message_new_method_return(call, &reply);
    if (result >= 0) result = sd_bus_message_open_container(reply, 'v', "v");
    if (result >= 0) result = sd_bus_message_append(reply, "v", "u", self->scheme_.load());
    if (result >= 0) result = sd_bus_message_close_container(reply);
    if (result >= 0) result = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return result;
  }
  static int onReadOne(sd_bus_message* call, void* data, sd_bus_error*) {
    auto* self = static_cast<FakeSettingsPortal*>(data);
    ++self->reads_;
    return sd_bus_reply_method_return(call, "v", "u", self->scheme_.load());
  }
  static const sd_bus_vtable* vtable() {
    static const sd_bus_vtable table[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Read", "ss", "v", onRead, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("ReadOne", "ss", "v", onReadOne, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_SIGNAL("SettingChanged", "ssv", 0),
        SD_BUS_VTABLE_END,
    };
    return table;
  }

  /// Runs `emit` on the portal's thread and returns once it ran.
  void send(std::function<int(sd_bus*)> emit) {
    std::atomic<bool> done{false};
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back([&, emit = std::move(emit)] {
        if (emit(bus_) < 0) emitFailures_ += 1;
        sd_bus_flush(bus_);
        done = true;
        done.notify_all();
      });
    }
    wake();
    done.wait(false);
  }
  void wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
  }

  void serve() {
    while (!stopping_) {
      while (sd_bus_process(bus_, nullptr) > 0) {
      }
      std::vector<std::function<void()>> jobs;
      {
        std::lock_guard lock(mutex_);
        jobs.swap(jobs_);
      }
      for (auto& job : jobs) job();
      pollfd ready[2] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0}, {wake_, POLLIN, 0}};
      ::poll(ready, 2, 1000);
      if ((ready[1].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto read = ::read(wake_, &count, sizeof count);
      }
    }
  }

  sd_bus* bus_ = nullptr;
  std::atomic<std::uint32_t> scheme_;
  std::atomic<int> reads_{0};
  std::atomic<int> emitFailures_{0};
  std::atomic<bool> stopping_{false};
  int wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::mutex mutex_;
  std::vector<std::function<void()>> jobs_;
  std::thread thread_;
};

}  // namespace platform::testing
