#pragma once
// The property-list value of a parsed JSON value, for tests and test tools
// that write their property lists as JSON (Platform/Foundation's
// JSONPropertyList.hpp): integers stay integers, other numbers become
// doubles.

#include <string>

#include <boost/json/value.hpp>

#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Foundation/JSONPropertyList.hpp"

namespace platform::testing {

inline CFTypeRef plistFromJSON(const boost::json::value& value) { return propertyListFromJSON(value); }

}  // namespace platform::testing
