#pragma once
// Child processes the runtime starts and must not leave running twice (the
// Node backend above all). Before a start the starter reads the pid file an
// earlier instance left behind and kills the process it names, but only when
// that process is verifiably the one meant: it runs the expected executable
// AND its working directory is the expected folder. The pid files of all apps
// share one folder, and every app's backend runs the same shared node
// executable on an entry point in the shared SDK store, so the executable
// alone does not tell one app's backend from another's; the working directory
// (each app's own runtime root) does. A process whose identity cannot be read,
// or that is anything else, is logged and left alone.
//
// Nothing here throws except `createSupportDirectory`; everything is
// synchronous, keeps no state and may run on any thread.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace platform {
class Process;
}

namespace tovel {

/// What a stale process must be for the starter to kill it.
struct SupportProcessIdentity {
  /// The executable's absolute path.
  std::filesystem::path executablePath;
  /// The process's working directory.
  std::filesystem::path workingDirectory;

  friend bool operator==(const SupportProcessIdentity&, const SupportProcessIdentity&) = default;
};

/// The operations of a process starter; a starter type derives from it to
/// have them under its own name (`NodeBackend::killProcessIfNeeded`).
class SupportProcess {
 public:
  SupportProcess() = delete;

  /// The pid a pid file holds: UTF-8 text, a decimal signed 32-bit number
  /// with an optional "+" or "-", white space and line breaks around it
  /// ignored. Absent for a missing, unreadable, empty or malformed file; only
  /// an unreadable one is logged (error "Failed to load pid: ...").
  static std::optional<std::int32_t> loadPid(const std::filesystem::path& file);

  /// Kills the process named in `pidFile` when it is `expected` (see `kill`),
  /// and logs the attempt (debug "Attempted killing process with pid: <pid>",
  /// metadata "Kill exit code"). The pid file stays. Does nothing without a
  /// pid.
  static void killProcessIfNeeded(const std::filesystem::path& pidFile, const SupportProcessIdentity& expected);

  /// Sends SIGKILL to `pid` when it is `expected`, and to its whole process
  /// group as well when it leads one. The identity is read from the running
  /// process (its executable and working directory, compared with the
  /// expected paths after their symbolic links are resolved) and the signal
  /// goes through a descriptor opened before the check, so a pid reused in
  /// between is never hit. Returns 0 when the kill succeeded or was skipped
  /// (identity unreadable or different: warning record), -1 when `pid` is
  /// below 1 or names no process, or when the signal failed.
  static std::int32_t kill(std::int32_t pid, const SupportProcessIdentity& expected);

  /// The absolute path of the executable `pid` runs, decoded as UTF-8 with
  /// invalid sequences replaced; absent when it cannot be read (no such
  /// process, a process of another user, a zombie). A path the system
  /// reports as deleted ends in " (deleted)".
  static std::optional<std::string> executablePath(std::int32_t pid);
  /// The working directory of `pid`, read like `executablePath`.
  static std::optional<std::string> workingDirectory(std::int32_t pid);

  /// Sends `signal` to a task that is running; true when it was delivered.
  static bool sendSignalIfRunning(platform::Process& task, int signal);

  /// Creates the directory with every missing parent; an existing directory
  /// is no error. Throws the file system's error.
  static void createSupportDirectory(const std::filesystem::path& directory);
};

}  // namespace tovel
