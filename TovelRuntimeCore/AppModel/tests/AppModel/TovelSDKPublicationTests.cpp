/*
 * Publishes bundled SDK folders into a store and checks what a publisher, a failed one or two
 * racing ones leave there. A publication reads the version, names the snapshot by version plus
 * identity, copies into a staging folder, moves that to its final name, points "current" at it and
 * cleans up. The identity is the bundle build or, with content addressing, the first 16 characters
 * of the content hash. Tests steer this through a fake main bundle, a replaceable move step and
 * locks held by a child process. The ordering rule behind them is that a snapshot is complete,
 * marker included, before it gets its final name.
 */
#include <gtest/gtest.h>

#include <sys/file.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "PelmoraFoundation/Numbers/DataDigests.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Logging/UnifiedLog.hpp"
#include "Platform/Values/Error.hpp"
#include "SdkStoreFixtures.hpp"
#include "TovelRuntimeCore/AppModel/TovelSDKCurrentLink.hpp"
#include "TovelRuntimeCore/AppModel/TovelSDKPublication.hpp"
#include "TovelRuntimeCore/AppModel/TovelSDKSnapshots.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
using pelmora::BuildFlavor;
using pelmora::testing::LogCapture;
using platform::OSLogType;
using platform::testing::ScopedEnvironment;
using platform::testing::TemporaryDirectory;
using tovel::testing::abandonStagingFolder;
using tovel::testing::ChildLockHolder;
using tovel::testing::currentDestination;
using tovel::testing::entryNames;
using tovel::testing::hasStagingEntries;
using tovel::testing::makeSdk;
using tovel::testing::makeSnapshot;
using tovel::testing::ScopedMainBundle;
using tovel::testing::writeFile;

// The first three are the possible outcomes for a snapshot name: copied by this call, found
// complete at the start, or put there by another publisher during the copy. The last reports a
// publication that failed with an exception.
constexpr const char* created = "Created immutable SDK snapshot";
constexpr const char* alreadyExists = "Immutable SDK snapshot already exists";
constexpr const char* concurrently = "Immutable SDK snapshot was published concurrently";
constexpr const char* refreshFailed = "Failed to refresh SDK in Application Support";

std::string readText(const fs::path& path) {
  const auto data = platform::FileManager::contentsOfFile(path);
  return std::string(data.bytes().begin(), data.bytes().end());
}

/// A main bundle whose Info.plist holds `buildEntry` (a property-list
/// value) under "CFBundleVersion", or no build at all.
class ScopedBuild {
 public:
  // The build entry is inserted as raw property-list text, so a caller can give it a type other
  // than string, such as "<integer>57</integer>". The file is written whole, which is why the
  // identifier is repeated here. It needs bundle_ to exist already, since the path comes from it.
  ScopedBuild(const fs::path& folder, const std::string& identifier, const std::optional<std::string>& buildEntry)
      : bundle_(folder, identifier) {
    // Without an entry the key is left out altogether, which differs from a key with an empty
    // value.
    const std::string build = buildEntry ? "<key>CFBundleVersion</key>" + *buildEntry : "";
    writeFile(bundle_.bundlePath() / "Contents" / "Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
              "<string>" + identifier + "</string>" + build + "</dict></plist>\n");
  }
  fs::path resources() const { return bundle_.resources(); }

 private:
  ScopedMainBundle bundle_;
};

class TovelSDKPublicationTest : public ::testing::Test {
 protected:
  // Neither "store" nor "sdk" is created here, so a publication has to make them, and a test can
  // tell from their absence that the store was not touched.
  fs::path root() const { return dir_.path() / "store" / "sdk"; }
  fs::path sdk(const std::string& name = "bundled") const { return dir_.path() / name; }

  // Declared first because build_ places its bundle inside this folder; members are destroyed in
  // reverse, so the bundle goes before the folder does.
  TemporaryDirectory dir_;
  LogCapture log_;
  // Build 57 is what turns version 1.2.3 into the snapshot name "1.2.3-57" below.
  ScopedBuild build_{dir_.path() / "app", "app.tovel.macos.main", "<string>57</string>"};
};

