#pragma once
// Log metadata: an ordered map from text keys to typed values that a call
// site attaches to an event. Values are stored as they are and turned into
// property-list objects only when a sink needs them:
//
//     event.metadata["path"] = url;
//     event.metadata["status"] = 404;
//     event.metadata["error"] = caughtError;
//     event.metadata["note"] = std::nullopt;   // removes the entry
//
// A kind of value takes part by specialising `Log::MetadataConversion<T>`
// (`static platform::CFTypeRef serialize(const T&, bool redact)`), or by a
// member `platform::CFTypeRef serializeForLogMetadata(bool redact) const`;
// `MetadataByDescription<T>` and `MetadataByRawValue<T>` give the two
// default conversions. A conversion may throw; only collections of such
// values and metadata holding them pass the failure on.
//
// Conversions nest (lists of lists, metadata in metadata, errors below
// errors): past `metadataDepthLimit` levels the value is written as the text
// "<depth limit>" instead, so no input can exhaust the stack.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "PelmoraLog/Log/Message.hpp"
#include "Platform/CoreFoundation/CFCollections.hpp"
#include "Platform/Values/Data.hpp"
#include "Platform/Values/Date.hpp"
#include "Platform/Values/URL.hpp"
#include "Platform/Values/UUID.hpp"
#include "Platform/Geometry/Geometry.hpp"
#include "Platform/Geometry/Range.hpp"
#include "Platform/Notifications/Notification.hpp"

namespace pelmora::Log {

/// How deep nested values are converted before the cut-off text.
inline constexpr int metadataDepthLimit = 32;
/// The text written in place of a value cut off by the depth limit or
/// reached again through a cycle.
inline constexpr std::string_view depthLimitText = "<depth limit>";

template <class T, class Enable = void>
struct MetadataConversion;

template <class T>
concept MetadataSerializable = requires(const T& value, bool redact) {
  { MetadataConversion<T>::serialize(value, redact) } -> std::convertible_to<platform::CFTypeRef>;
};

namespace detail {
/// Counts the nesting of conversions on this thread.
class NestingGuard {
 public:
  NestingGuard();
  ~NestingGuard();
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;
  bool exceeded() const { return exceeded_; }

 private:
  bool exceeded_;
};
platform::CFStringRef depthLimitMarker();
/// `text`, redacted by the shared redactor when `redact` is set.
platform::CFStringRef redactedString(std::string_view text, bool redact);
std::string geometryText(std::initializer_list<double> values);
}  // namespace detail

/// The metadata form of `value`: a new object owned by the caller.
template <MetadataSerializable T>
platform::CFTypeRef serializeForLogMetadata(const T& value, bool redact) {
  detail::NestingGuard guard;
  if (guard.exceeded()) return detail::depthLimitMarker();
  return MetadataConversion<T>::serialize(value, redact);
}

/// The default conversion by a text description (`description()`), never redacted.
template <class T>
struct MetadataByDescription {
  static platform::CFTypeRef serialize(const T& value, bool) { return platform::CFString::create(std::string(value.description())); }
};

/// The default conversion by a raw value (`rawValue()`), converted as its own kind.
template <class T>
struct MetadataByRawValue {
  static platform::CFTypeRef serialize(const T& value, bool redact) {
    return Log::serializeForLogMetadata(value.rawValue(), redact);
  }
};

/// A value of any serialisable kind, type-erased and immutable. Small plain
/// values (numbers, flags, dates, UUIDs, geometry up to 16 bytes) are held in
/// place and copied with the value; others live in a box that copies share,
/// so storing a number in an event's metadata allocates nothing.
class MetadataValue {
 public:
  template <class T>
    requires(!std::same_as<std::decay_t<T>, MetadataValue> &&
             (MetadataSerializable<std::decay_t<T>> || std::is_convertible_v<T, std::string_view>))
  MetadataValue(T&& value) {  // NOLINT: any serialisable value converts
    if constexpr (std::is_convertible_v<T, std::string_view> && !std::same_as<std::decay_t<T>, std::string>) {
      box_ = std::make_shared<const Model<std::string>>(std::string(std::string_view(value)));
    } else if constexpr (storedInPlace<std::decay_t<T>>) {
      using V = std::decay_t<T>;
      ::new (static_cast<void*>(storage_)) V(std::forward<T>(value));
      kind_ = &InPlace<V>::kind;
    } else {
      box_ = std::make_shared<const Model<std::decay_t<T>>>(std::forward<T>(value));
    }
  }

