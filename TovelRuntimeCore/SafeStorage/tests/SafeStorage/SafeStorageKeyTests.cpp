// The app key: the main application's keychain item, every other app's
// state file, the earlier places it is moved from, and its repair.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "PelmoraMacOSUtils/OSError.hpp"
#include "Platform/Values/Error.hpp"
#include "SafeStorageTesting.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/SafeStorage/SafeStorageCrypto.hpp"
#include "TovelRuntimeCore/SafeStorage/SafeStorageError.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
using testing::failureOnSafeStorageWorker;
using testing::onSafeStorageWorker;

// A file that cannot be opened reads as empty, so tests check existence or size where the
// difference matters.
std::vector<std::uint8_t> readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Makes missing parent folders and replaces the whole content, so a test can plant a file at a
// place no app has used yet.
void writeBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()),
                                                               static_cast<std::streamsize>(bytes.size()));
}

// Masks off the file type bits, so the result compares directly with values such as 0600. If stat
// fails, the zeroed struct gives 0.
std::uint32_t modeOf(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

/// "<domain> <code> <description>" of a thrown error.
std::string describe(const std::exception_ptr& error) {
  const platform::Error record = platform::Error::fromException(error);
  return record.domain() + " " + std::to_string(record.code()) + " " + record.localizedDescription();
}

// Fills the key with values counting up from first, wrapping past 255: bytesOf(3, 7) is 7, 8, 9.
// Different starts give keys that a test can tell apart.
platform::SecretBytes bytesOf(std::size_t count, std::uint8_t first) {
  platform::SecretBytes bytes(count);
  for (std::size_t index = 0; index < count; ++index) bytes.data()[index] = static_cast<std::uint8_t>(first + index);
  return bytes;
}

/// An app in a temporary folder with an in-memory keychain; each load runs
/// with an empty key cache.
class SafeStorageKey : public ::testing::Test {
 protected:
  // Reads options anew at each call, so a test changes the app by editing them between loads while
  // the keychain object stays the same.
  SafeStorageEnvironment environment() const { return testing::memoryEnvironment(options, keychain); }

  // The scope lasts for this one call. The key therefore has to come from the keychain or the
  // state file and not from an earlier load.
  platform::SecretBytes load(bool createIfMissing) {
    SafeStorage::EnvironmentScope scope(environment());
    return onSafeStorageWorker([&] { return SafeStorage::encryptionKey(createIfMissing); });
  }
  std::string loadFailure(bool createIfMissing) {
    SafeStorage::EnvironmentScope scope(environment());
    return describe(failureOnSafeStorageWorker([&] { return SafeStorage::encryptionKey(createIfMissing); }));
  }
  fs::path statePath() const { return options.stateRoot / "state" / "core.bin"; }
  // The directory iterator throws if the state folder does not exist, so this may be called only
  // after a file was written there.
  std::vector<fs::path> damagedFiles() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(statePath().parent_path())) {
      if (entry.path().filename().string().starts_with("core.bin.damaged-")) found.push_back(entry.path());
    }
    return found;
  }

  platform::testing::TemporaryDirectory folder;
  pelmora::testing::LogCapture logs;
  std::shared_ptr<testing::MemoryKeychain> keychain = std::make_shared<testing::MemoryKeychain>();
  // Built from the path of folder, so it must stay declared after it.
  testing::MemoryEnvironmentOptions options = testing::appAt(folder.path() / "data");
};

constexpr auto errorType = platform::OSLogType::error;
constexpr auto infoType = platform::OSLogType::info;

