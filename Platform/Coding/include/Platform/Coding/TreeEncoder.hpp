#pragma once
// An encoder that builds a tree of values (JSON values, property-list
// objects), shared by every coder that writes such a tree: the platform's
// JSON and property-list encoders and the foundation's `CFEncoder`. The
// tree's kinds come from a model, a value each encode keeps (so it may carry
// the coder's options); a model without state uses static members:
//
//   struct Model {
//     using Node;                      // one value of the tree (copyable)
//     using Object; using Array;       // shared handles to mutable containers
//     Object makeObject(); Array makeArray();
//     Node node(const Object&); Node node(const Array&);
//     std::optional<Object> asObject(const Node&);
//     std::optional<Array> asArray(const Node&);
//     void set(const Object&, const std::string& key, Node);  // replaces
//     void append(const Array&, Node);
//     std::int64_t count(const Array&);
//     Node null();                     // or std::optional<Node>: nothing means
//                                      // an absent value writes nothing at all
//     template <class T> Node box(const T& primitive, const EncodingSite&);  // may throw
//     std::optional<Node> boxSpecial(const EncodableValue&, const EncodingSite&);
//   };
//
// A model may also choose, where the coders differ (each optional):
//   std::string_view secondValueText;      // text of a second single value
//   [[noreturn]] void refuseSecondNull(const Node& null, CodingPath);
//   std::shared_ptr<KeyedEncodingContainerProtocol> refusedKeyedContainer(CodingPath,
//       std::shared_ptr<const CodingUserInfo>);    // instead of failing at once
//   std::shared_ptr<UnkeyedEncodingContainer> refusedUnkeyedContainer(...);
//   bool omitsValuesThatEncodeNothing;     // instead of an empty object
//   std::string nothingEncodedText(const EncodableValue&);  // top level
//   bool namesSuperWithContainerKeys;      // "super" as a key of the caller's type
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
#include <string_view>
#include <type_traits>
#include <utility>

#include "Platform/Coding/Codable.hpp"
#include "Platform/Coding/CodingPathLink.hpp"

namespace platform::tree {

/// Where a value is being encoded, for errors: a path and maybe the value's
/// own key (not yet part of the path); `topLevel` for the value handed to
/// the coder itself.
struct EncodingSite {
  const CodingPathLink::Ref& path;
  const AnyCodingKey* key;
  bool topLevel = false;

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
  static Node encodeTopLevel(const EncodableValue& value, const CodingUserInfo& userInfo, Model model = {}) {
    return encodeTopLevel(value, std::make_shared<const CodingUserInfo>(userInfo), std::move(model));
  }
  static Node encodeTopLevel(const EncodableValue& value, std::shared_ptr<const CodingUserInfo> userInfo,
                             Model model = {}) {
    auto shared = std::make_shared<const Context>(Context{std::move(userInfo), std::move(model)});
    auto root = std::make_shared<EncoderImpl>(shared, nullptr);
    root->encodeValue(value, /*topLevel=*/true);
    if (!root->produced()) throw invalidValueError(value, {}, nothingEncodedText(shared->model, value));
    return *root->produced();
  }

 private:
  struct Context {
    std::shared_ptr<const CodingUserInfo> userInfo;
    Model model;
  };
  using Shared = std::shared_ptr<const Context>;
  using PathRef = CodingPathLink::Ref;

  static constexpr std::string_view secondValueText() {
    if constexpr (requires { Model::secondValueText; }) {
      return Model::secondValueText;
    } else {
      return "Attempt to encode value through single value container when previously value already encoded.";
    }
  }
  static std::string nothingEncodedText(const Model& model, const EncodableValue& value) {
    if constexpr (requires(const Model& m, const EncodableValue& v) { m.nothingEncodedText(v); }) {
      return model.nothingEncodedText(value);
    } else {
      return "Top-level " + value.type().name() + " did not encode any values.";
    }
  }
  static constexpr bool omitsValuesThatEncodeNothing() {
    if constexpr (requires { Model::omitsValuesThatEncodeNothing; }) {
      return Model::omitsValuesThatEncodeNothing;
    } else {
      return false;
    }
  }
  /// The null node, or nothing where an absent value writes nothing.
  static std::optional<Node> nullNode(const Model& model) { return model.null(); }

