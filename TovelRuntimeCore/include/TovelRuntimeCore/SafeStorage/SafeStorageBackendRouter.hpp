#pragma once
// Runs the backend's safe-storage native calls on the safe-storage worker, a
// serial queue of its own, instead of on the main actor. The five operations
// are installed by the safe-storage subsystem; a name without an installed
// operation fails with `SafeStorageError` ("Tovel.SafeStorage").

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Values/Error.hpp"

namespace tovel {

/// A failure of safe storage, in the error domain "Tovel.SafeStorage".
class SafeStorageError : public std::exception, public platform::BridgeableError {
 public:
  static constexpr std::string_view errorDomainName = "Tovel.SafeStorage";
  /// The code of `unavailable`.
  static constexpr std::int64_t unavailableCode = 1;

  SafeStorageError(std::int64_t code, std::string message) : code_(code), message_(std::move(message)) {}
  /// No operation is installed for `methodName`.
  static SafeStorageError unavailable(std::string_view methodName);

  std::int64_t code() const noexcept { return code_; }
  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

  std::string errorDomain() const override { return std::string(errorDomainName); }
  std::int64_t errorCode() const override { return code_; }
  platform::UserInfo errorUserInfo() const override;

 private:
  std::int64_t code_;
  std::string message_;
};

class SafeStorageBackendRouter {
 public:
  /// One safe-storage operation: takes the call's parameters (JSON bytes of
  /// an object or array, absent when there are none) and returns the JSON
  /// bytes of an object, or throws. It runs on the worker and may block.
  using Operation = std::function<std::string(const std::optional<std::string>& paramsData)>;

  SafeStorageBackendRouter() = delete;

  /// True exactly for "safeStorage.isEncryptionAvailable",
  /// "safeStorage.encryptString", "safeStorage.decryptString",
  /// "safeStorage.setUsePlainTextEncryption" and
  /// "safeStorage.getSelectedStorageBackend".
  static bool handles(std::string_view methodName);

  /// Runs the operation of `methodName` on the worker and returns its JSON
  /// bytes; the caller continues on its own executor. Throws the operation's
  /// error, or `SafeStorageError::unavailable` when none is installed.
  static platform::Async<std::string> execute(std::string methodName, std::optional<std::string> paramsData);

  /// Installs (or, with an empty operation, removes) the operation of one of
  /// the five names; other names are ignored. Callable from any thread.
  static void installOperation(std::string_view methodName, Operation operation);

  /// The safe-storage worker.
  static const platform::DispatchQueue& worker();
};

}  // namespace tovel