TEST(TovelSDKPublicationVersion, ReadsOnlyAStringVersionOfAnObject) {
  TemporaryDirectory dir;
  const auto manifest = dir.path() / "@tovel" / "core" / "package.json";
  // No manifest has been written yet, so this is the missing-file case.
  EXPECT_EQ(TovelSDKPublication::readBundledSdkVersion(dir.path()), std::nullopt);
  // The version is returned as written, space included. A number, a missing key, a top-level array
  // or string, a truncated object and an empty file all give no version instead of an error.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {R"({"version": "2.0.0-beta 1", "name": "@tovel/core"})", "2.0.0-beta 1"},
      {R"({"version": 2})", std::nullopt},
      {R"({"name": "@tovel/core"})", std::nullopt},
      {R"(["version", "1.0.0"])", std::nullopt},
      {R"("1.0.0")", std::nullopt},
      {R"({"version": "1.0.0")", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    writeFile(manifest, text);
    EXPECT_EQ(TovelSDKPublication::readBundledSdkVersion(dir.path()), expected) << text;
  }
}

TEST(TovelSDKPublicationHash, CoversVisibleRegularFilesInCanonicalPathOrder) {
  TemporaryDirectory dir;
  // "e" + combining acute on disk: its canonical form "é" sorts after "l",
  // its bytes before "f".
  const std::string decomposed = "e\u0301.js";
  // "@" sorts before the letters, so the expected order is package.json, f.js, lib/a.js and then
  // the accented name. Sorting by raw bytes would put that last one first among the letters.
  const auto sdk = makeSdk(dir.path() / "sdk", "1.0.0", {{"f.js", "F"}, {"lib/a.js", "A"}, {decomposed, "E"}});

  std::string stream;
  for (const auto& [path, content] : std::vector<std::pair<std::string, std::string>>{
           {"@tovel/core/package.json", R"({"version":"1.0.0"})"},
           {"f.js", "F"},
           {"lib/a.js", "A"},
           {decomposed, "E"}}) {
    // One entry is the path, a zero byte, the content and a 0xFF byte, so f.js adds "f.js", 00,
    // "F", FF. The separators keep a name from running into its content. The path goes in with its
    // bytes as on disk; the canonical form serves the ordering only.
    stream += path + '\0' + content + '\xff';
  }
  const auto expected = pelmora::sha256(platform::Data::fromString(stream));
  EXPECT_EQ(TovelSDKPublication::sdkContentHash(sdk), expected);
  // A trailing slash on the folder must not shift the relative paths that go into the hash.
  EXPECT_EQ(TovelSDKPublication::sdkContentHash(sdk.string() + "/"), expected);

  // Hidden entries and links are not part of the content.
  writeFile(sdk / ".DS_Store", "x");
  writeFile(sdk / ".git" / "config", "x");
  fs::create_symlink("f.js", sdk / "link.js");
  fs::create_directory_symlink("lib", sdk / "alias");
  EXPECT_EQ(TovelSDKPublication::sdkContentHash(sdk), expected);

  writeFile(sdk / "f.js", "G");
  const auto changed = TovelSDKPublication::sdkContentHash(sdk);
  EXPECT_NE(changed, expected);
  // The bytes stay the same and only the name differs from the state hashed as "changed", which
  // shows that paths count as well as contents.
  fs::rename(sdk / "f.js", sdk / "g.js");
  EXPECT_NE(TovelSDKPublication::sdkContentHash(sdk), changed);

  try {
    TovelSDKPublication::sdkContentHash(dir.path() / "missing");
    // Without this line a call that throws nothing would pass the test.
    ADD_FAILURE() << "no error";
  } catch (const platform::Error& error) {
    EXPECT_EQ(error.domain(), "TovelAppPaths");
    EXPECT_EQ(error.code(), 1);
    EXPECT_EQ(error.localizedDescription(), "Failed to enumerate SDK directory at " + (dir.path() / "missing").string());
  }
}

