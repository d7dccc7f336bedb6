#pragma once
// `lastAvailable`: each time the consumer asks, it gets only the newest
// element the base sequence produced since the previous request; elements it
// was too slow to take are overwritten. The reader never waits for the
// consumer and holds at most one element.
//
// Every iterator starts its own reader of the base at once. An element still
// held when the base ends or fails is dropped: the next request returns the
// end or the failure. A failure is reported once; later requests return the
// end. Cancelling the consumer's task (while it waits or when it asks)
// cancels the reader; releasing the iterator does too. One iterator serves
// one consumer: two requests at once stop the process.

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "Platform/Coding/TypeName.hpp"
#include "Platform/Concurrency/Actor.hpp"
#include "Platform/Concurrency/Async.hpp"
#include "Platform/Concurrency/AsyncSequence.hpp"
#include "Platform/Concurrency/Continuation.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Fatal.hpp"
#include "PelmoraBase/Wrappers/Single.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsubobject-linkage"

namespace pelmora {

template <platform::AsyncSequence Base>
class LastAvailableElement {
 public:
  using Element = typename Base::Element;
  using Failure = typename Base::Failure;

 private:
  using Continuation = platform::CheckedThrowingContinuation<std::optional<Element>>;

  struct Idle {};
  struct Buffering {
    Element element;
  };
  struct Awaiting {
    Continuation continuation;
  };
  struct Ended {
    std::exception_ptr failure;  // set while a failure is not yet reported
  };

  struct State {
    std::mutex mutex;
    std::variant<Idle, Buffering, Awaiting, Ended> status;
    Single<platform::Task<void>> _task;

    void element(Element element) {
      std::optional<Continuation> waiting;
      std::optional<Element> dropped;
      {
        std::lock_guard lock(mutex);
        if (auto* buffering = std::get_if<Buffering>(&status)) {
          dropped.emplace(std::exchange(buffering->element, std::move(element)));
        } else if (auto* awaiting = std::get_if<Awaiting>(&status)) {
          waiting.emplace(std::move(awaiting->continuation));
          status = Idle{};
        } else if (std::holds_alternative<Ended>(status)) {
          platform::fatalErrorWithoutLocation("Sequence cannot be ended on an element action");
        } else {
          status = Buffering{std::move(element)};
          return;
        }
      }
      if (waiting) waiting->resume(std::optional<Element>(std::move(element)));
    }

    void end(std::exception_ptr failure) {
      std::optional<Continuation> waiting;
      std::optional<Element> dropped;
      {
        std::lock_guard lock(mutex);
        if (auto* buffering = std::get_if<Buffering>(&status)) {
          dropped.emplace(std::move(buffering->element));
          status = Ended{failure};
        } else if (auto* awaiting = std::get_if<Awaiting>(&status)) {
          waiting.emplace(std::move(awaiting->continuation));
          status = Ended{nullptr};
        } else if (std::holds_alternative<Idle>(status)) {
          status = Ended{failure};
        }
      }
      if (!waiting) return;
      if (failure) {
        waiting->resumeThrowing(failure);
      } else {
        waiting->resume(std::optional<Element>());
      }
    }

    void request(Continuation continuation) {
      std::optional<Element> element;
      std::exception_ptr failure;
      {
        std::lock_guard lock(mutex);
        if (std::holds_alternative<Idle>(status)) {
          status = Awaiting{std::move(continuation)};
          return;
        }
        if (auto* buffering = std::get_if<Buffering>(&status)) {
          element.emplace(std::move(buffering->element));
          status = Idle{};
        } else if (auto* ended = std::get_if<Ended>(&status)) {
          failure = std::exchange(ended->failure, nullptr);
        } else {
          platform::fatalErrorWithoutLocation("The " + platform::typeName<LastAvailableElement>() +
                                              " sequence is not re-entrant");
        }
      }
      if (failure) {
        continuation.resumeThrowing(failure);
      } else {
        continuation.resume(std::move(element));
      }
    }
  };

  static auto readerOperation(std::shared_ptr<State> state, Base base) {
    return [state = std::move(state), base = std::move(base)]() mutable -> platform::Async<void> {
      auto iterator = base.makeAsyncIterator();
      for (;;) {
        std::optional<Element> element;
        std::exception_ptr failure;
        try {
          element = co_await iterator.next();
        } catch (...) {
          failure = std::current_exception();
        }
        if (!element) {
          state->end(failure);
          co_return;
        }
        state->element(std::move(*element));
      }
    };
  }

  static platform::Async<std::optional<Element>> awaitElement(std::shared_ptr<State> state) {
    State* raw = state.get();  // `state` outlives the wait
    auto setUp = [raw](Continuation continuation) { raw->request(std::move(continuation)); };
    auto call = platform::withCheckedThrowingContinuation<std::optional<Element>>(setUp, "next(isolation:)");
    co_return co_await call;
  }

 public:
  Base sequence;

  /// Stores the base; starts nothing.
  explicit LastAvailableElement(Base base) : sequence(std::move(base)) {}

  class AsyncIterator {
   public:
    using Element = typename Base::Element;

    /// Starts the reader of `base` at once.
    explicit AsyncIterator(Base base) : state_(std::make_shared<State>()) {
      platform::Task<void> reader(readerOperation(state_, std::move(base)));
      state_->_task.setProjectedValue(std::move(reader));
    }
    ~AsyncIterator() {
      if (state_) state_->_task.wrappedValue().cancel();
    }
    AsyncIterator(AsyncIterator&&) noexcept = default;
    AsyncIterator& operator=(AsyncIterator&& other) noexcept {
      if (this != &other) {
        if (state_) state_->_task.wrappedValue().cancel();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    AsyncIterator(const AsyncIterator&) = delete;
    AsyncIterator& operator=(const AsyncIterator&) = delete;

    /// The newest element, waiting for one when none is held; absent at the
    /// end; throws the base's failure once. Runs on `isolation` when given.
    platform::Async<std::optional<Element>> next(platform::Isolation isolation) {
      std::shared_ptr<State> state = state_;  // keeps the state alive for the whole call
      if (isolation) co_await platform::hopTo(isolation);
      // Built before the co_await (see the note on g++ in Async.hpp).
      State* raw = state.get();
      std::function<void()> onCancel = [raw] { raw->_task.wrappedValue().cancel(); };
      platform::Async<std::optional<Element>> waiting = awaitElement(state);
      auto call = platform::withTaskCancellationHandler(std::move(waiting), std::move(onCancel));
      co_return co_await call;
    }
    platform::Async<std::optional<Element>> next() { return next(platform::Isolation()); }

   private:
    std::shared_ptr<State> state_;
  };

  /// A new, independent iterator over a copy of the base.
  AsyncIterator makeAsyncIterator() const { return AsyncIterator(sequence); }
};

/// The base sequence as a `LastAvailableElement`.
template <platform::AsyncSequence Base>
LastAvailableElement<Base> lastAvailable(Base sequence) {
  return LastAvailableElement<Base>(std::move(sequence));
}

}  // namespace pelmora

#pragma GCC diagnostic pop
