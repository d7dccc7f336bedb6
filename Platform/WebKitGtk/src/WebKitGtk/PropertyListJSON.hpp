#pragma once
// Page values cross between this process and WebKit's web process as JSON:
// JSON's values and the property-list values they stand for. JSON null is
// `kCFNull()`; integers stay integers, other numbers are doubles. What JSON
// cannot hold (dates, data, numbers that are not finite, keys that are no
// text) has no JSON.
//
// Private to the WebKitGTK engine and its tests.

#include <boost/json/value.hpp>

#include <optional>
#include <string_view>

#include "Platform/CoreFoundation/CFType.hpp"

namespace platform::webkitgtk {

CFTypeRef propertyListFromJSON(const boost::json::value& value);
/// The value of the JSON `text` (any value at its top); none when it is no
/// JSON or nests too deep.
std::optional<CFTypeRef> propertyListFromJSON(std::string_view text);
/// The JSON of `value` (null for an empty value); none when JSON cannot
/// hold it.
std::optional<boost::json::value> jsonFromPropertyList(const CFTypeRef& value);

}  // namespace platform::webkitgtk
