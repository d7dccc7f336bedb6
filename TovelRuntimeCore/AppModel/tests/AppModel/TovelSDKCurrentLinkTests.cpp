/*
 * Checks how sdk/current is swapped to a new snapshot and which staging entries and snapshots the
 * clean-ups may delete, using real folders and locks in a temporary store. Each test lays out a
 * store with the fixtures, calls TovelSDKCurrentLink and judges the result by the link text, the
 * directory listing and the captured log. A competing process is played by ChildLockHolder, and a
 * failing or interrupted swap by a rename callable that reports through its return value and
 * errno. The swap and the clean-ups share nothing but the store folder, so its lock files decide
 * what may be linked to or removed.
 */
#include <gtest/gtest.h>

#include <sys/file.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>

#include "SdkStoreFixtures.hpp"
#include "Platform/Logging/UnifiedLog.hpp"
#include "TovelRuntimeCore/AppModel/TovelSDKCurrentLink.hpp"
#include "TovelRuntimeCore/AppModel/TovelSDKSnapshots.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
using pelmora::testing::LogCapture;
using platform::OSLogType;
using platform::testing::TemporaryDirectory;
using tovel::testing::abandonStagingFolder;
using tovel::testing::ChildLockHolder;
using tovel::testing::currentDestination;
using tovel::testing::entryNames;
using tovel::testing::hasStagingEntries;
using tovel::testing::makeSnapshot;
using tovel::testing::writeFile;

// Fragments looked for in the captured log. The first three belong to refused or failed swaps
// logged as errors, the last to a snapshot removal logged as info.
constexpr const char* lockRefused = "Failed to lock sdk/current symlink publication";
constexpr const char* linkFailed = "Failed to create sdk/current symlink";
constexpr const char* targetMissing = "Cannot point sdk/current at a missing SDK snapshot";
constexpr const char* removed = "Removed unused immutable SDK snapshot";

class TovelSDKCurrentLinkTest : public ::testing::Test {
 protected:
  // The root exists but holds no snapshot and no "current", so each test states its whole starting
  // layout. The body can call root() because dir_ is constructed before it runs.
  TovelSDKCurrentLinkTest() { fs::create_directories(root()); }
  fs::path root() const { return dir_.path() / "sdk"; }

  TemporaryDirectory dir_;
  LogCapture log_;
};

