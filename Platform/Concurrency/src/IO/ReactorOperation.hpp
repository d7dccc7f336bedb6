#pragma once
// Internal: operations on descriptors carried out on the reactor thread.
//
// An operation makes its system call on the reactor thread; when the call
// would block it waits there for the descriptor to become ready and tries
// again. It ends by resuming the awaiting task on its own executor, so no
// task code ever runs on the reactor. Cancellation of the awaiting task is
// handed to the reactor thread too, where it cancels just this operation's
// wait. Included only by the I/O layer's .cpp files.

#include <atomic>
#include <coroutine>
#include <cstddef>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/IO/FileDescriptor.hpp"

namespace platform::io::detail {

/// A descriptor registered with the reactor. Its Asio object is touched
/// only on the reactor thread (and when it is destroyed, after it was
/// closed there). Other threads may make one non-blocking system call on
/// the number inside `withOpenNumber`, which the close on the reactor waits
/// for, so the number is never closed (and reused) under such a call.
class WatchedDescriptor : public std::enable_shared_from_this<WatchedDescriptor> {
 public:
  /// Makes `descriptor` non-blocking and registers it; throws `IOError`.
  explicit WatchedDescriptor(FileDescriptor descriptor);
  WatchedDescriptor(const WatchedDescriptor&) = delete;
  WatchedDescriptor& operator=(const WatchedDescriptor&) = delete;

  int number() const noexcept { return number_; }
  bool isClosing() const noexcept { return closing_.load(std::memory_order_acquire); }
  /// Whether it is a socket (written with MSG_NOSIGNAL).
  bool isSocket() const noexcept { return isSocket_; }

  /// Calls `call(number)` unless the descriptor is closing; false then.
  template <class Call>
  bool withOpenNumber(Call&& call) {
    std::shared_lock lock(closeMutex_);
    if (isClosing()) return false;
    std::forward<Call>(call)(number_);
    return true;
  }

  /// From any thread: refuses new operations at once and closes the
  /// descriptor on the reactor thread, which ends the waiting ones.
  void requestClose() noexcept;

  // Reactor thread only.
  boost::asio::posix::stream_descriptor& asio() noexcept { return descriptor_; }
  bool isOpenOnReactor() const noexcept { return descriptor_.is_open(); }
  void closeOnReactor() noexcept;

 private:
  int number_;
  bool isSocket_ = false;
  std::atomic<bool> closing_{false};
  std::shared_mutex closeMutex_;
  boost::asio::posix::stream_descriptor descriptor_;
};

/// One read, write or wait. The awaiting task holds it; reactor jobs and
/// waits hold it while they are pending.
class ReactorOperation : public platform::detail::CancellationHandlerNode,
                         public std::enable_shared_from_this<ReactorOperation> {
 public:
  enum class Attempt { finished, waitReadable, waitWritable };
  enum class Outcome { pending, succeeded, failed, cancelled, closed };

  /// `name` is the context of its errors ("read", "write", ...).
  explicit ReactorOperation(const char* name) noexcept;
  virtual ~ReactorOperation();
  ReactorOperation(const ReactorOperation&) = delete;
  ReactorOperation& operator=(const ReactorOperation&) = delete;

  // The awaiting side.

  /// Registers for cancellation of the current task and starts the
  /// operation on the reactor; false when the caller goes on at once.
  bool suspend(std::coroutine_handle<> caller);
  /// After the caller resumed: unregisters and returns normally on success,
  /// throws `CancellationError` or `IOError` otherwise.
  void finishAwaiting();
  void unregister() noexcept;

 protected:
  // The reactor side, implemented by each kind of operation.

  /// The descriptor waited on (created on the reactor thread if need be).
  virtual WatchedDescriptor& descriptor() = 0;
  /// Makes the system call; on failure sets `error_` and returns `finished`.
  virtual Attempt attempt() = 0;
  /// Runs on the reactor just before the caller is resumed.
  virtual void willFinish() noexcept {}

  int error_ = 0;

 private:
  void run() noexcept;
  void waitFor(Attempt readiness);
  void finish(Outcome outcome) noexcept;
  void cancelOnReactor() noexcept;
  static void taskCancelled(platform::detail::CancellationHandlerNode* node) noexcept;

  const char* name_;
  platform::detail::Resumption resumption_;
  platform::detail::TaskState* task_ = nullptr;  // registered with while set
  Outcome outcome_ = Outcome::pending;
  // Reactor thread only.
  boost::asio::cancellation_signal cancelSignal_;
  bool waiting_ = false;
  bool cancelRequested_ = false;
  bool finished_ = false;
};

/// Awaits one operation.
class ReactorAwaiter {
 public:
  explicit ReactorAwaiter(std::shared_ptr<ReactorOperation> operation) noexcept
      : operation_(std::move(operation)) {}
  ReactorAwaiter(const ReactorAwaiter&) = delete;
  ReactorAwaiter& operator=(const ReactorAwaiter&) = delete;
  ~ReactorAwaiter() { operation_->unregister(); }

  bool await_ready() const noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> caller) { return operation_->suspend(caller); }
  void await_resume() { operation_->finishAwaiting(); }

 private:
  std::shared_ptr<ReactorOperation> operation_;
};

}  // namespace platform::io::detail