  /// The value's metadata form (see `serializeForLogMetadata`).
  platform::CFTypeRef serializeForLogMetadata(bool redact) const;

  /// The stored value when it is a `T` (texts are stored as `std::string`).
  template <class T>
  const T* get() const {
    if constexpr (storedInPlace<T>) {
      return kind_ == &InPlace<T>::kind ? std::launder(reinterpret_cast<const T*>(storage_)) : nullptr;
    } else {
      auto* model = dynamic_cast<const Model<T>*>(box_.get());
      return model ? &model->value : nullptr;
    }
  }

 private:
  static constexpr std::size_t inPlaceSize = 16;
  static constexpr std::size_t inPlaceAlignment = 8;
  template <class T>
  static constexpr bool storedInPlace =
      std::is_trivially_copyable_v<T> && sizeof(T) <= inPlaceSize && alignof(T) <= inPlaceAlignment;

  /// What a value held in place is: one per kind, compared by address.
  struct InPlaceKind {
    platform::CFTypeRef (*serialize)(const unsigned char* storage, bool redact);
  };
  template <class T>
  struct InPlace {
    static platform::CFTypeRef serialize(const unsigned char* storage, bool redact) {
      return MetadataConversion<T>::serialize(*std::launder(reinterpret_cast<const T*>(storage)), redact);
    }
    static constexpr InPlaceKind kind{&serialize};
  };

  struct Concept {
    virtual ~Concept() = default;
    virtual platform::CFTypeRef serialize(bool redact) const = 0;
  };
  template <class T>
  struct Model final : Concept {
    template <class U>
    explicit Model(U&& v) : value(std::forward<U>(v)) {}
    platform::CFTypeRef serialize(bool redact) const override { return MetadataConversion<T>::serialize(value, redact); }
    T value;
  };

  // Either `kind_` and `storage_` (a value held in place) or `box_`.
  alignas(inPlaceAlignment) unsigned char storage_[inPlaceSize] = {};
  const InPlaceKind* kind_ = nullptr;
  std::shared_ptr<const Concept> box_;
};

class Metadata {
 public:
  struct Key {
    std::string rawValue;
    Key(const char* text) : rawValue(text) {}               // NOLINT: keys are written as literals
    Key(std::string_view text) : rawValue(text) {}          // NOLINT
    Key(std::string text) : rawValue(std::move(text)) {}    // NOLINT
    Key(char c) : rawValue(1, c) {}                         // NOLINT
  };

  enum class PreferredSource { original, latest };

  struct Entry {
    std::string key;
    MetadataValue value;
  };

  /// The assignable result of `metadata[key]`.
  class Slot {
   public:
    template <class T>
      requires std::constructible_from<MetadataValue, T&&>
    Slot& operator=(T&& value) {
      owner_.set(std::move(key_), MetadataValue(std::forward<T>(value)));
      return *this;
    }
    template <class T>
    Slot& operator=(const std::optional<T>& value) {
      if (value) {
        owner_.set(std::move(key_), MetadataValue(*value));
      } else {
        owner_.removeValue(key_);
      }
      return *this;
    }
    Slot& operator=(std::nullopt_t) {
      owner_.removeValue(key_);
      return *this;
    }
    Slot& operator=(std::optional<MetadataValue> value) {
      owner_.set(std::move(key_), std::move(value));
      return *this;
    }
    operator std::optional<MetadataValue>() const { return std::as_const(owner_)[key_]; }  // NOLINT

   private:
    friend class Metadata;
    Slot(Metadata& owner, Key key) : owner_(owner), key_(std::move(key)) {}
    Metadata& owner_;
    Key key_;
  };

  Metadata() = default;
  /// A negative count counts as zero.
  explicit Metadata(std::ptrdiff_t minimumCapacity) { reserveCapacity(minimumCapacity); }
  Metadata(std::initializer_list<std::pair<Key, MetadataValue>> entries);

