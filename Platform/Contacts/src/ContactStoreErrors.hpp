#pragma once
// The contact store's own failures, as `platform::Error`s of
// `contactStoreErrorDomain` with a localized description.

#include <string>

#include "Platform/Contacts/ContactStore.hpp"

namespace platform::contacts {

[[noreturn]] void throwContactStoreError(ContactStoreErrorCode code, std::string description);

}  // namespace platform::contacts
