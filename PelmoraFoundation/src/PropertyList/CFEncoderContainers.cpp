/*
 * Turns values into a tree of CF objects as they encode themselves. An encoder holds at most one
 * object: the first single value or container request fills its slot through store, a repeated
 * request for the same kind of container reuses that object, and a second single value throws.
 * Containers are attached to their parent while still empty and filled later through the shared
 * reference. Other values nested in a container run in an encoder of their own, whose object is
 * attached only if there is one. A request for the wrong kind of container does not throw by
 * itself; the first write through it does.
 */
#include "PropertyList/CFEncoderImplementation.hpp"
#include "PropertyList/CFObjectMapping.hpp"

namespace pelmora {

namespace {

using platform::AnyCodingKey;
using platform::CFTypeRef;

constexpr const char* kSecondValue = "Couldn't encode a value in the same level of a previous encoding container";
constexpr const char* kContainerConflict = "A container cannot be produced at the same level of another container";
// Used twice by the keyed super encoder: as the text looked up in the caller's key type and as the
// dictionary key the object is stored under.
constexpr const char* kSuperKey = "super";

// Reported as the type of the refused value when a keyed container cannot be given; the array type
// below serves the unkeyed case.
platform::TypeDescriptor emptyDictionaryType() { return platform::TypeDescriptor("Dictionary<String, Any>"); }
platform::TypeDescriptor emptyArrayType() { return platform::TypeDescriptor("Array<Any>"); }

}  // namespace

// ---------------------------------------------------------------- the encoder

void CFEncoder::Implementation::store(CFTypeRef object) {
  // The slot is filled before the provider runs. For a container request the provider therefore
  // receives a still empty object, and later writes reach the parent because both hold the same
  // reference.
  instance_ = std::move(object);
  if (provider_) {
    // The provider is moved out so that it runs at most once. A moved-from std::function has an
    // unspecified state, so the explicit nullptr is what makes the test above reliable. The parent
    // container captured by the provider is released when this block ends.
    Provider provider = std::move(provider_);
    provider_ = nullptr;
    provider(instance_);
  }
}

template <class T>
void CFEncoder::Implementation::storeSingle(CFTypeRef object, const T& value) {
  // The slot may hold an earlier single value or a container; either one refuses the new value.
  // Since the check precedes store, the earlier object is left untouched by the failure.
  if (instance_) {
    if constexpr (std::is_same_v<T, std::string_view>) {
      // The view is copied into a string because the error can outlive the characters the view
      // points at.
      throw platform::EncodingError::invalidValue(std::string(value), {codingPath(), kSecondValue});
    } else if constexpr (std::is_same_v<T, platform::CFNullRef>) {
      throw platform::EncodingError(CFTypeRef(value), platform::CFCopyDescription(value),
                                    cf_mapping::runtimeType(value), {codingPath(), kSecondValue});
    } else {
      throw platform::EncodingError::invalidValue(value, {codingPath(), kSecondValue});
    }
  }
  store(std::move(object));
}

std::shared_ptr<platform::KeyedEncodingContainerProtocol> CFEncoder::Implementation::keyedContainer(
    const platform::CodingKeyType& keyType) {
  if (!instance_) {
    auto dictionary = platform::CFDictionary::create();
    // store gets its own copy of the reference here, so the move on the next line leaves the
    // encoder and the container sharing one dictionary.
    store(dictionary);
    return std::make_shared<KeyedContainer>(std::move(dictionary), state_, keyType);
  }
  // A repeated request wraps the same dictionary. If "a" is written through the first container
  // and "b" through the second, both keys end up in one object.
  if (auto dictionary = platform::cfCast<platform::CFDictionary>(instance_)) {
    return std::make_shared<KeyedContainer>(std::move(dictionary), state_, keyType);
  }
  // The slot holds something other than a dictionary, such as an array or a number. The conflict
  // is reported only on a write, so a caller that asks and then writes nothing sees no error.
  return std::make_shared<InvalidImplementation>(platform::CFDictionary::create(), emptyDictionaryType(), state_);
}

std::shared_ptr<platform::UnkeyedEncodingContainer> CFEncoder::Implementation::unkeyedContainer() {
  if (!instance_) {
    auto array = platform::CFArray::create();
    store(array);
    return std::make_shared<UnkeyedContainer>(std::move(array), state_);
  }
  // Two unkeyed containers of one encoder append to the same array, so elements interleave in the
  // order of the writes.
  if (auto array = platform::cfCast<platform::CFArray>(instance_)) {
    return std::make_shared<UnkeyedContainer>(std::move(array), state_);
  }
  return std::make_shared<InvalidImplementation>(platform::CFArray::create(), emptyArrayType(), state_);
}

void CFEncoder::Implementation::encodeNil() {
  // Without extended types a null leaves the slot as it is and raises no error, even when a value
  // is already there. If nothing else fills the slot, encodeNested returns an empty object and the
  // parent stores no entry.
  if (!state_.extendedTypes) return;
  const platform::CFNullRef& null = platform::kCFNull();
  storeSingle(null, null);
}

// The value is passed twice: mapped to its object for the slot, and as it came for the error. The
// mapping runs first, even when storeSingle then refuses the value.
#define PELMORA_CF_SINGLE(Type) \
  void CFEncoder::Implementation::encode(Type value) { storeSingle(cf_mapping::object(value), value); }
PELMORA_CF_SINGLE(bool)
PELMORA_CF_SINGLE(std::string_view)
PELMORA_CF_SINGLE(double)
PELMORA_CF_SINGLE(float)
PELMORA_CF_SINGLE(std::int8_t)
PELMORA_CF_SINGLE(std::int16_t)
PELMORA_CF_SINGLE(std::int32_t)
PELMORA_CF_SINGLE(std::int64_t)
PELMORA_CF_SINGLE(std::uint8_t)
PELMORA_CF_SINGLE(std::uint16_t)
PELMORA_CF_SINGLE(std::uint32_t)
PELMORA_CF_SINGLE(std::uint64_t)
#undef PELMORA_CF_SINGLE

void CFEncoder::Implementation::encodeValue(const platform::EncodableValue& value) {
  // A special kind becomes one finished object. Any other value encodes itself into this same
  // encoder, so it adds no path component and still falls under the rule of one object per
  // encoder.
  if (auto object = cf_mapping::specialObject(value, state_.extendedTypes, /*topLevel=*/false)) {
    if (instance_) throw platform::invalidValueError(value, codingPath(), kSecondValue);
    store(std::move(object));
    return;
  }
  value.encode(*this);
}

namespace {

/// The object `value` produces in a nested encoder at `state`: its special
/// object, or what it encodes itself into; empty when it produced nothing.
CFTypeRef encodeNested(const platform::EncodableValue& value, const CFEncoder::Implementation::State& parent,
                       AnyCodingKey key) {
  if (auto object = cf_mapping::specialObject(value, parent.extendedTypes, /*topLevel=*/false)) return object;
  // The encoder must be owned by a shared_ptr because singleValueContainer calls shared_from_this.
  // It has no provider; the caller attaches the returned object itself. The key goes into the path
  // so that errors below name it.
  auto nested = std::make_shared<CFEncoder::Implementation>(parent.appending(std::move(key)));
  value.encode(*nested);
  return nested->instance();
}

}  // namespace

// ---------------------------------------------------------------- keyed

void CFEncoder::Implementation::KeyedContainer::encodeNil(const AnyCodingKey& key) {
  // Without extended types the key is left out altogether.
  if (!state_.extendedTypes) return;
  dictionary_->set(key.stringValue(), platform::kCFNull());
}

#define PELMORA_CF_KEYED(Type)                                                               \
  void CFEncoder::Implementation::KeyedContainer::encode(Type value, const AnyCodingKey& key) { \
    dictionary_->set(key.stringValue(), cf_mapping::object(value));                           \
  }
PELMORA_CF_KEYED(bool)
PELMORA_CF_KEYED(std::string_view)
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

void CFEncoder::Implementation::KeyedContainer::encodeValue(const platform::EncodableValue& value,
                                                           const AnyCodingKey& key) {
  // When the value produced nothing, the key stays absent instead of being stored with a null.
  if (auto object = encodeNested(value, state_, key)) dictionary_->set(key.stringValue(), std::move(object));
}

std::shared_ptr<platform::KeyedEncodingContainerProtocol> CFEncoder::Implementation::KeyedContainer::nestedContainer(
    const platform::CodingKeyType& keyType, const AnyCodingKey& key) {
  auto dictionary = platform::CFDictionary::create();
  // Attached before anything is written, so the key exists with an empty dictionary even if the
  // nested container is never used.
  dictionary_->set(key.stringValue(), dictionary);
  return std::make_shared<KeyedContainer>(std::move(dictionary), state_.appending(key), keyType);
}

std::shared_ptr<platform::UnkeyedEncodingContainer> CFEncoder::Implementation::KeyedContainer::nestedUnkeyedContainer(
    const AnyCodingKey& key) {
  auto array = platform::CFArray::create();
  dictionary_->set(key.stringValue(), array);
  return std::make_shared<UnkeyedContainer>(std::move(array), state_.appending(key));
}

// The path and the storage key are chosen separately: the path takes the key type's own key for
// "super" if it has one, while the object is stored under the plain "super" text in either case.
std::shared_ptr<platform::Encoder> CFEncoder::Implementation::KeyedContainer::superEncoder() {
  // The path names "super" as a key of the caller's own type when it has one.
  AnyCodingKey key = keyType_->fromStringValue(kSuperKey).value_or(AnyCodingKey(kSuperKey));
  // The lambda shares ownership of the dictionary, so the super encoder still works after this
  // container is gone. If it produces no object, no entry is written.
  return std::make_shared<Implementation>(state_.appending(std::move(key)),
                                          [dictionary = dictionary_](const CFTypeRef& object) {
                                            dictionary->set(kSuperKey, object);
                                          });
}

std::shared_ptr<platform::Encoder> CFEncoder::Implementation::KeyedContainer::superEncoder(const AnyCodingKey& key) {
  // The name is copied into the lambda because the key is only borrowed for the length of this
  // call, while the provider may run much later.
  return std::make_shared<Implementation>(
      state_.appending(key),
      [dictionary = dictionary_, name = key.stringValue()](const CFTypeRef& object) { dictionary->set(name, object); });
}

// ---------------------------------------------------------------- unkeyed

void CFEncoder::Implementation::UnkeyedContainer::encodeNil() {
  // Without extended types nothing is appended and count does not advance: 1, nil, 2 gives an
  // array of two elements, with 2 at index 1.
  if (!state_.extendedTypes) return;
  array_->append(platform::kCFNull());
}

#define PELMORA_CF_UNKEYED(Type) \
  void CFEncoder::Implementation::UnkeyedContainer::encode(Type value) { array_->append(cf_mapping::object(value)); }
PELMORA_CF_UNKEYED(bool)
PELMORA_CF_UNKEYED(std::string_view)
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

void CFEncoder::Implementation::UnkeyedContainer::encodeValue(const platform::EncodableValue& value) {
  // The index is the position the object would take next. With three elements present the path
  // says 3, and if the value produces nothing, the following value gets index 3 again.
  if (auto object = encodeNested(value, state_, AnyCodingKey::index(count()))) array_->append(std::move(object));
}

std::shared_ptr<platform::KeyedEncodingContainerProtocol> CFEncoder::Implementation::UnkeyedContainer::nestedContainer(
    const platform::CodingKeyType& keyType) {
  // The path must be built before the append, because count grows with it. With two elements the
  // new dictionary lands at index 2, whereas count read afterwards would give 3.
  auto state = state_.appending(AnyCodingKey::index(count()));
  auto dictionary = platform::CFDictionary::create();
  array_->append(dictionary);
  return std::make_shared<KeyedContainer>(std::move(dictionary), std::move(state), keyType);
}

std::shared_ptr<platform::UnkeyedEncodingContainer>
CFEncoder::Implementation::UnkeyedContainer::nestedUnkeyedContainer() {
  // As with the nested dictionary, the index is read before the append changes count.
  auto state = state_.appending(AnyCodingKey::index(count()));
  auto array = platform::CFArray::create();
  array_->append(array);
  return std::make_shared<UnkeyedContainer>(std::move(array), std::move(state));
}

// The path index is fixed at the request, the position at the append. Requested with two elements
// present, the path says 2; if another element is appended first, the object lands at index 3.
std::shared_ptr<platform::Encoder> CFEncoder::Implementation::UnkeyedContainer::superEncoder() {
  // The object takes whatever position is free once it is produced.
  return std::make_shared<Implementation>(state_.appending(AnyCodingKey::index(count())),
                                          [array = array_](const CFTypeRef& object) { array->append(object); });
}

// ---------------------------------------------------------------- refused container

void CFEncoder::InvalidImplementation::fail() const {
  // The reported value is the empty placeholder container given at construction, not the value the
  // caller tried to write.
  throw platform::EncodingError(value_, platform::CFCopyDescription(value_), valueType_,
                                {codingPath(), kContainerConflict});
}

}  // namespace pelmora
