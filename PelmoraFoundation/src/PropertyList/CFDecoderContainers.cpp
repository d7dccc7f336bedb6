/*
 * Reads the entries of a CF dictionary by key and the elements of a CF array in order, turning
 * them into primitives, special values, nested containers or nested decoders. In the keyed
 * container, entry and nonNullEntry sort out missing and null entries ahead of the conversions
 * that cannot take them. In the unkeyed one, reads other than the null test go through consume,
 * which fetches the current element, runs the read and moves the index on. Both leave conversions
 * to cf_mapping and pass an extended copy of their State to whatever they nest.
 */
#include "PropertyList/CFDecoderImplementation.hpp"
#include "PropertyList/CFObjectMapping.hpp"

namespace pelmora {

namespace {

using platform::AnyCodingKey;
using platform::CFTypeRef;
using platform::TypeDescriptor;

constexpr const char* kSuperKey = "super";
constexpr const char* kEndOfContainer = "End of unkeyed container";

// A function-local static is built on first use and lives until the program ends, so the returned
// reference stays valid. The descriptor functions below work the same way.
const TypeDescriptor& nullType() {
  static const TypeDescriptor type("NSNull");
  return type;
}
const TypeDescriptor& dictionaryType() {
  static const TypeDescriptor type("Dictionary<String, Any>");
  return type;
}
const TypeDescriptor& arrayType() {
  static const TypeDescriptor type("Array<Any>");
  return type;
}
const TypeDescriptor& anyType() {
  static const TypeDescriptor type("Any");
  return type;
}

bool isNull(const CFTypeRef& object) { return platform::CFGetTypeID(object) == platform::CFNullGetTypeID(); }

template <class T>
const TypeDescriptor& primitiveType() {
  static const TypeDescriptor type = TypeDescriptor::of<T>();
  return type;
}

/// Reads a primitive from `object`, errors at `path`.
template <class T>
void readPrimitive(const CFTypeRef& object, T& value, DeferredCodingPath path) {
  if constexpr (std::is_same_v<T, bool>) {
    value = cf_mapping::boolValue(object, path);
  } else if constexpr (std::is_same_v<T, std::string>) {
    value = cf_mapping::stringValue(object, path);
  } else {
    value = cf_mapping::numberValue<T>(object, path);
  }
}

}  // namespace

// ---------------------------------------------------------------- keyed

std::vector<std::string> CFDecoder::Implementation::KeyedContainer::allKeyStrings() const {
  std::vector<std::string> keys;
  keys.reserve(dictionary_->count());
  for (const auto& entry : *dictionary_) {
    // Entries whose key is not a CF string are left out, so the list can be shorter than the count
    // reserved above: keys "a", "b" and a number give two.
    if (auto text = platform::cfCast<platform::CFString>(entry.key)) keys.push_back(text->string());
  }
  return keys;
}

// True also when the entry is the null object, which decodePrimitive would then refuse.
bool CFDecoder::Implementation::KeyedContainer::contains(const AnyCodingKey& key) const {
  return dictionary_->contains(std::string_view(key.stringValue()));
}

CFTypeRef CFDecoder::Implementation::KeyedContainer::entry(const AnyCodingKey& key) const {
  // An empty reference means the key is missing, which is not the same as a stored null object:
  // that one is returned as found.
  CFTypeRef object = dictionary_->get(std::string_view(key.stringValue()));
  if (!object) {
    throw platform::DecodingError::keyNotFound(
        key, {state_.pathWith(key), "Keyed container didn't contain a value under key '" + key.stringValue() + "'"});
  }
  return object;
}

CFTypeRef CFDecoder::Implementation::KeyedContainer::nonNullEntry(const AnyCodingKey& key,
                                                                 const TypeDescriptor& type) const {
  CFTypeRef object = entry(key);
  if (isNull(object)) {
    throw platform::DecodingError::valueNotFound(
        type, {state_.pathWith(key), "Keyed container hold a null value under key '" + key.stringValue() + "'"});
  }
  return object;
}

// A missing key throws keyNotFound here and does not count as null.
bool CFDecoder::Implementation::KeyedContainer::decodeNil(const AnyCodingKey& key) { return isNull(entry(key)); }

template <class T>
void CFDecoder::Implementation::KeyedContainer::decodePrimitive(T& value, const AnyCodingKey& key) {
  // Null is refused before readPrimitive, so the error is valueNotFound with the key and not a
  // failed conversion.
  CFTypeRef object = nonNullEntry(key, primitiveType<T>());
  readPrimitive(object, value, [&] { return state_.pathWith(key); });
}

// One override per primitive type, each forwarding to the template, because virtual functions
// cannot be templates.
#define PELMORA_CF_KEYED(Type)                                                                    \
  void CFDecoder::Implementation::KeyedContainer::decode(Type& value, const AnyCodingKey& key) { \
    decodePrimitive(value, key);                                                                  \
  }
PELMORA_CF_KEYED(bool)
PELMORA_CF_KEYED(std::string)
PELMORA_CF_KEYED(double)
PELMORA_CF_KEYED(float)
PELMORA_CF_KEYED(std::int8_t)
PELMORA_CF_KEYED(std::int16_t)
PELMORA_CF_KEYED(std::int32_t)
PELMORA_CF_KEYED(std::int64_t)
PELMORA_CF_KEYED(std::uint8_t)
PELMORA_CF_KEYED(std::uint16_t)
PELMORA_CF_KEYED(std::uint32_t)
PELMORA_CF_KEYED(std::uint64_t)
#undef PELMORA_CF_KEYED

void CFDecoder::Implementation::KeyedContainer::decodeValue(platform::DecodeTarget& target, const AnyCodingKey& key) {
  // Types taken directly are strict: a missing entry throws keyNotFound and a null one
  // valueNotFound, unlike the path below.
  if (cf_mapping::takesDirectly(target.special(), state_.extendedTypes)) {
    CFTypeRef object = nonNullEntry(key, target.type());
    cf_mapping::decodeSpecial(object, target, [&] { return state_.pathWith(key); });
    return;
  }
  // A missing or null entry reaches the type as a decoder over the null
  // object: types that accept null decode, others fail in their own way.
  CFTypeRef object = dictionary_->get(std::string_view(key.stringValue()));
  if (!object) object = platform::kCFNull();
  // Held by a shared_ptr because singleValueContainer calls shared_from_this, which throws on an
  // object that no shared_ptr owns.
  auto nested = std::make_shared<Implementation>(std::move(object), state_.appending(key));
  target.decode(*nested);
}

std::shared_ptr<platform::KeyedDecodingContainerProtocol> CFDecoder::Implementation::KeyedContainer::nestedContainer(
    const platform::CodingKeyType&, const AnyCodingKey& key) {
  CFTypeRef object = entry(key);
  auto dictionary = CFDecoder::deserialize<platform::CFDictionaryRef>(object, [&] { return state_.pathWith(key); });
  return std::make_shared<KeyedContainer>(std::move(dictionary), state_.appending(key));
}

std::shared_ptr<platform::UnkeyedDecodingContainer> CFDecoder::Implementation::KeyedContainer::nestedUnkeyedContainer(
    const AnyCodingKey& key) {
  CFTypeRef object = entry(key);
  auto array = CFDecoder::deserialize<platform::CFArrayRef>(object, [&] { return state_.pathWith(key); });
  return std::make_shared<UnkeyedContainer>(std::move(array), state_.appending(key));
}

// Expects the parent's data under the key "super"; without that entry it throws keyNotFound.
std::shared_ptr<platform::Decoder> CFDecoder::Implementation::KeyedContainer::superDecoder() {
  return superDecoder(AnyCodingKey(kSuperKey));
}

std::shared_ptr<platform::Decoder> CFDecoder::Implementation::KeyedContainer::superDecoder(const AnyCodingKey& key) {
  return std::make_shared<Implementation>(entry(key), state_.appending(key));
}

// ---------------------------------------------------------------- unkeyed

const CFTypeRef& CFDecoder::Implementation::UnkeyedContainer::element(const TypeDescriptor& type) const {
  // Checked before the array is touched. After the last of 3 elements the error's path ends in
  // index 3, and the index stays there.
  if (isAtEnd()) throw platform::DecodingError::valueNotFound(type, {state_.pathWith(indexKey()), kEndOfContainer});
  return array_->at(static_cast<std::size_t>(currentIndex_));
}

// The return type is deduced, so this definition has to stand above the methods that call it.
template <class Read>
auto CFDecoder::Implementation::UnkeyedContainer::consume(const TypeDescriptor& type, Read&& read) {
  const CFTypeRef& object = element(type);
  // Taken before the index moves: if reading element 1 fails, the error path names 1 and the
  // container then stands at 2.
  const AnyCodingKey key = indexKey();
  try {
    if constexpr (std::is_void_v<decltype(read(object, key))>) {
      read(object, key);
      ++currentIndex_;
    } else {
      auto result = read(object, key);
      ++currentIndex_;
      return result;
    }
  } catch (...) {
    // A caller that catches the error can go on with the next element; without this step it would
    // meet the same one again.
    ++currentIndex_;
    throw;
  }
}

// Moves on only when the element is null: over [null, 5] the first call returns true and steps to
// 5, the second returns false and leaves 5 to be decoded.
bool CFDecoder::Implementation::UnkeyedContainer::decodeNil() {
  if (!isNull(element(nullType()))) return false;
  ++currentIndex_;
  return true;
}

template <class T>
void CFDecoder::Implementation::UnkeyedContainer::decodePrimitive(T& value) {
  consume(primitiveType<T>(), [&](const CFTypeRef& object, const AnyCodingKey& key) {
    readPrimitive(object, value, [&] { return state_.pathWith(key); });
  });
}

#define PELMORA_CF_UNKEYED(Type) \
  void CFDecoder::Implementation::UnkeyedContainer::decode(Type& value) { decodePrimitive(value); }
PELMORA_CF_UNKEYED(bool)
PELMORA_CF_UNKEYED(std::string)
PELMORA_CF_UNKEYED(double)
PELMORA_CF_UNKEYED(float)
PELMORA_CF_UNKEYED(std::int8_t)
PELMORA_CF_UNKEYED(std::int16_t)
PELMORA_CF_UNKEYED(std::int32_t)
PELMORA_CF_UNKEYED(std::int64_t)
PELMORA_CF_UNKEYED(std::uint8_t)
PELMORA_CF_UNKEYED(std::uint16_t)
PELMORA_CF_UNKEYED(std::uint32_t)
PELMORA_CF_UNKEYED(std::uint64_t)
#undef PELMORA_CF_UNKEYED

void CFDecoder::Implementation::UnkeyedContainer::decodeValue(platform::DecodeTarget& target) {
  // Unlike the keyed version there is no null test first: a null element goes straight to the
  // special conversion or to the nested decoder.
  consume(target.type(), [&](const CFTypeRef& object, const AnyCodingKey& key) {
    if (cf_mapping::takesDirectly(target.special(), state_.extendedTypes)) {
      cf_mapping::decodeSpecial(object, target, [&] { return state_.pathWith(key); });
      return;
    }
    auto nested = std::make_shared<Implementation>(object, state_.appending(key));
    target.decode(*nested);
  });
}

std::shared_ptr<platform::KeyedDecodingContainerProtocol> CFDecoder::Implementation::UnkeyedContainer::nestedContainer(
    const platform::CodingKeyType&) {
  // The descriptor is used only for the error at the end of the array; an element of the wrong
  // kind is left to deserialize.
  return consume(dictionaryType(), [&](const CFTypeRef& object, const AnyCodingKey& key) {
    auto dictionary = CFDecoder::deserialize<platform::CFDictionaryRef>(object, [&] { return state_.pathWith(key); });
    return std::static_pointer_cast<platform::KeyedDecodingContainerProtocol>(
        std::make_shared<KeyedContainer>(std::move(dictionary), state_.appending(key)));
  });
}

std::shared_ptr<platform::UnkeyedDecodingContainer>
CFDecoder::Implementation::UnkeyedContainer::nestedUnkeyedContainer() {
  return consume(arrayType(), [&](const CFTypeRef& object, const AnyCodingKey& key) {
    auto array = CFDecoder::deserialize<platform::CFArrayRef>(object, [&] { return state_.pathWith(key); });
    return std::static_pointer_cast<platform::UnkeyedDecodingContainer>(
        std::make_shared<UnkeyedContainer>(std::move(array), state_.appending(key)));
  });
}

// The next element itself serves as the parent's data, and taking it uses up its place in the
// array.
std::shared_ptr<platform::Decoder> CFDecoder::Implementation::UnkeyedContainer::superDecoder() {
  return consume(anyType(), [&](const CFTypeRef& object, const AnyCodingKey& key) {
    return std::static_pointer_cast<platform::Decoder>(std::make_shared<Implementation>(object, state_.appending(key)));
  });
}

}  // namespace pelmora
