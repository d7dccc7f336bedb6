/*
 * Decodes typed values from JSON text. JSONDecoder::decodeValue parses the whole text into a tree
 * first and then lets the target pull what it needs through a decoder and its keyed, unkeyed and
 * single-value containers. These hold plain references into the tree, and each also holds the
 * shared state that owns it, so a container may outlive the call that made it. Primitives are
 * converted and checked in Unboxer. Every container carries the coding path to its value, and an
 * error adds the key at fault, so it names the exact place in the document.
 */
#include "Platform/Foundation/JSONDecoder.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include <boost/json/value.hpp>

#include "Coding/JSONText.hpp"
#include "Platform/Coding/CodingPathLink.hpp"
#include "Platform/Foundation/JSONSerialization.hpp"

namespace platform {
namespace {

namespace json = boost::json;
using PathRef = CodingPathLink::Ref;

/// What every decoder and container of one decode shares: the parsed tree
/// (which they point into) and the options.
struct Shared {
  // Must not change once decoding has begun, because decoders and containers refer to values
  // inside it.
  json::value root;
  CodingUserInfo userInfo;
};

// The three number kinds get one description, since the way a number is stored means nothing to
// the reader of an error.
const char* describeKind(const json::value& v) {
  switch (v.kind()) {
    case json::kind::null: return "null";
    case json::kind::bool_: return "a bool";
    case json::kind::int64:
    case json::kind::uint64:
    case json::kind::double_: return "a number";
    case json::kind::string: return "a string";
    case json::kind::array: return "an array";
    case json::kind::object: return "a dictionary";
  }
  return "a value";
}

// The value must be a number. The integer kinds are printed as integers, so a large one such as
// 18446744073709551615 appears exactly rather than rounded through a double.
std::string numberText(const json::value& v) {
  std::string out;
  if (v.is_int64()) jsontext::appendInteger(out, v.get_int64());
  else if (v.is_uint64()) jsontext::appendInteger(out, v.get_uint64());
  else jsontext::appendDouble(out, v.get_double());
  return out;
}

/// Reads primitives out of one JSON value, with errors at `path`.
struct Unboxer {
  // Value and path are held by reference and the key by pointer, so an Unboxer is meant to be
  // built and used within one call.
  const json::value& value;
  const PathRef& path;
  const AnyCodingKey* key;  // the value's own key, appended to `path` in errors

  CodingPath errorPath() const { return CodingPathLink::pathWith(path, key); }

  template <class T>
  [[noreturn]] void mismatch() const {
    // Null is reported as a missing value and any other kind as a wrong type, so callers can tell
    // the two apart.
    if (value.is_null()) {
      throw DecodingError::valueNotFound<T>(
          {errorPath(), "Expected " + typeName<T>() + " value but found null instead."});
    }
    throw DecodingError::typeMismatch<T>(
        {errorPath(), "Expected to decode " + typeName<T>() + " but found " + describeKind(value) + " instead."});
  }

  template <class T>
  [[noreturn]] void doesNotFit() const {
    // The kind is right but the number is out of range or not integral, so this counts as corrupt
    // data and not as a type mismatch.
    throw DecodingError::dataCorrupted(
        {errorPath(), "Parsed JSON number <" + numberText(value) + "> does not fit in " + typeName<T>() + "."});
  }

  /// A container asked of a value that is no object or array.
  [[noreturn]] void mismatchContainer(const TypeDescriptor& type, const char* kind) const {
    if (value.is_null()) {
      throw DecodingError::valueNotFound(
          type, {errorPath(), std::string("Cannot get ") + kind + " decoding container -- found null value instead."});
    }
    throw DecodingError::typeMismatch(
        type, {errorPath(), "Expected to decode " + type.name() + " but found " + describeKind(value) + " instead."});
  }

