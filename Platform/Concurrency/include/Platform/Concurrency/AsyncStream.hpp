#pragma once
// Asynchronous streams: sequences fed through a continuation.
//
//   platform::AsyncStream<int> numbers([](platform::AsyncStream<int>::Continuation c) {
//     c.yield(1);
//     c.yield(2);
//     c.finish();
//   });
//   auto iterator = numbers.makeAsyncIterator();
//   for (;;) {
//     std::optional<int> n = co_await iterator.next();
//     if (!n) break;
//     use(*n);
//   }
//
// or `auto [stream, continuation] = AsyncStream<int>::makeStream();`.
//
// The continuation may be used from any thread; `yield` never blocks and
// tells whether the element was enqueued, dropped by the buffering policy or
// refused because the stream has terminated. Elements buffered before
// `finish` are still delivered, then the end (or, for `AsyncThrowingStream`,
// the error given to `finish`, thrown once). One consumer, elements in yield
// order.
//
// The stream terminates once: when the producer finishes it (reason
// `finished`), when the last copy of the continuation is dropped (also
// `finished`, so a consumer never waits forever), or when the consumer goes
// away: its task is cancelled (it gets the end, buffered elements are
// discarded) or the stream and all its iterators are dropped (reason
// `cancelled`). The one `onTermination` handler runs then, once, on the
// thread that ended the stream, and is released afterwards; a handler set
// after the stream has terminated runs at once.

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "Platform/Concurrency/AsyncSequence.hpp"
#include "Platform/Concurrency/Async.hpp"
#include "Platform/Concurrency/Task.hpp"

namespace platform {

/// How many elements a stream keeps while nobody takes them.
struct StreamBufferingPolicy {
  enum class Kind { unbounded, bufferingOldest, bufferingNewest };
  Kind kind = Kind::unbounded;
  std::size_t limit = 0;

  /// Keeps every element.
  static constexpr StreamBufferingPolicy unbounded() noexcept { return {}; }
  /// Keeps the first `limit` elements; later ones are dropped while full.
  static constexpr StreamBufferingPolicy bufferingOldest(std::size_t limit) noexcept {
    return {Kind::bufferingOldest, limit};
  }
  /// Keeps the last `limit` elements; the oldest is dropped while full.
  static constexpr StreamBufferingPolicy bufferingNewest(std::size_t limit) noexcept {
    return {Kind::bufferingNewest, limit};
  }
};

/// What became of a yielded element.
template <class T>
struct YieldResult {
  enum class Kind { enqueued, dropped, terminated };
  Kind kind = Kind::terminated;
  /// For `enqueued`: the room left in the buffer (the largest `size_t` for
  /// an unbounded stream).
  std::size_t remaining = 0;
  /// For `dropped`: the element that was dropped (the new one, or the oldest
  /// buffered one under `bufferingNewest`).
  std::optional<T> droppedElement;
};

/// Why a non-throwing stream ended.
enum class StreamTermination { finished, cancelled };

/// Why a throwing stream ended; `error` is set when it was finished with one.
struct ThrowingStreamTermination {
  enum class Kind { finished, cancelled };
  Kind kind = Kind::finished;
  std::exception_ptr error;
};

namespace detail {

[[noreturn]] void streamHasSecondConsumer();

template <class T, bool Throwing>
class StreamCore {
 public:
  using Termination = std::conditional_t<Throwing, ThrowingStreamTermination, StreamTermination>;
  using Handler = std::function<void(Termination)>;

  struct Waiter {
    Resumption resumption;
    std::optional<T> element;
    std::exception_ptr error;
  };

  explicit StreamCore(StreamBufferingPolicy policy) noexcept : policy_(policy) {}

