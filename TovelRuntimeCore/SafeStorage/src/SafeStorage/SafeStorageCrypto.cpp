/*
 * Wraps OpenSSL for the AES-GCM, HKDF and SHA-256 steps of safe storage and turns its failures
 * into SafeStorageCryptoError. seal writes nonce, ciphertext and tag into one buffer, and open
 * takes the same layout apart and returns the text after the tag has been verified. The key's
 * length selects the AES variant in both. The functions share no state: cipher and derivation
 * contexts are made per call and freed by their owners when an error is thrown.
 */
#include "TovelRuntimeCore/SafeStorage/SafeStorageCrypto.hpp"

#include <memory>
#include <string>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

namespace tovel {

namespace {

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const noexcept { EVP_CIPHER_CTX_free(context); }
};
struct KdfFree {
  void operator()(EVP_KDF* kdf) const noexcept { EVP_KDF_free(kdf); }
};
struct KdfContextFree {
  void operator()(EVP_KDF_CTX* context) const noexcept { EVP_KDF_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// Being noreturn, it lets gcmCipher end in its default case without a return value.
[[noreturn]] void failCrypto(SafeStorageCryptoError::Case errorCase) { throw SafeStorageCryptoError(errorCase); }

// Sizes are in bytes, so a 32-byte key selects AES-256. A stored key of another length is refused
// here, when it is used.
const EVP_CIPHER* gcmCipher(std::size_t keySize) {
  switch (keySize) {
    case 16: return EVP_aes_128_gcm();
    case 24: return EVP_aes_192_gcm();
    case 32: return EVP_aes_256_gcm();
    default: failCrypto(SafeStorageCryptoError::Case::incorrectKeySize);
  }
}

CipherContext newCipherContext() {
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context) failCrypto(SafeStorageCryptoError::Case::underlyingFailure);
  return context;
}

// OpenSSL takes lengths as int; a size above 2147483647 would not fit, so it is refused before the
// cast.
int asLength(std::size_t size) {
  if (size > static_cast<std::size_t>(INT32_MAX)) failCrypto(SafeStorageCryptoError::Case::incorrectParameterSize);
  return static_cast<int>(size);
}

}  // namespace

const char* SafeStorageCryptoError::what() const noexcept {
  switch (case_) {
    case Case::incorrectKeySize: return "The key size is not valid for AES-GCM";
    case Case::incorrectParameterSize: return "The sealed box is too short";
    case Case::authenticationFailure: return "The sealed box failed authentication";
    // Leaves the switch for the shared last return, which also serves a value outside the
    // enumeration.
    case Case::underlyingFailure: break;
  }
  return "The cipher library failed";
}

platform::UserInfo SafeStorageCryptoError::errorUserInfo() const {
  platform::UserInfo info;
  info.set(std::string(platform::NSLocalizedDescriptionKey), std::string(what()));
  return info;
}

namespace SafeStorageCrypto {

// Must run before open subtracts the overhead, since the unsigned difference would wrap for a
// shorter input. An input of exactly the overhead passes and stands for an empty message.
void checkCombinedForm(std::span<const std::uint8_t> combined) {
  if (combined.size() < combinedOverhead) failCrypto(SafeStorageCryptoError::Case::incorrectParameterSize);
}

std::vector<std::uint8_t> seal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> plaintext) {
  const EVP_CIPHER* cipher = gcmCipher(key.size());
  // A 32-byte plaintext gives 12 + 32 + 16 = 60 bytes.
  std::vector<std::uint8_t> combined(nonceSize + plaintext.size() + tagSize);
  // The nonce is drawn anew for each call and written straight to the front of the result.
  // Repeating one under the same key would break GCM's secrecy and its authentication.
  if (RAND_bytes(combined.data(), static_cast<int>(nonceSize)) != 1) {
    failCrypto(SafeStorageCryptoError::Case::underlyingFailure);
  }
  CipherContext context = newCipherContext();
  int length = 0;
  // The order is fixed: the tag exists only after the final step. GCM adds no padding, so the
  // ciphertext is as long as the plaintext and the tag follows it directly.
  if (EVP_EncryptInit_ex2(context.get(), cipher, key.data(), combined.data(), nullptr) != 1 ||
      EVP_EncryptUpdate(context.get(), combined.data() + nonceSize, &length, plaintext.data(),
                        asLength(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(context.get(), combined.data() + nonceSize + length, &length) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tagSize),
                          combined.data() + nonceSize + plaintext.size()) != 1) {
    failCrypto(SafeStorageCryptoError::Case::underlyingFailure);
  }
  return combined;
}

platform::SecretBytes open(std::span<const std::uint8_t> key, std::span<const std::uint8_t> combined) {
  checkCombinedForm(combined);
  const EVP_CIPHER* cipher = gcmCipher(key.size());
  // For a 60-byte input this is 60 - 28 = 32.
  const std::size_t bodySize = combined.size() - combinedOverhead;
  // One spare byte: OpenSSL wants a buffer even for an empty message.
  platform::SecretBytes plaintext(bodySize + 1);
  CipherContext context = newCipherContext();
  int length = 0;
  std::array<std::uint8_t, tagSize> tag{};
  // The tag is copied out because OpenSSL takes it through a non-const pointer, while the input is
  // const.
  std::copy(combined.end() - static_cast<std::ptrdiff_t>(tagSize), combined.end(), tag.begin());
  // The tag must be set before the final step, which compares it. The bytes decrypted so far are
  // unverified and stay in this function.
  if (EVP_DecryptInit_ex2(context.get(), cipher, key.data(), combined.data(), nullptr) != 1 ||
      EVP_DecryptUpdate(context.get(), plaintext.data(), &length, combined.data() + nonceSize,
                        asLength(bodySize)) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tagSize), tag.data()) != 1) {
    failCrypto(SafeStorageCryptoError::Case::underlyingFailure);
  }
  int finalLength = 0;
  // A wrong key and altered data both end here, and are told apart from library failures by their
  // own case.
  if (EVP_DecryptFinal_ex(context.get(), plaintext.data() + length, &finalLength) != 1) {
    failCrypto(SafeStorageCryptoError::Case::authenticationFailure);
  }
  // Copies bodySize bytes, which leaves out the spare one.
  return platform::SecretBytes(std::span<const std::uint8_t>(plaintext.data(), bodySize));
}

