#pragma once
// The ciphers safe storage uses, over OpenSSL 3: AES-GCM with 16-, 24- or
// 32-byte keys in the combined form (12-byte nonce, ciphertext, 16-byte tag;
// no additional data), HKDF with SHA-256, and SHA-256.
//
//   std::vector<std::uint8_t> box = SafeStorageCrypto::seal(key.bytes(), plaintext);
//   platform::SecretBytes opened = SafeStorageCrypto::open(key.bytes(), box);
//
// Failures are `SafeStorageCryptoError`s; none of them carries key or data
// bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <string_view>
#include <vector>

#include "Platform/Security/SecretBytes.hpp"
#include "Platform/Values/Error.hpp"

namespace tovel {

class SafeStorageCryptoError : public std::exception, public platform::BridgeableError {
 public:
  enum class Case : std::uint8_t {
    /// The key is not 16, 24 or 32 bytes long.
    incorrectKeySize = 1,
    /// A combined box shorter than nonce and tag (28 bytes).
    incorrectParameterSize = 2,
    /// The tag does not match: another key, or altered bytes.
    authenticationFailure = 3,
    /// The cipher library itself failed.
    underlyingFailure = 4,
  };
  static constexpr std::string_view errorDomainName = "Tovel.SafeStorage.Crypto";

  explicit SafeStorageCryptoError(Case errorCase) noexcept : case_(errorCase) {}
  Case errorCase() const noexcept { return case_; }
  const char* what() const noexcept override;

  std::string errorDomain() const override { return std::string(errorDomainName); }
  std::int64_t errorCode() const override { return static_cast<std::int64_t>(case_); }
  platform::UserInfo errorUserInfo() const override;

 private:
  Case case_;
};

namespace SafeStorageCrypto {

inline constexpr std::size_t nonceSize = 12;
inline constexpr std::size_t tagSize = 16;
/// The smallest combined box: an empty message.
inline constexpr std::size_t combinedOverhead = nonceSize + tagSize;

/// Seals `plaintext` under `key` with a fresh random nonce; the combined form.
std::vector<std::uint8_t> seal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> plaintext);
/// Opens a combined box; `incorrectParameterSize` for one under 28 bytes,
/// `incorrectKeySize`, `authenticationFailure`.
platform::SecretBytes open(std::span<const std::uint8_t> key, std::span<const std::uint8_t> combined);
/// Throws `incorrectParameterSize` unless `combined` can be a box.
void checkCombinedForm(std::span<const std::uint8_t> combined);

/// HKDF-SHA256 (extract and expand) of `length` bytes.
platform::SecretBytes hkdfSHA256(std::span<const std::uint8_t> inputKeyMaterial, std::span<const std::uint8_t> salt,
                                 std::span<const std::uint8_t> info, std::size_t length);
std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes);

}  // namespace SafeStorageCrypto

}  // namespace tovel
