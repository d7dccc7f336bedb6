/*
 * Converts between CoreFoundation objects and C++ values, with the conversion picked at compile
 * time from the C++ type. The two entry functions forward to the matching specialisation; leaf
 * types check the object's kind and unwrap it, while lists, dictionaries and raw-value types call
 * the specialisation of their inner type, so nested types work without extra code. No state is
 * shared: each call gets its object or value and a callable that yields the coding path. That
 * callable may refer to locals of the caller, so a specialisation must use it before returning and
 * must not store it.
 */
#pragma once
// Accessibility values to typed values and back. The interface hands values
// over as property-list objects (numbers, booleans, strings, data, dates,
// URLs, attributed strings, arrays, dictionaries, elements, text markers and
// `AXValue` boxes); `deserializeForAX<T>` reads one as a `T` and
// `serializeForAX` makes one from a value.
//
// A type takes part through a specialisation of `Coding<T>` with
//   static platform::CFTypeRef serialize(const T&, DeferredCodingPath);
//   static T deserialize(const platform::CFTypeRef&, DeferredCodingPath);
// Decoding throws only `platform::DecodingError`, encoding only
// `platform::EncodingError`. The coding path is built only when an error is:
// list elements add their position, dictionary values (when encoding) their
// key. Plain property-list values are checked by `CFDecoder::deserialize`,
// whose texts are passed on.

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "PelmoraBase/Values/CodingIndex.hpp"
#include "PelmoraFoundation/PropertyList/CFDecoder.hpp"
#include "PelmoraMacOSUtils/Accessibility/AXUIElementAttribute.hpp"
#include "Platform/Accessibility/Accessibility.hpp"
#include "Platform/Coding/CodingError.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Geometry/Range.hpp"

