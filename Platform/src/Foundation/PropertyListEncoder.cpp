/*
 * Encodes values as property lists by giving the generic tree encoder a model whose nodes are
 * CoreFoundation objects. The finished tree is either returned as it is or serialized to data in
 * the chosen output format.
 */
#include "Platform/Foundation/PropertyListEncoder.hpp"

#include <string>

#include "Coding/TreeEncoder.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"

namespace platform {
namespace {

/// The text that stands for an absent value; property lists have no null.
constexpr std::string_view kNullText = "$null";

// The set of types and static functions through which TreeEncoder builds its tree. Object and
// Array are handles: set and append take them by const reference and still change the container
// behind them.
struct PropertyListModel {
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
  static Node null() { return CFString::create(kNullText); }

  // bool is arithmetic too, but this non-template overload wins over the template below, so true
  // becomes a CFBoolean and not a number.
  static Node box(bool v, const tree::EncodingSite&) { return CFBoolean::get(v); }
  static Node box(std::string_view v, const tree::EncodingSite&) { return CFString::create(v); }
  template <class N>
    requires std::is_arithmetic_v<N>
  static Node box(N v, const tree::EncodingSite&) {
    return CFNumber::create(v);
  }

  // Dates and data have property list types of their own and are stored directly; nullopt leaves
  // the value to encode itself.
  static std::optional<Node> boxSpecial(const EncodableValue& value, const tree::EncodingSite&) {
    switch (value.special()) {
      case SpecialCodingKind::date: return CFDate::create(value.as<Date>());
      case SpecialCodingKind::data: return CFData::create(value.as<Data>());
      default: return std::nullopt;
    }
  }
};

}  // namespace

CFTypeRef PropertyListEncoder::encodeValueToPropertyList(const EncodableValue& value) const {
  return tree::TreeEncoder<PropertyListModel>::encodeTopLevel(value, userInfo_);
}

Data PropertyListEncoder::encodeValue(const EncodableValue& value) const {
  // Stays outside the try block, so errors raised while the tree is built reach the caller
  // unchanged. Just a PropertyListError from serialization is wrapped, with the original kept as
  // the underlying exception.
  CFTypeRef tree = encodeValueToPropertyList(value);
  try {
    return PropertyListSerialization::dataFromPropertyList(tree, outputFormat_);
  } catch (const PropertyListError&) {
    throw invalidValueError(value, {}, "Unable to encode the given top-level value as a property list.",
                            std::current_exception());
  }
}

}  // namespace platform
