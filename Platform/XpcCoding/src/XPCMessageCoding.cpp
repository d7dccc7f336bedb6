#include "Platform/XpcCoding/XPCMessageCoding.hpp"

#include <any>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Coding/TreeDecoder.hpp"
#include "Platform/Coding/TreeEncoder.hpp"

namespace platform {
namespace {

using tree::DecodingSite;

// --- Encoding -------------------------------------------------------------

struct XPCObjectNode;
struct XPCArrayNode;
using XPCBuildNode = std::variant<XPCNull, bool, std::int64_t, std::uint64_t, double, std::string,
                                  std::shared_ptr<XPCObjectNode>, std::shared_ptr<XPCArrayNode>>;

struct XPCObjectNode {
  std::map<std::string, XPCBuildNode, std::less<>> members;
};
struct XPCArrayNode {
  std::vector<XPCBuildNode> elements;
};

/// The tree under construction; containers are shared so nested encoders
/// write into them in place.
struct XPCEncodingModel {
  using Node = XPCBuildNode;
  using Object = std::shared_ptr<XPCObjectNode>;
  using Array = std::shared_ptr<XPCArrayNode>;

  static Object makeObject() { return std::make_shared<XPCObjectNode>(); }
  static Array makeArray() { return std::make_shared<XPCArrayNode>(); }
  static Node node(const Object& o) { return o; }
  static Node node(const Array& a) { return a; }
  static std::optional<Object> asObject(const Node& n) {
    if (auto* o = std::get_if<Object>(&n)) return *o;
    return std::nullopt;
  }
  static std::optional<Array> asArray(const Node& n) {
    if (auto* a = std::get_if<Array>(&n)) return *a;
    return std::nullopt;
  }
  static void set(const Object& object, const std::string& key, Node value) {
    object->members.insert_or_assign(key, std::move(value));
  }
  static void append(const Array& array, Node value) { array->elements.push_back(std::move(value)); }
  static std::int64_t count(const Array& array) { return static_cast<std::int64_t>(array->elements.size()); }
  static Node null() { return XPCNull{}; }

  static Node box(bool v, const tree::EncodingSite&) { return v; }
  static Node box(std::string_view v, const tree::EncodingSite&) { return std::string(v); }
  static Node box(double v, const tree::EncodingSite&) { return v; }
  static Node box(float v, const tree::EncodingSite&) { return static_cast<double>(v); }
  template <class I>
    requires std::is_integral_v<I>
  static Node box(I v, const tree::EncodingSite&) {
    if constexpr (std::is_same_v<I, std::uint64_t>) {
      if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return v;
    }
    return static_cast<std::int64_t>(v);
  }
  static std::optional<Node> boxSpecial(const EncodableValue&, const tree::EncodingSite&) { return std::nullopt; }
};

XPCObject toXPCObject(const XPCBuildNode& node);

XPCDictionary toXPCDictionary(const XPCObjectNode& object) {
  XPCDictionary out;
  for (const auto& [key, value] : object.members) out.emplace_hint(out.end(), key, toXPCObject(value));
  return out;
}

XPCObject toXPCObject(const XPCBuildNode& node) {
  struct Visitor {
    XPCObject operator()(XPCNull) const { return XPCObject(); }
    XPCObject operator()(bool b) const { return b; }
    XPCObject operator()(std::int64_t i) const { return i; }
    XPCObject operator()(std::uint64_t u) const { return u; }
    XPCObject operator()(double d) const { return d; }
    XPCObject operator()(const std::string& s) const { return s; }
    XPCObject operator()(const std::shared_ptr<XPCObjectNode>& object) const { return toXPCDictionary(*object); }
    XPCObject operator()(const std::shared_ptr<XPCArrayNode>& array) const {
      XPCArray out;
      out.reserve(array->elements.size());
      for (const auto& element : array->elements) out.push_back(toXPCObject(element));
      return out;
    }
  };
  return std::visit(Visitor{}, node);
}

// --- Decoding -------------------------------------------------------------

/// One value of the message: an object of the tree, or the message's own
/// dictionary, which is no `XPCObject`. The caller keeps the tree alive.
struct XPCHandle {
  const XPCObject* value = nullptr;
  const XPCDictionary* dictionary = nullptr;

  XPCHandle(const XPCObject* v) : value(v) {}  // NOLINT: every member handle is an object
  explicit XPCHandle(const XPCDictionary* d) : dictionary(d) {}
};

std::string numberText(const XPCObject& v) {
  char buffer[32];
  std::to_chars_result result{};
  if (const auto* i = v.int64()) result = std::to_chars(buffer, buffer + sizeof buffer, *i);
  else if (const auto* u = v.uint64()) result = std::to_chars(buffer, buffer + sizeof buffer, *u);
  else return "?";
  return std::string(buffer, result.ptr);
}

struct XPCDecodingModel {
  using Handle = XPCHandle;
  using Object = XPCDictionary;
  using Array = XPCArray;

