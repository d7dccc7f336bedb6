/*
 * Keeps SIGPIPE blocked on a calling thread, and takes one already pending off it without waiting.
 */
#include "Platform/IO/Sigpipe.hpp"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <ctime>

namespace platform::io {

namespace {

sigset_t sigpipeOnly() noexcept {
  sigset_t set;
  ::sigemptyset(&set);
  ::sigaddset(&set, SIGPIPE);
  return set;
}

}  // namespace

void blockSigpipeOnThisThread() noexcept {
  thread_local bool blocked = false;
  if (blocked) return;
  const sigset_t set = sigpipeOnly();
  // Stays false if the mask call fails, so the next call tries again.
  blocked = ::pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

void discardRaisedSigpipe() noexcept {
  const sigset_t set = sigpipeOnly();
  const timespec noWait{};
  // Nothing pending ends the loop too; only an interruption retries.
  while (::sigtimedwait(&set, nullptr, &noWait) < 0 && errno == EINTR) {
  }
}

}  // namespace platform::io
