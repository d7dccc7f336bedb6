#pragma once
// A box holding an optional value under a lock, shared by its copies, whose
// value can be read, replaced and (from a task) awaited until one is stored.
// Any thread or task may use it.

#include <optional>
#include <source_location>
#include <type_traits>
#include <utility>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/Fatal.hpp"
#include "Platform/Foundation/OSAllocatedUnfairLock.hpp"

namespace pelmora {

/// A lock whose state is an optional `T`, made empty; `type` only names `T`.
template <class T>
platform::OSAllocatedUnfairLock<std::optional<T>> makeOSAllocatedUnfairLock(std::type_identity<T> = {}) {
  return platform::OSAllocatedUnfairLock<std::optional<T>>(std::nullopt);
}

namespace lock_detail {

// GCC gives the coroutine frames of templates external linkage (its bug
// 101118) and then warns when a template argument lives in an anonymous
// namespace, so that warning is silenced for the coroutine defined here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsubobject-linkage"

/// Polls `lock` without ever waiting for it: one attempt, then one task
/// yield, until a value is found. No time limit, no cancellation test.
template <class Wrapped>
platform::Async<Wrapped> awaitValue(platform::OSAllocatedUnfairLock<std::optional<Wrapped>> lock, bool clearing) {
  for (;;) {
    auto found = lock.withLockIfAvailable([clearing](std::optional<Wrapped>& state) -> std::optional<Wrapped> {
      if (!state) return std::nullopt;
      if (!clearing) return state;
      std::optional<Wrapped> taken = std::move(state);
      state.reset();
      return taken;
    });
    if (found && *found) co_return std::move(**found);
    co_await platform::yield();
  }
}

#pragma GCC diagnostic pop

}  // namespace lock_detail

template <class Wrapped>
class UnsafeSendableLock {
 public:
  /// Filled with `value`, or empty.
  explicit UnsafeSendableLock(std::optional<Wrapped> value = std::nullopt) : lock(std::move(value)) {}

  /// A copy of the stored value, or nothing when the box is empty.
  std::optional<Wrapped> unwrapped() const {
    return lock.withLock([](const std::optional<Wrapped>& state) { return state; });
  }

  /// The stored value; an empty box stops the process.
  Wrapped unsafelyUnwrapped(std::source_location where = std::source_location::current()) const {
    auto value = unwrapped();
    if (!value) platform::fatalError("UnsafeSendableLock read while empty", where);
    return std::move(*value);
  }

  /// Stores `value`, or empties the box. The old value is destroyed after
  /// the lock is released, so its destructor may use the box again.
  void set(std::optional<Wrapped> value) const {
    lock.withLock([&](std::optional<Wrapped>& state) { state.swap(value); });
  }

  /// `co_await box.unwrappedContinuously(clearing)`: the stored value once
  /// there is one; with `clearing` the box is emptied as the value is taken.
  /// The task stays runnable while it waits (it tries the lock and yields,
  /// never blocking its thread) and the wait ends only with a value.
  platform::Async<Wrapped> unwrappedContinuously(bool clearing) const {
    return lock_detail::awaitValue<Wrapped>(lock, clearing);
  }

  /// The lock and its state, shared by every copy of the box.
  platform::OSAllocatedUnfairLock<std::optional<Wrapped>> lock;
};

}  // namespace pelmora
