/*
 * Lets a coder handle primitives, optionals, sequences, sets and dictionaries through
 * `CodingTraits` specialisations that hold no state. Each one asks the coder for a single
 * container and passes its elements or values through it, so a nested type such as a vector of
 * maps unfolds one level at a time. The container is requested before any element is visited, so
 * an empty collection still asks for one. The two dictionary types share one pair of helpers. An
 * error thrown midway leaves a decode at once, and the partly filled result is dropped.
 */
#pragma once
// How primitives and the standard containers code themselves (the special
// types' coded forms are declared in CodableTraits.hpp).
//
//  - primitives: one single value.
//  - `std::optional<T>`: a single value, null when absent.
//  - `std::vector<T>`: an unkeyed container of its elements.
//  - `std::set<T>`: an unkeyed container of its elements, whose order
//    carries no meaning (a repeated element reads as one).
//  - `std::map` / `std::unordered_map` with text or integer keys: a keyed
//    container (integer keys as their decimal text).

#include <charconv>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "Platform/Coding/Decoder.hpp"
#include "Platform/Coding/Encoder.hpp"

namespace platform {

/// Primitives code themselves as one single value, so generic code may treat
/// them like any other codable type.
template <PrimitiveCodable T>
struct CodingTraits<T> {
  static void encode(const T& value, Encoder& encoder) { encoder.singleValueContainer()->encode(value); }
  static T decode(Decoder& decoder) { return decoder.singleValueContainer()->template decode<T>(); }
};

// Encoding only: a decoded view would have no owner for its characters.
template <>
struct CodingTraits<std::string_view> {
  static void encode(std::string_view value, Encoder& encoder) { encoder.singleValueContainer()->encode(value); }
};

template <class T>
struct CodingTraits<std::optional<T>> {
  // The `requires` clauses remove a direction that `T` does not support, so the optional is never
  // offered as codable where its content is not.
  static void encode(const std::optional<T>& value, Encoder& encoder)
    requires Encodable<T> || PrimitiveCodable<T> || TextLike<T>
  {
    auto container = encoder.singleValueContainer();
    if (value) {
      container->encode(*value);
    } else {
      container->encodeNil();
    }
  }
  // Null has to be tested before the value is read. An optional holding an empty optional
  // therefore reads back as an empty outer one.
  static std::optional<T> decode(Decoder& decoder)
    requires Decodable<T> || PrimitiveCodable<T>
  {
    auto container = decoder.singleValueContainer();
    if (container->decodeNil()) return std::nullopt;
    return container->template decode<T>();
  }
};

template <class T, class Alloc>
struct CodingTraits<std::vector<T, Alloc>> {
  // The cast turns the proxy that `std::vector<bool>` may yield into a real `bool`, so the right
  // `encode` is chosen.
  static void encode(const std::vector<T, Alloc>& value, Encoder& encoder)
    requires Encodable<T> || PrimitiveCodable<T> || TextLike<T>
  {
    auto container = encoder.unkeyedContainer();
    for (const auto& element : value) container->encode(static_cast<const T&>(element));
  }
  // The count only reserves memory and may be absent; `isAtEnd()` alone ends the loop, which
  // relies on each successful read moving the container on.
  static std::vector<T, Alloc> decode(Decoder& decoder)
    requires Decodable<T> || PrimitiveCodable<T>
  {
    auto container = decoder.unkeyedContainer();
    std::vector<T, Alloc> out;
    if (auto n = container->count()) out.reserve(static_cast<std::size_t>(*n));
    while (!container->isAtEnd()) out.push_back(container->template decode<T>());
    return out;
  }
};

template <class T, class Less, class Alloc>
struct CodingTraits<std::set<T, Less, Alloc>> {
  static void encode(const std::set<T, Less, Alloc>& value, Encoder& encoder)
    requires Encodable<T> || PrimitiveCodable<T> || TextLike<T>
  {
    auto container = encoder.unkeyedContainer();
    for (const auto& element : value) container->encode(static_cast<const T&>(element));
  }
  // Of elements equivalent under `Less` the first one read stays: [3, 1, 3] gives {1, 3}.
  static std::set<T, Less, Alloc> decode(Decoder& decoder)
    requires Decodable<T> || PrimitiveCodable<T>
  {
    auto container = decoder.unkeyedContainer();
    std::set<T, Less, Alloc> out;
    while (!container->isAtEnd()) out.insert(container->template decode<T>());
    return out;
  }
};

namespace detail {

// `bool` is integral but excluded by name; enumerations fail `is_integral_v`.
template <class K>
concept DictionaryKey = std::is_same_v<K, std::string> ||
                        (std::is_integral_v<K> && !std::is_same_v<K, bool> && PrimitiveCodable<K>);

template <class K>
AnyCodingKey dictionaryCodingKey(const K& key) {
  if constexpr (std::is_same_v<K, std::string>) {
    return AnyCodingKey(key);
  } else {
    return AnyCodingKey(static_cast<std::int64_t>(key));
  }
}

template <class Map>
void encodeDictionary(const Map& map, Encoder& encoder) {
  auto container = encoder.container<AnyCodingKey>();
  // Uses `encode`, not `encodeIfPresent`: an empty optional value keeps its key with a null, where
  // a described record would drop the entry.
  for (const auto& [key, value] : map) container.encode(value, dictionaryCodingKey(key));
}

template <class Map>
Map decodeDictionary(Decoder& decoder) {
  using K = typename Map::key_type;
  using V = typename Map::mapped_type;
  auto container = decoder.container<AnyCodingKey>();
  Map out;
  for (const auto& key : container.allKeys()) {
    if constexpr (std::is_same_v<K, std::string>) {
      // `insert_or_assign` needs no default-constructible `V`, and a later equivalent key replaces
      // the earlier value.
      out.insert_or_assign(key.stringValue(), container.template decode<V>(key));
    } else {
      const std::string& text = key.stringValue();
      K number{};
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
      // The whole text must be a number that fits `K`. "12a" stops early, "" and "+5" do not
      // parse, and "300" overflows an 8-bit key; one such key fails the whole dictionary.
      if (ec != std::errc() || end != text.data() + text.size()) {
        throw DecodingError::typeMismatch(TypeDescriptor::of<K>(),
                                          {decoder.codingPath(), "Expected " + typeName<K>() +
                                                                     " key but found String key instead."});
      }
      // The lookup keeps the original text: "007" is stored under 7, but its entry is found only
      // as "007".
      out.insert_or_assign(number, container.template decode<V>(AnyCodingKey(text, std::int64_t(number))));
    }
  }
  return out;
}

}  // namespace detail

// `V` is not constrained here, so an unsupported value type fails to compile only once a method
// body is instantiated.
template <detail::DictionaryKey K, class V, class Less, class Alloc>
struct CodingTraits<std::map<K, V, Less, Alloc>> {
  using Map = std::map<K, V, Less, Alloc>;
  static void encode(const Map& value, Encoder& encoder) { detail::encodeDictionary(value, encoder); }
  static Map decode(Decoder& decoder) { return detail::decodeDictionary<Map>(decoder); }
};

template <detail::DictionaryKey K, class V, class Hash, class Eq, class Alloc>
struct CodingTraits<std::unordered_map<K, V, Hash, Eq, Alloc>> {
  using Map = std::unordered_map<K, V, Hash, Eq, Alloc>;
  // Entries follow the hash table's iteration order, so equal maps may be written in different
  // orders.
  static void encode(const Map& value, Encoder& encoder) { detail::encodeDictionary(value, encoder); }
  static Map decode(Decoder& decoder) { return detail::decodeDictionary<Map>(decoder); }
};

}  // namespace platform
