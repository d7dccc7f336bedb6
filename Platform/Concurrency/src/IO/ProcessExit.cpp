/*
 * Tells whether a process has ended, or waits for it, by polling a pidfd; the exit status is not
 * collected. A wait first polls on the calling thread and goes to the reactor only while the
 * process still runs.
 */
#include "Platform/IO/ProcessExit.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "IO/ReactorOperation.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/IO/IOError.hpp"

namespace platform::io {

namespace {

/// A pidfd becomes readable when its process ends.
bool isReadable(int pidfd) {
  for (;;) {
    pollfd entry{pidfd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, 0);
    // The timeout of 0 makes poll return at once, with 0 while the process runs.
    if (ready >= 0) return ready > 0 && (entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    if (errno != EINTR) throw IOError(errno, "poll");
  }
}

// Waits on the reactor until the pidfd is readable. The pidfd is registered
// and closed on the reactor thread.
class ProcessExitOperation final : public detail::ReactorOperation {
 public:
  explicit ProcessExitOperation(FileDescriptor pidfd) noexcept : ReactorOperation("poll"), pidfd_(std::move(pidfd)) {}

 protected:
  detail::WatchedDescriptor& descriptor() override {
    // run() calls descriptor() before attempt(), so watched_ is set by the time attempt() and
    // waitFor() need it.
    if (!watched_) watched_ = std::make_shared<detail::WatchedDescriptor>(std::move(pidfd_));
    return *watched_;
  }

  Attempt attempt() override {
    try {
      return isReadable(watched_->number()) ? Attempt::finished : Attempt::waitReadable;
    } catch (const IOError& error) {
      // run() turns a nonzero error_ into a failed outcome, which the awaiting task sees as an
      // IOError.
      error_ = error.code().value();
      return Attempt::finished;
    }
  }

  void willFinish() noexcept override {
    // watched_ is still null when the operation was cancelled before its first run.
    if (watched_) watched_->closeOnReactor();
  }

 private:
  FileDescriptor pidfd_;
  std::shared_ptr<detail::WatchedDescriptor> watched_;
};

}  // namespace

FileDescriptor openProcess(pid_t pid) {
  if (pid <= 0) throw IOError(EINVAL, "pidfd_open");
  const long number = ::syscall(SYS_pidfd_open, pid, 0);  // close-on-exec
  if (number < 0) throw IOError(errno, "pidfd_open");
  return FileDescriptor(static_cast<int>(number));
}

bool hasProcessExited(const FileDescriptor& pidfd) { return isReadable(pidfd.get()); }

Async<void> waitForProcessExit(FileDescriptor pidfd) {
  checkCancellation();
  if (isReadable(pidfd.get())) co_return;
  auto operation = std::make_shared<ProcessExitOperation>(std::move(pidfd));
  detail::ReactorAwaiter awaiter(operation);
  co_await awaiter;
}

}  // namespace platform::io
