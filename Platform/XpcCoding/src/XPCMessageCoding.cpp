/*
 * Turns encodable values into XPC dictionaries and reads them back by plugging two models into the
 * generic tree coders. While encoding, leaves go straight into the dictionary or array being
 * built, while nested containers stay behind shared pointers so that encoders can fill them in any
 * order. Once the tree encoder returns, the finished functions walk that structure and put each
 * container in its place. Decoding builds nothing in between: its handles point into the caller's
 * message, which must outlive the decode call.
 */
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
/// A value of the message being built: a finished XPC value, or a container
/// that nested encoders may still write to.
using XPCBuildNode = std::variant<XPCObject, std::shared_ptr<XPCObjectNode>, std::shared_ptr<XPCArrayNode>>;

/// A dictionary being built. Values go straight into the dictionary; a
/// nested container's entry holds null, and the container itself waits
/// beside it until the message is finished.
struct XPCObjectNode {
  XPCDictionary dictionary;
  // Pairs an entry with the container meant for it. The iterator is kept across later insertions,
  // so the dictionary type must not invalidate iterators when it grows.
  std::vector<std::pair<XPCDictionary::iterator, XPCBuildNode>> containers;
};
/// An array being built, its nested containers waiting by index.
struct XPCArrayNode {
  XPCArray elements;
  // Positions are stored instead of pointers because growing the array may move its elements.
  // Elements are only appended, so an index keeps naming the same slot.
  std::vector<std::pair<std::size_t, XPCBuildNode>> containers;
};

/// The message under construction; containers are shared so nested encoders
/// write into them in place.
struct XPCEncodingModel {
  using Node = XPCBuildNode;
  using Object = std::shared_ptr<XPCObjectNode>;
  using Array = std::shared_ptr<XPCArrayNode>;

  static Object makeObject() { return std::make_shared<XPCObjectNode>(); }
  static Array makeArray() { return std::make_shared<XPCArrayNode>(); }
  static Node node(const Object& o) { return o; }
  static Node node(const Array& a) { return a; }
  // The returned pointer shares the node, so writes through it reach the message under
  // construction.
  static std::optional<Object> asObject(const Node& n) {
    if (auto* o = std::get_if<Object>(&n)) return *o;
    return std::nullopt;
  }
  static std::optional<Array> asArray(const Node& n) {
    if (auto* a = std::get_if<Array>(&n)) return *a;
    return std::nullopt;
  }
  static void set(const Object& object, const std::string& key, Node value) {
    // An existing entry is left as it was by try_emplace, so inserted tells a first write from a
    // rewrite.
    auto [entry, inserted] = object->dictionary.try_emplace(key);
    if (!inserted) {
      // The key is written again: a container that stood under it is no
      // longer part of the message.
      std::erase_if(object->containers, [&](const auto& waiting) { return waiting.first == entry; });
    }
    if (auto* leaf = std::get_if<XPCObject>(&value)) {
      entry->second = std::move(*leaf);
    } else {
      // Null overwrites a leaf written earlier under this key and holds the place until finished
      // fills it.
      entry->second = XPCObject();
      object->containers.emplace_back(entry, std::move(value));
    }
  }
  static void append(const Array& array, Node value) {
    if (auto* leaf = std::get_if<XPCObject>(&value)) {
      array->elements.push_back(std::move(*leaf));
    } else {
      // The size is read before the placeholder is added, so it is the placeholder's own index:
      // with two elements present, the container is recorded at 2 and the null lands there.
      array->containers.emplace_back(array->elements.size(), std::move(value));
      array->elements.emplace_back();
    }
  }
  // Placeholders count too, so a nested container is included as soon as it is opened.
  static std::int64_t count(const Array& array) { return static_cast<std::int64_t>(array->elements.size()); }
  static Node null() { return XPCObject(); }

  static Node box(bool v, const tree::EncodingSite&) { return XPCObject(v); }
  static Node box(std::string_view v, const tree::EncodingSite&) { return XPCObject(std::string(v)); }
  static Node box(double v, const tree::EncodingSite&) { return XPCObject(v); }
  static Node box(float v, const tree::EncodingSite&) { return XPCObject(static_cast<double>(v)); }
  template <class I>
    requires std::is_integral_v<I>
  static Node box(I v, const tree::EncodingSite&) {
    // Only this type can exceed the int64 range. 9223372036854775808 stays unsigned, while 5 falls
    // through and is stored as int64 like the other integers.
    if constexpr (std::is_same_v<I, std::uint64_t>) {
      if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return XPCObject(v);
    }
    return XPCObject(static_cast<std::int64_t>(v));
  }
  // Declines every special type, so such a value codes itself; a URL, for example, becomes a
  // dictionary.
  static std::optional<Node> boxSpecial(const EncodableValue&, const tree::EncodingSite&) { return std::nullopt; }
};

