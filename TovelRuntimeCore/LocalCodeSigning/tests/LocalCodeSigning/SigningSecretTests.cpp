// The local signing secret in a private keyring (its own session bus and
// gnome-keyring), with private home, XDG folders and TMPDIR: where it is
// found, made and kept, what a refusing keychain leads to, processes
// resolving at once, and the fallback setting.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "LocalCodeSigning/SigningSecret.hpp"
#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "PelmoraLog/Log/Configuration.hpp"
#include "Platform/CrashReporting/RecordingClient.hpp"
#include "Platform/Security/SecretBytes.hpp"
#include "TovelRuntimeCore/Backend/NodeBackendServiceSettings.hpp"
#include "TovelRuntimeCore/Keychain/Keychain.hpp"
#include "TovelRuntimeCore/LocalCodeSigning/SigningSecret.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "TovelTesting/PrivateKeyring.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
using pelmora::BuildFlavor;
using platform::OSLogType;
using platform::testing::PrivateKeyring;

// The fixture installs this as the main application. The keychain service below is the same text
// with ".local-signing" added, and the legacy file's path contains it as a folder, so the three
// must change together.
constexpr const char* mainApp = "app.tovel.signing.test";
constexpr const char* service = "app.tovel.signing.test.local-signing";
// This text has 28 characters, and a length expected in a log record further down is derived from
// it.
constexpr const char* fallbackText = "configured-fallback-password";

// The keychain account ends in the flavor's slug, which is what gives each flavor an item of its
// own under the one service.
std::string account(std::string_view slug) { return "local-signature-token-" + std::string(slug); }

// Recognises a freshly made secret by shape alone: 32 bytes are 256 bits, and at six bits a
// character that takes 43 characters from the URL-safe Base64 alphabet. The fixed texts used in
// these tests fail it, for instance "legacy-secret" by its length of 13.
bool isNewSecret(const std::string& secret) {
  if (secret.size() != 43) return false;
  for (const char c : secret) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '_';
    if (!allowed) return false;
  }
  return true;
}

// Reads the raw bytes, so a stray line break would show in a comparison. A file that can't be
// opened gives an empty string, not an error.
std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

unsigned modeOf(const fs::path& path) {
  struct stat status {};
  // lstat looks at the entry itself, so a symbolic link would not pass for the file it points to.
  // If the call fails, the zeroed status makes the result 0 after the failure is recorded.
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  // The mask drops the file type bits and keeps the permission, set-id and sticky bits, so a
  // private regular file compares equal to 0600.
  return status.st_mode & 07777;
}

/// The main application "app.tovel.signing.test" in the development flavor,
/// a keyring of its own for each test, private folders, the runtime's
/// fallback text set, and every log line and crash report recorded.
class LocalCodeSigningSecret : public ::testing::Test {
 protected:
  // The members, the keyring among them, are already constructed when this body runs. The body
  // then changes settings that belong to the whole process, and the destructor undoes them in the
  // opposite order.
  LocalCodeSigningSecret() {
    environment_.setDesktopFolders(folder_.path());
    fs::create_directories(folder_.path() / "tmp");
    environment_.set("TMPDIR", (folder_.path() / "tmp").string());
    // The old values are saved before being overwritten, because these are globals that other
    // tests in the same process would otherwise inherit.
    savedMainApp_ = pelmora::ReverseDNS::unsafeMainApp;
    savedFlavor_ = BuildFlavor::unsafeCurrent;
    pelmora::ReverseDNS::unsafeMainApp = pelmora::ReverseDNS::parse(mainApp);
    BuildFlavor::unsafeCurrent = BuildFlavor::development;
    NodeBackendServiceSettings::install(NodeBackendServiceSettings(
        {{std::string(NodeBackendServiceSettings::runtimeLocalSigningFallbackSecret), fallbackText}}));
    // The recording client, the Sentry settings and the buffer are what expectNeverReported reads
    // later. Without them its search would cover only the captured log lines.
    platform::crashreporting::setClient(crash_);
    pelmora::Log::setSentryLogs(pelmora::Log::SentrySettings("https://key@example.invalid/1", "user-1", "1.0", "test",
                                                             std::nullopt, std::nullopt, false, 1.0, 1.0, true, false,
                                                             {}, false, false));
    pelmora::Log::setBufferLogs(pelmora::Log::BufferSettings(500));
  }
  ~LocalCodeSigningSecret() override {
    pelmora::Log::setBufferLogs(std::nullopt);
    pelmora::Log::setSentryLogs(std::nullopt);
    platform::crashreporting::setClient(nullptr);
    NodeBackendServiceSettings::install(std::nullopt);
    BuildFlavor::unsafeCurrent = savedFlavor_;
    pelmora::ReverseDNS::unsafeMainApp = savedMainApp_;
  }

