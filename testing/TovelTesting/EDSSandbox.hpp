#pragma once
// The calendar and address-book service (Evolution Data Server) of the
// test's own: a private session bus whose service folder holds copies of the
// service's registry, calendar and address-book files (without their
// systemd lines, so the bus itself starts them on demand), and a private
// home, XDG folders and runtime folder (0700) in a temporary folder, never
// the user's. GSettings keep to memory, for the bus and this process alike.
//
// GLib reads the home and XDG folders once, at its first use, so the sandbox
// must exist before any GLib call: one per test program, made before its
// tests run (`EDSSandboxEnvironment`, registered at namespace scope of one
// test file):
//
//   [[maybe_unused]] const auto* edsSandbox =
//       ::testing::AddGlobalTestEnvironment(new platform::testing::EDSSandboxEnvironment);
//   ... platform::testing::EDSSandboxEnvironment::sandbox().address() ...
//
// Making one takes about a second; the services start on the first call.
// When it ends it stops the bus and waits (a minute at most) until no
// process runs with its home (scripts/processes-with-home, under
// TOVEL_SOURCE_DIR): the registry, the factories and their subprocesses, any
// helper the test started; what is left then is killed.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TovelTesting/DBusDaemonTesting.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/Polling.hpp"

namespace platform::testing {

/// The service's client library keeps eight bytes per D-Bus proxy its
/// registry made (a weak reference whose release is left to the registry's
/// own thread, which has ended by then). They are allocated while GIO builds
/// the proxy (`g_initable_new`), a path our code never calls directly. A
/// program on the sandbox returns these from `__lsan_default_suppressions`
/// and `__asan_default_options` (full stacks, so the suppression finds that
/// frame):
///
///   extern "C" const char* __lsan_default_suppressions() { return platform::testing::edsLeakSuppressions; }
///   extern "C" const char* __asan_default_options() { return platform::testing::edsAddressSanitizerOptions; }
inline constexpr const char* edsLeakSuppressions = "leak:g_initable_new\n";
inline constexpr const char* edsAddressSanitizerOptions = "fast_unwind_on_malloc=0";

class EDSSandbox {
 public:
  static constexpr const char* sourcesBusName = "org.gnome.evolution.dataserver.Sources5";
  static constexpr const char* calendarBusName = "org.gnome.evolution.dataserver.Calendar8";
  static constexpr const char* addressBookBusName = "org.gnome.evolution.dataserver.AddressBook10";

  EDSSandbox() {
    const char* source = std::getenv("TOVEL_SOURCE_DIR");
    if (source == nullptr) throw std::runtime_error("TOVEL_SOURCE_DIR is not set (CTest sets it to the source tree)");
    sourceFolder_ = source;
    for (const char* name : {"home", "config", "data", "cache", "state", "runtime", "services"}) {
      std::filesystem::create_directories(folder_ / name);
    }
    ::chmod((folder_ / "runtime").c_str(), 0700);
    copyServiceFiles();
    writeBusConfig();
    // The bus passes its environment to the services it starts.
    environment_.set("HOME", home().string());
    environment_.set("XDG_CONFIG_HOME", (folder_ / "config").string());
    environment_.set("XDG_DATA_HOME", (folder_ / "data").string());
    environment_.set("XDG_CACHE_HOME", (folder_ / "cache").string());
    environment_.set("XDG_STATE_HOME", (folder_ / "state").string());
    environment_.set("XDG_RUNTIME_DIR", (folder_ / "runtime").string());
    environment_.set("XDG_DATA_DIRS", "/usr/local/share:/usr/share");
    environment_.set("GSETTINGS_BACKEND", "memory");
    environment_.unset("DBUS_SESSION_BUS_ADDRESS");
    auto daemon = startDBusDaemon(folder_.path() / "session.conf");
    busPid_ = daemon.pid;
    address_ = std::move(daemon.address);
    environment_.set("DBUS_SESSION_BUS_ADDRESS", address_);
  }

  ~EDSSandbox() {
    stopDBusDaemon(busPid_);
    // Without their bus the services end by themselves; what lingers is killed.
    if (!waitUntilNoProcessHasHome(std::chrono::seconds(60))) {
      for (pid_t pid : processesWithHome()) ::kill(pid, SIGKILL);
      waitUntilNoProcessHasHome(std::chrono::seconds(30));
    }
  }
  EDSSandbox(const EDSSandbox&) = delete;
  EDSSandbox& operator=(const EDSSandbox&) = delete;

  /// The private bus's address (also in DBUS_SESSION_BUS_ADDRESS).
  const std::string& address() const { return address_; }
  std::filesystem::path home() const { return folder_ / "home"; }
  const std::filesystem::path& folder() const { return folder_.path(); }
  /// An address where no bus listens.
  std::string deadAddress() const { return "unix:path=" + (folder_ / "no-bus-here").string(); }

