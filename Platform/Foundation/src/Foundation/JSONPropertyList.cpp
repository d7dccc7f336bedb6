/*
 * Converts between Boost.JSON value trees and CF property-list objects in both directions,
 * recursing through arrays and dictionaries. Reading from text first parses it with
 * JSONSerialization and then converts the resulting tree, turning a thrown error into an empty
 * optional. Each JSON kind has a property-list counterpart, so that direction cannot refuse a
 * value. The way back can, and one unsuitable value anywhere makes the whole result empty.
 */
#include "Platform/Foundation/JSONPropertyList.hpp"

#include <boost/json.hpp>

#include <cmath>

#include "Platform/CoreFoundation/CFCollections.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/Foundation/JSONSerialization.hpp"

namespace platform {

CFTypeRef propertyListFromJSON(const boost::json::value& value) {
  namespace json = boost::json;
  switch (value.kind()) {
    case json::kind::null:
      return kCFNull();
    case json::kind::bool_:
      return CFBoolean::get(value.get_bool());
    case json::kind::int64:
      return CFNumber::create(value.get_int64());
    // Kept apart from the signed case because a value such as 18446744073709551615 does not fit in
    // an int64.
    case json::kind::uint64:
      return CFNumber::create(value.get_uint64());
    case json::kind::double_:
      return CFNumber::create(value.get_double());
    case json::kind::string:
      return CFString::create(std::string(value.get_string()));
    case json::kind::array: {
      auto array = CFArray::create();
      for (const auto& item : value.get_array()) array->append(propertyListFromJSON(item));
      return array;
    }
    case json::kind::object: {
      auto dictionary = CFDictionary::create(value.get_object().size());
      for (const auto& member : value.get_object()) {
        dictionary->set(std::string_view(member.key()), propertyListFromJSON(member.value()));
      }
      return dictionary;
    }
  }
  return kCFNull();
}

/// The JSON of a property-list value; none for a value JSON cannot hold
/// (dates, data, sets, numbers that are not finite, non-text keys).
std::optional<boost::json::value> jsonFromPropertyList(const CFTypeRef& value) {
  // An empty reference becomes JSON null, just as CFNull does, so it counts as a success and not
  // as nullopt.
  if (!value) return boost::json::value(nullptr);
  if (cfCast<CFNull>(value)) return boost::json::value(nullptr);
  if (auto boolean = cfCast<CFBoolean>(value)) return boost::json::value(boolean->value());
  if (auto number = cfCast<CFNumber>(value)) {
    if (number->isFloatType()) {
      const double real = number->doubleValue();
      if (!std::isfinite(real)) return std::nullopt;
      return boost::json::value(real);
    }
    // Values above 9223372036854775807 need the unsigned accessor; the other integer types go
    // through the signed one.
    if (number->type() == CFNumberType::uInt64) return boost::json::value(number->unsignedLongLongValue());
    return boost::json::value(number->longLongValue());
  }
  if (auto text = cfCast<CFString>(value)) return boost::json::value(text->string());
  if (auto array = cfCast<CFArray>(value)) {
    boost::json::array items;
    items.reserve(array->count());
    for (const auto& item : *array) {
      auto converted = jsonFromPropertyList(item);
      // Skipping the element instead would shift the indices of those after it, so the whole array
      // is given up.
      if (!converted) return std::nullopt;
      items.push_back(std::move(*converted));
    }
    return boost::json::value(std::move(items));
  }
  if (auto dictionary = cfCast<CFDictionary>(value)) {
    boost::json::object members;
    for (const auto& entry : *dictionary) {
      auto key = cfCast<CFString>(entry.key);
      // A key that is not text gives nullopt here without converting its value, so the check below
      // also guards the use of key after it.
      auto converted = key ? jsonFromPropertyList(entry.value) : std::nullopt;
      if (!converted) return std::nullopt;
      members[key->string()] = std::move(*converted);
    }
    return boost::json::value(std::move(members));
  }
  return std::nullopt;
}

std::optional<CFTypeRef> propertyListFromJSON(std::string_view text) {
  try {
    // Fragments are allowed, so a bare "3" converts too. The text "null" gives an optional holding
    // kCFNull, which differs from the empty optional for unreadable text.
    return propertyListFromJSON(JSONSerialization::jsonObject(text, {.fragmentsAllowed = true}));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace platform
