#pragma once
// Relaunching the app: "app.relaunch" schedules a new instance, which is
// started when this process ends (the delegate's will-terminate or
// "app.exit", both through AppTerminationRuntime::endProcess) and runs only
// once this process has ended.
//
// Each relaunch is a child forked at the end, which waits on a pidfd of
// this process opened before the fork: it becomes readable when this
// process has exited, whatever happens to its pid afterwards. In the child
// only async-signal-safe calls run: our descriptors above 2 are closed (the
// pidfd last, just before the exec), signal dispositions go back to their
// defaults and the mask is cleared, the child starts its own session, then
// waits and executes the program with its arguments (the program's own name
// first, as given). A program named without "/" is looked up on PATH before
// the fork; a file that is not an executable program is run by "/bin/sh".

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

namespace tovel {

/// One scheduled relaunch: the program and the arguments after its name.
struct ScheduledAppRelaunch {
  std::string executablePath;
  std::vector<std::string> arguments;

  friend bool operator==(const ScheduledAppRelaunch&, const ScheduledAppRelaunch&) = default;
};

/// The program a relaunch starts: `execPath` when not empty, else the main
/// bundle's executable, else the process's first argument; throws
/// `executionFailed` "Failed to resolve executable path for relaunch" when
/// all three are empty.
std::string resolveRelaunchExecutablePath(const std::optional<std::string>& execPath);

class AppRelaunchController {
 public:
  /// The one controller, made on first use; it adds its launch to the steps
  /// before the process end.
  static AppRelaunchController& shared();

  /// Reads `execPath` and `args` (see "app.relaunch") and appends one
  /// relaunch. Throws `invalidParams` "execPath must be a string" or "args
  /// must be an array of strings" for a key present with another type, and
  /// the resolution's error; nothing is scheduled then.
  void scheduleRelaunch(const boost::json::object* params);
  /// Starts every scheduled relaunch in order, at most once per process (an
  /// empty list does not use up the once).
  void launchScheduledRequests();
  /// Starts one relaunch; a failure is logged ("Failed to schedule app
  /// relaunch") and not thrown.
  void launch(const ScheduledAppRelaunch& relaunch);

  /// The relaunches scheduled and not started (for tests).
  std::vector<ScheduledAppRelaunch> scheduledRequests() const;
  /// Empties the list and gives back the once (for tests).
  void resetForTesting();

 private:
  AppRelaunchController();

  mutable std::mutex lock_;
  std::vector<ScheduledAppRelaunch> requests_;
  bool hasLaunchedScheduledRequests_ = false;
};

}  // namespace tovel
