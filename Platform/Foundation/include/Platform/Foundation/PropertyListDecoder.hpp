#pragma once
// Decodes values from property lists (XML or binary, told apart by their
// bytes) or straight from an object tree, with the platform's defaults:
// dates from property-list dates, data from property-list data, the text
// "$null" (or the null object) as an absent value.
//
// Numbers: a Boolean is never a number, nor a number a Boolean; a number is
// read as a type only when the type holds its value exactly ("does not fit"
// is `dataCorrupted`). Bytes that are not a property list fail with
// `DecodingError` `dataCorrupted` whose underlying error is the
// `PropertyListError`.

#include <optional>

#include "Platform/Coding/Codable.hpp"
#include "Platform/CoreFoundation/CFType.hpp"
#include "Platform/Values/Data.hpp"
#include "Platform/PropertyList/PropertyListSerialization.hpp"

namespace platform {

class PropertyListDecoder {
 public:
  CodingUserInfo& userInfo() { return userInfo_; }
  const CodingUserInfo& userInfo() const { return userInfo_; }

  /// Decodes from property-list bytes; `format`, when given, receives the
  /// format they were in.
  template <Decodable T>
  T decode(const Data& data, PropertyListFormat* format = nullptr) const {
    std::optional<T> slot;
    DecodeTarget target(slot);
    decodeValue(target, data, format);
    return std::move(*slot);
  }
  template <class T, class C>
    requires DecodableWithConfiguration<T, C>
  T decode(const Data& data, const C& configuration) const {
    std::optional<T> slot;
    DecodeTarget target(slot, configuration);
    decodeValue(target, data, nullptr);
    return std::move(*slot);
  }

  /// Decodes from an object tree, which must not change while it is read.
  template <Decodable T>
  T decode(const CFTypeRef& propertyList) const {
    std::optional<T> slot;
    DecodeTarget target(slot);
    decodeValue(target, propertyList);
    return std::move(*slot);
  }

  void decodeValue(DecodeTarget& target, const Data& data, PropertyListFormat* format) const;
  void decodeValue(DecodeTarget& target, const CFTypeRef& propertyList) const;

 private:
  CodingUserInfo userInfo_;
};

}  // namespace platform