// Declared ahead because the container overloads and this one call each other, once per nesting
// level.
XPCObject finished(XPCBuildNode&& node);

// Ends the recursion at a leaf. Without this overload the leaf would convert back to an
// XPCBuildNode and be visited again without end.
XPCObject finished(XPCObject&& value) { return std::move(value); }

/// The dictionary with its nested containers in place. The containers move
/// in; a node something else still holds is copied instead.
XPCDictionary finished(std::shared_ptr<XPCObjectNode> object) {
  // Children are completed first, while the stored iterators still refer to entries of this
  // dictionary.
  for (auto& [entry, container] : object->containers) entry->second = finished(std::move(container));
  // The pointers in the list have been moved from. Clearing it lets a node that is still shared be
  // finished again without following them.
  object->containers.clear();
  if (object.use_count() == 1) return std::move(object->dictionary);
  return object->dictionary;
}

XPCArray finished(std::shared_ptr<XPCArrayNode> array) {
  for (auto& [index, container] : array->containers) array->elements[index] = finished(std::move(container));
  array->containers.clear();
  if (array.use_count() == 1) return std::move(array->elements);
  return array->elements;
}

XPCObject finished(XPCBuildNode&& node) {
  return std::visit([](auto& value) { return XPCObject(finished(std::move(value))); }, node);
}

// --- Decoding -------------------------------------------------------------

/// One value of the message: an object of the tree, or the message's own
/// dictionary, which is no `XPCObject`. The caller keeps the tree alive.
struct XPCHandle {
  // Each constructor sets one of the two pointers. A null value therefore means the handle stands
  // for the message's own dictionary, and the model's functions test for that before using value.
  const XPCObject* value = nullptr;
  const XPCDictionary* dictionary = nullptr;

  XPCHandle(const XPCObject* v) : value(v) {}  // NOLINT: every member handle is an object
  explicit XPCHandle(const XPCDictionary* d) : dictionary(d) {}
};

std::string numberText(const XPCObject& v) {
  // The longest 64-bit texts, such as -9223372036854775808, take 20 characters, so the conversion
  // cannot run out of room. No terminator is written, hence the string is built from the end
  // pointer.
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
  // An absent key gives nullopt, whereas a key holding null gives a handle to that null, so the
  // two cases stay distinct.
  static std::optional<Handle> find(const Object& object, const std::string& key) {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    return Handle(&it->second);
  }
  static std::size_t size(const Array& array) { return array.size(); }
  // Does no bounds check; the index must be below size().
  static Handle at(const Array& array, std::size_t i) { return &array[i]; }
  static Handle nullHandle() {
    // Static, so the address handed out stays valid after the call.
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
    // Dereferences value without a test, since the callers have already read an integer from it.
    throw DecodingError::dataCorrupted(
        {site.errorPath(), "Parsed XPC number <" + numberText(*v.value) + "> does not fit in " + typeName<T>() + "."});
  }

  static void unbox(Handle v, bool& out, const DecodingSite& site) {
    const bool* b = v.value ? v.value->boolean() : nullptr;
    // As mismatch does not return, the dereference below is reached only with a real bool.
    // Integers are not converted, so an int64 1 is refused.
    if (!b) mismatch<bool>(v, site);
    out = *b;
  }
  static void unbox(Handle v, std::string& out, const DecodingSite& site) {
    const std::string* s = v.value ? v.value->string() : nullptr;
    if (!s) mismatch<std::string>(v, site);
    out = *s;
  }
  // Integers are accepted as well. Above 2^53 they may be rounded: 9007199254740993 becomes
  // 9007199254740992.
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
      // The comparison is by mathematical value, whatever the signedness, so -1 is refused for a
      // uint32 instead of wrapping to 4294967295. Doubles end in the mismatch below, even a whole
      // one such as 1.0.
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
  // A root that is an array or a single leaf has no dictionary node and is rejected.
  auto* object = std::get_if<std::shared_ptr<XPCObjectNode>>(&root);
  if (!object) {
    throw EncodingError(std::any(), "", value.type(),
                        {{}, "Top-level " + value.type().name() + " is not encoded as an XPC dictionary."});
  }
  // Moving the pointer out of root adds no owner, so the dictionary can be moved out instead of
  // copied when nothing else holds it.
  return finished(std::move(*object));
}

void XPCDictionaryDecoder::decodeValue(DecodeTarget& target, const XPCObject& object) const {
  tree::TreeDecoder<XPCDecodingModel>::decodeTopLevel(&object, nullptr, CodingUserInfo(), target);
}

void XPCDictionaryDecoder::decodeValue(DecodeTarget& target, const XPCDictionary& dictionary) const {
  // The dictionary is wrapped by address, which spares copying the message into an XPCObject.
  tree::TreeDecoder<XPCDecodingModel>::decodeTopLevel(XPCHandle(&dictionary), nullptr, CodingUserInfo(), target);
}

}  // namespace platform
