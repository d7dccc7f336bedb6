// The launcher on a display (run under testing/with-display): a failed
// launch shows its alert as a GTK dialog, loaded only then; without GTK it
// is today's text; a good start never loads GTK. This program links no GTK:
// it finds the alert's X window with Xlib.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <fcntl.h>
#include <X11/Xutil.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Platform/Logging/UnifiedLog.hpp"
#include "TemplateLauncher/Launch.hpp"
#include "TestRuntimeBundle.hpp"
#include "TovelTesting/FileTesting.hpp"

extern char** environ;

namespace tovel::launcher {
namespace TOVEL_UNITY_ID {

using Path = std::filesystem::path;

/// Set in the child process that runs the failing launch.
constexpr const char* childVariable = "TOVEL_LAUNCHER_DISPLAY_CHILD";
constexpr const char* failureTitle = "Tovel is not installed";

DiscoverySources nothingInstalled() {
  DiscoverySources sources;
  sources.itemExists = [](const Path& path) { return std::filesystem::exists(path); };
  sources.runningInstances = [] { return std::vector<std::optional<Path>>{}; };
  sources.registeredCopies = [] { return std::vector<Path>{}; };
  sources.modificationDate = [](const Path&) { return ModificationDate(); };
  return sources;
}

/// Checks `condition` until it holds or `limit` passes.
bool waitUntil(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

/// This program run again as the child that launches an app without a
/// runtime, with `extraEnvironment` added; its standard error goes to
/// `errors`.
pid_t spawnFailingLaunch(const Path& errors, const std::vector<std::string>& extraEnvironment) {
  std::vector<std::string> environment = extraEnvironment;
  environment.push_back(std::string(childVariable) + "=1");
  const auto replaced = [&](std::string_view entry) {
    const auto name = entry.substr(0, entry.find('=') + 1);
    return std::any_of(extraEnvironment.begin(), extraEnvironment.end(),
                       [&](const std::string& extra) { return extra.starts_with(name); });
  };
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!replaced(*entry)) environment.emplace_back(*entry);
  }
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = "/proc/self/exe";
  std::string filter = "--gtest_filter=LauncherOnDisplay.ChildLaunchesWithoutARuntime";
  char* argv[] = {program.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t child = -1;
  const int failed = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? child : -1;
}

/// The child's exit status, once it has ended within the limit.
std::optional<int> exitStatus(pid_t child) {
  int status = 0;
  if (!waitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; })) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return std::nullopt;
  }
  return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
}

std::string contents(const Path& path) {
  std::ostringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

/// A viewable top-level X window titled `title`, or 0.
Window viewableWindowTitled(Display* display, const std::string& title) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return 0;
  for (unsigned index = 0; index < count && found == 0; ++index) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, children[index], &attributes) == 0 ||
        attributes.map_state != IsViewable) {
      continue;
    }
    char* name = nullptr;
    if (XFetchName(display, children[index], &name) != 0 && name != nullptr) {
      if (title == name) found = children[index];
      XFree(name);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

/// Asks `window` to close, as a window manager's close button does.
void closeAsTheWindowManager(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

bool gtkIsLoaded() {
  return contents("/proc/self/maps").find("libgtk-3") != std::string::npos;
}

// Runs only in the child of the tests below.
TEST(LauncherOnDisplay, ChildLaunchesWithoutARuntime) {
  if (std::getenv(childVariable) == nullptr) GTEST_SKIP() << "runs in a child of the tests below";
  platform::testing::TemporaryDirectory app;
  const platform::Logger logger("app.tovel.macos.template", "discovery");
  const int status = launch(app.path(), nothingInstalled(), logger);
  // Straight out: GTK's one-time allocations are no leak of ours.
  std::fflush(nullptr);
  ::_exit(status);
}

TEST(LauncherOnDisplay, AFailedLaunchShowsItsAlertAsAGtkDialogUntilItIsClosed) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr);
  platform::testing::TemporaryDirectory folder;
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const pid_t child = spawnFailingLaunch(folder.path() / "errors", {});
  ASSERT_GT(child, 0);
  Window alert = 0;
  const bool shown = waitUntil([&] { return (alert = viewableWindowTitled(display, failureTitle)) != 0; });
  if (shown) closeAsTheWindowManager(display, alert);
  const auto status = exitStatus(child);
  XCloseDisplay(display);
  ASSERT_TRUE(shown) << contents(folder.path() / "errors");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(contents(folder.path() / "errors").find("Alert without a scripted answer"), std::string::npos);
}

TEST(LauncherOnDisplay, WhenGtkCannotStartTheAlertIsWrittenAsBefore) {
  platform::testing::TemporaryDirectory folder;
  const pid_t child = spawnFailingLaunch(folder.path() / "errors", {"DISPLAY=:32767"});
  ASSERT_GT(child, 0);
  EXPECT_EQ(exitStatus(child), 1);
  EXPECT_NE(contents(folder.path() / "errors")
                .find(std::string("Alert without a scripted answer (critical): ") + failureTitle),
            std::string::npos)
      << contents(folder.path() / "errors");
}

TEST(LauncherOnDisplay, AGoodStartDoesNotLoadGtk) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr);
  ASSERT_FALSE(gtkIsLoaded());
  TestRuntimeBundle runtime("good");
  platform::testing::TemporaryDirectory app;
  std::filesystem::create_directories(app.path() / "Contents/Resources");
  std::filesystem::create_directory_symlink(runtime.path(), app.path() / "Contents/Resources/TovelRuntime.bundle");
  const platform::Logger logger("app.tovel.macos.template", "discovery");
  EXPECT_EQ(launch(app.path(), nothingInstalled(), logger), 7);  // the test runtime's loop status
  EXPECT_FALSE(gtkIsLoaded());
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel::launcher
