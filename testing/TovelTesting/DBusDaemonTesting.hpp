#pragma once
// Starts a dbus-daemon of the test's own on a configuration file the test
// wrote (never the machine's or the user's bus) and ends it.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace platform::testing {

/// A running dbus-daemon: its process and the address it listens on.
struct DBusDaemon {
  pid_t pid = -1;
  std::string address;
};

/// Starts dbus-daemon on `config` and waits (30 s at most) until it prints
/// its address; throws when it cannot start or prints none.
inline DBusDaemon startDBusDaemon(const std::filesystem::path& config) {
  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  // Its notes on resource limits it may not raise are noise here.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string configArgument = "--config-file=" + config.string();
  std::vector<char*> arguments = {const_cast<char*>("dbus-daemon"), const_cast<char*>("--nofork"),
                                  const_cast<char*>("--nosyslog"), const_cast<char*>("--print-address=1"),
                                  configArgument.data(), nullptr};
  DBusDaemon daemon;
  const int spawned = ::posix_spawnp(&daemon.pid, "dbus-daemon", &actions, nullptr, arguments.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(output[1]);
  if (spawned != 0) {
    ::close(output[0]);
    throw std::runtime_error("dbus-daemon cannot be started");
  }
  // It prints its address once it listens.
  for (;;) {
    pollfd ready{output[0], POLLIN, 0};
    if (::poll(&ready, 1, 30000) <= 0) break;
    char c = 0;
    if (::read(output[0], &c, 1) != 1 || c == '\n') break;
    daemon.address += c;
  }
  ::close(output[0]);
  if (daemon.address.empty()) {
    ::kill(daemon.pid, SIGTERM);
    ::waitpid(daemon.pid, nullptr, 0);
    throw std::runtime_error("dbus-daemon printed no address");
  }
  return daemon;
}

/// Ends the daemon `pid` and waits for it; nothing for no process.
inline void stopDBusDaemon(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace platform::testing
