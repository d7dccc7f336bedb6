/*
 * Encodes values as JSON text or as a `json::value` in two stages. `TreeEncoder` first builds a
 * tree of `Node`s through `JSONEncoderModel`; `write` or `toJSONValue` then walks the finished
 * tree. Strings and floating-point numbers are checked as they enter the tree, keys and nesting
 * depth only in the walk, so both walks must make those two checks. Containers are shared
 * pointers, so a container already placed in its parent can still be filled.
 */
#include "Platform/Foundation/JSONEncoder.hpp"

#include <cmath>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <boost/json/value.hpp>

#include "Foundation/JSONText.hpp"
#include "Platform/Coding/TreeEncoder.hpp"
#include "Platform/Foundation/JSONSerialization.hpp"
#include "Platform/Values/URL.hpp"

namespace platform {
namespace {

namespace json = boost::json;

struct ObjectNode;
struct ArrayNode;
// First in `Node`, so a default-made node is null.
struct Null {};
using Node = std::variant<Null, bool, std::int64_t, std::uint64_t, double, std::string, std::shared_ptr<ObjectNode>,
                          std::shared_ptr<ArrayNode>>;

struct ObjectNode {
  // `index` maps each key to its place in `members`; the two grow together in `set` and members
  // are not removed, so the places stay valid.
  std::vector<std::pair<std::string, Node>> members;
  std::unordered_map<std::string, std::size_t> index;
};

struct ArrayNode {
  std::vector<Node> elements;
};

/// The JSON tree: members keep the order they were first written in.
struct JSONEncoderModel {
  using Node = platform::Node;
  using Object = std::shared_ptr<ObjectNode>;
  using Array = std::shared_ptr<ArrayNode>;

  static Object makeObject() { return std::make_shared<ObjectNode>(); }
  static Array makeArray() { return std::make_shared<ArrayNode>(); }
  static Node node(const Object& o) { return o; }
  static Node node(const Array& a) { return a; }
  static std::optional<Object> asObject(const Node& n) {
    // Copies the pointer, not the container: what is added through the result shows in the tree.
    if (auto* o = std::get_if<Object>(&n)) return *o;
    return std::nullopt;
  }
  static std::optional<Array> asArray(const Node& n) {
    if (auto* a = std::get_if<Array>(&n)) return *a;
    return std::nullopt;
  }
  static void set(const Object& object, const std::string& key, Node value) {
    // A repeated key replaces the value and keeps its first place: setting a, b and then a again
    // finds index 0 for a, and the order stays a, b.
    auto [it, inserted] = object->index.try_emplace(key, object->members.size());
    if (inserted) {
      object->members.emplace_back(key, std::move(value));
    } else {
      object->members[it->second].second = std::move(value);
    }
  }
  static void append(const Array& array, Node value) { array->elements.push_back(std::move(value)); }
  static std::int64_t count(const Array& array) { return static_cast<std::int64_t>(array->elements.size()); }
  static Node null() { return Null{}; }

  static Node box(bool v, const tree::EncodingSite&) { return v; }
  static Node box(std::string_view v, const tree::EncodingSite& site) {
    if (!jsontext::isValidUTF8(v)) site.refuse(std::string(v), "Unable to encode a string that is not valid UTF-8 in JSON.");
    return std::string(v);
  }
  static Node box(double v, const tree::EncodingSite& site) {
    // JSON has no form for NaN or the infinities.
    if (!std::isfinite(v)) site.refuse(v, "Unable to encode Double." + describeCodingValue(v) + " directly in JSON.");
    return v;
  }
  static Node box(float v, const tree::EncodingSite& site) {
    if (!std::isfinite(v)) site.refuse(v, "Unable to encode Float." + describeCodingValue(v) + " directly in JSON.");
    // A plain cast would turn 0.1f into 0.10000000149011612 and bring the extra digits into the
    // output.
    return jsontext::widenFloat(v);
  }
  template <class I>
    requires std::is_integral_v<I>
  static Node box(I v, const tree::EncodingSite&) {
    // uint64 keeps its own alternative, because a cast to int64 would make 18446744073709551615
    // into -1; narrower types fit in int64.
    if constexpr (std::is_same_v<I, std::uint64_t>) {
      return v;
    } else {
      return static_cast<std::int64_t>(v);
    }
  }

