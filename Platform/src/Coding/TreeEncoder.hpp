#pragma once
// An encoder that builds a tree of values (JSON values, property-list
// objects), shared by the platform's JSON and property-list encoders. The
// tree's kinds come from a model:
//
//   struct Model {
//     using Node;                      // one value of the tree (copyable)
//     using Object; using Array;       // shared handles to mutable containers
//     static Object makeObject(); static Array makeArray();
//     static Node node(const Object&); static Node node(const Array&);
//     static std::optional<Object> asObject(const Node&);
//     static std::optional<Array> asArray(const Node&);
//     static void set(const Object&, const std::string& key, Node);  // replaces
//     static void append(const Array&, Node);
//     static std::int64_t count(const Array&);
//     static Node null();
//     template <class T> static Node box(const T& primitive, const EncodingSite&);  // may throw
//     static std::optional<Node> boxSpecial(const EncodableValue&, const EncodingSite&);
//   };
//
// Objects and arrays are written in place, so containers, nested encoders
// and the tree see every write at once. A second single value, or a
// container of the other kind where a value already stands, is an
// `EncodingError`. A value that encodes nothing becomes an empty object
// inside a container and an error at the top.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "Platform/Coding/Codable.hpp"
#include "Platform/Coding/CodingPathLink.hpp"

namespace platform::tree {

/// Where a value is being encoded, for errors: a path and maybe the value's
/// own key (not yet part of the path).
struct EncodingSite {
  const CodingPathLink::Ref& path;
  const AnyCodingKey* key;

  CodingPath errorPath() const { return CodingPathLink::pathWith(path, key); }

  template <class T>
  [[noreturn]] void refuse(const T& value, std::string description) const {
    throw EncodingError::invalidValue(value, {errorPath(), std::move(description)});
  }
};

template <class Model>
class TreeEncoder {
 public:
  using Node = typename Model::Node;
  using Object = typename Model::Object;
  using Array = typename Model::Array;

  /// Encodes `value` as the top of a tree.
  static Node encodeTopLevel(const EncodableValue& value, const CodingUserInfo& userInfo) {
    auto shared = std::make_shared<const CodingUserInfo>(userInfo);
    auto root = std::make_shared<EncoderImpl>(shared, nullptr);
    root->encodeValue(value);
    if (!root->produced()) {
      throw invalidValueError(value, {}, "Top-level " + value.type().name() + " did not encode any values.");
    }
    return *root->produced();
  }

 private:
  using Shared = std::shared_ptr<const CodingUserInfo>;
  using PathRef = CodingPathLink::Ref;

  static constexpr const char* kSecondValue =
      "Attempt to encode value through single value container when previously value already encoded.";

  class EncoderImpl;

  /// Encodes `value` with a fresh encoder at `path`: the node it produced,
  /// or an empty object when it encoded nothing.
  static Node encodeNested(const Shared& shared, PathRef path, const EncodableValue& value) {
    if (auto node = Model::boxSpecial(value, EncodingSite{path, nullptr})) return std::move(*node);
    auto encoder = std::make_shared<EncoderImpl>(shared, std::move(path));
    value.encode(*encoder);
    if (encoder->produced()) return *encoder->produced();
    return Model::node(Model::makeObject());
  }

  class UnkeyedContainer;

  class KeyedContainer final : public KeyedEncodingContainerProtocol {
   public:
    KeyedContainer(Shared shared, PathRef path, Object object)
        : shared_(std::move(shared)), path_(std::move(path)), object_(std::move(object)) {}

    CodingPath codingPath() const override { return CodingPathLink::path(path_); }

    void encodeNil(const AnyCodingKey& key) override { Model::set(object_, key.stringValue(), Model::null()); }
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
      Model::set(object_, key.stringValue(), encodeNested(shared_, CodingPathLink::make(path_, key), value));
    }

    std::shared_ptr<KeyedEncodingContainerProtocol> nestedContainer(const CodingKeyType&,
                                                                    const AnyCodingKey& key) override {
      auto object = Model::makeObject();
      Model::set(object_, key.stringValue(), Model::node(object));
      return std::make_shared<KeyedContainer>(shared_, CodingPathLink::make(path_, key), std::move(object));
    }
    std::shared_ptr<UnkeyedEncodingContainer> nestedUnkeyedContainer(const AnyCodingKey& key) override {
      auto array = Model::makeArray();
      Model::set(object_, key.stringValue(), Model::node(array));
      return std::make_shared<UnkeyedContainer>(shared_, CodingPathLink::make(path_, key), std::move(array));
    }

    std::shared_ptr<Encoder> superEncoder() override { return superEncoder(AnyCodingKey("super")); }
    std::shared_ptr<Encoder> superEncoder(const AnyCodingKey& key) override {
      // Written under the key once the super encoder produces its value.
      return std::make_shared<EncoderImpl>(
          shared_, CodingPathLink::make(path_, key),
          [object = object_, name = key.stringValue()](const Node& node) { Model::set(object, name, node); });
    }

   private:
    template <class T>
    void put(const T& value, const AnyCodingKey& key) {
      Model::set(object_, key.stringValue(), Model::box(value, EncodingSite{path_, &key}));
    }

    Shared shared_;
    PathRef path_;
    Object object_;
  };