  // Accepts only true and false, not 0 or 1. As a non-template overload it is chosen over the
  // integral template below, which bool would also satisfy.
  void unbox(bool& out) const {
    if (!value.is_bool()) mismatch<bool>();
    out = value.get_bool();
  }
  void unbox(std::string& out) const {
    if (!value.is_string()) mismatch<std::string>();
    // Copied by length, so a null character inside the string is kept.
    out.assign(value.get_string().data(), value.get_string().size());
  }
  // Any JSON number is accepted. Integers beyond 2^53 may be rounded to the nearest double.
  void unbox(double& out) const {
    if (value.is_int64()) out = static_cast<double>(value.get_int64());
    else if (value.is_uint64()) out = static_cast<double>(value.get_uint64());
    else if (value.is_double()) out = value.get_double();
    else mismatch<double>();
  }
  void unbox(float& out) const {
    double d = 0;
    // Checked before the call for double, so that the error names float as the expected type.
    if (!value.is_number()) mismatch<float>();
    unbox(d);
    // A number such as 1e39 is refused because it exceeds the largest float; lost precision is
    // accepted, so 0.1 becomes the nearest float.
    if (std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max())) doesNotFit<float>();
    out = static_cast<float>(d);
  }
  template <class I>
    requires std::is_integral_v<I>
  void unbox(I& out) const {
    if (value.is_int64()) {
      std::int64_t i = value.get_int64();
      // in_range compares by value across signedness: -1 does not fit an unsigned type, and 300
      // does not fit an 8-bit one.
      if (!std::in_range<I>(i)) doesNotFit<I>();
      out = static_cast<I>(i);
    } else if (value.is_uint64()) {
      std::uint64_t u = value.get_uint64();
      if (!std::in_range<I>(u)) doesNotFit<I>();
      out = static_cast<I>(u);
    } else if (value.is_double()) {
      double d = value.get_double();
      // Exactly integral and inside the type's range (the upper bound of a
      // 64-bit type is 2^63 or 2^64, which a double holds exactly).
      constexpr double upper = std::is_signed_v<I> ? -static_cast<double>(std::numeric_limits<I>::min())
                                                   : static_cast<double>(std::numeric_limits<I>::max()) + 1.0;
      constexpr double lower = static_cast<double>(std::numeric_limits<I>::min());
      // For int8 the bounds are -128 and 128, so 127.0 passes while 128.0 and 3.5 are refused. The
      // test comes before the cast, because casting a double outside the type's range is
      // undefined. NaN also fails, as it is unequal to its own truncation.
      if (std::trunc(d) != d || d < lower || d >= upper) doesNotFit<I>();
      out = static_cast<I>(d);
    } else {
      mismatch<I>();
    }
  }
};

class DecoderImpl;

/// Decodes a target from `value`: data from base64 text, anything else by
/// letting the type decode itself from a decoder over the value.
void decodeTargetFrom(const std::shared_ptr<Shared>& shared, const json::value& value, PathRef path,
                      const AnyCodingKey* key, DecodeTarget& target);

// Names the expected type in errors when a value is not an object. The descriptor is built once
// and shared.
const TypeDescriptor& keyedType() {
  static const TypeDescriptor type("Dictionary<String, Any>");
  return type;
}
const TypeDescriptor& unkeyedType() {
  static const TypeDescriptor type("Array<Any>");
  return type;
}

// Reads the members of one JSON object by key. It keeps no position, so members may be read in any
// order and more than once.
class KeyedContainer final : public KeyedDecodingContainerProtocol {
 public:
  KeyedContainer(std::shared_ptr<Shared> shared, PathRef path, const json::object& object)
      : shared_(std::move(shared)), path_(std::move(path)), object_(object) {}

  CodingPath codingPath() const override { return CodingPathLink::path(path_); }
  std::vector<std::string> allKeyStrings() const override {
    std::vector<std::string> keys;
    keys.reserve(object_.size());
    for (const auto& member : object_) keys.emplace_back(member.key());
    return keys;
  }
  // True for a member whose value is null as well; decodeNil tells that case apart.
  bool contains(const AnyCodingKey& key) const override { return object_.contains(key.stringValue()); }
  // A missing key throws keyNotFound instead of counting as null, so callers with optional members
  // should ask contains() first.
  bool decodeNil(const AnyCodingKey& key) override { return entry(key).is_null(); }