  // Built from the test's folder and not from the environment, so it stays the same when a test
  // points XDG_DATA_HOME elsewhere. It has no flavor in it, unlike the keychain account.
  fs::path legacyFile() const {
    return folder_.path() / "home-data" / mainApp / "security" / "local-signature-token";
  }
  // Asks the keyring directly instead of going through the code under test. It returns a list so
  // that tests can check for exactly one item and notice a duplicate.
  std::vector<PrivateKeyring::StoredItem> items(std::string_view slug = "development") const {
    return keyring_.itemsOf({{"service", service}, {"account", account(slug)}});
  }
  void writeLegacyFile(const std::string& text) {
    fs::create_directories(legacyFile().parent_path());
    // The temporary stream closes at the end of the statement, so the whole text is on disk before
    // the next call reads it. Existing content is replaced.
    std::ofstream(legacyFile(), std::ios::binary) << text;
  }

  /// The warnings so far, in order: their messages, or with `whole` their
  /// whole texts (metadata and underlying error included).
  std::vector<std::string> warnings(bool whole = false) const {
    std::vector<std::string> lines;
    for (const auto& record : logs_.records()) {
      // Warnings are the records of the default type; others, such as the info line about a
      // migration, are passed over.
      if (record.type != OSLogType::default_) continue;
      // A record without a line break is kept whole, since find then gives npos and substr runs to
      // the end.
      lines.push_back(whole ? record.text : record.text.substr(0, record.text.find('\n')));
    }
    return lines;
  }

  /// No log line, buffered entry or crash report holds any of `secrets`,
  /// and no record of the secret's own was submitted as an event (the
  /// keychain's own failures may be).
  void expectNeverReported(const std::vector<std::string>& secrets) const {
    // Entries still queued for the sinks have to arrive first, or the search below could miss
    // them.
    pelmora::logger::drainSinkQueue();
    std::vector<std::string> seen = logs_.texts();
    for (const auto& entry : pelmora::Log::gatherBufferedLogs()) seen.push_back(entry.message);
    const auto snapshot = crash_->snapshot();
    for (const auto& crumb : snapshot.breadcrumbs) seen.push_back(crumb.message.value_or(""));
    for (const auto& event : snapshot.events) {
      const std::string message = event.message.value_or("");
      seen.push_back(message);
      if (event.error) seen.push_back(event.error->localizedDescription());
      EXPECT_EQ(message.find("local signing secret"), std::string::npos) << message;
    }
    for (const auto& secret : secrets) {
      // An empty string is found in every text, so it would make each comparison below fail
      // misleadingly. The assertion ends this helper only, not the test that called it.
      ASSERT_FALSE(secret.empty());
      for (const auto& text : seen) EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
    }
  }

  // Members are destroyed in reverse order of declaration: the keyring goes first, then the log
  // capture and the environment, and the folder last. Keep the folder on top so that it outlives
  // what may use it.
  platform::testing::TemporaryDirectory folder_;
  platform::testing::ScopedEnvironment environment_;
  pelmora::testing::LogCapture logs_;
  std::shared_ptr<platform::crashreporting::RecordingClient> crash_ =
      std::make_shared<platform::crashreporting::RecordingClient>();
  PrivateKeyring keyring_;

 private:
  std::optional<pelmora::ReverseDNS> savedMainApp_;
  std::optional<BuildFlavor> savedFlavor_;
};

