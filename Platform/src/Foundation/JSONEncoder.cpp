/*
 * Encodes a value as JSON text in two stages: the value writes itself into a tree of nodes, and
 * write then turns the finished tree into text. An EncoderImpl holds at most one produced node and
 * hands out keyed or unkeyed containers, which fill an object or array node through a shared
 * pointer. Non-finite numbers and invalid string values are refused while the tree is built, and
 * the nesting limit is checked while it is written. The coding path travels along with encoders
 * and containers so that errors can tell where they arose.
 */
#include "Platform/Foundation/JSONEncoder.hpp"

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "Platform/Coding/CodingPathLink.hpp"
#include "Coding/JSONText.hpp"
#include "Platform/Foundation/JSONSerialization.hpp"

namespace platform {
namespace {

// The tree an encode builds. Objects and arrays are shared so that the
// containers writing into them and the tree see every write at once.
struct ObjectNode;
struct ArrayNode;
// Stands first in Node, so a default-constructed node is a JSON null.
struct Null {};
using Node = std::variant<Null, bool, std::int64_t, std::uint64_t, double, std::string, std::shared_ptr<ObjectNode>,
                          std::shared_ptr<ArrayNode>>;

// Members stay in the order in which their keys were first written, and index maps a key to its
// position in members. The two must change together, since a wrong position would send a later
// write to another member.
struct ObjectNode {
  std::vector<std::pair<std::string, Node>> members;
  std::unordered_map<std::string, std::size_t> index;

  void set(const std::string& key, Node value) {
    // members.size() is the position the new member is about to take, so it is read before the
    // append. Writing "a", "b", "a" gives "a" position 0 and "b" position 1; the third call finds
    // 0 and overwrites the value there, which leaves two members with "a" still first.
    auto [it, inserted] = index.try_emplace(key, members.size());
    if (inserted) {
      members.emplace_back(key, std::move(value));
    } else {
      members[it->second].second = std::move(value);  // a second write under a key replaces the first
    }
  }
};

struct ArrayNode {
  std::vector<Node> elements;
};

// Appends the node as JSON without whitespace, recursing through the visitor into members and
// elements. If it throws, out keeps the text appended so far, so the caller has to discard it.
void write(std::string& out, const Node& node, std::size_t depth) {
  struct Visitor {
    std::string& out;
    std::size_t depth;
    void operator()(Null) const { out += "null"; }
    void operator()(bool b) const { out += b ? "true" : "false"; }
    void operator()(std::int64_t i) const { jsontext::appendInteger(out, i); }
    void operator()(std::uint64_t u) const { jsontext::appendInteger(out, u); }
    void operator()(double d) const { jsontext::appendDouble(out, d); }  // finite: checked when stored
    void operator()(const std::string& s) const { jsontext::appendString(out, s); }  // valid: checked when stored
    void operator()(const std::shared_ptr<ObjectNode>& object) const {
      enter();
      out += '{';
      bool first = true;
      for (const auto& [key, value] : object->members) {
        if (!first) out += ',';
        first = false;
        jsontext::appendString(out, key);
        out += ':';
        write(out, value, depth + 1);
      }
      out += '}';
    }
    void operator()(const std::shared_ptr<ArrayNode>& array) const {
      enter();
      out += '[';
      bool first = true;
      for (const auto& value : array->elements) {
        if (!first) out += ',';
        first = false;
        write(out, value, depth + 1);
      }
      out += ']';
    }
    // Bounds the recursion of write as well as the output. The root is at depth 0, so with a limit
    // of 2 the containers at depths 0 and 1 would pass and one nested inside them would throw.
    // Scalars add no level and skip this check.
    void enter() const {
      if (depth >= JSONSerialization::maximumNestingDepth) {
        throw EncodingError(std::any(), "", TypeDescriptor("JSON"),
                            {{}, "Too many nested arrays or dictionaries to write as JSON."});
      }
    }
  };
  std::visit(Visitor{out, depth}, node);
}

/// What every encoder and container of one encode shares.
struct Shared {
  // Copied once when the encode starts; nested encoders reach it through the same shared pointer.
  CodingUserInfo userInfo;
};

class EncoderImpl;

/// Turns primitives and special values into nodes, with the refusals of
/// JSON (non-finite numbers, texts that are not UTF-8).
struct Boxer {
  // Held by reference, like the key pointer below, so a Boxer must not outlive the call that makes
  // it.
  const CodingPathLink::Ref& path;
  const AnyCodingKey* key;  // appended to the path in errors, when given

