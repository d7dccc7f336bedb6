/*
 * Runs the keychain accessor against real keyring items and checks three things side by side: what
 * a call returns or throws, what the keyring then holds, and which error lines were logged. Small
 * helpers turn a thrown error into a plain value that can be compared. Tests that lock or stop the
 * keyring build one of their own, while the rest share the fixture's. The last test covers the
 * random byte source alone.
 */
#include "TovelRuntimeCore/Keychain/Keychain.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "PelmoraMacOSUtils/OSError.hpp"
#include "KeychainTesting.hpp"
#include "Platform/Security/SecurityStatus.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "TovelTesting/PrivateKeyring.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using platform::SecretBytes;
using platform::testing::PrivateKeyring;

/// One error-level record: its domain (category) and text.
struct Line {
  std::string category;
  std::string text;
};

std::vector<Line> errorLines(const pelmora::testing::LogCapture& log) {
  std::vector<Line> lines;
  for (const auto& record : log.records()) {
    // Other levels are left out, so the line counts in the tests depend on errors alone.
    if (record.type == platform::OSLogType::error) lines.push_back({record.category, record.text});
  }
  return lines;
}

/// The status and failure reason of the `OSError` that `body` throws.
template <class Body>
std::pair<std::int32_t, std::string> osErrorOf(Body&& body) {
  try {
    body();
  } catch (const pelmora::OSError& error) {
    // An exception of another type is not caught here and fails the test by itself.
    return {error.status(), error.failureReason().unredacted()};
  }
  // Records the failure without ending the test; the empty pair that follows lets the caller's
  // comparison go on.
  ADD_FAILURE() << "no OSError";
  return {0, ""};
}

/// The failure reason of the `CommonError` that `body` throws.
template <class Body>
std::string commonErrorOf(Body&& body) {
  try {
    // Only errors of the app domain match; a `CommonError` of another domain passes through.
    body();
  } catch (const pelmora::CommonError<pelmora::Log::Domains::App>& error) {
    return error.failureReason().unredacted();
  }
  ADD_FAILURE() << "no CommonError";
  return "";
}

std::string textOf(const SecretBytes& bytes) { return std::string(bytes.text()); }

// The keyring lives for the whole suite, so items outlast the test that made them and each test
// uses a service name of its own. The log capture is a plain member and starts afresh with each
// test.
class KeychainTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { keyring_ = std::make_unique<PrivateKeyring>(); }
  static void TearDownTestSuite() { keyring_.reset(); }
  static PrivateKeyring& keyring() { return *keyring_; }

  pelmora::testing::LogCapture log_;

 private:
  // Held by pointer so that it is built and torn down by the suite hooks, not during static
  // initialisation and program exit.
  static inline std::unique_ptr<PrivateKeyring> keyring_;
};

TEST_F(KeychainTest, ItemsAreCreatedReadUpdatedSavedAndDeleted) {
  const Keychain keychain("app.example.items");
  EXPECT_EQ(keychain.service(), "app.example.items");
  // A missing item is no failure worth a line.
  EXPECT_EQ(osErrorOf([&] { (void)keychain.readItem("key"); }),
            std::make_pair(platform::errSecItemNotFound, std::string("Cannot find an item in the Keychain")));
  // The store answers "not found", which `deleteItem` treats as done.
  EXPECT_NO_THROW(keychain.deleteItem("key"));
  EXPECT_TRUE(errorLines(log_).empty());

  keychain.createItem(SecretBytes::fromText("one"), "key");
  EXPECT_EQ(textOf(keychain.readItem("key")), "one");
  // Creating over an existing item overwrites it.
  keychain.createItem(SecretBytes::fromText("two"), "key");
  EXPECT_EQ(textOf(keychain.readItem("key")), "two");
  keychain.updateItem(SecretBytes::fromText("three"), "key");
  EXPECT_EQ(textOf(keychain.readItem("key")), "three");
  // Here the item exists, so the save takes its update path; the save to "other" below finds
  // nothing and takes the create path.
  keychain.saveItem(SecretBytes::fromText("four"), "key");
  EXPECT_EQ(textOf(keychain.readItem("key")), "four");
  keychain.saveItem(SecretBytes::fromText("fresh"), "other");
  EXPECT_EQ(textOf(keychain.readItem("other")), "fresh");
  // Counted in the keyring itself: four writes to one account must leave one item, not several of
  // which a read happens to pick one.
  EXPECT_EQ(keyring().itemsOf({{"service", "app.example.items"}, {"account", "key"}}).size(), 1u);

  keychain.deleteItem("key");
  EXPECT_EQ(osErrorOf([&] { (void)keychain.readItem("key"); }).first, platform::errSecItemNotFound);
  // Deletion is bound to the account, so the neighbour under the same service survives.
  EXPECT_EQ(textOf(keychain.readItem("other")), "fresh");
  EXPECT_TRUE(errorLines(log_).empty());
}