  YieldResult<T> yield(T element) {
    using Kind = typename YieldResult<T>::Kind;
    std::unique_lock lock(mutex_);
    if (terminated_) return YieldResult<T>{Kind::terminated, 0, std::nullopt};
    if (waiter_ != nullptr) {
      Waiter* waiter = std::exchange(waiter_, nullptr);
      waiter->element.emplace(std::move(element));
      const std::size_t remaining = roomLeft();
      lock.unlock();
      waiter->resumption.resume();
      return YieldResult<T>{Kind::enqueued, remaining, std::nullopt};
    }
    switch (policy_.kind) {
      case StreamBufferingPolicy::Kind::unbounded:
        break;
      case StreamBufferingPolicy::Kind::bufferingOldest:
        if (buffer_.size() >= policy_.limit) {
          return YieldResult<T>{Kind::dropped, 0, std::move(element)};
        }
        break;
      case StreamBufferingPolicy::Kind::bufferingNewest:
        if (policy_.limit == 0) return YieldResult<T>{Kind::dropped, 0, std::move(element)};
        if (buffer_.size() >= policy_.limit) {
          YieldResult<T> result{Kind::dropped, 0, std::move(buffer_.front())};
          buffer_.pop_front();
          buffer_.push_back(std::move(element));
          return result;
        }
        break;
    }
    buffer_.push_back(std::move(element));
    return YieldResult<T>{Kind::enqueued, roomLeft(), std::nullopt};
  }

  /// The producer's end (also when its last continuation is dropped).
  void finish(std::exception_ptr error) {
    Handler handler;
    Termination reason{};
    Waiter* waiter = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (terminated_) return;
      terminated_ = true;
      if constexpr (Throwing) {
        reason = Termination{ThrowingStreamTermination::Kind::finished, error};
        pendingError_ = std::move(error);
      } else {
        reason = StreamTermination::finished;
      }
      reason_ = reason;
      handler = std::exchange(onTermination_, nullptr);
      if (waiter_ != nullptr) {  // a waiting consumer means the buffer is empty
        waiter = std::exchange(waiter_, nullptr);
        waiter->error = std::exchange(pendingError_, nullptr);
      }
    }
    if (handler) handler(reason);
    if (waiter != nullptr) waiter->resumption.resume();
  }

  /// The consumer's end: its task was cancelled or it dropped the stream.
  void cancel() {
    Handler handler;
    std::deque<T> discarded;
    Waiter* waiter = nullptr;
    {
      std::lock_guard lock(mutex_);
      discarded.swap(buffer_);
      pendingError_ = nullptr;
      waiter = std::exchange(waiter_, nullptr);
      if (!terminated_) {
        terminated_ = true;
        reason_ = cancelledReason();
        handler = std::exchange(onTermination_, nullptr);
      }
    }
    if (handler) handler(cancelledReason());
    if (waiter != nullptr) waiter->resumption.resume();
  }

  void setOnTermination(Handler handler) {
    std::optional<Termination> alreadyEnded;
    {
      std::lock_guard lock(mutex_);
      if (terminated_) {
        alreadyEnded = reason_;
      } else {
        std::swap(onTermination_, handler);
      }
    }
    if (alreadyEnded && handler) handler(*alreadyEnded);
  }

  /// True when the consumer's outcome is decided (`waiter.element` set, or
  /// the end, or `waiter.error`); otherwise registers `waiter` when `wait`.
  bool take(Waiter& waiter, bool wait) {
    std::lock_guard lock(mutex_);
    if (!buffer_.empty()) {
      waiter.element.emplace(std::move(buffer_.front()));
      buffer_.pop_front();
      return true;
    }
    if (terminated_) {
      waiter.error = std::exchange(pendingError_, nullptr);
      return true;
    }
    if (!wait) return false;
    if (waiter_ != nullptr) streamHasSecondConsumer();
    waiter_ = &waiter;
    return false;
  }

 private:
  std::size_t roomLeft() const noexcept {
    if (policy_.kind == StreamBufferingPolicy::Kind::unbounded) {
      return std::numeric_limits<std::size_t>::max();
    }
    return policy_.limit - buffer_.size();
  }
  static Termination cancelledReason() noexcept {
    if constexpr (Throwing) {
      return Termination{ThrowingStreamTermination::Kind::cancelled, nullptr};
    } else {
      return StreamTermination::cancelled;
    }
  }

