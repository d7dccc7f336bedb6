/*
 * Reads values out of parsed JSON by type, giving back null, nothing or an empty set instead of
 * throwing when the type is wrong. The readers that take a key look the member up first and then
 * test its type. The exception is requireNullOrArrayOfObjects, which turns a failed
 * isArrayOfObjects into a VALIDATION_FAILED error.
 */
#include "CalendarJSONValues.hpp"

#include <cmath>
#include <limits>

#include "TovelRuntimeCore/Methods/PersonalData/PersonalDataErrors.hpp"

namespace tovel::calendarjson {

const boost::json::object* objectMember(const boost::json::object* params, std::string_view key) {
  if (!params) return nullptr;
  const boost::json::value* value = member(*params, key);
  return value ? value->if_object() : nullptr;
}

std::optional<std::string> optionalString(const boost::json::object& object, std::string_view key) {
  const boost::json::value* value = member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return std::string(value->get_string());
}

std::optional<double> number(const boost::json::value& value) {
  if (!value.is_number()) return std::nullopt;
  return value.to_number<double>();
}

std::optional<std::int64_t> integer(const boost::json::value& value) {
  constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t smallest = std::numeric_limits<std::int64_t>::min();
  if (value.is_int64()) return value.get_int64();
  // Compared as unsigned before the cast, since a larger value would not fit: 2^63 gives 2^63 - 1.
  if (value.is_uint64()) return value.get_uint64() > static_cast<std::uint64_t>(largest)
                                    ? largest
                                    : static_cast<std::int64_t>(value.get_uint64());
  if (!value.is_double()) return std::nullopt;
  const double number = value.get_double();
  // Infinity equals its own truncation, so it needs the separate finite test. 3.0 goes on as 3,
  // while 3.5 gives nothing.
  if (!std::isfinite(number) || std::trunc(number) != number) return std::nullopt;
  // 2^63 is the first double past the 64-bit range.
  if (number >= 9223372036854775808.0) return largest;
  // -2^63 itself is an exact double and fits, so the comparison is strict and that value goes on
  // to the cast.
  if (number < -9223372036854775808.0) return smallest;
  return static_cast<std::int64_t>(number);
}

std::set<std::string> stringSet(const boost::json::object& object, std::string_view key) {
  std::set<std::string> strings;
  const boost::json::value* value = member(object, key);
  if (!value || !value->is_array()) return strings;
  for (const boost::json::value& element : value->get_array()) {
    // Drops what was gathered so far: ["a", 1] gives an empty set, not {"a"}.
    if (!element.is_string()) return {};
    strings.emplace(element.get_string());
  }
  return strings;
}

bool isArrayOfObjects(const boost::json::value& value) {
  if (!value.is_array()) return false;
  // An empty array passes, as no element fails the test.
  for (const boost::json::value& element : value.get_array()) {
    if (!element.is_object()) return false;
  }
  return true;
}

void requireNullOrArrayOfObjects(const boost::json::value& value, std::string_view key) {
  if (value.is_null() || isArrayOfObjects(value)) return;
  throw personalDataError("VALIDATION_FAILED", std::string(key) + " must be an array of objects.");
}

}  // namespace tovel::calendarjson