TEST_F(KeychainTest, UpdatingAMissingItemFailsWithALineCarryingTheStatus) {
  const Keychain keychain("app.example.update");
  // The status is the same as for a missing item on a read, but the message is the update's own,
  // and here it is logged.
  EXPECT_EQ(osErrorOf([&] { keychain.updateItem(SecretBytes::fromText("x"), "key"); }),
            std::make_pair(platform::errSecItemNotFound, std::string("Cannot update an item in the Keychain")));
  const auto lines = errorLines(log_);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].category, "macos-app");
  EXPECT_EQ(lines[0].text, "Cannot update an item in the Keychain\n\tStatus: -25300");
}

TEST_F(KeychainTest, GetOrCreateKeepsTheFirstStoredValue) {
  const Keychain first("app.example.getorcreate");
  const Keychain second("app.example.getorcreate");
  EXPECT_EQ(textOf(first.getOrCreateItem(SecretBytes::fromText("first key"), "safe_storage_key")), "first key");
  // The second accessor's add answers duplicate. The stored bytes are not the marker, so they stay
  // and are returned in place of "second key".
  EXPECT_EQ(textOf(second.getOrCreateItem(SecretBytes::fromText("second key"), "safe_storage_key")), "first key");
  EXPECT_EQ(textOf(first.readItem("safe_storage_key")), "first key");
  EXPECT_EQ(keyring().itemsOf({{"service", "app.example.getorcreate"}}).size(), 1u);
}

TEST_F(KeychainTest, GetOrCreateRacingOtherProcessesEndsWithOneValueForAll) {
  const Keychain keychain("app.example.race");
  // Each peer is given a different value and this process uses 05, so equal results can come only
  // from one shared item.
  platform::testing::KeychainPeers peers(TOVEL_KEYCHAIN_PEER, keychain.service(), "safe_storage_key",
                                         {"01", "02", "03", "04"});
  const std::string ours =
      platform::testing::hexOf(textOf(keychain.getOrCreateItem(SecretBytes::fromText("\x05"), "safe_storage_key")));
  // Who wins is left open; the test asks only that all ended with the same value.
  for (const auto& result : peers.results()) EXPECT_EQ(result, ours);
  const auto items = keyring().itemsOf({{"service", "app.example.race"}});
  ASSERT_EQ(items.size(), 1u);
  // Also compared with the keyring, so that the agreed value is the one really kept.
  EXPECT_EQ(platform::testing::hexOf(items[0].secret), ours);
}

TEST_F(KeychainTest, ARefusedDeletionLeavesTheMarkerThatReadsAsNoItemAndGivesWayToANewValue) {
  const std::string service = "app.example.refused";
  // Reads the keyring directly, because `Keychain` would report the marker as no item.
  const auto stored = [&] {
    std::vector<std::string> secrets;
    for (const auto& item : keyring().itemsOf({{"service", service}})) secrets.push_back(item.secret);
    return secrets;
  };
  const std::vector<std::string> marker = {"com.pelmora.tovel.deleted"};
  const std::pair<std::int32_t, std::string> notFound = {platform::errSecItemNotFound,
                                                         "Cannot find an item in the Keychain"};
  // Must come before the accessor is made, which takes the store current at that moment and keeps
  // it.
  keychaintesting::InstalledKeychainStore installed(std::make_shared<keychaintesting::RefusingDeletionStore>());
  const Keychain keychain(service);
  keychain.saveString("secret", "key");
  keychain.deleteItem("key");
  EXPECT_EQ(stored(), marker);

  // Every read finds no item.
  EXPECT_EQ(osErrorOf([&] { (void)keychain.readItem("key"); }), notFound);
  // `readString` gets its bytes from `readItem`, so it reports the marker in the same way.
  EXPECT_EQ(osErrorOf([&] { (void)keychain.readString("key"); }), notFound);
  // Deleting the marker again is refused again and leaves it.
  EXPECT_NO_THROW(keychain.deleteItem("key"));
  // The refusing store looks only at whether an item exists, so the marker is refused like a
  // secret and then overwritten with itself.
  EXPECT_EQ(stored(), marker);

  // A save writes over the marker.
  keychain.saveString("saved", "key");
  EXPECT_EQ(keychain.readString("key"), "saved");
  keychain.deleteItem("key");
  EXPECT_EQ(stored(), marker);

  // Get-or-create replaces the marker and keeps what it stored.
  EXPECT_EQ(textOf(keychain.getOrCreateItem(SecretBytes::fromText("fresh"), "key")), "fresh");
  EXPECT_EQ(stored(), std::vector<std::string>{"fresh"});
  // Once "fresh" has replaced the marker it is an ordinary value, and "later" is dropped.
  EXPECT_EQ(textOf(keychain.getOrCreateItem(SecretBytes::fromText("later"), "key")), "fresh");
  EXPECT_EQ(textOf(keychain.readItem("key")), "fresh");

  // A store that lets us delete removes a marker like any item.
  keychain.deleteItem("key");
  EXPECT_EQ(stored(), marker);
  const keychaintesting::InstalledKeychainStore secretService(nullptr);
  // A new accessor is needed, as `keychain` still holds the refusing store.
  Keychain(service).deleteItem("key");
  EXPECT_TRUE(stored().empty());
  // Neither the refusals nor the reads of the marker count as errors worth a line.
  EXPECT_TRUE(errorLines(log_).empty());
}

