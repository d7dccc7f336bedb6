#pragma once
// Typed access to a user-defaults store (the standard one or a suite).
//
// A key carries the type of its value and names the store's entry exactly
// (no prefix, no transformation). Values are stored as property-list objects
// made by `CFEncoder` and read back by `CFDecoder`, both without extended
// types. Reading never fails: a missing key reads as nothing, and so does a
// value that cannot be decoded (after one error log line). Writing never
// fails: nothing removes the key, and a value that cannot be encoded leaves
// the store as it was (after one error log line). Only `get` reports a
// decoding failure, by throwing it.
//
//   pelmora::Defaults::Key<bool> optOut("pelmora_errorReporting_optOut");
//   pelmora::Defaults defaults;
//   bool off = defaults.value(optOut, [] { return false; });
//   defaults.setValue(optOut, true);
//
// `Defaults` is a value: copies share the store and the two coders. Every
// construction makes its own coders; `Defaults()` is over the standard store,
// so `Defaults().value(key)` is the one-off access over it.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "PelmoraFoundation/Objects/NSObjectKVO.hpp"
#include "PelmoraFoundation/PropertyList/CFDecoder.hpp"
#include "PelmoraFoundation/PropertyList/CFEncoder.hpp"
#include "Platform/Concurrency/Async.hpp"
#include "Platform/Concurrency/AsyncSequence.hpp"
#include "Platform/Concurrency/AsyncStream.hpp"
#include "Platform/Foundation/UserDefaults.hpp"

// GCC gives the coroutine frames of templates external linkage (its bug
// 101118) and then warns when a template argument lives in an anonymous
// namespace, so that warning is silenced for the coroutines defined here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsubobject-linkage"

namespace pelmora {

class Defaults {
 public:
  /// The name of a store entry holding a `T`. Keys of one name and different
  /// types address the same entry.
  template <class T>
  struct Key {
    std::string rawValue;

    explicit Key(std::string rawValue) : rawValue(std::move(rawValue)) {}
    Key(const char* rawValue) : rawValue(rawValue) {}  // NOLINT: keys are written as literals
    Key(std::string rawValue, std::type_identity<T>) : rawValue(std::move(rawValue)) {}

    friend bool operator==(const Key&, const Key&) = default;
  };

  /// The new values of one key, decoded: nothing for a removed key, for a
  /// change without a value and for a value that does not decode.
  template <class T>
  class Notifications;

  template <class T, class WrappedValue = std::optional<T>>
  class Value;

  /// Over the standard store.
  Defaults();
  explicit Defaults(std::shared_ptr<platform::UserDefaults> storage);
  /// Over the suite `suiteName`; nothing when the platform refuses the name.
  static std::optional<Defaults> suite(std::string_view suiteName);

  const std::shared_ptr<platform::UserDefaults>& storage() const { return storage_; }

  /// The decoded value under `key`; nothing when absent or undecodable (the
  /// latter logged as an error; the stored object stays).
  template <class T>
  std::optional<T> value(const Key<T>& key) const {
    platform::CFTypeRef object = storage_->objectForKey(key.rawValue);
    if (!object) return std::nullopt;
    try {
      return decoder_->decode<T>(object);
    } catch (...) {
      logFailure(false, key.rawValue);
      return std::nullopt;
    }
  }

  /// `value(key)`, or `defaultValue()` (called only then) when it gives nothing.
  template <class T, class Default>
    requires std::is_invocable_r_v<T, Default&>
  T value(const Key<T>& key, Default&& defaultValue) const {
    if (auto stored = value(key)) return std::move(*stored);
    return std::forward<Default>(defaultValue)();
  }

  /// Stores `newValue` encoded, or removes the key for nothing. A value that
  /// cannot be encoded is logged as an error and the store is not touched.
  template <class T>
  void setValue(const Key<T>& key, const std::optional<T>& newValue) const {
    if (!newValue) {
      storage_->removeObjectForKey(key.rawValue);
      return;
    }
    platform::CFTypeRef object;
    try {
      object = encoder_->encode(*newValue);
    } catch (...) {
      logFailure(true, key.rawValue);
      return;
    }
    storage_->setObject(object, key.rawValue);
  }
  template <class T>
  void setValue(const Key<T>& key, const T& newValue) const {
    setValue(key, std::optional<T>(newValue));
  }

  /// Reads, lets `change` edit the optional value, and writes the result
  /// back, also when `change` throws (its error then goes on).
  template <class T, class Change>
    requires std::is_invocable_v<Change&, std::optional<T>&>
  void modify(const Key<T>& key, Change&& change) const {
    std::optional<T> current = value(key);
    try {
      std::forward<Change>(change)(current);
    } catch (...) {
      setValue(key, current);
      throw;
    }
    setValue(key, current);
  }

  /// The decoded value under `key`, or nothing when absent; a decoding
  /// failure is thrown to the caller and not logged.
  template <class T>
  std::optional<T> get(const Key<T>& key) const {
    platform::CFTypeRef object = storage_->objectForKey(key.rawValue);
    if (!object) return std::nullopt;
    return decoder_->decode<T>(object);
  }