TEST_F(LocalCodeSigningSecret, ANewSecretIsKeptInTheKeychainAndFoundThereAfterwards) {
  const std::string secret = LocalCodeSigning::resolveLocalSigningSecret();
  EXPECT_TRUE(isNewSecret(secret)) << secret;
  const auto stored = items();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].secret, secret);
  // With a working keychain nothing may touch the disk, not even to create the folder for the
  // legacy file.
  EXPECT_FALSE(fs::exists(legacyFile()));
  EXPECT_FALSE(fs::exists(legacyFile().parent_path()));

  // Both entry points must now find the stored item. A second secret here would show up as a
  // different text or as a second item.
  EXPECT_EQ(LocalCodeSigning::resolveLocalSigningSecret(), secret);
  EXPECT_EQ(LocalCodeSigning::resolveLocalSigningSecretOrThrow(), secret);
  EXPECT_EQ(items().size(), 1u);
  EXPECT_TRUE(warnings().empty());
  expectNeverReported({secret});

  // Unpadded URL-safe text of any length, fresh each time.
  for (const auto& [bytes, characters] : std::vector<std::pair<std::size_t, std::size_t>>{
           {1, 2}, {2, 3}, {3, 4}, {4, 6}, {32, 43}}) {
    // The length is the number of bits divided by six, rounded up: 4 bytes are 32 bits and need 6
    // characters, where padded Base64 would have 8.
    const std::string made = LocalCodeSigning::makeSecureSecret(bytes);
    EXPECT_EQ(made.size(), characters) << bytes;
    // Plus, slash and the padding sign belong to ordinary Base64 and must not appear in the
    // URL-safe unpadded form.
    EXPECT_EQ(made.find_first_of("+/="), std::string::npos) << made;
  }
  EXPECT_NE(LocalCodeSigning::makeSecureSecret(32), LocalCodeSigning::makeSecureSecret(32));
}

TEST_F(LocalCodeSigningSecret, TheKeychainThenTheLegacyFileThenANewSecret) {
  struct Case {
    const char* name;
    std::optional<std::string> item;  // the keychain item's bytes
    std::optional<std::string> file;  // the legacy file's content
    std::optional<std::string> expected;  // absent: a new secret
    bool migrated;
  };
  // A blank or undecodable value counts as absent, and the search moves on to the next place.
  // Trimming applies to the file only: " legacy-secret\r\n" becomes "legacy-secret", while the
  // keychain's "kc-secret\n" is returned with its line break.
  const std::vector<Case> cases = {
      {"keychain value wins, kept with its line break", "kc-secret\n", "file-secret", "kc-secret\n", false},
      {"multi-line keychain value", "line one\nline two", std::nullopt, "line one\nline two", false},
      {"blank item, legacy file migrated trimmed", " \n\t", " legacy-secret\r\n", "legacy-secret", true},
      {"no item, legacy file migrated", std::nullopt, "legacy-secret\n", "legacy-secret", true},
      {"item not UTF-8", std::string("\xff\xfe\xfd"), std::nullopt, std::nullopt, false},
      {"blank item, blank file", "\n", " \n \n", std::nullopt, false},
      {"no item, file not UTF-8", std::nullopt, std::string("\xc3\x28secret"), std::nullopt, false},
      {"nothing at all", std::nullopt, std::nullopt, std::nullopt, false},
  };
  const Keychain keychain(service);
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // The rows share one keyring and one folder, so whatever the previous row left must go first.
    // In the first row there is nothing to remove yet.
    keychain.deleteItem(account("development"));
    fs::remove(legacyFile());
    if (row.item) keychain.saveItem(platform::SecretBytes::fromText(*row.item), account("development"));
    if (row.file) writeLegacyFile(*row.file);
    // The log capture keeps records for the whole test, so a row compares the count before and
    // after. The second migrating row, for example, starts at 1 and must end at 2.
    const std::size_t migratedBefore =
        logs_.count(OSLogType::info, "Migrated local signing secret from legacy disk fallback to login keychain");

    const std::string secret = LocalCodeSigning::resolveLocalSigningSecret();
    if (row.expected) {
      EXPECT_EQ(secret, *row.expected);
    } else {
      EXPECT_TRUE(isNewSecret(secret)) << secret;
    }
    // The item now holds what was returned: one item, a blank one overwritten.
    const auto stored = items();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].secret, secret);
    // A file that served (or was left behind by a keychain value) is gone.
    if (row.expected) {
      EXPECT_FALSE(fs::exists(legacyFile()));
    }
    EXPECT_EQ(logs_.count(OSLogType::info, "Migrated local signing secret from legacy disk fallback to login keychain"),
              migratedBefore + (row.migrated ? 1 : 0));
    // Resolving again must give the same bytes, now from the keychain item, whichever place
    // supplied them the first time.
    EXPECT_EQ(LocalCodeSigning::resolveLocalSigningSecret(), secret);
  }
  EXPECT_TRUE(warnings().empty());
  expectNeverReported({"kc-secret", "line one", "legacy-secret", "file-secret"});
}

