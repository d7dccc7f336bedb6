/*
 * Drives descriptor operations on the reactor thread. suspend() registers for cancellation and
 * posts run(), which makes an attempt and either finishes or waits for readiness and runs again.
 * Cancel and close requests from other threads are posted to the same thread, so the flags they
 * meet there need no lock. finish() stores the outcome and resumes the caller, whose
 * finishAwaiting() returns or throws accordingly.
 */
#include "IO/ReactorOperation.hpp"

#include "IO/ReactorWaits.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <new>
#include <string>
#include <system_error>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

#include "Concurrency/Reactor.hpp"
#include "Platform/Fatal.hpp"
#include "Platform/IO/IOError.hpp"

namespace platform::io::detail {

namespace {

std::atomic<std::size_t> waitCount{0};

template <class Handler>
void postToReactor(Handler&& handler) {
  boost::asio::post(platform::detail::reactorContext(), std::forward<Handler>(handler));
}

}  // namespace

std::size_t reactorWaitCount() noexcept { return waitCount.load(std::memory_order_acquire); }

WatchedDescriptor::WatchedDescriptor(FileDescriptor descriptor)
    : number_(descriptor.get()), descriptor_(platform::detail::reactorContext()) {
  if (!descriptor.isValid()) throw IOError(EBADF, "adopt descriptor");
  const int flags = ::fcntl(number_, F_GETFL);
  if (flags < 0) throw IOError(errno, "fcntl(F_GETFL)");
  if ((flags & O_NONBLOCK) == 0 && ::fcntl(number_, F_SETFL, flags | O_NONBLOCK) != 0) {
    throw IOError(errno, "fcntl(F_SETFL)");
  }
  struct stat status {};
  isSocket_ = ::fstat(number_, &status) == 0 && S_ISSOCK(status.st_mode);
  boost::system::error_code error;
  descriptor_.assign(number_, error);  // registers with the reactor; thread-safe
  if (error) throw IOError(error.value(), "adopt descriptor");
  // Gives up the number only now: a throw further up leaves it with the argument.
  descriptor.release();
}

void WatchedDescriptor::requestClose() noexcept {
  // Only the first request posts a close; later ones find the flag set.
  if (closing_.exchange(true, std::memory_order_acq_rel)) return;
  try {
    postToReactor([self = shared_from_this()] { self->closeOnReactor(); });
  } catch (const std::bad_alloc&) {
    // Out of memory: the descriptor stays open until the process ends.
  }
}

void WatchedDescriptor::closeOnReactor() noexcept {
  closing_.store(true, std::memory_order_release);
  // The flag is set before the lock is taken, so calls that enter withOpenNumber from now on are
  // refused, and only those already inside are waited for.
  std::unique_lock lock(closeMutex_);  // waits for calls made on other threads
  boost::system::error_code ignored;
  descriptor_.close(ignored);  // waits in progress end with operation_aborted
}

ReactorOperation::ReactorOperation(const char* name) noexcept : name_(name) {
  invoke = &ReactorOperation::taskCancelled;
}

ReactorOperation::~ReactorOperation() = default;

bool ReactorOperation::suspend(std::coroutine_handle<> caller) {
  // Captured before the post, since the reactor may finish the operation before this thread
  // reaches arm().
  resumption_.capture(caller);
  if (platform::detail::TaskState* task = platform::detail::currentTask()) {
    if (!task->registerCancellationHandler(*this)) {
      // Nothing was posted, so the caller goes on at once and finishAwaiting() throws
      // CancellationError from this outcome.
      outcome_ = Outcome::cancelled;
      return false;
    }
    task_ = task;
  }
  postToReactor([self = shared_from_this()] { self->run(); });
  return resumption_.arm();
}

void ReactorOperation::unregister() noexcept {
  // Clearing task_ makes a second call do nothing; both finishAwaiting() and the awaiter's
  // destructor call this.
  if (task_ != nullptr) std::exchange(task_, nullptr)->unregisterCancellationHandler(*this);
}

void ReactorOperation::finishAwaiting() {
  unregister();
  switch (outcome_) {
    case Outcome::succeeded:
      return;
    case Outcome::cancelled:
      throw CancellationError();
    case Outcome::closed:
      throw IOError(EBADF, std::string(name_) + ": the descriptor was closed");
    case Outcome::failed:
      throw IOError(error_, name_);
    case Outcome::pending:
      break;
  }
  fatalError("An I/O operation resumed its task before it finished");
}

void ReactorOperation::run() noexcept {
  if (finished_) return;
  if (cancelRequested_) return finish(Outcome::cancelled);
  try {
    WatchedDescriptor& watched = descriptor();
    // closing_ can be set from any thread before the posted close has run, so both states count as
    // closed.
    if (watched.isClosing() || !watched.isOpenOnReactor()) return finish(Outcome::closed);
    const Attempt next = attempt();
    if (next == Attempt::finished) return finish(error_ == 0 ? Outcome::succeeded : Outcome::failed);
    waitFor(next);
  } catch (const std::system_error& error) {
    error_ = error.code().value();
    finish(Outcome::failed);
  } catch (const std::bad_alloc&) {
    error_ = ENOMEM;
    finish(Outcome::failed);
  }
}

void ReactorOperation::waitFor(Attempt readiness) {
  using Wait = boost::asio::posix::descriptor_base::wait_type;
  const Wait type = readiness == Attempt::waitReadable ? Wait::wait_read : Wait::wait_write;
  // Readiness is only a hint: the handler calls run(), which tries again and waits once more if
  // the call would still block.
  descriptor().asio().async_wait(
      type, boost::asio::bind_cancellation_slot(
                cancelSignal_.slot(), [self = shared_from_this()](const boost::system::error_code& error) {
                  self->waiting_ = false;
                  waitCount.fetch_sub(1, std::memory_order_acq_rel);
                  if (error == boost::asio::error::operation_aborted) {
                    if (self->cancelRequested_) return self->finish(Outcome::cancelled);
                    // Closed, or aborted for no reason of ours: run() tells which.
                  } else if (error) {
                    self->error_ = error.value();
                    return self->finish(Outcome::failed);
                  }
                  self->run();
                }));
  // Set after async_wait returned, so a throw from it leaves the flag and the count unchanged.
  waiting_ = true;  // the handler runs later, on this thread
  waitCount.fetch_add(1, std::memory_order_acq_rel);
}

void ReactorOperation::finish(Outcome outcome) noexcept {
  // Set before the caller resumes, so a cancel request still queued finds the operation finished
  // and does nothing.
  finished_ = true;
  outcome_ = outcome;
  willFinish();
  resumption_.resume();  // touches nothing of this afterwards
}

void ReactorOperation::cancelOnReactor() noexcept {
  if (finished_) return;
  cancelRequested_ = true;
  // Not waiting: the start is still queued and sees the request.
  if (waiting_) cancelSignal_.emit(boost::asio::cancellation_type::terminal);
}

void ReactorOperation::taskCancelled(platform::detail::CancellationHandlerNode* node) noexcept {
  auto* operation = static_cast<ReactorOperation*>(node);
  try {
    // The job shares ownership, so the operation stays alive until the request has run, even if
    // the awaiting task has let go of it.
    postToReactor([self = operation->shared_from_this()] { self->cancelOnReactor(); });
  } catch (const std::bad_alloc&) {
    // Out of memory: the operation ends when its descriptor is ready.
  }
}

}  // namespace platform::io::detail
