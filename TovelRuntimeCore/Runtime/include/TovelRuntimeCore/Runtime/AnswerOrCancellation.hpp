#pragma once
// A task's wait for a completion handler (a store's, a peer's reply) that
// the task's cancellation ends at once with `platform::CancellationError`:
//
//   auto asking = waitForAnswerOrCancellation<bool>([](WaitAnswer<bool> answer) {
//     store.requestAccess([answer](bool granted, std::exception_ptr error) {
//       if (error) answer.fail(error); else answer.succeed(granted);
//     });
//   });
//   const bool granted = co_await asking;
//
// `start` runs in the caller's turn, as a continuation's set-up does, and must
// not throw; it is not called at all when the task is already cancelled. The
// work goes on after a cancellation (a dialog stays open, a fetch or a call
// runs to its end) and its late answer is dropped. Whichever comes first, the
// answer or the cancellation, resumes the task, exactly once.

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/Concurrency/Continuation.hpp"
#include "Platform/Concurrency/Task.hpp"

namespace tovel {

namespace answerorcancellation {

/// What the answer, the cancellation handler and the waiting task share.
template <class T>
class WaitState {
 public:
  /// Takes the task's continuation; false (the continuation resumed with
  /// the outcome that came first) when the wait has already ended.
  bool attach(platform::CheckedThrowingContinuation<T> continuation) {
    std::unique_lock lock(mutex_);
    if (!ended_) {
      continuation_ = std::move(continuation);
      return true;
    }
    lock.unlock();
    resume(continuation, std::move(earlyValue_), earlyError_);
    return false;
  }

  /// Ends the wait with `value` or `error` unless it has already ended.
  void end(std::optional<T> value, std::exception_ptr error) {
    std::optional<platform::CheckedThrowingContinuation<T>> waiting;
    {
      std::lock_guard lock(mutex_);
      if (ended_) return;
      ended_ = true;
      if (!continuation_) {
        earlyValue_ = std::move(value);
        earlyError_ = std::move(error);
        return;
      }
      waiting = std::move(continuation_);
      continuation_.reset();
    }
    resume(*waiting, std::move(value), std::move(error));
  }

 private:
  static void resume(const platform::CheckedThrowingContinuation<T>& continuation, std::optional<T> value,
                     std::exception_ptr error) {
    if (error) {
      continuation.resumeThrowing(std::move(error));
    } else {
      continuation.resume(std::move(*value));
    }
  }

  std::mutex mutex_;
  bool ended_ = false;
  std::optional<platform::CheckedThrowingContinuation<T>> continuation_;
  std::optional<T> earlyValue_;
  std::exception_ptr earlyError_;
};

}  // namespace answerorcancellation

/// Ends a `waitForAnswerOrCancellation` wait; copyable, any thread. Only the first
/// answer (or the cancellation before it) counts.
template <class T>
class WaitAnswer {
 public:
  explicit WaitAnswer(std::shared_ptr<answerorcancellation::WaitState<T>> state) : state_(std::move(state)) {}

  void succeed(T value) const { state_->end(std::optional<T>(std::move(value)), nullptr); }
  void fail(std::exception_ptr error) const { state_->end(std::nullopt, std::move(error)); }

 private:
  std::shared_ptr<answerorcancellation::WaitState<T>> state_;
};

namespace answerorcancellation {

template <class T, class Start>
platform::Async<T> awaitAnswer(std::shared_ptr<WaitState<T>> state, Start start) {
  auto waiting = platform::withCheckedThrowingContinuation<T>(
      [state, &start](platform::CheckedThrowingContinuation<T> continuation) {
        if (state->attach(std::move(continuation))) start(WaitAnswer<T>(state));
      });
  T value = co_await waiting;
  co_return value;
}

}  // namespace answerorcancellation

namespace answerorcancellation {

template <class T, class Start>
platform::Async<T> awaitAnswerUnlessCancelled(Start start) {
  auto state = std::make_shared<WaitState<T>>();
  std::function<void()> onCancel = [state] {
    state->end(std::nullopt, std::make_exception_ptr(platform::CancellationError()));
  };
  platform::Async<T> answering = awaitAnswer<T>(state, std::move(start));
  auto call = platform::withTaskCancellationHandler(std::move(answering), std::move(onCancel));
  T value = co_await call;
  co_return value;
}

}  // namespace answerorcancellation

/// Calls `start` with a `WaitAnswer<T>` and waits for its answer, or for the
/// current task's cancellation, which ends the wait with
/// `platform::CancellationError`. Name the call, then await it.
template <class T, class Start>
platform::AsyncCallOf<T> waitForAnswerOrCancellation(Start start) {
  return platform::AsyncCallOf<T>(answerorcancellation::awaitAnswerUnlessCancelled<T>(std::move(start)));
}

}  // namespace tovel