  std::mutex mutex_;
  StreamBufferingPolicy policy_;
  std::deque<T> buffer_;
  bool terminated_ = false;
  std::optional<Termination> reason_;
  std::exception_ptr pendingError_;
  Waiter* waiter_ = nullptr;
  Handler onTermination_;
};

// The producer side: its last copy going away finishes the stream.
template <class Core>
struct StreamProducer {
  explicit StreamProducer(std::shared_ptr<Core> c) noexcept : core(std::move(c)) {}
  StreamProducer(const StreamProducer&) = delete;
  StreamProducer& operator=(const StreamProducer&) = delete;
  ~StreamProducer() { core->finish(nullptr); }
  const std::shared_ptr<Core> core;
};

// The consumer side: its last copy going away cancels the stream.
template <class Core>
struct StreamConsumer {
  explicit StreamConsumer(std::shared_ptr<Core> c) noexcept : core(std::move(c)) {}
  StreamConsumer(const StreamConsumer&) = delete;
  StreamConsumer& operator=(const StreamConsumer&) = delete;
  ~StreamConsumer() { core->cancel(); }
  const std::shared_ptr<Core> core;
};

template <class T, bool Throwing>
class StreamNextAwaiter : CancellationHandlerNode {
  using Core = StreamCore<T, Throwing>;

 public:
  StreamNextAwaiter(std::shared_ptr<Core> core, std::shared_ptr<Executor> resumeOn) noexcept
      : core_(std::move(core)), resumeOn_(std::move(resumeOn)) {}
  ~StreamNextAwaiter() { unregister(); }
  StreamNextAwaiter(const StreamNextAwaiter&) = delete;
  StreamNextAwaiter& operator=(const StreamNextAwaiter&) = delete;

  bool await_ready() {
    if (isCurrentTaskCancelled()) core_->cancel();
    if (mustHop()) return false;
    return core_->take(waiter_, false);
  }
  bool await_suspend(std::coroutine_handle<> caller) {
    waiter_.resumption.capture(caller, resumeOn_.get());
    task_ = currentTask();
    if (task_ != nullptr) {
      invoke = &StreamNextAwaiter::consumerCancelled;
      if (!task_->registerCancellationHandler(*this)) {
        task_ = nullptr;
        core_->cancel();
      }
    }
    if (core_->take(waiter_, true)) {
      if (!mustHop()) return false;
      waiter_.resumption.arm();
      waiter_.resumption.resume(/*fromEndingJob=*/true);  // onto `resumeOn_`
      return true;
    }
    if (waiter_.resumption.arm()) return true;
    // The outcome arrived while this was suspending: the producer left the
    // resumption to this thread, which may be on another executor.
    if (!mustHop()) return false;
    waiter_.resumption.resume(/*fromEndingJob=*/true);  // onto `resumeOn_`
    return true;
  }
  std::optional<T> await_resume() {
    unregister();
    if (waiter_.error) std::rethrow_exception(waiter_.error);
    return std::move(waiter_.element);
  }

 private:
  static void consumerCancelled(CancellationHandlerNode* node) noexcept {
    static_cast<StreamNextAwaiter*>(node)->core_->cancel();
  }
  bool mustHop() const noexcept { return resumeOn_ && resumeOn_.get() != currentExecutor(); }
  void unregister() noexcept {
    if (task_ != nullptr) std::exchange(task_, nullptr)->unregisterCancellationHandler(*this);
  }

  std::shared_ptr<Core> core_;
  std::shared_ptr<Executor> resumeOn_;
  TaskState* task_ = nullptr;
  typename Core::Waiter waiter_;
};

template <class T, bool Throwing>
class StreamIterator {
  using Core = StreamCore<T, Throwing>;

 public:
  using Element = T;

  explicit StreamIterator(std::shared_ptr<StreamConsumer<Core>> consumer) noexcept
      : consumer_(std::move(consumer)) {}

  /// `co_await iterator.next()`: the next element, or empty at the end.
  StreamNextAwaiter<T, Throwing> next() const {
    return StreamNextAwaiter<T, Throwing>(consumer_->core, nullptr);
  }
  /// As `next()`, resuming the caller on `isolation`'s executor.
  StreamNextAwaiter<T, Throwing> next(const Isolation& isolation) const {
    return StreamNextAwaiter<T, Throwing>(consumer_->core, isolation.executor());
  }

