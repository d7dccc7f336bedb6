/*
 * Supplies the live dependencies of safe storage: application paths, bundle identity and random
 * bytes come from real sources, while the three keychain operations throw an OSError saying that
 * no keychain is available. Reading throws instead of returning an empty optional, so a missing
 * keychain cannot be mistaken for a missing item.
 */
#include <openssl/rand.h>

#include "PelmoraFoundation/Bundle/BundleIdentity.hpp"
#include "PelmoraMacOSUtils/OSError.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "SafeStorageInternal.hpp"
#include "TovelRuntimeCore/SafeStorage/SafeStorage.hpp"

namespace tovel {

namespace {

/// The keychain's status for "no keychain is available".
constexpr std::int32_t keychainNotAvailableStatus = -25291;

// Being noreturn lets the lambdas below declare a result type without returning a value.
[[noreturn]] void throwNoKeychain() { throw pelmora::OSError(keychainNotAvailableStatus, "No keychain is available"); }

}  // namespace

std::int32_t safestorage::fillRandom(std::uint8_t* buffer, std::size_t count) {
  if (count == 0) return 0;
  // RAND_bytes reports success only with 1; this function turns that into 0 and anything else into
  // -1, after which the buffer must not be used as random data.
  return RAND_bytes(buffer, static_cast<int>(count)) == 1 ? 0 : -1;
}

SafeStorageEnvironment SafeStorageEnvironment::live() {
  SafeStorageEnvironment environment;
  // The lambdas query their source at each call, so building the environment reads no path or
  // bundle.
  environment.runtimeKind = [] { return TovelAppPaths::kind(); };
  environment.bundleIdentifier = [] { return platform::Bundle::main()->bundleIdentifier(); };
  environment.localizedDisplayName = [] { return pelmora::bundleName(*platform::Bundle::main()); };
  environment.stateRoot = [] { return TovelAppPaths::userDataRoot(); };
  environment.writableRoot = [] { return TovelAppPaths::writableRoot(); };
  environment.canonicalAppIdentifier = [] { return TovelAppPaths::canonicalAppIdentifier(); };
  environment.readKeychainItem = [](const std::string&) -> std::optional<platform::SecretBytes> { throwNoKeychain(); };
  environment.getOrCreateKeychainItem = [](const std::string&, const platform::SecretBytes&) -> platform::SecretBytes {
    throwNoKeychain();
  };
  environment.deleteKeychainItem = [](const std::string&) { throwNoKeychain(); };
  return environment;
}

}  // namespace tovel
