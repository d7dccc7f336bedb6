#pragma once
// Encodes values as property lists (binary by default, or XML) with the
// platform's defaults: dates as property-list dates, data as property-list
// data, an absent value as the text "$null" (property lists have no null).
// Dictionaries keep their keys in the order written. Top-level scalars are
// allowed. `encodeToPropertyList` gives the object tree instead of bytes.

#include "Platform/Coding/Codable.hpp"
#include "Platform/CoreFoundation/CFType.hpp"
#include "Platform/Values/Data.hpp"
#include "Platform/PropertyList/PropertyListSerialization.hpp"

namespace platform {

class PropertyListEncoder {
 public:
  CodingUserInfo& userInfo() { return userInfo_; }
  const CodingUserInfo& userInfo() const { return userInfo_; }

  PropertyListFormat outputFormat() const { return outputFormat_; }
  void setOutputFormat(PropertyListFormat format) { outputFormat_ = format; }

  /// The property-list bytes of `value` in `outputFormat()`. A tree the
  /// format cannot hold (text that is not UTF-8, say) fails with
  /// `EncodingError` whose underlying error is the `PropertyListError`.
  template <Encodable T>
  Data encode(const T& value) const {
    return encodeValue(EncodableValue(value));
  }
  template <class T, class C>
    requires EncodableWithConfiguration<T, C>
  Data encode(const T& value, const C& configuration) const {
    return encodeValue(EncodableValue(value, configuration));
  }

  /// The object tree of `value`, before it is written as bytes.
  template <Encodable T>
  CFTypeRef encodeToPropertyList(const T& value) const {
    return encodeValueToPropertyList(EncodableValue(value));
  }

  Data encodeValue(const EncodableValue& value) const;
  CFTypeRef encodeValueToPropertyList(const EncodableValue& value) const;

 private:
  CodingUserInfo userInfo_;
  PropertyListFormat outputFormat_ = PropertyListFormat::binary;
};

}  // namespace platform
