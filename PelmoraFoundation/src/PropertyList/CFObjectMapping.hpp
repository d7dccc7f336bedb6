#pragma once
// The objects the property-list coders write for single values, and the
// type tests (with their texts) by which the decoder reads them back.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "PelmoraFoundation/PropertyList/CFDecoder.hpp"
#include "Platform/Coding/Codable.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"

namespace pelmora::cf_mapping {

// ---------------------------------------------------------------- writing

inline platform::CFTypeRef object(bool value) { return platform::CFBoolean::get(value); }
inline platform::CFTypeRef object(std::string_view value) { return platform::CFString::create(value); }
template <class T>
  requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
platform::CFTypeRef object(T value) {
  return platform::CFNumber::create(value);
}

/// The object of a value of a type that is converted directly: date and
/// data always; with `extendedTypes` also calendar, character set, locale,
/// timer, time zone and URL, and at the top level the null object. Empty
/// for every other value, which then encodes itself.
platform::CFTypeRef specialObject(const platform::EncodableValue& value, bool extendedTypes, bool topLevel);

// ---------------------------------------------------------------- reading

/// Whether a type of this kind is taken directly from its object inside the
/// decoder (rather than decoding itself).
bool takesDirectly(platform::SpecialCodingKind kind, bool extendedTypes);

/// Fills `target` of a kind that `takesDirectly` accepts from `object`, after
/// that kind's type test.
void decodeSpecial(const platform::CFTypeRef& object, platform::DecodeTarget& target, DeferredCodingPath path);

[[noreturn]] void typeMismatch(const platform::CFTypeRef& object, std::string_view expected, DeferredCodingPath path);

/// The failed test of an object asked for as a nested dictionary (`keyed`)
/// or array.
[[noreturn]] void containerMismatch(const platform::CFTypeRef& object, bool keyed, DeferredCodingPath path);

/// The type a failure reports for `object`: its kind's name.
platform::TypeDescriptor runtimeType(const platform::CFTypeRef& object);

bool boolValue(const platform::CFTypeRef& object, DeferredCodingPath path);
std::string stringValue(const platform::CFTypeRef& object, DeferredCodingPath path);
/// The number (a boolean made 1 or 0) after the number test.
platform::CFNumberRef numberObject(const platform::CFTypeRef& object, DeferredCodingPath path);

template <class T>
T numberValue(const platform::CFTypeRef& object, DeferredCodingPath path) {
  return numberObject(object, path)->template value<T>();
}

}  // namespace pelmora::cf_mapping
