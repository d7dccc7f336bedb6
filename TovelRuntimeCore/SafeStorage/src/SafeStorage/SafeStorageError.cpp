/*
 * Gives each safe storage failure the code, text and user info that callers see. Neither switch
 * has a default, so a compiler can warn when a new case lacks an entry.
 */
#include "TovelRuntimeCore/SafeStorage/SafeStorageError.hpp"

#include <string>

namespace tovel {

std::int64_t SafeStorageError::code() const noexcept {
  switch (case_) {
    case Case::authenticationFailed: return 1;
    case Case::encryptionKeyNotFound: return 3;
    case Case::invalidCiphertext: return 2;
  }
  return 0;
}

// what() hands out this view's data pointer, so the texts must stay nul-terminated literals.
std::string_view SafeStorageError::message() const noexcept {
  switch (case_) {
    case Case::authenticationFailed: return "SafeStorage ciphertext authentication failed";
    case Case::encryptionKeyNotFound: return "SafeStorage encryption key was not found";
    case Case::invalidCiphertext: return "SafeStorage ciphertext is invalid";
  }
  return {};
}

platform::UserInfo SafeStorageError::errorUserInfo() const {
  platform::UserInfo info;
  info.set(std::string(platform::NSLocalizedDescriptionKey), std::string(message()));
  return info;
}

}  // namespace tovel
