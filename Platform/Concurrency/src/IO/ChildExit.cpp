#include "Platform/IO/ChildExit.hpp"

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "IO/ReactorOperation.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/IO/IOError.hpp"

namespace platform::io {

namespace {

/// Reaps the process of `pidfd` when it has exited; empty while it runs.
std::optional<ExitStatus> reapIfExited(int pidfd) {
  for (;;) {
    siginfo_t info{};
    if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG) == 0) {
      if (info.si_pid == 0) return std::nullopt;
      if (info.si_code == CLD_EXITED) return ExitStatus::exited(info.si_status);
      return ExitStatus::signaled(info.si_status);  // CLD_KILLED or CLD_DUMPED
    }
    if (errno != EINTR) throw IOError(errno, "waitid");
  }
}

// Waits on the reactor until the pidfd is readable (the process exited),
// then reaps it. The pidfd is registered and closed on the reactor thread.
class ChildExitOperation final : public detail::ReactorOperation {
 public:
  explicit ChildExitOperation(FileDescriptor pidfd) noexcept
      : ReactorOperation("waitid"), pidfd_(std::move(pidfd)) {}

  ExitStatus status() const noexcept { return *status_; }

 protected:
  detail::WatchedDescriptor& descriptor() override {
    if (!watched_) watched_ = std::make_shared<detail::WatchedDescriptor>(std::move(pidfd_));
    return *watched_;
  }

  Attempt attempt() override {
    status_ = reapIfExited(watched_->number());
    return status_ ? Attempt::finished : Attempt::waitReadable;
  }

  void willFinish() noexcept override {
    if (watched_) watched_->closeOnReactor();
  }

 private:
  FileDescriptor pidfd_;
  std::shared_ptr<detail::WatchedDescriptor> watched_;
  std::optional<ExitStatus> status_;
};

}  // namespace

std::string ExitStatus::description() const {
  return (kind == Kind::exited ? "exit code " : "signal ") + std::to_string(value);
}

Async<ExitStatus> waitForChildExit(pid_t pid) {
  checkCancellation();
  if (pid <= 0) throw IOError(EINVAL, "pidfd_open");
  const long number = ::syscall(SYS_pidfd_open, pid, 0);  // close-on-exec
  if (number < 0) throw IOError(errno, "pidfd_open");
  FileDescriptor pidfd(static_cast<int>(number));
  std::optional<ExitStatus> exitedAlready = reapIfExited(pidfd.get());  // ECHILD: not our child
  if (exitedAlready) co_return *exitedAlready;
  auto operation = std::make_shared<ChildExitOperation>(std::move(pidfd));
  detail::ReactorAwaiter awaiter(operation);
  co_await awaiter;
  co_return operation->status();
}

}  // namespace platform::io
