#pragma once
// Errors as log metadata: the metadata form of any error, and the
// conversions of the error kinds that are metadata values themselves (the
// platform error record, the coding errors, and every own error).
//
// Error graphs are converted with the same depth limit as nested metadata;
// an error reached again below itself is written as "<depth limit>".

#include "PelmoraLog/Error/AnyError.hpp"
#include "PelmoraLog/Error/PelmoraError.hpp"
#include "PelmoraLog/Log/Metadata.hpp"
#include "Platform/Coding/CodingError.hpp"
#include "Platform/Values/Error.hpp"

namespace platform {
class CancellationError;
}

namespace pelmora {

/// The metadata form of any error: an own error's own dictionary, else the
/// platform record's form (below). Never throws.
platform::CFTypeRef serializeErrorForLogMetadata(const AnyError& error, bool redact);

namespace Log {

/// "Domain", "Code", "Description", then "Reason" and "Recovery" when the
/// record has them, and "User Info" with the user-info entries that have a
/// metadata form (file paths and URLs, redacted when asked; the string
/// encoding's name; underlying errors; values that are metadata values).
platform::CFDictionaryRef serializeForLogMetadata(const platform::Error& error, bool redact);
platform::CFDictionaryRef serializeForLogMetadata(const platform::DecodingError& error, bool redact);
platform::CFDictionaryRef serializeForLogMetadata(const platform::EncodingError& error, bool redact);

/// The text "Asynchronous task was cancelled".
platform::CFStringRef serializeForLogMetadata(const platform::CancellationError& error, bool redact);

template <>
struct MetadataConversion<platform::CancellationError> {
  static platform::CFTypeRef serialize(const platform::CancellationError& e, bool redact) {
    return serializeForLogMetadata(e, redact);
  }
};
template <>
struct MetadataConversion<AnyError> {
  static platform::CFTypeRef serialize(const AnyError& e, bool redact) { return serializeErrorForLogMetadata(e, redact); }
};
template <>
struct MetadataConversion<platform::Error> {
  static platform::CFTypeRef serialize(const platform::Error& e, bool redact) { return serializeForLogMetadata(e, redact); }
};
template <>
struct MetadataConversion<platform::DecodingError> {
  static platform::CFTypeRef serialize(const platform::DecodingError& e, bool redact) {
    return serializeForLogMetadata(e, redact);
  }
};
template <>
struct MetadataConversion<platform::EncodingError> {
  static platform::CFTypeRef serialize(const platform::EncodingError& e, bool redact) {
    return serializeForLogMetadata(e, redact);
  }
};

}  // namespace Log

}  // namespace pelmora