TEST_F(TovelSDKPublicationTest, PublishesOnceAndReusesTheCompleteSnapshot) {
  makeSdk(sdk(), "1.2.3", {{"@tovel/core/cli.js", "v1"}, {".hidden", "h"}});
  fs::create_symlink("@tovel/core/cli.js", sdk() / "cli-link.js");

  // The result is the path of the link, not of the snapshot behind it, so it stays the same from
  // one version to the next.
  EXPECT_EQ(TovelSDKPublication::ensureBundledSdk(root(), sdk(), false), root() / "current");
  const auto snapshot = root() / "1.2.3-57";
  EXPECT_EQ(currentDestination(root()), "1.2.3-57");
  EXPECT_TRUE(fs::is_regular_file(snapshot / ".tovel-sdk-snapshot"));
  EXPECT_EQ(readText(snapshot / "@tovel" / "core" / "cli.js"), "v1");
  // Hidden files are copied although sdkContentHash skips them, so a change to one alone gives no
  // new content-addressed name.
  EXPECT_EQ(readText(snapshot / ".hidden"), "h");
  // The link is copied as a link with its relative text, so inside the snapshot it resolves to the
  // snapshot's own cli.js.
  EXPECT_EQ(fs::read_symlink(snapshot / "cli-link.js"), "@tovel/core/cli.js");
  EXPECT_FALSE(hasStagingEntries(root()));
  EXPECT_EQ(log_.count(OSLogType::info, created), 1U);
  const auto texts = log_.texts();
  const auto record = std::find_if(texts.begin(), texts.end(), [](const auto& t) { return t.find(created) != std::string::npos; });
  ASSERT_NE(record, texts.end());
  for (const auto& part : {std::string("version: 1.2.3"), std::string("snapshot: 1.2.3-57"),
                           "destination: " + snapshot.string(), "source: " + sdk().string(), std::string("duration_ms: ")}) {
    EXPECT_NE(record->find(part), std::string::npos) << part;
  }

  // Same version and build: the snapshot is reused as it is, not copied again.
  writeFile(sdk() / "@tovel" / "core" / "cli.js", "v2");
  EXPECT_EQ(TovelSDKPublication::ensureBundledSdk(root(), sdk(), false), root() / "current");
  EXPECT_EQ(log_.count(OSLogType::info, alreadyExists), 1U);
  EXPECT_EQ(log_.count(OSLogType::info, created), 1U);
  // The name 1.2.3-57 says nothing about the bytes, so with content addressing off an edited SDK
  // is not picked up until its version or build changes.
  EXPECT_EQ(readText(snapshot / "@tovel" / "core" / "cli.js"), "v1");
}

TEST_F(TovelSDKPublicationTest, LinkedSdkFolderIsCopiedAsAFolder) {
  makeSdk(sdk("real"), "1.2.3", {{"@tovel/core/cli.js", "v1"}});
  fs::create_directory_symlink(sdk("real"), sdk());
  EXPECT_EQ(TovelSDKPublication::ensureBundledSdk(root(), sdk(), false), root() / "current");
  const auto snapshot = root() / "1.2.3-57";
  // Copying the link itself would leave a snapshot that changes whenever the real folder does.
  EXPECT_FALSE(fs::is_symlink(snapshot));
  EXPECT_EQ(readText(snapshot / "@tovel" / "core" / "cli.js"), "v1");
}

TEST_F(TovelSDKPublicationTest, ContentAddressedNamesFollowTheContent) {
  makeSdk(sdk(), "1.2.3", {{"@tovel/core/cli.js", "v1"}});
  // The expected name is worked out from the source folder before publishing; the store must
  // arrive at the same hash.
  const auto first = "1.2.3-" + TovelSDKPublication::sdkContentHash(sdk()).substr(0, 16);
  EXPECT_EQ(TovelSDKPublication::ensureBundledSdk(root(), sdk(), true), root() / "current");
  EXPECT_EQ(currentDestination(root()), first);
  EXPECT_EQ(log_.count(OSLogType::info, "SDK content hash calculated"), 1U);

  // One byte changed, same version: a new snapshot, and the old one goes.
  writeFile(sdk() / "@tovel" / "core" / "cli.js", "v2");
  const auto second = "1.2.3-" + TovelSDKPublication::sdkContentHash(sdk()).substr(0, 16);
  // If the names were equal, the checks below would be looking at a single snapshot and would
  // prove nothing.
  ASSERT_NE(second, first);
  EXPECT_EQ(TovelSDKPublication::ensureBundledSdk(root(), sdk(), true), root() / "current");
  EXPECT_EQ(currentDestination(root()), second);
  // After the swap the first snapshot is neither the one just published nor the target of
  // "current", and no app holds a lease on it.
  EXPECT_FALSE(fs::exists(root() / first));
  EXPECT_EQ(log_.count(OSLogType::info, "Removed unused immutable SDK snapshot"), 1U);
}