  /// The value an error reports for a primitive: texts as owned strings.
  template <class T>
  static auto reported(const T& value) {
    if constexpr (std::is_same_v<T, std::string_view>) {
      return std::string(value);
    } else {
      return value;
    }
  }

  class EncoderImpl;

  /// Encodes `value` with a fresh encoder at `path`: the node it produced,
  /// or, when it encoded nothing, an empty object (or nothing, where the
  /// model omits such values).
  static std::optional<Node> encodeNested(const Shared& shared, PathRef path, const EncodableValue& value) {
    const Model& model = shared->model;
    if (auto node = model.boxSpecial(value, EncodingSite{path, nullptr})) return node;
    auto encoder = std::make_shared<EncoderImpl>(shared, std::move(path));
    value.encode(*encoder);
    if (encoder->produced()) return *encoder->produced();
    if constexpr (omitsValuesThatEncodeNothing()) {
      return std::nullopt;
    } else {
      return model.node(model.makeObject());
    }
  }

  class UnkeyedContainer;

  class KeyedContainer final : public KeyedEncodingContainerProtocol {
   public:
    KeyedContainer(Shared shared, PathRef path, Object object, const CodingKeyType& keyType)
        : shared_(std::move(shared)), path_(std::move(path)), object_(std::move(object)), keyType_(&keyType) {}

    CodingPath codingPath() const override { return CodingPathLink::path(path_); }

    void encodeNil(const AnyCodingKey& key) override {
      if (auto null = nullNode(model())) model().set(object_, key.stringValue(), std::move(*null));
    }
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
      if (auto node = encodeNested(shared_, CodingPathLink::make(path_, key), value)) {
        model().set(object_, key.stringValue(), std::move(*node));
      }
    }

    std::shared_ptr<KeyedEncodingContainerProtocol> nestedContainer(const CodingKeyType& keyType,
                                                                    const AnyCodingKey& key) override {
      auto object = model().makeObject();
      model().set(object_, key.stringValue(), model().node(object));
      return std::make_shared<KeyedContainer>(shared_, CodingPathLink::make(path_, key), std::move(object), keyType);
    }
    std::shared_ptr<UnkeyedEncodingContainer> nestedUnkeyedContainer(const AnyCodingKey& key) override {
      auto array = model().makeArray();
      model().set(object_, key.stringValue(), model().node(array));
      return std::make_shared<UnkeyedContainer>(shared_, CodingPathLink::make(path_, key), std::move(array));
    }

    std::shared_ptr<Encoder> superEncoder() override {
      AnyCodingKey key("super");
      if constexpr (requires { Model::namesSuperWithContainerKeys; }) {
        if constexpr (Model::namesSuperWithContainerKeys) {
          if (auto typed = keyType_->fromStringValue("super")) key = std::move(*typed);
        }
      }
      return superEncoder(key);
    }
    std::shared_ptr<Encoder> superEncoder(const AnyCodingKey& key) override {
      // Written under the key once the super encoder produces its value.
      return std::make_shared<EncoderImpl>(
          shared_, CodingPathLink::make(path_, key),
          [shared = shared_, object = object_, name = key.stringValue()](const Node& node) {
            shared->model.set(object, name, node);
          });
    }

   private:
    const Model& model() const { return shared_->model; }
    template <class T>
    void put(const T& value, const AnyCodingKey& key) {
      model().set(object_, key.stringValue(), model().box(value, EncodingSite{path_, &key}));
    }

    Shared shared_;
    PathRef path_;
    Object object_;
    const CodingKeyType* keyType_;
  };

  class UnkeyedContainer final : public UnkeyedEncodingContainer {
   public:
    UnkeyedContainer(Shared shared, PathRef path, Array array)
        : shared_(std::move(shared)), path_(std::move(path)), array_(std::move(array)) {}

    CodingPath codingPath() const override { return CodingPathLink::path(path_); }
    std::int64_t count() const override { return model().count(array_); }

    void encodeNil() override {
      if (auto null = nullNode(model())) model().append(array_, std::move(*null));
    }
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
      if (node) model().append(array_, std::move(*node));
    }