// Follows one key through the keychain: a load that may not create fails and adds nothing, the
// first creating load adds one item, and later loads return that key in both modes.
TEST_F(SafeStorageKey, TheMainApplicationKeepsOneRandomKeyInItsKeychainItem) {
  options.kind = TovelAppKind::mainApp;
  // -25300 is the system's status for an item that was not found. It is an expected outcome here,
  // so nothing may be logged.
  EXPECT_EQ(loadFailure(false), "NSOSStatusErrorDomain -25300 SafeStorage encryption key was not found");
  EXPECT_EQ(keychain->added, 0);
  EXPECT_TRUE(logs.records().empty());

  const platform::SecretBytes key = load(true);
  EXPECT_EQ(key.size(), 32u);
  EXPECT_EQ(keychain->added, 1);
  ASSERT_TRUE(keychain->item("app.tovel.test.sample"));
  EXPECT_EQ(*keychain->item("app.tovel.test.sample"), key);
  EXPECT_EQ(load(true), key);
  EXPECT_EQ(load(false), key);
  EXPECT_EQ(keychain->added, 1);
  // A key held in the keychain leaves no state file.
  EXPECT_FALSE(fs::exists(statePath()));

  // Without a bundle identifier the display name names the item.
  options.bundleIdentifier.reset();
  // No item has the name Sample yet, so a new key is made under it and the first item is not used.
  const platform::SecretBytes named = load(true);
  EXPECT_TRUE(keychain->item("Sample"));
  EXPECT_NE(named, key);
}

TEST_F(SafeStorageKey, AKeychainFailureIsLoggedRethrownAndNotCached) {
  options.kind = TovelAppKind::mainApp;
  // -25308 is the status for interaction not allowed: the keychain cannot answer, which differs
  // from having no item. Creation is allowed below, yet the load must fail.
  keychain->failingStatus = -25308;
  {
    SafeStorage::EnvironmentScope scope(environment());
    try {
      onSafeStorageWorker([] { return SafeStorage::encryptionKey(true); });
      ADD_FAILURE() << "no error";
    } catch (const pelmora::OSError& error) {
      EXPECT_EQ(error.status(), -25308);
    }
  }
  // One failure gives two records, one for the keychain read and one for the key load around it.
  EXPECT_EQ(logs.count(errorType, "SafeStorage keychain read failed"), 1u);
  EXPECT_EQ(logs.count(errorType, "SafeStorage encryption key load failed"), 1u);

  // The next call asks the keychain again.
  SafeStorage::EnvironmentScope scope(environment());
  // This scope spans the failing load and the next one, so a failure kept in the cache would also
  // break the second.
  EXPECT_THROW(onSafeStorageWorker([] { return SafeStorage::encryptionKey(true); }), pelmora::OSError);
  keychain->failingStatus.reset();
  const platform::SecretBytes key = onSafeStorageWorker([] { return SafeStorage::encryptionKey(true); });
  EXPECT_EQ(key.size(), 32u);

  // A scope that ends with an error puts back the environment and the cache:
  // the cached key serves although the keychain now fails.
  EXPECT_THROW(SafeStorage::withEnvironment(testing::memoryEnvironment(testing::appAt(folder.path() / "other"), keychain),
                                            []() -> int { throw std::runtime_error("inside"); }),
               std::runtime_error);
  keychain->failingStatus = -25308;
  EXPECT_EQ(onSafeStorageWorker([] { return SafeStorage::encryptionKey(false); }), key);
  EXPECT_EQ(onSafeStorageWorker([] { return SafeStorage::backendName(); }), "keychain");
}

