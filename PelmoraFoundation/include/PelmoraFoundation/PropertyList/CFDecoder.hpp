#pragma once
// `CFDecoder` turns a property-list object (Platform/CoreFoundation) back into
// a value of a requested type, through the coding framework, by the value
// mapping of CFEncoder.hpp.
//
// Objects are told apart by type identifier, never by class, and a type test
// never converts an object of another kind, except that numbers accept a
// boolean (as 1 or 0) and a bool accepts a number (non-zero is true) or a
// text whose first five characters, lower-cased, are "true", "yes", "1",
// "false", "no" or "0". Numbers are read with the accessor of the requested
// width, without range check (300 read as an 8-bit integer is 44).
//
// A failed test is `DecodingError` `typeMismatch` carrying the received
// object's kind ("CFNumber") and the text "<expected> CFTypeID received: <id>",
// for example "A CFString was expected. CFTypeID received: 3".
//
// Inside keyed containers a missing or null entry reaches a type that decodes
// itself as a decoder over the null object, so optional values read as absent
// and records fail in their own decoding; a primitive, date or data under a
// missing key fails with `keyNotFound`, under a null entry with
// `valueNotFound`. Unkeyed containers consume an element with every read
// that finds one, also when the read fails (but not with a `decodeNil` that
// answers false).
//
// The decoders and containers are the shared tree decoder's
// (Platform/Coding/TreeDecoder.hpp) over the property-list objects. Options
// are guarded as in `CFEncoder`.

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "PelmoraBase/Wrappers/Configurable.hpp"
#include "PelmoraFoundation/PropertyList/CFCoderOptions.hpp"
#include "Platform/Coding/Codable.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"

namespace pelmora {

/// A coding path that is spelled out only when an error needs it: a
/// callable returning the path (held by reference: it must outlive the
/// call it is passed to), a path at hand, or nothing (the empty path).
class DeferredCodingPath {
 public:
  DeferredCodingPath() = default;
  template <class F>
    requires(std::is_invocable_r_v<platform::CodingPath, const F&> &&
             !std::is_same_v<std::remove_cvref_t<F>, DeferredCodingPath>)
  DeferredCodingPath(const F& make)  // NOLINT: callables convert implicitly
      : object_(&make), call_([](const void* f) { return (*static_cast<const F*>(f))(); }) {}
  DeferredCodingPath(const platform::CodingPath& path)  // NOLINT
      : object_(&path), call_([](const void* p) { return *static_cast<const platform::CodingPath*>(p); }) {}

  platform::CodingPath operator()() const { return call_ ? call_(object_) : platform::CodingPath{}; }

 private:
  const void* object_ = nullptr;
  platform::CodingPath (*call_)(const void*) = nullptr;
};

/// The types `CFDecoder::deserialize` checks: bool, number objects
/// (`CFNumberRef`), dates, data, texts, arrays, dictionaries, attributed
/// strings, calendars, character sets, locales, the null object, sets,
/// timers, time zones and URLs.
template <class T>
concept CFCheckable =
    std::is_same_v<T, bool> || std::is_same_v<T, platform::CFNumberRef> || std::is_same_v<T, platform::Date> ||
    std::is_same_v<T, platform::Data> || std::is_same_v<T, std::string> || std::is_same_v<T, platform::CFArrayRef> ||
    std::is_same_v<T, platform::CFDictionaryRef> || std::is_same_v<T, platform::CFAttributedStringRef> ||
    std::is_same_v<T, platform::Calendar> || std::is_same_v<T, platform::CharacterSet> ||
    std::is_same_v<T, platform::Locale> || std::is_same_v<T, platform::CFNullRef> ||
    std::is_same_v<T, platform::CFSetRef> || std::is_same_v<T, platform::CFRunLoopTimerRef> ||
    std::is_same_v<T, platform::TimeZone> || std::is_same_v<T, platform::URL>;

class CFDecoder final : public CFCoderOptions, public ConfigurableReference<CFDecoder> {
 public:
  /// Empty user info, extended types allowed.
  CFDecoder() = default;

  /// A `T` read from `object`; throws `DecodingError`. A CFData asked for as
  /// data and a CFDate asked for as a date are taken at once; with extended
  /// types so are a calendar, character set, locale, null object, timer,
  /// time zone or URL asked for as its own type. Anything else: `T`
  /// decodes itself from a decoder over `object`.
  template <class T>
  T decode(const platform::CFTypeRef& object) const {
    std::optional<T> slot;
    platform::DecodeTarget target(slot);
    decodeValue(object, target);
    return std::move(*slot);
  }
  template <class T, class C>
  T decode(const platform::CFTypeRef& object, const C& configuration) const {
    std::optional<T> slot;
    platform::DecodeTarget target(slot, configuration);
    decodeValue(object, target);
    return std::move(*slot);
  }
  void decodeValue(const platform::CFTypeRef& object, platform::DecodeTarget& target) const;

  /// The check of one object: `object` as a `T`, or `DecodingError` (the
  /// path evaluated only then). Ignores `allowExtendedTypes`.
  template <CFCheckable T>
  static T deserialize(const platform::CFTypeRef& object, DeferredCodingPath codingPath = {});
};

#define PELMORA_CF_CHECK(Type) \
  template <>                  \
  Type CFDecoder::deserialize<Type>(const platform::CFTypeRef& object, DeferredCodingPath codingPath);
PELMORA_CF_CHECK(bool)
PELMORA_CF_CHECK(platform::CFNumberRef)
PELMORA_CF_CHECK(platform::Date)
PELMORA_CF_CHECK(platform::Data)
PELMORA_CF_CHECK(std::string)
PELMORA_CF_CHECK(platform::CFArrayRef)
PELMORA_CF_CHECK(platform::CFDictionaryRef)
PELMORA_CF_CHECK(platform::CFAttributedStringRef)
PELMORA_CF_CHECK(platform::Calendar)
PELMORA_CF_CHECK(platform::CharacterSet)
PELMORA_CF_CHECK(platform::Locale)
PELMORA_CF_CHECK(platform::CFNullRef)
PELMORA_CF_CHECK(platform::CFSetRef)
PELMORA_CF_CHECK(platform::CFRunLoopTimerRef)
PELMORA_CF_CHECK(platform::TimeZone)
PELMORA_CF_CHECK(platform::URL)
#undef PELMORA_CF_CHECK

}  // namespace pelmora
