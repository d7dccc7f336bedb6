#pragma once
// Checked continuations: suspend the current task until a callback resumes it.
//
//   auto wait = platform::withCheckedContinuation<int>(
//       [&](platform::CheckedContinuation<int> continuation) {
//         startSomething([continuation](int result) { continuation.resume(result); });
//       });
//   int value = co_await wait;
//
// The set-up code runs in the caller's turn (on its actor) before the caller
// suspends. The continuation may be resumed from any thread, even before the
// set-up code has returned; the caller then continues on its own executor.
// Resuming twice stops the process. When the last copy of an unresumed
// continuation is destroyed a warning is logged and the caller stays
// suspended. The set-up code must not throw.

#include <atomic>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <source_location>
#include <type_traits>
#include <utility>

#include "Platform/Concurrency/Async.hpp"

namespace platform {

namespace detail {

[[noreturn]] void continuationResumedTwice(const char* label);
void continuationDroppedUnresumed(const char* label);
[[noreturn]] void continuationSetupThrew(const char* label);

template <class T>
class ContinuationState {
 public:
  explicit ContinuationState(const char* label) noexcept : label_(label) {}

  void resumeWith(std::optional<Stored<T>> value, std::exception_ptr error) {
    if (resumed_.exchange(true, std::memory_order_acq_rel)) continuationResumedTwice(label_);
    value_ = std::move(value);
    error_ = std::move(error);
    resumption_.resume();
  }

  void retain() noexcept { handles_.fetch_add(1, std::memory_order_relaxed); }
  void release() noexcept {
    if (handles_.fetch_sub(1, std::memory_order_acq_rel) == 1 &&
        !resumed_.load(std::memory_order_acquire)) {
      continuationDroppedUnresumed(label_);
    }
  }

  T take() {
    if (error_) std::rethrow_exception(error_);
    if constexpr (!std::is_void_v<T>) return std::move(*value_);
  }

  Resumption& resumption() noexcept { return resumption_; }
  const char* label() const noexcept { return label_; }

 private:
  const char* label_;
  std::atomic<bool> resumed_{false};
  std::atomic<int> handles_{0};
  std::optional<Stored<T>> value_;
  std::exception_ptr error_;
  Resumption resumption_;
};

template <class T>
class ContinuationHandle {
 public:
  explicit ContinuationHandle(std::shared_ptr<ContinuationState<T>> state) noexcept
      : state_(std::move(state)) {
    state_->retain();
  }
  ContinuationHandle(const ContinuationHandle& other) noexcept : state_(other.state_) {
    if (state_) state_->retain();
  }
  ContinuationHandle(ContinuationHandle&& other) noexcept = default;
  ContinuationHandle& operator=(ContinuationHandle other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~ContinuationHandle() {
    if (state_) state_->release();
  }

 protected:
  std::shared_ptr<ContinuationState<T>> state_;
};

template <class T, class Handle, class Setup>
class ContinuationAwaiter {
 public:
  ContinuationAwaiter(Setup setup, const char* label) : setup_(std::move(setup)), label_(label) {}

  bool await_ready() const noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> caller) {
    state_ = std::make_shared<ContinuationState<T>>(label_);
    state_->resumption().capture(caller);
    try {
      setup_(Handle(state_));
    } catch (...) {
      continuationSetupThrew(label_);
    }
    return state_->resumption().arm();
  }
  T await_resume() { return state_->take(); }

 private:
  Setup setup_;
  const char* label_;
  std::shared_ptr<ContinuationState<T>> state_;
};

}  // namespace detail

/// Resumes a task suspended in `withCheckedContinuation`; copyable, resumed
/// exactly once through any copy.
template <class T>
class CheckedContinuation : public detail::ContinuationHandle<T> {
 public:
  using detail::ContinuationHandle<T>::ContinuationHandle;

  template <class U = T>
    requires(!std::is_void_v<U>)
  void resume(U value) const {
    this->state_->resumeWith(std::optional<T>(std::move(value)), nullptr);
  }
  void resume() const
    requires std::is_void_v<T>
  {
    this->state_->resumeWith(std::monostate{}, nullptr);
  }
};

/// As `CheckedContinuation`, and may resume the task by throwing.
template <class T>
class CheckedThrowingContinuation : public CheckedContinuation<T> {
 public:
  using CheckedContinuation<T>::CheckedContinuation;

  void resumeThrowing(std::exception_ptr error) const {
    this->state_->resumeWith(std::nullopt, std::move(error));
  }
  template <class E>
    requires(!std::is_same_v<std::decay_t<E>, std::exception_ptr>)
  void resumeThrowing(E&& error) const {
    resumeThrowing(std::make_exception_ptr(std::forward<E>(error)));
  }
};

/// `auto wait = withCheckedContinuation<T>(setUp); co_await wait;`: calls
/// `setUp` with a `CheckedContinuation<T>` and suspends until it is resumed. `label` names
/// the wait in diagnostics (the calling function by default).
template <class T, class Setup>
  requires std::invocable<Setup&, CheckedContinuation<T>>
auto withCheckedContinuation(Setup setUp,
                             const char* label = std::source_location::current().function_name()) {
  return AsyncCall(detail::ContinuationAwaiter<T, CheckedContinuation<T>, Setup>(std::move(setUp), label));
}

/// As `withCheckedContinuation`, with a continuation that may also throw.
template <class T, class Setup>
  requires std::invocable<Setup&, CheckedThrowingContinuation<T>>
auto withCheckedThrowingContinuation(
    Setup setUp, const char* label = std::source_location::current().function_name()) {
  return AsyncCall(
      detail::ContinuationAwaiter<T, CheckedThrowingContinuation<T>, Setup>(std::move(setUp), label));
}

}  // namespace platform
