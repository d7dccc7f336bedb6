/*
 * Hands a decode target a decoder over one tree value, and lets that decoder open keyed, unkeyed
 * or single-value views whose reads end in the model's `unbox`. A nested value goes through
 * `decodeTarget`, which first offers it to the model's `decodeSpecial` and otherwise makes a child
 * decoder one path step deeper. Decoders and containers share one block holding the tree's owner
 * and the user info, so a container stays usable after the decoder that made it is gone. Only
 * unkeyed containers carry a position; the other views can be read repeatedly and in any order.
 */
#pragma once
// A decoder that reads a tree of values (JSON values, property-list
// objects), shared by the platform's JSON and property-list decoders. The
// tree's kinds come from a model:
//
//   struct Model {
//     using Handle;                    // a cheap reference to one value
//     using Object; using Array;       // container kinds
//     static bool isNull(const Handle&);
//     static const Object* asObject(const Handle&); static const Array* asArray(const Handle&);
//     static std::vector<std::string> keys(const Object&);               // text keys, in order
//     static std::optional<Handle> find(const Object&, const std::string& key);
//     static std::size_t size(const Array&); static Handle at(const Array&, std::size_t);
//     static std::string kindDescription(const Handle&);                 // "a string"
//     template <class T> static void unbox(const Handle&, T& out, const DecodingSite&);  // throws
//     static bool decodeSpecial(const Handle&, DecodeTarget&, const DecodingSite&);    // taken?
//     static Handle nullHandle();
//   };
//
// Errors follow one pattern: a missing key is `keyNotFound`, a null where a
// value is required `valueNotFound`, a value of the wrong kind
// `typeMismatch` of the requested type. An unkeyed container moves on only
// after a successful read. Paths are spelled out only for errors.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Coding/Codable.hpp"
#include "Platform/Coding/CodingPathLink.hpp"

namespace platform::tree {

/// Where a value is being decoded, for errors: a path and maybe the value's
/// own key (not yet part of the path).
struct DecodingSite {
  // Both members are borrowed, so a site must not outlive the call it is passed to. The callers
  // here build it as a temporary argument over a path and key that they hold themselves.
  const CodingPathLink::Ref& path;
  // Null when the value's own key is already the last step of `path`, as in `DecoderImpl`;
  // containers pass the key here instead, which spares them a new path link for each primitive
  // read.
  const AnyCodingKey* key;

