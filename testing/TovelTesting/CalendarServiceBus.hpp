#pragma once
// A session bus of the test's own on which the calendar service counts as
// available: its registry's name is activatable, but nothing is ever
// started (the service file runs /bin/false). For tests that need the
// service to be there for access (the event store's status) and reach the
// data through an installed component store, not through the service
// itself; tests of the service use the EDS sandbox instead.
//
//   platform::testing::CalendarServiceBus bus;   // DBUS_SESSION_BUS_ADDRESS points at it
//   ...
//   // the address is restored when `bus` ends

#include <filesystem>
#include <fstream>
#include <string>

#include "TovelTesting/DBusDaemonTesting.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace platform::testing {

class CalendarServiceBus {
 public:
  CalendarServiceBus() {
    const auto services = folder_ / "services";
    std::filesystem::create_directories(services);
    std::ofstream(services / "org.gnome.evolution.dataserver.Sources5.service")
        << "[D-BUS Service]\nName=org.gnome.evolution.dataserver.Sources5\nExec=/bin/false\n";
    writeOpenBusConfig(folder_ / "session.conf", "session", folder_ / "bus", services);
    daemon_ = startDBusDaemon(folder_ / "session.conf");
    environment_.set("DBUS_SESSION_BUS_ADDRESS", daemon_.address);
  }
  ~CalendarServiceBus() { stopDBusDaemon(daemon_.pid); }
  CalendarServiceBus(const CalendarServiceBus&) = delete;
  CalendarServiceBus& operator=(const CalendarServiceBus&) = delete;

  const std::string& address() const { return daemon_.address; }

 private:
  TemporaryDirectory folder_;
  DBusDaemon daemon_;
  ScopedEnvironment environment_;
};

/// Points DBUS_SESSION_BUS_ADDRESS at a socket where no bus listens while it
/// lives: the calendar service cannot be reached.
class NoSessionBus {
 public:
  NoSessionBus() { environment_.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder_ / "no-bus").string()); }

 private:
  TemporaryDirectory folder_;
  ScopedEnvironment environment_;
};

}  // namespace platform::testing