  // Virtual functions cannot be templates, so there is one overload for each primitive, and all of
  // them forward to read().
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
    // The member's key is passed separately because path_ ends at this object; the callee appends
    // the key.
    decodeTargetFrom(shared_, entry(key), path_, &key, target);
  }

  std::shared_ptr<KeyedDecodingContainerProtocol> nestedContainer(const CodingKeyType&,
                                                                  const AnyCodingKey& key) override;
  std::shared_ptr<UnkeyedDecodingContainer> nestedUnkeyedContainer(const AnyCodingKey& key) override;

  std::shared_ptr<Decoder> superDecoder() override { return superDecoder(AnyCodingKey("super")); }
  std::shared_ptr<Decoder> superDecoder(const AnyCodingKey& key) override;

 private:
  // The single place where a missing key becomes an error. The returned reference points into the
  // shared tree.
  const json::value& entry(const AnyCodingKey& key) const {
    if (const json::value* v = object_.if_contains(key.stringValue())) return *v;
    throw DecodingError::keyNotFound(
        key, {codingPath(), "No value associated with key \"" + key.stringValue() + "\"."});
  }
  template <class T>
  void read(T& out, const AnyCodingKey& key) const {
    Unboxer{entry(key), path_, &key}.unbox(out);
  }

  std::shared_ptr<Shared> shared_;
  PathRef path_;
  // A reference into the tree in shared_, which this container keeps alive.
  const json::object& object_;
};

// Reads the elements of one JSON array in order. index_ is the only state that changes, and a call
// that throws leaves it where it was, so the same element can be tried again as another type.
class UnkeyedContainer final : public UnkeyedDecodingContainer {
 public:
  UnkeyedContainer(std::shared_ptr<Shared> shared, PathRef path, const json::array& array)
      : shared_(std::move(shared)), path_(std::move(path)), array_(array) {}

  CodingPath codingPath() const override { return CodingPathLink::path(path_); }
  std::optional<std::int64_t> count() const override { return static_cast<std::int64_t>(array_.size()); }
  bool isAtEnd() const override { return index_ >= array_.size(); }
  std::int64_t currentIndex() const override { return static_cast<std::int64_t>(index_); }

  // Consumes the element only if it is null; otherwise it stays for the next decode call. At the
  // end of the array this throws rather than returning false.
  bool decodeNil() override {
    if (!element(TypeDescriptor("Optional<Any>")).is_null()) return false;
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
    const json::value& v = element(target.type());
    AnyCodingKey key = AnyCodingKey::index(currentIndex());
    decodeTargetFrom(shared_, v, path_, &key, target);
    // Moved on after the target has decoded itself, so the key in its errors is still this
    // element's and a failure does not skip it.
    ++index_;
  }

  std::shared_ptr<KeyedDecodingContainerProtocol> nestedContainer(const CodingKeyType&) override {
    const json::value& v = element(keyedType());
    AnyCodingKey key = AnyCodingKey::index(currentIndex());
    // Checked before the index moves, so after a mismatch the caller can still read the element in
    // another way.
    if (!v.is_object()) Unboxer{v, path_, &key}.mismatchContainer(keyedType(), "keyed");
    ++index_;
    // The nested container's path includes this element's index, which was captured before the
    // increment.
    return std::make_shared<KeyedContainer>(shared_, CodingPathLink::make(path_, std::move(key)), v.get_object());
  }
  std::shared_ptr<UnkeyedDecodingContainer> nestedUnkeyedContainer() override {
    const json::value& v = element(unkeyedType());
    AnyCodingKey key = AnyCodingKey::index(currentIndex());
    if (!v.is_array()) Unboxer{v, path_, &key}.mismatchContainer(unkeyedType(), "unkeyed");
    ++index_;
    return std::make_shared<UnkeyedContainer>(shared_, CodingPathLink::make(path_, std::move(key)), v.get_array());
  }
  std::shared_ptr<Decoder> superDecoder() override;

