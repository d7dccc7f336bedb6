#pragma once
// A system bus of the test's own and a login manager on it.
//
// `PrivateSystemBus` runs a dbus-daemon with its own configuration in a
// temporary folder (never the machine's bus); its policy lets any client
// own any name, so a fake can stand in for a system service. Point
// DBUS_SYSTEM_BUS_ADDRESS at `address()` for the code under test.
//
// `RecordingLoginManager` owns "org.freedesktop.login1" on such a bus and
// answers "Inhibit" on org.freedesktop.login1.Manager as logind does: with
// the write end of a pipe whose read end it keeps, so a test sees when the
// caller has released the lock (every copy of the descriptor closed). It
// records each call, and can hold its answers back, as a stalled logind
// would.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "TovelTesting/DBusDaemonTesting.hpp"
#include "TovelTesting/FakeBusConnection.hpp"
#include "TovelTesting/FileTesting.hpp"

extern char** environ;

namespace platform::testing {

class PrivateSystemBus {
 public:
  PrivateSystemBus() {
    const auto config = folder_ / "system.conf";
    writeOpenBusConfig(config, "system", folder_ / "system_bus_socket");
    auto daemon = startDBusDaemon(config);
    pid_ = daemon.pid;
    address_ = std::move(daemon.address);
  }
  ~PrivateSystemBus() { stop(); }
  PrivateSystemBus(const PrivateSystemBus&) = delete;
  PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

  const std::string& address() const { return address_; }
  /// An address where no bus listens (a socket path in the bus's folder).
  std::string deadAddress() const { return "unix:path=" + (folder_ / "no_bus_here").string(); }

 private:
  void stop() {
    stopDBusDaemon(pid_);
    pid_ = -1;
  }

  TemporaryDirectory folder_;
  pid_t pid_ = -1;
  std::string address_;
};

class RecordingLoginManager {
 public:
  struct InhibitCall {
    std::string what;
    std::string who;
    std::string why;
    std::string mode;
  };

  explicit RecordingLoginManager(const std::string& address) : connection_(address) {
    if (sd_bus_add_object(connection_.bus(), nullptr, "/org/freedesktop/login1", onMessage, this) < 0 ||
        sd_bus_request_name(connection_.bus(), "org.freedesktop.login1", 0) < 0) {
      throw std::runtime_error("the login manager cannot start on the private bus");
    }
    connection_.serve();
  }
  ~RecordingLoginManager() {
    connection_.run([this](sd_bus*) {
      for (const auto& [message, index] : std::exchange(held_, {})) sd_bus_message_unref(message);
    });
    std::lock_guard lock(mutex_);
    for (const int descriptor : readEnds_) {
      if (descriptor >= 0) ::close(descriptor);
    }
  }
  RecordingLoginManager(const RecordingLoginManager&) = delete;
  RecordingLoginManager& operator=(const RecordingLoginManager&) = delete;

  std::vector<InhibitCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  /// Inhibit calls from now on wait unanswered, until `answerHeld`.
  void holdAnswers() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  /// Answers the calls held, and those to come at once.
  void answerHeld() {
    {
      std::lock_guard lock(mutex_);
      holding_ = false;
    }
    connection_.run([this](sd_bus*) {
      for (const auto& [message, index] : std::exchange(held_, {})) {
        answer(message, index);
        sd_bus_message_unref(message);
      }
    });
  }
  /// Whether call `index` has been answered with a lock.
  bool answered(std::size_t index) const {
    std::lock_guard lock(mutex_);
    return index < readEnds_.size() && readEnds_[index] >= 0;
  }
  /// Whether the lock of call `index` was answered and has since been
  /// released by every holder.
  bool released(std::size_t index) const {
    int descriptor = -1;
    {
      std::lock_guard lock(mutex_);
      if (index >= readEnds_.size()) return false;
      descriptor = readEnds_[index];
    }
    if (descriptor < 0) return false;
    pollfd ready{descriptor, POLLIN, 0};
    return ::poll(&ready, 1, 0) == 1 && (ready.revents & POLLHUP) != 0;
  }

 private:
  static int onMessage(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* self = static_cast<RecordingLoginManager*>(userdata);
    if (!sd_bus_message_is_method_call(message, "org.freedesktop.login1.Manager", "Inhibit")) return 0;
    const char* what = nullptr;
    const char* who = nullptr;
    const char* why = nullptr;
    const char* mode = nullptr;
    if (sd_bus_message_read(message, "ssss", &what, &who, &why, &mode) < 0) return -EINVAL;
    bool holding = false;
    std::size_t index = 0;
    {
      std::lock_guard lock(self->mutex_);
      index = self->calls_.size();
      self->calls_.push_back({what, who, why, mode});
      self->readEnds_.push_back(-1);
      holding = self->holding_;
    }
    if (holding) {
      self->held_.emplace_back(sd_bus_message_ref(message), index);
      return 1;
    }
    return self->answer(message, index);
  }

  /// Answers `call` (on the serving thread) with the write end of a new
  /// pipe, keeping its read end under the call's `index`.
  int answer(sd_bus_message* call, std::size_t index) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return -errno;
    const int result = sd_bus_reply_method_return(call, "h", ends[1]);  // the reply holds a copy
    ::close(ends[1]);
    std::lock_guard lock(mutex_);
    readEnds_[index] = ends[0];
    return result < 0 ? result : 1;
  }

  mutable std::mutex mutex_;
  std::vector<InhibitCall> calls_;
  std::vector<int> readEnds_;
  bool holding_ = false;
  // On the serving thread only.
  std::vector<std::pair<sd_bus_message*, std::size_t>> held_;
  FakeBusConnection connection_;  // last: it serves while the rest exists
};

}  // namespace platform::testing
