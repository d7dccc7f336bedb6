#pragma once
// Running the signing tools (`codesign`, `security`, `openssl`): one blocking
// call per tool run, with a time limit, both output streams captured whole,
// and every failure thrown with a message that starts with the caller's
// context text.
//
//   CommandResult result = runCommand(toolPath("security"), {"list-keychains", "-d", "user"},
//                                     context + ": reading keychain search list", false, 60);
//
// The run is the captured run of pelmora::NSTask::run (no shell, the child
// inherits this process's environment, standard input and working folder).
// The calling thread blocks; the run itself progresses on threads of its own,
// so a call from any thread (a pool thread included) comes back.
//
// Failures:
// - the tool cannot be started: the start's own error, unchanged;
// - it exits with a status other than 0 and `allowFailure` is false:
//   context + " failed (exit code: N). " + trimmed standard error (standard
//   output when standard error is empty);
// - it is still running after `timeoutSeconds`: SIGTERM, after 1 s SIGKILL,
//   1 s more, then context + " timed out after N seconds" (N: the whole
//   seconds of the limit);
// - it exited but its streams stay open (a child left behind holding them)
//   5 s after, and 1 s after the run closed its reading ends:
//   context + " could not finish reading command output".
// These are `CommonError`s of the "macos-app" domain with only that reason.
// The runner logs nothing and keeps no state between calls.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovel::LocalCodeSigning {

/// What a finished tool run wrote and how it ended.
struct CommandResult {
  /// Everything written to standard output, as UTF-8 text; empty when
  /// nothing was written or the bytes are not valid UTF-8.
  std::string stdout;
  /// The same for standard error.
  std::string stderr;
  /// The exit status; for a child ended by a signal, the signal's number.
  std::int32_t terminationStatus = 0;
};

/// Runs the program at the absolute path `executablePath` with `arguments`
/// (one per element, no shell) and waits for it, at most `timeoutSeconds`
/// (finite, not negative); see the top of this file for what it throws.
/// With `allowFailure` a status other than 0 is returned, not thrown.
CommandResult runCommand(const std::string& executablePath, const std::vector<std::string>& arguments,
                         std::string_view context, bool allowFailure, double timeoutSeconds);

/// Where the tool `name` is: the first executable regular file of that name
/// in a folder of PATH (empty and relative entries skipped), else
/// "/usr/bin/" + name (whose start then fails when it is not there either).
std::string toolPath(std::string_view name);

}  // namespace tovel::LocalCodeSigning
