#pragma once
// Small JSON conveniences: the trimmed text of a byte buffer, and reading
// and writing JSON texts through the platform's JSON serialiser.
// Include <boost/json/value.hpp> where the values are used.

#include <optional>
#include <string>
#include <string_view>

#include "Platform/Values/Data.hpp"
#include "Platform/Foundation/JSONSerialization.hpp"

namespace pelmora {

/// The UTF-8 text of `data` without leading and trailing white space and
/// line breaks; nothing for empty data or bytes that are not UTF-8.
std::optional<std::string> utf8StringTrimmed(const platform::Data& data);

}  // namespace pelmora

namespace pelmora::JSONSerialization {

/// The JSON value of `text`; the reader's `JSONSerializationError` passes through.
boost::json::value jsonObject(std::string_view text, platform::JSONSerialization::ReadingOptions options = {});

/// The JSON text of `object`; the writer's `JSONSerializationError` passes
/// through, and a text that is not UTF-8 fails as `NSCocoaErrorDomain` code
/// 1, "Invalid JSON data" (a `platform::Error`).
std::string string(const boost::json::value& object, platform::JSONSerialization::WritingOptions options = {});

}  // namespace pelmora::JSONSerialization