  class UnkeyedContainer final : public UnkeyedEncodingContainer {
   public:
    UnkeyedContainer(Shared shared, PathRef path, Array array)
        : shared_(std::move(shared)), path_(std::move(path)), array_(std::move(array)) {}

    CodingPath codingPath() const override { return CodingPathLink::path(path_); }
    std::int64_t count() const override { return Model::count(array_); }

    void encodeNil() override { Model::append(array_, Model::null()); }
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
      auto node = encodeNested(shared_, CodingPathLink::make(path_, AnyCodingKey::index(count())), value);
      Model::append(array_, std::move(node));
    }

    std::shared_ptr<KeyedEncodingContainerProtocol> nestedContainer(const CodingKeyType&) override {
      auto path = CodingPathLink::make(path_, AnyCodingKey::index(count()));
      auto object = Model::makeObject();
      Model::append(array_, Model::node(object));
      return std::make_shared<KeyedContainer>(shared_, std::move(path), std::move(object));
    }
    std::shared_ptr<UnkeyedEncodingContainer> nestedUnkeyedContainer() override {
      auto path = CodingPathLink::make(path_, AnyCodingKey::index(count()));
      auto array = Model::makeArray();
      Model::append(array_, Model::node(array));
      return std::make_shared<UnkeyedContainer>(shared_, std::move(path), std::move(array));
    }
    std::shared_ptr<Encoder> superEncoder() override {
      // The element goes where the array ends once it is produced.
      return std::make_shared<EncoderImpl>(shared_, CodingPathLink::make(path_, AnyCodingKey::index(count())),
                                           [array = array_](const Node& node) { Model::append(array, node); });
    }

   private:
    template <class T>
    void put(const T& value) {
      AnyCodingKey key = AnyCodingKey::index(count());
      Model::append(array_, Model::box(value, EncodingSite{path_, &key}));
    }

    Shared shared_;
    PathRef path_;
    Array array_;
  };

  class EncoderImpl final : public Encoder,
                            public SingleValueEncodingContainer,
                            public std::enable_shared_from_this<EncoderImpl> {
   public:
    using Provider = std::function<void(const Node&)>;

    EncoderImpl(Shared shared, PathRef path, Provider provider = nullptr)
        : shared_(std::move(shared)), path_(std::move(path)), provider_(std::move(provider)) {}

    CodingPath codingPath() const override { return CodingPathLink::path(path_); }
    const CodingUserInfo& userInfo() const override { return *shared_; }

    std::shared_ptr<KeyedEncodingContainerProtocol> keyedContainer(const CodingKeyType&) override {
      if (produced_) {
        if (auto existing = Model::asObject(*produced_)) {
          return std::make_shared<KeyedContainer>(shared_, path_, *existing);
        }
        conflict("Attempt to push new keyed encoding container when already previously encoded at this path.");
      }
      auto object = Model::makeObject();
      produce(Model::node(object));
      return std::make_shared<KeyedContainer>(shared_, path_, std::move(object));
    }
    std::shared_ptr<UnkeyedEncodingContainer> unkeyedContainer() override {
      if (produced_) {
        if (auto existing = Model::asArray(*produced_)) {
          return std::make_shared<UnkeyedContainer>(shared_, path_, *existing);
        }
        conflict("Attempt to push new unkeyed encoding container when already previously encoded at this path.");
      }
      auto array = Model::makeArray();
      produce(Model::node(array));
      return std::make_shared<UnkeyedContainer>(shared_, path_, std::move(array));
    }
    std::shared_ptr<SingleValueEncodingContainer> singleValueContainer() override { return this->shared_from_this(); }

    void encodeNil() override {
      if (produced_) conflict(kSecondValue);
      produce(Model::null());
    }
    void encode(bool v) override { store(v); }
    void encode(std::string_view v) override { store(v); }
    void encode(double v) override { store(v); }
    void encode(float v) override { store(v); }
    void encode(std::int8_t v) override { store(v); }
    void encode(std::int16_t v) override { store(v); }
    void encode(std::int32_t v) override { store(v); }
    void encode(std::int64_t v) override { store(v); }
    void encode(std::uint8_t v) override { store(v); }
    void encode(std::uint16_t v) override { store(v); }
    void encode(std::uint32_t v) override { store(v); }
    void encode(std::uint64_t v) override { store(v); }

    void encodeValue(const EncodableValue& value) override {
      if (auto node = Model::boxSpecial(value, EncodingSite{path_, nullptr})) {
        if (produced_) throw invalidValueError(value, codingPath(), kSecondValue);
        produce(std::move(*node));
        return;
      }
      value.encode(*this);
    }

    const std::optional<Node>& produced() const { return produced_; }

   private:
    template <class T>
    void store(const T& value) {
      if (produced_) throw EncodingError::invalidValue(value, {codingPath(), kSecondValue});
      produce(Model::box(value, EncodingSite{path_, nullptr}));
    }

    [[noreturn]] void conflict(const char* description) const {
      throw EncodingError(std::any(), "", TypeDescriptor("Encoder"), {codingPath(), description});
    }

    void produce(Node node) {
      produced_ = std::move(node);
      if (provider_) {
        auto provider = std::move(provider_);
        provider_ = nullptr;
        provider(*produced_);
      }
    }

    Shared shared_;
    PathRef path_;
    Provider provider_;
    std::optional<Node> produced_;
  };
};

}  // namespace platform::tree
