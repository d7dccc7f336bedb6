/*
 * Turns a status code into an English sentence. A fixed table is searched first; positive numbers
 * it does not list are then tried as error numbers of the operating system. What neither knows
 * gives nothing, so callers need a text of their own for that case.
 */
#include "Platform/Security/SecurityStatus.hpp"

#include <string.h>

#include <array>
#include <utility>

#include "Platform/Security/CodeIdentity.hpp"
#include "Platform/Security/SignedCode.hpp"
#include "Platform/Text/ErrorNumberText.hpp"

namespace platform {
namespace {

// The size must follow the rows: one row too many does not compile, while a size set too high adds
// rows of code 0 with a null text. A code without a row, such as errSecCSNoSuchCode, goes on to
// the error number test.
constexpr std::array<std::pair<OSStatus, const char*>, 29> securityTexts{{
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
    // Code and its signature.
    {errSecCSObjectRequired, "A code object is required."},
    {errSecCSInvalidFlags, "The flags are not valid for this call."},
    {errSecCSStaticCodeNotFound, "The code cannot be found or read on disk."},
    {errSecCSReqInvalid, "The code requirement is not valid."},
    {errSecCSTrustSettingsInvalid, "The code-signing trust settings are missing or invalid."},
    {errSecCSUnsigned, "The code is not signed."},
    {errSecCSSignatureFailed, "The code's signature is invalid."},
    {errSecCSManifestInvalid, "The code's signed manifest is invalid."},
    {errSecCSBadResource, "An item of the code is missing, added or modified."},
    {errSecCSInvalidSymlink, "A symbolic link of the code leads outside it."},
    {errSecCSChainNotTrusted, "The code's signing certificate does not chain to a trusted anchor."},
    {errSecCSLeafNotForCodeSigning, "The code's signing certificate is not for code signing."},
    {errSecCSTeamMismatch, "The code is signed by another team."},
    {errSecCSIdentifierMismatch, "The code is signed under another identifier."},
}};

}  // namespace

std::optional<std::string> securityErrorMessage(OSStatus status) {
  // The first match wins, and the table comes before the error numbers, so a row decides even
  // where its code is positive.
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
