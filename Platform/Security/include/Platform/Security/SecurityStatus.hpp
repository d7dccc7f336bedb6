#pragma once
// Status codes of the security framework and the texts the system gives for
// them. A status is a signed 32-bit number: 0 is success, the codes of the
// security services are negative, and the positive codes up to the C
// library's last error number are the operating system's error numbers.

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

using OSStatus = std::int32_t;

inline constexpr OSStatus errSecSuccess = 0;
inline constexpr OSStatus errSecUnimplemented = -4;
inline constexpr OSStatus errSecIO = -36;
inline constexpr OSStatus errSecParam = -50;
inline constexpr OSStatus errSecAllocate = -108;
inline constexpr OSStatus errSecUserCanceled = -128;
inline constexpr OSStatus errSecInternalComponent = -2070;
inline constexpr OSStatus errSecNotAvailable = -25291;
inline constexpr OSStatus errSecAuthFailed = -25293;
inline constexpr OSStatus errSecDuplicateItem = -25299;
inline constexpr OSStatus errSecItemNotFound = -25300;
inline constexpr OSStatus errSecNoDefaultKeychain = -25307;
inline constexpr OSStatus errSecInteractionNotAllowed = -25308;
inline constexpr OSStatus errSecDecode = -26275;
inline constexpr OSStatus errSecMissingEntitlement = -34018;

/// The system's text for `status`, in English whatever the process locale;
/// absent for a status the system does not know.
std::optional<std::string> securityErrorMessage(OSStatus status);

}  // namespace platform