  /// The process that owns `busName` on the private bus; -1 when none does.
  pid_t ownerPid(const std::string& busName) const {
    Bus bus(address_);
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetConnectionUnixProcessID", nullptr, &reply, "s", busName.c_str()) < 0) {
      return -1;
    }
    std::uint32_t pid = 0;
    const int read = sd_bus_message_read(reply, "u", &pid);
    sd_bus_message_unref(reply);
    return read > 0 ? static_cast<pid_t>(pid) : -1;
  }

  /// Kills, as a crash would, the process that owns `busName` and the
  /// processes it started (a factory's backend subprocesses), then waits
  /// until the name has no owner. Throws when no process owns it.
  void killService(const std::string& busName) {
    const pid_t owner = ownerPid(busName);
    if (owner <= 0) throw std::runtime_error(busName + " has no owner to kill");
    const std::vector<pid_t> children = childrenOf(owner);
    ::kill(owner, SIGKILL);
    for (pid_t child : children) ::kill(child, SIGKILL);
    if (!eventually([&] { return ownerPid(busName) <= 0; })) throw std::runtime_error(busName + " outlived its kill");
  }

  /// The processes whose environment sets HOME to the sandbox's home.
  std::vector<pid_t> processesWithHome() const {
    // Run with an environment of its own: the script and its shell would
    // otherwise inherit this process's HOME and list themselves.
    const std::string script = sourceFolder_ + "/scripts/processes-with-home";
    const std::string homeArgument = home().string();
    std::vector<char*> arguments = {const_cast<char*>(script.c_str()), const_cast<char*>(homeArgument.c_str()),
                                    nullptr};
    char path[] = "PATH=/usr/bin:/bin";
    char* variables[] = {path, nullptr};
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, script.c_str(), &actions, nullptr, arguments.data(), variables);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    std::string output;
    if (spawned == 0) {
      char buffer[256];
      for (ssize_t count; (count = ::read(ends[0], buffer, sizeof buffer)) > 0;) output.append(buffer, count);
      ::waitpid(child, nullptr, 0);
    } else {
      ADD_FAILURE() << script << " cannot be run";
    }
    ::close(ends[0]);
    std::vector<pid_t> pids;
    std::istringstream words(output);
    for (long pid = 0; words >> pid;) pids.push_back(static_cast<pid_t>(pid));
    return pids;
  }

 private:
  /// A connection of the sandbox's own to its bus (sd-bus: no GLib).
  struct Bus {
    sd_bus* bus = nullptr;
    explicit Bus(const std::string& address) {
      if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address.c_str()) < 0 ||
          sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
        sd_bus_unref(bus);
        throw std::runtime_error("the sandbox's bus cannot be reached");
      }
    }
    ~Bus() { sd_bus_flush_close_unref(bus); }
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;
  };

  /// The service's files for the registry and the two factories, as the
  /// machine has them, less their systemd lines.
  void copyServiceFiles() {
    const std::filesystem::path installed = "/usr/share/dbus-1/services";
    int copied = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(installed, error)) {
      const std::string name = entry.path().filename().string();
      const bool wanted = name.ends_with(".service") &&
                          (name.starts_with("org.gnome.evolution.dataserver.Sources") ||
                           name.starts_with("org.gnome.evolution.dataserver.Calendar") ||
                           name.starts_with("org.gnome.evolution.dataserver.AddressBook"));
      if (!wanted) continue;
      std::ifstream in(entry.path());
      std::ofstream out(folder_ / "services" / name);
      for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("SystemdService=")) out << line << '\n';
      }
      ++copied;
    }
    if (copied < 3) throw std::runtime_error("the calendar service's bus files are not installed");
  }

  void writeBusConfig() {
    writeOpenBusConfig(folder_ / "session.conf", "session", folder_ / "runtime" / "bus", folder_ / "services");
  }

  static std::vector<pid_t> childrenOf(pid_t parent) {
    std::vector<pid_t> children;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      if (!std::getline(stat, line)) continue;
      // "pid (command) state ppid ...": the command may hold spaces and parentheses.
      const auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream fields(line.substr(close + 1));
      std::string state;
      long ppid = 0;
      if (fields >> state >> ppid && ppid == parent) children.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return children;
  }

  bool waitUntilNoProcessHasHome(std::chrono::seconds limit) const {
    return eventually([&] { return processesWithHome().empty(); }, limit);
  }

  std::string sourceFolder_;
  TemporaryDirectory folder_;
  ScopedEnvironment environment_;
  pid_t busPid_ = -1;
  std::string address_;
};

/// One sandbox for the whole test program, made before its first test and
/// ended after its last (see the top of this file).
class EDSSandboxEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { current() = std::make_unique<EDSSandbox>(); }
  void TearDown() override { current().reset(); }

  /// The program's sandbox; only while the tests run.
  static EDSSandbox& sandbox() {
    if (!current()) throw std::logic_error("no EDS sandbox: register EDSSandboxEnvironment");
    return *current();
  }

 private:
  static std::unique_ptr<EDSSandbox>& current() {
    static std::unique_ptr<EDSSandbox> instance;
    return instance;
  }
};

}  // namespace platform::testing
