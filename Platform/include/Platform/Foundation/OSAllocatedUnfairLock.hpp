#pragma once
// A lock that guards one value of state, both kept in one shared heap
// allocation: copies of the lock share the lock and the state. Not
// recursive and without fairness. Keep the work done under it short and
// call no code that might take the same lock.

#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace platform {

template <class State>
class OSAllocatedUnfairLock {
 public:
  explicit OSAllocatedUnfairLock(State initialState) : storage_(std::make_shared<Storage>(std::move(initialState))) {}
  OSAllocatedUnfairLock()
    requires std::is_default_constructible_v<State>
      : OSAllocatedUnfairLock(State{}) {}

  /// Runs `body` with the state while holding the lock (waiting for it).
  template <class Body>
  decltype(auto) withLock(Body&& body) const {
    std::lock_guard guard(storage_->mutex);
    return std::forward<Body>(body)(storage_->state);
  }

  /// Runs `body` with the state when the lock can be taken at once: its
  /// result (true for a body without one), or nothing when the lock was busy.
  template <class Body>
  auto withLockIfAvailable(Body&& body) const {
    using Result = std::invoke_result_t<Body, State&>;
    std::unique_lock guard(storage_->mutex, std::try_to_lock);
    if constexpr (std::is_void_v<Result>) {
      if (!guard.owns_lock()) return false;
      std::forward<Body>(body)(storage_->state);
      return true;
    } else {
      if (!guard.owns_lock()) return std::optional<Result>();
      return std::optional<Result>(std::forward<Body>(body)(storage_->state));
    }
  }

 private:
  struct Storage {
    explicit Storage(State initial) : state(std::move(initial)) {}
    std::mutex mutex;
    State state;
  };
  std::shared_ptr<Storage> storage_;
};

}  // namespace platform
