/*
 * Checks how SDK snapshots are named, locked and looked up on disk. A snapshot lease takes a
 * shared lock and a staging lease an exclusive one, so a test plays a clean-up by taking a staging
 * lease on a snapshot's lock file. The first fixture passes its root folder to each call, while
 * the second drives the full lookup through process-wide state: the environment, the main
 * application's identity, the main bundle and the runtime context. That state is set before a
 * lookup and undone after each test.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "AppModelFixtures.hpp"
#include "Platform/Logging/UnifiedLog.hpp"
#include "TovelRuntimeCore/AppModel/TovelAppPaths.hpp"
#include "TovelRuntimeCore/AppModel/TovelSDKSnapshots.hpp"
#include "TovelRuntimeCore/Runtime/TovelRuntimeContext.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
using pelmora::testing::LogCapture;
using platform::testing::ScopedEnvironment;
using platform::testing::TemporaryDirectory;
using tovel::testing::ScopedMainBundle;
using tovel::testing::writeFile;

TEST(TovelSDKSnapshotNames, SanitizesVersionAndIdentity) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"2.0.0-beta 1", "2.0.0-beta_1"},
      {"a/b c", "a_b_c"},
      {"v_1.2-rc", "v_1.2-rc"},
      {"caf\u00e9-\u0663", "caf\u00e9-\u0663"},  // a non-ASCII letter and an Arabic-Indic digit stay
      {"e\u0301", "e\u0301"},                    // a combining mark stays
      {"x\u2603y", "x_y"},                       // a symbol is one scalar, one "_"
      {"a\xffz", "a_z"},                         // an invalid byte is replaced, not copied
      {"", "unknown"},
  };
  // One loop covers all rows, so the input is streamed to tell which row failed.
  for (const auto& c : cases) EXPECT_EQ(TovelSDKSnapshots::sanitize(c.input), c.expected) << c.input;

  EXPECT_EQ(TovelSDKSnapshots::sdkSnapshotDirectoryName("2.0.0-beta 1", "57"), "2.0.0-beta_1-57");
  const std::string hash = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  // A hash takes the build number's place, and only its first 16 of 64 digits enter the name, so
  // "57" does not appear here.
  EXPECT_EQ(TovelSDKSnapshots::sdkSnapshotDirectoryName("1.0.0", "57", hash), "1.0.0-0123456789abcdef");
  // Each empty part is replaced on its own, before the two are joined with "-".
  EXPECT_EQ(TovelSDKSnapshots::sdkSnapshotDirectoryName("", ""), "unknown-unknown");
}

// The lock is a sibling of its entry, so removing the entry's folder does not take a held lock
// file with it.
TEST(TovelSDKSnapshotNames, LockFilesLieBesideTheirEntries) {
  const fs::path root = "/store/sdk";
  EXPECT_EQ(TovelSDKSnapshots::sdkSnapshotLockURL(root / "1.0.0-57"), root / ".1.0.0-57.tovel-sdk-snapshot.lock");
  // A path ending in "/" has an empty filename(), yet it must lead to the same lock file; two
  // spellings with two locks would not keep each other out.
  EXPECT_EQ(TovelSDKSnapshots::sdkSnapshotLockURL("/store/sdk/1.0.0-57/"), root / ".1.0.0-57.tovel-sdk-snapshot.lock");
  const std::string staging = ".current-staging-6F1C2B4A-9D3E-4F7A-8B21-0C5D6E7F8A9B";
  // A staging name already starts with a dot, so only ".lock" is appended, unlike the snapshot
  // form, which adds the dot and a longer suffix.
  EXPECT_EQ(TovelSDKSnapshots::sdkStagingLockURL(root / staging), root / (staging + ".lock"));
}

/// An SDK root with snapshots and a "current" link in a temporary folder.
class TovelSDKStore : public ::testing::Test {
 protected:
  fs::path root() const { return dir_ / "sdk"; }
  // Returns the path as built, not canonical, so tests that compare it with a result reached
  // through "current" wrap it in fs::canonical first.
  fs::path makeSnapshot(const std::string& name) {
    const auto snapshot = root() / name;
    writeFile(snapshot / "@tovel" / "core" / "package.json", "{\"version\":\"1.0.0\"}");
    writeFile(snapshot / std::string(TovelSDKSnapshots::sdkSnapshotMarkerFileName), "");
    return snapshot;
  }
  // The target is relative and resolves against the link's own folder, so "1.0.0-57" means root()
  // / "1.0.0-57", and it need not exist yet. The old link goes first because creating a link over
  // an existing one fails; fs::remove deletes the link, not the snapshot behind it. The root
  // folder must already exist.
  void pointCurrentAt(const std::string& name) {
    std::error_code ignored;
    fs::remove(root() / "current", ignored);
    fs::create_directory_symlink(name, root() / "current");
  }

  TemporaryDirectory dir_;
};

TEST_F(TovelSDKStore, CachedPathFollowsCurrentAndTreatsDanglingLinkAsAbsent) {
  fs::create_directories(root());
  EXPECT_EQ(TovelSDKSnapshots::cachedSdkPath(root()), std::nullopt);
  EXPECT_EQ(TovelSDKSnapshots::cachedSdkPath(dir_ / "missing"), std::nullopt);

  pointCurrentAt("1.0.0-57");
  EXPECT_EQ(TovelSDKSnapshots::cachedSdkPath(root()), std::nullopt);

  // The link is unchanged since the last check; creating its target alone makes it resolve. The
  // result is the snapshot's real path, not the path of "current", so moving the link later does
  // not change what a caller holds.
  const auto snapshot = makeSnapshot("1.0.0-57");
  EXPECT_EQ(TovelSDKSnapshots::cachedSdkPath(root()), fs::canonical(snapshot));
}

// Both leases are taken in one process and still have to conflict, so the lock must belong to each
// acquired lease and not to the process as a whole.
TEST_F(TovelSDKStore, SnapshotLeaseKeepsExclusiveLockOutUntilDestroyed) {
  const auto snapshot = makeSnapshot("1.0.0-57");
  const auto lockURL = TovelSDKSnapshots::sdkSnapshotLockURL(snapshot);
  auto lease = TovelSdkSnapshotLease::acquire(snapshot, lockURL);
  ASSERT_NE(lease, nullptr);
  EXPECT_EQ(lease->snapshotURL(), snapshot);
  EXPECT_TRUE(fs::is_regular_file(lockURL));
  // Other shared leases may join; the exclusive lock of a clean-up may not.
  EXPECT_NE(TovelSdkSnapshotLease::acquire(snapshot, lockURL), nullptr);
  // The second shared lease was a temporary and is already gone, so `lease` alone blocks this. The
  // call returns null instead of waiting; waiting here would hang the test.
  EXPECT_EQ(TovelSdkStagingLease::acquire(lockURL), nullptr);

  lease.reset();
  auto exclusive = TovelSdkStagingLease::acquire(lockURL);
  ASSERT_NE(exclusive, nullptr);
  // While a clean-up holds it, no lease is given.
  EXPECT_EQ(TovelSdkSnapshotLease::acquire(snapshot, lockURL), nullptr);
}

TEST_F(TovelSDKStore, SnapshotLeaseFailsForMissingSnapshotOrUnopenableLockFile) {
  fs::create_directories(root());
  const auto missing = root() / "2.0.0-60";
  const auto lockURL = TovelSDKSnapshots::sdkSnapshotLockURL(missing);
  // The lock file is opened before the snapshot is found missing, which is why a failed acquire
  // still leaves the file behind.
  EXPECT_EQ(TovelSdkSnapshotLease::acquire(missing, lockURL), nullptr);
  // The lock file stays, and its lock was given back.
  EXPECT_TRUE(fs::exists(lockURL));
  EXPECT_NE(TovelSdkStagingLease::acquire(lockURL), nullptr);

  const auto snapshot = makeSnapshot("1.0.0-57");
  // The snapshot exists here, but the lock file's parent folder does not, and acquire does not
  // create it.
  EXPECT_EQ(TovelSdkSnapshotLease::acquire(snapshot, dir_ / "no-folder" / "x.lock"), nullptr);
}

TEST_F(TovelSDKStore, StagingLeaseIsExclusiveAndReleaseRemovesItsLockFile) {
  fs::create_directories(root());
  const auto lockURL = TovelSDKSnapshots::sdkStagingLockURL(root() / ".current-staging-A");
  auto lease = TovelSdkStagingLease::acquire(lockURL);
  ASSERT_NE(lease, nullptr);
  EXPECT_EQ(TovelSdkStagingLease::acquire(lockURL), nullptr);
  lease->release();
  EXPECT_FALSE(lease->isHeld());
  EXPECT_FALSE(fs::exists(lockURL));
  // A second release, then another holder creating the file again, are fine.
  auto next = TovelSdkStagingLease::acquire(lockURL);
  ASSERT_NE(next, nullptr);
  // `lease` no longer owns the path, so this must do nothing. Deleting the file again would unlink
  // the one `next` has locked, and a third caller could then create and lock a new file while
  // `next` still holds its own.
  lease->release();
  EXPECT_TRUE(fs::exists(lockURL));
  EXPECT_EQ(TovelSdkStagingLease::acquire(lockURL), nullptr);
  // Destroying a held staging lease removes the lock file just as release() does.
  next.reset();
  EXPECT_FALSE(fs::exists(lockURL));
}

TEST_F(TovelSDKStore, SharedLeaseIsTakenOnceAndOutlivesCurrentMovingOn) {
  TovelSharedSdkLease shared;
  fs::create_directories(root());
  // With no "current" link the outcome is unavailable, and it is not remembered: the same object
  // resolves once a snapshot appears.
  EXPECT_EQ(shared.lease(root()), TovelSdkLeaseResolution::unavailable());

  const auto a = makeSnapshot("1.0.0-57");
  pointCurrentAt("1.0.0-57");
  const auto canonicalA = fs::canonical(a);
  EXPECT_EQ(shared.lease(root()), TovelSdkLeaseResolution::resolved(canonicalA));

  makeSnapshot("1.1.0-58");
  pointCurrentAt("1.1.0-58");
  // The first resolved snapshot is kept, so the answer stays 1.0.0-57 although "current" now names
  // 1.1.0-58.
  EXPECT_EQ(shared.lease(root()), TovelSdkLeaseResolution::resolved(canonicalA));
  // A clean-up cannot take A's exclusive lock.
  EXPECT_EQ(TovelSdkStagingLease::acquire(TovelSDKSnapshots::sdkSnapshotLockURL(a)), nullptr);
}

TEST_F(TovelSDKStore, SharedLeaseFailsWhenTheSnapshotStaysLocked) {
  const auto a = makeSnapshot("1.0.0-57");
  pointCurrentAt("1.0.0-57");
  auto cleanup = TovelSdkStagingLease::acquire(TovelSDKSnapshots::sdkSnapshotLockURL(a));
  ASSERT_NE(cleanup, nullptr);
  TovelSharedSdkLease shared;
  // "current" resolves but its lock cannot be had, which is failed and not unavailable; the lookup
  // treats the two differently. A failure is not remembered either, as the call after the reset
  // shows.
  EXPECT_EQ(shared.lease(root()), TovelSdkLeaseResolution::failed());
  cleanup.reset();
  EXPECT_EQ(shared.lease(root()), TovelSdkLeaseResolution::resolved(fs::canonical(a)));
}

TEST_F(TovelSDKStore, ConcurrentReadersShareOneLease) {
  const auto a = makeSnapshot("1.0.0-57");
  pointCurrentAt("1.0.0-57");
  TovelSharedSdkLease shared;
  // Sized before the threads start and not resized after, so the references they capture stay
  // valid. Each thread writes only its own element, and the joins come before the first read.
  std::vector<TovelSdkLeaseResolution> results(4);
  std::vector<std::thread> readers;
  for (auto& result : results) readers.emplace_back([&shared, &result, this] { result = shared.lease(root()); });
  for (auto& reader : readers) reader.join();
  for (const auto& result : results) EXPECT_EQ(result, TovelSdkLeaseResolution::resolved(fs::canonical(a)));
}

/// Ends a child process that ran checks: their failures go to standard
/// error, where the parent shows them, and the exit status is 1 when any failed.
[[noreturn]] void exitWithTheChecksOutcome() {
  // current_test_info() is null outside a running test, so this may be called only from within a
  // test body.
  const auto& result = *::testing::UnitTest::GetInstance()->current_test_info()->result();
  for (int i = 0; i < result.total_part_count(); ++i) {
    const auto& part = result.GetTestPartResult(i);
    if (part.failed()) std::fprintf(stderr, "%s:%d: %s\n", part.file_name(), part.line_number(), part.message());
  }
  // std::exit does not destroy local objects, so callers must close the scopes of those that need
  // clean-up beforehand.
  std::exit(result.Failed() ? 1 : 0);
}

/// The SDK lookup of a process: a temporary XDG data folder, the main
/// application's identity and a main bundle chosen by each test.
class TovelSDKPath : public ::testing::Test {
 protected:
  TovelSDKPath() {
    environment_.set("XDG_DATA_HOME", (dir_ / "data").string());
    // root() spells out this same identifier as a folder name; change both together.
    pelmora::ReverseDNS::unsafeMainApp = pelmora::ReverseDNS::parse("app.tovel.macos.main");
  }
  // Both values are process-wide and would otherwise leak into the next test, leaving a runtime
  // bundle that points into this test's folder.
  ~TovelSDKPath() override {
    pelmora::ReverseDNS::unsafeMainApp.reset();
    TovelRuntimeContext::reset();
  }
  fs::path root() const { return dir_ / "data" / "app.tovel.macos.main" / "sdk"; }
  fs::path makeSnapshot(const std::string& name) {
    writeFile(root() / name / "@tovel" / "core" / "package.json", "{\"version\":\"1.0.0\"}");
    return root() / name;
  }
  /// A containing application bundle with or without an "sdk" folder.
  fs::path installContainingBundle(bool withSdk) {
    const auto app = dir_ / "Tovel.app";
    writeFile(app / "Contents" / "Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict></dict></plist>\n");
    fs::create_directories(app / "Contents" / "Resources");
    if (withSdk) fs::create_directories(app / "Contents" / "Resources" / "sdk");
    fs::create_directories(app / "Contents" / "Resources" / "TovelRuntime.bundle");
    // The containing application is found from the loaded runtime bundle, which is why that bundle
    // is placed inside the application's Resources folder.
    TovelRuntimeContext::setLoadedRuntimeBundle(
        platform::Bundle::withPath(app / "Contents" / "Resources" / "TovelRuntime.bundle"));
    // Built from the bundle's own resource path so it is spelled as the lookup spells it. It is
    // returned even when `withSdk` is false and the folder does not exist.
    return fs::path(TovelRuntimeContext::tovelAppBundle()->resourcePath()) / "sdk";
  }

  // Declared first, so it is destroyed last, after the environment and log helpers.
  TemporaryDirectory dir_;
  ScopedEnvironment environment_;
  LogCapture log_;
};

TEST_F(TovelSDKPath, BundleSdkWinsAndTouchesNoStore) {
  ScopedMainBundle bundle(dir_ / "host", "app.tovel.macos.template");
  ASSERT_EQ(TovelAppPaths::kind(), TovelAppKind::templateHost);
  fs::create_directories(bundle.resources() / "sdk");
  makeSnapshot("1.0.0-57");
  fs::create_directory_symlink("1.0.0-57", root() / "current");

  EXPECT_EQ(TovelSDKSnapshots::sdkPath(), bundle.resources() / "sdk");
  // Trying for a lease creates the lock file even when it fails, so its absence shows that no
  // lease was attempted.
  EXPECT_FALSE(fs::exists(TovelSDKSnapshots::sdkSnapshotLockURL(root() / "1.0.0-57")));
  // Only the main application reports its resources as the bundled SDK.
  EXPECT_EQ(TovelSDKSnapshots::bundledSdkPath(), std::nullopt);
}

TEST_F(TovelSDKPath, TemplateHostWithDanglingCurrentFallsBackQuietly) {
  ScopedMainBundle bundle(dir_ / "host", "app.tovel.macos.template");
  fs::create_directories(root());
  fs::create_directory_symlink("gone", root() / "current");

  // A dangling link counts as unavailable, so the lookup moves on to the containing application,
  // which is not installed yet; hence no result here and one below.
  EXPECT_EQ(TovelSDKSnapshots::sdkPath(), std::nullopt);
  const auto containing = installContainingBundle(true);
  EXPECT_EQ(TovelSDKSnapshots::sdkPath(), containing);
  EXPECT_EQ(log_.count(platform::OSLogType::error, "Failed to lease shared SDK snapshot"), 0U);
}

TEST_F(TovelSDKPath, TemplateHostWhoseLeaseFailsLogsAndSkipsFallbacks) {
  ScopedMainBundle bundle(dir_ / "host", "app.tovel.macos.template");
  installContainingBundle(true);
  const auto a = makeSnapshot("1.0.0-57");
  fs::create_directory_symlink("1.0.0-57", root() / "current");
  auto cleanup = TovelSdkStagingLease::acquire(TovelSDKSnapshots::sdkSnapshotLockURL(a));
  ASSERT_NE(cleanup, nullptr);

  // The containing application does have an "sdk" folder, so an empty result proves that a failed
  // lease ends the lookup instead of falling through.
  EXPECT_EQ(TovelSDKSnapshots::sdkPath(), std::nullopt);
  EXPECT_EQ(log_.count(platform::OSLogType::error, "Failed to lease shared SDK snapshot"), 1U);
}

TEST_F(TovelSDKPath, MainAppUsesCurrentThenItsOwnResources) {
  ScopedMainBundle bundle(dir_ / "Applications", "app.tovel.macos.main");
  ASSERT_EQ(TovelAppPaths::kind(), TovelAppKind::mainApp);
  EXPECT_EQ(TovelSDKSnapshots::sdkPath(), std::nullopt);
  EXPECT_EQ(TovelSDKSnapshots::bundledSdkPath(), std::nullopt);

  const auto a = makeSnapshot("1.0.0-57");
  fs::create_directory_symlink("1.0.0-57", root() / "current");
  EXPECT_EQ(TovelSDKSnapshots::sdkPath(), fs::canonical(a));
  // The main application takes no lease.
  EXPECT_NE(TovelSdkStagingLease::acquire(TovelSDKSnapshots::sdkSnapshotLockURL(a)), nullptr);

  // Its own "sdk" resources folder, once there, comes before the store.
  fs::create_directories(bundle.resources() / "sdk");
  EXPECT_EQ(TovelSDKSnapshots::bundledSdkPath(), bundle.resources() / "sdk");
  EXPECT_EQ(TovelSDKSnapshots::sdkPath(), bundle.resources() / "sdk");
}

// The process-wide lease is taken once per process and never given back: the
// template host that takes it runs in a fresh child, so every other test of
// this program finds it untaken.
TEST_F(TovelSDKPath, TemplateHostKeepsTheSnapshotItFirstLeased) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Checks that fail in the child are not recorded in the parent, so they are carried over by the
  // exit status. The inner block ends before the exit so that the main bundle override is undone
  // and the temporary folder can be removed.
  EXPECT_EXIT(
      {
        {
          ScopedMainBundle bundle(dir_ / "host", "app.tovel.macos.template");
          const auto a = makeSnapshot("1.0.0-57");
          fs::create_directory_symlink("1.0.0-57", root() / "current");
          const auto canonicalA = fs::canonical(a);
          EXPECT_EQ(TovelSDKSnapshots::sdkPath(), canonicalA);

          makeSnapshot("1.1.0-58");
          fs::remove(root() / "current");
          fs::create_directory_symlink("1.1.0-58", root() / "current");
          EXPECT_EQ(TovelSDKSnapshots::sdkPath(), canonicalA);
          EXPECT_EQ(TovelSdkStagingLease::acquire(TovelSDKSnapshots::sdkSnapshotLockURL(a)), nullptr);
        }
        // Leaving by exit skips the fixture's clean-up.
        std::error_code ignored;
        fs::remove_all(dir_.path(), ignored);
        exitWithTheChecksOutcome();
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tovel
