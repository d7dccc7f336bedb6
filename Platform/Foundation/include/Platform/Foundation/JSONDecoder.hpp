#pragma once
// Decodes values from JSON text with the platform's default settings: keys
// as the values read them, dates as the seconds since the reference date (a
// date decodes itself), data from a base64 string. Top-level fragments are
// allowed. A text that is no JSON fails with `DecodingError` `dataCorrupted`
// whose underlying error is the `JSONSerializationError`.
//
// Numbers: a Boolean is never a number, nor a number a Boolean; an integer
// type takes an integer in its range, or a double with an integral value in
// its range ("does not fit" is `dataCorrupted`); floating-point types take
// any number.
//
// A JSON value already parsed (`boost::json::value`, or the object a native
// method receives) decodes in place with the same errors and paths:
// `decode<T>(value)`. The value must outlive the call.

#include <concepts>
#include <optional>
#include <string_view>

#include <boost/json/fwd.hpp>

#include "Platform/Coding/Codable.hpp"
#include "Platform/Values/Data.hpp"

namespace platform {

class JSONDecoder {
 public:
  CodingUserInfo& userInfo() { return userInfo_; }
  const CodingUserInfo& userInfo() const { return userInfo_; }

  template <Decodable T>
  T decode(const Data& data) const {
    return decode<T>(data.asStringView());
  }
  template <Decodable T>
  T decode(std::string_view text) const {
    std::optional<T> slot;
    DecodeTarget target(slot);
    decodeValue(target, text);
    return std::move(*slot);
  }
  template <class T, class C>
    requires DecodableWithConfiguration<T, C>
  T decode(const Data& data, const C& configuration) const {
    std::optional<T> slot;
    DecodeTarget target(slot, configuration);
    decodeValue(target, data.asStringView());
    return std::move(*slot);
  }

  /// Decodes from a `boost::json::value` or `boost::json::object`.
  template <Decodable T, class JSON>
    requires std::same_as<JSON, boost::json::value> || std::same_as<JSON, boost::json::object>
  T decode(const JSON& json) const {
    std::optional<T> slot;
    DecodeTarget target(slot);
    decodeValue(target, json);
    return std::move(*slot);
  }
  template <class T, class C, class JSON>
    requires DecodableWithConfiguration<T, C> &&
             (std::same_as<JSON, boost::json::value> || std::same_as<JSON, boost::json::object>)
  T decode(const JSON& json, const C& configuration) const {
    std::optional<T> slot;
    DecodeTarget target(slot, configuration);
    decodeValue(target, json);
    return std::move(*slot);
  }

  void decodeValue(DecodeTarget& target, std::string_view text) const;
  void decodeValue(DecodeTarget& target, const boost::json::value& json) const;
  void decodeValue(DecodeTarget& target, const boost::json::object& json) const;

 private:
  CodingUserInfo userInfo_;
};

}  // namespace platform
