#pragma once
// Keychain stores for tests: the Secret Service's items with a store that
// refuses deletions for this process, installed while a scope lives.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "Platform/Keychain/GenericPasswordStore.hpp"

namespace tovel::keychaintesting {

/// The Secret Service's items, except that deleting an item that exists is
/// refused for this process (errSecInvalidOwnerEdit, nothing changed), and,
/// while `failingUpdate` is set, every update answers it.
class RefusingDeletionStore : public platform::SecretServiceGenericPasswordStore {
 public:
  std::optional<platform::OSStatus> failingUpdate;

  platform::OSStatus updateItem(std::string_view service, std::string_view account,
                                std::span<const std::uint8_t> data) override {
    if (failingUpdate) return *failingUpdate;
    return SecretServiceGenericPasswordStore::updateItem(service, account, data);
  }
  platform::OSStatus deleteItem(std::string_view service, std::string_view account) override {
    std::optional<platform::SecretBytes> data;
    const platform::OSStatus found = copyData(service, account, data);
    return found == platform::errSecSuccess ? platform::errSecInvalidOwnerEdit : found;
  }
};

/// Installs a store while it lives; the Secret Service's comes back after.
class InstalledKeychainStore {
 public:
  explicit InstalledKeychainStore(std::shared_ptr<platform::GenericPasswordStore> store) {
    platform::GenericPasswordStore::install(std::move(store));
  }
  ~InstalledKeychainStore() { platform::GenericPasswordStore::install(nullptr); }
  InstalledKeychainStore(const InstalledKeychainStore&) = delete;
  InstalledKeychainStore& operator=(const InstalledKeychainStore&) = delete;
};

}  // namespace tovel::keychaintesting
