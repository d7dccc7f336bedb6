/*
 * Maps between Swift-style special values and CF objects, and checks CF objects against the type a
 * decoder asks for. Encoding goes through specialObject, where an empty result tells the caller to
 * let the value encode itself. Decoding goes through checked, which casts or raises a type
 * mismatch, with looser rules for booleans and numbers. The CFDecoder::deserialize specializations
 * at the end expose the same tests and sentences by result type. Coding paths are passed as
 * callables and evaluated only when an error is thrown.
 */
#include "PropertyList/CFObjectMapping.hpp"

#include <array>

#include "PelmoraBase/Extensions/Text.hpp"

namespace pelmora::cf_mapping {

namespace {

using platform::CFTypeRef;
using platform::SpecialCodingKind;

// The leading space matters: it joins this text to the sentence placed before it.
constexpr std::string_view kTypeIDReceived = " CFTypeID received: ";
// Ends with an opening quote; boolValue adds the received text and the closing one.
constexpr std::string_view kBoolLiteral =
    "A CFString was received but its value is a non supported boolean literal. Value received: '";

}  // namespace

// The sentences of the type tests.
namespace expected {
// Names three types because boolValue also reads numbers and strings; the number sentence below
// leaves strings out, as numberObject does not parse text.
constexpr std::string_view boolean = "A CFBoolean, CFNumber, or CFString was expected.";
constexpr std::string_view number = "A CFBoolean or CFNumber was expected.";
constexpr std::string_view string = "A CFString was expected.";
constexpr std::string_view date = "A CFDate was expected.";
constexpr std::string_view data = "A CFData was expected.";
constexpr std::string_view calendar = "A CFCalendar was expected.";
constexpr std::string_view characterSet = "A CFCharacterSet was expected.";
constexpr std::string_view locale = "A CFLocale was expected.";
constexpr std::string_view url = "A CFURL was expected.";
constexpr std::string_view timer = "A CFRunLoopTimer was expected.";
constexpr std::string_view timeZone = "A CFTimeZone was expected.";
constexpr std::string_view array = "A CFArray was expected.";
constexpr std::string_view dictionary = "A CFDictionary was expected.";
constexpr std::string_view attributedString = "A CFAttributedString was expected.";
constexpr std::string_view null = "A CFNull was expected.";
constexpr std::string_view set = "A CFSet was expected.";
}  // namespace expected

// An empty result is not an error. It means that the value has no direct object under these
// settings and has to encode itself.
platform::CFTypeRef specialObject(const platform::EncodableValue& value, bool extendedTypes, bool topLevel) {
  switch (value.special()) {
    // Dates and data are handled ahead of the extended types test, so they map to objects under
    // either setting.
    case SpecialCodingKind::date:
      return platform::CFDate::create(value.as<platform::Date>());
    case SpecialCodingKind::data:
      return platform::CFData::create(value.as<platform::Data>());
    default:
      break;
  }
  // From here on, the kinds need extended types. With them off, a URL for example yields nothing
  // here and encodes itself.
  if (!extendedTypes) return nullptr;
  switch (value.special()) {
    case SpecialCodingKind::calendar:
      return platform::CFCalendar::create(value.as<platform::Calendar>());
    case SpecialCodingKind::characterSet:
      return platform::CFCharacterSet::create(value.as<platform::CharacterSet>());
    case SpecialCodingKind::locale:
      return platform::CFLocale::create(value.as<platform::Locale>());
    case SpecialCodingKind::timer:
      // The value already is a CF object, so it is passed on without creating one.
      return value.as<platform::CFRunLoopTimerRef>();
    case SpecialCodingKind::timeZone:
      return platform::CFTimeZone::create(value.as<platform::TimeZone>());
    case SpecialCodingKind::url:
      return platform::CFURL::create(value.as<platform::URL>());
    case SpecialCodingKind::null:
      // Only a null at the top level becomes an object here. A nested one returns empty and goes
      // through the value's own encoding, where the container or encoder decides.
      if (!topLevel) return nullptr;
      return platform::kCFNull();
    default:
      return nullptr;
  }
}

// Has to stay in step with specialObject and decodeSpecial: with extended types on, it accepts
// exactly the kinds decodeSpecial can handle. Null is not among them, although specialObject can
// map it at the top level.
bool takesDirectly(SpecialCodingKind kind, bool extendedTypes) {
  switch (kind) {
    case SpecialCodingKind::date:
    case SpecialCodingKind::data:
      return true;
    case SpecialCodingKind::calendar:
    case SpecialCodingKind::characterSet:
    case SpecialCodingKind::locale:
    case SpecialCodingKind::timer:
    case SpecialCodingKind::timeZone:
    case SpecialCodingKind::url:
      return extendedTypes;
    default:
      return false;
  }
}

// Describes the type the object has at run time, not the type that was asked for.
platform::TypeDescriptor runtimeType(const CFTypeRef& object) {
  return platform::TypeDescriptor(platform::CFCopyTypeIDDescription(platform::CFGetTypeID(object)));
}

// Never returns normally. The expected sentence and the received ID are joined, so a date test on
// an object whose type ID is 7 reads "A CFDate was expected. CFTypeID received: 7".
void typeMismatch(const CFTypeRef& object, std::string_view expected, DeferredCodingPath path) {
  std::string description(expected);
  description += kTypeIDReceived;
  description += std::to_string(platform::CFGetTypeID(object));
  // The path is computed only here, so successful decoding does not pay for it.
  throw platform::DecodingError::typeMismatch(runtimeType(object), {path(), std::move(description)});
}

// Always throws: the caller has already found that the object is not the container it wanted, and
// keyed only selects the sentence.
void containerMismatch(const CFTypeRef& object, bool keyed, DeferredCodingPath path) {
  typeMismatch(object, keyed ? expected::dictionary : expected::array, path);
}

namespace {

/// `object` as the kind `T` after its type test.
template <class T>
std::shared_ptr<T> checked(const CFTypeRef& object, std::string_view sentence, DeferredCodingPath path) {
  auto typed = platform::cfCast<T>(object);
  // typeMismatch throws, so the pointer returned below is never null and callers dereference it
  // without a test.
  if (!typed) typeMismatch(object, sentence, path);
  return typed;
}

/// The first five characters of `text`, lower-cased, as a boolean literal.
/// Only ASCII letters lower-case to the letters of the literals, so a
/// prefix holding anything else matches none.
std::optional<bool> booleanLiteral(std::string_view text) {
  std::size_t characters = 0;
  std::size_t end = 0;
  // Counts characters, not bytes, and stops after the fifth. The end offset is in bytes, so the
  // cut never falls inside a character. Empty text leaves it at zero and matches no literal.
  forEachCharacter(text, [&](std::string_view character) {
    end = static_cast<std::size_t>(character.data() + character.size() - text.data());
    return ++characters < 5;
  });
  std::string prefix;
  for (char c : text.substr(0, end)) {
    // The cast is needed because char may be signed; a byte of 0x80 or more would then be negative
    // and pass the test.
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    prefix += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  // The whole prefix must match. "YES" becomes "yes" and gives true, "trueish" is cut to "truei"
  // and matches nothing, and " yes" fails because spaces are kept.
  if (prefix == "true" || prefix == "yes" || prefix == "1") return true;
  if (prefix == "false" || prefix == "no" || prefix == "0") return false;
  return std::nullopt;
}

}  // namespace

bool boolValue(const CFTypeRef& object, DeferredCodingPath path) {
  // The type IDs serve as case labels and therefore have to be distinct constant expressions.
  switch (platform::CFGetTypeID(object)) {
    case platform::CFBooleanGetTypeID():
      // The static cast relies on the type ID just matched, here and in the two cases below.
      return static_cast<const platform::CFBoolean&>(*object).value();
    case platform::CFNumberGetTypeID():
      return static_cast<const platform::CFNumber&>(*object).boolValue();
    case platform::CFStringGetTypeID(): {
      const auto& text = static_cast<const platform::CFString&>(*object).string();
      if (auto literal = booleanLiteral(text)) return *literal;
      // The type was acceptable and only the content was not, hence corrupted data instead of a
      // type mismatch. The message quotes the full text, not just the prefix that was compared.
      throw platform::DecodingError::dataCorrupted({path(), std::string(kBoolLiteral) + text + "'"});
    }
    default:
      typeMismatch(object, expected::boolean, path);
  }
}

// Accepts strings only; numbers and booleans are not turned into text. The result is a copy,
// independent of the CF object.
std::string stringValue(const CFTypeRef& object, DeferredCodingPath path) {
  return checked<platform::CFString>(object, expected::string, path)->string();
}

platform::CFNumberRef numberObject(const CFTypeRef& object, DeferredCodingPath path) {
  // Booleans are let through as numbers, but strings are not, even though boolValue accepts them.
  auto number = platform::CFNumber::fromNumberOrBoolean(object);
  if (!number) typeMismatch(object, expected::number, path);
  return number;
}

// The target states which kind it wants; the object is tested against that kind, unwrapped and
// handed over. On a mismatch the exception leaves before set is called, so the target is not
// written.
void decodeSpecial(const CFTypeRef& object, platform::DecodeTarget& target, DeferredCodingPath path) {
  switch (target.special()) {
    case SpecialCodingKind::date:
      target.set(checked<platform::CFDate>(object, expected::date, path)->date());
      return;
    case SpecialCodingKind::data:
      target.set(checked<platform::CFData>(object, expected::data, path)->data());
      return;
    case SpecialCodingKind::calendar:
      target.set(checked<platform::CFCalendar>(object, expected::calendar, path)->calendar());
      return;
    case SpecialCodingKind::characterSet:
      target.set(checked<platform::CFCharacterSet>(object, expected::characterSet, path)->characterSet());
      return;
    case SpecialCodingKind::locale:
      target.set(checked<platform::CFLocale>(object, expected::locale, path)->locale());
      return;
    case SpecialCodingKind::timer:
      // The timer is handed over as the CF object itself, where the other kinds are unwrapped to a
      // value first.
      target.set(checked<platform::CFRunLoopTimer>(object, expected::timer, path));
      return;
    case SpecialCodingKind::timeZone:
      target.set(checked<platform::CFTimeZone>(object, expected::timeZone, path)->timeZone());
      return;
    case SpecialCodingKind::url:
      target.set(checked<platform::CFURL>(object, expected::url, path)->url());
      return;
    default:
      // Callers must rule out other kinds beforehand, for which takesDirectly gives the answer;
      // arriving here is a programming error, not bad input.
      platform::precondition(false, "decodeSpecial for a kind that decodes itself");
  }
}

}  // namespace pelmora::cf_mapping

namespace pelmora {

using cf_mapping::checked;
namespace expected = cf_mapping::expected;

// Follows the loose boolean rules, so a number or a string such as "no" is accepted besides a
// CFBoolean.
template <>
bool CFDecoder::deserialize<bool>(const platform::CFTypeRef& object, DeferredCodingPath codingPath) {
  return cf_mapping::boolValue(object, codingPath);
}
// Yields the number object, not a C++ number, so the choice of width and any range check are left
// to whoever reads it.
template <>
platform::CFNumberRef CFDecoder::deserialize<platform::CFNumberRef>(const platform::CFTypeRef& object,
                                                                   DeferredCodingPath codingPath) {
  return cf_mapping::numberObject(object, codingPath);
}
template <>
platform::Date CFDecoder::deserialize<platform::Date>(const platform::CFTypeRef& object, DeferredCodingPath codingPath) {
  return checked<platform::CFDate>(object, expected::date, codingPath)->date();
}
template <>
platform::Data CFDecoder::deserialize<platform::Data>(const platform::CFTypeRef& object, DeferredCodingPath codingPath) {
  return checked<platform::CFData>(object, expected::data, codingPath)->data();
}
template <>
std::string CFDecoder::deserialize<std::string>(const platform::CFTypeRef& object, DeferredCodingPath codingPath) {
  return cf_mapping::stringValue(object, codingPath);
}
// Tests only the container itself; its elements are not looked at, so a wrong element type is not
// noticed here. The same holds for dictionaries and sets below.
template <>
platform::CFArrayRef CFDecoder::deserialize<platform::CFArrayRef>(const platform::CFTypeRef& object,
                                                                 DeferredCodingPath codingPath) {
  return checked<platform::CFArray>(object, expected::array, codingPath);
}
template <>
platform::CFDictionaryRef CFDecoder::deserialize<platform::CFDictionaryRef>(const platform::CFTypeRef& object,
                                                                           DeferredCodingPath codingPath) {
  return checked<platform::CFDictionary>(object, expected::dictionary, codingPath);
}
// Attributed strings can be requested here by type, but they are not among the kinds specialObject
// and decodeSpecial deal with.
template <>
platform::CFAttributedStringRef CFDecoder::deserialize<platform::CFAttributedStringRef>(
    const platform::CFTypeRef& object, DeferredCodingPath codingPath) {
  return checked<platform::CFAttributedString>(object, expected::attributedString, codingPath);
}
template <>
platform::Calendar CFDecoder::deserialize<platform::Calendar>(const platform::CFTypeRef& object,
                                                             DeferredCodingPath codingPath) {
  return checked<platform::CFCalendar>(object, expected::calendar, codingPath)->calendar();
}
template <>
platform::CharacterSet CFDecoder::deserialize<platform::CharacterSet>(const platform::CFTypeRef& object,
                                                                     DeferredCodingPath codingPath) {
  return checked<platform::CFCharacterSet>(object, expected::characterSet, codingPath)->characterSet();
}
template <>
platform::Locale CFDecoder::deserialize<platform::Locale>(const platform::CFTypeRef& object,
                                                         DeferredCodingPath codingPath) {
  return checked<platform::CFLocale>(object, expected::locale, codingPath)->locale();
}
// Succeeds only for a CFNull; any other object is a mismatch. This is a direct request for the
// null object, as decodeSpecial has no case for it.
template <>
platform::CFNullRef CFDecoder::deserialize<platform::CFNullRef>(const platform::CFTypeRef& object,
                                                               DeferredCodingPath codingPath) {
  return checked<platform::CFNull>(object, expected::null, codingPath);
}
template <>
platform::CFSetRef CFDecoder::deserialize<platform::CFSetRef>(const platform::CFTypeRef& object,
                                                             DeferredCodingPath codingPath) {
  return checked<platform::CFSet>(object, expected::set, codingPath);
}
// Returns the timer reference without unwrapping, in line with the timer case of decodeSpecial.
template <>
platform::CFRunLoopTimerRef CFDecoder::deserialize<platform::CFRunLoopTimerRef>(const platform::CFTypeRef& object,
                                                                               DeferredCodingPath codingPath) {
  return checked<platform::CFRunLoopTimer>(object, expected::timer, codingPath);
}
template <>
platform::TimeZone CFDecoder::deserialize<platform::TimeZone>(const platform::CFTypeRef& object,
                                                             DeferredCodingPath codingPath) {
  return checked<platform::CFTimeZone>(object, expected::timeZone, codingPath)->timeZone();
}
// Expects a CFURL object; a string that holds a URL is a mismatch and is not parsed.
template <>
platform::URL CFDecoder::deserialize<platform::URL>(const platform::CFTypeRef& object, DeferredCodingPath codingPath) {
  return checked<platform::CFURL>(object, expected::url, codingPath)->url();
}

}  // namespace pelmora
