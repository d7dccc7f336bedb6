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

// These stay empty until SetUp fills them, so the accessors further down may be called only once
// it has succeeded.
std::unique_ptr<DesktopServices> desktopServices;
std::unique_ptr<FixtureApp> runningApp;
std::unique_ptr<XConnection> connection;
Window mainWindowId = None;

class DesktopEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    connection = std::make_unique<XConnection>();
    // A window manager following the EWMH convention sets this property on the root window, so an
    // empty answer means none is running.
    ASSERT_FALSE(connection->longs(connection->root(), "_NET_SUPPORTING_WM_CHECK").empty())
        << "no window manager: run under testing/with-display --window-manager";
    const char* sessionBus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Must come before the next line, which builds a std::string from the pointer and may not be
    // given null.
    ASSERT_NE(sessionBus, nullptr) << "no session bus: run under testing/with-display";
    desktopServices = std::make_unique<DesktopServices>(sessionBus);
    // The app's system bus and print server are the test's (the print
    // server's variables are set in this process while it runs).
    setenv("DBUS_SYSTEM_BUS_ADDRESS", desktopServices->systemBus.address().c_str(), 1);
    const auto programs = desktopServices->programs();
    std::filesystem::create_directories(programs);
    std::filesystem::create_directories(desktopServices->openerRecords());
    {
      // The block closes the stream before the app starts: the script is then fully written, and
      // Linux refuses to execute a file still open for writing.
      std::ofstream opener(programs / "xdg-open");
      // The script writes under a hidden name and then renames, so a reader looking for finished
      // records never meets half of one. With mktemp's .part.a1B2c3, the last expansion strips
      // everything through ".part" and leaves ".a1B2c3", giving open.a1B2c3 in the same folder.
      opener << "#!/bin/sh\n"
                "# Records its arguments, one a line, in a file of its own.\n"
                "record=$(mktemp '" << desktopServices->openerRecords().string() << "/.part.XXXXXX') || exit 1\n"
                "printf '%s\\n' \"$@\" > \"$record\" && mv \"$record\" \"${record%/*}/open${record##*.part}\"\n";
    }
    std::filesystem::permissions(programs / "xdg-open", std::filesystem::perms::owner_all);
    // The suite's folder comes first in PATH, so its xdg-open is found before one installed in
    // /usr/bin.
    runningApp = std::make_unique<FixtureApp>(TOVEL_SOURCE_DIR, TOVEL_BINARY_DIR,
                                              std::vector<std::string>{"PATH=" + programs.string() + ":/usr/bin:/bin"});
    ASSERT_TRUE(runningApp->ready()) << "the fixture's page never reported ready\n" << runningApp->output();
    const auto window = connection->waitForWindow(runningApp->pid(), "Desktop Fixture");
    ASSERT_TRUE(window) << "the main window never showed\n" << runningApp->output();
    mainWindowId = *window;
  }
  void TearDown() override {
    // The output is read here because the reset below destroys the app object. The null check
    // covers a SetUp that failed before starting the app.
    if (::testing::UnitTest::GetInstance()->Failed() && runningApp) {
      std::fprintf(stderr, "--- the fixture app's output ---\n%s\n", runningApp->output().c_str());
    }
    // The app goes first, while the buses and servers it was started with still exist.
    runningApp.reset();
    connection.reset();
    desktopServices.reset();
  }
};

}  // namespace

KeyringDaemon::KeyringDaemon(const std::string& address) {
  for (const char* name : {"home", "data", "config", "cache", "runtime"}) {
    std::filesystem::create_directories(folder_ / name);
  }
  // Replaces the folder's permissions with owner-only access, which the XDG base directory
  // convention demands of a runtime folder.
  std::filesystem::permissions(folder_ / "runtime", std::filesystem::perms::owner_all);
  // This list is the daemon's whole environment, so nothing of the caller's own home or XDG
  // folders reaches it.
  std::vector<std::string> variables{"HOME=" + (folder_ / "home").string(),
                                     "XDG_DATA_HOME=" + (folder_ / "data").string(),
                                     "XDG_CONFIG_HOME=" + (folder_ / "config").string(),
                                     "XDG_CACHE_HOME=" + (folder_ / "cache").string(),
                                     "XDG_RUNTIME_DIR=" + (folder_ / "runtime").string(),
                                     "DBUS_SESSION_BUS_ADDRESS=" + address, "PATH=/usr/bin:/bin"};
  std::vector<char*> environment;
  // The pointers refer to the strings' own storage, so `variables` must stay unchanged until the
  // spawn. The null added after them ends the array.
  for (auto& variable : variables) environment.push_back(variable.data());
  environment.push_back(nullptr);
  // The login keyring's password on its standard input: it starts unlocked.
  int input[2];
  // With O_CLOEXEC the daemon inherits neither original end, only the copy made as descriptor 0.
  // Were it to hold the writing end too, it would never see its input end.
  if (pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char* arguments[] = {const_cast<char*>("gnome-keyring-daemon"), const_cast<char*>("--foreground"),
                       const_cast<char*>("--unlock"), const_cast<char*>("--components=secrets"), nullptr};
  // posix_spawnp returns the error number itself, so anything but 0 is a failure.
  const int failed = posix_spawnp(&pid_, "gnome-keyring-daemon", &actions, nullptr, arguments, environment.data());
  posix_spawn_file_actions_destroy(&actions);
  close(input[0]);
  if (failed != 0) {
    close(input[1]);
    throw std::runtime_error("gnome-keyring-daemon cannot be started (Debian package gnome-keyring)");
  }
  const std::string password = "desktop-suite-keyring";
  // The short password fits in the pipe's buffer, so the write need not wait for the daemon to
  // read.
  const bool written = write(input[1], password.data(), password.size()) == static_cast<ssize_t>(password.size());
  close(input[1]);
  if (!written) throw std::runtime_error("the keyring's password cannot be written");
}

KeyringDaemon::~KeyringDaemon() {
  // kill treats 0 and negative ids as process groups or, for -1, every process it may signal, so
  // no such value may get past here.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // Waiting reaps the child and makes sure it has ended before folder_, destroyed after this body,
  // goes away.
  waitpid(pid_, nullptr, 0);
}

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