  // Built when a refusal needs it, so a value that is accepted does not pay for assembling a path.
  CodingPath errorPath() const { return CodingPathLink::pathWith(path, key); }

  // Does not return, so the box overloads below go on to their return statement just with values
  // that passed their check.
  template <class T>
  [[noreturn]] void refuse(const T& value, std::string description) const {
    throw EncodingError::invalidValue(value, {errorPath(), std::move(description)});
  }

  // The integer template below also matches bool, but a non-template overload wins an equal match,
  // so true stays a bool node instead of becoming the integer 1.
  Node box(bool v) const { return v; }
  Node box(std::string_view v) const {
    if (!jsontext::isValidUTF8(v)) refuse(std::string(v), "Unable to encode a string that is not valid UTF-8 in JSON.");
    // The node owns a copy, since the caller's characters may be gone by the time the tree is
    // written.
    return std::string(v);
  }
  Node box(double v) const {
    if (!std::isfinite(v)) refuse(v, "Unable to encode Double." + describeCodingValue(v) + " directly in JSON.");
    return v;
  }
  // Node has no float alternative, so the value is tested and described as a float and then
  // widened to a double.
  Node box(float v) const {
    if (!std::isfinite(v)) refuse(v, "Unable to encode Float." + describeCodingValue(v) + " directly in JSON.");
    return jsontext::widenFloat(v);
  }
  // Signed types and the smaller unsigned ones fit std::int64_t, as 4294967295 from std::uint32_t
  // does. std::uint64_t keeps an alternative of its own, because 18446744073709551615 cast to
  // std::int64_t would become -1.
  template <class I>
    requires std::is_integral_v<I>
  Node box(I v) const {
    if constexpr (std::is_same_v<I, std::uint64_t>) {
      return v;
    } else {
      return static_cast<std::int64_t>(v);
    }
  }
};

/// A node for a special value the encoder takes directly, if any.
std::optional<Node> boxSpecial(const EncodableValue& value) {
  // Data becomes a Base64 string without a call to the value's own encode, so callers must try
  // this function first and fall back to encode on nullopt.
  switch (value.special()) {
    case SpecialCodingKind::data: return value.as<Data>().base64EncodedString();
    default: return std::nullopt;  // dates and the rest encode themselves
  }
}

class KeyedContainer;
class UnkeyedContainer;

// Acts as the encoder and as its own single-value container, so both roles fill the same
// produced_. That node is set once: a second scalar is refused, while a repeated request for the
// same kind of container gets the existing node. Instances must be owned by a shared_ptr, because
// singleValueContainer calls shared_from_this.
class EncoderImpl final : public Encoder,
                          public SingleValueEncodingContainer,
                          public std::enable_shared_from_this<EncoderImpl> {
 public:
  using Provider = std::function<void(const Node&)>;

  // A provider receives the node at the moment it is produced; without one, the creator reads
  // produced() afterwards.
  EncoderImpl(std::shared_ptr<Shared> shared, CodingPathLink::Ref path, Provider provider = nullptr)
      : shared_(std::move(shared)), path_(std::move(path)), provider_(std::move(provider)) {}

  CodingPath codingPath() const override { return CodingPathLink::path(path_); }
  const CodingUserInfo& userInfo() const override { return shared_->userInfo; }

  std::shared_ptr<KeyedEncodingContainerProtocol> keyedContainer(const CodingKeyType&) override;
  std::shared_ptr<UnkeyedEncodingContainer> unkeyedContainer() override;
  std::shared_ptr<SingleValueEncodingContainer> singleValueContainer() override { return shared_from_this(); }

  // The description is passed as a function so that its string is built just for a refused write.
  void encodeNil() override { store(Null{}, [] { return std::string("nil"); }); }
  void encode(bool v) override { storeValue(v); }
  void encode(std::string_view v) override { storeValue(v); }
  void encode(double v) override { storeValue(v); }
  void encode(float v) override { storeValue(v); }
  void encode(std::int8_t v) override { storeValue(v); }
  void encode(std::int16_t v) override { storeValue(v); }
  void encode(std::int32_t v) override { storeValue(v); }
  void encode(std::int64_t v) override { storeValue(v); }
  void encode(std::uint8_t v) override { storeValue(v); }
  void encode(std::uint16_t v) override { storeValue(v); }
  void encode(std::uint32_t v) override { storeValue(v); }
  void encode(std::uint64_t v) override { storeValue(v); }

  // A special value is stored directly under the same one-value rule as the scalars. Any other
  // value writes itself into this encoder at the same path, and produced_ stays empty if it
  // encodes nothing.
  void encodeValue(const EncodableValue& value) override {
    if (auto node = boxSpecial(value)) {
      if (produced_) throw invalidValueError(value, codingPath(), kSecondValue);
      produce(std::move(*node));
      return;
    }
    value.encode(*this);
  }

  const std::optional<Node>& produced() const { return produced_; }
  const std::shared_ptr<Shared>& shared() const { return shared_; }
  const CodingPathLink::Ref& pathLink() const { return path_; }

 private:
  static constexpr const char* kSecondValue =
      "Attempt to encode value through single value container when previously value already encoded.";

  // The test for an earlier value comes before boxing, so a second value that is also non-finite
  // is reported as a second value. No key is given, since path_ already names this position.
  template <class T>
  void storeValue(const T& value) {
    if (produced_) throw EncodingError::invalidValue(value, {codingPath(), kSecondValue});
    produce(Boxer{path_, nullptr}.box(value));
  }

  template <class Describe>
  void store(Node node, Describe describe) {
    if (produced_) throw EncodingError(std::any(), describe(), TypeDescriptor("Optional<Any>"), {codingPath(), kSecondValue});
    produce(std::move(node));
  }

  // Does not test produced_ itself; callers must have made sure that it is empty.
  void produce(Node node) {
    produced_ = std::move(node);
    if (provider_) {
      // Taken out before the call so that it runs once and the parent node it captured is released
      // afterwards. A moved-from std::function has an unspecified state, hence the explicit reset.
      auto provider = std::move(provider_);
      provider_ = nullptr;
      // The receiver stores a copy of the node. For an object or array that copies the shared
      // pointer, so members written later still show up in the parent.
      provider(*produced_);
    }
  }

  template <class NodeT>
  std::shared_ptr<NodeT> containerNode(const char* conflict, std::string_view requested);

  std::shared_ptr<Shared> shared_;
  CodingPathLink::Ref path_;
  Provider provider_;
  std::optional<Node> produced_;
};

/// Encodes `value` with a fresh encoder at `path`; the node it produced, or
/// an empty object when it encoded nothing.
Node encodeNested(const std::shared_ptr<Shared>& shared, CodingPathLink::Ref path, const EncodableValue& value) {
  if (auto node = boxSpecial(value)) return std::move(*node);
  // Made without a provider, because the caller stores the returned node itself once the value has
  // finished encoding.
  auto encoder = std::make_shared<EncoderImpl>(shared, std::move(path));
  value.encode(*encoder);
  if (encoder->produced()) return *encoder->produced();
  return std::make_shared<ObjectNode>();
}

// Writes members straight into an object node shared with the tree. There is no finishing step: a
// write takes effect at once, and a repeated key replaces the earlier value.
class KeyedContainer final : public KeyedEncodingContainerProtocol {
 public:
  KeyedContainer(std::shared_ptr<Shared> shared, CodingPathLink::Ref path, std::shared_ptr<ObjectNode> object)
      : shared_(std::move(shared)), path_(std::move(path)), object_(std::move(object)) {}

