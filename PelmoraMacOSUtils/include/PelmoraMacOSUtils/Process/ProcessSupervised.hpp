#pragma once
// Keeping one long-running child process alive under an identifier.
//
//   NSTask::supervise(NSTask::Identifier("nodeBackend"),
//       [](NSTask::InitializationReason reason) -> platform::Async<std::shared_ptr<platform::Process>> {
//         auto process = platform::Process::make();
//         ... executable, arguments, environment, pipes, its own termination handler ...
//         co_return process;   // configured, not launched
//       },
//       []() -> platform::Async<void> { ... tell the user the backend keeps crashing ... co_return; });
//
// The supervisor asks the initializer for a process, launches it and waits for
// it to end (by its own pid). Exit status 0 ends the supervision; any other
// status, a signal, a throwing initializer or a failed launch counts as a
// crash and the process is started again. A run shorter than 5 seconds is a
// quick crash: before each restart after one the supervisor waits 1, 2, 4, 8
// seconds (doubling), and the fifth quick crash in a row ends the supervision
// and awaits the crash-loop callback. A run of 5 seconds or more resets the
// count and the wait. Durations come from `Date::now()` and waits from the
// continuous clock, so a test's `ManualClock` drives both.
//
// One supervision per identifier: supervising again under the same identifier
// or `cancelSupervision` stops the one before (its task is cancelled and its
// process receives SIGTERM), and a replacing supervision starts its first
// process only once the previous one has exited, so two never run at once.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/Process/Process.hpp"

namespace pelmora::NSTask {

/// The name a supervised process is kept under.
class Identifier {
 public:
  explicit Identifier(std::string rawValue) : rawValue(std::move(rawValue)) {}
  std::string rawValue;
  friend bool operator==(const Identifier&, const Identifier&) = default;
};

/// Why the initializer is asked for a process.
class InitializationReason {
 public:
  /// The first start.
  static InitializationReason initial() { return InitializationReason(std::nullopt); }
  /// A restart; the previous run lasted `previousRunDuration` seconds (0 when
  /// it never got its process launched).
  static InitializationReason restart(double previousRunDuration) {
    return InitializationReason(previousRunDuration);
  }

  bool isInitial() const noexcept { return !duration_; }
  /// Absent for `initial`.
  std::optional<double> previousRunDuration() const noexcept { return duration_; }

  friend bool operator==(const InitializationReason&, const InitializationReason&) = default;

 private:
  explicit InitializationReason(std::optional<double> duration) : duration_(duration) {}
  std::optional<double> duration_;
};

/// Returns a configured process that is not launched. It may set its own
/// termination handler: it is called on every exit before the supervisor's.
/// Throwing counts as a start that failed at once. Runs on the supervisor,
/// one call at a time.
using Initializer = std::function<platform::Async<std::shared_ptr<platform::Process>>(InitializationReason)>;
/// Awaited once when the supervision gives up.
using CrashLoopHandler = std::function<platform::Async<void>()>;

/// Starts supervising under `id` (replacing a supervision of that identifier)
/// and returns at once; the first start happens asynchronously.
void supervise(Identifier id, Initializer initializer, CrashLoopHandler onCrashLoop = nullptr);

/// Stops the supervision under `id`, if any: no more restarts, and its
/// process receives SIGTERM.
void cancelSupervision(const Identifier& id);

/// Stops restarting under `id`, if supervised: the supervision ends when its
/// current process ends, whatever its status, and nothing signals that
/// process (its owner ends it its own way). A start already being prepared
/// is not launched.
void endSupervisionAfterCurrentRun(const Identifier& id);

}  // namespace pelmora::NSTask

template <>
struct std::hash<pelmora::NSTask::Identifier> {
  std::size_t operator()(const pelmora::NSTask::Identifier& id) const noexcept {
    return std::hash<std::string>{}(id.rawValue);
  }
};