  /// Data as base64 text and URLs as their text; dates encode themselves.
  static std::optional<Node> boxSpecial(const EncodableValue& value, const tree::EncodingSite& site) {
    switch (value.special()) {
      // Base64 is plain ASCII and skips the UTF-8 check; a URL's text goes through `box` for it.
      case SpecialCodingKind::data: return value.as<Data>().base64EncodedString();
      case SpecialCodingKind::url: return box(std::string_view(value.as<URL>().absoluteString()), site);
      default: return std::nullopt;
    }
  }
};

/// The same refusals for both outputs: keys must be UTF-8, nesting is capped.
[[noreturn]] void refuseKey(const std::string& key) {
  throw EncodingError(key, key, TypeDescriptor::of<std::string>(),
                      {{}, "Unable to encode a key that is not valid UTF-8 in JSON."});
}

void enterContainer(std::size_t depth) {
  // `depth` counts the containers around this one, starting at 0. If the maximum were 3, [[[]]]
  // would pass with depths 0 to 2 and a fourth level would be refused. The limit also bounds the
  // recursion of both walks.
  if (depth >= JSONSerialization::maximumNestingDepth) {
    throw EncodingError(std::any(), "", TypeDescriptor("JSON"),
                        {{}, "Too many nested arrays or dictionaries to write as JSON."});
  }
}

void write(std::string& out, const Node& node, std::size_t depth) {
  // The depth travels in the visitor, so each container checks its own level before it opens and
  // hands its children one more.
  struct Visitor {
    std::string& out;
    std::size_t depth;
    void operator()(Null) const { out += "null"; }
    void operator()(bool b) const { out += b ? "true" : "false"; }
    void operator()(std::int64_t i) const { jsontext::appendInteger(out, i); }
    void operator()(std::uint64_t u) const { jsontext::appendInteger(out, u); }
    void operator()(double d) const { jsontext::appendDouble(out, d); }              // finite: checked when boxed
    void operator()(const std::string& s) const { jsontext::appendString(out, s); }  // UTF-8: checked when boxed
    void operator()(const std::shared_ptr<ObjectNode>& object) const {
      enterContainer(depth);
      out += '{';
      bool first = true;
      for (const auto& [key, value] : object->members) {
        if (!first) out += ',';
        first = false;
        // Keys were not checked when set, so the answer of `appendString` counts here. A refusal
        // leaves `out` partly written, and `encodeValue` drops it with its local string.
        if (!jsontext::appendString(out, key)) refuseKey(key);
        out += ':';
        write(out, value, depth + 1);
      }
      out += '}';
    }
    void operator()(const std::shared_ptr<ArrayNode>& array) const {
      enterContainer(depth);
      out += '[';
      bool first = true;
      for (const auto& value : array->elements) {
        if (!first) out += ',';
        first = false;
        write(out, value, depth + 1);
      }
      out += ']';
    }
  };
  std::visit(Visitor{out, depth}, node);
}

json::value toJSONValue(const Node& node, std::size_t depth) {
  // Mirrors the visitor in `write` case by case, so a new `Node` alternative needs handling in
  // both.
  struct Visitor {
    std::size_t depth;
    json::value operator()(Null) const { return nullptr; }
    json::value operator()(bool b) const { return b; }
    json::value operator()(std::int64_t i) const { return i; }
    json::value operator()(std::uint64_t u) const { return u; }
    json::value operator()(double d) const { return d; }
    json::value operator()(const std::string& s) const { return json::string(s); }
    json::value operator()(const std::shared_ptr<ObjectNode>& object) const {
      enterContainer(depth);
      json::object out;
      out.reserve(object->members.size());
      for (const auto& [key, value] : object->members) {
        // Tested explicitly, since no `appendString` runs on this path.
        if (!jsontext::isValidUTF8(key)) refuseKey(key);
        out.emplace(key, toJSONValue(value, depth + 1));  // keys are unique: members keep their order
      }
      return out;
    }
    json::value operator()(const std::shared_ptr<ArrayNode>& array) const {
      enterContainer(depth);
      json::array out;
      out.reserve(array->elements.size());
      for (const auto& value : array->elements) out.push_back(toJSONValue(value, depth + 1));
      return out;
    }
  };
  return std::visit(Visitor{depth}, node);
}

}  // namespace

Data JSONEncoder::encodeValue(const EncodableValue& value) const {
  Node root = tree::TreeEncoder<JSONEncoderModel>::encodeTopLevel(value, userInfo_);
  std::string text;
  write(text, root, 0);
  return Data(text.data(), text.size());
}

// Skips the text, so numbers and strings reach the caller without being written and parsed.
json::value JSONEncoder::encodeValueToJSONValue(const EncodableValue& value) const {
  return toJSONValue(tree::TreeEncoder<JSONEncoderModel>::encodeTopLevel(value, userInfo_), 0);
}

}  // namespace platform
