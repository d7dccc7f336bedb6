/*
 * Turns a property-list object into JSON by switching on its type ID and recursing into arrays and
 * dictionaries. It keeps no state, and each call builds a new value.
 */
#include "SystemPreferencesValues.hpp"

#include <boost/json.hpp>

#include "Platform/CoreFoundation/CFCollections.hpp"
#include "Platform/CoreFoundation/CFExtended.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/Values/Data.hpp"
#include "Platform/Values/Date.hpp"
#include "Platform/Values/URL.hpp"

namespace tovel {

boost::json::value systemPreferencesJSONValue(const platform::CFTypeRef& object) {
  namespace json = boost::json;
  // The ID 0 stands for no object and has to be caught here, since the other cases dereference the
  // object. Their casts need no null test because the ID has already settled the type.
  switch (platform::CFGetTypeID(object)) {
    case 0:
    case platform::cf_type_id::null:
      return nullptr;
    case platform::cf_type_id::string:
      return json::value(platform::cfCast<platform::CFString>(object)->string());
    case platform::cf_type_id::boolean:
      return platform::cfCast<platform::CFBoolean>(object)->value();
    case platform::cf_type_id::number:
      return platform::cfCast<platform::CFNumber>(object)->doubleValue();
    case platform::cf_type_id::date:
      // The interval is in seconds, so 1.5 becomes 1500.0 milliseconds.
      return platform::cfCast<platform::CFDate>(object)->date().timeIntervalSince1970() * 1000.0;
    case platform::cf_type_id::url:
      return json::value(platform::cfCast<platform::CFURL>(object)->url().absoluteString());
    case platform::cf_type_id::data:
      return json::value(platform::cfCast<platform::CFData>(object)->data().base64EncodedString());
    case platform::cf_type_id::dictionary: {
      json::object members;
      for (const auto& entry : *platform::cfCast<platform::CFDictionary>(object)) {
        const auto key = platform::cfCast<platform::CFString>(entry.key);
        // Assigning by key means that of two keys with the same text, the later entry replaces the
        // earlier one.
        members[key ? key->string() : entry.key->description()] = systemPreferencesJSONValue(entry.value);
      }
      return members;
    }
    case platform::cf_type_id::array: {
      json::array elements;
      for (const auto& element : *platform::cfCast<platform::CFArray>(object)) {
        elements.push_back(systemPreferencesJSONValue(element));
      }
      return elements;
    }
    default:
      // The description keeps an unlisted type from failing the whole conversion.
      return json::value(object->description());
  }
}

}  // namespace tovel
