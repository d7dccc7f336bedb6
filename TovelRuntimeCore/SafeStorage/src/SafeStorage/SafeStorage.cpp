/*
 * Finds the key that safe storage works with and holds the environment that decides where it comes
 * from. encryptionKey names the current backend and place with encryptionCacheKey, answers from
 * the cache on a match, and otherwise loads from the keychain for the main app or from the state
 * file for other kinds, then caches the result. Environment and cache sit in one shared state that
 * has no lock here. Replacing the environment goes through onWorker, while the other methods touch
 * the state directly and so must already run on the worker.
 */
#include "TovelRuntimeCore/SafeStorage/SafeStorage.hpp"

#include <string>
#include <utility>

#include "PelmoraMacOSUtils/OSError.hpp"
#include "Platform/Values/Error.hpp"
#include "SafeStorageInternal.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/SafeStorage/SafeStorageError.hpp"
#include "TovelRuntimeCore/SafeStorage/SafeStorageWorker.hpp"

namespace tovel {

namespace safestorage {

// The state is allocated once and not freed, so code that runs during process exit can still reach
// it.
SharedState& sharedState() {
  static SharedState* state = new SharedState();
  return *state;
}

}  // namespace safestorage

using safestorage::durationSince;
using safestorage::logDomain;
using safestorage::sharedState;
using safestorage::uptimeNow;

namespace {

/// Runs `body` on the worker: at once when already there, else waiting for it.
template <class Body>
void onWorker(Body&& body) {
  const platform::DispatchQueue& queue = SafeStorageWorker::shared().queue();
  // A serial queue that waits for itself would hang, so a caller already on the worker runs the
  // body directly.
  if (queue.isCurrent()) {
    body();
  } else {
    queue.sync([&] { body(); });
  }
}

}  // namespace

const SafeStorageEnvironment& SafeStorage::environment() {
  auto& state = sharedState();
  // The live environment is built at first use, also after a scope has put back an empty one. The
  // returned reference points into the shared state, so it must not be kept across a change of
  // environment.
  if (!state.environment) state.environment = SafeStorageEnvironment::live();
  return *state.environment;
}

void SafeStorage::setEnvironment(SafeStorageEnvironment environment) {
  // The cached key is left in place; encryptionKey compares cache keys, so an environment that
  // leads to another service or file misses it.
  onWorker([&] { sharedState().environment = std::move(environment); });
}

// Both are optional because a scope may begin before an environment or a key was loaded, and that
// empty state is put back as it was.
struct SafeStorage::EnvironmentScope::Saved {
  std::optional<SafeStorageEnvironment> environment;
  std::optional<safestorage::CachedSafeStorageEncryptionKey> cache;
};

SafeStorage::EnvironmentScope::EnvironmentScope(SafeStorageEnvironment environment)
    : saved_(std::make_unique<Saved>()) {
  onWorker([&] {
    auto& state = sharedState();
    saved_->environment = std::exchange(state.environment, std::move(environment));
    // The cache is emptied too, because the new environment could yield the same cache key and
    // would then be given the outer key.
    saved_->cache = std::exchange(state.cache, std::nullopt);
  });
}

// Puts back what the constructor took, dropping a key cached meanwhile. Nested scopes must end in
// reverse order, or an inner scope would bring back the environment of an outer one that is
// already gone.
SafeStorage::EnvironmentScope::~EnvironmentScope() {
  onWorker([&] {
    auto& state = sharedState();
    state.cache = std::move(saved_->cache);
    state.environment = std::move(saved_->environment);
  });
}

platform::SecretBytes SafeStorage::randomData(std::size_t count) {
  platform::SecretBytes bytes(count);
  const std::int32_t status = safestorage::fillRandom(bytes.data(), bytes.size());
  // A failed draw throws, so partly filled bytes do not reach a caller as a key.
  if (status != 0) throw pelmora::OSError(status, "Could not generate secure random data");
  return bytes;
}

std::string SafeStorage::keyServiceName() {
  const auto& environment = SafeStorage::environment();
  // The result names the keychain item, so a changed identifier or display name looks for a
  // different item.
  if (auto identifier = environment.bundleIdentifier()) return std::move(*identifier);
  return environment.localizedDisplayName();
}

std::string SafeStorage::backendName() {
  return environment().runtimeKind() == TovelAppKind::mainApp ? "keychain" : "file";
}

std::filesystem::path SafeStorage::stateFilePath() { return environment().stateRoot() / "state" / "core.bin"; }

std::string SafeStorage::encryptionCacheKey() {
  if (environment().runtimeKind() == TovelAppKind::mainApp) return "keychain:" + keyServiceName();
  // The identifier is part of the name because the file's wrapping key is derived from it: the
  // same path under another identifier must not hit the cache.
  return "file:" + environment().canonicalAppIdentifier() + ":" + stateFilePath().string();
}

platform::SecretBytes SafeStorage::keychainEncryptionKey(bool createIfMissing) {
  const std::string service = keyServiceName();
  const double readStart = uptimeNow();
  std::optional<platform::SecretBytes> item;
  try {
    item = environment().readKeychainItem(service);
  } catch (...) {
    // A failed read is not the same as an absent item: it is rethrown, so no new key is drawn
    // while an existing one may merely be unreadable.
    pelmora::logger::error(logDomain, "SafeStorage keychain read failed",
                           {.underlying = pelmora::AnyError::current(), .event = [&](pelmora::Log::MessageEvent& event) {
                              event.metadata["service"] = service;
                              event.metadata["duration_ms"] = durationSince(readStart);
                            }});
    throw;
  }
  // The stored bytes are the key, whatever their length: a length AES-GCM
  // refuses fails when the key is used.
  if (item) return std::move(*item);
  // This error has the domain and code that isMissingKeyError looks for, so encryptionKey passes
  // it on without an error line.
  if (!createIfMissing) {
    platform::UserInfo info;
    info.set(std::string(platform::NSLocalizedDescriptionKey), std::string(keyNotFoundMessage));
    throw platform::Error(std::string(osStatusErrorDomain), itemNotFoundStatus, std::move(info));
  }
  const platform::SecretBytes drawn = randomData(appKeySize);
  const double createStart = uptimeNow();
  try {
    // Where another process added the item first, its bytes come back and
    // the drawn ones are dropped (and overwritten when `drawn` goes).
    return environment().getOrCreateKeychainItem(service, drawn);
  } catch (...) {
    pelmora::logger::error(logDomain, "SafeStorage keychain create failed",
                           {.underlying = pelmora::AnyError::current(), .event = [&](pelmora::Log::MessageEvent& event) {
                              event.metadata["service"] = service;
                              event.metadata["duration_ms"] = durationSince(createStart);
                            }});
    throw;
  }
}

// Rethrows the error to learn its type. The file backend reports a missing key as SafeStorageError
// and the keychain backend as a platform error. The pointer must hold an exception.
bool SafeStorage::isMissingKeyError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const SafeStorageError& safeStorageError) {
    return safeStorageError.errorCase() == SafeStorageError::Case::encryptionKeyNotFound;
  } catch (const platform::Error& record) {
    return record.domain() == osStatusErrorDomain && record.code() == itemNotFoundStatus;
  } catch (...) {
    return false;
  }
}

platform::SecretBytes SafeStorage::encryptionKey(bool createIfMissing) {
  auto& state = sharedState();
  const std::string cacheKey = encryptionCacheKey();
  // A hit returns the key whatever createIfMissing says, since nothing has to be made.
  if (state.cache && state.cache->cacheKey == cacheKey) return state.cache->key;
  const double start = uptimeNow();
  const bool keychain = environment().runtimeKind() == TovelAppKind::mainApp;
  try {
    platform::SecretBytes key = keychain ? keychainEncryptionKey(createIfMissing) : fileEncryptionKey(createIfMissing);
    // Reached on success alone, so a failed load is tried again at the next call.
    state.cache = safestorage::CachedSafeStorageEncryptionKey{cacheKey, key};
    return key;
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    if (!isMissingKeyError(error)) {
      pelmora::logger::error(logDomain, "SafeStorage encryption key load failed",
                             {.underlying = pelmora::AnyError::fromException(error),
                              .event = [&](pelmora::Log::MessageEvent& event) {
                                event.metadata["backend"] = std::string(keychain ? "keychain" : "file");
                                event.metadata["duration_ms"] = durationSince(start);
                              }});
    }
    throw;
  }
}

}  // namespace tovel