  CodingPath codingPath() const override { return CodingPathLink::path(path_); }

  void encodeNil(const AnyCodingKey& key) override { object_->set(key.stringValue(), Null{}); }
  void encode(bool v, const AnyCodingKey& key) override { put(v, key); }
  void encode(std::string_view v, const AnyCodingKey& key) override { put(v, key); }
  void encode(double v, const AnyCodingKey& key) override { put(v, key); }
  void encode(float v, const AnyCodingKey& key) override { put(v, key); }
  void encode(std::int8_t v, const AnyCodingKey& key) override { put(v, key); }
  void encode(std::int16_t v, const AnyCodingKey& key) override { put(v, key); }
  void encode(std::int32_t v, const AnyCodingKey& key) override { put(v, key); }
  void encode(std::int64_t v, const AnyCodingKey& key) override { put(v, key); }
  void encode(std::uint8_t v, const AnyCodingKey& key) override { put(v, key); }
  void encode(std::uint16_t v, const AnyCodingKey& key) override { put(v, key); }
  void encode(std::uint32_t v, const AnyCodingKey& key) override { put(v, key); }
  void encode(std::uint64_t v, const AnyCodingKey& key) override { put(v, key); }

  void encodeValue(const EncodableValue& value, const AnyCodingKey& key) override {
    // encodeNested finishes before set is entered, so a value that throws leaves the object's
    // member under this key as it was.
    object_->set(key.stringValue(), encodeNested(shared_, CodingPathLink::make(path_, key), value));
  }

