// The main application's key in a real keyring (a private Secret Service).

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "Keychain/KeychainTesting.hpp"
#include "PelmoraMacOSUtils/OSError.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "Platform/Keychain/GenericPasswordItems.hpp"
#include "Platform/Values/Error.hpp"
#include "SafeStorageTesting.hpp"
#include "TovelRuntimeCore/Keychain/Keychain.hpp"
#include "TovelTesting/FakeSecretService.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "TovelTesting/Polling.hpp"
#include "TovelTesting/PrivateKeyring.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using platform::testing::PrivateKeyring;
using testing::failureOnSafeStorageWorker;
using testing::onSafeStorageWorker;

/// The main application named `service`, with the live keychain.
SafeStorageEnvironment keyringApp(const std::string& service) {
  // The root need not exist, because the main application keeps its key in the keychain and not in
  // a file.
  testing::MemoryEnvironmentOptions options = testing::appAt("/nonexistent", TovelAppKind::mainApp);
  options.bundleIdentifier = service;
  SafeStorageEnvironment environment = testing::memoryEnvironment(options, std::make_shared<testing::MemoryKeychain>());
  const SafeStorageEnvironment live = SafeStorageEnvironment::live();
  // The paths and names stay those of the in-memory environment. Replacing all three keychain
  // callables together keeps reading, creating and deleting on the same real keyring.
  environment.readKeychainItem = live.readKeychainItem;
  environment.getOrCreateKeychainItem = live.getOrCreateKeychainItem;
  environment.deleteKeychainItem = live.deleteKeychainItem;
  return environment;
}

// Gives each test its own keyring and log capture, so item and record counts start from nothing.
class SafeStorageKeyring : public ::testing::Test {
 protected:
  pelmora::testing::LogCapture logs;
  PrivateKeyring keyring;
};

TEST_F(SafeStorageKeyring, TheMainApplicationsKeyLivesInItsKeychainItem) {
  std::vector<std::uint8_t> box;
  {
    SafeStorage::EnvironmentScope scope(keyringApp("app.tovel.keyring.sample"));
    // No item: decrypting fails with the keychain's "not found" and makes none.
    try {
      // Any data that is not empty will do, because the key is looked up before the ciphertext is
      // checked.
      onSafeStorageWorker([] { return SafeStorageWorker::shared().decryptString(std::vector<std::uint8_t>(40, 1)); });
      ADD_FAILURE() << "no error";
    } catch (const platform::Error& error) {
      EXPECT_EQ(error.domain(), "NSOSStatusErrorDomain");
      EXPECT_EQ(error.code(), -25300);
    }
    EXPECT_TRUE(keyring.itemsOf({{"service", "app.tovel.keyring.sample"}}).empty());

    // The first encryption creates the key. The scope ends right after it, and the cached copy
    // goes with it.
    box = onSafeStorageWorker([] { return SafeStorageWorker::shared().encryptString("kept in the keyring"); });
  }
  const auto items = keyring.itemsOf({{"service", "app.tovel.keyring.sample"}, {"account", "safe_storage_key"}});
  ASSERT_EQ(items.size(), 1u);
  // Reads through Keychain directly, without SafeStorage and its cache, to show what was really
  // stored.
  EXPECT_EQ(Keychain("app.tovel.keyring.sample").readItem("safe_storage_key").size(), 32u);

  // A fresh cache reads the same key back.
  SafeStorage::EnvironmentScope scope(keyringApp("app.tovel.keyring.sample"));
  EXPECT_EQ(onSafeStorageWorker([&] { return SafeStorageWorker::shared().decryptString(box); }), "kept in the keyring");
  // There is still one item, so the second scope found the key and did not add another.
  EXPECT_EQ(keyring.itemsOf({{"service", "app.tovel.keyring.sample"}}).size(), 1u);
}

