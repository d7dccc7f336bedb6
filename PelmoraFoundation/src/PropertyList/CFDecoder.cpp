/*
 * Decodes a tree of CF objects into typed values by giving the shared TreeDecoder a model with the
 * CF rules. CFDecoder::decodeValue takes one snapshot of the options and starts the tree decoder
 * with it. The model's functions test for null, read primitives, take special types and raise
 * errors, and they leave conversions below the top level to cf_mapping. Special objects at the top
 * level go through takeAtTopLevel instead, which compares the object's CF type ID with the
 * requested kind.
 */
#include "PelmoraFoundation/PropertyList/CFDecoder.hpp"

#include <string>
#include <string_view>

#include "Platform/PropertyList/PropertyListTreeModel.hpp"
#include "PropertyList/CFObjectMapping.hpp"

namespace pelmora {

namespace {

using platform::CFTypeRef;
using platform::DecodingError;
using platform::SpecialCodingKind;
using platform::TypeDescriptor;
using platform::tree::DecodingSite;

/// The object itself when it is taken directly as the requested type at the
/// top level; otherwise false.
bool takeAtTopLevel(const CFTypeRef& object, platform::DecodeTarget& target, bool extendedTypes) {
  const SpecialCodingKind kind = target.special();
  switch (platform::CFGetTypeID(object)) {
    // Data and dates come before the extendedTypes test below, so they are taken whether or not it
    // is set.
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
  // Calendar, character set, locale, null, timer, time zone and URL need the extended types;
  // without them even a matching pair gives false.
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

/// The type tests and texts of the decoder (CFDecoder.hpp), for the shared
/// tree decoder.
struct CFDecodingModel : platform::tree::PropertyListDecodingModel {
  bool extendedTypes = true;

  static constexpr bool absentEntriesDecodeAsNull = true;
  static constexpr bool superDecoderNeedsEntry = true;
  static constexpr bool consumesFailedElements = true;
  // The end text and the type names NSNull and Any also stand in CFDecoderContainers.cpp; changing
  // them here leaves those as they are.
  static constexpr std::string_view endOfContainerText = "End of unkeyed container";
  static constexpr std::string_view nilElementTypeName = "NSNull";
  static constexpr std::string_view superElementTypeName = "Any";

  static bool isNull(const Handle& object) { return platform::CFGetTypeID(object) == platform::CFNullGetTypeID(); }
  bool takesDirectly(const platform::DecodeTarget& target) const {
    return cf_mapping::takesDirectly(target.special(), extendedTypes);
  }

  // The branch is picked at compile time, and whatever is neither bool nor std::string is read as
  // a number.
  template <class T>
  static void unbox(const Handle& object, T& value, const DecodingSite& site) {
    // Has to come first: a null under a key is reported as valueNotFound, naming the key, before a
    // conversion sees the object. A null array element is not caught here and goes on to the
    // conversion.
    if (site.keyedEntry && isNull(object)) nullEntry(TypeDescriptor::of<T>(), site);
    auto path = [&] { return site.errorPath(); };
    if constexpr (std::is_same_v<T, bool>) {
      value = cf_mapping::boolValue(object, path);
    } else if constexpr (std::is_same_v<T, std::string>) {
      value = cf_mapping::stringValue(object, path);
    } else {
      value = cf_mapping::numberValue<T>(object, path);
    }
  }

  // False means the target was not set here. At the top level the object's type ID has to match
  // the requested kind; further down the target's kind alone decides, before the object is looked
  // at.
  bool decodeSpecial(const Handle& object, platform::DecodeTarget& target, const DecodingSite& site) const {
    if (site.topLevel) return takeAtTopLevel(object, target, extendedTypes);
    if (!takesDirectly(target)) return false;
    if (site.keyedEntry && isNull(object)) nullEntry(target.type(), site);
    cf_mapping::decodeSpecial(object, target, [&] { return site.errorPath(); });
    return true;
  }

  /// A decoder's own container over the wrong object fails in words of its
  /// own; a nested one fails its type test.
  [[noreturn]] static void refuseContainer(bool keyed, const Handle& object, const DecodingSite& site) {
    if (site.key != nullptr) cf_mapping::containerMismatch(object, keyed, [&] { return site.errorPath(); });
    const TypeDescriptor& type = keyed ? platform::tree::keyedContainerType() : platform::tree::unkeyedContainerType();
    const std::string kind = keyed ? "keyed" : "unkeyed";
    if (isNull(object)) {
      throw DecodingError::valueNotFound(
          type, {site.errorPath(), "Cannot get " + kind + " decoding container -- found null value instead"});
    }
    // A string refused as a keyed container is described as "a CF reference" with its type ID;
    // refused as an unkeyed one, it is "a CF instance".
    const std::string found = keyed ? "a CF reference" : "a CF instance";
    throw DecodingError::typeMismatch(
        type, {site.errorPath(), "Expected to decode a " + kind + " container but found " + found + " of type ID '" +
                                     std::to_string(platform::CFGetTypeID(object)) + "' instead"});
  }

  [[noreturn]] static void missingKey(const platform::AnyCodingKey& key, const platform::CodingPathLink::Ref& path) {
    throw DecodingError::keyNotFound(key, {platform::CodingPathLink::pathWith(path, &key),
                                           "Keyed container didn't contain a value under key '" + key.stringValue() + "'"});
  }

  // Reads site.key without a test, so callers must check keyedEntry first, as unbox and
  // decodeSpecial do.
  [[noreturn]] static void nullEntry(const TypeDescriptor& type, const DecodingSite& site) {
    throw DecodingError::valueNotFound(
        type, {site.errorPath(), "Keyed container hold a null value under key '" + site.key->stringValue() + "'"});
  }
};

}  // namespace

void CFDecoder::decodeValue(const CFTypeRef& object, platform::DecodeTarget& target) const {
  // One snapshot serves the whole call: a setter on another thread cannot change the options
  // halfway through, and the user info map stays alive while it is in use.
  const State options = this->options();
  platform::tree::TreeDecoder<CFDecodingModel>::decodeTopLevel(object, object, *options.userInfo, target,
                                                               CFDecodingModel{{}, options.allowExtendedTypes});
}

}  // namespace pelmora
