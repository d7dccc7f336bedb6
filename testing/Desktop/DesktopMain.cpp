// The desktop suite's program: starts the fixture app once on the private
// display (testing/with-display --window-manager) and runs the families'
// tests against it.

#include <gtest/gtest.h>

#include <memory>

#include "DesktopSuite.hpp"

namespace desktopsuite {

namespace {  // anonymous on purpose: the program's one shared state

std::unique_ptr<FixtureApp> runningApp;
std::unique_ptr<XConnection> connection;
Window mainWindowId = None;

class DesktopEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    connection = std::make_unique<XConnection>();
    ASSERT_FALSE(connection->longs(connection->root(), "_NET_SUPPORTING_WM_CHECK").empty())
        << "no window manager: run under testing/with-display --window-manager";
    runningApp = std::make_unique<FixtureApp>(TOVEL_SOURCE_DIR, TOVEL_BINARY_DIR);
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
  }
};

}  // namespace

FixtureApp& app() { return *runningApp; }
XConnection& x() { return *connection; }
Window mainWindow() { return mainWindowId; }

}  // namespace desktopsuite

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new desktopsuite::DesktopEnvironment);
  return RUN_ALL_TESTS();
}