TEST_F(TovelSDKCurrentLinkTest, PointsCurrentAtTheTargetWhateverStoodThere) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> prepare;
  };
  // Both links are relative and resolve against the root. "gone" names nothing, so an existence
  // check that follows links would take "current" for free. The real folder is the hard case:
  // rename(2) cannot put a link over a directory, so the folder has to be moved aside first.
  const std::vector<Case> cases{
      {"missing", [](const fs::path&) {}},
      {"link to another snapshot", [](const fs::path& current) { fs::create_directory_symlink("0.9.0-1", current); }},
      {"dangling link", [](const fs::path& current) { fs::create_directory_symlink("gone", current); }},
      {"regular file", [](const fs::path& current) { writeFile(current, "old"); }},
      {"real folder", [](const fs::path& current) { writeFile(current / "@tovel" / "core" / "index.js", "old"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty store, while log_ keeps collecting over all of them, so the
    // zero record count at the end of a pass covers the earlier passes too.
    fs::remove_all(root());
    const auto old = makeSnapshot(root(), "0.9.0-1");
    makeSnapshot(root(), "1.0.0-2");
    c.prepare(root() / "current");

    EXPECT_TRUE(TovelSDKCurrentLink::ensureCurrentSymlink(root(), "1.0.0-2"));
    EXPECT_EQ(currentDestination(root()), "1.0.0-2");
    // cachedSdkPath gives the resolved folder, not the link, so the expected path has to be made
    // canonical as well.
    EXPECT_EQ(TovelSDKSnapshots::cachedSdkPath(root()), fs::canonical(root() / "1.0.0-2"));
    // The old snapshot stays for the clean-up; the swapped-out folder and
    // the temporary link's lock file are gone.
    EXPECT_TRUE(fs::exists(old / ".tovel-sdk-snapshot"));
    EXPECT_FALSE(hasStagingEntries(root()));
    EXPECT_EQ(log_.records().size(), 0U);
  }
}

TEST_F(TovelSDKCurrentLinkTest, LinkAlreadyNamingTheTargetIsLeftWithoutLocking) {
  makeSnapshot(root(), "1.0.0-2");
  fs::create_directory_symlink("1.0.0-2", root() / "current");
  // Taken after the link is made, so any entry the call adds, even a lock file, shows up as a
  // difference.
  const auto before = entryNames(root());
  bool renamed = false;
  // The callable claims success without moving anything; the flag alone tells whether a swap was
  // tried.
  EXPECT_TRUE(TovelSDKCurrentLink::ensureCurrentSymlink(root(), "1.0.0-2", [&](const std::string&, const std::string&) {
    renamed = true;
    return 0;
  }));
  EXPECT_FALSE(renamed);
  // Not even the target's lock file was created.
  EXPECT_EQ(entryNames(root()), before);
  EXPECT_TRUE(log_.records().empty());
}

TEST_F(TovelSDKCurrentLinkTest, FailedRenameIsLoggedAndLeavesNothingBehind) {
  makeSnapshot(root(), "0.9.0-1");
  makeSnapshot(root(), "1.0.0-2");
  fs::create_directory_symlink("0.9.0-1", root() / "current");
  std::string from;
  EXPECT_FALSE(TovelSDKCurrentLink::ensureCurrentSymlink(root(), "1.0.0-2", [&](const std::string& f, const std::string&) {
    from = f;
    // The temporary link and its lock exist while the rename runs.
    EXPECT_EQ(fs::read_symlink(f), "1.0.0-2");
    EXPECT_TRUE(fs::exists(f + ".lock"));
    // Set last, because the file checks above make system calls that may change errno, and the
    // logged reason is taken from it.
    errno = EXDEV;
    return -1;
  }));
  // The temporary link has to sit beside "current": a rename works only within one file system,
  // and the relative target "1.0.0-2" resolves against the folder that holds the link.
  EXPECT_EQ(fs::path(from).parent_path(), root());
  EXPECT_TRUE(fs::path(from).filename().string().starts_with(".current-staging-"));
  EXPECT_EQ(currentDestination(root()), "0.9.0-1");
  EXPECT_FALSE(hasStagingEntries(root()));
  EXPECT_EQ(log_.count(OSLogType::error, linkFailed), 1U);
  EXPECT_EQ(log_.count(OSLogType::error, std::strerror(EXDEV)), 1U);
}

// The two refusals are told apart by their messages: the counts after each call show that a
// missing target is not reported as a lock failure, nor a held lock as a missing target.
TEST_F(TovelSDKCurrentLinkTest, TargetMissingOrHeldByACleanupIsNotLinkedTo) {
  makeSnapshot(root(), "0.9.0-1");
  fs::create_directory_symlink("0.9.0-1", root() / "current");

  // A target that is gone would leave "current" dangling.
  EXPECT_FALSE(TovelSDKCurrentLink::ensureCurrentSymlink(root(), "1.0.0-2"));
  EXPECT_EQ(currentDestination(root()), "0.9.0-1");
  EXPECT_EQ(log_.count(OSLogType::error, targetMissing), 1U);
  EXPECT_EQ(log_.count(OSLogType::error, "snapshot: 1.0.0-2"), 1U);
  EXPECT_EQ(log_.count(OSLogType::error, lockRefused), 0U);

  // A target whose exclusive lock another process's clean-up holds is about
  // to be removed.
  const auto target = makeSnapshot(root(), "1.0.0-2");
  {
    // The lock file belongs to the target snapshot, not to "current". An exclusive lock conflicts
    // with shared and exclusive requests alike, so the publisher cannot get in while the child
    // holds it.
    ChildLockHolder cleanup(TovelSDKSnapshots::sdkSnapshotLockURL(target), LOCK_EX);
    ASSERT_TRUE(cleanup.locked());
    EXPECT_FALSE(TovelSDKCurrentLink::ensureCurrentSymlink(root(), "1.0.0-2"));
    EXPECT_EQ(currentDestination(root()), "0.9.0-1");
  }
  EXPECT_EQ(log_.count(OSLogType::error, lockRefused), 1U);
  EXPECT_EQ(log_.count(OSLogType::error, targetMissing), 1U);
  EXPECT_FALSE(hasStagingEntries(root()));

  // The holder ended with its block, so the same call now succeeds; the refusals before it left
  // nothing that blocks a retry.
  EXPECT_TRUE(TovelSDKCurrentLink::ensureCurrentSymlink(root(), "1.0.0-2"));
  EXPECT_EQ(currentDestination(root()), "1.0.0-2");
}

// A second publisher's clean-up runs while this one is replacing "current":
// it still sees the old link, yet must not remove the snapshot about to
// become current.
TEST_F(TovelSDKCurrentLinkTest, CleanupDuringTheSwapSparesTheIncomingSnapshot) {
  makeSnapshot(root(), "0.9.0-1");
  const auto incoming = makeSnapshot(root(), "1.0.0-2");
  fs::create_directory_symlink("0.9.0-1", root() / "current");

  EXPECT_TRUE(TovelSDKCurrentLink::ensureCurrentSymlink(root(), "1.0.0-2", [&](const std::string& from, const std::string& to) {
    // The clean-up spares 0.9.0-1 twice over, as the kept name and as the target of "current".
    // Neither covers 1.0.0-2, so what protects it is the lock the outer call has taken on its
    // target. Releasing that lock before the rename would let this call delete the snapshot.
    TovelSDKCurrentLink::cleanupUnusedSdkSnapshots(root(), "0.9.0-1");
    // The real rename runs after the clean-up, so the outer call completes its swap and the link
    // can be checked.
    return ::rename(from.c_str(), to.c_str());
  }));
  EXPECT_TRUE(fs::exists(incoming / ".tovel-sdk-snapshot"));
  EXPECT_EQ(TovelSDKSnapshots::cachedSdkPath(root()), fs::canonical(incoming));
  EXPECT_EQ(log_.count(OSLogType::info, removed), 0U);
}

TEST_F(TovelSDKCurrentLinkTest, StagingCleanupRemovesOnlyWhatDeadPublishersLeft) {
  // Left by publishers that died: a locked-then-abandoned staging folder,
  // a temporary link whose lock file is gone.
  const auto deadFolder = root() / ".1.0.0-2-staging-A";
  abandonStagingFolder(deadFolder);
  // Guards the setup: the lock file must still exist with nobody holding it, so that the folder is
  // judged by the state of its lock and not by a missing file.
  ASSERT_TRUE(fs::exists(deadFolder.string() + ".lock"));
  const auto deadLink = root() / ".current-staging-B";
  fs::create_directory_symlink("1.0.0-2", deadLink);

  // Owned by a live publisher in another process.
  const auto liveFolder = root() / ".1.0.0-3-staging-C";
  writeFile(liveFolder / "index.js", "");
  // Held in an optional so that the publisher can be made to exit halfway through the test.
  std::optional<ChildLockHolder> live;
  live.emplace(TovelSDKSnapshots::sdkStagingLockURL(liveFolder), LOCK_EX);
  ASSERT_TRUE(live->locked());

  // Never candidates.
  writeFile(root() / ".current-staging-D.lock", "");
  // The first is a lock file without its entry, the second a hidden folder without the staging
  // mark, and the last an incomplete snapshot under its final name.
  writeFile(root() / ".settings" / "x", "");
  const auto snapshot = makeSnapshot(root(), "1.0.0-2", false);

  TovelSDKCurrentLink::cleanupAbandonedSdkStagingEntries(root());
  // Folder A, its lock file and link B are gone. B named 1.0.0-2, which exists by now and is still
  // listed, so the link itself was removed and not what it points to.
  EXPECT_EQ(entryNames(root()), (std::vector<std::string>{".1.0.0-3-staging-C", ".1.0.0-3-staging-C.lock",
                                                          ".current-staging-D.lock", ".settings", "1.0.0-2"}));
  EXPECT_TRUE(fs::exists(liveFolder / "index.js"));
  EXPECT_TRUE(log_.records().empty());

  // Once its publisher is gone too, the live one goes the same way.
  live.reset();
  TovelSDKCurrentLink::cleanupAbandonedSdkStagingEntries(root());
  EXPECT_FALSE(fs::exists(liveFolder));
  EXPECT_FALSE(fs::exists(liveFolder.string() + ".lock"));
  EXPECT_TRUE(fs::exists(snapshot));
}

TEST_F(TovelSDKCurrentLinkTest, UnusedSnapshotCleanupSparesKeptCurrentLeasedAndIncomplete) {
  makeSnapshot(root(), "3.0.0-9");                     // kept
  makeSnapshot(root(), "2.0.0-8");                     // current, set by another publisher
  const auto unused = makeSnapshot(root(), "1.0.0-7");  // removed
  const auto leased = makeSnapshot(root(), "1.5.0-7");  // a running app holds a lease
  makeSnapshot(root(), "0.1.0-1", false);               // incomplete
  makeSnapshot(root(), ".hidden-1");                    // hidden
  // This link names the one snapshot that will be removed. Only real folders count as snapshots,
  // so it must not lead to a second removal.
  fs::create_directory_symlink("1.0.0-7", root() / "alias");
  writeFile(root() / "notes.txt", "");
  fs::create_directory_symlink("2.0.0-8", root() / "current");

  {
    // A shared lock is enough to keep the clean-up away, so several running apps can lease one
    // snapshot at the same time.
    ChildLockHolder app(TovelSDKSnapshots::sdkSnapshotLockURL(leased), LOCK_SH);
    ASSERT_TRUE(app.locked());
    TovelSDKCurrentLink::cleanupUnusedSdkSnapshots(root(), "3.0.0-9");

    EXPECT_FALSE(fs::exists(unused));
    for (const char* name : {"3.0.0-9", "2.0.0-8", "1.5.0-7", "0.1.0-1", ".hidden-1"}) {
      EXPECT_TRUE(fs::is_directory(root() / name)) << name;
    }
    EXPECT_TRUE(fs::is_regular_file(root() / "notes.txt"));
    // Lock files outlive their snapshots.
    EXPECT_TRUE(fs::exists(TovelSDKSnapshots::sdkSnapshotLockURL(unused)));
    EXPECT_EQ(TovelSDKSnapshots::cachedSdkPath(root()), fs::canonical(root() / "2.0.0-8"));
    const auto records = log_.records();
    // Exactly one record means one removal: the alias was not handled as a snapshot, and the
    // spared ones are passed over without a message.
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].type, OSLogType::info);
    EXPECT_NE(records[0].text.find(removed), std::string::npos);
    EXPECT_NE(records[0].text.find("snapshot: 1.0.0-7"), std::string::npos);
  }

  // The app has exited: its snapshot goes on the next clean-up.
  TovelSDKCurrentLink::cleanupUnusedSdkSnapshots(root(), "3.0.0-9");
  EXPECT_FALSE(fs::exists(leased));
  EXPECT_TRUE(fs::is_directory(root() / "2.0.0-8"));
  // One removal from each pass: 1.0.0-7 in the first and 1.5.0-7 in this one.
  EXPECT_EQ(log_.count(OSLogType::info, removed), 2U);
}

// Both clean-ups can run before anything was ever published: a missing root is neither an error to
// log nor a reason to throw.
TEST_F(TovelSDKCurrentLinkTest, CleanupOfAMissingRootDoesNothing) {
  TovelSDKCurrentLink::cleanupAbandonedSdkStagingEntries(dir_.path() / "missing");
  TovelSDKCurrentLink::cleanupUnusedSdkSnapshots(dir_.path() / "missing", "1.0.0-1");
  EXPECT_TRUE(log_.records().empty());
}

}  // namespace
}  // namespace tovel