 private:
  /// The element at the current index; at the end, `valueNotFound` of `type`.
  const json::value& element(const TypeDescriptor& type) const {
    // Reading past the end reports the index just after the last element: with three elements the
    // error's path ends in index 3.
    if (isAtEnd()) {
      AnyCodingKey key = AnyCodingKey::index(currentIndex());
      throw DecodingError::valueNotFound(type, {CodingPathLink::pathWith(path_, &key), "Unkeyed container is at end."});
    }
    return array_[index_];
  }
  template <class T>
  void read(T& out) {
    const json::value& v = element(TypeDescriptor::of<T>());
    AnyCodingKey key = AnyCodingKey::index(currentIndex());
    Unboxer{v, path_, &key}.unbox(out);
    ++index_;  // only a successful read consumes the element
  }

  std::shared_ptr<Shared> shared_;
  PathRef path_;
  const json::array& array_;
  // Position of the next element to read; equal to the array's size at the end.
  std::size_t index_ = 0;
};

// Serves as the decoder for one value and also as that value's single-value container, so
// singleValueContainer() returns this same object. That needs shared_from_this, so instances must
// be created through make_shared.
class DecoderImpl final : public Decoder,
                          public SingleValueDecodingContainer,
                          public std::enable_shared_from_this<DecoderImpl> {
 public:
  DecoderImpl(std::shared_ptr<Shared> shared, PathRef path, const json::value& value)
      : shared_(std::move(shared)), path_(std::move(path)), value_(value) {}

  CodingPath codingPath() const override { return CodingPathLink::path(path_); }
  const CodingUserInfo& userInfo() const override { return shared_->userInfo; }

  std::shared_ptr<KeyedDecodingContainerProtocol> keyedContainer(const CodingKeyType&) override {
    // No key is passed in this class's errors because path_ already leads to the value itself. The
    // containers made here reuse path_ unchanged for the same reason.
    if (!value_.is_object()) Unboxer{value_, path_, nullptr}.mismatchContainer(keyedType(), "keyed");
    return std::make_shared<KeyedContainer>(shared_, path_, value_.get_object());
  }
  std::shared_ptr<UnkeyedDecodingContainer> unkeyedContainer() override {
    if (!value_.is_array()) Unboxer{value_, path_, nullptr}.mismatchContainer(unkeyedType(), "unkeyed");
    return std::make_shared<UnkeyedContainer>(shared_, path_, value_.get_array());
  }
  std::shared_ptr<SingleValueDecodingContainer> singleValueContainer() override { return shared_from_this(); }

  bool decodeNil() override { return value_.is_null(); }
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

  // Data needs the base64 conversion in decodeTargetFrom. Other targets read from this decoder
  // directly, since value and path are already the right ones and a second decoder would add
  // nothing.
  void decodeValue(DecodeTarget& target) override {
    if (target.special() == SpecialCodingKind::data) {
      decodeTargetFrom(shared_, value_, path_, nullptr, target);
    } else {
      target.decode(*this);
    }
  }

 private:
  template <class T>
  void read(T& out) const {
    Unboxer{value_, path_, nullptr}.unbox(out);
  }

  std::shared_ptr<Shared> shared_;
  PathRef path_;
  const json::value& value_;
};

std::shared_ptr<KeyedDecodingContainerProtocol> KeyedContainer::nestedContainer(const CodingKeyType&,
                                                                               const AnyCodingKey& key) {
  const json::value& v = entry(key);
  if (!v.is_object()) Unboxer{v, path_, &key}.mismatchContainer(keyedType(), "keyed");
  // Extends the path by the key, so errors inside the nested object name the whole way from the
  // root.
  return std::make_shared<KeyedContainer>(shared_, CodingPathLink::make(path_, key), v.get_object());
}

