/*
 * Turns raw data into trimmed text and moves JSON between text and Boost.JSON values through the
 * platform serializer. Text is checked for valid UTF-8 on the way out of both string functions.
 */
#include "PelmoraFoundation/JSON/JSONHelpers.hpp"

#include <boost/json/value.hpp>

#include "PelmoraFoundation/Text/StringHelpers.hpp"
#include "Platform/Values/Error.hpp"
#include "Platform/Unicode/UTF8.hpp"

namespace pelmora {

std::optional<std::string> utf8StringTrimmed(const platform::Data& data) {
  // Empty data and invalid UTF-8 both give nullopt, whereas data holding only white space passes
  // this test and reaches the trimming.
  if (data.empty() || !platform::utf8::isValid(data.asStringView())) return std::nullopt;
  return trimmingWhitespacesAndNewlines(data.asStringView());
}

namespace JSONSerialization {

boost::json::value jsonObject(std::string_view text, platform::JSONSerialization::ReadingOptions options) {
  return platform::JSONSerialization::jsonObject(text, options);
}

std::string string(const boost::json::value& object, platform::JSONSerialization::WritingOptions options) {
  auto text = platform::JSONSerialization::string(object, options);
  if (!platform::utf8::isValid(text)) {
    // Invalid output is reported as a Cocoa domain error with code 1.
    throw platform::Error(std::string(platform::NSCocoaErrorDomain), 1,
                          {{std::string(platform::NSLocalizedDescriptionKey), std::string("Invalid JSON data")}});
  }
  return text;
}

}  // namespace JSONSerialization
}  // namespace pelmora