  static bool isNull(Handle v) { return v.value && v.value->isNull(); }
  static const Object* asObject(Handle v) { return v.value ? v.value->dictionary() : v.dictionary; }
  static const Array* asArray(Handle v) { return v.value ? v.value->array() : nullptr; }
  static std::vector<std::string> keys(const Object& object) {
    std::vector<std::string> out;
    out.reserve(object.size());
    for (const auto& [key, value] : object) out.push_back(key);
    return out;
  }
  static std::optional<Handle> find(const Object& object, const std::string& key) {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    return Handle(&it->second);
  }
  static std::size_t size(const Array& array) { return array.size(); }
  static Handle at(const Array& array, std::size_t i) { return &array[i]; }
  static Handle nullHandle() {
    static const XPCObject null;
    return &null;
  }
  static std::string kindDescription(Handle v) {
    if (!v.value) return "a dictionary";
    switch (v.value->kind()) {
      case XPCObject::Kind::null: return "null";
      case XPCObject::Kind::boolean: return "a bool";
      case XPCObject::Kind::int64:
      case XPCObject::Kind::uint64:
      case XPCObject::Kind::doubleValue: return "a number";
      case XPCObject::Kind::string: return "a string";
      case XPCObject::Kind::data: return "data";
      case XPCObject::Kind::array: return "an array";
      case XPCObject::Kind::dictionary: return "a dictionary";
      case XPCObject::Kind::endpoint: return "an endpoint";
    }
    return "a value";
  }

  template <class T>
  [[noreturn]] static void mismatch(Handle v, const DecodingSite& site) {
    tree::mismatch<XPCDecodingModel>(TypeDescriptor::of<T>(), v, site);
  }
  template <class T>
  [[noreturn]] static void doesNotFit(Handle v, const DecodingSite& site) {
    throw DecodingError::dataCorrupted(
        {site.errorPath(), "Parsed XPC number <" + numberText(*v.value) + "> does not fit in " + typeName<T>() + "."});
  }

  static void unbox(Handle v, bool& out, const DecodingSite& site) {
    const bool* b = v.value ? v.value->boolean() : nullptr;
    if (!b) mismatch<bool>(v, site);
    out = *b;
  }
  static void unbox(Handle v, std::string& out, const DecodingSite& site) {
    const std::string* s = v.value ? v.value->string() : nullptr;
    if (!s) mismatch<std::string>(v, site);
    out = *s;
  }
  static void unbox(Handle v, double& out, const DecodingSite& site) {
    if (!v.value) mismatch<double>(v, site);
    if (const auto* d = v.value->doubleValue()) out = *d;
    else if (const auto* i = v.value->int64()) out = static_cast<double>(*i);
    else if (const auto* u = v.value->uint64()) out = static_cast<double>(*u);
    else mismatch<double>(v, site);
  }
  static void unbox(Handle v, float& out, const DecodingSite& site) {
    double d = 0;
    unbox(v, d, site);
    out = static_cast<float>(d);
  }
  template <class I>
    requires std::is_integral_v<I>
  static void unbox(Handle v, I& out, const DecodingSite& site) {
    if (!v.value) mismatch<I>(v, site);
    if (const auto* i = v.value->int64()) {
      if (!std::in_range<I>(*i)) doesNotFit<I>(v, site);
      out = static_cast<I>(*i);
    } else if (const auto* u = v.value->uint64()) {
      if (!std::in_range<I>(*u)) doesNotFit<I>(v, site);
      out = static_cast<I>(*u);
    } else {
      mismatch<I>(v, site);
    }
  }

  static bool decodeSpecial(Handle, DecodeTarget&, const DecodingSite&) { return false; }
};

}  // namespace

XPCDictionary XPCDictionaryEncoder::encodeValue(const EncodableValue& value) const {
  XPCBuildNode root = tree::TreeEncoder<XPCEncodingModel>::encodeTopLevel(value, CodingUserInfo());
  auto* object = std::get_if<std::shared_ptr<XPCObjectNode>>(&root);
  if (!object) {
    throw EncodingError(std::any(), "", value.type(),
                        {{}, "Top-level " + value.type().name() + " is not encoded as an XPC dictionary."});
  }
  return toXPCDictionary(**object);
}

void XPCDictionaryDecoder::decodeValue(DecodeTarget& target, const XPCObject& object) const {
  tree::TreeDecoder<XPCDecodingModel>::decodeTopLevel(&object, nullptr, CodingUserInfo(), target);
}

void XPCDictionaryDecoder::decodeValue(DecodeTarget& target, const XPCDictionary& dictionary) const {
  tree::TreeDecoder<XPCDecodingModel>::decodeTopLevel(XPCHandle(&dictionary), nullptr, CodingUserInfo(), target);
}

}  // namespace platform
