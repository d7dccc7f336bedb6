/*
 * Routes generic password calls through one replaceable store. `current()` and `install()` work on
 * the same `InstalledBackend` slot, which is typed with both the interface and the Secret Service
 * implementation. The implementation's methods hold no state of their own: they pass their
 * arguments on to the static `GenericPasswordItems` functions and hand the `OSStatus` back
 * unchanged, so the rules for items live there.
 */
#include "Platform/Keychain/GenericPasswordStore.hpp"

#include <utility>

#include "Platform/InstalledBackend.hpp"
#include "Platform/Keychain/GenericPasswordItems.hpp"

namespace platform {

namespace {
using GenericPasswordStoreSlot = InstalledBackend<GenericPasswordStore, SecretServiceGenericPasswordStore>;
}  // namespace

std::shared_ptr<GenericPasswordStore> GenericPasswordStore::current() { return GenericPasswordStoreSlot::current(); }

void GenericPasswordStore::install(std::shared_ptr<GenericPasswordStore> store) {
  GenericPasswordStoreSlot::install(std::move(store));
}

OSStatus SecretServiceGenericPasswordStore::copyData(std::string_view service, std::string_view account,
                                                     std::optional<SecretBytes>& data) {
  return GenericPasswordItems::copyData(service, account, data);
}

OSStatus SecretServiceGenericPasswordStore::addItem(std::string_view service, std::string_view account,
                                                    std::span<const std::uint8_t> data) {
  return GenericPasswordItems::addItem(service, account, data);
}

OSStatus SecretServiceGenericPasswordStore::updateItem(std::string_view service, std::string_view account,
                                                       std::span<const std::uint8_t> data) {
  return GenericPasswordItems::updateItem(service, account, data);
}

// Success does not by itself mean that `data` was written. When the item holds other bytes than
// `expected`, those bytes stay and come back in `stored`, so a caller must look at `stored` to
// learn which value won.
OSStatus SecretServiceGenericPasswordStore::replaceData(std::string_view service, std::string_view account,
                                                        std::span<const std::uint8_t> expected,
                                                        std::span<const std::uint8_t> data,
                                                        std::optional<SecretBytes>& stored) {
  return GenericPasswordItems::replaceData(service, account, expected, data, stored);
}

OSStatus SecretServiceGenericPasswordStore::deleteItem(std::string_view service, std::string_view account) {
  return GenericPasswordItems::deleteItem(service, account);
}

}  // namespace platform
