#pragma once
// The JSON text rules shared by the JSON serialiser and the JSON coders:
// string escaping, number text and the parser.

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

namespace platform::jsontext {

/// Appends `text` as a quoted JSON string ("/" as "\/", control characters
/// escaped). False, with `out` unspecified, when `text` is not valid UTF-8.
bool appendString(std::string& out, std::string_view text);

/// Appends the shortest text that reads back as `value` ("1", "0.1",
/// "1e+21"). False when `value` is NaN or infinite.
bool appendDouble(std::string& out, double value);

void appendInteger(std::string& out, std::int64_t value);
void appendInteger(std::string& out, std::uint64_t value);

/// The double a float reads as when written in its own shortest text, so
/// 0.1f is written "0.1" rather than "0.10000000149011612".
double widenFloat(float value);

/// Whether `text` is valid UTF-8.
bool isValidUTF8(std::string_view text);

/// Parses a JSON text into a value whose memory comes from `storage` (the
/// default resource when none); throws `JSONSerializationError`.
boost::json::value parse(std::string_view text, bool fragmentsAllowed, boost::json::storage_ptr storage = {});

}  // namespace platform::jsontext
