#pragma once
// A lock that guards one value of state, both kept in one shared heap
// allocation: a shared handle to a `Mutex`, so copies of the lock share the
// lock and the state. Not recursive and without fairness. Keep the work done
// under it short and call no code that might take the same lock.

#include <memory>
#include <type_traits>
#include <utility>

#include "Platform/Concurrency/Lock.hpp"

namespace platform {

template <class State>
class OSAllocatedUnfairLock {
 public:
  explicit OSAllocatedUnfairLock(State initialState)
      : storage_(std::make_shared<Mutex<State>>(std::move(initialState))) {}
  OSAllocatedUnfairLock()
    requires std::is_default_constructible_v<State>
      : OSAllocatedUnfairLock(State{}) {}

  /// Runs `body` with the state while holding the lock (waiting for it).
  template <class Body>
  decltype(auto) withLock(Body&& body) const {
    return storage_->withLock(std::forward<Body>(body));
  }

  /// Runs `body` with the state when the lock can be taken at once: its
  /// result (true for a body without one), or nothing when the lock was busy.
  template <class Body>
  auto withLockIfAvailable(Body&& body) const {
    return storage_->withLockIfAvailable(std::forward<Body>(body));
  }

 private:
  std::shared_ptr<Mutex<State>> storage_;
};

}  // namespace platform