namespace pelmora::AXUIElement {

// Empty on purpose: for a type without a specialisation the concepts below are simply false, and
// the call is rejected at the call site.
template <class T>
struct Coding {};

// The result must be exactly T; a specialisation that returns something merely convertible to T
// does not count.
template <class T>
concept Decodable = requires(const platform::CFTypeRef& object, DeferredCodingPath path) {
  { Coding<T>::deserialize(object, path) } -> std::same_as<T>;
};
// The result must be exactly CFTypeRef, so a specialisation that declares a narrower reference
// type as its result is not accepted.
template <class T>
concept Encodable = requires(const T& value, DeferredCodingPath path) {
  { Coding<T>::serialize(value, path) } -> std::same_as<platform::CFTypeRef>;
};

// T appears only in the result and must be written out, as in deserializeForAX<double>(object).
template <Decodable T>
T deserializeForAX(const platform::CFTypeRef& object, DeferredCodingPath codingPath = {}) {
  return Coding<T>::deserialize(object, codingPath);
}
// T is deduced from the argument. A string literal deduces a character array, which has no coding,
// so pass a std::string.
template <Encodable T>
platform::CFTypeRef serializeForAX(const T& value, DeferredCodingPath codingPath = {}) {
  return Coding<T>::serialize(value, codingPath);
}

namespace detail {

/// The object's own kind, as errors name it.
platform::TypeDescriptor runtimeType(const platform::CFTypeRef& object);
/// `typeMismatch` naming the object's kind, with `prefix` + type id + `suffix`.
[[noreturn]] void throwMismatch(const platform::CFTypeRef& object, std::string_view prefix, std::string_view suffix,
                                DeferredCodingPath path);
/// The `AXValue` holding `type`, or the decoding error described in the coding rules.
platform::CFTypeRef checkedBox(const platform::CFTypeRef& object, platform::AXValueType type,
                               std::string_view typeName, DeferredCodingPath path);

/// Coding of a kind recognised by its type identifier and passed through.
template <class Object, platform::CFTypeID (*TypeID)(), const char* Prefix, const char* Suffix>
struct ReferenceCoding {
  // Hands over the same object rather than a copy.
  static platform::CFTypeRef serialize(const std::shared_ptr<Object>& value, DeferredCodingPath) { return value; }
  static std::shared_ptr<Object> deserialize(const platform::CFTypeRef& object, DeferredCodingPath path) {
    // This check has to come first: static_pointer_cast verifies nothing at run time, and casting
    // an object of another kind would be undefined behaviour. throwMismatch does not return, so
    // the cast is reached only on a match.
    if (platform::CFGetTypeID(object) != TypeID()) throwMismatch(object, Prefix, Suffix, path);
    return std::static_pointer_cast<Object>(object);
  }
};

// Named arrays, because a string literal cannot be a template argument. The type identifier goes
// between prefix and suffix, so the spaces at their ends matter: an identifier of 42 gives "A
// AXUIElement was expected but a CFTypeID 42 was found".
inline constexpr char kElementExpected[] = "A AXUIElement was expected but a CFTypeID ";
inline constexpr char kMarkerExpected[] = "A AXTextMarker was expected but a CFTypeID ";
inline constexpr char kMarkerRangeExpected[] = "A AXTextMarkerRange was expected but a CFTypeID ";
inline constexpr char kAttributedStringExpected[] = "A CFAttributedString was expected, but a CFTypeID ";
inline constexpr char kWasFound[] = " was found";

/// Coding of a value boxed in an `AXValue` of `Type`.
template <class T, platform::AXValueType Type, const char* Name>
struct BoxCoding {
  static platform::CFTypeRef serialize(const T& value, DeferredCodingPath path) {
    platform::AXValueRef box;
    // Statuses have a creation function of their own. The branch not taken is discarded at compile
    // time, so AXValueCreate need not accept an AXError.
    if constexpr (std::is_same_v<T, platform::AXError>) {
      box = platform::AXValueCreateError(value);
    } else {
      box = platform::AXValueCreate(value);
    }
    // A null box becomes an encoding error here, so a caller does not receive a null object as a
    // result. Only now is the path built.
    if (!box) {
      throw platform::EncodingError::invalidValue(value, {path(), "AXValue couldn't be created from the given value"});
    }
    return box;
  }
  static T deserialize(const platform::CFTypeRef& object, DeferredCodingPath path) {
    // Rejects anything but a box of exactly this type before the value is copied out. A CGSize box
    // asked for as a CGPoint fails, although both hold two numbers.
    auto box = checkedBox(object, Type, Name, path);
    T value{};
    platform::AXValueGetValue(box, Type, &value);
    return value;
  }
};

// These names serve only the error texts; the accepted box is decided by the AXValueType argument.
inline constexpr char kCGPoint[] = "CGPoint";
inline constexpr char kCGSize[] = "CGSize";
inline constexpr char kCGRect[] = "CGRect";
inline constexpr char kCFRange[] = "CFRange";
inline constexpr char kAXError[] = "AXError";

// Matches a type with a rawValue member and a static fromRaw that returns an optional, empty when
// no value belongs to the raw one.
template <class T>
concept RawRepresentable = requires(const T& value) {
  value.rawValue;
  { T::fromRaw(value.rawValue) } -> std::same_as<std::optional<T>>;
};

}  // namespace detail

// Leaves out bool, which is encoded as a CFBoolean and not as a number, and types wider than 8
// bytes, such as a 16-byte long double. Character types count as arithmetic, so a char is encoded
// as a number.
template <class T>
  requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool> && sizeof(T) <= 8)
struct Coding<T> {
  static platform::CFTypeRef serialize(const T& value, DeferredCodingPath) { return platform::CFNumber::create(value); }
  static T deserialize(const platform::CFTypeRef& object, DeferredCodingPath path) {
    // The decoder first makes sure that the object is a number and reports a failure under the
    // caller's path; only then is the value taken out as a T.
    return CFDecoder::deserialize<platform::CFNumberRef>(object, path)->template value<T>();
  }
};

template <>
struct Coding<bool> {
  // CoreFoundation has two shared boolean objects, so this fetches one of them instead of creating
  // an object.
  static platform::CFTypeRef serialize(const bool& value, DeferredCodingPath) { return platform::CFBoolean::get(value); }
  static bool deserialize(const platform::CFTypeRef& object, DeferredCodingPath path) {
    return CFDecoder::deserialize<bool>(object, path);
  }
};

// The plain types from here to URL follow one pattern: encoding creates a new object and ignores
// the path, while decoding leaves the kind check and its error text to CFDecoder.
template <>
struct Coding<std::string> {
  static platform::CFTypeRef serialize(const std::string& value, DeferredCodingPath) {
    return platform::CFString::create(value);
  }
  static std::string deserialize(const platform::CFTypeRef& object, DeferredCodingPath path) {
    return CFDecoder::deserialize<std::string>(object, path);
  }
};