  std::optional<MetadataValue> operator[](const Key& key) const;
  Slot operator[](Key key) { return Slot(*this, std::move(key)); }
  /// Absent removes the entry; a value replaces in place or is appended.
  void set(Key key, std::optional<MetadataValue> value);
  /// Reads the value, lets `body` change it, writes it back by `set`'s rule.
  template <class Body>
  void modify(const Key& key, Body&& body) {
    std::optional<MetadataValue> value = std::as_const(*this)[key];
    std::forward<Body>(body)(value);
    set(key, std::move(value));
  }
  void reserveCapacity(std::ptrdiff_t minimumCapacity) {
    if (minimumCapacity > 0) entries_.reserve(static_cast<std::size_t>(minimumCapacity));
  }
  void removeValue(const Key& key);

  void merge(const Metadata& other, PreferredSource preferring);
  template <class Map>
    requires std::convertible_to<typename Map::mapped_type, MetadataValue>
  void merge(const Map& other, PreferredSource preferring) {
    for (const auto& [key, value] : other) mergeOne(key, MetadataValue(value), preferring);
  }
  /// Merges with `resolver(key, current, incoming) -> PreferredSource` for
  /// each shared key; a throw stops the merge, keeping what was merged.
  template <class Resolver>
  void merge(const Metadata& other, Resolver&& resolver) {
    for (const auto& entry : other.entries_) {
      Entry* existing = find(entry.key);
      if (!existing) {
        entries_.push_back(entry);
      } else if (resolver(std::string_view(entry.key), std::as_const(existing->value), entry.value) ==
                 PreferredSource::latest) {
        existing->value = entry.value;
      }
    }
  }

  std::size_t count() const { return entries_.size(); }
  bool isEmpty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

  /// Every entry converted, in order; throws the first failing value's error.
  platform::CFDictionaryRef serializeForLogMetadata(bool redact) const;
  /// The sinks' form: null for empty metadata or when no entry converts;
  /// failing entries are left out.
  platform::CFDictionaryRef dictionaryForSinks(bool redact) const;

 private:
  Entry* find(std::string_view key);
  const Entry* find(std::string_view key) const;
  void mergeOne(const std::string& key, MetadataValue value, PreferredSource preferring);

