#pragma once
// Key-value observation of platform objects as asynchronous streams: every
// change becomes one element; the observation starts when the stream is made
// and ends when the stream ends (its consumer is cancelled or drops it).
// Elements are yielded on the thread that made the change, never blocking,
// and kept by the stream's buffering policy until the consumer takes them.
//
// Two families:
//  - typed: a `platform::KeyPath<Root, Value>`; the stream does not keep the
//    object alive (pair elements waiting in the buffer do);
//  - string keys ("unsafe": nothing checks the key against the object): the
//    stream keeps the object alive until it ends.
// A stream made inside an already cancelled task, or with an empty key, is
// finished at once and observes nothing.

#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "PelmoraBase/Observers/UnsafeSendable.hpp"
#include "Platform/Concurrency/AsyncStream.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Objects/KeyValueObject.hpp"
#include "Platform/Objects/ObjectBridging.hpp"
#include "Platform/Objects/TypedKeyPath.hpp"

namespace pelmora {

/// An element of the typed pair form: the object and the typed change.
template <class Root, class Value>
struct KeyValueObservedPair {
  std::shared_ptr<Root> object;
  platform::KeyValueObservedChange<Value> changes;
};

/// An element of the string-key pair form: the object and the raw change.
template <class Root>
struct KeyValueChangePair {
  std::shared_ptr<Root> object;
  UnsafeSendable<platform::KeyValueChange> changes;
};

/// The observer objects of the string-key forms. Each yields only for its
/// own key.
namespace UnsafeKVO {

class ChangesObserver final : public platform::KeyValueObserver {
 public:
  using Continuation = platform::AsyncStream<std::monostate>::Continuation;
  ChangesObserver(std::string keypath, Continuation continuation)
      : keypath(std::move(keypath)), continuation(std::move(continuation)) {}

  void observeValue(const std::string& keyPath, platform::KeyValueObject&, const platform::KeyValueChange&,
                    void*) override {
    if (keyPath != keypath) return;
    continuation.yield();
  }

  const std::string keypath;
  const Continuation continuation;
};

/// Yields the change's new value bridged to `Element`; a change whose new
/// value does not bridge yields nothing.
template <class Element>
class ValueObserver final : public platform::KeyValueObserver {
 public:
  using Continuation = typename platform::AsyncStream<Element>::Continuation;
  ValueObserver(std::string keypath, Continuation continuation)
      : keypath(std::move(keypath)), continuation(std::move(continuation)) {}

  void observeValue(const std::string& keyPath, platform::KeyValueObject&, const platform::KeyValueChange& change,
                    void*) override {
    if (keyPath != keypath) return;
    if (auto value = platform::bridgedValue<Element>(change.newValue)) continuation.yield(std::move(*value));
  }

  const std::string keypath;
  const Continuation continuation;
};

template <class Root>
class OptionsObserver final : public platform::KeyValueObserver {
 public:
  using Continuation = typename platform::AsyncStream<KeyValueChangePair<Root>>::Continuation;
  OptionsObserver(std::string keyPath, Continuation continuation)
      : keyPath(std::move(keyPath)), continuation(std::move(continuation)) {}

  void observeValue(const std::string& changedKeyPath, platform::KeyValueObject& object,
                    const platform::KeyValueChange& change, void*) override {
    if (changedKeyPath != keyPath) return;
    auto typed = std::dynamic_pointer_cast<Root>(object.shared_from_this());
    if (!typed) return;
    continuation.yield(KeyValueChangePair<Root>{std::move(typed), UnsafeSendable<platform::KeyValueChange>(change)});
  }

