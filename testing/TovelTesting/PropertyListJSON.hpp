#pragma once
// The property-list value of a parsed JSON value, for tests and test tools
// that write their property lists as JSON: integers stay integers, other
// numbers become doubles.

#include <string>

#include <boost/json/value.hpp>

#include "Platform/CoreFoundation/CoreFoundation.hpp"

namespace platform::testing {

inline CFTypeRef plistFromJSON(const boost::json::value& value) {
  namespace json = boost::json;
  switch (value.kind()) {
    case json::kind::null:
      return kCFNull();
    case json::kind::bool_:
      return CFBoolean::get(value.get_bool());
    case json::kind::int64:
      return CFNumber::create(value.get_int64());
    case json::kind::uint64:
      return CFNumber::create(value.get_uint64());
    case json::kind::double_:
      return CFNumber::create(value.get_double());
    case json::kind::string:
      return CFString::create(std::string(value.get_string()));
    case json::kind::array: {
      auto array = CFArray::create();
      for (const auto& item : value.get_array()) array->append(plistFromJSON(item));
      return array;
    }
    case json::kind::object: {
      auto dictionary = CFDictionary::create();
      for (const auto& member : value.get_object()) {
        dictionary->set(std::string(member.key()), plistFromJSON(member.value()));
      }
      return dictionary;
    }
  }
  return kCFNull();
}

}  // namespace platform::testing
