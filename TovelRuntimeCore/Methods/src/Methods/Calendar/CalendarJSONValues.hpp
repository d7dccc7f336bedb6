#pragma once
// Reading the raw members of the calendar methods' parameters: a member of
// the wrong JSON type reads as absent unless the caller says otherwise.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace tovel::calendarjson {

/// The member under `key`; null when there is none.
inline const boost::json::value* member(const boost::json::object& object, std::string_view key) {
  return object.if_contains(key);
}

/// The member `key` of `params` as an object; null when `params` is null or
/// the member is missing or not an object.
const boost::json::object* objectMember(const boost::json::object* params, std::string_view key);

/// The member as a string, else nothing.
std::optional<std::string> optionalString(const boost::json::object& object, std::string_view key);

/// A JSON number as a double, else nothing.
std::optional<double> number(const boost::json::value& value);

/// A JSON number with an integral value, else nothing. Integral values past
/// 64 bits are held to the nearest 64-bit integer, so that a range check
/// later still refuses them.
std::optional<std::int64_t> integer(const boost::json::value& value);

/// The member as a set of strings when it is an array of strings; anything
/// else (missing, another type, an element that is not a string) gives none.
std::set<std::string> stringSet(const boost::json::object& object, std::string_view key);

/// Whether `value` is an array whose every element is an object.
bool isArrayOfObjects(const boost::json::value& value);

/// VALIDATION_FAILED "<key> must be an array of objects." unless `value` is
/// null or an array of objects.
void requireNullOrArrayOfObjects(const boost::json::value& value, std::string_view key);

}  // namespace tovel::calendarjson