  CodingPath errorPath() const { return CodingPathLink::pathWith(path, key); }
};

// Built once on first use and then shared, so the returned reference stays valid for errors raised
// at any depth.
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
  // Null is tested first because it is a missing value rather than a wrong kind: null read as an
  // array gives `valueNotFound`, a string read as an array gives `typeMismatch`.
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
                             const CodingUserInfo& userInfo, DecodeTarget& target) {
    // The user info is copied into the shared block and the tree's owner moved in, so neither
    // depends on the caller's arguments once decoding has begun.
    auto shared = std::make_shared<Shared>(Shared{std::move(keepAlive), userInfo});
    // The null path link stands for the top of the tree, where no key has been followed yet.
    auto decoder = std::make_shared<DecoderImpl>(shared, nullptr, root);
    // Goes through `decodeValue` rather than calling the target directly, so that a special type
    // is also recognised at the top level.
    decoder->decodeValue(target);
  }

 private:
  struct Shared {
    std::shared_ptr<const void> tree;
    CodingUserInfo userInfo;
  };
  using SharedRef = std::shared_ptr<const Shared>;
  using PathRef = CodingPathLink::Ref;

  class DecoderImpl;

  /// Decodes `target` from `value`, found under `key` below `path`.
  static void decodeTarget(const SharedRef& shared, const Handle& value, const PathRef& path,
                           const AnyCodingKey& key, DecodeTarget& target) {
    // The key travels beside the path here, so a value the model takes itself costs no path link
    // and no decoder.
    if (Model::decodeSpecial(value, target, DecodingSite{path, &key})) return;
    // The key becomes part of the child's path, which is why the child's own sites pass a null
    // key; passing it again would list it twice in errors.
    auto decoder = std::make_shared<DecoderImpl>(shared, CodingPathLink::make(path, key), value);
    target.decode(*decoder);
  }

  // The result points to what `value` refers to, and callers store it next to a copy of the
  // handle. A model's `asObject` must therefore return a pointer that stays valid while any copy
  // of the handle lives, not one into the handle itself. `requireArray` relies on the same rule.
  static const Object& requireObject(const Handle& value, const DecodingSite& site) {
    const Object* object = Model::asObject(value);
    if (!object) containerMismatch(keyedContainerType(), "keyed", value, site);
    return *object;
  }
  static const Array& requireArray(const Handle& value, const DecodingSite& site) {
    const Array* array = Model::asArray(value);
    if (!array) containerMismatch(unkeyedContainerType(), "unkeyed", value, site);
    return *array;
  }
  [[noreturn]] static void containerMismatch(const TypeDescriptor& type, const char* kind, const Handle& value,
                                             const DecodingSite& site) {
    // Null gets its own wording about containers; other kinds fall through to `mismatch`, whose
    // null branch is then never reached from here.
    if (Model::isNull(value)) {
      throw DecodingError::valueNotFound(
          type, {site.errorPath(), std::string("Cannot get ") + kind + " decoding container -- found null value instead."});
    }
    mismatch<Model>(type, value, site);
  }

  class UnkeyedContainer;

  class KeyedContainer final : public KeyedDecodingContainerProtocol {
   public:
    KeyedContainer(SharedRef shared, PathRef path, Handle value, const Object& object)
        : shared_(std::move(shared)), path_(std::move(path)), value_(std::move(value)), object_(object) {}

    CodingPath codingPath() const override { return CodingPathLink::path(path_); }
    std::vector<std::string> allKeyStrings() const override { return Model::keys(object_); }
    // A key whose value is null still counts as contained; `decodeNil` tells the two cases apart.
    bool contains(const AnyCodingKey& key) const override { return Model::find(object_, key.stringValue()).has_value(); }
    // A missing key throws `keyNotFound` through `entry` instead of counting as null, so callers
    // with optional fields need `contains` first.
    bool decodeNil(const AnyCodingKey& key) override { return Model::isNull(entry(key)); }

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
      decodeTarget(shared_, entry(key), path_, key, target);
    }

    std::shared_ptr<KeyedDecodingContainerProtocol> nestedContainer(const CodingKeyType&,
                                                                    const AnyCodingKey& key) override {
      // The handle is kept in a local so that the object reference taken from it stays valid until
      // the new container holds its own copy.
      Handle value = entry(key);
      const Object& object = requireObject(value, DecodingSite{path_, &key});
      return std::make_shared<KeyedContainer>(shared_, CodingPathLink::make(path_, key), value, object);
    }
    std::shared_ptr<UnkeyedDecodingContainer> nestedUnkeyedContainer(const AnyCodingKey& key) override {
      Handle value = entry(key);
      const Array& array = requireArray(value, DecodingSite{path_, &key});
      return std::make_shared<UnkeyedContainer>(shared_, CodingPathLink::make(path_, key), value, array);
    }
    std::shared_ptr<Decoder> superDecoder() override { return superDecoder(AnyCodingKey("super")); }
    std::shared_ptr<Decoder> superDecoder(const AnyCodingKey& key) override {
      // A missing entry reads as null.
      auto value = Model::find(object_, key.stringValue());
      // Unlike `entry`, this does not throw for an absent key. The failure, if any, comes later,
      // when something other than null is asked of the returned decoder.
      return std::make_shared<DecoderImpl>(shared_, CodingPathLink::make(path_, key),
                                           value ? *value : Model::nullHandle());
    }

   private:
    Handle entry(const AnyCodingKey& key) const {
      if (auto value = Model::find(object_, key.stringValue())) return *value;
      // The path given is that of the container, without the key, because the error carries the
      // missing key as a separate argument.
      throw DecodingError::keyNotFound(key,
                                       {codingPath(), "No value associated with key \"" + key.stringValue() + "\"."});
    }
    template <class T>
    void read(T& out, const AnyCodingKey& key) const {
      Model::unbox(entry(key), out, DecodingSite{path_, &key});
    }

    SharedRef shared_;
    PathRef path_;
    Handle value_;  // keeps the object alive where handles own their values
    // Borrowed from what `value_` refers to, so the two must be passed in together and belong to
    // the same value.
    const Object& object_;
  };

  class UnkeyedContainer final : public UnkeyedDecodingContainer {
   public:
    UnkeyedContainer(SharedRef shared, PathRef path, Handle value, const Array& array)
        : shared_(std::move(shared)), path_(std::move(path)), value_(std::move(value)), array_(array) {}

    CodingPath codingPath() const override { return CodingPathLink::path(path_); }
    // The total number of elements, not those left: after two reads from an array of three it is
    // still 3.
    std::optional<std::int64_t> count() const override { return static_cast<std::int64_t>(Model::size(array_)); }
    bool isAtEnd() const override { return index_ >= Model::size(array_); }
    std::int64_t currentIndex() const override { return static_cast<std::int64_t>(index_); }

    bool decodeNil() override {
      // A non-null element is left in place for the next call to read, while a null is consumed.
      // At the end this throws instead of returning false.
      if (!Model::isNull(element(TypeDescriptor("Optional<Any>")))) return false;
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
      Handle value = element(target.type());
      // The index is used for the path before it moves. If decoding the element at index 2 throws,
      // the error names index 2 and the container still stands there, so a caller may retry it as
      // another type.
      decodeTarget(shared_, value, path_, AnyCodingKey::index(currentIndex()), target);
      ++index_;
    }

    std::shared_ptr<KeyedDecodingContainerProtocol> nestedContainer(const CodingKeyType&) override {
      Handle value = element(keyedContainerType());
      AnyCodingKey key = AnyCodingKey::index(currentIndex());
      const Object& object = requireObject(value, DecodingSite{path_, &key});
      // Moves on once the kind is known to fit, with the key already taken: opening element 0
      // leaves the position at 1 while the nested path says 0. A later failure inside the nested
      // container does not move it back.
      ++index_;
      return std::make_shared<KeyedContainer>(shared_, CodingPathLink::make(path_, std::move(key)), value, object);
    }
    std::shared_ptr<UnkeyedDecodingContainer> nestedUnkeyedContainer() override {
      Handle value = element(unkeyedContainerType());
      AnyCodingKey key = AnyCodingKey::index(currentIndex());
      const Array& array = requireArray(value, DecodingSite{path_, &key});
      ++index_;
      return std::make_shared<UnkeyedContainer>(shared_, CodingPathLink::make(path_, std::move(key)), value, array);
    }
    std::shared_ptr<Decoder> superDecoder() override {
      // The element's kind is not checked, so null is accepted too; only being at the end throws.
      Handle value = element(TypeDescriptor("Decoder"));
      auto decoder =
          std::make_shared<DecoderImpl>(shared_, CodingPathLink::make(path_, AnyCodingKey::index(currentIndex())), value);
      ++index_;
      return decoder;
    }

   private:
    /// The element at the current index; at the end, `valueNotFound` of `type`.
    Handle element(const TypeDescriptor& type) const {
      if (isAtEnd()) {
        // The key is the index one past the last element, so reading a fourth value from an array
        // of three reports index 3.
        AnyCodingKey key = AnyCodingKey::index(currentIndex());
        throw DecodingError::valueNotFound(type, {CodingPathLink::pathWith(path_, &key), "Unkeyed container is at end."});
      }
      return Model::at(array_, index_);
    }
    template <class T>
    void read(T& out) {
      Handle value = element(TypeDescriptor::of<T>());
      // Needs a named local because the site keeps only a pointer to it.
      AnyCodingKey key = AnyCodingKey::index(currentIndex());
      Model::unbox(value, out, DecodingSite{path_, &key});
      ++index_;  // only a successful read consumes the element
    }

    SharedRef shared_;
    PathRef path_;
    Handle value_;
    const Array& array_;
    std::size_t index_ = 0;
  };

  // Serves as its own single-value container, which works only while a `shared_ptr` owns it; hence
  // it is always made with `make_shared`. Reading does not consume the value.
  class DecoderImpl final : public Decoder,
                            public SingleValueDecodingContainer,
                            public std::enable_shared_from_this<DecoderImpl> {
   public:
    DecoderImpl(SharedRef shared, PathRef path, Handle value)
        : shared_(std::move(shared)), path_(std::move(path)), value_(std::move(value)) {}

    CodingPath codingPath() const override { return CodingPathLink::path(path_); }
    const CodingUserInfo& userInfo() const override { return shared_->userInfo; }

    std::shared_ptr<KeyedDecodingContainerProtocol> keyedContainer(const CodingKeyType&) override {
      const Object& object = requireObject(value_, DecodingSite{path_, nullptr});
      // Same path and value as this decoder, since opening a container follows no key. Each call
      // gives an independent container, so a second unkeyed one starts again at index 0.
      return std::make_shared<KeyedContainer>(shared_, path_, value_, object);
    }
    std::shared_ptr<UnkeyedDecodingContainer> unkeyedContainer() override {
      const Array& array = requireArray(value_, DecodingSite{path_, nullptr});
      return std::make_shared<UnkeyedContainer>(shared_, path_, value_, array);
    }
    std::shared_ptr<SingleValueDecodingContainer> singleValueContainer() override {
      // `this->` is required because the base class depends on the template parameter, and
      // unqualified lookup would not search it.
      return this->shared_from_this();
    }

    bool decodeNil() override { return Model::isNull(value_); }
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
      if (Model::decodeSpecial(value_, target, DecodingSite{path_, nullptr})) return;
      // Passes this same decoder on, so a type that merely wraps another adds no step to the path.
      target.decode(*this);
    }

   private:
    template <class T>
    void read(T& out) const {
      Model::unbox(value_, out, DecodingSite{path_, nullptr});
    }

    SharedRef shared_;
    PathRef path_;
    Handle value_;
  };
};

}  // namespace platform::tree