TEST_F(SafeStorageKey, AnotherAppKeepsItsKeyInOnePrivateStateFile) {
  // A file-backed app reports a missing key in SafeStorage's own error domain, where the main
  // application passes on the keychain's status.
  EXPECT_EQ(loadFailure(false), "Tovel.SafeStorage 3 SafeStorage encryption key was not found");
  EXPECT_FALSE(fs::exists(statePath()));

  const platform::SecretBytes key = load(true);
  EXPECT_EQ(key.size(), 32u);
  const std::vector<std::uint8_t> file = readBytes(statePath());
  // The file has a fixed length of 129 bytes. It starts with four bytes of magic and a version
  // byte, followed by the salt, the seed and the wrapped key, which runs to the last byte.
  ASSERT_EQ(file.size(), 129u);
  EXPECT_EQ(std::vector<std::uint8_t>(file.begin(), file.begin() + 5), (std::vector<std::uint8_t>{0xD9, 0x2E, 0x4A, 0x71, 1}));
  // The file and its folder are open to the owner alone.
  EXPECT_EQ(modeOf(statePath()), 0600u);
  EXPECT_EQ(modeOf(statePath().parent_path()), 0700u);
  EXPECT_EQ(keychain->added, 0);

  EXPECT_EQ(load(false), key);
  EXPECT_EQ(load(true), key);
  // Loading leaves the file's bytes as they were, even when creation is allowed.
  EXPECT_EQ(readBytes(statePath()), file);

  // The wrapping takes the trimmed app identifier, "unknown" for a blank one.
  options.appIdentifier = "unknown";
  options.stateRoot = folder.path() / "blank";
  // Written once under the literal identifier. The loads below may not create a key, so they
  // succeed only by unwrapping this same file.
  const platform::SecretBytes unknownKey = load(true);
  options.appIdentifier = " \n\t";
  EXPECT_EQ(load(false), unknownKey);
  options.appIdentifier = "  unknown\n";
  EXPECT_EQ(load(false), unknownKey);
}

// Damages one valid file in several ways. With nothing in the keychain to repair from, each load
// must fail and leave the file in place.
TEST_F(SafeStorageKey, AnUnreadableStateFileFailsAndStaysWithoutAKeychainItem) {
  load(true);
  const std::vector<std::uint8_t> good = readBytes(statePath());
  // Each change starts from a copy of the good bytes, so damage does not add up from case to case.
  auto changed = [&](auto change) {
    std::vector<std::uint8_t> bytes = good;
    change(bytes);
    return bytes;
  };
  const std::string stateError = "TovelRuntimeCore.NativeMethodError 2 Execution failed: ";
  const std::string authentication = "Tovel.SafeStorage.Crypto 3 The sealed box failed authentication";
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string expected;
  };
  // The messages also fix the order of the checks: length, magic, version, then authentication.
  // The file of 130 bytes with a bad magic is reported for its length, so length is checked first.
  const std::vector<Case> cases = {
      {"empty", {}, stateError + "Invalid file-backed safe storage state length"},
      {"128 bytes", changed([](auto& b) { b.pop_back(); }), stateError + "Invalid file-backed safe storage state length"},
      {"130 bytes, bad magic", changed([](auto& b) { b.push_back(0); b[0] = 0; }),
       stateError + "Invalid file-backed safe storage state length"},
      {"bad magic", changed([](auto& b) { b[3] ^= 1; }), stateError + "Invalid file-backed safe storage state magic"},
      {"version 2", changed([](auto& b) { b[4] = 2; }), stateError + "Unsupported file-backed safe storage state version"},
      {"altered salt", changed([](auto& b) { b[5] ^= 1; }), authentication},
      {"altered seed", changed([](auto& b) { b[40] ^= 0x80; }), authentication},
      {"altered wrapped key", changed([](auto& b) { b[128] ^= 1; }), authentication},
  };
  for (const auto& c : cases) {
    writeBytes(statePath(), c.bytes);
    // Asks with creation allowed, because that is where a file could be replaced. A new key in its
    // place would leave data sealed with the old one unreadable.
    EXPECT_EQ(loadFailure(true), c.expected) << c.name;
    EXPECT_EQ(readBytes(statePath()), c.bytes) << c.name;
  }
  EXPECT_TRUE(damagedFiles().empty());
  EXPECT_EQ(keychain->added, 0);
  // One record for each case, at the default level and not as an error.
  EXPECT_EQ(logs.count(platform::OSLogType::default_, "Failed to read file-backed safe storage state"), cases.size());

  // The file is tied to the app identifier it was written for.
  writeBytes(statePath(), good);
  options.appIdentifier = "another";
  // The bytes are the good ones again, so only the changed identifier can make authentication
  // fail.
  EXPECT_EQ(loadFailure(true), authentication);
  EXPECT_EQ(readBytes(statePath()), good);
}