TEST_F(KeychainTest, ARefusedDeletionWhoseMarkerCannotBeWrittenThrowsTheUpdatesError) {
  // Kept in a variable so that the test can change the store after installing it.
  auto store = std::make_shared<keychaintesting::RefusingDeletionStore>();
  keychaintesting::InstalledKeychainStore installed(store);
  const Keychain keychain("app.example.refused-locked");
  keychain.saveString("secret", "key");
  // Set once the secret is stored, so that the marker update is the step that meets it.
  store->failingUpdate = platform::errSecInteractionNotAllowed;

  // The deletion is refused, `deleteItem` turns to `updateItem` with the marker, and that update
  // answers -25308, which is what the caller sees.
  EXPECT_EQ(osErrorOf([&] { keychain.deleteItem("key"); }),
            std::make_pair(platform::errSecInteractionNotAllowed, std::string("Cannot update an item in the Keychain")));
  const auto lines = errorLines(log_);
  // One line only: the refusal that led to the update is not logged.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].category, "macos-app");
  EXPECT_EQ(lines[0].text, "Cannot update an item in the Keychain\n\tStatus: -25308");
  // With both the deletion and the marker refused, the item keeps its bytes.
  EXPECT_EQ(keychain.readString("key"), "secret");
}

TEST_F(KeychainTest, GetOrCreateRacingOtherProcessesOverAMarkerEndsWithOneFreshValueForAll) {
  const Keychain keychain("app.example.marker-race");
  // Saving does not treat the marker specially, so it can be planted like any other bytes.
  keychain.saveItem(SecretBytes::fromText(Keychain::deletionMarker), "safe_storage_key");
  platform::testing::KeychainPeers peers(TOVEL_KEYCHAIN_PEER, keychain.service(), "safe_storage_key",
                                         {"01", "02", "03", "04"}, platform::testing::hexOf(Keychain::deletionMarker));
  const std::string ours =
      platform::testing::hexOf(textOf(keychain.getOrCreateItem(SecretBytes::fromText("\x05"), "safe_storage_key")));
  for (const auto& result : peers.results()) EXPECT_EQ(result, ours);
  const auto items = keyring().itemsOf({{"service", "app.example.marker-race"}});
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(platform::testing::hexOf(items[0].secret), ours);
  // Tested apart, since the comparisons above show only that everyone agrees, not that the marker
  // is gone.
  EXPECT_NE(items[0].secret, Keychain::deletionMarker);
}

TEST_F(KeychainTest, StringsAreStoredAsUTF8AndOtherBytesAreRefused) {
  const Keychain keychain("app.example.strings");
  // The two bytes c3 a9 are one character in UTF-8 and must come back unchanged.
  keychain.saveString("s\xc3\xa9same", "secret");
  EXPECT_EQ(keychain.readString("secret"), "s\xc3\xa9same");
  // An empty value is still an item: reading it gives "" and not "not found".
  keychain.saveString("", "secret");
  EXPECT_EQ(keychain.readString("secret"), "");

  // `saveItem` takes any bytes. The bytes ff and fe never occur in UTF-8, so only reading them as
  // text fails.
  keychain.saveItem(SecretBytes::fromText("\xff\xfe"), "binary");
  EXPECT_EQ(commonErrorOf([&] { (void)keychain.readString("binary"); }), "Cannot present data as a string");
  // c3 opens a two-byte sequence, and "(" cannot continue it.
  EXPECT_EQ(commonErrorOf([&] { keychain.saveString("\xc3(", "broken"); }), "Cannot present a string as data");
  // The text was refused before any store call, so no item came into being.
  EXPECT_EQ(osErrorOf([&] { (void)keychain.readItem("broken"); }).first, platform::errSecItemNotFound);
  EXPECT_TRUE(errorLines(log_).empty());
}

