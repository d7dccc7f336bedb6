#pragma once
// A session bus of the test's own and a settings portal on it.
//
// `PrivateSessionBus` runs a dbus-daemon with its own configuration in a
// temporary folder (never the user's bus). `FakeSettingsPortal` owns
// "org.freedesktop.portal.Desktop" on such a bus, answers "Read" and
// "ReadOne" of org.freedesktop.portal.Settings for the colour scheme with
// the number it holds and for the accent colour with the three components it
// holds (an error, as for any key it does not hold, until it holds one), and
// emits `SettingChanged` as the desktop's portal does, or with a value or a
// signature the portal never sends. It serves
// from a thread of its own (sd-bus), so the code under test may call it
// from any thread, the main one included, while the test waits.

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "TovelTesting/DBusDaemonTesting.hpp"
#include "TovelTesting/FakeBusConnection.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace platform::testing {

class PrivateSessionBus {
 public:
  PrivateSessionBus() {
    const auto config = folder_ / "session.conf";
    writeOpenBusConfig(config, "session", folder_ / "bus");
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
  FakeSettingsPortal(const std::string& address, std::uint32_t scheme) : scheme_(scheme), connection_(address) {
    if (sd_bus_add_object_vtable(connection_.bus(), nullptr, path, interface, vtable(), this) < 0 ||
        sd_bus_request_name(connection_.bus(), "org.freedesktop.portal.Desktop", 0) < 0) {
      throw std::runtime_error("the settings portal cannot start");
    }
    connection_.serve();
  }
  FakeSettingsPortal(const FakeSettingsPortal&) = delete;
  FakeSettingsPortal& operator=(const FakeSettingsPortal&) = delete;

  /// How many reads of the colour scheme it answered.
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
  /// Holds the accent colour `color` (sRGB components, each meant to be in
  /// 0...1) from now on and tells of it.
  void setAccentColor(std::array<double, 3> color) {
    {
      std::lock_guard lock(accentMutex_);
      accent_ = color;
    }
    send([color](sd_bus* bus) {
      return sd_bus_emit_signal(bus, path, interface, "SettingChanged", "ssv", "org.freedesktop.appearance",
                                "accent-color", "(ddd)", color[0], color[1], color[2]);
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

  /// Answers a read of the key `call` names, its value wrapped once more
  /// for "Read".
  static int answer(sd_bus_message* call, FakeSettingsPortal* self, bool wrapped) {
    const char* space = nullptr;
    const char* key = nullptr;
    int result = sd_bus_message_read(call, "ss", &space, &key);
    if (result < 0) return result;
    std::optional<std::array<double, 3>> accent;
    const bool isAccent = std::string(key) == "accent-color";
    if (isAccent) {
      std::lock_guard lock(self->accentMutex_);
      accent = self->accent_;
      if (!accent) {
        return sd_bus_reply_method_errorf(call, "org.freedesktop.portal.Error.NotFound", "Requested setting not found");
      }
    } else {
      ++self->reads_;
    }
    sd_bus_message* reply = nullptr;
    result = sd_bus_message_new_method_return(call, &reply);
    if (result >= 0 && wrapped) result = sd_bus_message_open_container(reply, 'v', "v");
    if (result >= 0) {
      result = isAccent ? sd_bus_message_append(reply, "v", "(ddd)", (*accent)[0], (*accent)[1], (*accent)[2])
                        : sd_bus_message_append(reply, "v", "u", self->scheme_.load());
    }
    if (result >= 0 && wrapped) result = sd_bus_message_close_container(reply);
    if (result >= 0) result = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return result;
  }
  static int onRead(sd_bus_message* call, void* data, sd_bus_error*) {
    return answer(call, static_cast<FakeSettingsPortal*>(data), true);
  }
  static int onReadOne(sd_bus_message* call, void* data, sd_bus_error*) {
    return answer(call, static_cast<FakeSettingsPortal*>(data), false);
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
  void send(const std::function<int(sd_bus*)>& emit) {
    connection_.run([this, &emit](sd_bus* bus) {
      if (emit(bus) < 0) emitFailures_ += 1;
    });
  }

  std::atomic<std::uint32_t> scheme_;
  std::mutex accentMutex_;
  std::optional<std::array<double, 3>> accent_;
  std::atomic<int> reads_{0};
  std::atomic<int> emitFailures_{0};
  FakeBusConnection connection_;  // last: it serves while the rest exists
};

}  // namespace platform::testing