template <>
struct Coding<platform::Data> {
  static platform::CFTypeRef serialize(const platform::Data& value, DeferredCodingPath) {
    return platform::CFData::create(value);
  }
  static platform::Data deserialize(const platform::CFTypeRef& object, DeferredCodingPath path) {
    return CFDecoder::deserialize<platform::Data>(object, path);
  }
};

template <>
struct Coding<platform::Date> {
  static platform::CFTypeRef serialize(const platform::Date& value, DeferredCodingPath) {
    return platform::CFDate::create(value);
  }
  static platform::Date deserialize(const platform::CFTypeRef& object, DeferredCodingPath path) {
    return CFDecoder::deserialize<platform::Date>(object, path);
  }
};

template <>
struct Coding<platform::URL> {
  static platform::CFTypeRef serialize(const platform::URL& value, DeferredCodingPath) {
    return platform::CFURL::create(value);
  }
  static platform::URL deserialize(const platform::CFTypeRef& object, DeferredCodingPath path) {
    return CFDecoder::deserialize<platform::URL>(object, path);
  }
};

// Both functions are inherited. The object type and the type identifier function must belong
// together, since the identifier is the only guard before the unchecked cast.
template <>
struct Coding<platform::CFAttributedStringRef>
    : detail::ReferenceCoding<platform::CFAttributedString, &platform::CFAttributedStringGetTypeID,
                              detail::kAttributedStringExpected, detail::kWasFound> {};
template <>
struct Coding<platform::AXUIElementRef> : detail::ReferenceCoding<platform::AXUIElement, &platform::AXUIElementGetTypeID,
                                                                  detail::kElementExpected, detail::kWasFound> {};
template <>
struct Coding<platform::AXTextMarkerRef> : detail::ReferenceCoding<platform::AXTextMarker, &platform::AXTextMarkerGetTypeID,
                                                                   detail::kMarkerExpected, detail::kWasFound> {};
template <>
struct Coding<platform::AXTextMarkerRangeRef>
    : detail::ReferenceCoding<platform::AXTextMarkerRange, &platform::AXTextMarkerRangeGetTypeID,
                              detail::kMarkerRangeExpected, detail::kWasFound> {};

// The three arguments must describe the same type: the first is the variable that gets filled, the
// second selects the box that is accepted, the third is the name in errors.
template <>
struct Coding<platform::CGPoint> : detail::BoxCoding<platform::CGPoint, platform::AXValueType::cgPoint, detail::kCGPoint> {};
template <>
struct Coding<platform::CGSize> : detail::BoxCoding<platform::CGSize, platform::AXValueType::cgSize, detail::kCGSize> {};
template <>
struct Coding<platform::CGRect> : detail::BoxCoding<platform::CGRect, platform::AXValueType::cgRect, detail::kCGRect> {};
template <>
struct Coding<platform::CFRange> : detail::BoxCoding<platform::CFRange, platform::AXValueType::cfRange, detail::kCFRange> {};
template <>
struct Coding<platform::AXError> : detail::BoxCoding<platform::AXError, platform::AXValueType::axError, detail::kAXError> {
};

/// An integer range as a `CFRange` (location = lower bound, length = count).
/// A range read from a negative length, or whose end does not fit 64 bits,
/// is `dataCorrupted`.
template <>
struct Coding<platform::Range<std::int64_t>> {
  static platform::CFTypeRef serialize(const platform::Range<std::int64_t>& value, DeferredCodingPath path);
  // A location of 9223372036854775807 with length 1 would end one past the largest 64-bit value,
  // which is the overflow case described above.
  static platform::Range<std::int64_t> deserialize(const platform::CFTypeRef& object, DeferredCodingPath path);
};

// The raw type must work in both directions, even if only one is used. It is taken as declared, so
// a const rawValue member would look for the coding of a const type and not match.
template <detail::RawRepresentable T>
  requires Encodable<decltype(T::rawValue)> && Decodable<decltype(T::rawValue)>
struct Coding<T> {
  using Raw = decltype(T::rawValue);
  static platform::CFTypeRef serialize(const T& value, DeferredCodingPath path) {
    return Coding<Raw>::serialize(value.rawValue, path);
  }
  static T deserialize(const platform::CFTypeRef& object, DeferredCodingPath path) {
    // If the raw value itself is of the wrong kind, that error leaves unchanged, with the caller's
    // path, because the wrapper adds no level of its own.
    Raw raw = Coding<Raw>::deserialize(object, path);
    std::optional<T> value = T::fromRaw(raw);
    // The raw value was readable but has no counterpart in T. This is reported as valueNotFound,
    // not as a type mismatch, and the text quotes the raw value.
    if (!value) {
      throw platform::DecodingError::valueNotFound<Raw>(
          {path(), "The underlying RawValue '" + platform::describeCodingValue(raw) + "' produced a nil " +
                       platform::typeName<T>()});
    }
    return std::move(*value);
  }
};

