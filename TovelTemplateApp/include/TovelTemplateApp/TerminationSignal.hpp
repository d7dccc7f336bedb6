#pragma once
// SIGTERM, the way Linux asks a program to quit (logout, a service manager,
// `kill`), ends the application as the user's Quit does: the shared
// application is asked to terminate on the main actor, so the quit handshake
// with the backend runs, the backend is stopped and the logs reach their
// destinations before the process ends.
//
// Two things end the process at once instead, killed by SIGTERM itself: a
// second SIGTERM, and the termination not having ended the process within
// `limit` of the first (the handshake's own time-outs with room for stopping
// the backend). The user defaults whose file write waits are written and the
// log sinks drained first; a third SIGTERM ends the process without waiting
// for even that.
//
// The handler only counts the signal and writes one byte to a pipe (or, for
// the third, restores the default action and raises the signal again); a
// thread of its own reads the pipe and does the rest.

#include <chrono>

namespace tovel {

class TerminationSignal {
 public:
  TerminationSignal() = delete;

  static constexpr std::chrono::milliseconds limit{40000};

  /// Installs the handler and starts its thread; later calls do nothing.
  /// `timeLimit` replaces `limit` (for tests).
  static void install(std::chrono::milliseconds timeLimit = limit);
};

}  // namespace tovel