TEST_F(LocalCodeSigningSecret, FlavorsHaveAnItemEachAndShareOneLegacyFile) {
  writeLegacyFile("shared-legacy-secret\n");
  BuildFlavor::unsafeCurrent = BuildFlavor::staging;
  EXPECT_EQ(LocalCodeSigning::resolveLocalSigningSecret(), "shared-legacy-secret");
  EXPECT_FALSE(fs::exists(legacyFile()));
  ASSERT_EQ(items("staging").size(), 1u);
  EXPECT_EQ(items("staging")[0].secret, "shared-legacy-secret");

  // Staging has moved the shared file into its own item and removed it, so production finds
  // neither an item nor a file and has to make a secret.
  BuildFlavor::unsafeCurrent = BuildFlavor::production;
  const std::string production = LocalCodeSigning::resolveLocalSigningSecret();
  EXPECT_TRUE(isNewSecret(production)) << production;
  ASSERT_EQ(items("production").size(), 1u);
  EXPECT_EQ(items("production")[0].secret, production);
  // Development was never resolved here, so nothing may have been stored on its behalf.
  EXPECT_TRUE(items("development").empty());
  expectNeverReported({"shared-legacy-secret", production});
}

TEST_F(LocalCodeSigningSecret, ALockedKeychainLeavesTheSecretInAPrivateLegacyFile) {
  keyring_.lockDefaultCollection();
  // With a mask of 0 the system removes no permission bits, so the modes checked below come from
  // the code's own choice. The mask belongs to the whole process and is put back straight after
  // the call.
  const mode_t savedMask = ::umask(0);
  const std::string secret = LocalCodeSigning::resolveLocalSigningSecret();
  ::umask(savedMask);
  EXPECT_TRUE(isNewSecret(secret)) << secret;
  // The whole list is compared, so falling back to the file must cause this one warning and no
  // other.
  EXPECT_EQ(warnings(), std::vector<std::string>{"Failed to persist local signing secret in login keychain"});
  EXPECT_EQ(fileText(legacyFile()), secret);
  // Private even where the process lets everyone read what it makes.
  EXPECT_EQ(modeOf(legacyFile()), 0600u);
  EXPECT_EQ(modeOf(legacyFile().parent_path()), 0700u);
  EXPECT_EQ(modeOf(legacyFile().parent_path().parent_path()), 0700u);
  // No temporary file is left beside it.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(legacyFile().parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);

  // The file serves the next resolution; it stays while the keychain refuses it.
  EXPECT_EQ(LocalCodeSigning::resolveLocalSigningSecret(), secret);
  // Warnings accumulate over the test, hence the look at the last one only. Its message differs
  // from the first because a legacy file now exists and the failed step is moving it, not storing
  // a new secret.
  EXPECT_EQ(warnings().back(), "Failed to migrate legacy local signing secret to login keychain");
  EXPECT_EQ(fileText(legacyFile()), secret);

  // A folder others could enter is made private when the secret is written again.
  fs::remove(legacyFile());
  // Removing the file while the keychain is still locked leaves nothing to find, which forces a
  // new secret and a new write into this loosened folder.
  fs::permissions(legacyFile().parent_path(), fs::perms(0755));
  const std::string second = LocalCodeSigning::resolveLocalSigningSecret();
  EXPECT_NE(second, secret);
  EXPECT_EQ(fileText(legacyFile()), second);
  EXPECT_EQ(modeOf(legacyFile().parent_path()), 0700u);
  EXPECT_EQ(modeOf(legacyFile()), 0600u);
  expectNeverReported({secret, second});
}

