#pragma once
// A decoder that reads a tree of values (JSON values, property-list
// objects), shared by every coder that reads such a tree: the platform's
// JSON and property-list decoders and the foundation's `CFDecoder`. The
// tree's kinds come from a model, a value each decode keeps (so it may carry
// the coder's options); a model without state uses static members:
//
//   struct Model {
//     using Handle;                    // a cheap reference to one value
//     using Object; using Array;       // container kinds
//     bool isNull(const Handle&);
//     const Object* asObject(const Handle&); const Array* asArray(const Handle&);
//     std::vector<std::string> keys(const Object&);               // text keys, in order
//     std::optional<Handle> find(const Object&, const std::string& key);
//     std::size_t size(const Array&); Handle at(const Array&, std::size_t);
//     std::string kindDescription(const Handle&);                 // "a string"
//     template <class T> void unbox(const Handle&, T& out, const DecodingSite&);  // throws
//     bool decodeSpecial(const Handle&, DecodeTarget&, const DecodingSite&);    // taken?
//     Handle nullHandle();
//   };
//
// A model may also choose, where the coders differ (each optional):
//   [[noreturn]] void refuseContainer(bool keyed, const Handle&, const DecodingSite&);
//                                           // the site has no key for a decoder's own
//   [[noreturn]] void missingKey(const AnyCodingKey&, const CodingPathLink::Ref& containerPath);
//   bool absentEntriesDecodeAsNull;         // with bool takesDirectly(const DecodeTarget&):
//                                           // a type that decodes itself reads a missing
//                                           // entry as null
//   bool superDecoderNeedsEntry;            // a missing "super" entry is `missingKey`
//   bool consumesFailedElements;            // an unkeyed read moves on also when it fails
//   std::string_view endOfContainerText, nilElementTypeName, superElementTypeName;
//
// Errors follow one pattern unless the model says otherwise: a missing key
// is `keyNotFound`, a null where a value is required `valueNotFound`, a
// value of the wrong kind `typeMismatch` of the requested type. An unkeyed
// container moves on only after a successful read. Paths are spelled out
// only for errors.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "Platform/Coding/Codable.hpp"
#include "Platform/Coding/CodingPathLink.hpp"

namespace platform::tree {

/// Where a value is being decoded, for errors: a path and maybe the value's
/// own key (not yet part of the path); `keyedEntry` for a value read from a
/// keyed container under that key, `topLevel` for the value handed to the
/// coder itself.
struct DecodingSite {
  const CodingPathLink::Ref& path;
  const AnyCodingKey* key;
  bool keyedEntry = false;
  bool topLevel = false;

  CodingPath errorPath() const { return CodingPathLink::pathWith(path, key); }
};

inline const TypeDescriptor& keyedContainerType() {
  static const TypeDescriptor type("Dictionary<String, Any>");
  return type;
}
inline const TypeDescriptor& unkeyedContainerType() {
  static const TypeDescriptor type("Array<Any>");
  return type;
}

/// The error for a value of the wrong kind: `valueNotFound` for a null,
/// `typeMismatch` otherwise.
template <class Model>
[[noreturn]] void mismatch(const TypeDescriptor& type, const typename Model::Handle& value,
                           const DecodingSite& site) {
  if (Model::isNull(value)) {
    throw DecodingError::valueNotFound(type,
                                       {site.errorPath(), "Expected " + type.name() + " value but found null instead."});
  }
  throw DecodingError::typeMismatch(type, {site.errorPath(), "Expected to decode " + type.name() + " but found " +
                                                                 Model::kindDescription(value) + " instead."});
}

template <class Model>
class TreeDecoder {
 public:
  using Handle = typename Model::Handle;
  using Object = typename Model::Object;
  using Array = typename Model::Array;

  /// Decodes `target` from the tree at `root`; `keepAlive` owns the tree.
  static void decodeTopLevel(const Handle& root, std::shared_ptr<const void> keepAlive,
                             const CodingUserInfo& userInfo, DecodeTarget& target, Model model = {}) {
    auto shared = std::make_shared<const Context>(Context{std::move(keepAlive), userInfo, std::move(model)});
    if (shared->model.decodeSpecial(root, target, DecodingSite{nullptr, nullptr, false, true})) return;
    auto decoder = std::make_shared<DecoderImpl>(shared, nullptr, root);
    target.decode(*decoder);
  }

 private:
  struct Context {
    std::shared_ptr<const void> tree;
    CodingUserInfo userInfo;
    Model model;
  };
  using SharedRef = std::shared_ptr<const Context>;
  using PathRef = CodingPathLink::Ref;