// Starts with a keychain item and no state file. The key must come out unchanged, the file must be
// written and the item must be gone.
TEST_F(SafeStorageKey, ALegacyKeychainItemMovesIntoANewStateFile) {
  const platform::SecretBytes legacy = bytesOf(32, 7);
  keychain->put("app.tovel.test.sample", legacy);
  // Moving an existing key does not count as creating one, so the load succeeds with
  // createIfMissing false.
  EXPECT_EQ(load(false), legacy);
  EXPECT_EQ(readBytes(statePath()).size(), 129u);
  EXPECT_FALSE(keychain->item("app.tovel.test.sample"));
  EXPECT_EQ(logs.count(infoType, "Migrated safe storage key from legacy keychain to file-backed state"), 1u);
  // The item is deleted by now, so this load shows that the file holds the key.
  EXPECT_EQ(load(false), legacy);

  // A key of another length cannot be wrapped; the item stays.
  options.stateRoot = folder.path() / "short";
  // The new root has no state file, so this 16-byte key takes the same path. The item is its only
  // copy and must survive the failed move.
  keychain->put("app.tovel.test.sample", bytesOf(16, 1));
  EXPECT_EQ(loadFailure(true),
            "TovelRuntimeCore.NativeMethodError 2 Execution failed: Failed to encode file-backed safe storage key");
  EXPECT_TRUE(keychain->item("app.tovel.test.sample"));
  EXPECT_FALSE(fs::exists(statePath()));
}

// Runs two rounds: first with the key file alone in the earlier state folder, then with a second
// file beside it.
TEST_F(SafeStorageKey, AStoreAppsEarlierStateFileMovesByteForByte) {
  for (const bool folderHasMore : {false, true}) {
    SCOPED_TRACE(folderHasMore);
    // A file written for the same app identifier under the writable root.
    const fs::path writable = folder.path() / (folderHasMore ? "writable-more" : "writable");
    // Another app first makes a valid file, whose bytes are then planted under the writable root.
    // The store app can open them because the wrapping depends on the app identifier and not on
    // the folder.
    options = testing::appAt(folder.path() / (folderHasMore ? "maker-more" : "maker"));
    const platform::SecretBytes key = load(true);
    const std::vector<std::uint8_t> bytes = readBytes(statePath());
    const fs::path legacy = writable / "state" / "core.bin";
    writeBytes(legacy, bytes);
    if (folderHasMore) writeBytes(writable / "state" / "notes", {1});

    options = testing::appAt(folder.path() / (folderHasMore ? "data-more" : "data"), TovelAppKind::bundledStoreApp);
    options.writableRoot = writable;
    EXPECT_EQ(load(false), key);
    // Equal bytes mean that the file was moved as it was and not wrapped again.
    EXPECT_EQ(readBytes(statePath()), bytes);
    EXPECT_FALSE(fs::exists(legacy));
    // The earlier state folder is removed only if the move leaves it empty; with notes in it, it
    // stays.
    EXPECT_EQ(fs::exists(writable / "state"), folderHasMore);
  }
  EXPECT_EQ(logs.count(infoType, "Migrated file-backed safe storage state to Application Support"), 2u);

  // A store app whose two roots are one folder has no earlier file.
  options = testing::appAt(folder.path() / "same", TovelAppKind::bundledStoreApp);
  EXPECT_EQ(loadFailure(false), "Tovel.SafeStorage 3 SafeStorage encryption key was not found");
}

