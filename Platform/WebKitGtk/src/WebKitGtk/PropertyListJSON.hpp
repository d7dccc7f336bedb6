#pragma once
// Page values cross between this process and WebKit's web process as JSON:
// JSON's values and the property-list values they stand for. JSON null is
// `kCFNull()`; integers stay integers, other numbers are doubles. Dates
// are written as their seconds since 1970, data as an array of its bytes;
// a value JSON cannot hold (a number that is not finite) is written as null.
//
// Private to the WebKitGTK engine and its tests.

#include <optional>
#include <string>
#include <string_view>

#include "Platform/CoreFoundation/CFType.hpp"

namespace platform::webkitgtk {

/// The property-list value of the JSON `text`; none when it is no JSON.
std::optional<CFTypeRef> propertyListFromJSON(std::string_view text);
/// The JSON of `value` (null for an empty value).
std::string jsonFromPropertyList(const CFTypeRef& value);

}  // namespace platform::webkitgtk