  static constexpr bool absentEntriesDecodeAsNull() {
    if constexpr (requires { Model::absentEntriesDecodeAsNull; }) return Model::absentEntriesDecodeAsNull;
    return false;
  }
  static constexpr bool superDecoderNeedsEntry() {
    if constexpr (requires { Model::superDecoderNeedsEntry; }) return Model::superDecoderNeedsEntry;
    return false;
  }
  static constexpr bool consumesFailedElements() {
    if constexpr (requires { Model::consumesFailedElements; }) return Model::consumesFailedElements;
    return false;
  }
  static constexpr std::string_view endOfContainerText() {
    if constexpr (requires { Model::endOfContainerText; }) return Model::endOfContainerText;
    return "Unkeyed container is at end.";
  }
  static const TypeDescriptor& nilElementType() {
    static const TypeDescriptor type = [] {
      if constexpr (requires { Model::nilElementTypeName; }) return TypeDescriptor(std::string(Model::nilElementTypeName));
      return TypeDescriptor("Optional<Any>");
    }();
    return type;
  }
  static const TypeDescriptor& superElementType() {
    static const TypeDescriptor type = [] {
      if constexpr (requires { Model::superElementTypeName; }) return TypeDescriptor(std::string(Model::superElementTypeName));
      return TypeDescriptor("Decoder");
    }();
    return type;
  }

  class DecoderImpl;

  /// Decodes `target` from `value`, found under `key` below `path`.
  static void decodeTarget(const SharedRef& shared, const Handle& value, const PathRef& path,
                           const AnyCodingKey& key, DecodeTarget& target, bool keyedEntry) {
    if (shared->model.decodeSpecial(value, target, DecodingSite{path, &key, keyedEntry})) return;
    auto decoder = std::make_shared<DecoderImpl>(shared, CodingPathLink::make(path, key), value);
    target.decode(*decoder);
  }

  static const Object& requireObject(const Model& model, const Handle& value, const DecodingSite& site) {
    const Object* object = model.asObject(value);
    if (!object) refuseContainer(model, true, value, site);
    return *object;
  }
  static const Array& requireArray(const Model& model, const Handle& value, const DecodingSite& site) {
    const Array* array = model.asArray(value);
    if (!array) refuseContainer(model, false, value, site);
    return *array;
  }
  [[noreturn]] static void refuseContainer(const Model& model, bool keyed, const Handle& value,
                                           const DecodingSite& site) {
    if constexpr (requires(const Model& m, const Handle& h, const DecodingSite& s) { m.refuseContainer(true, h, s); }) {
      model.refuseContainer(keyed, value, site);
    } else {
      const TypeDescriptor& type = keyed ? keyedContainerType() : unkeyedContainerType();
      if (model.isNull(value)) {
        throw DecodingError::valueNotFound(type, {site.errorPath(), std::string("Cannot get ") +
                                                                        (keyed ? "keyed" : "unkeyed") +
                                                                        " decoding container -- found null value instead."});
      }
      mismatch<Model>(type, value, site);
    }
  }

  class UnkeyedContainer;

  class KeyedContainer final : public KeyedDecodingContainerProtocol {
   public:
    KeyedContainer(SharedRef shared, PathRef path, Handle value, const Object& object)
        : shared_(std::move(shared)), path_(std::move(path)), value_(std::move(value)), object_(object) {}

    CodingPath codingPath() const override { return CodingPathLink::path(path_); }
    std::vector<std::string> allKeyStrings() const override { return model().keys(object_); }
    bool contains(const AnyCodingKey& key) const override { return model().find(object_, key.stringValue()).has_value(); }
    bool decodeNil(const AnyCodingKey& key) override { return model().isNull(entry(key)); }

    void decode(bool& v, const AnyCodingKey& key) override { read(v, key); }
    void decode(std::string& v, const AnyCodingKey& key) override { read(v, key); }
    void decode(double& v, const AnyCodingKey& key) override { read(v, key); }
    void decode(float& v, const AnyCodingKey& key) override { read(v, key); }
    void decode(std::int8_t& v, const AnyCodingKey& key) override { read(v, key); }
    void decode(std::int16_t& v, const AnyCodingKey& key) override { read(v, key); }
    void decode(std::int32_t& v, const AnyCodingKey& key) override { read(v, key); }
    void decode(std::int64_t& v, const AnyCodingKey& key) override { read(v, key); }
    void decode(std::uint8_t& v, const AnyCodingKey& key) override { read(v, key); }
    void decode(std::uint16_t& v, const AnyCodingKey& key) override { read(v, key); }
    void decode(std::uint32_t& v, const AnyCodingKey& key) override { read(v, key); }
    void decode(std::uint64_t& v, const AnyCodingKey& key) override { read(v, key); }

