#include "PelmoraFoundation/PropertyList/CFDecoder.hpp"

#include "PropertyList/CFDecoderImplementation.hpp"
#include "PropertyList/CFObjectMapping.hpp"

namespace pelmora {

namespace {

using platform::CFTypeRef;
using platform::SpecialCodingKind;

/// The object itself when it is taken directly as the requested type at the
/// top level; otherwise false.
bool takeAtTopLevel(const CFTypeRef& object, platform::DecodeTarget& target, bool extendedTypes) {
  const SpecialCodingKind kind = target.special();
  switch (platform::CFGetTypeID(object)) {
    case platform::CFDataGetTypeID():
      if (kind != SpecialCodingKind::data) return false;
      target.set(static_cast<const platform::CFData&>(*object).data());
      return true;
    case platform::CFDateGetTypeID():
      if (kind != SpecialCodingKind::date) return false;
      target.set(static_cast<const platform::CFDate&>(*object).date());
      return true;
    default:
      break;
  }
  if (!extendedTypes) return false;
  switch (platform::CFGetTypeID(object)) {
    case platform::CFCalendarGetTypeID():
      if (kind != SpecialCodingKind::calendar) return false;
      target.set(static_cast<const platform::CFCalendar&>(*object).calendar());
      return true;
    case platform::CFCharacterSetGetTypeID():
      if (kind != SpecialCodingKind::characterSet) return false;
      target.set(static_cast<const platform::CFCharacterSet&>(*object).characterSet());
      return true;
    case platform::CFLocaleGetTypeID():
      if (kind != SpecialCodingKind::locale) return false;
      target.set(static_cast<const platform::CFLocale&>(*object).locale());
      return true;
    case platform::CFNullGetTypeID():
      if (kind != SpecialCodingKind::null) return false;
      target.set(platform::kCFNull());
      return true;
    case platform::CFRunLoopTimerGetTypeID():
      if (kind != SpecialCodingKind::timer) return false;
      target.set(platform::cfCast<platform::CFRunLoopTimer>(object));
      return true;
    case platform::CFTimeZoneGetTypeID():
      if (kind != SpecialCodingKind::timeZone) return false;
      target.set(static_cast<const platform::CFTimeZone&>(*object).timeZone());
      return true;
    case platform::CFURLGetTypeID():
      if (kind != SpecialCodingKind::url) return false;
      target.set(static_cast<const platform::CFURL&>(*object).url());
      return true;
    default:
      return false;
  }
}

const platform::TypeDescriptor& dictionaryType() {
  static const platform::TypeDescriptor type("Dictionary<String, Any>");
  return type;
}
const platform::TypeDescriptor& arrayType() {
  static const platform::TypeDescriptor type("Array<Any>");
  return type;
}

}  // namespace

// ---------------------------------------------------------------- the coder

CFDecoder::CFDecoder() : state_{std::make_shared<const platform::CodingUserInfo>(), true} {}

CFDecoder::State CFDecoder::options() const {
  std::lock_guard lock(mutex_);
  return state_;
}

platform::CodingUserInfo CFDecoder::userInfo() const { return *options().userInfo; }

void CFDecoder::setUserInfo(platform::CodingUserInfo userInfo) {
  auto shared = std::make_shared<const platform::CodingUserInfo>(std::move(userInfo));
  std::lock_guard lock(mutex_);
  state_.userInfo = std::move(shared);
}

bool CFDecoder::allowExtendedTypes() const { return options().allowExtendedTypes; }

void CFDecoder::setAllowExtendedTypes(bool allow) {
  std::lock_guard lock(mutex_);
  state_.allowExtendedTypes = allow;
}

void CFDecoder::decodeValue(const CFTypeRef& object, platform::DecodeTarget& target) const {
  const State options = this->options();
  if (takeAtTopLevel(object, target, options.allowExtendedTypes)) return;
  auto root = std::make_shared<Implementation>(object,
                                               Implementation::State{nullptr, options.userInfo, options.allowExtendedTypes});
  target.decode(*root);
}

// ---------------------------------------------------------------- the decoder

std::shared_ptr<platform::KeyedDecodingContainerProtocol> CFDecoder::Implementation::keyedContainer(
    const platform::CodingKeyType&) {
  switch (platform::CFGetTypeID(reference_)) {
    case platform::CFDictionaryGetTypeID():
      return std::make_shared<KeyedContainer>(platform::cfCast<platform::CFDictionary>(reference_), state_);
    case platform::CFNullGetTypeID():
      throw platform::DecodingError::valueNotFound(
          dictionaryType(), {codingPath(), "Cannot get keyed decoding container -- found null value instead"});
    default:
      throw platform::DecodingError::typeMismatch(
          dictionaryType(), {codingPath(), "Expected to decode a keyed container but found a CF reference of type ID '" +
                                               std::to_string(platform::CFGetTypeID(reference_)) + "' instead"});
  }
}

std::shared_ptr<platform::UnkeyedDecodingContainer> CFDecoder::Implementation::unkeyedContainer() {
  switch (platform::CFGetTypeID(reference_)) {
    case platform::CFArrayGetTypeID():
      return std::make_shared<UnkeyedContainer>(platform::cfCast<platform::CFArray>(reference_), state_);
    case platform::CFNullGetTypeID():
      throw platform::DecodingError::valueNotFound(
          arrayType(), {codingPath(), "Cannot get unkeyed decoding container -- found null value instead"});
    default:
      throw platform::DecodingError::typeMismatch(
          arrayType(), {codingPath(), "Expected to decode a unkeyed container but found a CF instance of type ID '" +
                                          std::to_string(platform::CFGetTypeID(reference_)) + "' instead"});
  }
}

bool CFDecoder::Implementation::decodeNil() { return platform::CFGetTypeID(reference_) == platform::CFNullGetTypeID(); }

void CFDecoder::Implementation::decode(bool& value) {
  value = cf_mapping::boolValue(reference_, [this] { return codingPath(); });
}

void CFDecoder::Implementation::decode(std::string& value) {
  value = cf_mapping::stringValue(reference_, [this] { return codingPath(); });
}

#define PELMORA_CF_NUMBER(Type)                                                                     \
  void CFDecoder::Implementation::decode(Type& value) {                                             \
    value = cf_mapping::numberValue<Type>(reference_, [this] { return codingPath(); });             \
  }
PELMORA_CF_NUMBER(double)
PELMORA_CF_NUMBER(float)
PELMORA_CF_NUMBER(std::int8_t)
PELMORA_CF_NUMBER(std::int16_t)
PELMORA_CF_NUMBER(std::int32_t)
PELMORA_CF_NUMBER(std::int64_t)
PELMORA_CF_NUMBER(std::uint8_t)
PELMORA_CF_NUMBER(std::uint16_t)
PELMORA_CF_NUMBER(std::uint32_t)
PELMORA_CF_NUMBER(std::uint64_t)
#undef PELMORA_CF_NUMBER

void CFDecoder::Implementation::decodeValue(platform::DecodeTarget& target) {
  if (cf_mapping::takesDirectly(target.special(), state_.extendedTypes)) {
    cf_mapping::decodeSpecial(reference_, target, [this] { return codingPath(); });
    return;
  }
  target.decode(*this);
}

}  // namespace pelmora
