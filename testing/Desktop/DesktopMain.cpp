// The desktop suite's program: starts the fixture app once on the private
// display (testing/with-display --window-manager) and runs the families'
// tests against it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "DesktopSuite.hpp"

namespace desktopsuite {

namespace {  // anonymous on purpose: the program's one shared state

std::unique_ptr<DesktopServices> desktopServices;
std::unique_ptr<FixtureApp> runningApp;
std::unique_ptr<XConnection> connection;
Window mainWindowId = None;

class DesktopEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    connection = std::make_unique<XConnection>();
    ASSERT_FALSE(connection->longs(connection->root(), "_NET_SUPPORTING_WM_CHECK").empty())
        << "no window manager: run under testing/with-display --window-manager";
    const char* sessionBus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_NE(sessionBus, nullptr) << "no session bus: run under testing/with-display";
    desktopServices = std::make_unique<DesktopServices>(sessionBus);
    // The app's system bus and print server are the test's (the print
    // server's variables are set in this process while it runs).
    setenv("DBUS_SYSTEM_BUS_ADDRESS", desktopServices->systemBus.address().c_str(), 1);
    const auto programs = desktopServices->programs();
    std::filesystem::create_directories(programs);
    std::filesystem::create_directories(desktopServices->openerRecords());
    {
      std::ofstream opener(programs / "xdg-open");
      opener << "#!/bin/sh\n"
                "# Records its arguments, one a line, in a file of its own.\n"
                "record=$(mktemp '" << desktopServices->openerRecords().string() << "/.part.XXXXXX') || exit 1\n"
                "printf '%s\\n' \"$@\" > \"$record\" && mv \"$record\" \"${record%/*}/open${record##*.part}\"\n";
    }
    std::filesystem::permissions(programs / "xdg-open", std::filesystem::perms::owner_all);
    runningApp = std::make_unique<FixtureApp>(TOVEL_SOURCE_DIR, TOVEL_BINARY_DIR,
                                              std::vector<std::string>{"PATH=" + programs.string() + ":/usr/bin:/bin"});
    ASSERT_TRUE(runningApp->ready()) << "the fixture's page never reported ready\n" << runningApp->output();
    const auto window = connection->waitForWindow(runningApp->pid(), "Desktop Fixture");
    ASSERT_TRUE(window) << "the main window never showed\n" << runningApp->output();
    mainWindowId = *window;
  }
  void TearDown() override {
    if (::testing::UnitTest::GetInstance()->Failed() && runningApp) {
      std::fprintf(stderr, "--- the fixture app's output ---\n%s\n", runningApp->output().c_str());
    }
    runningApp.reset();
    connection.reset();
    desktopServices.reset();
  }
};

}  // namespace

FixtureApp& app() { return *runningApp; }
XConnection& x() { return *connection; }
Window mainWindow() { return mainWindowId; }
DesktopServices& services() { return *desktopServices; }

}  // namespace desktopsuite

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new desktopsuite::DesktopEnvironment);
  return RUN_ALL_TESTS();
}