TEST_F(LocalCodeSigningSecret, WithNowhereToKeepASecretTheFallbackIsUsedAndOnlyItsLengthLogged) {
  // No Secret Service, and the support folder lies under a regular file.
  keyring_.stopKeyringDaemon();
  std::ofstream(folder_.path() / "blocked") << "a file";
  // A path that runs through a regular file can't be created, so writing the file fails with "Not
  // a directory" whatever the user's permissions are.
  environment_.set("XDG_DATA_HOME", (folder_.path() / "blocked" / "data").string());

  EXPECT_EQ(LocalCodeSigning::resolveLocalSigningSecret(), std::string(fallbackText) + "-development");
  const auto lines = warnings();
  // One warning for each step that gave up, in order: the keychain first, then the resolution as a
  // whole once the file has failed too.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Failed to persist local signing secret in login keychain");
  EXPECT_EQ(lines[1], "Failed to resolve local signing secret; using fallback");
  const std::string fallbackRecord = warnings(true)[1];
  // The configured text's 28 characters and the 12 of "-development" make 40.
  EXPECT_NE(fallbackRecord.find("fallbackLength: 40"), std::string::npos) << fallbackRecord;
  EXPECT_NE(fallbackRecord.find("Not a directory"), std::string::npos) << fallbackRecord;

  // The thrown error names the file, never a secret.
  try {
    (void)LocalCodeSigning::resolveLocalSigningSecretOrThrow();
    // Reached only if the call returns, since this variant must pass the error on where the other
    // one answers with the fallback.
    ADD_FAILURE() << "no error";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::not_a_directory) << error.what();
    EXPECT_EQ(std::string(error.what()).find(fallbackText), std::string::npos);
  }

  // The fallback by flavor, with and without the runtime's text.
  struct Case {
    BuildFlavor flavor;
    bool configured;
    std::string expected;
  };
  // Production uses the configured text as it is, and the other flavors add a dash and their slug.
  // The slug is added even when no text is configured, as the development row shows.
  for (const auto& row : std::vector<Case>{{BuildFlavor::production, true, fallbackText},
                                           {BuildFlavor::staging, true, std::string(fallbackText) + "-staging"},
                                           {BuildFlavor::internal, true, std::string(fallbackText) + "-internal"},
                                           {BuildFlavor::production, false, ""},
                                           {BuildFlavor::development, false, "-development"}}) {
    BuildFlavor::unsafeCurrent = row.flavor;
    NodeBackendServiceSettings::install(row.configured ? NodeBackendServiceSettings({{std::string(
                                                             NodeBackendServiceSettings::runtimeLocalSigningFallbackSecret),
                                                         fallbackText}})
                                                       : NodeBackendServiceSettings());
    EXPECT_EQ(LocalCodeSigning::fallbackLocalSigningSecret(), row.expected);
  }
  // Searching for the bare text also covers the suffixed forms, because each of them begins with
  // it.
  expectNeverReported({fallbackText});
}

TEST_F(LocalCodeSigningSecret, AnUnusableLockFolderOnlyCostsTheCoordination) {
  // Someone else's file where the lock folder belongs: the folder is never used.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // Building a path from a null pointer is undefined, so the test stops here if the variable is
  // unset.
  ASSERT_NE(runtime, nullptr);
  std::ofstream(fs::path(runtime) / "tovel-local-signing") << "not a folder";

  const std::string secret = LocalCodeSigning::resolveLocalSigningSecret();
  EXPECT_TRUE(isNewSecret(secret)) << secret;
  // Only the lock is lost: the secret is still made and kept in the keychain as usual.
  ASSERT_EQ(items().size(), 1u);
  EXPECT_EQ(items()[0].secret, secret);
  EXPECT_EQ(warnings(), std::vector<std::string>{
                            "Could not lock the making of the local signing secret; making it without the lock"});
  expectNeverReported({secret});
}

TEST_F(LocalCodeSigningSecret, ResolutionsAtTheSameMomentEndWithOneSecret) {
  // Each resolution opens the lock file on its own, as another process would.
  constexpr int resolvers = 6;
  // Each flavor has an item of its own, so every round starts with nothing stored and the threads
  // really compete to make the secret.
  for (const BuildFlavor flavor : {BuildFlavor::development, BuildFlavor::internal, BuildFlavor::staging}) {
    BuildFlavor::unsafeCurrent = flavor;
    // Sized in advance, so each thread writes its own element and the vector never reallocates; no
    // mutex is needed.
    std::vector<std::string> results(resolvers);
    std::latch start(resolvers);
    std::vector<std::thread> threads;
    for (int index = 0; index < resolvers; ++index) {
      // The index is captured by value because the loop goes on changing it while threads run.
      threads.emplace_back([&, index] {
        // Nobody proceeds until all six threads have arrived, which makes their resolutions
        // overlap as much as possible.
        start.arrive_and_wait();
        results[index] = LocalCodeSigning::resolveLocalSigningSecret();
      });
    }
    // Joining makes the results visible to this thread, and it must also come before the next
    // round changes the global flavor that the threads read.
    for (auto& thread : threads) thread.join();
    const std::string slug(LocalCodeSigning::makeFlavorSlug());
    SCOPED_TRACE(slug);
    EXPECT_TRUE(isNewSecret(results[0])) << results[0];
    // Threads that each found no item and made their own secret would return different texts here.
    for (const auto& result : results) EXPECT_EQ(result, results[0]);
    const auto stored = items(slug);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].secret, results[0]);
  }
  // An empty list also shows that no resolution went ahead without the lock, since that logs a
  // warning.
  EXPECT_TRUE(warnings().empty());
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
