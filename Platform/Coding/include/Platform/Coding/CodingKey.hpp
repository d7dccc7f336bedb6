#pragma once
// Coding keys and coding paths.
//
// A coding key has a text (`stringValue`) and maybe an integer (`intValue`)
// and can be made, failably, from either. Two shapes of key type take part:
//
//  - a class with `stringValue()`, `intValue()` and the static factories
//    `fromStringValue(std::string_view)` and `fromIntValue(std::int64_t)`,
//    each returning `std::optional<K>` (`AnyCodingKey` is one);
//  - an enumeration with a table found by argument-dependent lookup, best a
//    hidden friend of the type the keys belong to (so it is visible wherever
//    the type's members use the keys):
//
//        struct Person {
//          enum class Keys { name, age };
//          friend std::span<const platform::CodingKeyEntry<Keys>> codingKeyTable(Keys) {
//            static constexpr platform::CodingKeyEntry<Keys> keys[] = {{Keys::name, "name"}, {Keys::age, "age"}};
//            return keys;
//          }
//          ...
//        };
//
// Coders see keys type-erased as `AnyCodingKey`; a coding path is the list of
// keys from the root to a value.

#include <charconv>
#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "Platform/Coding/TypeName.hpp"

namespace platform {

/// The coding key every coder works with: a text and maybe an integer.
class AnyCodingKey {
 public:
  /// A text key with no integer value.
  AnyCodingKey(std::string stringValue) : stringValue_(std::move(stringValue)) {}  // NOLINT: implicit on purpose
  AnyCodingKey(std::string_view stringValue) : stringValue_(stringValue) {}          // NOLINT
  AnyCodingKey(const char* stringValue) : stringValue_(stringValue) {}               // NOLINT
  /// An integer key; its text is the integer in decimal.
  explicit AnyCodingKey(std::int64_t intValue) : stringValue_(std::to_string(intValue)), intValue_(intValue) {}
  AnyCodingKey(std::string stringValue, std::optional<std::int64_t> intValue)
      : stringValue_(std::move(stringValue)), intValue_(intValue) {}

  /// The key of the element at `index` of an unkeyed container.
  static AnyCodingKey index(std::int64_t index) { return AnyCodingKey(index); }

  static std::optional<AnyCodingKey> fromStringValue(std::string_view s) { return AnyCodingKey(s); }
  static std::optional<AnyCodingKey> fromIntValue(std::int64_t i) { return AnyCodingKey(i); }

  const std::string& stringValue() const { return stringValue_; }
  std::optional<std::int64_t> intValue() const { return intValue_; }

  friend bool operator==(const AnyCodingKey&, const AnyCodingKey&) = default;

 private:
  std::string stringValue_;
  std::optional<std::int64_t> intValue_;
};

using CodingPath = std::vector<AnyCodingKey>;

/// The path's string values joined with `separator` ("" for the empty path).
std::string codingPathDescription(const CodingPath& path, std::string_view separator = ".");

/// One case of an enumeration used as a coding key.
template <class E>
struct CodingKeyEntry {
  E key;
  std::string_view stringValue;
  std::optional<std::int64_t> intValue = std::nullopt;
};

template <class K>
concept ClassCodingKey = requires(const K& k, std::string_view s, std::int64_t i) {
  { k.stringValue() } -> std::convertible_to<std::string_view>;
  { k.intValue() } -> std::same_as<std::optional<std::int64_t>>;
  { K::fromStringValue(s) } -> std::same_as<std::optional<K>>;
  { K::fromIntValue(i) } -> std::same_as<std::optional<K>>;
};

template <class E>
concept TableCodingKey = std::is_enum_v<E> && requires(E e) {
  { codingKeyTable(e) } -> std::convertible_to<std::span<const CodingKeyEntry<E>>>;
};

/// Uniform access to both shapes of key type.
template <class K>
struct CodingKeyTraits;

template <ClassCodingKey K>
struct CodingKeyTraits<K> {
  /// The key's own result (a text it holds, or a new one it makes).
  static decltype(auto) stringValue(const K& k) { return k.stringValue(); }
  static std::optional<std::int64_t> intValue(const K& k) { return k.intValue(); }
  static std::optional<K> fromStringValue(std::string_view s) { return K::fromStringValue(s); }
  static std::optional<K> fromIntValue(std::int64_t i) { return K::fromIntValue(i); }
};

template <TableCodingKey E>
struct CodingKeyTraits<E> {
  static std::span<const CodingKeyEntry<E>> table() { return codingKeyTable(E{}); }
  static const CodingKeyEntry<E>* entry(E e) {
    for (const auto& x : table())
      if (x.key == e) return &x;
    return nullptr;
  }
  static std::string_view stringValue(E e) {
    auto* x = entry(e);
    return x ? x->stringValue : std::string_view();
  }
  static std::optional<std::int64_t> intValue(E e) {
    auto* x = entry(e);
    return x ? x->intValue : std::nullopt;
  }
  static std::optional<E> fromStringValue(std::string_view s) {
    for (const auto& x : table())
      if (x.stringValue == s) return x.key;
    return std::nullopt;
  }
  static std::optional<E> fromIntValue(std::int64_t i) {
    for (const auto& x : table())
      if (x.intValue == i) return x.key;
    return std::nullopt;
  }
};

template <class K>
concept CodingKey = requires(const K& k, std::string_view s, std::int64_t i) {
  { CodingKeyTraits<K>::stringValue(k) } -> std::convertible_to<std::string_view>;
  { CodingKeyTraits<K>::intValue(k) } -> std::same_as<std::optional<std::int64_t>>;
  { CodingKeyTraits<K>::fromStringValue(s) } -> std::same_as<std::optional<K>>;
  { CodingKeyTraits<K>::fromIntValue(i) } -> std::same_as<std::optional<K>>;
};

template <CodingKey K>
AnyCodingKey toAnyCodingKey(const K& key) {
  if constexpr (std::is_same_v<K, AnyCodingKey>) {
    return key;
  } else {
    return AnyCodingKey(std::string(CodingKeyTraits<K>::stringValue(key)), CodingKeyTraits<K>::intValue(key));
  }
}

/// A key type, type-erased, for coders that must make keys of the caller's
/// key type (for example the key "super" of a super encoder).
struct CodingKeyType {
  const std::string& (*name)();
  std::optional<AnyCodingKey> (*fromStringValue)(std::string_view);
  std::optional<AnyCodingKey> (*fromIntValue)(std::int64_t);
};

template <CodingKey K>
const CodingKeyType& codingKeyType() {
  static constexpr CodingKeyType type{
      &typeName<K>,
      [](std::string_view s) -> std::optional<AnyCodingKey> {
        auto k = CodingKeyTraits<K>::fromStringValue(s);
        if (!k) return std::nullopt;
        return toAnyCodingKey(*k);
      },
      [](std::int64_t i) -> std::optional<AnyCodingKey> {
        auto k = CodingKeyTraits<K>::fromIntValue(i);
        if (!k) return std::nullopt;
        return toAnyCodingKey(*k);
      },
  };
  return type;
}

}  // namespace platform

template <>
struct std::hash<platform::AnyCodingKey> {
  std::size_t operator()(const platform::AnyCodingKey& k) const noexcept {
    return std::hash<std::string>{}(k.stringValue());
  }
};
