#pragma once
// An X server of the test's own: Xvfb on a display number it picks itself
// (-displayfd), never the machine's or the user's display, ended by its pid.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace platform::testing {

/// The display number an X server started with -displayfd writes on `fd`
/// (30 s at most for each character); "" when it wrote none.
inline std::string readDisplayNumber(int fd) {
  std::string number;
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 30000) <= 0) break;
    char c = 0;
    if (::read(fd, &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  return number;
}

class PrivateXServer {
 public:
  /// Starts the server and waits (30 s at most) for its display number;
  /// throws when it does not start.
  PrivateXServer() {
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The server writes its display number on descriptor 3.
    posix_spawn_file_actions_adddup2(&actions, output[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> arguments = {const_cast<char*>("Xvfb"),      const_cast<char*>("-displayfd"),
                                    const_cast<char*>("3"),         const_cast<char*>("-nolisten"),
                                    const_cast<char*>("tcp"),       const_cast<char*>("-screen"),
                                    const_cast<char*>("0"),         const_cast<char*>("640x480x24"),
                                    nullptr};
    const int spawned = ::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    const std::string number = spawned == 0 ? readDisplayNumber(output[0]) : std::string();
    ::close(output[0]);
    if (number.empty()) {
      stop();
      throw std::runtime_error("Xvfb did not start");
    }
    name_ = ":" + number;
  }
  ~PrivateXServer() { stop(); }
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  /// The display name (":<number>").
  const std::string& name() const { return name_; }

  /// Ends the server (its clients' connections break); does nothing twice.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

}  // namespace platform::testing
