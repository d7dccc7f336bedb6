/*
 * Builds the log message and the error for a keyed value of the wrong type; castError wraps the
 * message that castFailure puts together.
 */
#include "PelmoraFoundation/Objects/SafeKeyValueCoding.hpp"

namespace pelmora::kvc_detail {

Log::Message castFailure(std::string_view key, std::string_view expectedType) {
  std::string quotedKey;
  // Leaves room for the two quote characters, so the appends below need no further allocation.
  quotedKey.reserve(key.size() + 2);
  quotedKey += '"';
  quotedKey += key;
  quotedKey += '"';
  return Log::Message(Log::Message::Fragments{
      {"Value for key ", std::nullopt},
      {std::move(quotedKey), std::nullopt},
      {" canot be casted to expected type '", std::nullopt},
      {std::string(expectedType), std::nullopt},
      {"'", std::nullopt},
  });
}

CommonError<Log::Domains::Foundation> castError(std::string_view key, std::string_view expectedType) {
  return CommonError(Log::Domains::foundation, castFailure(key, expectedType), {},
                     Log::SourceCodeLocation("PelmoraFoundation/NSObject+KVO", "safeValue(forKey:)", __LINE__, 0));
}

}  // namespace pelmora::kvc_detail
