#pragma once
// A child process: configured, launched once, then watched until it exits.
//
//   auto process = platform::Process::make();
//   process->setExecutableURL(platform::URL::fileURLWithPath("/usr/bin/tar"));
//   process->setArguments({"-xf", archive, "-C", folder});
//   auto output = platform::Pipe::make();
//   process->setStandardOutput(output);
//   process->setTerminationHandler([](platform::Process& p) { ... p.terminationStatus() ... });
//   process->launch();
//
// The child is started with posix_spawn from the executable's path and the
// argument vector (no shell, no PATH search); it starts with an empty signal
// mask and SIGPIPE at its default action, whatever this process ignores or
// blocks. Launching ignores SIGPIPE in this process (once, process-wide), so
// a write to a pipe whose reader is gone fails with EPIPE instead of killing
// it. Standard streams left unset are inherited; a pipe gives the child its
// far end, and this process's copy of that end is closed by `launch()` (or
// the reader here would never see the end of file). Every descriptor the
// child does not get as 0, 1 or 2 is closed on exec.
//
// The child is waited for through a pidfd of its own, never by a wait for any
// child, so other code may wait for its own children at the same time. The
// termination handler is called once, on a pool thread, after the child has
// been reaped; `terminate()` and `interrupt()` signal through the pidfd, so a
// reaped child's reused pid is never hit. A launched process keeps itself
// alive until it has exited and its handler has run.

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Platform/Values/URL.hpp"
#include "Platform/IO/FileDescriptor.hpp"
#include "Platform/Process/FileHandle.hpp"

namespace platform {

/// How a process ended: exited (its status is the exit code) or killed by a
/// signal it did not handle (its status is the signal number).
enum class ProcessTerminationReason : int { exit = 1, uncaughtSignal = 2 };

/// Recorded for the child (Linux schedules it like any other process).
enum class QualityOfService : int {
  userInteractive = 0x21,
  userInitiated = 0x19,
  utility = 0x11,
  background = 0x09,
  default_ = -1,
};

class Process : public std::enable_shared_from_this<Process> {
 public:
  using TerminationReason = ProcessTerminationReason;
  using TerminationHandler = std::function<void(Process&)>;
  /// A standard stream: inherited (empty), a pipe, or a file handle.
  using Stream = std::variant<std::monostate, std::shared_ptr<Pipe>, std::shared_ptr<FileHandle>>;

  static std::shared_ptr<Process> make();

  Process() = default;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Configuration, before `launch()` (changing it afterwards has no effect on the child).

  void setExecutableURL(std::optional<URL> url);
  std::optional<URL> executableURL() const;
  /// The arguments after the program name.
  void setArguments(std::vector<std::string> arguments);
  std::vector<std::string> arguments() const;
  /// The child's whole environment; absent: this process's environment.
  void setEnvironment(std::optional<std::map<std::string, std::string>> environment);
  std::optional<std::map<std::string, std::string>> environment() const;
  /// Absent: this process's working directory.
  void setCurrentDirectoryURL(std::optional<URL> url);
  std::optional<URL> currentDirectoryURL() const;
  void setQualityOfService(QualityOfService qos);
  QualityOfService qualityOfService() const;
  void setStandardInput(Stream stream);
  void setStandardOutput(Stream stream);
  void setStandardError(Stream stream);
  Stream standardInput() const;
  Stream standardOutput() const;
  Stream standardError() const;

  /// Called once after the child has exited (not when the launch failed).
  /// May be changed at any time, also from inside the handler.
  void setTerminationHandler(TerminationHandler handler);
  TerminationHandler terminationHandler() const;

  /// Starts the child. Throws `platform::Error` in the POSIX domain when it
  /// cannot be started: ENOENT for a missing executable or working directory,
  /// EACCES for one that may not be run, EINVAL without an executable file
  /// URL. Launching twice stops the process.
  void launch();

  /// The child's pid; 0 before the launch.
  pid_t processIdentifier() const;
  /// Launched and not yet reaped.
  bool isRunning() const;
  /// The exit code or the signal number. Stops the process unless the child
  /// has exited.
  int terminationStatus() const;
  /// Stops the process unless the child has exited.
  TerminationReason terminationReason() const;

  /// SIGTERM to a running child; nothing otherwise.
  void terminate();
  /// SIGINT to a running child; nothing otherwise.
  void interrupt();
  /// SIGKILL to a running child; nothing otherwise.
  void kill();

 private:
  void signal(int number);
  void didExit(bool signaled, int value);

  mutable std::mutex mutex_;
  std::optional<URL> executableURL_;
  std::vector<std::string> arguments_;
  std::optional<std::map<std::string, std::string>> environment_;
  std::optional<URL> currentDirectoryURL_;
  QualityOfService qos_ = QualityOfService::default_;
  Stream standardInput_;
  Stream standardOutput_;
  Stream standardError_;
  TerminationHandler terminationHandler_;

  bool launched_ = false;
  bool exited_ = false;
  pid_t pid_ = 0;
  io::FileDescriptor pidfd_;
  int status_ = 0;
  TerminationReason reason_ = TerminationReason::exit;
};

}  // namespace platform
