/*
 * Builds the environment that ties key lookup to the running process: the app's paths and bundle,
 * the system keychain and the secure random source. Each member is a callable that asks its source
 * when it is called, so building the environment reads nothing. The three keychain callables
 * address one item, found by the service they are given and a fixed account.
 */
#include "PelmoraFoundation/Bundle/BundleIdentity.hpp"
#include "PelmoraMacOSUtils/OSError.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "SafeStorageInternal.hpp"
#include "TovelRuntimeCore/Keychain/Keychain.hpp"
#include "TovelRuntimeCore/SafeStorage/SafeStorage.hpp"

namespace tovel {

std::int32_t safestorage::fillRandom(std::uint8_t* buffer, std::size_t count) {
  return fillSecureRandomBytes(buffer, count);
}

SafeStorageEnvironment SafeStorageEnvironment::live() {
  SafeStorageEnvironment environment;
  environment.runtimeKind = [] { return TovelAppPaths::kind(); };
  environment.bundleIdentifier = [] { return platform::Bundle::main()->bundleIdentifier(); };
  environment.localizedDisplayName = [] { return pelmora::bundleName(*platform::Bundle::main()); };
  environment.stateRoot = [] { return TovelAppPaths::userDataRoot(); };
  environment.writableRoot = [] { return TovelAppPaths::writableRoot(); };
  environment.canonicalAppIdentifier = [] { return TovelAppPaths::canonicalAppIdentifier(); };
  environment.readKeychainItem = [](const std::string& service) -> std::optional<platform::SecretBytes> {
    try {
      return Keychain(service).readItem(SafeStorage::keychainAccount);
    } catch (const pelmora::OSError& error) {
      // Only a missing item becomes an empty result. Any other status is rethrown, so that a
      // keychain that cannot be read is not taken for one without a key.
      if (error.status() == SafeStorage::itemNotFoundStatus) return std::nullopt;
      throw;
    }
  };
  environment.getOrCreateKeychainItem = [](const std::string& service, const platform::SecretBytes& data) {
    return Keychain(service).getOrCreateItem(data, SafeStorage::keychainAccount);
  };
  environment.deleteKeychainItem = [](const std::string& service) {
    Keychain(service).deleteItem(SafeStorage::keychainAccount);
  };
  return environment;
}

}  // namespace tovel
