#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Platform/EvolutionData/EDSConnection.hpp"
#include "TovelTesting/DBusDaemonTesting.hpp"
#include "TovelTesting/EDSSandbox.hpp"
#include "TovelTesting/FileTesting.hpp"

using platform::eds::Connection;
using platform::testing::ScopedEnvironment;
using platform::testing::TemporaryDirectory;

namespace TOVEL_UNITY_ID {

/// A bus of the test's own whose service folder holds `serviceFiles`
/// (name -> Exec line): the names are activatable, nothing runs.
struct BusWithServices {
  TemporaryDirectory folder;
  platform::testing::DBusDaemon daemon;

  explicit BusWithServices(const std::vector<std::pair<std::string, std::string>>& serviceFiles) {
    std::filesystem::create_directories(folder / "services");
    for (const auto& [name, exec] : serviceFiles) {
      std::ofstream(folder / "services" / (name + ".service"))
          << "[D-BUS Service]\nName=" << name << "\nExec=" << exec << "\n";
    }
    platform::testing::writeOpenBusConfig(folder / "session.conf", "session", folder / "bus", folder / "services");
    daemon = platform::testing::startDBusDaemon(folder / "session.conf");
  }
  ~BusWithServices() { platform::testing::stopDBusDaemon(daemon.pid); }
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST(EDSServiceAvailability, NeedsABusThatOwnsOrCanStartTheRegistry) {
  TemporaryDirectory folder;
  ScopedEnvironment environment;
  // A socket path where no bus listens, and no runtime folder to fall back on.
  environment.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder / "no-bus").string());
  EXPECT_FALSE(Connection::serviceAvailable());
  environment.unset("DBUS_SESSION_BUS_ADDRESS");
  environment.set("XDG_RUNTIME_DIR", folder.path().string());
  EXPECT_FALSE(Connection::serviceAvailable());
  environment.unset("XDG_RUNTIME_DIR");
  EXPECT_FALSE(Connection::serviceAvailable());
  // An address that would start a bus of its own is not followed.
  environment.set("DBUS_SESSION_BUS_ADDRESS", "autolaunch:");
  EXPECT_FALSE(Connection::serviceAvailable());

  {
    BusWithServices others({{std::string("org.example.Other"), std::string("/bin/false")}});
    environment.set("DBUS_SESSION_BUS_ADDRESS", others.daemon.address);
    EXPECT_FALSE(Connection::serviceAvailable());
  }
  // Activatable is enough: a registry that would fail to start is never started.
  BusWithServices registry({{std::string("org.gnome.evolution.dataserver.Sources5"), std::string("/bin/false")}});
  environment.set("DBUS_SESSION_BUS_ADDRESS", registry.daemon.address);
  EXPECT_TRUE(Connection::serviceAvailable());
  // Reached through the runtime folder's socket as well.
  environment.unset("DBUS_SESSION_BUS_ADDRESS");
  environment.set("XDG_RUNTIME_DIR", registry.folder.path().string());
  EXPECT_TRUE(Connection::serviceAvailable());
}

TEST(EDSServiceAvailability, TheSandboxOffersTheServiceWithoutStartingIt) {
  auto& sandbox = platform::testing::EDSSandboxEnvironment::sandbox();
  // Run first in its program, no service runs yet; after other tests, the same ones run on.
  const pid_t registry = sandbox.ownerPid(platform::testing::EDSSandbox::sourcesBusName);
  const pid_t calendars = sandbox.ownerPid(platform::testing::EDSSandbox::calendarBusName);
  EXPECT_TRUE(Connection::serviceAvailable());
  EXPECT_EQ(sandbox.ownerPid(platform::testing::EDSSandbox::sourcesBusName), registry);
  EXPECT_EQ(sandbox.ownerPid(platform::testing::EDSSandbox::calendarBusName), calendars);
}
