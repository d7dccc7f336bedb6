#include "Platform/Process/FileHandle.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "Platform/Concurrency/Continuation.hpp"
#include "Platform/Diagnostics.hpp"
#include "Platform/Values/Error.hpp"
#include "Platform/IO/AsyncFileDescriptor.hpp"
#include "Platform/IO/IOError.hpp"
#include "Platform/IO/Sigpipe.hpp"

namespace platform {

struct FileHandle::Watch {
  Watch(ReadabilityHandler h, std::uint64_t n) : handler(std::move(h)), installation(n) {}
  ReadabilityHandler handler;
  std::uint64_t installation;
  std::optional<Task<void>> task;
  // Touched by the watcher and, inside its handler calls, by `availableData`
  // on the same thread; guarded by the handle's mutex all the same.
  Data pending;
  bool atEnd = false;
  int failure = 0;         // errno of a failed read that ended the watch
  bool endTaken = false;   // `availableData` returned the end
  bool dataTaken = false;  // the handler read during its current call
  // The watch this one replaced. Its watcher may be inside a read when it is
  // replaced, and the bytes that read returns come before anything this
  // watcher could read, so this one starts reading only once that one has
  // stopped (and handed them over).
  std::shared_ptr<Watch> predecessor;
  bool stopped = false;
  std::vector<CheckedContinuation<void>> stopWaiters;
};

namespace {

constexpr std::size_t readSize = 64 * 1024;

// The handle whose handler this thread is running, for `availableData`.
thread_local const void* deliveringHandle = nullptr;
// The watch whose handler this thread is running: the handler reads what
// that watch took, also after another handler replaced it.
thread_local void* deliveringWatch = nullptr;

class DeliveryScope {
 public:
  DeliveryScope(const void* handle, void* watch) noexcept
      : saved_(std::exchange(deliveringHandle, handle)), savedWatch_(std::exchange(deliveringWatch, watch)) {}
  ~DeliveryScope() {
    deliveringHandle = saved_;
    deliveringWatch = savedWatch_;
  }
  DeliveryScope(const DeliveryScope&) = delete;
  DeliveryScope& operator=(const DeliveryScope&) = delete;

 private:
  const void* saved_;
  void* savedWatch_;
};

/// One read(2) of at least one byte (0 at the end of file), waiting with
/// poll(2) when the descriptor is non-blocking and empty.
std::size_t readSome(int descriptor, std::uint8_t* buffer, std::size_t size) {
  for (;;) {
    const ssize_t count = ::read(descriptor, buffer, size);
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd entry{descriptor, POLLIN, 0};
      if (::poll(&entry, 1, -1) < 0 && errno != EINTR) throw Error::posix(errno);
      continue;
    }
    throw Error::posix(errno);
  }
}

}  // namespace

std::shared_ptr<FileHandle> FileHandle::make(io::FileDescriptor descriptor) {
  return std::make_shared<FileHandle>(std::move(descriptor));
}

std::shared_ptr<FileHandle> FileHandle::nullDevice() {
  const int number = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (number < 0) throw Error::posix(errno);
  return make(io::FileDescriptor(number));
}

FileHandle::FileHandle(io::FileDescriptor descriptor) : descriptor_(std::move(descriptor)) {}

FileHandle::~FileHandle() = default;  // a running watch keeps the handle alive

int FileHandle::fileDescriptor() const {
  std::lock_guard lock(mutex_);
  return descriptor_.get();
}

void FileHandle::close() {
  std::shared_ptr<Watch> watch;
  int number = -1;
  {
    std::lock_guard lock(mutex_);
    watch = std::move(watch_);
    number = descriptor_.release();
  }
  if (watch && watch->task) watch->task->cancel();
  if (number >= 0 && ::close(number) != 0 && errno != EINTR) throw Error::posix(errno);
}

io::FileDescriptor FileHandle::takeDescriptor() {
  std::shared_ptr<Watch> watch;
  io::FileDescriptor descriptor;
  {
    std::lock_guard lock(mutex_);
    watch = std::move(watch_);
    descriptor = std::move(descriptor_);
  }
  if (watch && watch->task) watch->task->cancel();
  return descriptor;
}

