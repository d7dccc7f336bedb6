#include "Platform/IO/ThreadedLineReader.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "Concurrency/Pools.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/IO/IOError.hpp"

namespace platform::io {

namespace detail {

class ThreadedLineReaderState {
 public:
  /// A line, or in its place the length of a line that was too long.
  struct Item {
    std::string line;
    std::size_t tooLongLength = 0;
    bool tooLong = false;
  };

  /// The task waiting in `nextLine`.
  struct Waiter : platform::detail::CancellationHandlerNode {
    ThreadedLineReaderState* state = nullptr;
    platform::detail::Resumption resumption;
    bool cancelled = false;  // under the state's mutex
  };

  enum class Take { item, end, failed, closed, wait };

  ThreadedLineReaderState(FileDescriptor descriptor, std::size_t maximumLineLength, std::size_t readSize)
      : descriptor_(std::move(descriptor)), maximumLineLength_(maximumLineLength), readSize_(readSize) {
    if (readSize_ == 0) throw std::invalid_argument("ThreadedLineReader needs a read size above 0");
    if (!descriptor_.isValid()) throw IOError(EBADF, "adopt descriptor");
    const int flags = ::fcntl(descriptor_.get(), F_GETFL);
    if (flags < 0) throw IOError(errno, "fcntl(F_GETFL)");
    if ((flags & O_NONBLOCK) == 0 && ::fcntl(descriptor_.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
      throw IOError(errno, "fcntl(F_SETFL)");
    }
    wakeUp_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wakeUp_.isValid()) throw IOError(errno, "eventfd");
  }

  /// The reading thread.
  void run() noexcept {
    ::pthread_setname_np(::pthread_self(), "tovel-lines");
    // Between reads this thread only waits: the actor it resumes a task on
    // may use it for the jobs that arrive meanwhile as well.
    platform::detail::markThreadAsOnlyWaiting();
    auto buffer = std::make_unique_for_overwrite<char[]>(readSize_);
    std::vector<Item> produced;
    for (;;) {
      {
        // Read ahead by one buffer of untaken lines at most.
        std::unique_lock lock(mutex_);
        while (!closed_ && queuedBytes_ >= readSize_) {
          producerWaiting_ = true;
          room_.wait(lock);
        }
        producerWaiting_ = false;
        if (closed_) break;
      }
      pollfd entries[2] = {{descriptor_.get(), POLLIN, 0}, {wakeUp_.get(), POLLIN, 0}};
      if (::poll(entries, 2, -1) < 0) {
        if (errno == EINTR) continue;
        publish(produced, errno);
        break;
      }
      if (entries[1].revents != 0) break;  // closed
      const ssize_t count = ::read(descriptor_.get(), buffer.get(), readSize_);
      if (count < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        publish(produced, errno);
        break;
      }
      produced.clear();
      if (count == 0) {
        if (discarding_) {
          produced.push_back(Item{{}, discardedLength_, true});
        } else if (!partial_.empty()) {
          produced.push_back(Item{std::exchange(partial_, std::string())});
        }
        publish(produced, 0, /*atEnd=*/true);
        break;
      }
      split(buffer.get(), static_cast<std::size_t>(count), produced);
      if (!produced.empty()) publish(produced, 0);
    }
    descriptor_.reset();  // here, where no read can be running
  }

  /// From any thread.
  void close() noexcept {
    Waiter* waiting = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      closed_ = true;
      waiting = std::exchange(waiter_, nullptr);
    }
    room_.notify_all();
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeUp_.get(), &one, sizeof one);
    if (waiting != nullptr) waiting->resumption.resume();
  }

