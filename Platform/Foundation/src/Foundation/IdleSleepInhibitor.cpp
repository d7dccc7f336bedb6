#include "Platform/Foundation/IdleSleepInhibitor.hpp"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <utility>

#include "Platform/Foundation/BusThread.hpp"

namespace platform {
namespace {

/// The process's system-bus connection, on a thread of its own (never
/// destroyed: inhibitors may be asked for during exit).
struct SystemBus {
  SystemBus() : thread("tovel-system-bus", [this] { return open(); }) {}

  // On the bus thread only.
  sd_bus* open() {
    sd_bus* bus = nullptr;
    const int result = bus::openBus(wantedAddress, bus::DefaultBus::system, &bus);
    openError = bus == nullptr ? (result < 0 ? result : -ENOTCONN) : 0;
    openedAddress = wantedAddress;
    return bus;
  }

  /// The open connection to `address` (the system's when none), closing one
  /// to another address first; null when it cannot be opened.
  sd_bus* connectionTo(const std::optional<std::string>& address) {
    if (opened && openedAddress != address) thread.closeConnection();
    wantedAddress = address;
    sd_bus* bus = thread.connection();
    opened = bus != nullptr;
    return bus;
  }

  std::optional<std::string> wantedAddress;
  std::optional<std::string> openedAddress;
  bool opened = false;
  int openError = 0;
  bus::BusThread thread;
};

SystemBus& systemBus() {
  static auto* bus = new SystemBus;
  return *bus;
}

/// The errno a D-Bus error stands for (EIO when it names none).
int errnoOfCallError(const bus::CallError& error) {
  const sd_bus_error failure = SD_BUS_ERROR_MAKE_CONST(error.name.c_str(), error.message.c_str());
  const int number = sd_bus_error_get_errno(&failure);
  return number > 0 ? number : EIO;
}

}  // namespace

void requestIdleSleepInhibitor(std::string who, std::string why, std::chrono::microseconds timeout,
                               std::function<void(int descriptorOrError)> done) {
  const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  std::optional<std::string> wanted = address != nullptr ? std::optional<std::string>(address) : std::nullopt;
  auto& state = systemBus();
  state.thread.post([&state, wanted = std::move(wanted), who = std::move(who), why = std::move(why), timeout,
                     done = std::move(done)](bus::BusThread& thread) {
    sd_bus* bus = state.connectionTo(wanted);
    if (bus == nullptr) {
      done(state.openError < 0 ? state.openError : -ENOTCONN);
      return;
    }
    sd_bus_message* call = nullptr;
    int made = sd_bus_message_new_method_call(bus, &call, "org.freedesktop.login1", "/org/freedesktop/login1",
                                              "org.freedesktop.login1.Manager", "Inhibit");
    if (made >= 0) made = sd_bus_message_append(call, "ssss", "idle", who.c_str(), why.c_str(), "block");
    if (made < 0) {
      sd_bus_message_unref(call);
      done(made);
      return;
    }
    thread.callAsync(call, timeout, [done](sd_bus_message* reply, const bus::CallError* error) {
      if (reply == nullptr) {
        done(-errnoOfCallError(*error));
        return;
      }
      int descriptor = -1;
      const int read = sd_bus_message_read(reply, "h", &descriptor);
      if (read < 0 || descriptor < 0) {
        done(read < 0 ? read : -EBADMSG);
        return;
      }
      // The reply owns its descriptor: keep a copy of our own.
      const int own = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
      done(own >= 0 ? own : -errno);
    });
  });
}

}  // namespace platform
