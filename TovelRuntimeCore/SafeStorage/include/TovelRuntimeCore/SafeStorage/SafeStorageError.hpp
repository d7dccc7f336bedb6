#pragma once
// The failures of safe storage itself, in the error domain
// "Tovel.SafeStorage". The codes are part of what callers see and do not
// follow the order of the cases:
//
//   authenticationFailed   1  "SafeStorage ciphertext authentication failed"
//   encryptionKeyNotFound  3  "SafeStorage encryption key was not found"
//   invalidCiphertext      2  "SafeStorage ciphertext is invalid"

#include <cstdint>
#include <exception>
#include <string_view>

#include "Platform/Values/Error.hpp"

namespace tovel {

class SafeStorageError : public std::exception, public platform::BridgeableError {
 public:
  enum class Case : std::uint8_t { authenticationFailed, encryptionKeyNotFound, invalidCiphertext };

  static constexpr std::string_view errorDomainName = "Tovel.SafeStorage";

  static SafeStorageError authenticationFailed() { return SafeStorageError(Case::authenticationFailed); }
  static SafeStorageError encryptionKeyNotFound() { return SafeStorageError(Case::encryptionKeyNotFound); }
  static SafeStorageError invalidCiphertext() { return SafeStorageError(Case::invalidCiphertext); }

  Case errorCase() const noexcept { return case_; }
  std::int64_t code() const noexcept;
  std::string_view message() const noexcept;
  const char* what() const noexcept override { return message().data(); }

  std::string errorDomain() const override { return std::string(errorDomainName); }
  std::int64_t errorCode() const override { return code(); }
  platform::UserInfo errorUserInfo() const override;

 private:
  explicit SafeStorageError(Case errorCase) noexcept : case_(errorCase) {}
  Case case_;
};

}  // namespace tovel
