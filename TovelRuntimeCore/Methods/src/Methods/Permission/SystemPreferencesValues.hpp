#pragma once
// Property-list objects as the system-preferences methods answer them in
// JSON (user defaults, and property-list objects in notification user info).

#include <boost/json/value.hpp>

#include "Platform/CoreFoundation/CFType.hpp"

namespace tovel {

/// `object` as JSON: no object (or the null object) is null; a text, a
/// boolean stays itself; any number becomes a double (an integer too); a
/// date is its milliseconds since 1970-01-01 UTC, a URL its text, data its
/// base64; arrays and dictionaries are converted member by member, a key
/// that is no text replaced by its description; anything else is its
/// description as a text. Booleans and numbers stay apart: the number 1 is
/// never true.
boost::json::value systemPreferencesJSONValue(const platform::CFTypeRef& object);

}  // namespace tovel
