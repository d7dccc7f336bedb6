#pragma once
// Small locks for shared state.

#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace platform {

/// The lock the system's code calls an "unfair lock" (a small, non-recursive
/// mutex held only for a state change) is `std::mutex` on Linux. Every use in
/// the code base goes through this name; it is never held while calling out.
using UnfairLock = std::mutex;

/// A value guarded by an `UnfairLock`: the state is reachable only inside
/// `withLock`, so it cannot be touched without the lock.
template <class State>
class Mutex {
 public:
  Mutex() = default;
  explicit Mutex(State initial) : state_(std::move(initial)) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  /// Runs `body` with the state while holding the lock and returns its result.
  template <class Body>
  decltype(auto) withLock(Body&& body) {
    std::lock_guard guard(lock_);
    return std::forward<Body>(body)(state_);
  }

  template <class Body>
  decltype(auto) withLock(Body&& body) const {
    std::lock_guard guard(lock_);
    return std::forward<Body>(body)(state_);
  }

  /// Runs `body` with the state when the lock can be taken at once: its
  /// result (true for a body without one), or nothing when the lock was busy.
  template <class Body>
  auto withLockIfAvailable(Body&& body) {
    using Result = std::invoke_result_t<Body, State&>;
    std::unique_lock guard(lock_, std::try_to_lock);
    if constexpr (std::is_void_v<Result>) {
      if (!guard.owns_lock()) return false;
      std::forward<Body>(body)(state_);
      return true;
    } else {
      if (!guard.owns_lock()) return std::optional<Result>();
      return std::optional<Result>(std::forward<Body>(body)(state_));
    }
  }

 private:
  mutable UnfairLock lock_;
  State state_{};
};

}  // namespace platform