    void decodeValue(DecodeTarget& target, const AnyCodingKey& key) override {
      if constexpr (absentEntriesDecodeAsNull()) {
        // A type that decodes itself reads a missing entry as null.
        if (!model().takesDirectly(target)) {
          auto value = model().find(object_, key.stringValue());
          decodeTarget(shared_, value ? *value : model().nullHandle(), path_, key, target, true);
          return;
        }
      }
      decodeTarget(shared_, entry(key), path_, key, target, true);
    }

    std::shared_ptr<KeyedDecodingContainerProtocol> nestedContainer(const CodingKeyType&,
                                                                    const AnyCodingKey& key) override {
      Handle value = entry(key);
      const Object& object = requireObject(model(), value, DecodingSite{path_, &key, true});
      return std::make_shared<KeyedContainer>(shared_, CodingPathLink::make(path_, key), value, object);
    }
    std::shared_ptr<UnkeyedDecodingContainer> nestedUnkeyedContainer(const AnyCodingKey& key) override {
      Handle value = entry(key);
      const Array& array = requireArray(model(), value, DecodingSite{path_, &key, true});
      return std::make_shared<UnkeyedContainer>(shared_, CodingPathLink::make(path_, key), value, array);
    }
    std::shared_ptr<Decoder> superDecoder() override { return superDecoder(AnyCodingKey("super")); }
    std::shared_ptr<Decoder> superDecoder(const AnyCodingKey& key) override {
      if constexpr (superDecoderNeedsEntry()) {
        return std::make_shared<DecoderImpl>(shared_, CodingPathLink::make(path_, key), entry(key));
      } else {
        // A missing entry reads as null.
        auto value = model().find(object_, key.stringValue());
        return std::make_shared<DecoderImpl>(shared_, CodingPathLink::make(path_, key),
                                             value ? *value : model().nullHandle());
      }
    }

   private:
    const Model& model() const { return shared_->model; }
    Handle entry(const AnyCodingKey& key) const {
      if (auto value = model().find(object_, key.stringValue())) return *value;
      if constexpr (requires(const Model& m, const AnyCodingKey& k, const PathRef& p) { m.missingKey(k, p); }) {
        model().missingKey(key, path_);
      } else {
        throw DecodingError::keyNotFound(key,
                                         {codingPath(), "No value associated with key \"" + key.stringValue() + "\"."});
      }
    }
    template <class T>
    void read(T& out, const AnyCodingKey& key) const {
      model().unbox(entry(key), out, DecodingSite{path_, &key, true});
    }

    SharedRef shared_;
    PathRef path_;
    Handle value_;  // keeps the object alive where handles own their values
    const Object& object_;
  };

  class UnkeyedContainer final : public UnkeyedDecodingContainer {
   public:
    UnkeyedContainer(SharedRef shared, PathRef path, Handle value, const Array& array)
        : shared_(std::move(shared)), path_(std::move(path)), value_(std::move(value)), array_(array) {}

    CodingPath codingPath() const override { return CodingPathLink::path(path_); }
    std::optional<std::int64_t> count() const override { return static_cast<std::int64_t>(model().size(array_)); }
    bool isAtEnd() const override { return index_ >= model().size(array_); }
    std::int64_t currentIndex() const override { return static_cast<std::int64_t>(index_); }

    bool decodeNil() override {
      if (!model().isNull(element(nilElementType()))) return false;
      ++index_;
      return true;
    }
    void decode(bool& v) override { read(v); }
    void decode(std::string& v) override { read(v); }
    void decode(double& v) override { read(v); }
    void decode(float& v) override { read(v); }
    void decode(std::int8_t& v) override { read(v); }
    void decode(std::int16_t& v) override { read(v); }
    void decode(std::int32_t& v) override { read(v); }
    void decode(std::int64_t& v) override { read(v); }
    void decode(std::uint8_t& v) override { read(v); }
    void decode(std::uint16_t& v) override { read(v); }
    void decode(std::uint32_t& v) override { read(v); }
    void decode(std::uint64_t& v) override { read(v); }

    void decodeValue(DecodeTarget& target) override {
      consume(target.type(), [&](const Handle& value, const AnyCodingKey& key) {
        decodeTarget(shared_, value, path_, key, target, false);
      });
    }