std::shared_ptr<UnkeyedDecodingContainer> KeyedContainer::nestedUnkeyedContainer(const AnyCodingKey& key) {
  const json::value& v = entry(key);
  if (!v.is_array()) Unboxer{v, path_, &key}.mismatchContainer(unkeyedType(), "unkeyed");
  return std::make_shared<UnkeyedContainer>(shared_, CodingPathLink::make(path_, key), v.get_array());
}

// Stands in for a missing member. It has to be a static object because DecoderImpl keeps a
// reference, and a temporary would be gone after the call.
const json::value& nullValue() {
  static const json::value null;
  return null;
}

std::shared_ptr<Decoder> KeyedContainer::superDecoder(const AnyCodingKey& key) {
  // A missing key is not an error here: the decoder is made over null, and an error appears only
  // if something other than null is then read from it.
  const json::value* v = object_.if_contains(key.stringValue());
  return std::make_shared<DecoderImpl>(shared_, CodingPathLink::make(path_, key), v ? *v : nullValue());
}

std::shared_ptr<Decoder> UnkeyedContainer::superDecoder() {
  const json::value& v = element(TypeDescriptor("Decoder"));
  // The path takes the current index, so the decoder must be built before the index moves on.
  // Taking a super decoder uses up the element.
  auto decoder = std::make_shared<DecoderImpl>(shared_, CodingPathLink::make(path_, AnyCodingKey::index(currentIndex())), v);
  ++index_;
  return decoder;
}

void decodeTargetFrom(const std::shared_ptr<Shared>& shared, const json::value& value, PathRef path,
                      const AnyCodingKey* key, DecodeTarget& target) {
  // Data is set on the target directly, so the type's own decode function is not called for it.
  if (target.special() == SpecialCodingKind::data) {
    // Used only to form the error path; it refers to the local path, which is not moved from in
    // this branch.
    Unboxer unboxer{value, path, key};
    if (value.is_null()) {
      throw DecodingError::valueNotFound(target.type(),
                                         {unboxer.errorPath(), "Expected Data value but found null instead."});
    }
    if (!value.is_string()) {
      throw DecodingError::typeMismatch(target.type(), {unboxer.errorPath(), std::string("Expected to decode Data but found ") +
                                                                                describeKind(value) + " instead."});
    }
    Data data;
    // The text "aGk=" yields the two bytes of "hi"; text that cannot be decoded is reported as
    // corrupt data, not as a wrong type.
    if (!Data::fromBase64(std::string_view(value.get_string()), data)) {
      throw DecodingError::dataCorrupted({unboxer.errorPath(), "Encountered Data is not valid Base64."});
    }
    target.set(std::move(data));
    return;
  }
  // A null key means the path already leads to the value, so it is used as it stands.
  auto nestedPath = key ? CodingPathLink::make(std::move(path), *key) : std::move(path);
  auto decoder = std::make_shared<DecoderImpl>(shared, std::move(nestedPath), value);
  target.decode(*decoder);
}

}  // namespace

// Entry point for one decode. Fragments are allowed, so a bare 5 or "text" at the top level is
// valid input. Each call builds its own shared state, so calls do not affect one another through
// it.
void JSONDecoder::decodeValue(DecodeTarget& target, std::string_view text) const {
  auto shared = std::make_shared<Shared>();
  shared->userInfo = userInfo_;
  try {
    shared->root = jsontext::parse(text, /*fragmentsAllowed=*/true);
  } catch (const JSONSerializationError&) {
    // Wraps the parser's error with an empty path and keeps the original as the underlying cause.
    // Only JSONSerializationError is translated; other exceptions pass through.
    throw DecodingError::dataCorrupted({{}, "The given data was not valid JSON.", std::current_exception()});
  }
  // The root must be parsed before this, since the decoder refers to it in place. The null path
  // stands for the top of the document.
  auto root = std::make_shared<DecoderImpl>(shared, nullptr, shared->root);
  root->decodeValue(target);
}

}  // namespace platform
