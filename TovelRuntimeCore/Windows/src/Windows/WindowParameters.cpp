/*
 * Reads typed values from a request's JSON parameters. Each reader goes through member and returns
 * nothing when the parameters are null, the key is absent or the value has the wrong type, so
 * callers cannot tell these cases apart.
 */
#include "TovelRuntimeCore/Windows/WindowParameters.hpp"

#include <cmath>

#include <boost/json/object.hpp>

namespace tovel::windowparams {
namespace windowparameters {

const boost::json::value* member(const boost::json::object* params, std::string_view key) {
  if (params == nullptr) return nullptr;
  return params->if_contains(key);
}

}  // namespace windowparameters

std::optional<std::string> string(const boost::json::object* params, std::string_view key) {
  const auto* value = windowparameters::member(params, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string(value->get_string());
}

std::optional<std::int64_t> integer(const boost::json::object* params, std::string_view key) {
  const auto* value = windowparameters::member(params, key);
  if (value == nullptr) return std::nullopt;
  if (value->is_int64()) return value->get_int64();
  if (value->is_uint64()) {
    // Unsigned values above INT64_MAX have no signed equivalent and are refused instead of
    // wrapping to a negative number.
    const std::uint64_t number = value->get_uint64();
    if (number > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value->is_double()) {
    // 3.0 is accepted as 3, while 3.5 is refused rather than rounded.
    const double number = value->get_double();
    // Whole numbers in [-2^63, 2^63) convert exactly.
    if (!std::isfinite(number) || std::trunc(number) != number) return std::nullopt;
    // The upper bound excludes 2^63 itself, which a double can hold but the result type cannot.
    // Converting it would be undefined.
    if (number < -9223372036854775808.0 || number >= 9223372036854775808.0) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  return std::nullopt;
}

std::optional<double> number(const boost::json::object* params, std::string_view key) {
  const auto* value = windowparameters::member(params, key);
  if (value == nullptr) return std::nullopt;
  if (value->is_double()) return value->get_double();
  // Beyond 2^53 the result may be rounded: 9007199254740993 becomes 9007199254740992.
  if (value->is_int64()) return static_cast<double>(value->get_int64());
  if (value->is_uint64()) return static_cast<double>(value->get_uint64());
  return std::nullopt;
}

std::optional<bool> boolean(const boost::json::object* params, std::string_view key) {
  const auto* value = windowparameters::member(params, key);
  // Numbers are not taken as truth values, so 0 and 1 give nothing.
  if (value == nullptr || !value->is_bool()) return std::nullopt;
  return value->get_bool();
}

}  // namespace tovel::windowparams
