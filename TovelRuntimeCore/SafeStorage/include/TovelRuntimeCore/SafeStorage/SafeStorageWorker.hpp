#pragma once
// The one serial worker of safe storage: key loading and creation, the key
// cache, encryption, decryption, the environment and the plain-text flag
// are all used on it, one call at a time, so two callers of one process
// never make two keys. Its calls may block (keychain, disk). The awaitable
// entries hop onto it and the caller continues on its own executor.
//
// A ciphertext is the AES-GCM combined form under the app key (12-byte
// nonce, ciphertext as long as the UTF-8 text, 16-byte tag), no additional
// data. With the user default "tovel.safeStorage.usePlainText" set, strings
// are "encrypted" to their UTF-8 bytes and read back as such.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"

namespace tovel {

class SafeStorageWorker {
 public:
  static SafeStorageWorker& shared();
  const platform::DispatchQueue& queue() const noexcept { return queue_; }

  // On the worker.

  /// The ciphertext of `text` (its UTF-8 bytes in plain-text mode); makes
  /// the key when there is none.
  std::vector<std::uint8_t> encryptString(std::string_view text);
  /// The text of a ciphertext; an empty input is the empty text. Never
  /// makes a key.
  std::string decryptString(std::span<const std::uint8_t> data);
  /// Whether the plain-text flag is set.
  bool usesPlainText() const;

  // Awaitable, from any executor other than the worker.

  /// `encryptString` and `decryptString`, each failure logged with the
  /// operation's name ("encryptString", "decryptString").
  platform::Async<std::vector<std::uint8_t>> encrypt(std::string text);
  platform::Async<std::string> decrypt(std::vector<std::uint8_t> data);
  /// Loads or makes the key; false (after the key's log line) when that fails.
  platform::Async<bool> loadOrCreateKey();
  /// Writes the plain-text flag.
  platform::Async<void> setUsePlainText(bool usePlainText);
  /// "keychain" or "file".
  platform::Async<std::string> selectedBackendName();

 private:
  SafeStorageWorker();
  platform::DispatchQueue queue_;
};

}  // namespace tovel