Data FileHandle::availableData() {
  int number = -1;
  {
    std::lock_guard lock(mutex_);
    if (deliveringHandle == this && deliveringWatch != nullptr) {
      Watch& watch = *static_cast<Watch*>(deliveringWatch);
      watch.dataTaken = true;
      if (!watch.pending.empty()) return std::exchange(watch.pending, Data());
      if (watch.atEnd) {
        watch.endTaken = true;
        if (watch.failure != 0) throw Error::posix(watch.failure);
        return Data();
      }
    }
    number = descriptor_.get();
  }
  if (number < 0) throw Error::posix(EBADF);
  std::vector<std::uint8_t> buffer(readSize);
  buffer.resize(readSome(number, buffer.data(), buffer.size()));
  return Data(std::move(buffer));
}

Data FileHandle::readDataToEndOfFile() {
  Data all;
  for (;;) {
    Data chunk = availableData();
    if (chunk.empty()) return all;
    all.append(chunk.bytes());
  }
}

void FileHandle::write(std::span<const std::uint8_t> bytes) {
  const int number = fileDescriptor();
  if (number < 0) throw Error::posix(EBADF);
  io::blockSigpipeOnThisThread();  // EPIPE instead of the signal
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count = ::write(number, bytes.data() + written, bytes.size() - written);
    if (count >= 0) {
      written += static_cast<std::size_t>(count);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd entry{number, POLLOUT, 0};
      if (::poll(&entry, 1, -1) < 0 && errno != EINTR) throw Error::posix(errno);
      continue;
    }
    const int error = errno;
    if (error == EPIPE) io::discardRaisedSigpipe();
    throw Error::posix(error);
  }
}

std::uint64_t FileHandle::setReadabilityHandler(ReadabilityHandler handler) {
  std::shared_ptr<Watch> previous;
  std::shared_ptr<Watch> next;
  std::uint64_t installation = 0;
  {
    std::lock_guard lock(mutex_);
    previous = std::move(watch_);
    if (handler) installation = ++installations_;
    if (handler && descriptor_) {
      next = std::make_shared<Watch>(std::move(handler), installation);
      next->predecessor = previous;
      watch_ = next;
    }
  }
  if (previous && previous->task) previous->task->cancel();
  if (next) startWatch(next);
  return installation;
}

void FileHandle::removeReadabilityHandler(std::uint64_t installation) {
  std::shared_ptr<Watch> removed;
  {
    std::lock_guard lock(mutex_);
    if (!watch_ || watch_->installation != installation) return;
    removed = std::move(watch_);
  }
  if (removed->task) removed->task->cancel();
}

bool FileHandle::hasReadabilityHandler() const {
  std::lock_guard lock(mutex_);
  return watch_ != nullptr;
}

void FileHandle::startWatch(const std::shared_ptr<Watch>& watch) {
  // The watcher reads a duplicate of the descriptor, so that closing the
  // handle never pulls the number from under a read in progress.
  Task<void> task = Task<void>::detached(
      [self = shared_from_this(), watch]() -> Async<void> { return self->watchLoop(watch); },
      TaskOptions().withName("file handle readability"));
  std::lock_guard lock(mutex_);
  if (watch_ == watch) {
    watch->task.emplace(std::move(task));
  } else {
    task.cancel();  // replaced or closed meanwhile
  }
}

struct FileHandle::WatchAccess {
  /// Marks a watcher stopped when its loop ends, however it ends, and wakes
  /// the watcher that waits for it.
  class Stop {
   public:
    Stop(FileHandle& handle, std::shared_ptr<Watch> watch) : handle_(handle), watch_(std::move(watch)) {}
    ~Stop() {
      std::vector<CheckedContinuation<void>> waiters;
      {
        std::lock_guard lock(handle_.mutex_);
        handle_.handOverLocked(*watch_);
        watch_->stopped = true;
        waiters = std::move(watch_->stopWaiters);
        watch_->predecessor.reset();
      }
      for (auto& waiter : waiters) waiter.resume();
    }
    Stop(const Stop&) = delete;
    Stop& operator=(const Stop&) = delete;

   private:
    FileHandle& handle_;
    std::shared_ptr<Watch> watch_;
  };