 private:
  std::shared_ptr<StreamConsumer<Core>> consumer_;
};

template <class T, bool Throwing>
class StreamContinuation {
  using Core = StreamCore<T, Throwing>;

 public:
  using Termination = typename Core::Termination;

  explicit StreamContinuation(std::shared_ptr<StreamProducer<Core>> producer) noexcept
      : producer_(std::move(producer)) {}

  YieldResult<T> yield(T element) const { return producer_->core->yield(std::move(element)); }
  /// For streams of bare signals.
  YieldResult<T> yield() const
    requires std::is_same_v<T, std::monostate>
  {
    return yield(std::monostate{});
  }

  void finish() const { producer_->core->finish(nullptr); }
  void finish(std::exception_ptr error) const
    requires Throwing
  {
    producer_->core->finish(std::move(error));
  }
  template <class E>
    requires Throwing && std::derived_from<std::decay_t<E>, std::exception>
  void finish(E&& error) const {
    finish(std::make_exception_ptr(std::forward<E>(error)));
  }

  /// Installs the one termination handler (replacing an earlier one).
  void setOnTermination(std::function<void(Termination)> handler) const {
    producer_->core->setOnTermination(std::move(handler));
  }

 private:
  std::shared_ptr<StreamProducer<Core>> producer_;
};

template <class T, bool Throwing>
class BasicAsyncStream {
  using Core = StreamCore<T, Throwing>;

 public:
  using Element = T;
  using Failure = std::conditional_t<Throwing, AnyError, Never>;
  using Termination = typename Core::Termination;
  using BufferingPolicy = StreamBufferingPolicy;
  using YieldResult = platform::YieldResult<T>;
  using Continuation = StreamContinuation<T, Throwing>;
  using Iterator = StreamIterator<T, Throwing>;

  /// Makes the stream and calls `build` with its continuation at once.
  template <class Build>
    requires std::invocable<Build&, Continuation>
  BasicAsyncStream(BufferingPolicy policy, Build build) {
    Continuation continuation = makeParts(policy);
    build(std::move(continuation));
  }
  template <class Build>
    requires std::invocable<Build&, Continuation>
  explicit BasicAsyncStream(Build build) : BasicAsyncStream(BufferingPolicy::unbounded(), std::move(build)) {}

  /// The stream's iterator (one consumer at a time).
  Iterator makeAsyncIterator() const { return Iterator(consumer_); }

 private:
  Continuation makeParts(BufferingPolicy policy) {
    auto core = std::make_shared<Core>(policy);
    consumer_ = std::make_shared<StreamConsumer<Core>>(core);
    return Continuation(std::make_shared<StreamProducer<Core>>(std::move(core)));
  }

  std::shared_ptr<StreamConsumer<Core>> consumer_;
};

}  // namespace detail

/// A stream that cannot fail.
template <class T>
class AsyncStream : public detail::BasicAsyncStream<T, false> {
  using Base = detail::BasicAsyncStream<T, false>;

 public:
  using Base::Base;

  struct Parts {
    AsyncStream stream;
    typename Base::Continuation continuation;
  };
  /// A stream and its continuation, for producers set up after the call.
  static Parts makeStream(StreamBufferingPolicy policy = StreamBufferingPolicy::unbounded()) {
    std::optional<typename Base::Continuation> continuation;
    AsyncStream stream(policy, [&](typename Base::Continuation c) { continuation.emplace(std::move(c)); });
    return Parts{std::move(stream), std::move(*continuation)};
  }
};

/// A stream that may finish with an error, thrown to its consumer once after
/// the buffered elements.
template <class T>
class AsyncThrowingStream : public detail::BasicAsyncStream<T, true> {
  using Base = detail::BasicAsyncStream<T, true>;

 public:
  using Base::Base;

  struct Parts {
    AsyncThrowingStream stream;
    typename Base::Continuation continuation;
  };
  static Parts makeStream(StreamBufferingPolicy policy = StreamBufferingPolicy::unbounded()) {
    std::optional<typename Base::Continuation> continuation;
    AsyncThrowingStream stream(policy,
                               [&](typename Base::Continuation c) { continuation.emplace(std::move(c)); });
    return Parts{std::move(stream), std::move(*continuation)};
  }
};

}  // namespace platform