TEST_F(SafeStorageKey, ADamagedFileIsKeptAsideAndRepairedFromTheKeychain) {
  load(true);
  std::vector<std::uint8_t> damaged = readBytes(statePath());
  // Cutting the file from 129 to 100 bytes makes it fail the length check.
  damaged.resize(100);
  writeBytes(statePath(), damaged);
  const platform::SecretBytes legacy = bytesOf(32, 40);
  keychain->put("app.tovel.test.sample", legacy);

  // The result is the keychain's key, not the one lost with the damaged file.
  EXPECT_EQ(load(false), legacy);
  const auto kept = damagedFiles();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(readBytes(kept.front()), damaged);
  EXPECT_EQ(readBytes(statePath()).size(), 129u);
  EXPECT_FALSE(keychain->item("app.tovel.test.sample"));
  EXPECT_EQ(logs.count(infoType, "Repaired file-backed safe storage state from legacy keychain"), 1u);
  // The repair deleted the item, so the key now comes from the rewritten file.
  EXPECT_EQ(load(false), legacy);

  // A second repair keeps both damaged files.
  writeBytes(statePath(), damaged);
  // Put back because the first repair removed it; without an item the load would fail and leave
  // the damaged file where it is.
  keychain->put("app.tovel.test.sample", legacy);
  EXPECT_EQ(load(false), legacy);
  // The kept files need different names, since a reused name would leave only one.
  EXPECT_EQ(damagedFiles().size(), 2u);
}

TEST_F(SafeStorageKey, AnUnreadableEarlierStoreAppFileStaysWhereItIs) {
  const fs::path writable = folder.path() / "writable";
  const fs::path legacy = writable / "state" / "core.bin";
  writeBytes(legacy, std::vector<std::uint8_t>(10, 0xAB));
  options = testing::appAt(folder.path() / "data", TovelAppKind::bundledStoreApp);
  options.writableRoot = writable;

  // Although creation is allowed, a bad earlier file stops the load with its own error. It may
  // hold a key in use, so no new key is made.
  EXPECT_EQ(loadFailure(true),
            "TovelRuntimeCore.NativeMethodError 2 Execution failed: Invalid file-backed safe storage state length");
  EXPECT_FALSE(fs::exists(statePath()));

  const platform::SecretBytes legacyKey = bytesOf(32, 90);
  keychain->put("app.tovel.test.sample", legacyKey);
  // With a keychain item the load succeeds and writes a new state file, while the bad earlier file
  // is neither moved nor changed.
  EXPECT_EQ(load(true), legacyKey);
  EXPECT_EQ(readBytes(legacy), std::vector<std::uint8_t>(10, 0xAB));
  EXPECT_EQ(readBytes(statePath()).size(), 129u);
}

TEST_F(SafeStorageKey, AKeyOfAnyAcceptedLengthEncryptsAndOtherLengthsFail) {
  options.kind = TovelAppKind::mainApp;
  // AES takes keys of 16, 24 or 32 bytes; 20 stands for the lengths it refuses. The main
  // application uses its item without wrapping it, so these lengths reach the cipher.
  for (const std::size_t size : {16u, 24u, 32u, 20u}) {
    SCOPED_TRACE(size);
    keychain->put("app.tovel.test.sample", bytesOf(size, 3));
    // A new scope in each round drops the key cached for the previous size.
    SafeStorage::EnvironmentScope scope(environment());
    if (size == 20) {
      const std::string error = describe(failureOnSafeStorageWorker([] { return SafeStorageWorker::shared().encryptString("x"); }));
      EXPECT_EQ(error, "Tovel.SafeStorage.Crypto 1 The key size is not valid for AES-GCM");
      continue;
    }
    const auto box = onSafeStorageWorker([] { return SafeStorageWorker::shared().encryptString("texte chiffré"); });
    // AES-GCM adds a 12-byte nonce and a 16-byte tag. The accented letter takes two bytes in
    // UTF-8, so the text is 14 bytes and the box 42.
    EXPECT_EQ(box.size(), 28u + std::string("texte chiffré").size());
    EXPECT_EQ(onSafeStorageWorker([&] { return SafeStorageWorker::shared().decryptString(box); }), "texte chiffré");
  }
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