  const std::string keyPath;
  const Continuation continuation;
};

}  // namespace UnsafeKVO

namespace kvo_detail {

/// A stream over a block-based observation of `keyPath`; `make` turns a
/// change into an element, or nothing.
template <class Element, class Root, class Value, class Make>
platform::AsyncStream<Element> typedStream(Root& object, const platform::KeyPath<Root, Value>& keyPath,
                                           platform::KeyValueObservingOptions options,
                                           platform::StreamBufferingPolicy policy, Make make) {
  using Continuation = typename platform::AsyncStream<Element>::Continuation;
  return platform::AsyncStream<Element>(policy, [&](Continuation continuation) {
    if (platform::isCurrentTaskCancelled()) {
      continuation.finish();
      return;
    }
    auto observation = platform::observe<Root, Value>(
        object, keyPath, options,
        [continuation, make = std::move(make)](Root& source, const platform::KeyValueObservedChange<Value>& change) {
          if (auto element = make(source, change)) continuation.yield(std::move(*element));
        });
    continuation.setOnTermination([observation](platform::StreamTermination reason) {
      if (reason == platform::StreamTermination::cancelled) observation->invalidate();
    });
  });
}

/// A stream fed by `Observer` registered for `key` on `object` with `options`.
template <class Element, class Observer, class Root>
platform::AsyncStream<Element> stringKeyStream(const std::shared_ptr<Root>& object, std::string_view key,
                                               platform::KeyValueObservingOptions options,
                                               platform::StreamBufferingPolicy policy) {
  using Continuation = typename platform::AsyncStream<Element>::Continuation;
  return platform::AsyncStream<Element>(policy, [&](Continuation continuation) {
    if (key.empty() || platform::isCurrentTaskCancelled()) {
      continuation.finish();
      return;
    }
    auto observer = std::make_shared<Observer>(std::string(key), continuation);
    object->addObserver(observer, std::string(key), options, nullptr);
    // Holds the object and the observer until the stream ends.
    continuation.setOnTermination([object, observer, key = std::string(key)](platform::StreamTermination) {
      object->removeObserver(*observer, key);
    });
  });
}

}  // namespace kvo_detail

// ---------------------------------------------------------------- typed key paths

/// One empty element per change (option new).
template <class Root, class Value>
platform::AsyncStream<std::monostate> keyValueChanges(const std::shared_ptr<Root>& object,
                                                      const platform::KeyPath<Root, Value>& keyPath,
                                                      platform::StreamBufferingPolicy bufferingPolicy) {
  return kvo_detail::typedStream<std::monostate>(
      *object, keyPath, platform::NSKeyValueObservingOptionNew, bufferingPolicy,
      [](Root&, const platform::KeyValueObservedChange<Value>&) { return std::optional<std::monostate>(std::in_place); });
}

/// The new value per change (option new); a change whose new value does not
/// bridge to `Value` yields nothing.
template <class Root, class Value>
platform::AsyncStream<Value> keyValueNotifications(const std::shared_ptr<Root>& object,
                                                   const platform::KeyPath<Root, Value>& keyPath,
                                                   platform::StreamBufferingPolicy bufferingPolicy) {
  return kvo_detail::typedStream<Value>(
      *object, keyPath, platform::NSKeyValueObservingOptionNew, bufferingPolicy,
      [](Root&, const platform::KeyValueObservedChange<Value>& change) { return change.newValue; });
}

/// With the caller's options, elements chosen by `Element`:
///  - `std::optional<Value>`: the new value, or nothing when the change
///    carries none;
///  - `KeyValueObservedPair<Root, Value>`: the object and the typed change.
/// With the option initial the first element is yielded before this returns.
template <class Element, class Root, class Value>
  requires std::same_as<Element, std::optional<Value>> || std::same_as<Element, KeyValueObservedPair<Root, Value>>
platform::AsyncStream<Element> keyValueNotifications(const std::shared_ptr<Root>& object,
                                                     const platform::KeyPath<Root, Value>& keyPath,
                                                     platform::KeyValueObservingOptions options,
                                                     platform::StreamBufferingPolicy bufferingPolicy) {
  if constexpr (std::same_as<Element, std::optional<Value>>) {
    return kvo_detail::typedStream<Element>(
        *object, keyPath, options, bufferingPolicy,
        [](Root&, const platform::KeyValueObservedChange<Value>& change) { return std::optional<Element>(change.newValue); });
  } else {
    return kvo_detail::typedStream<Element>(
        *object, keyPath, options, bufferingPolicy,
        [](Root& source, const platform::KeyValueObservedChange<Value>& change) {
          auto shared = std::static_pointer_cast<Root>(source.shared_from_this());
          return std::optional<Element>(Element{std::move(shared), change});
        });
  }
}

// ---------------------------------------------------------------- string keys

/// One empty element per change of `unsafeKey` (option new).
template <class Root>
  requires std::derived_from<Root, platform::KeyValueObject>
platform::AsyncStream<std::monostate> keyValueChanges(const std::shared_ptr<Root>& object, std::string_view unsafeKey,
                                                      platform::StreamBufferingPolicy bufferingPolicy) {
  return kvo_detail::stringKeyStream<std::monostate, UnsafeKVO::ChangesObserver>(
      object, unsafeKey, platform::NSKeyValueObservingOptionNew, bufferingPolicy);
}

/// The new value of `unsafeKey` per change, bridged to `Element` (option
/// new); a change whose new value does not bridge yields nothing (with an
/// optional `Element`, no value or the null object yields an absent one).
template <class Element, class Root>
  requires std::derived_from<Root, platform::KeyValueObject>
platform::AsyncStream<Element> keyValueNotifications(const std::shared_ptr<Root>& object, std::string_view unsafeKey,
                                                     platform::StreamBufferingPolicy bufferingPolicy) {
  return kvo_detail::stringKeyStream<Element, UnsafeKVO::ValueObserver<Element>>(
      object, unsafeKey, platform::NSKeyValueObservingOptionNew, bufferingPolicy);
}

/// The object and the raw change of `unsafeKey`, with the caller's options.
template <class Root>
  requires std::derived_from<Root, platform::KeyValueObject>
platform::AsyncStream<KeyValueChangePair<Root>> keyValueNotifications(const std::shared_ptr<Root>& object,
                                                                      std::string_view unsafeKey,
                                                                      platform::KeyValueObservingOptions options,
                                                                      platform::StreamBufferingPolicy bufferingPolicy) {
  return kvo_detail::stringKeyStream<KeyValueChangePair<Root>, UnsafeKVO::OptionsObserver<Root>>(
      object, unsafeKey, options, bufferingPolicy);
}

}  // namespace pelmora