  /// The consumer's next outcome; `wait` when there is none yet.
  Take take(Item& item, int& error) {
    bool makeRoom = false;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return Take::closed;
      if (items_.empty()) {
        if (failure_ != 0) {
          error = failure_;
          return Take::failed;
        }
        return ended_ ? Take::end : Take::wait;
      }
      item = std::move(items_.front());
      items_.pop_front();
      queuedBytes_ -= item.line.size() + 1;
      makeRoom = producerWaiting_ && queuedBytes_ < readSize_;
    }
    if (makeRoom) room_.notify_one();
    return Take::item;
  }

  /// Registers `waiter` unless an outcome is there already or it was
  /// cancelled; whether it waits.
  bool beginWaiting(Waiter& waiter) {
    std::lock_guard lock(mutex_);
    if (waiter.cancelled || closed_ || !items_.empty() || ended_ || failure_ != 0) return false;
    waiter_ = &waiter;
    return true;
  }

  void cancelWaiting(Waiter& waiter) noexcept {
    bool wasWaiting = false;
    {
      std::lock_guard lock(mutex_);
      waiter.cancelled = true;
      wasWaiting = waiter_ == &waiter;
      if (wasWaiting) waiter_ = nullptr;
    }
    if (wasWaiting) waiter.resumption.resume();
  }

  /// The waiting coroutine is destroyed without having been resumed.
  void withdraw(const Waiter& waiter) noexcept {
    std::lock_guard lock(mutex_);
    if (waiter_ == &waiter) waiter_ = nullptr;
  }

  bool wasCancelled(const Waiter& waiter) {
    std::lock_guard lock(mutex_);
    return waiter.cancelled;
  }

 private:
  /// Splits freshly read bytes into lines, as `LineReader` does.
  void split(const char* data, std::size_t size, std::vector<Item>& out) {
    while (size > 0) {
      const auto* newline = static_cast<const char*>(std::memchr(data, '\n', size));
      const std::size_t segment = newline != nullptr ? static_cast<std::size_t>(newline - data) : size;
      if (!discarding_ && partial_.size() + segment > maximumLineLength_) {
        discarding_ = true;
        discardedLength_ = partial_.size();
        partial_ = std::string();  // gives its memory back
      }
      if (discarding_) {
        discardedLength_ += segment;
        if (newline != nullptr) {
          out.push_back(Item{{}, std::exchange(discardedLength_, 0), true});
          discarding_ = false;
        }
      } else if (newline == nullptr) {
        partial_.append(data, segment);
      } else if (partial_.empty()) {
        out.push_back(Item{std::string(data, segment)});
      } else {
        partial_.append(data, segment);
        out.push_back(Item{std::exchange(partial_, std::string())});
      }
      const std::size_t used = segment + (newline != nullptr ? 1 : 0);
      data += used;
      size -= used;
    }
  }

  /// Hands `produced` (and a failure or the end) to the consumer and wakes it.
  void publish(std::vector<Item>& produced, int failure, bool atEnd = false) noexcept {
    Waiter* waiting = nullptr;
    {
      std::lock_guard lock(mutex_);
      for (Item& item : produced) {
        queuedBytes_ += item.line.size() + 1;
        items_.push_back(std::move(item));
      }
      if (failure != 0) failure_ = failure;
      if (atEnd) ended_ = true;
      waiting = std::exchange(waiter_, nullptr);
    }
    produced.clear();
    // This thread has nothing else to do until the lines are taken: when the
    // waiting task's executor is free, the task runs here rather than on a
    // thread woken for it. Touches nothing of the waiter afterwards.
    if (waiting != nullptr) waiting->resumption.resumeHereIfIdle();
  }

  FileDescriptor descriptor_;
  FileDescriptor wakeUp_;
  const std::size_t maximumLineLength_;
  const std::size_t readSize_;
  // The reading thread only.
  std::string partial_;
  bool discarding_ = false;
  std::size_t discardedLength_ = 0;
  // Shared, under the mutex.
  std::mutex mutex_;
  std::condition_variable room_;
  std::deque<Item> items_;
  std::size_t queuedBytes_ = 0;
  bool producerWaiting_ = false;
  bool ended_ = false;
  int failure_ = 0;
  bool closed_ = false;
  Waiter* waiter_ = nullptr;
};

namespace {

class ThreadedLineWait {
 public:
  explicit ThreadedLineWait(ThreadedLineReaderState& state) noexcept {
    waiter_.state = &state;
    waiter_.invoke = &ThreadedLineWait::taskCancelled;
  }
  ThreadedLineWait(const ThreadedLineWait&) = delete;
  ThreadedLineWait& operator=(const ThreadedLineWait&) = delete;
  ~ThreadedLineWait() {
    unregister();
    waiter_.state->withdraw(waiter_);
  }

  bool await_ready() const noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> caller) {
    waiter_.resumption.capture(caller);
    if (platform::detail::TaskState* task = platform::detail::currentTask()) {
      if (!task->registerCancellationHandler(waiter_)) return false;  // cancelled already
      task_ = task;
    }
    if (!waiter_.state->beginWaiting(waiter_)) return false;
    return waiter_.resumption.arm();
  }
  void await_resume() {
    const bool registered = task_ != nullptr;
    unregister();
    if (waiter_.state->wasCancelled(waiter_) || (!registered && platform::isCurrentTaskCancelled())) {
      throw CancellationError();
    }
  }

 private:
  void unregister() noexcept {
    if (task_ != nullptr) std::exchange(task_, nullptr)->unregisterCancellationHandler(waiter_);
  }
  static void taskCancelled(platform::detail::CancellationHandlerNode* node) noexcept {
    auto* waiter = static_cast<ThreadedLineReaderState::Waiter*>(node);
    waiter->state->cancelWaiting(*waiter);
  }

  ThreadedLineReaderState::Waiter waiter_;
  platform::detail::TaskState* task_ = nullptr;
};

}  // namespace

}  // namespace detail

ThreadedLineReader::ThreadedLineReader(FileDescriptor descriptor, std::size_t maximumLineLength, std::size_t readSize)
    : maximumLineLength_(maximumLineLength),
      state_(std::make_shared<detail::ThreadedLineReaderState>(std::move(descriptor), maximumLineLength, readSize)) {
  thread_ = std::thread([state = state_] { state->run(); });
}

ThreadedLineReader::~ThreadedLineReader() {
  close();
  if (!thread_.joinable()) return;
  // The task that read the last line may have run on the reading thread
  // itself and end there: that thread leaves as soon as this returns.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void ThreadedLineReader::close() noexcept { state_->close(); }

Async<std::optional<std::string>> ThreadedLineReader::nextLine() {
  using Take = detail::ThreadedLineReaderState::Take;
  for (;;) {
    detail::ThreadedLineReaderState::Item item;
    int error = 0;
    switch (state_->take(item, error)) {
      case Take::item:
        if (item.tooLong) throw LineTooLongError(item.tooLongLength, maximumLineLength_);
        co_return std::move(item.line);
      case Take::end:
        co_return std::nullopt;
      case Take::failed:
        throw IOError(error, "read");
      case Take::closed:
        throw IOError(EBADF, "read");
      case Take::wait:
        break;
    }
    detail::ThreadedLineWait wait(*state_);
    co_await wait;
  }
}

}  // namespace platform::io
