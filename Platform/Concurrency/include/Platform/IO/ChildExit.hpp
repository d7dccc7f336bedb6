#pragma once
// Waiting for a child process to exit, without blocking a thread and without
// reaping any other child: the wait goes through a pidfd of that one process.
//
//   platform::io::ExitStatus status = co_await platform::io::waitForChildExit(pid);
//   if (status.kind == platform::io::ExitStatus::Kind::exited && status.value == 0) ...

#include <sys/types.h>

#include <string>

#include "Platform/Concurrency/Async.hpp"

namespace platform::io {

/// How a process ended.
class ExitStatus {
 public:
  enum class Kind { exited, signaled };

  static ExitStatus exited(int code) noexcept { return ExitStatus(Kind::exited, code); }
  static ExitStatus signaled(int signal) noexcept { return ExitStatus(Kind::signaled, signal); }

  Kind kind;
  /// The exit code (`exited`) or the number of the terminating signal
  /// (`signaled`).
  int value;

  /// "exit code 3", "signal 9".
  std::string description() const;

  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;

 private:
  ExitStatus(Kind k, int v) noexcept : kind(k), value(v) {}
};

/// Waits until the child `pid` has exited, reaps it and returns how it ended;
/// a child that exited before the call is reaped at once. Throws `IOError`:
/// ECHILD when `pid` is not a child of this process, ESRCH when no such
/// process exists (a child reaped already), EINVAL for a pid <= 0. Throws
/// `CancellationError` when the task is cancelled before or while waiting;
/// the child is then left unreaped.
Async<ExitStatus> waitForChildExit(pid_t pid);

}  // namespace platform::io
