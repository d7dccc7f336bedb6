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
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace platform::testing {

/// Writes to `config` the configuration of a bus of `type` ("system" or
/// "session") listening on the socket `socket`, whose policy lets every
/// client own any name and talk to any other, so a fake can stand in for a
/// system service. With `serviceFolder`, the bus starts the services whose
/// files lie there (and no others).
inline void writeOpenBusConfig(const std::filesystem::path& config, const std::string& type,
                               const std::filesystem::path& socket,
                               const std::filesystem::path& serviceFolder = {}) {
  const std::string services =
      serviceFolder.empty() ? std::string() : "  <servicedir>" + serviceFolder.string() + "</servicedir>\n";
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig>\n"
                           "  <type>"
                        << type
                        << "</type>\n"
                           "  <listen>unix:path="
                        << socket.string()
                        << "</listen>\n"
                           "  <auth>EXTERNAL</auth>\n"
                        << services
                        << "  <policy context=\"default\">\n"
                           "    <allow user=\"*\"/>\n"
                           "    <allow own=\"*\"/>\n"
                           "    <allow send_destination=\"*\"/>\n"
                           "    <allow receive_sender=\"*\"/>\n"
                           "  </policy>\n"
                           "</busconfig>\n";
}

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