  // The empty object enters the parent before it is filled, so a container that stays unused still
  // yields {}. A second request under the same key replaces the first object, and writes through
  // the earlier container then no longer reach the tree.
  std::shared_ptr<KeyedEncodingContainerProtocol> nestedContainer(const CodingKeyType&,
                                                                  const AnyCodingKey& key) override {
    auto object = std::make_shared<ObjectNode>();
    object_->set(key.stringValue(), object);
    return std::make_shared<KeyedContainer>(shared_, CodingPathLink::make(path_, key), std::move(object));
  }
  std::shared_ptr<UnkeyedEncodingContainer> nestedUnkeyedContainer(const AnyCodingKey& key) override;

  std::shared_ptr<Encoder> superEncoder() override { return superEncoder(AnyCodingKey("super")); }
  // Nothing is stored under the key until the returned encoder produces a node, so an unused
  // encoder adds no member. The callback shares ownership of the object, which lets the encoder
  // outlive this container.
  std::shared_ptr<Encoder> superEncoder(const AnyCodingKey& key) override {
    auto object = object_;
    auto name = key.stringValue();
    return std::make_shared<EncoderImpl>(shared_, CodingPathLink::make(path_, key),
                                         [object, name](const Node& node) { object->set(name, node); });
  }

 private:
  // path_ names the object itself, so the key goes along separately to complete the path in an
  // error.
  template <class T>
  void put(const T& value, const AnyCodingKey& key) {
    object_->set(key.stringValue(), Boxer{path_, &key}.box(value));
  }

  std::shared_ptr<Shared> shared_;
  CodingPathLink::Ref path_;
  std::shared_ptr<ObjectNode> object_;
};

// Appends elements to an array node shared with the tree. count() doubles as the index of the next
// element, so a path has to be derived from it before the append.
class UnkeyedContainer final : public UnkeyedEncodingContainer {
 public:
  UnkeyedContainer(std::shared_ptr<Shared> shared, CodingPathLink::Ref path, std::shared_ptr<ArrayNode> array)
      : shared_(std::move(shared)), path_(std::move(path)), array_(std::move(array)) {}

  CodingPath codingPath() const override { return CodingPathLink::path(path_); }
  std::int64_t count() const override { return static_cast<std::int64_t>(array_->elements.size()); }

  void encodeNil() override { array_->elements.emplace_back(Null{}); }
  void encode(bool v) override { put(v); }
  void encode(std::string_view v) override { put(v); }
  void encode(double v) override { put(v); }
  void encode(float v) override { put(v); }
  void encode(std::int8_t v) override { put(v); }
  void encode(std::int16_t v) override { put(v); }
  void encode(std::int32_t v) override { put(v); }
  void encode(std::int64_t v) override { put(v); }
  void encode(std::uint8_t v) override { put(v); }
  void encode(std::uint16_t v) override { put(v); }
  void encode(std::uint32_t v) override { put(v); }
  void encode(std::uint64_t v) override { put(v); }

  void encodeValue(const EncodableValue& value) override {
    // The index is taken before the value encodes and the element is appended afterwards, so a
    // value that throws leaves no element behind.
    auto node = encodeNested(shared_, CodingPathLink::make(path_, AnyCodingKey::index(count())), value);
    array_->elements.push_back(std::move(node));
  }