TEST_F(TovelSDKPublicationTest, BuildIdentityWithoutAStringBundleVersion) {
  makeSdk(sdk(), "1.2.3");
  // An absent build and a build of the wrong type share one fallback name. The store is not
  // emptied between the passes, so the second one meets the snapshot of the first.
  for (const auto& entry : std::vector<std::optional<std::string>>{std::nullopt, "<integer>57</integer>"}) {
    // Takes the place of the fixture's build 57 as main bundle for this pass.
    ScopedBuild build(dir_.path() / "other", "app.tovel.macos.main", entry);
    EXPECT_EQ(TovelSDKPublication::bundleBuild(), "unknown-build");
    EXPECT_EQ(TovelSDKPublication::ensureBundledSdk(root(), sdk(), false), root() / "current");
    EXPECT_EQ(currentDestination(root()), "1.2.3-unknown-build");
  }
}

TEST_F(TovelSDKPublicationTest, UnreadableVersionLeavesTheStoreAlone) {
  writeFile(sdk() / "@tovel" / "core" / "package.json", R"({"version": null})");
  EXPECT_EQ(TovelSDKPublication::ensureBundledSdk(root(), sdk(), true), std::nullopt);
  // The version is read before anything is created, so a bad manifest costs nothing: not even the
  // root folder appears.
  EXPECT_FALSE(fs::exists(root()));
  EXPECT_EQ(log_.count(OSLogType::default_, "Cannot read version from bundled SDK — skipping SDK setup"), 1U);
}

TEST_F(TovelSDKPublicationTest, HashFailureFallsBackToTheBuild) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  makeSdk(sdk(), "1.2.3", {{"secret.js", "x"}});
  // Only reading the file is blocked. Its name can still be listed, and deleting it depends on the
  // folder's permissions, so the temporary folder can be removed afterwards.
  fs::permissions(sdk() / "secret.js", fs::perms::none);
  // The hash falls back to the build; the copy then meets the same
  // unreadable file, and the publication fails without leaving a link or a
  // staging entry behind.
  EXPECT_EQ(TovelSDKPublication::ensureBundledSdk(root(), sdk(), true), std::nullopt);
  EXPECT_EQ(log_.count(OSLogType::default_, "SDK content hash failed; falling back to bundle build identity"), 1U);
  EXPECT_FALSE(fs::is_symlink(root() / "current"));
  // Iterating a missing folder throws, so this loop also relies on the failed publication having
  // created the store root.
  for (const auto& entry : fs::directory_iterator(root())) {
    EXPECT_EQ(entry.path().filename().string().find("staging"), std::string::npos) << entry.path();
  }
}

TEST_F(TovelSDKPublicationTest, IncompleteSnapshotIsRebuiltOnlyUnderItsLock) {
  makeSdk(sdk(), "1.2.3", {{"@tovel/core/cli.js", "v1"}});
  // No marker file, but exactly the name this publication will choose, so the publisher can
  // neither reuse the folder nor move its copy over it.
  const auto snapshot = makeSnapshot(root(), "1.2.3-57", false);
  // The SDK has no such file, so its presence shows whether the old folder was left alone or
  // rebuilt.
  writeFile(snapshot / "half-copied.js", "");

  {
    // Another process holds the snapshot's exclusive lock.
    ChildLockHolder other(TovelSDKSnapshots::sdkSnapshotLockURL(snapshot), LOCK_EX);
    ASSERT_TRUE(other.locked());
    // A held lock may mean that someone else is working on the folder, so the publisher gives up
    // instead of deleting it.
    EXPECT_EQ(TovelSDKPublication::ensureBundledSdk(root(), sdk(), false), std::nullopt);
    EXPECT_EQ(log_.count(OSLogType::error, "Failed to lock incomplete SDK snapshot for repair"), 1U);
    EXPECT_TRUE(fs::exists(snapshot / "half-copied.js"));
  }

  EXPECT_EQ(TovelSDKPublication::ensureBundledSdk(root(), sdk(), false), root() / "current");
  EXPECT_EQ(log_.count(OSLogType::default_, "Removed incomplete immutable SDK snapshot"), 1U);
  EXPECT_FALSE(fs::exists(snapshot / "half-copied.js"));
  EXPECT_TRUE(fs::exists(snapshot / ".tovel-sdk-snapshot"));
  EXPECT_EQ(currentDestination(root()), "1.2.3-57");
  // The repair lock was given up.
  EXPECT_NE(TovelSdkStagingLease::acquire(TovelSDKSnapshots::sdkSnapshotLockURL(snapshot)), nullptr);
}