// Makes a key, has its deletion refused so that a marker is left in the item, and then checks that
// the marker counts as no key and gives way to a new one.
TEST_F(SafeStorageKeyring, AKeyWhoseDeletionWasRefusedIsReplacedByAFreshKey) {
  const std::string service = "app.tovel.keyring.refused";
  // Looks at the secrets in the keyring itself, so it also sees a marker that a read through the
  // keychain reports as not found.
  const auto storedKeys = [&] {
    std::vector<std::string> secrets;
    for (const auto& item : keyring.itemsOf({{"service", service}, {"account", "safe_storage_key"}})) {
      secrets.push_back(item.secret);
    }
    return secrets;
  };
  std::vector<std::uint8_t> box;
  {
    SafeStorage::EnvironmentScope scope(keyringApp(service));
    box = onSafeStorageWorker([] { return SafeStorageWorker::shared().encryptString("first key"); });
    // The keychain refuses to delete the item for this process: the marker stays in it.
    const keychaintesting::InstalledKeychainStore refusing(std::make_shared<keychaintesting::RefusingDeletionStore>());
    onSafeStorageWorker([&] {
      SafeStorage::environment().deleteKeychainItem(service);
      return 0;
    });
  }
  // The marker has overwritten the first key, so that key can no longer be recovered. The checks
  // below mean nothing without the marker, hence the assertion that stops the test.
  ASSERT_EQ(storedKeys(), std::vector<std::string>{"com.pelmora.tovel.deleted"});

  SafeStorage::EnvironmentScope scope(keyringApp(service));
  // The marker is no key: reading finds none, and the box of the deleted key stays shut.
  try {
    // The new scope has no cached key. With the first key still cached, the box would open without
    // the keychain being asked.
    onSafeStorageWorker([&] { return SafeStorageWorker::shared().decryptString(box); });
    ADD_FAILURE() << "no error";
  } catch (const platform::Error& error) {
    EXPECT_EQ(error.domain(), "NSOSStatusErrorDomain");
    EXPECT_EQ(error.code(), -25300);
  }
  // A fresh key takes the marker's place and works.
  const auto fresh = onSafeStorageWorker([] { return SafeStorageWorker::shared().encryptString("fresh key"); });
  const auto keys = storedKeys();
  // One item of 32 bytes means that the new key replaced the marker and does not stand beside it.
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].size(), 32u);
  EXPECT_EQ(onSafeStorageWorker([&] { return SafeStorageWorker::shared().decryptString(fresh); }), "fresh key");
  // The marker is treated as a missing item, and a missing item is not logged as a failed load.
  EXPECT_EQ(logs.count(platform::OSLogType::error, "SafeStorage encryption key load failed"), 0u);
}

TEST_F(SafeStorageKeyring, ALockedKeyringMakesNoKey) {
  keyring.lockDefaultCollection();
  SafeStorage::EnvironmentScope scope(keyringApp("app.tovel.keyring.locked"));
  try {
    // Creation is allowed on purpose: a locked keyring must not be taken for an empty one.
    onSafeStorageWorker([] { return SafeStorage::encryptionKey(true); });
    ADD_FAILURE() << "no error";
  } catch (const pelmora::OSError& error) {
    // Not found would let the caller go on to create a key, so the lock has to show as another
    // failure status.
    EXPECT_NE(error.status(), -25300);
    EXPECT_NE(error.status(), 0);
  }
  EXPECT_TRUE(keyring.itemsOf({{"service", "app.tovel.keyring.locked"}}).empty());
  EXPECT_EQ(logs.count(platform::OSLogType::error, "SafeStorage keychain read failed"), 1u);
  EXPECT_EQ(logs.count(platform::OSLogType::error, "SafeStorage encryption key load failed"), 1u);
}

TEST(SafeStorageKeyringPrompt, AnUnlockPromptNobodyAnswersFailsTheKeyLoadAtItsTimeLimitAndFreesTheWorker) {
  platform::testing::UnansweringSecretService service;
  pelmora::testing::LogCapture logs;
  SafeStorage::EnvironmentScope scope(keyringApp("app.tovel.keyring.prompt"));
  // Lets the test pass the prompt's time limit without waiting for it in real time.
  platform::ManualClock clock;
  // The call blocks until the prompt is given up, so it runs on another thread while this one
  // moves the clock.
  auto encrypting = std::async(std::launch::async, [] {
    return failureOnSafeStorageWorker([] { return SafeStorageWorker::shared().encryptString("never sealed"); });
  });
  // Waits for both the prompt and the timer's sleeper, because moving the clock before the sleeper
  // is registered would not end its wait.
  ASSERT_TRUE(platform::testing::eventually([&] { return service.prompts() == 1 && clock.pendingSleeperCount() == 1; }));
  clock.advance(platform::GenericPasswordItems::unlockPromptTimeLimit);
  // These 60 seconds are real time and only limit how long the test waits if the load does not
  // finish.
  ASSERT_EQ(encrypting.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const std::exception_ptr failure = encrypting.get();
  // A null pointer would mean that the encryption succeeded.
  ASSERT_TRUE(failure);
  try {
    std::rethrow_exception(failure);
  } catch (const pelmora::OSError& error) {
    // The time limit shows as interaction not allowed and not as a missing item, so it does not
    // lead to a new key.
    EXPECT_EQ(error.status(), platform::errSecInteractionNotAllowed);
  }
  EXPECT_EQ(logs.count(platform::OSLogType::error, "SafeStorage encryption key load failed"), 1u);
  // The worker takes the next call, which asks again.
  EXPECT_EQ(onSafeStorageWorker([] { return SafeStorage::backendName(); }), "keychain");
  // The load that timed out asked for one unlock, and reading the backend name adds none.
  EXPECT_EQ(service.unlocks(), 1);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
