#pragma once
// `CFEncoder` turns any encodable value into a property-list object
// (Platform/CoreFoundation), through the coding framework.
//
// Value mapping (the decoder, CFDecoder.hpp, accepts the same objects back):
//   bool                      the shared true or false object
//   text                      CFString
//   double, float, every integer width
//                             CFNumber of that width and signedness
//   Date, Data                CFDate, CFData (always, without their coded forms)
//   Calendar, CharacterSet, Locale, timer object, TimeZone, URL
//                             with `allowExtendedTypes`: CFCalendar,
//                             CFCharacterSet, CFLocale, the timer itself,
//                             CFTimeZone, CFURL; without: their coded forms
//   absent value (nil)        with `allowExtendedTypes`: the null object;
//                             without: nothing at all (no key, no element)
//   keyed container           CFDictionary keyed by the keys' texts
//   unkeyed container         CFArray in the order written
// At the top level the null object itself is also taken (with
// `allowExtendedTypes`). Writing twice under one key keeps the second object;
// a value that encodes nothing leaves no entry inside a container and fails
// at the top with "No CoreFoundation instance was generated from the
// encoding process".
//
// The encoders and containers are the shared tree encoder's
// (Platform/Coding/TreeEncoder.hpp) over the property-list objects.
//
// The options (CFCoderOptions.hpp) are copied once at the start of an
// encode, so any number of encodes may run at once on one coder. Everything
// an encode builds belongs to the calling thread.

#include <string>
#include <string_view>

#include "PelmoraBase/Wrappers/Configurable.hpp"
#include "PelmoraFoundation/PropertyList/CFCoderOptions.hpp"
#include "Platform/Coding/Codable.hpp"
#include "Platform/CoreFoundation/CFType.hpp"

namespace pelmora {

class CFEncoder final : public CFCoderOptions, public ConfigurableReference<CFEncoder> {
 public:
  /// Empty user info, extended types allowed.
  CFEncoder() = default;

  /// The property-list object of `value`; throws `EncodingError`.
  template <class T>
  platform::CFTypeRef encode(const T& value) const {
    if constexpr (platform::TextLike<T>) {
      std::string text{std::string_view(value)};
      return encodeValue(platform::EncodableValue(text));
    } else {
      return encodeValue(platform::EncodableValue(value));
    }
  }
  /// The same for a value that encodes with a configuration.
  template <class T, class C>
  platform::CFTypeRef encode(const T& value, const C& configuration) const {
    return encodeValue(platform::EncodableValue(value, configuration));
  }
  platform::CFTypeRef encodeValue(const platform::EncodableValue& value) const;
};

}  // namespace pelmora