// Equal inputs give equal output, which is what lets a wrapping key be derived again instead of
// stored.
platform::SecretBytes hkdfSHA256(std::span<const std::uint8_t> inputKeyMaterial, std::span<const std::uint8_t> salt,
                                 std::span<const std::uint8_t> info, std::size_t length) {
  std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr));
  if (!kdf) failCrypto(SafeStorageCryptoError::Case::underlyingFailure);
  std::unique_ptr<EVP_KDF_CTX, KdfContextFree> context(EVP_KDF_CTX_new(kdf.get()));
  if (!context) failCrypto(SafeStorageCryptoError::Case::underlyingFailure);
  char digest[] = "SHA256";
  // OpenSSL takes the buffers as non-const but only reads them.
  auto* keyBytes = const_cast<std::uint8_t*>(inputKeyMaterial.data());
  auto* saltBytes = const_cast<std::uint8_t*>(salt.data());
  auto* infoBytes = const_cast<std::uint8_t*>(info.data());
  // The parameters hold pointers, not copies, so the digest name and the caller's buffers must
  // live until the derivation is done. A zero length for the digest name makes OpenSSL measure the
  // string.
  const OSSL_PARAM parameters[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, keyBytes, inputKeyMaterial.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, saltBytes, salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, infoBytes, info.size()),
      OSSL_PARAM_construct_end(),
  };
  platform::SecretBytes output(length);
  if (EVP_KDF_derive(context.get(), output.data(), output.size(), parameters) != 1) {
    failCrypto(SafeStorageCryptoError::Case::underlyingFailure);
  }
  return output;
}

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    failCrypto(SafeStorageCryptoError::Case::underlyingFailure);
  }
  return digest;
}

}  // namespace SafeStorageCrypto

}  // namespace tovel
