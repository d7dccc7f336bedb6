#pragma once
// Serial dispatch queues.
//
// A queue runs its blocks one at a time, in submission order, on a pool of
// its own beside the blocking pool (so a block may block without starving the
// task pool, and work on the blocking pool may wait for a queue with `sync`). The
// main queue runs its blocks on the main thread's run loop. A queue's
// `executor()` can serve as an actor's executor (`Actor(queue.executor())`),
// so that the actor's jobs run as blocks of the queue.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <type_traits>
#include <utility>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/Executor.hpp"

// GCC gives the coroutine frames of templates external linkage (its bug
// 101118) and then warns when a template argument lives in an anonymous
// namespace, so that warning is silenced for the coroutines defined here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsubobject-linkage"

namespace platform {

/// Quality of service of a queue (recorded; the pools do not reorder).
enum class DispatchQoS { unspecified, background, utility, default_, userInitiated, userInteractive };

class DispatchQueue {
 public:
  /// A new serial queue.
  explicit DispatchQueue(std::string label, DispatchQoS qos = DispatchQoS::default_);

  /// The queue of the main thread's run loop.
  static DispatchQueue main();

  const std::string& label() const noexcept;
  DispatchQoS qos() const noexcept { return qos_; }

  /// Submits `block` and returns at once.
  void async(std::function<void()> block) const;

  /// Submits `block` once `delay` has passed on the suspending clock (so a
  /// test's `ManualClock` controls it).
  void asyncAfter(Duration delay, std::function<void()> block) const;
  void asyncAfter(SuspendingClock::Instant deadline, std::function<void()> block) const;

  /// Runs `block` on the queue and waits for it, blocking the calling thread;
  /// returns its value or rethrows its error. Calling it from the queue itself
  /// (or the main queue's from the main thread) stops the process, since it
  /// would wait forever. From task code, wrap it in `performBlocking`.
  template <class Block>
  std::invoke_result_t<Block&> sync(Block block) const {
    using R = std::invoke_result_t<Block&>;
    std::exception_ptr error;
    if constexpr (std::is_void_v<R>) {
      syncImpl([&] {
        try {
          block();
        } catch (...) {
          error = std::current_exception();
        }
      });
      if (error) std::rethrow_exception(error);
    } else {
      std::optional<R> result;
      syncImpl([&] {
        try {
          result.emplace(block());
        } catch (...) {
          error = std::current_exception();
        }
      });
      if (error) std::rethrow_exception(error);
      return std::move(*result);
    }
  }

  /// Whether the calling code runs on this queue.
  bool isCurrent() const noexcept;
  /// Stops the process unless the calling code runs on this queue.
  void assertOnQueue(std::source_location where = std::source_location::current()) const;

  /// The label of the queue (or serial executor) running the calling code.
  static std::optional<std::string> currentLabel();

  /// The queue's serial executor.
  const std::shared_ptr<Executor>& executor() const noexcept { return executor_; }

  friend bool operator==(const DispatchQueue& a, const DispatchQueue& b) noexcept {
    return a.executor_ == b.executor_;
  }

 private:
  DispatchQueue(std::shared_ptr<Executor> executor, DispatchQoS qos) noexcept
      : executor_(std::move(executor)), qos_(qos) {}
  void syncImpl(const std::function<void()>& block) const;

  std::shared_ptr<Executor> executor_;
  DispatchQoS qos_;
};

namespace detail {
template <class Body>
Async<std::invoke_result_t<Body&>> runBlocking(Body body) {
  co_await hopTo(blockingExecutor());
  co_return body();
}
}  // namespace detail

/// Runs the blocking `body` on the blocking pool and returns its result to
/// the caller, which continues on its own executor. Name the call, then await
/// it: `auto call = performBlocking([path] { return read(path); }); co_await call;`
template <class Body>
AsyncCallOf<std::invoke_result_t<Body&>> performBlocking(Body body) {
  return AsyncCallOf<std::invoke_result_t<Body&>>(detail::runBlocking(std::move(body)));
}

}  // namespace platform

#pragma GCC diagnostic pop
