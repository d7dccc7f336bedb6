#pragma once
// A weak reference held by a platform object, so that it can be handed
// wherever platform objects are taken. It never keeps its object alive;
// once the object is gone every read gives nothing. Reads and writes of
// the reference are atomic: any thread may use the box.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "Platform/Objects/KeyValueObject.hpp"

namespace pelmora {

template <class Wrapped>
class UnsafeSendableNSWeak final : public platform::KeyValueObject {
 public:
  /// A box without an object is made explicitly, with a null pointer.
  UnsafeSendableNSWeak() = delete;
  explicit UnsafeSendableNSWeak(const std::shared_ptr<Wrapped>& object) : reference_(object) {}

  /// The object while it is alive, else null.
  std::shared_ptr<Wrapped> unwrapped() const { return reference_.load().lock(); }
  /// The same, for callers that know the object is alive (not tested).
  std::shared_ptr<Wrapped> unsafelyUnwrapped() const { return unwrapped(); }
  /// Replaces the reference (null clears it).
  void unsafelySet(const std::shared_ptr<Wrapped>& object) { reference_.store(object); }

  /// A property of the object read through `keyPath` (a data member, a
  /// member function or any callable taking the object), or nothing when
  /// the object is gone.
  template <class KeyPath>
    requires std::is_invocable_v<KeyPath, const Wrapped&>
  auto operator[](KeyPath&& keyPath) const -> std::optional<std::remove_cvref_t<std::invoke_result_t<KeyPath, const Wrapped&>>> {
    auto object = unwrapped();
    if (!object) return std::nullopt;
    return std::invoke(std::forward<KeyPath>(keyPath), std::as_const(*object));
  }

 private:
  std::atomic<std::weak_ptr<Wrapped>> reference_;
};

}  // namespace pelmora
