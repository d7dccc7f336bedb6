#pragma once
// Encodes values as JSON text with the platform's default settings: compact
// output, keys as the values write them (in the order written), dates as
// the seconds since the reference date (a date encodes itself), data as a
// base64 string, and NaN or infinite numbers refused with `EncodingError`.
// Top-level fragments ("1", "\"text\"") are allowed.
//
// `encodeToJSONValue` gives the JSON value (`boost::json::value`) instead of
// bytes, with the same checks and errors; include <boost/json/value.hpp>
// where it is used.

#include <boost/json/fwd.hpp>

#include "Platform/Coding/Codable.hpp"
#include "Platform/Values/Data.hpp"

namespace platform {

class JSONEncoder {
 public:
  /// Options for the values being encoded; copied into every encoder.
  CodingUserInfo& userInfo() { return userInfo_; }
  const CodingUserInfo& userInfo() const { return userInfo_; }

  template <Encodable T>
  Data encode(const T& value) const {
    return encodeValue(EncodableValue(value));
  }
  template <class T, class C>
    requires EncodableWithConfiguration<T, C>
  Data encode(const T& value, const C& configuration) const {
    return encodeValue(EncodableValue(value, configuration));
  }

  /// The value as a `boost::json::value` (deduced where the caller has the
  /// complete type).
  template <Encodable T>
  auto encodeToJSONValue(const T& value) const {
    return encodeValueToJSONValue(EncodableValue(value));
  }
  template <class T, class C>
    requires EncodableWithConfiguration<T, C>
  auto encodeToJSONValue(const T& value, const C& configuration) const {
    return encodeValueToJSONValue(EncodableValue(value, configuration));
  }

  Data encodeValue(const EncodableValue& value) const;
  boost::json::value encodeValueToJSONValue(const EncodableValue& value) const;

 private:
  CodingUserInfo userInfo_;
};

}  // namespace platform
