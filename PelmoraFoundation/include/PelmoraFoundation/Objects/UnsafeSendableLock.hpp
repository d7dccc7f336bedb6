#pragma once
// A box holding an optional value under a lock, shared by its copies, whose
// value can be read, replaced and (from a task) awaited until one is stored.
// Any thread or task may use it.

#include <optional>
#include <source_location>
#include <type_traits>
#include <utility>

#include "Platform/Fatal.hpp"
#include "Platform/Foundation/OSAllocatedUnfairLock.hpp"

namespace pelmora {

/// A lock whose state is an optional `T`, made empty; `type` only names `T`.
template <class T>
platform::OSAllocatedUnfairLock<std::optional<T>> makeOSAllocatedUnfairLock(std::type_identity<T> = {}) {
  return platform::OSAllocatedUnfairLock<std::optional<T>>(std::nullopt);
}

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
  void set(std::optional<Wrapped> value) {
    lock.withLock([&](std::optional<Wrapped>& state) { state.swap(value); });
  }

  /// The lock and its state, shared by every copy of the box.
  platform::OSAllocatedUnfairLock<std::optional<Wrapped>> lock;
};

}  // namespace pelmora