  std::shared_ptr<KeyedEncodingContainerProtocol> nestedContainer(const CodingKeyType&) override {
    // With two elements present, count() gives index 2. Taken after the append below it would give
    // 3, and errors from the nested container would name the wrong element.
    auto path = CodingPathLink::make(path_, AnyCodingKey::index(count()));
    auto object = std::make_shared<ObjectNode>();
    array_->elements.emplace_back(object);
    return std::make_shared<KeyedContainer>(shared_, std::move(path), std::move(object));
  }
  std::shared_ptr<UnkeyedEncodingContainer> nestedUnkeyedContainer() override {
    auto path = CodingPathLink::make(path_, AnyCodingKey::index(count()));
    auto array = std::make_shared<ArrayNode>();
    array_->elements.emplace_back(array);
    return std::make_shared<UnkeyedContainer>(shared_, std::move(path), std::move(array));
  }
  std::shared_ptr<Encoder> superEncoder() override {
    // The element goes where the array ends once it is produced.
    auto array = array_;
    // The index in the path is fixed here: with two elements present it is 2, even if another
    // element is appended first and the produced node lands at 3.
    return std::make_shared<EncoderImpl>(shared_, CodingPathLink::make(path_, AnyCodingKey::index(count())),
                                         [array](const Node& node) { array->elements.push_back(node); });
  }

 private:
  template <class T>
  void put(const T& value) {
    // Boxer keeps a pointer to the key, so the key must be a named local that lives through the
    // box call.
    AnyCodingKey key = AnyCodingKey::index(count());
    array_->elements.push_back(Boxer{path_, &key}.box(value));
  }

  std::shared_ptr<Shared> shared_;
  CodingPathLink::Ref path_;
  std::shared_ptr<ArrayNode> array_;
};

// Defined after UnkeyedContainer because make_shared needs the complete class. The array enters
// the parent while still empty, so an unused container yields [].
std::shared_ptr<UnkeyedEncodingContainer> KeyedContainer::nestedUnkeyedContainer(const AnyCodingKey& key) {
  auto array = std::make_shared<ArrayNode>();
  object_->set(key.stringValue(), array);
  return std::make_shared<UnkeyedContainer>(shared_, CodingPathLink::make(path_, key), std::move(array));
}

// Creates the container's node on the first request and returns the same one afterwards, so two
// keyedContainer calls write into one object and their members merge. A scalar or the other kind
// of container throws with the conflict text. A new node is produced while still empty, so a
// waiting provider links it into the parent before it is filled.
template <class NodeT>
std::shared_ptr<NodeT> EncoderImpl::containerNode(const char* conflict, std::string_view requested) {
  if (produced_) {
    if (auto* existing = std::get_if<std::shared_ptr<NodeT>>(&*produced_)) return *existing;
    throw EncodingError(std::any(), std::string(requested), TypeDescriptor(std::string(requested)),
                        {codingPath(), conflict});
  }
  auto node = std::make_shared<NodeT>();
  produce(node);
  return node;
}

std::shared_ptr<KeyedEncodingContainerProtocol> EncoderImpl::keyedContainer(const CodingKeyType&) {
  auto object = containerNode<ObjectNode>(
      "Attempt to push new keyed encoding container when already previously encoded at this path.",
      "Dictionary<String, Any>");
  // Receives path_ unchanged, since the container stands at the same position as its encoder.
  return std::make_shared<KeyedContainer>(shared_, path_, std::move(object));
}

std::shared_ptr<UnkeyedEncodingContainer> EncoderImpl::unkeyedContainer() {
  auto array = containerNode<ArrayNode>(
      "Attempt to push new unkeyed encoding container when already previously encoded at this path.",
      "Array<Any>");
  return std::make_shared<UnkeyedContainer>(shared_, path_, std::move(array));
}

}  // namespace

Data JSONEncoder::encodeValue(const EncodableValue& value) const {
  auto shared = std::make_shared<Shared>(Shared{userInfo_});
  auto root = std::make_shared<EncoderImpl>(shared, nullptr);
  root->encodeValue(value);
  // An empty result is an error at the top level, whereas encodeNested turns it into an empty
  // object.
  if (!root->produced()) {
    throw invalidValueError(value, {}, "Top-level " + value.type().name() + " did not encode any values.");
  }
  // Built in a local, so a throw from write hands no partial text to the caller.
  std::string text;
  write(text, *root->produced(), 0);
  return Data(text.data(), text.size());
}

}  // namespace platform