  /// Waits until the watcher that `watch` replaced has stopped.
  static Async<void> awaitPredecessor(std::mutex& mutex, std::shared_ptr<Watch> watch) {
    std::shared_ptr<Watch> predecessor;
    {
      std::lock_guard lock(mutex);
      predecessor = watch->predecessor;
    }
    if (!predecessor) co_return;
    auto setUp = [&mutex, &predecessor](CheckedContinuation<void> continuation) {
      bool stopped = false;
      {
        std::lock_guard lock(mutex);
        stopped = predecessor->stopped;
        if (!stopped) predecessor->stopWaiters.push_back(continuation);
      }
      if (stopped) continuation.resume();
    };
    auto wait = withCheckedContinuation<void>(std::move(setUp));
    co_await wait;
    std::lock_guard lock(mutex);
    watch->predecessor.reset();
  }
};

Async<void> FileHandle::watchLoop(std::shared_ptr<Watch> watch) {
  WatchAccess::Stop stop(*this, watch);
  auto predecessorStopped = WatchAccess::awaitPredecessor(mutex_, watch);
  co_await std::move(predecessorStopped);
  // Bytes a replaced watcher took from the pipe go to the handler first.
  {
    bool handedOver = false;
    {
      std::lock_guard lock(mutex_);
      if (watch_ != watch) co_return;
      handedOver = !watch->pending.empty();
    }
    if (handedOver && !deliver(watch)) co_return;
  }
  int duplicate = -1;
  {
    std::lock_guard lock(mutex_);
    if (watch_ != watch || !descriptor_) co_return;
    duplicate = ::fcntl(descriptor_.get(), F_DUPFD_CLOEXEC, 0);
  }
  if (duplicate < 0) {
    std::lock_guard lock(mutex_);
    watch->atEnd = true;
    watch->failure = errno;
  } else {
    io::AsyncFileDescriptor channel(io::FileDescriptor{duplicate});
    std::vector<std::byte> buffer(readSize);
    for (;;) {
      std::size_t count = 0;
      int failure = 0;
      try {
        count = co_await channel.read(buffer);
      } catch (const CancellationError&) {
        co_return;  // replaced, removed or closed
      } catch (const io::IOError& error) {
        failure = error.errnoValue();
      }
      {
        std::lock_guard lock(mutex_);
        if (watch_ != watch) {
          // Replaced while this read ran: what it took goes to the handler
          // that replaced this one when this watcher stops.
          if (count > 0) watch->pending.append(std::span(reinterpret_cast<const std::uint8_t*>(buffer.data()), count));
          co_return;
        }
        if (count > 0) {
          watch->pending.append(std::span(reinterpret_cast<const std::uint8_t*>(buffer.data()), count));
        } else {
          watch->atEnd = true;
          watch->failure = failure;
        }
      }
      if (count == 0) break;
      if (!deliver(watch)) co_return;
    }
  }
  // The end: called until the handler has taken it, or once when it does not read.
  for (;;) {
    if (!deliver(watch)) co_return;
    std::lock_guard lock(mutex_);
    if (watch->endTaken || !watch->dataTaken) break;
  }
  std::lock_guard lock(mutex_);
  if (watch_ == watch) watch_.reset();
}

void FileHandle::handOverLocked(Watch& watch) {
  // What a replaced watcher took and its handler left goes to the watcher
  // that replaced it, ahead of anything that one holds; that one has read
  // nothing yet, because it waits for this one to stop.
  if (watch.pending.empty() || !watch_ || watch_.get() == &watch) return;
  Data taken = std::exchange(watch.pending, Data());
  taken.append(watch_->pending.bytes());
  watch_->pending = std::move(taken);
}

bool FileHandle::deliver(const std::shared_ptr<Watch>& watch) {
  {
    std::lock_guard lock(mutex_);
    if (watch_ != watch) return false;
    watch->dataTaken = false;
  }
  DeliveryScope scope(this, watch.get());
  try {
    watch->handler(*this);
  } catch (...) {
    reportError("A file handle's readability handler threw; watching stops");
    std::lock_guard lock(mutex_);
    if (watch_ == watch) watch_.reset();
    return false;
  }
  return true;
}

std::shared_ptr<Pipe> Pipe::make() {
  io::PipeEnds ends = io::makePipe();
  return std::make_shared<Pipe>(FileHandle::make(std::move(ends.readEnd)), FileHandle::make(std::move(ends.writeEnd)));
}

}  // namespace platform
