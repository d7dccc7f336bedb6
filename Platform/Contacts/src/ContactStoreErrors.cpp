/*
 * Wraps a store error code and its text in a platform::Error, the text as localized description,
 * so callers catch one type.
 */
#include "ContactStoreErrors.hpp"

#include <utility>

#include "Platform/Values/Error.hpp"

namespace platform::contacts {

void throwContactStoreError(ContactStoreErrorCode code, std::string description) {
  throw platform::Error(std::string(contactStoreErrorDomain), static_cast<int>(code),
                        platform::UserInfo{{std::string(platform::NSLocalizedDescriptionKey), std::move(description)}});
}

}  // namespace platform::contacts
