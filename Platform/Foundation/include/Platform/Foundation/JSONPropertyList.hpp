#pragma once
// JSON's values and the property-list values they stand for, both ways, for
// values that cross a JSON boundary (a web engine's page values, test
// fixtures). JSON null is `kCFNull()`; integers stay integers, other
// numbers are doubles. What JSON cannot hold (dates, data, numbers that are
// not finite, keys that are no text) has no JSON.

#include <optional>
#include <string_view>

#include <boost/json/fwd.hpp>

#include "Platform/CoreFoundation/CFType.hpp"

namespace platform {

CFTypeRef propertyListFromJSON(const boost::json::value& value);
/// The value of the JSON `text` (any value at its top); none when it is no
/// JSON or nests deeper than `JSONSerialization` reads.
std::optional<CFTypeRef> propertyListFromJSON(std::string_view text);
/// The JSON of `value` (null for an empty value); none when JSON cannot
/// hold it.
std::optional<boost::json::value> jsonFromPropertyList(const CFTypeRef& value);

}  // namespace platform
