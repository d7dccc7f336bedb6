#include "Platform/Security/SecurityStatus.hpp"

#include <string.h>

#include <array>
#include <utility>

#include "Platform/Text/ErrorNumberText.hpp"

namespace platform {
namespace {

constexpr std::array<std::pair<OSStatus, const char*>, 15> securityTexts{{
    {errSecSuccess, "No error."},
    {errSecUnimplemented, "Function or operation not implemented."},
    {errSecIO, "I/O error."},
    {errSecParam, "One or more parameters passed to a function were not valid."},
    {errSecAllocate, "Failed to allocate memory."},
    {errSecUserCanceled, "User canceled the operation."},
    {errSecInternalComponent, "An internal component failed."},
    {errSecNotAvailable, "No keychain is available. You may need to restart your computer."},
    {errSecAuthFailed, "The user name or passphrase you entered is not correct."},
    {errSecDuplicateItem, "The specified item already exists in the keychain."},
    {errSecItemNotFound, "The specified item could not be found in the keychain."},
    {errSecNoDefaultKeychain, "A default keychain could not be found."},
    {errSecInteractionNotAllowed, "User interaction is not allowed."},
    {errSecDecode, "Unable to decode the provided data."},
    {errSecMissingEntitlement, "A required entitlement isn't present."},
}};

}  // namespace

std::optional<std::string> securityErrorMessage(OSStatus status) {
  for (const auto& [code, text] : securityTexts) {
    if (code == status) return std::string(text);
  }
  if (status > 0) {
    // The operating system's error numbers; null for a number the C library
    // does not know.
    if (strerrordesc_np(status) != nullptr) return errorNumberText(status);
  }
  return std::nullopt;
}

}  // namespace platform