  // Inline room for the entries of a typical event (see Message::Fragments).
  boost::container::small_vector<Entry, 2> entries_;
};

// ---------------------------------------------------------------- conversions

template <class T>
  requires requires(const T& v, bool r) {
    { v.serializeForLogMetadata(r) } -> std::convertible_to<platform::CFTypeRef>;
  }
struct MetadataConversion<T> {
  static platform::CFTypeRef serialize(const T& value, bool redact) { return value.serializeForLogMetadata(redact); }
};

template <>
struct MetadataConversion<bool> {
  static platform::CFTypeRef serialize(bool value, bool) { return platform::CFString::create(value ? "true" : "false"); }
};
template <>
struct MetadataConversion<std::string> {
  static platform::CFTypeRef serialize(const std::string& value, bool redact) {
    return detail::redactedString(value, redact);
  }
};
template <>
struct MetadataConversion<std::string_view> {
  static platform::CFTypeRef serialize(std::string_view value, bool redact) {
    return detail::redactedString(value, redact);
  }
};
template <>
struct MetadataConversion<const char*> {
  static platform::CFTypeRef serialize(const char* value, bool redact) {
    return detail::redactedString(value ? value : "", redact);
  }
};
template <>
struct MetadataConversion<Message> {
  static platform::CFTypeRef serialize(const Message& value, bool redact) {
    return platform::CFString::create(value.formatted(redact));
  }
};
template <class T>
struct MetadataConversion<T, std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool>>> {
  static platform::CFTypeRef serialize(T value, bool) {
    if constexpr (std::is_same_v<T, char>) {
      return platform::CFNumber::create(static_cast<signed char>(value));
    } else {
      return platform::CFNumber::create(value);
    }
  }
};
template <>
struct MetadataConversion<platform::CGPoint> {
  static platform::CFTypeRef serialize(const platform::CGPoint& v, bool) {
    return platform::CFString::create(detail::geometryText({v.x, v.y}));
  }
};
template <>
struct MetadataConversion<platform::CGSize> {
  static platform::CFTypeRef serialize(const platform::CGSize& v, bool) {
    return platform::CFString::create(detail::geometryText({v.width, v.height}));
  }
};
template <>
struct MetadataConversion<platform::CGRect> {
  static platform::CFTypeRef serialize(const platform::CGRect& v, bool) {
    return platform::CFString::create(detail::geometryText({v.origin.x, v.origin.y, v.width(), v.height()}));
  }
};
template <>
struct MetadataConversion<platform::NSEdgeInsets> {
  static platform::CFTypeRef serialize(const platform::NSEdgeInsets& v, bool);
};
template <>
struct MetadataConversion<platform::NSRange> : MetadataByDescription<platform::NSRange> {};
template <>
struct MetadataConversion<platform::IndexPath> : MetadataByDescription<platform::IndexPath> {};
template <>
struct MetadataConversion<platform::UUID> {
  static platform::CFTypeRef serialize(const platform::UUID& v, bool) { return platform::CFString::create(v.uuidString()); }
};
template <>
struct MetadataConversion<platform::URL> {
  static platform::CFTypeRef serialize(const platform::URL& v, bool redact) {
    return detail::redactedString(v.path(), redact);
  }
};
template <>
struct MetadataConversion<platform::Data> {
  static platform::CFTypeRef serialize(const platform::Data& v, bool) {
    return platform::CFString::create(v.base64EncodedString());
  }
};
template <>
struct MetadataConversion<platform::Date> {
  static platform::CFTypeRef serialize(platform::Date v, bool) { return platform::CFDate::create(v); }
};
template <>
struct MetadataConversion<platform::NotificationName> {
  static platform::CFTypeRef serialize(const platform::NotificationName& v, bool) {
    return platform::CFString::create(v.rawValue);
  }
};
template <>
struct MetadataConversion<MetadataValue> {
  static platform::CFTypeRef serialize(const MetadataValue& v, bool redact) { return v.serializeForLogMetadata(redact); }
};
template <>
struct MetadataConversion<Metadata> {
  static platform::CFTypeRef serialize(const Metadata& v, bool redact) { return v.serializeForLogMetadata(redact); }
};

namespace detail {
template <class Sequence>
platform::CFTypeRef arrayOf(const Sequence& elements, bool redact) {
  std::vector<platform::CFTypeRef> values;
  values.reserve(std::size(elements));
  for (const auto& element : elements) values.push_back(Log::serializeForLogMetadata(element, redact));
  return platform::CFArray::create(std::move(values));
}
template <class Map>
platform::CFTypeRef dictionaryOf(const Map& entries, bool redact) {
  auto dictionary = platform::CFDictionary::create(std::size(entries));
  for (const auto& [key, value] : entries) {
    dictionary->set(std::string_view(key), Log::serializeForLogMetadata(value, redact));
  }
  return dictionary;
}
}  // namespace detail

template <MetadataSerializable E, class A>
struct MetadataConversion<std::vector<E, A>> {
  static platform::CFTypeRef serialize(const std::vector<E, A>& v, bool redact) { return detail::arrayOf(v, redact); }
};
template <MetadataSerializable E, class C, class A>
struct MetadataConversion<std::set<E, C, A>> {
  static platform::CFTypeRef serialize(const std::set<E, C, A>& v, bool redact) { return detail::arrayOf(v, redact); }
};
template <MetadataSerializable E, class H, class Q, class A>
struct MetadataConversion<std::unordered_set<E, H, Q, A>> {
  static platform::CFTypeRef serialize(const std::unordered_set<E, H, Q, A>& v, bool redact) {
    return detail::arrayOf(v, redact);
  }
};
template <MetadataSerializable V, class C, class A>
struct MetadataConversion<std::map<std::string, V, C, A>> {
  static platform::CFTypeRef serialize(const std::map<std::string, V, C, A>& v, bool redact) {
    return detail::dictionaryOf(v, redact);
  }
};
template <MetadataSerializable V, class H, class Q, class A>
struct MetadataConversion<std::unordered_map<std::string, V, H, Q, A>> {
  static platform::CFTypeRef serialize(const std::unordered_map<std::string, V, H, Q, A>& v, bool redact) {
    return detail::dictionaryOf(v, redact);
  }
};

}  // namespace pelmora::Log