// A plain enum has no rawValue member, so the form above cannot match it and it needs its own
// specialisation.
template <>
struct Coding<Orientation> {
  static platform::CFTypeRef serialize(const Orientation& value, DeferredCodingPath path);
  static Orientation deserialize(const platform::CFTypeRef& object, DeferredCodingPath path);
};

template <>
struct Coding<TableIndex> {
  static platform::CFTypeRef serialize(const TableIndex& value, DeferredCodingPath path);
  static TableIndex deserialize(const platform::CFTypeRef& object, DeferredCodingPath path);
};

template <class T>
  requires Encodable<T> && Decodable<T>
struct Coding<std::vector<T>> {
  static platform::CFTypeRef serialize(const std::vector<T>& values, DeferredCodingPath path) {
    auto list = platform::CFArray::create();
    for (std::size_t index = 0; index < values.size(); ++index) {
      // Copies the caller's path and appends the position, counted from 0, leaving the caller's
      // path untouched. In a list of lists, a failure in entry 0 of entry 2 adds 2 and then 0.
      auto elementPath = [&] {
        platform::CodingPath extended = path();
        extended.push_back(platform::AnyCodingKey::index(static_cast<std::int64_t>(index)));
        return extended;
      };
      list->append(Coding<T>::serialize(values[index], elementPath));
    }
    return list;
  }
  // In a nested list, an entry that is not an array at all is therefore reported without its
  // position, while a bad value inside a proper inner array carries the full path.
  static std::vector<T> deserialize(const platform::CFTypeRef& object, DeferredCodingPath path) {
    // The container check reports no path, whatever the caller's.
    auto list = CFDecoder::deserialize<platform::CFArrayRef>(object);
    std::vector<T> values;
    values.reserve(list->count());
    for (std::size_t index = 0; index < list->count(); ++index) {
      auto elementPath = [&] {
        platform::CodingPath extended = path();
        extended.push_back(platform::AnyCodingKey::index(static_cast<std::int64_t>(index)));
        return extended;
      };
      // The first entry that fails throws out of the loop, so the caller gets the complete list or
      // none of it. Order is kept.
      values.push_back(Coding<T>::deserialize(list->at(index), elementPath));
    }
    return values;
  }
};

namespace detail {
// Being noreturn, it lets the caller use the key after its null check without an else branch.
[[noreturn]] void throwKeyMismatch(const platform::CFTypeRef& key, DeferredCodingPath path);
}

template <class T>
  requires Encodable<T> && Decodable<T>
struct Coding<std::map<std::string, T>> {
  static platform::CFTypeRef serialize(const std::map<std::string, T>& values, DeferredCodingPath path) {
    auto dictionary = platform::CFDictionary::create();
    // The map is sorted, so entries are added in key order, whatever order the dictionary itself
    // keeps.
    for (const auto& [key, value] : values) {
      auto valuePath = [&] {
        platform::CodingPath extended = path();
        extended.push_back(platform::AnyCodingKey(key));
        return extended;
      };
      dictionary->set(std::string_view(key), Coding<T>::serialize(value, valuePath));
    }
    return dictionary;
  }
  static std::map<std::string, T> deserialize(const platform::CFTypeRef& object, DeferredCodingPath path) {
    auto dictionary = CFDecoder::deserialize<platform::CFDictionaryRef>(object, path);
    std::map<std::string, T> values;
    for (const auto& entry : *dictionary) {
      auto key = platform::cfCast<platform::CFString>(entry.key);
      // A single key that is not a string rejects the whole dictionary; such entries are not
      // skipped.
      if (!key) detail::throwKeyMismatch(entry.key, path);
      // Should two entries yield the same key string, the later one replaces the earlier. A value
      // that fails to decode throws before anything is stored for its key.
      values.insert_or_assign(key->string(), Coding<T>::deserialize(entry.value, path));
    }
    return values;
  }
};

}  // namespace pelmora::AXUIElement
