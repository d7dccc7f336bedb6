/*
 * Reads from and writes to a file descriptor as coroutines. Each transfer is packed into an
 * operation that the coroutine awaits; the operation tries the system call and, when the
 * descriptor is not ready, reports which readiness to wait for before it is attempted again. The
 * descriptor is shared between the owner object and its running operations.
 */
#include "Platform/IO/AsyncFileDescriptor.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "IO/ReactorOperation.hpp"
#include "Platform/IO/IOError.hpp"

namespace platform::io {

namespace {

// Writes run on the reactor thread, which keeps SIGPIPE blocked: a write to a
// pipe or socket whose reader is gone then fails with EPIPE, and the signal
// the kernel sends to the writing thread stays pending there until it is
// taken away below. The rest of the process keeps its own disposition.
void blockSigpipeOnThisThread() noexcept {
  // The signal mask belongs to a thread, so the flag does too; later writes on the same thread
  // skip the system call.
  thread_local bool blocked = false;
  if (blocked) return;
  sigset_t set;
  ::sigemptyset(&set);
  ::sigaddset(&set, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  blocked = true;
}

void discardPendingSigpipe() noexcept {
  sigset_t set;
  ::sigemptyset(&set);
  ::sigaddset(&set, SIGPIPE);
  // A zero timeout makes sigtimedwait poll, so it fails at once when nothing is pending. Just an
  // interrupted call is repeated.
  const timespec noWait{};
  while (::sigtimedwait(&set, nullptr, &noWait) < 0 && errno == EINTR) {
  }
}

class TransferOperation final : public detail::ReactorOperation {
 public:
  enum class Direction { read, write };

  TransferOperation(std::shared_ptr<detail::WatchedDescriptor> watched, Direction direction, std::byte* data,
                    std::size_t size) noexcept
      : ReactorOperation(direction == Direction::read ? "read" : "write"),
        watched_(std::move(watched)),
        direction_(direction),
        data_(data),
        size_(size) {}

  std::size_t transferred() const noexcept { return transferred_; }

 protected:
  detail::WatchedDescriptor& descriptor() override { return *watched_; }

  Attempt attempt() override { return direction_ == Direction::read ? attemptRead() : attemptWrite(); }

 private:
  // Finishes after one successful read, so the count may be smaller than the buffer; 0 means end
  // of file.
  Attempt attemptRead() noexcept {
    for (;;) {
      const ssize_t count = ::read(watched_->number(), data_, size_);
      if (count >= 0) {
        transferred_ = static_cast<std::size_t>(count);
        return Attempt::finished;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return Attempt::waitReadable;
      error_ = errno;
      return Attempt::finished;
    }
  }

  // transferred_ survives between attempts. If 4 of 10 bytes are accepted and the next call would
  // block, the following attempt writes the remaining 6 from offset 4.
  Attempt attemptWrite() noexcept {
    blockSigpipeOnThisThread();
    while (transferred_ < size_) {
      const ssize_t count = ::write(watched_->number(), data_ + transferred_, size_ - transferred_);
      if (count > 0) {
        transferred_ += static_cast<std::size_t>(count);
        continue;
      }
      // count is tested before errno, because errno has a meaning just after a call that returned
      // -1.
      if (count == 0 || errno == EAGAIN || errno == EWOULDBLOCK) return Attempt::waitWritable;
      if (errno == EINTR) continue;
      error_ = errno;
      if (error_ == EPIPE) discardPendingSigpipe();
      return Attempt::finished;
    }
    return Attempt::finished;
  }

  // Shared ownership keeps the watched descriptor alive for the operation even when the
  // AsyncFileDescriptor is destroyed first.
  std::shared_ptr<detail::WatchedDescriptor> watched_;
  Direction direction_;
  std::byte* data_;
  std::size_t size_;
  std::size_t transferred_ = 0;
};

}  // namespace

AsyncFileDescriptor::AsyncFileDescriptor() noexcept = default;

AsyncFileDescriptor::AsyncFileDescriptor(FileDescriptor descriptor)
    : watched_(std::make_shared<detail::WatchedDescriptor>(std::move(descriptor))) {}

AsyncFileDescriptor::AsyncFileDescriptor(AsyncFileDescriptor&&) noexcept = default;

AsyncFileDescriptor& AsyncFileDescriptor::operator=(AsyncFileDescriptor&& other) noexcept {
  // Without this test a self-move would close the descriptor it is meant to keep.
  if (this != &other) {
    close();
    watched_ = std::move(other.watched_);
  }
  return *this;
}

AsyncFileDescriptor::~AsyncFileDescriptor() { close(); }

// watched_ stays set, and isOpen turns false through isClosing. The destructor calls this again
// after an explicit close, so requestClose can run more than once.
void AsyncFileDescriptor::close() noexcept {
  if (watched_) watched_->requestClose();
}

bool AsyncFileDescriptor::isOpen() const noexcept { return watched_ && !watched_->isClosing(); }

int AsyncFileDescriptor::nativeHandle() const noexcept { return isOpen() ? watched_->number() : -1; }

// The buffer is not copied and must stay valid until the read has finished. An empty one is
// refused, since its result of 0 would look like end of file.
Async<std::size_t> AsyncFileDescriptor::read(std::span<std::byte> buffer) {
  if (buffer.empty()) throw std::invalid_argument("AsyncFileDescriptor::read needs a buffer that is not empty");
  if (!isOpen()) throw IOError(EBADF, "read");
  auto operation = std::make_shared<TransferOperation>(watched_, TransferOperation::Direction::read,
                                                       buffer.data(), buffer.size());
  detail::ReactorAwaiter awaiter(operation);
  co_await awaiter;
  co_return operation->transferred();
}

Async<void> AsyncFileDescriptor::writeAll(std::span<const std::byte> bytes) {
  // Tested before the empty case, so writing nothing to a closed descriptor still fails with
  // EBADF.
  if (!isOpen()) throw IOError(EBADF, "write");
  if (bytes.empty()) co_return;
  // The operation only reads through this pointer.
  auto operation = std::make_shared<TransferOperation>(watched_, TransferOperation::Direction::write,
                                                       const_cast<std::byte*>(bytes.data()), bytes.size());
  detail::ReactorAwaiter awaiter(operation);
  co_await awaiter;
}

}  // namespace platform::io
