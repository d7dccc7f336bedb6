/*
 * Checks `GenericPasswordItems` against a real keyring on a private bus, and against a fake
 * service for prompts that stay unanswered. The helpers turn statuses and secrets into comparable
 * pairs, and `itemsOf` looks at the stored items directly, so a test sees both the answer and what
 * was really kept. Tests in the fixture share one keyring and stay apart by service name; those
 * that lock or stop something build their own. The racing tests start `KeychainPeer` processes,
 * which print the value they end up with.
 */
#include "Platform/Keychain/GenericPasswordItems.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Concurrency/ManualClock.hpp"
#include "TovelTesting/FakeSecretService.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/Polling.hpp"
#include "TovelTesting/PrivateKeyring.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using testing::PrivateKeyring;
using Items = GenericPasswordItems;

std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

std::string textOf(const std::optional<SecretBytes>& data) { return data ? std::string(data->text()) : "<none>"; }

/// What `copyData` answers, as text ("<none>" when it hands no value).
std::pair<OSStatus, std::string> copied(std::string_view service, std::string_view account) {
  std::optional<SecretBytes> data;
  const OSStatus status = Items::copyData(service, account, data);
  return {status, textOf(data)};
}

// The creation time decides first and the path only breaks ties. In "first of three" the time 7
// wins although "/c/9" is the highest path. Paths are compared character by character, so "/c/10"
// comes before "/c/2" because '1' is lower than '2'; a numeric comparison would pick the other
// one.
TEST(GenericPasswordOrderTest, EarliestCreatedThenLowerObjectPathIsRead) {
  struct Case {
    const char* name;
    std::vector<GenericPasswordCandidate> candidates;
    std::size_t expected;
  };
  const std::vector<Case> cases = {
      {"one", {{5, "/c/1"}}, 0},
      {"earlier created wins over lower path", {{20, "/c/1"}, {10, "/c/2"}}, 1},
      {"same second: lower path", {{10, "/c/3"}, {10, "/c/2"}}, 1},
      {"paths compare as text", {{10, "/c/2"}, {10, "/c/10"}}, 1},
      {"first of three", {{7, "/c/9"}, {9, "/c/1"}, {8, "/c/5"}}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(preferredGenericPassword(c.candidates), c.expected) << c.name;
}

/// One keyring for the suite; each test uses services of its own.
class GenericPasswordItemsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { keyring_ = std::make_unique<PrivateKeyring>(); }
  // Releases the keyring when the suite ends instead of at process exit, so it is gone before a
  // later suite builds a `PrivateKeyring` of its own.
  static void TearDownTestSuite() { keyring_.reset(); }
  static PrivateKeyring& keyring() { return *keyring_; }

 private:
  // Null outside the span between set-up and tear-down, so `keyring()` may be called only from
  // within the suite's tests.
  static inline std::unique_ptr<PrivateKeyring> keyring_;
};

TEST_F(GenericPasswordItemsTest, ItemsAreAddedReadUpdatedAndDeletedWithTheirStatuses) {
  const std::string service = "app.example.lifecycle";
  // The explicit length of 7 keeps the leading NUL; built from the literal alone, the string would
  // be empty. The bytes also include 0xff, which is not valid UTF-8, so the secret must travel as
  // raw bytes and not as text.
  const std::string binary("\0\x01\xff key", 7);
  EXPECT_EQ(copied(service, "key"), std::make_pair(errSecItemNotFound, std::string("<none>")));
  // An update does not create a missing item; only an add does.
  EXPECT_EQ(Items::updateItem(service, "key", bytesOf("x")), errSecItemNotFound);
  EXPECT_EQ(Items::deleteItem(service, "key"), errSecItemNotFound);

  ASSERT_EQ(Items::addItem(service, "key", bytesOf(binary)), errSecSuccess);
  EXPECT_EQ(copied(service, "key"), std::make_pair(errSecSuccess, binary));
  // An add never replaces.
  EXPECT_EQ(Items::addItem(service, "key", bytesOf("second")), errSecDuplicateItem);
  EXPECT_EQ(copied(service, "key").second, binary);
  // Service and account are the address, each on its own.
  EXPECT_EQ(copied(service, "other").first, errSecItemNotFound);
  EXPECT_EQ(copied(service + ".other", "key").first, errSecItemNotFound);

  EXPECT_EQ(Items::updateItem(service, "key", bytesOf("")), errSecSuccess);
  EXPECT_EQ(copied(service, "key"), std::make_pair(errSecSuccess, std::string()));
  EXPECT_EQ(Items::deleteItem(service, "key"), errSecSuccess);
  EXPECT_EQ(copied(service, "key").first, errSecItemNotFound);
}

TEST_F(GenericPasswordItemsTest, AnItemLivesInTheDefaultCollectionWithOnlyServiceAndAccountAndTheRawBytes) {
  ASSERT_EQ(Items::addItem("app.example.form", "safe_storage_key", bytesOf("raw\x01")), errSecSuccess);
  // Searches by service alone and compares the whole attribute map below, so an extra attribute on
  // the item would fail the test instead of going unnoticed.
  const auto items = keyring().itemsOf({{"service", "app.example.form"}});
  ASSERT_EQ(items.size(), 1u);
  const std::map<std::string, std::string> attributes = {
      {"service", "app.example.form"}, {"account", "safe_storage_key"}, {"xdg:schema", std::string(Items::schemaName)}};
  EXPECT_EQ(items[0].attributes, attributes);
  EXPECT_EQ(items[0].secret, "raw\x01");
  EXPECT_TRUE(items[0].path.starts_with("/org/freedesktop/secrets/collection/login/")) << items[0].path;
}

// D-Bus strings must be valid UTF-8 without NUL. The length 11 keeps the NUL inside
// "app\0example"; 0xff never occurs in UTF-8, and 0xc3 opens a two-byte sequence that has no
// second byte here. The bad name appears as service and as account, since both are checked.
TEST_F(GenericPasswordItemsTest, NamesTheServiceCannotCarryAreRefused) {
  const std::string withNul("app\0example", 11);
  EXPECT_EQ(Items::addItem(withNul, "key", bytesOf("x")), errSecParam);
  EXPECT_EQ(copied("app.example", withNul).first, errSecParam);
  EXPECT_EQ(Items::deleteItem("app.\xff", "key"), errSecParam);
  EXPECT_EQ(Items::updateItem("app.example", "\xc3", bytesOf("x")), errSecParam);
}

TEST_F(GenericPasswordItemsTest, DuplicatesMadeBehindOurBackReadAlikeEarliestFirstAndAllGoOnDelete) {
  const std::map<std::string, std::string> attributes = {
      {"service", "app.example.duplicates"}, {"account", "key"}, {"xdg:schema", std::string(Items::schemaName)}};
  keyring().createItemBehindOurBack(attributes, "first");
  const auto first = keyring().itemsOf(attributes);
  ASSERT_EQ(first.size(), 1u);
  // The second is made in a later second, so "created" tells them apart.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // `created` counts whole seconds, so the loop waits for the clock to pass that second: with 100
  // stored, it goes on at 101. In the same second the lower object path would decide, and that
  // need not be the first item. The deadline of ten seconds keeps a stuck clock from hanging the
  // test.
  while (static_cast<std::uint64_t>(std::time(nullptr)) <= first[0].created &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  keyring().createItemBehindOurBack(attributes, "second");
  ASSERT_EQ(keyring().itemsOf(attributes).size(), 2u);

  EXPECT_EQ(copied("app.example.duplicates", "key"), std::make_pair(errSecSuccess, std::string("first")));
  // An add is refused when several items match, just as it is for one.
  EXPECT_EQ(Items::addItem("app.example.duplicates", "key", bytesOf("third")), errSecDuplicateItem);
  // An update reaches every duplicate, so no later read finds the old value.
  EXPECT_EQ(Items::updateItem("app.example.duplicates", "key", bytesOf("new")), errSecSuccess);
  for (const auto& item : keyring().itemsOf(attributes)) EXPECT_EQ(item.secret, "new");
  EXPECT_EQ(Items::deleteItem("app.example.duplicates", "key"), errSecSuccess);
  EXPECT_TRUE(keyring().itemsOf(attributes).empty());
}

// Which peer wins is left open. The one whose add succeeds prints its own value, and the others
// get a duplicate status and print what they read. If 0303 is stored, all six must print 0303; a
// second item or a differing line means that two processes each believed their own value was kept.
TEST_F(GenericPasswordItemsTest, ProcessesRacingToCreateAnItemAllEndWithTheOneThatWasStored) {
  testing::KeychainPeers peers(TOVEL_KEYCHAIN_PEER, "app.example.race", "key",
                               {"0101", "0202", "0303", "0404", "0505", "0606"});
  const auto results = peers.results();
  const auto items = keyring().itemsOf({{"service", "app.example.race"}});
  ASSERT_EQ(items.size(), 1u);
  for (const auto& result : results) EXPECT_EQ(result, testing::hexOf(items[0].secret));
}

TEST_F(GenericPasswordItemsTest, ThreadsOfOneProcessTakeTurnsAndReadOneValue) {
  // Sized before the threads start, so each thread writes an element of its own without a lock and
  // the vector never reallocates under them. The elements are compared only after the joins.
  std::vector<std::string> read(4);
  std::vector<std::thread> threads;
  for (std::size_t index = 0; index < read.size(); ++index) {
    // `index` is captured by value because the loop changes it while the threads run. The add's
    // status is dropped, since a thread that loses the race rightly gets a duplicate; the value
    // read afterwards is what counts.
    threads.emplace_back([&read, index] {
      (void)Items::addItem("app.example.threads", "key", bytesOf("value " + std::to_string(index)));
      read[index] = copied("app.example.threads", "key").second;
    });
  }
  for (auto& thread : threads) thread.join();
  const auto items = keyring().itemsOf({{"service", "app.example.threads"}});
  ASSERT_EQ(items.size(), 1u);
  for (const auto& value : read) EXPECT_EQ(value, items[0].secret);
}

/// What `replaceData` answers, as text ("<none>" when it hands no value).
std::pair<OSStatus, std::string> replaced(std::string_view service, std::string_view expected,
                                          std::string_view data) {
  std::optional<SecretBytes> stored;
  // The account is fixed to "key". The status alone cannot tell a replacement from a mismatch, so
  // the pair carries the resulting value as well.
  const OSStatus status = Items::replaceData(service, "key", bytesOf(expected), bytesOf(data), stored);
  return {status, textOf(stored)};
}

TEST_F(GenericPasswordItemsTest, AReplacementChangesOnlyTheExpectedBytesAndReadsBack) {
  const std::string service = "app.example.replace";
  // A missing item is not created by a replacement, which the empty search below confirms.
  EXPECT_EQ(replaced(service, "old", "new"), std::make_pair(errSecItemNotFound, std::string("<none>")));
  EXPECT_TRUE(keyring().itemsOf({{"service", service}}).empty());

  ASSERT_EQ(Items::addItem(service, "key", bytesOf("kept")), errSecSuccess);
  // Other bytes than the expected ones stay and come back.
  EXPECT_EQ(replaced(service, "old", "new"), std::make_pair(errSecSuccess, std::string("kept")));
  // "kep" is a prefix of "kept", so this fails if the comparison stops at the shorter length.
  EXPECT_EQ(replaced(service, "kep", "new"), std::make_pair(errSecSuccess, std::string("kept")));
  EXPECT_EQ(copied(service, "key").second, "kept");

  EXPECT_EQ(replaced(service, "kept", "new"), std::make_pair(errSecSuccess, std::string("new")));
  EXPECT_EQ(copied(service, "key").second, "new");
  EXPECT_EQ(keyring().itemsOf({{"service", service}}).size(), 1u);

  // `expected` matches the stored "new" on purpose. Were the account cut at its NUL, it would
  // become "key", the replacement would go through, and the last read would find "x" instead of
  // "new".
  const std::string withNul("key\0", 4);
  std::optional<SecretBytes> stored;
  EXPECT_EQ(Items::replaceData(service, withNul, bytesOf("new"), bytesOf("x"), stored), errSecParam);
  EXPECT_EQ(Items::replaceData("app.\xff", "key", bytesOf("new"), bytesOf("x"), stored), errSecParam);
  EXPECT_EQ(copied(service, "key").second, "new");
}

// Both duplicates hold the expected bytes, and both must change, or a later read could still meet
// "old" once the other is gone. The count of two shows that a replacement does not merge
// duplicates.
TEST_F(GenericPasswordItemsTest, AReplacementReachesEveryDuplicate) {
  const std::map<std::string, std::string> attributes = {
      {"service", "app.example.replace-duplicates"}, {"account", "key"}, {"xdg:schema", std::string(Items::schemaName)}};
  keyring().createItemBehindOurBack(attributes, "old");
  keyring().createItemBehindOurBack(attributes, "old");
  EXPECT_EQ(replaced("app.example.replace-duplicates", "old", "new"), std::make_pair(errSecSuccess, std::string("new")));
  const auto items = keyring().itemsOf(attributes);
  ASSERT_EQ(items.size(), 2u);
  for (const auto& item : items) EXPECT_EQ(item.secret, "new");
}

TEST_F(GenericPasswordItemsTest, ProcessesRacingToReplaceTheSameBytesAllEndWithOneValue) {
  ASSERT_EQ(Items::addItem("app.example.replace-race", "key", bytesOf("gone")), errSecSuccess);
  // The last argument makes each peer replace "gone" after its add reports a duplicate. The first
  // replacement changes the bytes, so the later ones no longer match and get the winner's value
  // back.
  testing::KeychainPeers peers(TOVEL_KEYCHAIN_PEER, "app.example.replace-race", "key",
                               {"0101", "0202", "0303", "0404", "0505", "0606"}, testing::hexOf("gone"));
  const auto results = peers.results();
  const auto items = keyring().itemsOf({{"service", "app.example.replace-race"}});
  ASSERT_EQ(items.size(), 1u);
  // Without this check the test would also pass if no peer replaced anything, since each would
  // then print the hex of "gone" and match the stored item.
  EXPECT_NE(items[0].secret, "gone");
  for (const auto& result : results) EXPECT_EQ(result, testing::hexOf(items[0].secret));
}

TEST(GenericPasswordLockedTest, ALockedKeychainNeverReadsAsNotFoundAndTakesNoItem) {
  // A keyring of its own, because locking the default collection would make the fixture's other
  // tests fail.
  PrivateKeyring keyring;
  ASSERT_EQ(Items::addItem("app.example.locked", "key", bytesOf("kept")), errSecSuccess);
  keyring.lockDefaultCollection();

  EXPECT_EQ(copied("app.example.locked", "key"), std::make_pair(errSecInteractionNotAllowed, std::string("<none>")));
  // A missing item gets the same answer as a present one while the collection is locked. If it
  // read as not found, a caller that creates keys on demand would make a second key beside one it
  // cannot see.
  EXPECT_EQ(copied("app.example.locked", "absent").first, errSecInteractionNotAllowed);
  EXPECT_EQ(Items::addItem("app.example.locked", "absent", bytesOf("second key")), errSecInteractionNotAllowed);
  EXPECT_EQ(Items::updateItem("app.example.locked", "key", bytesOf("x")), errSecInteractionNotAllowed);
  EXPECT_EQ(Items::deleteItem("app.example.locked", "key"), errSecInteractionNotAllowed);
  std::optional<SecretBytes> stored;
  // The expected bytes are the stored ones, so the lock is the one reason left to refuse.
  EXPECT_EQ(Items::replaceData("app.example.locked", "key", bytesOf("kept"), bytesOf("x"), stored),
            errSecInteractionNotAllowed);
  // One item shows that the refused add of "absent" left nothing behind.
  EXPECT_EQ(keyring.itemsOf({{"service", "app.example.locked"}}).size(), 1u);
}

TEST(GenericPasswordUnavailableTest, WithoutASecretServiceEveryCallAnswersNotAvailable) {
  // `where` is added to each failure message, since the same checks run in three situations.
  auto everyCall = [](const char* where) {
    EXPECT_EQ(copied("app.example.none", "key").first, errSecNotAvailable) << where;
    EXPECT_EQ(Items::addItem("app.example.none", "key", bytesOf("x")), errSecNotAvailable) << where;
    EXPECT_EQ(Items::updateItem("app.example.none", "key", bytesOf("x")), errSecNotAvailable) << where;
    EXPECT_EQ(Items::deleteItem("app.example.none", "key"), errSecNotAvailable) << where;
    std::optional<SecretBytes> stored;
    EXPECT_EQ(Items::replaceData("app.example.none", "key", bytesOf("x"), bytesOf("y"), stored), errSecNotAvailable)
        << where;
  };
  PrivateKeyring keyring;
  // This add must succeed first: it proves the keyring worked and leaves a connection in use, so
  // the next step tests a service lost midway and not one that was never there.
  ASSERT_EQ(Items::addItem("app.example.none", "key", bytesOf("x")), errSecSuccess);
  // The keyring goes away under a connection in use.
  keyring.stopKeyringDaemon();
  everyCall("keyring gone");
  {
    testing::ScopedEnvironment environment;
    environment.set("DBUS_SESSION_BUS_ADDRESS", keyring.deadAddress());
    everyCall("no bus");
    environment.unset("DBUS_SESSION_BUS_ADDRESS");
    // With the address variable unset, a D-Bus client may fall back to the bus socket in the
    // runtime directory. Pointing that at a missing folder keeps the test from reaching the
    // session bus of the machine it runs on.
    environment.set("XDG_RUNTIME_DIR", "/nonexistent-runtime");
    everyCall("no bus address");
  }
}

TEST(GenericPasswordUnavailableTest, TheSessionBusGoingAwayFailsTheCallsAndLeavesTheProcessRunning) {
  PrivateKeyring keyring;
  ASSERT_EQ(Items::addItem("app.example.bus-gone", "key", bytesOf("x")), errSecSuccess);
  // Here the bus itself stops, not just the keyring behind it, so the open connection breaks.
  keyring.stopBus();
  // The connection learns that its bus is gone while a call runs or between
  // calls; either way the calls fail, and the process goes on.
  EXPECT_TRUE(testing::eventually([] { return copied("app.example.bus-gone", "key").first == errSecNotAvailable; }));
  // Runs after polling has seen the first not-available answer; from then on a write and a delete
  // must fail at once, without polling.
  EXPECT_EQ(Items::addItem("app.example.bus-gone", "other", bytesOf("x")), errSecNotAvailable);
  EXPECT_EQ(Items::deleteItem("app.example.bus-gone", "key"), errSecNotAvailable);
}

TEST(GenericPasswordPromptTest, AnUnlockPromptNobodyAnswersIsDismissedAtItsTimeLimitAndTheCallFails) {
  auto service = std::make_unique<testing::UnansweringSecretService>();
  ManualClock clock;
  // The read blocks while the prompt is open, so it runs on another thread and this one is free to
  // move the clock.
  auto reading = std::async(std::launch::async, [] { return copied("app.example.prompt", "key"); });
  // Waits for the sleeper as well as the prompt. If the clock moved before the time limit was
  // being waited on, the advance would be spent too early and the call would stay blocked.
  ASSERT_TRUE(testing::eventually([&] { return service->prompts() == 1 && clock.pendingSleeperCount() == 1; }));
  EXPECT_EQ(reading.wait_for(std::chrono::seconds(0)), std::future_status::timeout);  // the user may still answer

  clock.advance(Items::unlockPromptTimeLimit);
  // The 60 seconds are real time and only bound a hang; the prompt's own limit has already passed
  // on the manual clock.
  ASSERT_EQ(reading.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(reading.get(), std::make_pair(errSecInteractionNotAllowed, std::string("<none>")));
  // Polled, because the service may count the dismissal after the call has returned.
  EXPECT_TRUE(testing::eventually([&] { return service->dismissals() == 1; }));

  // The next call asks again, on a new connection.
  auto adding = std::async(std::launch::async, [] { return Items::addItem("app.example.prompt", "key", bytesOf("x")); });
  // The prompt count is cumulative, so 2 means a fresh prompt. One pending sleeper shows that the
  // first call's wait has not been left behind.
  ASSERT_TRUE(testing::eventually([&] { return service->prompts() == 2 && clock.pendingSleeperCount() == 1; }));
  clock.advance(Items::unlockPromptTimeLimit);
  ASSERT_EQ(adding.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(adding.get(), errSecInteractionNotAllowed);
  // One unlock request per call: neither call retried by itself after its prompt ran out.
  EXPECT_EQ(service->unlocks(), 2);

  // The prompts given up on hold nothing that keeps the keychain off the
  // session bus that comes next.
  service.reset();
  PrivateKeyring keyring;
  EXPECT_EQ(Items::addItem("app.example.prompt", "key", bytesOf("after")), errSecSuccess);
  EXPECT_EQ(copied("app.example.prompt", "key"), std::make_pair(errSecSuccess, std::string("after")));
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform
