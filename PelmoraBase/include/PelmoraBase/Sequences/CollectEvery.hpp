#pragma once
// `collectEvery`: turns an asynchronous sequence of single elements into a
// stream of batches, one per interval on a clock, each holding the elements
// that arrived since the previous tick, in arrival order. An interval of zero
// or less hands every element on alone, as soon as it arrives.
//
// The work starts at the call. The result buffers without limit, so a slow
// consumer accumulates whole batches; the reader never waits for it. A
// sequence that can fail gives a throwing stream: a failure drops the
// elements gathered since the last tick and finishes the stream with the
// error at the next tick. When the consumer stops listening, the pending
// elements are dropped and both tasks are cancelled.

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/Concurrency/AsyncSequence.hpp"
#include "Platform/Concurrency/AsyncStream.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/Task.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsubobject-linkage"

namespace pelmora {
namespace detail {

template <platform::AsyncSequence S>
using BatchStream = std::conditional_t<platform::isThrowingSequence<S>,
                                       platform::AsyncThrowingStream<std::vector<typename S::Element>>,
                                       platform::AsyncStream<std::vector<typename S::Element>>>;

template <class Termination>
bool consumerStopped(const Termination& termination) {
  if constexpr (std::is_same_v<Termination, platform::StreamTermination>) {
    return termination == platform::StreamTermination::cancelled;
  } else {
    return termination.kind == platform::ThrowingStreamTermination::Kind::cancelled;
  }
}

/// What the reader and the timer of one timed call share.
template <class Element>
class CollectState {
 public:
  enum class Status { running, finished, cancelled };

  /// Appends `element` while running; false once reading should stop.
  bool append(Element element) {
    std::lock_guard lock(mutex_);
    if (status_ != Status::running) return false;
    buffer_.push_back(std::move(element));
    return true;
  }

  /// The base sequence ended (`error` null) or failed.
  void baseEnded(std::exception_ptr error) {
    std::vector<Element> dropped;
    std::lock_guard lock(mutex_);
    if (status_ != Status::running) return;
    if (error) {
      dropped.swap(buffer_);
      status_ = Status::cancelled;
      error_ = std::move(error);
    } else {
      status_ = Status::finished;
    }
  }

  /// The consumer stopped listening.
  void consumerStopped() {
    std::vector<Element> dropped;
    std::lock_guard lock(mutex_);
    if (status_ != Status::running) return;
    dropped.swap(buffer_);
    status_ = Status::cancelled;
    error_ = std::make_exception_ptr(platform::CancellationError());
  }

  struct Tick {
    Status status;
    std::vector<Element> batch;
    std::exception_ptr error;
  };
  /// Swaps the whole buffer out (no element is copied).
  Tick tick() {
    Tick out{Status::running, {}, nullptr};
    std::lock_guard lock(mutex_);
    out.status = status_;
    if (status_ == Status::cancelled) {
      out.error = error_;
    } else {
      out.batch.swap(buffer_);
    }
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<Element> buffer_;
  Status status_ = Status::running;
  std::exception_ptr error_;
};

}  // namespace detail

template <platform::AsyncSequence S, platform::Clock Clock>
detail::BatchStream<S> collectEvery(S base, typename Clock::Duration interval,
                                    std::optional<typename Clock::Duration> tolerance, Clock clock, bool skipEmpty) {
  using Element = typename S::Element;
  using Stream = detail::BatchStream<S>;
  using Termination = typename Stream::Termination;
  constexpr bool throwing = platform::isThrowingSequence<S>;

  auto parts = Stream::makeStream(platform::StreamBufferingPolicy::unbounded());
  typename Stream::Continuation continuation = std::move(parts.continuation);

  if (!(interval > Clock::Duration::zero())) {
    platform::Task<void> task([base = std::move(base), continuation]() mutable -> platform::Async<void> {
      auto iterator = base.makeAsyncIterator();
      for (;;) {
        std::optional<Element> element;
        std::exception_ptr failure;
        try {
          element = co_await iterator.next();
        } catch (...) {
          if (!throwing) throw;
          failure = std::current_exception();
        }
        if (!element) {
          if constexpr (throwing) {
            if (failure) {
              continuation.finish(failure);
              co_return;
            }
          }
          continuation.finish();
          co_return;
        }
        std::vector<Element> single;
        single.push_back(std::move(*element));
        (void)continuation.yield(std::move(single));
      }
    });
    continuation.setOnTermination([task](Termination termination) {
      if (detail::consumerStopped(termination)) task.cancel();
    });
    return std::move(parts.stream);
  }

  auto state = std::make_shared<detail::CollectState<Element>>();
  platform::Task<void> reader([state, base = std::move(base)]() mutable -> platform::Async<void> {
    auto iterator = base.makeAsyncIterator();
    for (;;) {
      std::optional<Element> element;
      std::exception_ptr failure;
      try {
        element = co_await iterator.next();
      } catch (...) {
        if (!throwing) throw;
        failure = std::current_exception();
      }
      if (!element) {
        state->baseEnded(failure);
        co_return;
      }
      if (!state->append(std::move(*element))) co_return;
    }
  });
  platform::Task<void> timer([state, continuation, clock, interval, tolerance, skipEmpty]() -> platform::Async<void> {
    for (;;) {
      bool slept = true;
      try {
        co_await clock.sleep(clock.now() + interval, tolerance);
      } catch (...) {
        slept = false;
      }
      if (!slept) co_return;  // cancelled: the stream is left alone
      auto tick = state->tick();
      if (tick.status == detail::CollectState<Element>::Status::cancelled) {
        if constexpr (throwing) continuation.finish(tick.error);
        co_return;
      }
      if (!(skipEmpty && tick.batch.empty())) (void)continuation.yield(std::move(tick.batch));
      if (tick.status == detail::CollectState<Element>::Status::finished) {
        continuation.finish();
        co_return;
      }
    }
  });
  continuation.setOnTermination([state, reader, timer](Termination termination) {
    if (!detail::consumerStopped(termination)) return;
    state->consumerStopped();
    timer.cancel();
    reader.cancel();
  });
  return std::move(parts.stream);
}

}  // namespace pelmora

#pragma GCC diagnostic pop
