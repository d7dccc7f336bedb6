#pragma once
// Running a command-line program to its end and collecting what it wrote.
//
//   NSTask::Outcome outcome = co_await NSTask::run(
//       platform::URL::fileURLWithPath("/usr/bin/env"), {"osascript", "-e", script}, std::nullopt, {},
//       platform::currentTaskPriority());
//   use(outcome.stdout());
//
// The program is started from its path and the argument vector (never
// through a shell). Both output streams are read at once, each to its end,
// while the program runs, so a program that writes more than a pipe holds
// never blocks; everything stays in memory. The call returns once the program
// has exited and both streams have ended: the outcome when it exited with 0,
// otherwise an `NSTask::Error` naming the stage that failed. Cancelling the
// calling task sends the program SIGTERM, and the call then throws
// `platform::CancellationError` once it has ended.
//
// Without a `TimeLimit` the run waits as long as the program runs. With one,
// a program still running at the limit is sent SIGTERM, and SIGKILL when it
// still runs one second later; one more second after that (or as soon as it
// has ended) the run waits for the streams as the limit's `afterTimeOut`
// says and throws the `timedOut` stage. A program that exits within the limit
// has its streams awaited as `afterExit` says; streams still open when that
// wait runs out (a child left behind holding the pipes) give the
// `outputUnfinished` stage. All waits use the continuous clock, so a test's
// `ManualClock` drives them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "PelmoraLog/Error/PelmoraError.hpp"
#include "PelmoraMacOSUtils/Log/DesktopUtilsLogDomain.hpp"
#include "Platform/Concurrency/Async.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Values/Data.hpp"
#include "Platform/Values/URL.hpp"
#include "Platform/Process/FileHandle.hpp"
#include "Platform/Process/Process.hpp"

namespace pelmora::NSTask {

using TerminationReason = platform::ProcessTerminationReason;

/// How long a run waits for both streams to end once the program has ended
/// (or has been stopped).
class ReaderWait {
 public:
  /// Until both streams end, however long that takes.
  static ReaderWait unlimited() { return ReaderWait(std::nullopt, std::nullopt); }
  /// At most `limit`.
  static ReaderWait upTo(platform::Duration limit) { return ReaderWait(limit, std::nullopt); }
  /// At most `limit`; then the run closes its reading ends of the pipes, which
  /// ends a read held up by another process that keeps them open, and waits
  /// at most `afterClosing` more.
  static ReaderWait upToThenClosing(platform::Duration limit, platform::Duration afterClosing) {
    return ReaderWait(limit, afterClosing);
  }

  /// Absent: no limit.
  const std::optional<platform::Duration>& limit() const noexcept { return limit_; }
  const std::optional<platform::Duration>& afterClosing() const noexcept { return afterClosing_; }

 private:
  ReaderWait(std::optional<platform::Duration> limit, std::optional<platform::Duration> afterClosing)
      : limit_(limit), afterClosing_(afterClosing) {}
  std::optional<platform::Duration> limit_;
  std::optional<platform::Duration> afterClosing_;
};

/// A limit on how long a run's program may take.
class TimeLimit {
 public:
  TimeLimit(platform::Duration limit, ReaderWait afterExit, ReaderWait afterTimeOut)
      : limit(limit), afterExit(afterExit), afterTimeOut(afterTimeOut) {}

  /// From the launch to the program's end.
  platform::Duration limit;
  /// The wait for the streams after the program ended within `limit`.
  ReaderWait afterExit;
  /// The wait for the streams after the program was stopped.
  ReaderWait afterTimeOut;
};

/// Everything a program wrote, in order.
class Outcome {
 public:
  Outcome(platform::Data out, platform::Data err) : stdoutData(std::move(out)), stderrData(std::move(err)) {}

  platform::Data stdoutData;
  platform::Data stderrData;

  /// The bytes as UTF-8; invalid sequences become U+FFFD. Not trimmed.
  std::string stdout() const;
  std::string stderr() const;
};

/// A run that failed, with what each stream had delivered by then.
class Error : public pelmora::detail::StoredError {
 public:
  class Stage {
   public:
    enum class Kind {
      nonZeroTermination,
      unableToStart,
      standardOutputFailed,
      standardErrorFailed,
      timedOut,
      outputUnfinished,
    };