TEST(KeychainFailureTest, ALockedKeychainIsAnErrorOtherThanNotFoundAndGetsNoNewKey) {
  // A keyring of its own, because locking the shared one would disturb the fixture's tests.
  PrivateKeyring keyring;
  pelmora::testing::LogCapture log;
  const Keychain keychain("app.example.locked");
  keychain.saveItem(SecretBytes::fromText("stored key"), "safe_storage_key");
  keyring.lockDefaultCollection();

  EXPECT_EQ(osErrorOf([&] { (void)keychain.readItem("safe_storage_key"); }),
            std::make_pair(platform::errSecInteractionNotAllowed, std::string("Cannot read an item from the Keychain")));
  // The add fails with the lock's status and not as a duplicate, so the call throws. A caller that
  // took this for an empty keychain would go on with a new key and lose what the stored one
  // protects.
  EXPECT_EQ(osErrorOf([&] { (void)keychain.getOrCreateItem(SecretBytes::fromText("new key"), "safe_storage_key"); }),
            std::make_pair(platform::errSecInteractionNotAllowed,
                           std::string("Cannot get or create an item in the Keychain")));
  EXPECT_EQ(keyring.itemsOf({{"service", "app.example.locked"}}).size(), 1u);

  const auto lines = errorLines(log);
  // The two calls log under different domains: the read under the app's, get-or-create under the
  // desktop utilities'.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].category, "macos-app");
  EXPECT_EQ(lines[1].category, "macos-utils");
  EXPECT_EQ(lines[0].text, "Cannot read an item from the Keychain\n\tStatus: -25308");
  EXPECT_EQ(lines[1].text, "Cannot get or create an item in the Keychain\n\tStatus: -25308");
}

TEST(KeychainFailureTest, WithoutASecretServiceEachCallFailsWithALineAndNoSecretIsLogged) {
  PrivateKeyring keyring;
  pelmora::testing::LogCapture log;
  const Keychain keychain("app.example.gone");
  const std::string secret = "p4ssw0rd-never-logged";
  keychain.saveString(secret, "key");
  // Stopped after the save, so the accessor meets the loss with a store it already holds.
  keyring.stopKeyringDaemon();

  struct Case {
    const char* message;
    const char* category;
    std::function<void()> call;
  };
  // The last case expects the read message because `saveItem` fails in its probing read. That
  // status is not "not found", so nothing is created and a single line is logged.
  const std::vector<Case> cases = {
      {"Cannot read an item from the Keychain", "macos-app", [&] { (void)keychain.readString("key"); }},
      {"Cannot create a new item in the Keychain", "macos-utils",
       [&] { keychain.createItem(SecretBytes::fromText(secret), "key"); }},
      {"Cannot update an item in the Keychain", "macos-app",
       [&] { keychain.updateItem(SecretBytes::fromText(secret), "key"); }},
      {"Cannot get or create an item in the Keychain", "macos-utils",
       [&] { (void)keychain.getOrCreateItem(SecretBytes::fromText(secret), "key"); }},
      {"Cannot delete an item from the Keychain", "macos-app", [&] { keychain.deleteItem("key"); }},
      {"Cannot read an item from the Keychain", "macos-app",
       [&] { keychain.saveItem(SecretBytes::fromText(secret), "key"); }},
  };
  for (const auto& c : cases) {
    // The log keeps growing over the cases, so each one is measured from where the last ended.
    const auto before = errorLines(log).size();
    EXPECT_EQ(osErrorOf(c.call), std::make_pair(platform::errSecNotAvailable, std::string(c.message)));
    const auto lines = errorLines(log);
    ASSERT_EQ(lines.size(), before + 1) << c.message;
    EXPECT_EQ(lines.back().category, c.category) << c.message;
    EXPECT_EQ(lines.back().text, std::string(c.message) + "\n\tStatus: -25291");
  }
  const std::vector<std::string> forms = {secret, "701194026f88b89f45c484acab54bcbf403da8941b", "cDNez1vscoTgjfE9KZFwsI2bZ6Le"};
  // Goes through records of every level, as a secret must not appear in a debug line either.
  for (const auto& record : log.records()) {
    for (const auto& form : forms) EXPECT_EQ(record.text.find(form), std::string::npos) << record.text;
  }
}

TEST(SecureRandomBytesTest, FillsTheBufferAndRefusesNoBuffer) {
  std::vector<std::uint8_t> first(64, 0);
  std::vector<std::uint8_t> second(64, 0);
  EXPECT_EQ(fillSecureRandomBytes(first.data(), first.size()), 0);
  EXPECT_EQ(fillSecureRandomBytes(second.data(), second.size()), 0);
  // Two runs of 64 random bytes agree with a chance of 1 in 2^512, so equality would mean the
  // source is not random.
  EXPECT_NE(first, second);
  // The buffers start as zeros, so this shows that something was written.
  EXPECT_NE(first, std::vector<std::uint8_t>(64, 0));
  EXPECT_EQ(fillSecureRandomBytes(nullptr, 0), 0);
  // Only "not zero" is asked, since the function promises no particular status.
  EXPECT_NE(fillSecureRandomBytes(nullptr, 16), 0);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
