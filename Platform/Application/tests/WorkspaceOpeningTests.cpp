#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Application/Workspace.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Process/Process.hpp"
#include "Platform/Values/Error.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
using testing::runTask;

void writeFile(const fs::path& path, const std::string& text, bool executable = false) {
  fs::create_directories(path.parent_path());
  // The temporary stream closes at the end of this statement, so the text is complete before the
  // file is made executable or run. An existing file is replaced, which lets a test change
  // "open-status" midway.
  std::ofstream(path) << text;
  if (executable) fs::permissions(path, fs::perms::owner_all);
}

// A file that does not exist reads as an empty text, so tests that care about the difference ask
// fs::exists.
std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

/// A desktop of fixture folders: stand-ins for the xdg tools on a search
/// path of their own and no session bus. The "xdg-open" stand-in writes its
/// arguments, one a line, to "opened", keeps running while "hold" exists
/// (also gone with the fixture) and exits with the status in "open-status".
class FixtureDesktop {
 public:
  FixtureDesktop() {
    // The search path is this one folder, and it stays without tools until installXdgOpen is
    // called. The script inherits it too and therefore names /bin/mv, /bin/sleep and /bin/cat by
    // their full paths.
    environment.set("PATH", bin().string());
    // Nothing creates this socket, so connecting to the session bus fails instead of reaching the
    // bus of whoever runs the tests.
    environment.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root.path() / "no-bus").string());
  }

  fs::path bin() const { return root.path() / "bin"; }
  fs::path path(const std::string& name) const { return root.path() / name; }

  void installXdgOpen() {
    const std::string dir = root.path().string();
    // The arguments go to "opened.tmp" first and are then renamed within the folder, so a test
    // waiting for "opened" cannot read half a list. The status file is read after "hold" has gone,
    // and without one the script ends with 0. The folder's path stands in single quotes and must
    // not contain one.
    writeFile(bin() / "xdg-open",
              "#!/bin/sh\n"
              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + dir + "/opened.tmp'\n"
              "/bin/mv '" + dir + "/opened.tmp' '" + dir + "/opened'\n"
              "while [ -e '" + dir + "/hold' ]; do /bin/sleep 0.05; done\n"
              "exit $(/bin/cat '" + dir + "/open-status' 2>/dev/null || echo 0)\n",
              true);
  }

  /// The arguments the opener was given, one a line.
  std::string opened() const { return readFile(root.path() / "opened"); }

  testing::TemporaryDirectory root;
  testing::ScopedEnvironment environment;
};