TEST_F(TovelSDKPublicationTest, FailedMoveRemovesTheStagingFolder) {
  makeSdk(sdk(), "1.2.3");
  fs::path staged;
  const auto result = TovelSDKPublication::ensureBundledSdk(root(), sdk(), false, [&](const fs::path& from, const fs::path& to) {
    staged = from;
    // The marker is written in staging, so the move makes a complete snapshot appear in one step.
    // If it were added afterwards, others could find the final name without it and treat the
    // snapshot as incomplete.
    EXPECT_TRUE(fs::exists(from / ".tovel-sdk-snapshot"));
    EXPECT_EQ(to, root() / "1.2.3-57");
    // Any standard exception from the move ends the publication with no result, and its text
    // reaches the log.
    throw std::runtime_error("disk full");
  });
  EXPECT_EQ(result, std::nullopt);
  EXPECT_TRUE(staged.filename().string().starts_with(".1.2.3-57-staging-"));
  // An empty listing covers the staging folder, its lock file, the snapshot and "current"
  // together.
  EXPECT_EQ(entryNames(root()), std::vector<std::string>{});
  EXPECT_EQ(log_.count(OSLogType::error, refreshFailed), 1U);
  EXPECT_EQ(log_.count(OSLogType::error, "disk full"), 1U);
}

TEST_F(TovelSDKPublicationTest, StagingOfADeadPublisherIsClearedFirst) {
  makeSdk(sdk(), "1.2.3");
  // The name has the same form a live publisher of this SDK would use, so only the lock that
  // nobody holds marks it as abandoned.
  abandonStagingFolder(root() / ".1.2.3-57-staging-0E5C3A7B-0000-4000-8000-000000000000");
  EXPECT_EQ(TovelSDKPublication::ensureBundledSdk(root(), sdk(), false), root() / "current");
  EXPECT_FALSE(hasStagingEntries(root()));
}

// The other publisher finishes while this one is about to move its copy in.
TEST_F(TovelSDKPublicationTest, LoserOfTheMovePublishesTheWinnersSnapshot) {
  makeSdk(sdk(), "1.2.3");
  std::optional<fs::path> inner;
  // The move step stands in for the race. The inner call publishes completely with the real move,
  // then the outer one is told that the target exists, as a late rename would report.
  const auto outer = TovelSDKPublication::ensureBundledSdk(root(), sdk(), false, [&](const fs::path&, const fs::path&) {
    inner = TovelSDKPublication::ensureBundledSdk(root(), sdk(), false);
    throw std::system_error(EEXIST, std::generic_category());
  });
  EXPECT_EQ(outer, root() / "current");
  EXPECT_EQ(inner, root() / "current");
  // One creation, by the inner call, and one message about a concurrent publication, by the outer
  // call, which then links to a snapshot it did not copy.
  EXPECT_EQ(log_.count(OSLogType::info, created), 1U);
  EXPECT_EQ(log_.count(OSLogType::info, concurrently), 1U);
  // The snapshot's lock file stays on purpose, while both staging folders and their locks are
  // gone.
  EXPECT_EQ(entryNames(root()), (std::vector<std::string>{".1.2.3-57.tovel-sdk-snapshot.lock", "1.2.3-57", "current"}));
}

TEST_F(TovelSDKPublicationTest, TwoPublishersOfTheSameSdk) {
  makeSdk(sdk(), "1.2.3", {{"@tovel/core/cli.js", "v1"}});
  // Repeated because the threads interleave differently each time; emptying the root makes every
  // round a race for a first publication.
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    fs::remove_all(root());
    std::optional<fs::path> results[2];
    // Each thread writes only its own element, and both are read after the joins, so the array
    // needs no lock.
    std::thread first([&] { results[0] = TovelSDKPublication::ensureBundledSdk(root(), sdk(), false); });
    std::thread second([&] { results[1] = TovelSDKPublication::ensureBundledSdk(root(), sdk(), false); });
    first.join();
    second.join();
    EXPECT_EQ(results[0], root() / "current");
    EXPECT_EQ(results[1], root() / "current");
    EXPECT_EQ(entryNames(root()), (std::vector<std::string>{".1.2.3-57.tovel-sdk-snapshot.lock", "1.2.3-57", "current"}));
  }
  // One creation in each of the ten rounds. The other publisher finds the snapshot or loses the
  // move, and neither counts as a failure.
  EXPECT_EQ(log_.count(OSLogType::info, created), 10U);
  EXPECT_EQ(log_.count(OSLogType::error, refreshFailed), 0U);
}

