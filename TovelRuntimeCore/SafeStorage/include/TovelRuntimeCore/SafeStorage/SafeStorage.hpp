#pragma once
// Safe storage: one 256-bit key per app (the app key) with which the app
// encrypts and decrypts strings; the app keeps the ciphertexts itself.
//
// The main application keeps its app key in the keychain item of the
// service named by its bundle identifier (else its display name) and the
// account "safe_storage_key". Every other app keeps it wrapped in the state
// file "state/core.bin" of its data folder (129 bytes):
//
//   offset  length  field
//        0       4  magic D9 2E 4A 71
//        4       1  version 1
//        5      32  install salt (the HKDF salt)
//       37      32  local seed XOR the mask
//       69      60  the app key sealed with AES-GCM, combined form
//
// The wrapping key is HKDF-SHA256 of the local seed with the install salt
// and the info "<label><app identifier>". The mask and the label are fixed
// values of this file format, not secrets: the file is protected by its
// owner and modes (folder 0700, file 0600), not by them.
//
// Processes share the file: a key load that finds no cached key runs under
// an exclusive lock of "state/core.lock" and looks at the file again inside
// it; a new file is written durably and never over another one, so the
// first process to write wins and the others read its key. An unreadable
// file is repaired from a remaining keychain item only after it has been
// renamed "core.bin.damaged-<UTC time>" and kept beside the new one.
//
// Everything here reads `SafeStorage::environment()` when it runs, on the
// safe-storage worker (SafeStorageWorker.hpp). Key material lives in
// `platform::SecretBytes` and never reaches a log line or an error text.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Security/SecretBytes.hpp"
#include "TovelRuntimeCore/AppModel/TovelAppPaths.hpp"

namespace tovel {

/// How safe storage reaches the app's identity, its folders and the
/// keychain; the live value asks the running process, tests install their own.
struct SafeStorageEnvironment {
  std::function<TovelAppKind()> runtimeKind;
  std::function<std::optional<std::string>()> bundleIdentifier;
  std::function<std::string()> localizedDisplayName;
  std::function<std::filesystem::path()> stateRoot;
  std::function<std::filesystem::path()> writableRoot;
  std::function<std::string()> canonicalAppIdentifier;
  /// The item of the service's account "safe_storage_key"; nothing when
  /// there is none; other failures are thrown as they come.
  std::function<std::optional<platform::SecretBytes>(const std::string& service)> readKeychainItem;
  /// Adds the item unless one exists; the data now stored either way.
  std::function<platform::SecretBytes(const std::string& service, const platform::SecretBytes& data)>
      getOrCreateKeychainItem;
  /// Removes the item; a missing one is no error.
  std::function<void(const std::string& service)> deleteKeychainItem;

  /// The running app's: its app paths, main bundle and keychain.
  static SafeStorageEnvironment live();
};

class SafeStorage {
 public:
  SafeStorage() = delete;

  static constexpr std::string_view keychainAccount = "safe_storage_key";
  static constexpr std::string_view usePlainTextDefaultsKey = "tovel.safeStorage.usePlainText";
  static constexpr std::string_view keyNotFoundMessage = "SafeStorage encryption key was not found";
  /// The domain of the keychain's status codes.
  static constexpr std::string_view osStatusErrorDomain = "NSOSStatusErrorDomain";
  static constexpr std::int32_t itemNotFoundStatus = -25300;
  static constexpr std::size_t appKeySize = 32;
  static constexpr std::size_t stateFileSize = 129;

  // The environment. The live one is installed on first use; reads and
  // replacements belong on the worker, and a replacement made elsewhere is
  // handed to the worker and waited for.
  static const SafeStorageEnvironment& environment();
  static void setEnvironment(SafeStorageEnvironment environment);
  /// Runs `perform` with `environment` installed and the key cache empty;
  /// the earlier environment and cache come back afterwards, also when
  /// `perform` throws. Not to be called on the worker while it waits.
  template <class Perform>
  static auto withEnvironment(SafeStorageEnvironment environment, Perform&& perform) {
    EnvironmentScope scope(std::move(environment));
    return std::forward<Perform>(perform)();
  }

  /// `count` bytes of the secure random source; an `OSError` carrying its
  /// status ("Could not generate secure random data") when it fails.
  static platform::SecretBytes randomData(std::size_t count);

  /// The bundle identifier, else the display name.
  static std::string keyServiceName();
  /// "keychain" for the main application, else "file".
  static std::string backendName();
  /// "keychain:<service>" or "file:<app identifier>:<state file path>".
  static std::string encryptionCacheKey();
  /// "state/core.bin" in the state root.
  static std::filesystem::path stateFilePath();

  /// The main application's key from its keychain item, made when missing
  /// and `createIfMissing` (else the "not found" error of the keychain's domain).
  static platform::SecretBytes keychainEncryptionKey(bool createIfMissing);
  /// Every other app's key from its state file, migrated or repaired from
  /// the earlier places, made when missing and `createIfMissing` (else
  /// `SafeStorageError::encryptionKeyNotFound`).
  static platform::SecretBytes fileEncryptionKey(bool createIfMissing);
  /// The app key of the app's backend, from the process's cache when it
  /// holds the key of the current cache key. On the worker.
  static platform::SecretBytes encryptionKey(bool createIfMissing);
  /// Whether the error only says that no key exists yet.
  static bool isMissingKeyError(const std::exception_ptr& error);

  /// The state file's three variable fields.
  struct StoredRecord {
    /// Throws `executionFailed` "Invalid file-backed safe storage state"
    /// unless the fields are 32, 32 and 60 bytes long.
    StoredRecord(platform::SecretBytes installSalt, platform::SecretBytes maskedLocalSeed,
                 platform::SecretBytes wrappedAppKeyCombined);
    platform::SecretBytes installSalt;
    platform::SecretBytes maskedLocalSeed;
    platform::SecretBytes wrappedAppKeyCombined;
  };
  static StoredRecord parseStoredRecord(std::span<const std::uint8_t> data);
  static platform::SecretBytes serializedStateData(const StoredRecord& record);
  static platform::SecretBytes unwrapAppKey(const StoredRecord& record);

  /// The scope `withEnvironment` runs in: installs the environment with an
  /// empty cache, and puts the earlier ones back when it ends.
  class EnvironmentScope {
   public:
    explicit EnvironmentScope(SafeStorageEnvironment environment);
    ~EnvironmentScope();
    EnvironmentScope(const EnvironmentScope&) = delete;
    EnvironmentScope& operator=(const EnvironmentScope&) = delete;

   private:
    struct Saved;
    std::unique_ptr<Saved> saved_;
  };
};

}  // namespace tovel