    /// Exited with a status other than 0, or killed by a signal (the status
    /// is then the signal's number).
    static Stage nonZeroTermination(std::int32_t status, TerminationReason reason) {
      return Stage(Kind::nonZeroTermination, status, reason);
    }
    static Stage unableToStart() { return Stage(Kind::unableToStart, 0, TerminationReason::exit); }
    static Stage standardOutputFailed() { return Stage(Kind::standardOutputFailed, 0, TerminationReason::exit); }
    static Stage standardErrorFailed() { return Stage(Kind::standardErrorFailed, 0, TerminationReason::exit); }
    /// Still running at the run's time limit: it was stopped.
    static Stage timedOut() { return Stage(Kind::timedOut, 0, TerminationReason::exit); }
    /// Ended within the time limit, but its streams did not end within the
    /// wait that followed.
    static Stage outputUnfinished() { return Stage(Kind::outputUnfinished, 0, TerminationReason::exit); }

    Kind kind() const noexcept { return kind_; }
    /// For `nonZeroTermination` only.
    std::int32_t status() const noexcept { return status_; }
    TerminationReason reason() const noexcept { return reason_; }

    friend bool operator==(const Stage&, const Stage&) = default;

   private:
    Stage(Kind kind, std::int32_t status, TerminationReason reason) : kind_(kind), status_(status), reason_(reason) {}
    Kind kind_;
    std::int32_t status_;
    TerminationReason reason_;
  };

  /// The failure reason and help anchor follow from `stage`.
  Error(Stage stage, platform::Data out, platform::Data err, std::optional<AnyError> underlying,
        Log::SourceCodeLocation location);

  const Stage& stage() const noexcept { return stage_; }
  /// What had been collected from each stream when the error was made.
  const platform::Data& stdout() const noexcept { return stdout_; }
  const platform::Data& stderr() const noexcept { return stderr_; }
  /// Status and reason for `nonZeroTermination`; absent otherwise.
  std::optional<std::pair<std::int32_t, TerminationReason>> termination() const;

  Log::AnyDomain domain() const override { return Log::Domains::desktopUtils; }
  std::optional<ErrorSubmission> submit() const override { return std::nullopt; }
  /// The error's metadata, with "Termination status" and "Termination
  /// reason" (numbers) for `nonZeroTermination`.
  platform::CFTypeRef serializeForLogMetadata(bool redact) const override;

 private:
  Stage stage_;
  platform::Data stdout_;
  platform::Data stderr_;
};

/// Runs `executable` with `arguments` (after the program name) to its end.
/// `currentDirectory` absent: this process's working directory. An empty
/// `environment` gives the child this process's environment; otherwise it is
/// the child's whole environment. `priority` sets the quality of service of
/// the child and of the run's queue; `timeLimit` bounds the run (see the top
/// of this file). Throws `platform::CancellationError` (also at once,
/// starting nothing, when the task is already cancelled) or `NSTask::Error`.
platform::Async<Outcome> run(platform::URL executable, std::vector<std::string> arguments,
                             std::optional<platform::URL> currentDirectory,
                             std::map<std::string, std::string> environment, platform::TaskPriority priority,
                             std::optional<TimeLimit> timeLimit = std::nullopt);

/// `run` for a caller that blocks its thread until the run has ended (this
/// process's working directory and environment, user-initiated priority):
/// the run goes on a serial queue of its own labelled `queueLabel`, whose
/// readers, timers and exit watch need no thread of the shared task pool, so
/// a caller that is one of them cannot hold the run up. The run is no child
/// of the calling task: cancelling that task does not stop it. Returns the
/// outcome or throws what `run` throws.
Outcome runBlocking(platform::URL executable, std::vector<std::string> arguments, std::string queueLabel,
                    std::optional<TimeLimit> timeLimit = std::nullopt);

/// Unpacks the tar archive at the file URL `archive` into the folder at the
/// file URL `destination` with "/usr/bin/tar -xvf <archive> -C <destination>"
/// (the listing ends up in the outcome's standard output). Errors as `run`.
platform::Async<Outcome> untar(platform::URL archive, platform::URL destination);

namespace detail {
/// What a run does with a stream's pipe once its reader is done: closes the
/// pipe's reading handle, and logs a failure to close it as a warning with
/// the reader's error code (0 at end of file). Never throws.
void closeReadingHandle(platform::FileHandle& handle, bool isOutput, int readError) noexcept;
}  // namespace detail

}  // namespace pelmora::NSTask