// Each publisher keeps its own snapshot in its clean-up; whichever link
// wins, the snapshot it names must survive the other's clean-up.
TEST_F(TovelSDKPublicationTest, TwoPublishersOfDifferentSdksNeverLeaveCurrentDangling) {
  makeSdk(sdk("a"), "1.0.0", {{"@tovel/core/cli.js", "a"}});
  makeSdk(sdk("b"), "2.0.0", {{"@tovel/core/cli.js", "b"}});
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    fs::remove_all(root());
    std::optional<fs::path> results[2];
    std::thread first([&] { results[0] = TovelSDKPublication::ensureBundledSdk(root(), sdk("a"), false); });
    std::thread second([&] { results[1] = TovelSDKPublication::ensureBundledSdk(root(), sdk("b"), false); });
    first.join();
    second.join();
    // One of the two may fail, since the other's clean-up can lock or remove its snapshot before
    // it is linked. At least one has to succeed.
    EXPECT_TRUE(results[0] || results[1]);
    const auto current = TovelSDKSnapshots::cachedSdkPath(root());
    // An assertion, not an expectation, because the next line dereferences the path.
    ASSERT_TRUE(current.has_value()) << "current names " << currentDestination(root());
    EXPECT_TRUE(fs::exists(*current / ".tovel-sdk-snapshot"));
    EXPECT_FALSE(hasStagingEntries(root()));
  }
}

/// The main application publishing the SDK it carries into the store in
/// its support folder.
class TovelSDKAvailability : public ::testing::Test {
 protected:
  // The store path follows from both settings: the data folder, then the main app identifier, then
  // "sdk", as root() spells out. Both have to be in place before ensureSdkAvailable is called.
  TovelSDKAvailability() {
    environment_.set("XDG_DATA_HOME", (dir_.path() / "data").string());
    pelmora::ReverseDNS::unsafeMainApp = pelmora::ReverseDNS::parse("app.tovel.macos.main");
  }
  // The identifier is static and outlives the fixture, so it is cleared to keep it from reaching
  // later tests.
  ~TovelSDKAvailability() override { pelmora::ReverseDNS::unsafeMainApp.reset(); }
  fs::path root() const { return dir_.path() / "data" / "app.tovel.macos.main" / "sdk"; }

  TemporaryDirectory dir_;
  ScopedEnvironment environment_;
  LogCapture log_;
  ScopedBuild build_{dir_.path() / "Applications", "app.tovel.macos.main", "<string>57</string>"};
};

TEST_F(TovelSDKAvailability, WithoutABundledSdkNothingIsPublished) {
  EXPECT_EQ(TovelSDKPublication::ensureSdkAvailable(), std::nullopt);
  EXPECT_EQ(log_.count(OSLogType::default_, "No bundled SDK found - SDK externalization will not work"), 1U);
  // A build without an SDK only leaves a message; no empty store is created.
  EXPECT_FALSE(fs::exists(root()));
}

TEST_F(TovelSDKAvailability, FlavorDecidesTheSnapshotIdentity) {
  const auto bundled = makeSdk(build_.resources() / "sdk", "1.2.3");
  const auto hashName = "1.2.3-" + TovelSDKPublication::sdkContentHash(bundled).substr(0, 16);
  // Production and staging builds are named by the build number, development and internal ones by
  // content. The order alternates the two names, so each pass has to move "current" and drop the
  // snapshot of the pass before.
  for (const auto& [flavor, name] : std::vector<std::pair<BuildFlavor, std::string>>{
           {BuildFlavor::production, "1.2.3-57"},
           {BuildFlavor::development, hashName},
           {BuildFlavor::staging, "1.2.3-57"},
           {BuildFlavor::internal, hashName}}) {
    SCOPED_TRACE(name);
    BuildFlavor::unsafeCurrent = flavor;
    EXPECT_EQ(TovelSDKPublication::ensureSdkAvailable(), root() / "current");
    EXPECT_EQ(currentDestination(root()), name);
  }
  EXPECT_EQ(TovelSDKSnapshots::cachedSdkPath(root()), fs::canonical(root() / hashName));
  // This name was created by the first pass, removed by the second, created again by the third and
  // removed by the last.
  EXPECT_FALSE(fs::exists(root() / "1.2.3-57"));
}

}  // namespace
}  // namespace tovel
