#pragma once
// The parts of the tree coders' models (Platform/Coding/TreeEncoder.hpp,
// TreeDecoder.hpp) that every coder over property-list objects shares:
// dictionaries, arrays and the scalars written for primitives. Each coder's
// model adds what is its own (null, special types, type tests, texts).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "Platform/Coding/TreeDecoder.hpp"
#include "Platform/Coding/TreeEncoder.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"

namespace platform::tree {

struct PropertyListEncodingModel {
  using Node = CFTypeRef;
  using Object = CFDictionaryRef;
  using Array = CFArrayRef;

  static Object makeObject() { return CFDictionary::create(); }
  static Array makeArray() { return CFArray::create(); }
  static Node node(const Object& o) { return o; }
  static Node node(const Array& a) { return a; }
  static std::optional<Object> asObject(const Node& n) {
    if (auto o = cfCast<CFDictionary>(n)) return o;
    return std::nullopt;
  }
  static std::optional<Array> asArray(const Node& n) {
    if (auto a = cfCast<CFArray>(n)) return a;
    return std::nullopt;
  }
  static void set(const Object& object, const std::string& key, Node value) { object->set(key, std::move(value)); }
  static void append(const Array& array, Node value) { array->append(std::move(value)); }
  static std::int64_t count(const Array& array) { return static_cast<std::int64_t>(array->count()); }

  static Node box(bool v, const EncodingSite&) { return CFBoolean::get(v); }
  static Node box(std::string_view v, const EncodingSite&) { return CFString::create(v); }
  template <class N>
    requires std::is_arithmetic_v<N>
  static Node box(N v, const EncodingSite&) {
    return CFNumber::create(v);
  }
};

/// Handles own their objects, so a tree handed in by the caller stays alive
/// while anything reads it.
struct PropertyListDecodingModel {
  using Handle = CFTypeRef;
  using Object = CFDictionary;
  using Array = CFArray;

  static const Object* asObject(const Handle& v) { return cfCast<CFDictionary>(v.get()); }
  static const Array* asArray(const Handle& v) { return cfCast<CFArray>(v.get()); }
  /// The keys that are texts, in order.
  static std::vector<std::string> keys(const Object& object) {
    std::vector<std::string> out;
    out.reserve(object.count());
    for (const auto& entry : object)
      if (auto* s = cfCast<CFString>(entry.key.get())) out.push_back(s->string());
    return out;
  }
  static std::optional<Handle> find(const Object& object, const std::string& key) {
    if (auto v = object.get(std::string_view(key))) return v;
    return std::nullopt;
  }
  static std::size_t size(const Array& array) { return array.count(); }
  static Handle at(const Array& array, std::size_t i) { return array.at(i); }
  static Handle nullHandle() { return kCFNull(); }
};

}  // namespace platform::tree
