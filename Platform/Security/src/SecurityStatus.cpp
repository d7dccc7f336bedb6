#include "Platform/Security/SecurityStatus.hpp"

#include <string.h>

#include <array>
#include <utility>

namespace platform {
namespace {

constexpr std::array<std::pair<OSStatus, const char*>, 11> securityTexts{{
    {errSecSuccess, "No error."},
    {errSecUnimplemented, "Function or operation not implemented."},
    {errSecParam, "One or more parameters passed to a function were not valid."},
    {errSecAllocate, "Failed to allocate memory."},
    {errSecUserCanceled, "User canceled the operation."},
    {errSecAuthFailed, "The user name or passphrase you entered is not correct."},
    {errSecDuplicateItem, "The specified item already exists in the keychain."},
    {errSecItemNotFound, "The specified item could not be found in the keychain."},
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
    // The C library's own English description, which (unlike strerror) does
    // not follow the process locale; null for a number it does not know.
    if (const char* text = strerrordesc_np(status)) return std::string(text);
  }
  return std::nullopt;
}

}  // namespace platform
