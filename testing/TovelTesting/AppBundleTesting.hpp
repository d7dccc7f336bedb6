#pragma once
// A small application bundle for tests that look for running applications:
// "<folder>/<name>.app" with an Info.plist naming its bundle identifier and
// a copy of /bin/sleep as its executable, whose processes the test starts
// and ends.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>

#include "TovelTesting/FileTesting.hpp"

extern char** environ;

namespace platform::testing {

class FixtureAppBundle {
 public:
  FixtureAppBundle(const std::string& name, const std::string& bundleIdentifier)
      : root_(folder_ / (name + ".app")), executable_(root_ / "Contents" / "MacOS" / name) {
    std::filesystem::create_directories(executable_.parent_path());
    std::filesystem::copy_file("/bin/sleep", executable_);
    std::ofstream(root_ / "Contents" / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "  <key>CFBundleIdentifier</key>\n  <string>"
        << bundleIdentifier << "</string>\n  <key>CFBundleExecutable</key>\n  <string>" << name
        << "</string>\n</dict>\n</plist>\n";
  }
  ~FixtureAppBundle() {
    for (pid_t pid : running_) end(pid);
  }
  FixtureAppBundle(const FixtureAppBundle&) = delete;
  FixtureAppBundle& operator=(const FixtureAppBundle&) = delete;

  const std::filesystem::path& root() const { return root_; }

  /// Starts the bundle's executable (it sleeps for a minute); its process id.
  pid_t launch() {
    const std::string path = executable_.string();
    std::string seconds = "60";
    char* arguments[] = {const_cast<char*>(path.c_str()), seconds.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, arguments, environ) != 0) {
      throw std::runtime_error("posix_spawn failed");
    }
    running_.insert(pid);
    return pid;
  }

  /// Ends the process `pid` and reaps it.
  void end(pid_t pid) {
    if (running_.erase(pid) == 0) return;
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }

 private:
  TemporaryDirectory folder_;
  std::filesystem::path root_;
  std::filesystem::path executable_;
  std::set<pid_t> running_;
};

}  // namespace platform::testing
