#pragma once
// The quit handshake with the backend, as the application's termination
// sees it: the flag that lets the next termination request through, and the
// fallback timer that terminates anyway when the backend stays silent.
//
// When the user (or the system) asks the application to terminate while the
// backend is connected, the delegate refuses the request, arms the
// 5-second acknowledge fallback (`beginBackendCoordinatedTermination`) and
// sends "app:quit". Each "app.acknowledgePendingQuit" re-arms the fallback
// with 30 seconds; "app.quit" approves and terminates; "app.cancelPendingQuit"
// disarms. A fallback that runs out approves, logs its warning and
// terminates. Every arming, re-arming or disarming advances a generation
// counter, and a fallback acts only when the counter still has its own
// value, so a timer woken just as the backend answers does nothing.
//
// Everything here belongs to the main actor. The timers sleep on the
// continuous clock (a test's manual clock drives them).
//
// The end of the process is kept here too, because more than one way
// reaches it (the delegate's will-terminate, "app.exit"): the steps that
// must run first (the scheduled relaunches) run in the order added, then the
// installed end with the exit code. The app delegate installs its own end
// (log sinks flushed, `_exit`); tests install one that returns.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

namespace tovel {

class AppTerminationRuntime {
 public:
  AppTerminationRuntime() = delete;

  static constexpr std::chrono::seconds acknowledgeTimeout{5};
  static constexpr std::chrono::seconds completionTimeout{30};
  static constexpr std::string_view acknowledgeTimeoutMessage =
      "Backend did not acknowledge native quit in time; terminating via native fallback";
  static constexpr std::string_view completionTimeoutMessage =
      "Backend did not complete native quit in time; terminating via native fallback";

  /// Arms the acknowledge fallback and answers true when none is pending;
  /// answers false and changes nothing while one is.
  static bool beginBackendCoordinatedTermination();
  /// Re-arms a pending fallback with the completion time-out; nothing when
  /// none is pending.
  static void acknowledgeBackendCoordinatedTermination();
  /// Cancels and clears the pending fallback (if any) and advances the
  /// generation. The approval is not touched.
  static void cancelPendingTermination();
  /// Cancels the pending fallback (if any), advances the generation,
  /// approves the next termination and asks the shared application to
  /// terminate.
  static void requestApprovedTermination();
  /// Whether the next termination was approved; clears the approval.
  static bool consumeApprovedTermination();
  /// Whether a fallback is pending.
  static bool isAwaitingBackendApproval();

  /// The last step of the process, given the exit code.
  using ProcessEnd = std::function<void(int exitCode)>;

  /// Installs the end of the process; an empty one restores the plain end
  /// (standard streams flushed, `_exit`). Safe from any thread.
  static void setProcessEnd(ProcessEnd end);
  /// Adds a step that runs before the end of the process, after the steps
  /// added before it. Steps stay for the life of the process. Safe from
  /// any thread.
  static void addStepBeforeProcessEnd(std::function<void()> step);
  /// Runs the steps, then the installed end with `exitCode`. Returns only
  /// when a test's end returns.
  static void endProcess(int exitCode);

  /// The generation counter (for tests).
  static std::int64_t fallbackGeneration();
  /// Cancels a pending fallback and returns every state of the handshake to
  /// its initial value (for tests); the process end and its steps stay.
  static void resetForTesting();
};

}  // namespace tovel