/// A session bus of its own (a dbus-daemon on a socket in `folder`) with a
/// file manager on it that records the items it is asked to show.
class FileManagerOnPrivateBus {
 public:
  explicit FileManagerOnPrivateBus(const fs::path& folder) : address_("unix:path=" + (folder / "bus").string()) {
    const fs::path config = folder / "bus.conf";
    writeFile(config,
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig><type>session</type><listen>" + address_ + "</listen><auth>EXTERNAL</auth>"
              "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
              "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    daemon_ = Process::make();
    daemon_->setExecutableURL(URL::fileURLWithPath("/usr/bin/dbus-daemon"));
    // With --nofork the daemon stays the process launched here, so terminate() in the destructor
    // reaches it.
    daemon_->setArguments({"--config-file=" + config.string(), "--nofork", "--nosyslog"});
    daemon_->setStandardError(FileHandle::nullDevice());  // its notes on resource limits
    daemon_->launch();
    // The socket file appears when the daemon binds it, a moment before it
    // listens: try until a connection stands.
    ready_ = MainRunLoop::runUntil([&] { return fs::exists(folder / "bus") && connect(); });
    // The connection is made on the constructing thread and handed to this one, since an sd-bus
    // connection must not be used by two threads at once. Without a connection no thread starts
    // and ready() stays false.
    if (ready_) thread_ = std::thread([this] { serve(); });
  }
  ~FileManagerOnPrivateBus() {
    // The thread has to end before the connection it uses is closed, and the daemon goes last. If
    // connecting failed, bus_ is null, which sd-bus accepts here.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    sd_bus_flush_close_unref(bus_);
    daemon_->terminate();
  }

  bool ready() const { return ready_; }
  const std::string& address() const { return address_; }
  std::vector<std::string> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  // Runs on the serving thread, called from sd_bus_process, with the object given at registration
  // as userdata. The items are stored before the reply is sent, so a caller that has its answer
  // can read shown() without waiting.
  static int showItems(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* self = static_cast<FileManagerOnPrivateBus*>(userdata);
    char** uris = nullptr;
    const char* startupId = nullptr;
    if (sd_bus_message_read_strv(message, &uris) < 0 || sd_bus_message_read(message, "s", &startupId) < 0) return -EINVAL;
    {
      std::lock_guard lock(self->mutex_);
      for (char** uri = uris; uri != nullptr && *uri != nullptr; ++uri) self->shown_.emplace_back(*uri);
    }
    // sd_bus_message_read_strv hands over the array and its strings, so both are freed here. The
    // startup id belongs to the message and is left alone.
    for (char** uri = uris; uri != nullptr && *uri != nullptr; ++uri) free(*uri);
    free(uris);
    return sd_bus_reply_method_return(message, "");
  }

  bool connect() {
    // Static because sd-bus keeps using the table after registration. "ass" means an array of
    // strings followed by one string, the order in which showItems reads them.
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("ShowItems", "ass", "", showItems, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    // Stops at the first step that fails. The name is requested last, so a client that finds the
    // name also finds the object behind it.
    const bool connected =
        sd_bus_new(&bus_) >= 0 && sd_bus_set_address(bus_, address_.c_str()) >= 0 &&
        sd_bus_set_bus_client(bus_, 1) >= 0 && sd_bus_start(bus_) >= 0 &&
        sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                                 vtable, this) >= 0 &&
        sd_bus_request_name(bus_, "org.freedesktop.FileManager1", 0) >= 0;
    // Drops a half-made connection and sets the pointer back to null, so the next try of the
    // constructor's loop starts afresh.
    if (!connected) bus_ = sd_bus_flush_close_unref(bus_);
    return connected;
  }

  void serve() {
    while (!stop_) {
      // A positive result means that something was handled and more may be queued, so it asks
      // again before sleeping.
      if (sd_bus_process(bus_, nullptr) > 0) continue;
      // Waits at most 20000 microseconds, or 20 ms, which bounds how long the destructor's join
      // has to wait for stop_ to be noticed.
      sd_bus_wait(bus_, 20000);
    }
  }

  std::string address_;
  std::shared_ptr<Process> daemon_;
  sd_bus* bus_ = nullptr;
  bool ready_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> shown_;
};

// Runs one openURL call to its end and gives its result. An Error thrown inside comes out of here,
// which the test of the missing tools relies on.
bool open(const URL& url) {
  return runTask([url]() -> Async<bool> {
    auto opening = Workspace::shared().openURL(url);
    co_return co_await std::move(opening);
  });
}

TEST(WorkspaceOpening, MissingToolsFailWithAnErrorNamingToolAndPackage) {
  FixtureDesktop desktop;  // its search path holds neither tool
  const URL url = *URL::fromString("https://example.com/");
  // The second call asks for the file viewer, but with no bus to reach it falls back to the
  // opener. Both therefore have to report the same missing tool.
  const std::vector<std::pair<std::string, std::function<void()>>> calls = {
      {"xdg-open", [&] { open(url); }},
      {"xdg-open", [&] {
         runTask([]() -> Async<bool> {
           std::vector<URL> items{URL::fileURLWithPath("/tmp/x")};
           auto show = Workspace::shared().activateFileViewerSelectingURLs(std::move(items));
           co_return co_await std::move(show);
         });
       }},
  };
  for (const auto& [tool, call] : calls) {
    SCOPED_TRACE(tool);
    try {
      call();
      // Reached when the call returned normally, which would otherwise let the test pass without
      // checking anything.
      ADD_FAILURE() << "no error";
    } catch (const Error& error) {
      EXPECT_EQ(error.domain(), NSPOSIXErrorDomain);
      EXPECT_EQ(error.code(), ENOENT);
      EXPECT_EQ(error.localizedDescription(),
                tool + " was not found on the search path; install the xdg-utils package");
    }
  }
}

TEST(WorkspaceOpening, TheOpenerGetsTheURLAsItsOneArgumentAndItsStatusDecides) {
  FixtureDesktop desktop;
  desktop.installXdgOpen();
  // Characters a shell would act on reach the opener untouched.
  const auto parsed = URL::fromString("tovel://open/a;b?q=$(touch%20x)&r='$HOME'");
  ASSERT_TRUE(parsed);
  const URL url = *parsed;
  EXPECT_TRUE(open(url));
  // The script writes one line for each argument, so comparing the whole file also shows that the
  // URL was not split.
  EXPECT_EQ(desktop.opened(), url.absoluteString() + "\n");
  EXPECT_FALSE(fs::exists(desktop.path("x")));

  writeFile(desktop.path("open-status"), "4\n");
  // A nonzero status is an answer and not an error: the call gives false and throws nothing.
  EXPECT_FALSE(open(url));

  // A relative reference never reaches the opener, where it could read as
  // an option.
  fs::remove(desktop.path("opened"));
  const auto relative = URL::fromString("-h");
  ASSERT_TRUE(relative);
  EXPECT_FALSE(open(*relative));
  EXPECT_FALSE(fs::exists(desktop.path("opened")));
}

TEST(WorkspaceOpening, AnOpenerStillRunningAfterTheWaitCountsAsOpened) {
  FixtureDesktop desktop;
  desktop.installXdgOpen();
  writeFile(desktop.path("hold"), "");
  writeFile(desktop.path("open-status"), "4\n");  // the status it would end with comes too late to count
  ManualClock clock;
  const URL url = *URL::fromString("https://example.com/");
  // Started as a task and not through runTask, because the test has to move the clock while the
  // call is still waiting.
  Task<bool> opening([url]() -> Async<bool> {
    auto call = Workspace::shared().openURL(url);
    co_return co_await std::move(call);
  });
  // Both conditions matter: the opener has run far enough to record its URL, and the call is
  // asleep on the clock. Time advanced before the sleeper exists would not wake it.
  ASSERT_TRUE(MainRunLoop::runUntil([&] { return fs::exists(desktop.path("opened")) && clock.pendingSleeperCount() == 1; }));
  clock.advance(Workspace::openerReportWait);
  EXPECT_TRUE(MainRunLoop::waitFor(opening));
  // Lets the script leave its loop and end.
  fs::remove(desktop.path("hold"));
}

TEST(WorkspaceFileViewer, WithoutAFileManagerOnTheBusTheItemsFolderIsOpened) {
  FixtureDesktop desktop;
  desktop.installXdgOpen();
  const URL item = URL::fileURLWithPath("/srv/shared files/100% done.txt");
  auto reveal = [item]() -> Async<bool> {
    std::vector<URL> items{item};
    auto show = Workspace::shared().activateFileViewerSelectingURLs(std::move(items));
    co_return co_await std::move(show);
  };
  EXPECT_TRUE(runTask(reveal));
  // The item's folder is opened, not the item: its name is gone, the space in the folder is
  // escaped and the slash at the end stays. Neither path has to exist.
  EXPECT_EQ(desktop.opened(), "file:///srv/shared%20files/\n");

  writeFile(desktop.path("open-status"), "2\n");
  EXPECT_FALSE(runTask(reveal));
}

TEST(WorkspaceFileViewer, TheFileManagerOnTheSessionBusShowsTheItems) {
  FixtureDesktop desktop;
  desktop.installXdgOpen();
  // Declared after the desktop and so destroyed before it, which keeps the folder with the socket
  // in place until the daemon has been told to end.
  FileManagerOnPrivateBus bus(desktop.root.path());
  ASSERT_TRUE(bus.ready());
  // Replaces the address without a listener, and does so after ready() has confirmed that the file
  // manager holds its name on the bus.
  desktop.environment.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
  const std::vector<URL> items{URL::fileURLWithPath("/srv/shared files/100% done.txt"),
                               URL::fileURLWithPath("/srv/other/", true)};
  const bool shown = runTask([items]() -> Async<bool> {
    auto show = Workspace::shared().activateFileViewerSelectingURLs(items);
    co_return co_await std::move(show);
  });
  EXPECT_TRUE(shown);
  // Both items arrive in one order-preserving list. The percent sign in the file name is itself
  // escaped, so "100% done.txt" becomes "100%25%20done.txt", and the folder keeps its final slash.
  EXPECT_EQ(bus.shown(), (std::vector<std::string>{"file:///srv/shared%20files/100%25%20done.txt", "file:///srv/other/"}));
  EXPECT_FALSE(fs::exists(desktop.path("opened")));  // no folder was opened
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform
