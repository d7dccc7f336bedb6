/*
 * Reads and writes a non-blocking descriptor from coroutines. Each call first tries the system
 * call on the calling thread, under the lock that holds off a close, and ends there unless the
 * descriptor would block. In that case a TransferOperation takes the same buffer to the reactor
 * thread and runs the same helper again after each wait, until it is done or fails. The buffer is
 * pointed to, not copied, so it must stay valid until the awaited call ends.
 */
#include "Platform/IO/AsyncFileDescriptor.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "IO/ReactorOperation.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/IO/IOError.hpp"
#include "Platform/IO/Sigpipe.hpp"

namespace platform::io {

namespace {

// Only wouldBlock leads to a wait on the reactor; the other two end the transfer.
enum class Step { done, wouldBlock, failed };

/// One non-blocking read: `count` bytes (0 at end of file), or `error`.
Step readOnce(int number, std::byte* data, std::size_t size, std::size_t& count, int& error) noexcept {
  for (;;) {
    const ssize_t result = ::read(number, data, size);
    if (result >= 0) {
      count = static_cast<std::size_t>(result);
      return Step::done;
    }
    // A signal came before any byte was read, so the call is simply made again.
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Step::wouldBlock;
    error = errno;
    return Step::failed;
  }
}

/// Writes without blocking until all of `size` is written (`transferred`
/// counts on), the descriptor is full, or a write fails (`error`).
Step writeSome(int number, bool isSocket, const std::byte* data, std::size_t size, std::size_t& transferred,
               int& error) noexcept {
  // Sockets are written with MSG_NOSIGNAL; pipes on a thread that blocks
  // SIGPIPE (see Sigpipe.hpp).
  if (!isSocket) blockSigpipeOnThisThread();
  while (transferred < size) {
    const std::size_t left = size - transferred;
    const ssize_t result = isSocket ? ::send(number, data + transferred, left, MSG_NOSIGNAL)
                                    : ::write(number, data + transferred, left);
    if (result > 0) {
      // A short write moves the start forward. With size 10 and 4 bytes taken, the next call
      // offers 6 bytes from offset 4; if that one would block, transferred stays 4 and a later
      // attempt goes on from there.
      transferred += static_cast<std::size_t>(result);
      continue;
    }
    // The test for 0 comes first because errno has a meaning only after a negative result.
    if (result == 0 || errno == EAGAIN || errno == EWOULDBLOCK) return Step::wouldBlock;
    if (errno == EINTR) continue;
    error = errno;
    // The failed pipe write also raised SIGPIPE, which stays pending while blocked. error was
    // copied before this call, which could change errno.
    if (error == EPIPE && !isSocket) discardRaisedSigpipe();
    return Step::failed;
  }
  return Step::done;
}

class TransferOperation final : public detail::ReactorOperation {
 public:
  enum class Direction { read, write };

  /// `transferred`: bytes of a write already written.
  TransferOperation(std::shared_ptr<detail::WatchedDescriptor> watched, Direction direction, std::byte* data,
                    std::size_t size, std::size_t transferred = 0) noexcept
      : ReactorOperation(direction == Direction::read ? "read" : "write"),
        watched_(std::move(watched)),
        direction_(direction),
        data_(data),
        size_(size),
        transferred_(transferred) {}

  std::size_t transferred() const noexcept { return transferred_; }

 protected:
  detail::WatchedDescriptor& descriptor() override { return *watched_; }

  Attempt attempt() override {
    const Step step = direction_ == Direction::read
                          ? readOnce(watched_->number(), data_, size_, transferred_, error_)
                          : writeSome(watched_->number(), watched_->isSocket(), data_, size_, transferred_, error_);
    // Success and failure both count as finished; run() tells them apart by error_, which is still
    // 0 after a success.
    if (step != Step::wouldBlock) return Attempt::finished;
    return direction_ == Direction::read ? Attempt::waitReadable : Attempt::waitWritable;
  }

 private:
  std::shared_ptr<detail::WatchedDescriptor> watched_;
  Direction direction_;
  std::byte* data_;
  std::size_t size_;
  // For a write this counts on across attempts, starting from what the calling thread already
  // wrote; for a read the one successful call sets it.
  std::size_t transferred_;
};

}  // namespace

AsyncFileDescriptor::AsyncFileDescriptor() noexcept = default;

AsyncFileDescriptor::AsyncFileDescriptor(FileDescriptor descriptor)
    : watched_(std::make_shared<detail::WatchedDescriptor>(std::move(descriptor))) {}

AsyncFileDescriptor::AsyncFileDescriptor(AsyncFileDescriptor&&) noexcept = default;

AsyncFileDescriptor& AsyncFileDescriptor::operator=(AsyncFileDescriptor&& other) noexcept {
  if (this != &other) {
    // Dropping the pointer would not be enough: a pending operation shares the WatchedDescriptor
    // and would keep it open and waiting.
    close();
    watched_ = std::move(other.watched_);
  }
  return *this;
}

AsyncFileDescriptor::~AsyncFileDescriptor() { close(); }

void AsyncFileDescriptor::close() noexcept {
  if (watched_) watched_->requestClose();
}

bool AsyncFileDescriptor::isOpen() const noexcept { return watched_ && !watched_->isClosing(); }

int AsyncFileDescriptor::nativeHandle() const noexcept { return isOpen() ? watched_->number() : -1; }

// Reads and writes first try on the calling thread; only when the
// descriptor is not ready do they wait on the reactor.

Async<std::size_t> AsyncFileDescriptor::read(std::span<std::byte> buffer) {
  if (buffer.empty()) throw std::invalid_argument("AsyncFileDescriptor::read needs a buffer that is not empty");
  checkCancellation();
  Step step = Step::failed;
  std::size_t count = 0;
  int error = 0;
  // False without a descriptor (default-constructed) or once a close was requested. The lambda did
  // not run then, so step, count and error still hold their initial values.
  const bool open = watched_ && watched_->withOpenNumber([&](int number) {
    step = readOnce(number, buffer.data(), buffer.size(), count, error);
  });
  if (!open) throw IOError(EBADF, "read");
  if (step == Step::done) co_return count;
  if (step == Step::failed) throw IOError(error, "read");
  // The operation shares watched_, so the descriptor object outlives this one if it is destroyed
  // during the wait.
  auto operation = std::make_shared<TransferOperation>(watched_, TransferOperation::Direction::read,
                                                       buffer.data(), buffer.size());
  detail::ReactorAwaiter awaiter(operation);
  co_await awaiter;
  co_return operation->transferred();
}

Async<void> AsyncFileDescriptor::writeAll(std::span<const std::byte> bytes) {
  checkCancellation();
  Step step = Step::failed;
  std::size_t written = 0;
  int error = 0;
  // Empty input makes no write call: the loop in writeSome ends at once with done, so only a
  // closed descriptor is reported.
  const bool open = watched_ && watched_->withOpenNumber([&](int number) {
    step = writeSome(number, watched_->isSocket(), bytes.data(), bytes.size(), written, error);
  });
  if (!open) throw IOError(EBADF, "write");
  if (step == Step::done) co_return;
  if (step == Step::failed) throw IOError(error, "write");
  // The operation only reads through this pointer.
  auto operation = std::make_shared<TransferOperation>(watched_, TransferOperation::Direction::write,
                                                       const_cast<std::byte*>(bytes.data()), bytes.size(), written);
  detail::ReactorAwaiter awaiter(operation);
  co_await awaiter;
}

}  // namespace platform::io
