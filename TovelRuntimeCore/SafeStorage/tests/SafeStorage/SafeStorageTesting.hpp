#pragma once
// Safe storage in tests: an environment over a temporary folder and an
// in-memory keychain, and a way to run steps on the worker.

#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "PelmoraMacOSUtils/OSError.hpp"
#include "Platform/Security/SecretBytes.hpp"
#include "TovelRuntimeCore/SafeStorage/SafeStorage.hpp"
#include "TovelRuntimeCore/SafeStorage/SafeStorageWorker.hpp"

namespace tovel::testing {

/// Keychain items by service, with a count of the items added and an
/// optional failure for every call.
struct MemoryKeychain {
  std::mutex mutex;
  std::map<std::string, platform::SecretBytes> items;
  int added = 0;
  int deleted = 0;
  /// When set, every call throws this status as an `OSError`.
  std::optional<std::int32_t> failingStatus;

  std::optional<platform::SecretBytes> item(const std::string& service) {
    std::lock_guard lock(mutex);
    auto found = items.find(service);
    if (found == items.end()) return std::nullopt;
    return found->second;
  }
  void put(const std::string& service, platform::SecretBytes data) {
    std::lock_guard lock(mutex);
    items[service] = std::move(data);
  }
};

struct MemoryEnvironmentOptions {
  TovelAppKind kind = TovelAppKind::templateHost;
  std::optional<std::string> bundleIdentifier = std::string("app.tovel.test.sample");
  std::string displayName = "Sample";
  std::string appIdentifier = "sample";
  std::filesystem::path stateRoot;
  std::optional<std::filesystem::path> writableRoot;  // the state root when absent
};

/// A template host whose state root is `root`.
inline MemoryEnvironmentOptions appAt(const std::filesystem::path& root, TovelAppKind kind = TovelAppKind::templateHost) {
  MemoryEnvironmentOptions options;
  options.stateRoot = root;
  options.kind = kind;
  return options;
}

inline SafeStorageEnvironment memoryEnvironment(MemoryEnvironmentOptions options,
                                                std::shared_ptr<MemoryKeychain> keychain) {
  SafeStorageEnvironment environment;
  environment.runtimeKind = [kind = options.kind] { return kind; };
  environment.bundleIdentifier = [identifier = options.bundleIdentifier] { return identifier; };
  environment.localizedDisplayName = [name = options.displayName] { return name; };
  environment.stateRoot = [root = options.stateRoot] { return root; };
  environment.writableRoot = [root = options.writableRoot.value_or(options.stateRoot)] { return root; };
  environment.canonicalAppIdentifier = [id = options.appIdentifier] { return id; };
  environment.readKeychainItem = [keychain](const std::string& service) -> std::optional<platform::SecretBytes> {
    if (keychain->failingStatus) throw pelmora::OSError(*keychain->failingStatus, "Cannot read an item from the Keychain");
    return keychain->item(service);
  };
  environment.getOrCreateKeychainItem = [keychain](const std::string& service, const platform::SecretBytes& data) {
    if (keychain->failingStatus) {
      throw pelmora::OSError(*keychain->failingStatus, "Cannot get or create an item in the Keychain");
    }
    std::lock_guard lock(keychain->mutex);
    auto [found, inserted] = keychain->items.emplace(service, data);
    if (inserted) ++keychain->added;
    return found->second;
  };
  environment.deleteKeychainItem = [keychain](const std::string& service) {
    if (keychain->failingStatus) throw pelmora::OSError(*keychain->failingStatus, "Cannot delete an item from the Keychain");
    std::lock_guard lock(keychain->mutex);
    keychain->deleted += static_cast<int>(keychain->items.erase(service));
  };
  return environment;
}

/// Runs `step` on the safe-storage worker and waits; its error is rethrown.
template <class Step>
auto onSafeStorageWorker(Step step) {
  return SafeStorageWorker::shared().queue().sync(std::move(step));
}

/// The error `step` throws on the worker, as a record; fails the test when
/// it throws nothing.
template <class Step>
std::exception_ptr failureOnSafeStorageWorker(Step step) {
  try {
    onSafeStorageWorker(std::move(step));
  } catch (...) {
    return std::current_exception();
  }
  ADD_FAILURE() << "the step did not fail";
  return nullptr;
}

}  // namespace tovel::testing
