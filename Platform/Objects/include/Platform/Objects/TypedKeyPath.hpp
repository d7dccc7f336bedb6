#pragma once
// Typed key paths of key-value objects and their block-based observation.
//
// A `KeyPath<Root, Value>` names a property of objects of type `Root` (a
// `KeyValueObject`) whose value is a `Value`. Classes declare theirs next to
// their properties:
//
//     class Workspace : public platform::KeyValueObject {
//      public:
//       static inline const platform::KeyPath<Workspace, std::optional<std::string>> frontmost{"frontmost"};
//       ...
//     };
//
// Values are read and observed by key and bridged to `Value` by the
// platform's conditional bridging (ObjectBridging.hpp).

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "Platform/Objects/KeyValueObject.hpp"
#include "Platform/Objects/ObjectBridging.hpp"

namespace platform {

template <class Root, class Value>
class KeyPath {
 public:
  explicit KeyPath(std::string key) : key_(std::move(key)) {}

  const std::string& key() const noexcept { return key_; }

  /// The property's value, or nothing when it does not bridge to `Value`.
  std::optional<Value> get(const Root& object) const { return bridgedValue<Value>(object.valueForKey(key_)); }

 private:
  std::string key_;
};

/// One notification of a typed observation: the change with its values
/// bridged to `Value` (absent when not requested or when they do not bridge).
template <class Value>
struct KeyValueObservedChange {
  KeyValueChangeKind kind = KeyValueChangeKind::setting;
  std::optional<Value> newValue;
  std::optional<Value> oldValue;
  /// The indexes of a to-many change; stand-in objects have no to-many
  /// properties, so it is never set.
  std::optional<std::vector<std::size_t>> indexes;
  bool isPrior = false;
};

/// Observes `keyPath` of `object` with `options`: `handler` runs for each
/// change, on the thread that made it, until the returned observation is
/// invalidated or destroyed. The observation does not keep `object` alive.
template <class Root, class Value>
  requires std::derived_from<Root, KeyValueObject>
[[nodiscard]] std::shared_ptr<KeyValueObservation> observe(
    Root& object, const KeyPath<Root, Value>& keyPath, KeyValueObservingOptions options,
    std::function<void(Root& object, const KeyValueObservedChange<Value>& change)> handler) {
  return object.observe(keyPath.key(), options,
                        [handler = std::move(handler)](KeyValueObject& source, const KeyValueChange& change) {
                          KeyValueObservedChange<Value> typed;
                          typed.kind = change.kind;
                          if (change.newValue) typed.newValue = bridgedValue<Value>(change.newValue);
                          if (change.oldValue) typed.oldValue = bridgedValue<Value>(change.oldValue);
                          typed.isPrior = change.isPrior;
                          handler(static_cast<Root&>(source), typed);
                        });
}

}  // namespace platform