    std::shared_ptr<KeyedEncodingContainerProtocol> nestedContainer(const CodingKeyType& keyType) override {
      auto path = CodingPathLink::make(path_, AnyCodingKey::index(count()));
      auto object = model().makeObject();
      model().append(array_, model().node(object));
      return std::make_shared<KeyedContainer>(shared_, std::move(path), std::move(object), keyType);
    }
    std::shared_ptr<UnkeyedEncodingContainer> nestedUnkeyedContainer() override {
      auto path = CodingPathLink::make(path_, AnyCodingKey::index(count()));
      auto array = model().makeArray();
      model().append(array_, model().node(array));
      return std::make_shared<UnkeyedContainer>(shared_, std::move(path), std::move(array));
    }
    std::shared_ptr<Encoder> superEncoder() override {
      // The element goes where the array ends once it is produced.
      return std::make_shared<EncoderImpl>(
          shared_, CodingPathLink::make(path_, AnyCodingKey::index(count())),
          [shared = shared_, array = array_](const Node& node) { shared->model.append(array, node); });
    }

   private:
    const Model& model() const { return shared_->model; }
    template <class T>
    void put(const T& value) {
      AnyCodingKey key = AnyCodingKey::index(count());
      model().append(array_, model().box(value, EncodingSite{path_, &key}));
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
    const CodingUserInfo& userInfo() const override { return *shared_->userInfo; }

    std::shared_ptr<KeyedEncodingContainerProtocol> keyedContainer(const CodingKeyType& keyType) override {
      if (produced_) {
        if (auto existing = model().asObject(*produced_)) {
          return std::make_shared<KeyedContainer>(shared_, path_, *existing, keyType);
        }
        if constexpr (requires(const Model& m, CodingPath p, std::shared_ptr<const CodingUserInfo> u) {
                        m.refusedKeyedContainer(p, u);
                      }) {
          return model().refusedKeyedContainer(codingPath(), shared_->userInfo);
        } else {
          conflict("Attempt to push new keyed encoding container when already previously encoded at this path.");
        }
      }
      auto object = model().makeObject();
      produce(model().node(object));
      return std::make_shared<KeyedContainer>(shared_, path_, std::move(object), keyType);
    }
    std::shared_ptr<UnkeyedEncodingContainer> unkeyedContainer() override {
      if (produced_) {
        if (auto existing = model().asArray(*produced_)) {
          return std::make_shared<UnkeyedContainer>(shared_, path_, *existing);
        }
        if constexpr (requires(const Model& m, CodingPath p, std::shared_ptr<const CodingUserInfo> u) {
                        m.refusedUnkeyedContainer(p, u);
                      }) {
          return model().refusedUnkeyedContainer(codingPath(), shared_->userInfo);
        } else {
          conflict("Attempt to push new unkeyed encoding container when already previously encoded at this path.");
        }
      }
      auto array = model().makeArray();
      produce(model().node(array));
      return std::make_shared<UnkeyedContainer>(shared_, path_, std::move(array));
    }
    std::shared_ptr<SingleValueEncodingContainer> singleValueContainer() override { return this->shared_from_this(); }

    void encodeNil() override {
      auto null = nullNode(model());
      if (!null) return;
      if (produced_) {
        if constexpr (requires(const Model& m, const Node& n, CodingPath p) { m.refuseSecondNull(n, p); }) {
          model().refuseSecondNull(*null, codingPath());
        } else {
          conflict(secondValueText());
        }
      }
      produce(std::move(*null));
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

    void encodeValue(const EncodableValue& value) override { encodeValue(value, /*topLevel=*/false); }
    void encodeValue(const EncodableValue& value, bool topLevel) {
      if (auto node = model().boxSpecial(value, EncodingSite{path_, nullptr, topLevel})) {
        if (produced_) throw invalidValueError(value, codingPath(), std::string(secondValueText()));
        produce(std::move(*node));
        return;
      }
      value.encode(*this);
    }

    const std::optional<Node>& produced() const { return produced_; }

   private:
    const Model& model() const { return shared_->model; }
    template <class T>
    void store(const T& value) {
      if (produced_) {
        throw EncodingError::invalidValue(reported(value), {codingPath(), std::string(secondValueText())});
      }
      produce(model().box(value, EncodingSite{path_, nullptr}));
    }

    [[noreturn]] void conflict(std::string_view description) const {
      throw EncodingError(std::any(), "", TypeDescriptor("Encoder"), {codingPath(), std::string(description)});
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