  /// One empty element per change of the key, whatever the value. A key
  /// with an empty name, or a stream made in a cancelled task, gives a
  /// finished stream.
  template <class T>
  platform::AsyncStream<std::monostate> changes(const Key<T>& key) const {
    return keyValueChanges(storage_, key.rawValue, platform::StreamBufferingPolicy::unbounded());
  }

  /// The decoded new value per change of the key (see `Notifications`).
  template <class T>
  Notifications<T> notifications(const Key<T>& key) const;

  /// Removes every key of the store's own domain, then synchronizes once.
  void reset() const;
  bool synchronize() const { return storage_->synchronize(); }

 private:
  void logFailure(bool encoding, const std::string& key) const;

  std::shared_ptr<platform::UserDefaults> storage_;
  std::shared_ptr<CFEncoder> encoder_;
  std::shared_ptr<CFDecoder> decoder_;
};

template <class T>
class Defaults::Notifications {
 public:
  using Element = std::optional<T>;
  using Failure = platform::Never;

  class Iterator {
   public:
    using Element = std::optional<T>;

    Iterator(platform::AsyncStream<std::optional<platform::CFTypeRef>>::Iterator base,
             std::shared_ptr<CFDecoder> decoder)
        : base_(std::move(base)), decoder_(std::move(decoder)) {}

    /// `co_await iterator.next()`: the next decoded value, or empty at the end.
    platform::Async<std::optional<Element>> next() {
      std::optional<std::optional<platform::CFTypeRef>> object = co_await base_.next();
      co_return decoded(object);
    }
    platform::Async<std::optional<Element>> next(platform::Isolation isolation) {
      std::optional<std::optional<platform::CFTypeRef>> object = co_await base_.next(isolation);
      co_return decoded(object);
    }

   private:
    std::optional<Element> decoded(const std::optional<std::optional<platform::CFTypeRef>>& object) const {
      if (!object) return std::nullopt;
      std::optional<Element> element(std::in_place);
      if (*object) {
        try {
          element->emplace(decoder_->template decode<T>(**object));
        } catch (...) {
        }
      }
      return element;
    }

    platform::AsyncStream<std::optional<platform::CFTypeRef>>::Iterator base_;
    std::shared_ptr<CFDecoder> decoder_;
  };

  Notifications(platform::AsyncStream<std::optional<platform::CFTypeRef>> stream, std::shared_ptr<CFDecoder> decoder)
      : stream_(std::move(stream)), decoder_(std::move(decoder)) {}

  Iterator makeAsyncIterator() const { return Iterator(stream_.makeAsyncIterator(), decoder_); }

 private:
  platform::AsyncStream<std::optional<platform::CFTypeRef>> stream_;
  std::shared_ptr<CFDecoder> decoder_;
};

template <class T>
Defaults::Notifications<T> Defaults::notifications(const Key<T>& key) const {
  return Notifications<T>(keyValueNotifications<std::optional<platform::CFTypeRef>>(
                              storage_, key.rawValue, platform::StreamBufferingPolicy::unbounded()),
                          decoder_);
}

/// A property backed by one key of the standard store. Every access makes a
/// fresh `Defaults`. With `WrappedValue` = `std::optional<T>` (the default)
/// it reads nothing for an absent key and writing nothing removes the key;
/// with `WrappedValue` = `T` it reads the default closure's value instead,
/// and every write stores a value (the key is never removed).
template <class T, class WrappedValue>
class Defaults::Value {
  static constexpr bool hasDefault = std::is_same_v<WrappedValue, T>;
  static_assert(hasDefault || std::is_same_v<WrappedValue, std::optional<T>>,
                "a Defaults::Value wraps a T or an optional T");

 public:
  explicit Value(Key<T> key)
    requires(!hasDefault)
      : key(std::move(key)) {}
  /// The default is a copy of `wrappedValue`.
  Value(T wrappedValue, Key<T> key)
    requires hasDefault
      : key(std::move(key)), defaultValue([wrappedValue] { return wrappedValue; }) {}
  Value(Key<T> key, std::function<T()> defaultValue)
    requires hasDefault
      : key(std::move(key)), defaultValue(std::move(defaultValue)) {}

  WrappedValue wrappedValue() const {
    std::optional<T> stored = Defaults().value(key);
    if constexpr (hasDefault) {
      if (stored) return std::move(*stored);
      return defaultValue();
    } else {
      return stored;
    }
  }

  void setWrappedValue(const WrappedValue& newValue) const { Defaults().setValue(key, std::optional<T>(newValue)); }

  /// Reads, lets `change` edit the value, writes it back.
  template <class Change>
    requires std::is_invocable_v<Change&, WrappedValue&>
  void modifyWrappedValue(Change&& change) const {
    WrappedValue current = wrappedValue();
    std::forward<Change>(change)(current);
    setWrappedValue(current);
  }

  const Key<T> key;
  /// Empty for the optional shape; called on the reading thread otherwise.
  const std::function<T()> defaultValue;
};

}  // namespace pelmora

#pragma GCC diagnostic pop