    std::shared_ptr<KeyedDecodingContainerProtocol> nestedContainer(const CodingKeyType&) override {
      return consume(keyedContainerType(), [&](const Handle& value, const AnyCodingKey& key) {
        const Object& object = requireObject(model(), value, DecodingSite{path_, &key});
        return std::static_pointer_cast<KeyedDecodingContainerProtocol>(
            std::make_shared<KeyedContainer>(shared_, CodingPathLink::make(path_, key), value, object));
      });
    }
    std::shared_ptr<UnkeyedDecodingContainer> nestedUnkeyedContainer() override {
      return consume(unkeyedContainerType(), [&](const Handle& value, const AnyCodingKey& key) {
        const Array& array = requireArray(model(), value, DecodingSite{path_, &key});
        return std::static_pointer_cast<UnkeyedDecodingContainer>(
            std::make_shared<UnkeyedContainer>(shared_, CodingPathLink::make(path_, key), value, array));
      });
    }
    std::shared_ptr<Decoder> superDecoder() override {
      return consume(superElementType(), [&](const Handle& value, const AnyCodingKey& key) {
        return std::static_pointer_cast<Decoder>(
            std::make_shared<DecoderImpl>(shared_, CodingPathLink::make(path_, key), value));
      });
    }

   private:
    const Model& model() const { return shared_->model; }
    /// The element at the current index; at the end, `valueNotFound` of `type`.
    Handle element(const TypeDescriptor& type) const {
      if (isAtEnd()) {
        AnyCodingKey key = AnyCodingKey::index(currentIndex());
        throw DecodingError::valueNotFound(
            type, {CodingPathLink::pathWith(path_, &key), std::string(endOfContainerText())});
      }
      return model().at(array_, index_);
    }
    /// Runs `read` on the current element and moves past it: after a
    /// successful read, and also after a failed one where the model says so.
    template <class Read>
    auto consume(const TypeDescriptor& type, Read&& read) {
      Handle value = element(type);
      const AnyCodingKey key = AnyCodingKey::index(currentIndex());
      struct Advance {
        std::size_t& index;
        bool succeeded = false;
        ~Advance() {
          if (succeeded || consumesFailedElements()) ++index;
        }
      } advance{index_};
      if constexpr (std::is_void_v<decltype(read(value, key))>) {
        read(value, key);
        advance.succeeded = true;
      } else {
        auto result = read(value, key);
        advance.succeeded = true;
        return result;
      }
    }
    template <class T>
    void read(T& out) {
      consume(TypeDescriptor::of<T>(), [&](const Handle& value, const AnyCodingKey& key) {
        model().unbox(value, out, DecodingSite{path_, &key});
      });
    }

    SharedRef shared_;
    PathRef path_;
    Handle value_;
    const Array& array_;
    std::size_t index_ = 0;
  };

  class DecoderImpl final : public Decoder,
                            public SingleValueDecodingContainer,
                            public std::enable_shared_from_this<DecoderImpl> {
   public:
    DecoderImpl(SharedRef shared, PathRef path, Handle value)
        : shared_(std::move(shared)), path_(std::move(path)), value_(std::move(value)) {}

    CodingPath codingPath() const override { return CodingPathLink::path(path_); }
    const CodingUserInfo& userInfo() const override { return shared_->userInfo; }

    std::shared_ptr<KeyedDecodingContainerProtocol> keyedContainer(const CodingKeyType&) override {
      const Object& object = requireObject(model(), value_, DecodingSite{path_, nullptr});
      return std::make_shared<KeyedContainer>(shared_, path_, value_, object);
    }
    std::shared_ptr<UnkeyedDecodingContainer> unkeyedContainer() override {
      const Array& array = requireArray(model(), value_, DecodingSite{path_, nullptr});
      return std::make_shared<UnkeyedContainer>(shared_, path_, value_, array);
    }
    std::shared_ptr<SingleValueDecodingContainer> singleValueContainer() override {
      return this->shared_from_this();
    }

    bool decodeNil() override { return model().isNull(value_); }
    void decode(bool& v) override { read(v); }
    void decode(std::string& v) override { read(v); }
    void decode(double& v) override { read(v); }
    void decode(float& v) override { read(v); }
    void decode(std::int8_t& v) override { read(v); }
    void decode(std::int16_t& v) override { read(v); }
    void decode(std::int32_t& v) override { read(v); }
    void decode(std::int64_t& v) override { read(v); }
    void decode(std::uint8_t& v) override { read(v); }
    void decode(std::uint16_t& v) override { read(v); }
    void decode(std::uint32_t& v) override { read(v); }
    void decode(std::uint64_t& v) override { read(v); }

    void decodeValue(DecodeTarget& target) override {
      if (model().decodeSpecial(value_, target, DecodingSite{path_, nullptr})) return;
      target.decode(*this);
    }

   private:
    const Model& model() const { return shared_->model; }
    template <class T>
    void read(T& out) const {
      model().unbox(value_, out, DecodingSite{path_, nullptr});
    }

    SharedRef shared_;
    PathRef path_;
    Handle value_;
  };
};

}  // namespace platform::tree
