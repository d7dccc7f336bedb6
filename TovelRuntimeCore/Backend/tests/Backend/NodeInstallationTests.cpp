/*
 * Checks how the Node.js runtime is chosen, installed, upgraded and cleaned up, on real
 * directories and archives in a sandbox. Each installation test first takes on an app's identity,
 * then sets the version file, the archive and the already installed versions, runs the
 * installation and compares log records and directory entries. The main application compares the
 * newest installed version with the one in its resources and unpacks the archive when they differ
 * or the executable is missing. Other apps only accept what is already there. The log is never
 * cleared within a test, so counts cover all the calls made so far.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "Backend/BackendFixtures.hpp"
#include "PelmoraMacOSUtils/Process/Process.hpp"
#include "Platform/Logging/UnifiedLog.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
using platform::OSLogType;
using testing::BackendSandbox;
using testing::writeFile;

// These texts are searched for within log records, which also carry metadata after the message.
// The last one, setupRequired, is an error's message and is compared as a whole.
constexpr const char* skipped = "Node.js binary already exists. Skipping installation.";
constexpr const char* mismatch = "Node.js version mismatch, upgrading";
constexpr const char* installing = "[COLD_START] Installing Node.js runtime";
constexpr const char* installed = "[COLD_START] Node.js runtime installed";
constexpr const char* setupRequired = "Please run Tovel first to complete setup.";

// Runs the coroutine to its end before returning, and an exception from it reaches the caller. The
// failure tests rely on both.
void installNode() {
  platform::testing::runTask([]() -> platform::Async<void> { co_await NodeBackend::installNode(); });
}

/// The message of the error `installNode` throws; "" when it returns.
std::string installNodeFailure() {
  try {
    installNode();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

// Lists all entries, not only version directories, so leftovers show up too. Directory iteration
// has no fixed order, hence the sort. The directory must exist, or the iterator throws.
std::vector<std::string> runtimeEntries() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(NodeBackend::nodeRuntimeDirectory())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string versionDirectory(const std::string& version) { return NodeBackend::versionDirectoryName(version); }

// Pieces are dropped before the comparison, so those behind them move forward: "v22.12.0" leaves
// 12 and 0 and therefore equals "12.0", not "22.12.0". Likewise the piece that is out of range
// leaves just 1.
TEST(NodeBackendVersions, OrderIsNumericAndIgnoresPiecesThatAreNoIntegers) {
  using std::strong_ordering;
  struct Case {
    const char* left;
    const char* right;
    strong_ordering order;
  };
  const Case cases[] = {
      {"22.10.0", "22.9.1", strong_ordering::greater},  // numbers, not text order
      {"22.12", "22.12.0", strong_ordering::equal},     // a missing component counts as 0
      {"v22.12.0", "12.0", strong_ordering::equal},     // "v22" is no integer and is dropped
      {"1..2", "1.2", strong_ordering::equal},          // empty pieces are dropped
      {"abc", "0", strong_ordering::equal},             // no components at all
      {"+3.1", "3.1", strong_ordering::equal},          // a sign is part of an integer
      {"-1", "0", strong_ordering::less},
      {"20.18.0", "22.12.0", strong_ordering::less},
      {"99999999999999999999.1", "1", strong_ordering::equal},  // a piece out of range is dropped
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NodeBackend::compareNodeVersions(c.left, c.right), c.order) << c.left << " vs " << c.right;
  }
}

TEST(NodeBackendVersions, EntryNamesUseThisPlatformsSuffix) {
  const std::string platform = NodeBackend::nodePlatform();
  EXPECT_EQ(NodeBackend::versionDirectoryName("22.12.0"), "node-v22.12.0-" + platform);
  EXPECT_EQ(NodeBackend::installedVersion("node-v22.12.0-" + platform), "22.12.0");
  // The version part may be any text, and the architecture need not be this machine's: on x64 this
  // arm64 name still yields "abc". Names for another system, or without a platform part, yield
  // nothing.
  EXPECT_EQ(NodeBackend::installedVersion("node-vabc-linux-arm64"), "abc");
  EXPECT_EQ(NodeBackend::installedVersion("node-v20.1.0-darwin-arm64"), std::nullopt);
  EXPECT_EQ(NodeBackend::installedVersion("node-v20.1.0"), std::nullopt);
  EXPECT_EQ(NodeBackend::installedVersion("lib"), std::nullopt);

  EXPECT_EQ(NodeBackend::nodeArchitecture("x86_64"), "x64");
  EXPECT_EQ(NodeBackend::nodeArchitecture("aarch64"), "arm64");
  // An architecture without a Node.js name of its own is passed through unchanged.
  EXPECT_EQ(NodeBackend::nodeArchitecture("riscv64"), "riscv64");
  EXPECT_EQ(platform, "linux-" + NodeBackend::nodeArchitecture());
}

class NodeInstallation : public BackendSandbox {};

TEST_F(NodeInstallation, PlacesAndVersionsFollowTheSharedSupportFolderAndTheResources) {
  becomeApp(testing::mainAppIdentifier);
  EXPECT_EQ(NodeBackend::nodeRuntimeDirectory(), path("data") / "app.tovel.macos.main" / "node" / "runtime");
  EXPECT_EQ(NodeBackend::installedNodeVersion(), std::nullopt);  // the folder does not exist yet
  EXPECT_EQ(NodeBackend::resourceNodeVersion(), std::nullopt);
  EXPECT_EQ(NodeBackend::resourceNodeArchiveURL(), std::nullopt);

  // Surrounding spaces and the line end are trimmed; otherwise they would end up in directory and
  // archive names.
  writeVersionFile("  22.12.0\n");
  EXPECT_EQ(NodeBackend::resourceNodeVersion(), "22.12.0");
  EXPECT_EQ(NodeBackend::nodeVersion(), "22.12.0");
  EXPECT_EQ(NodeBackend::nodeBinaryURL(),
            NodeBackend::nodeRuntimeDirectory() / versionDirectory("22.12.0") / "bin" / "node");
  // Knowing the version is not enough: the archive's path is returned only once the file exists.
  EXPECT_EQ(NodeBackend::resourceNodeArchiveURL(), std::nullopt);
  writeArchive("22.12.0");
  EXPECT_EQ(NodeBackend::resourceNodeArchiveURL(), resourceNodeFolder() / (versionDirectory("22.12.0") + ".tar.gz"));

  // The installed version wins over the resource version; the newest of them counts.
  install("20.18.0");
  install("22.9.1");
  install("22.10.0");
  // Were this directory counted, its 99.0.0 would win. Among the rest, 22.10.0 beats 22.9.1
  // because 10 is greater than 9, though text order would say the opposite.
  fs::create_directories(NodeBackend::nodeRuntimeDirectory() / "node-v99.0.0-darwin-arm64");
  EXPECT_EQ(NodeBackend::installedNodeVersion(), "22.10.0");
  // The resources offer 22.12.0 at this point, yet the older installed version is used, so the
  // executable's path keeps pointing at something that is present until an installation replaces
  // it.
  EXPECT_EQ(NodeBackend::nodeVersion(), "22.10.0");

  // A leading "v" is not removed: it becomes part of every name.
  writeVersionFile("v22.12.0");
  EXPECT_EQ(NodeBackend::resourceNodeVersion(), "v22.12.0");
  // The name looked for now starts with "node-vv22.12.0", and the archive written above has a
  // single "v".
  EXPECT_EQ(NodeBackend::resourceNodeArchiveURL(), std::nullopt);
  writeVersionFile("");
  EXPECT_EQ(NodeBackend::resourceNodeVersion(), "");
  // The byte 0xff never occurs in valid UTF-8, so the file cannot be decoded and counts as having
  // no version.
  writeVersionFile("22.\xff");
  EXPECT_EQ(NodeBackend::resourceNodeVersion(), std::nullopt);
}

TEST_F(NodeInstallation, FirstLaunchOfTheMainApplicationInstallsWithoutMismatchEvent) {
  becomeApp(testing::mainAppIdentifier);
  writeVersionFile("22.12.0\n");
  writeArchive("22.12.0", "fresh");

  installNode();

  // The version directory is the sole entry, so unpacking leaves neither the archive nor temporary
  // files in the runtime directory.
  EXPECT_EQ(runtimeEntries(), std::vector<std::string>{versionDirectory("22.12.0")});
  EXPECT_TRUE(fs::is_regular_file(NodeBackend::nodeBinaryURL()));
  // A mismatch needs an installed version to compare with, and here there was none.
  EXPECT_EQ(log_.count(OSLogType::info, mismatch), 0u);
  EXPECT_EQ(log_.count(OSLogType::info, installing), 1u);
  EXPECT_EQ(log_.count(OSLogType::info, installed), 1u);
  const auto texts = log_.texts();
  // The whole record is fetched because the metadata checked below must belong to this event and
  // not to some other record.
  const auto start = std::find_if(texts.begin(), texts.end(), [](const auto& t) { return t.find(installing) != std::string::npos; });
  ASSERT_NE(start, texts.end());
  EXPECT_NE(start->find("\tpath: " + NodeBackend::nodeRuntimeDirectory().string()), std::string::npos) << *start;
  EXPECT_NE(start->find("\ttarball: " + (resourceNodeFolder() / versionDirectory("22.12.0")).string() + ".tar.gz"),
            std::string::npos)
      << *start;
  // The time is the real one, so only the first two digits of the year can be checked.
  EXPECT_NE(start->find("\ttimestamp: 20"), std::string::npos) << *start;
  EXPECT_EQ(log_.count(OSLogType::info, "\tduration_ms: "), 1u);

  // The next launch finds it and changes nothing.
  installNode();
  EXPECT_EQ(log_.count(OSLogType::info, skipped), 1u);
  EXPECT_EQ(log_.count(OSLogType::info, installing), 1u);
}

TEST_F(NodeInstallation, CurrentRuntimeIsKeptAsItIs) {
  becomeApp(testing::mainAppIdentifier);
  writeVersionFile("22.12.0");
  writeArchive("22.12.0");
  install("20.18.0");
  install("22.12.0");

  installNode();

  EXPECT_EQ(log_.count(OSLogType::info, skipped), 1u);
  EXPECT_EQ(log_.count(OSLogType::info, installing), 0u);
  // The newest installed version equals the resources' version, so the installation returns early.
  // Cleanup is not part of that path, which is why 20.18.0 is still there.
  EXPECT_EQ(runtimeEntries(), (std::vector<std::string>{versionDirectory("20.18.0"), versionDirectory("22.12.0")}));
}

TEST_F(NodeInstallation, NewerResourceVersionReplacesTheInstalledOne) {
  becomeApp(testing::mainAppIdentifier);
  writeVersionFile("24.1.0");
  writeArchive("24.1.0", "upgraded");
  install("22.12.0");
  fs::create_directories(NodeBackend::nodeRuntimeDirectory() / "notes");
  fs::create_directories(NodeBackend::nodeRuntimeDirectory() / "node-v20.1.0-darwin-arm64");

  installNode();

  EXPECT_EQ(log_.count(OSLogType::info, mismatch), 1u);
  const auto texts = log_.texts();
  const auto event = std::find_if(texts.begin(), texts.end(), [](const auto& t) { return t.find(mismatch) != std::string::npos; });
  ASSERT_NE(event, texts.end());
  EXPECT_NE(event->find("\tinstalled: 22.12.0"), std::string::npos) << *event;
  EXPECT_NE(event->find("\tbundle: 24.1.0"), std::string::npos) << *event;
  // Entries of other names are left alone.
  EXPECT_EQ(runtimeEntries(),
            (std::vector<std::string>{"node-v20.1.0-darwin-arm64", versionDirectory("24.1.0"), "notes"}));
  EXPECT_EQ(NodeBackend::nodeBinaryURL(),
            NodeBackend::nodeRuntimeDirectory() / versionDirectory("24.1.0") / "bin" / "node");
  // One removal is logged, for 22.12.0; the new version and the two entries of other names cause
  // none.
  EXPECT_EQ(log_.count(OSLogType::debug, "Removed old Node.js version"), 1u);
}

TEST_F(NodeInstallation, OlderResourceVersionIsAMismatchToo) {
  becomeApp(testing::mainAppIdentifier);
  writeVersionFile("22.12.0");
  writeArchive("22.12.0", "bundled");
  install("23.0.0");
  install("22.12.0");  // its executable is replaced by the archive's

  installNode();

  EXPECT_EQ(log_.count(OSLogType::info, mismatch), 1u);
  EXPECT_EQ(runtimeEntries(), std::vector<std::string>{versionDirectory("22.12.0")});
  std::ifstream node(NodeBackend::nodeBinaryURL());
  const std::string script((std::istreambuf_iterator<char>(node)), std::istreambuf_iterator<char>());
  // The text was put into the archive's script, so finding it proves that the earlier executable
  // was overwritten and not just kept.
  EXPECT_NE(script.find("bundled"), std::string::npos);

  // This skips only because 23.0.0 is gone. Had it stayed, it would still be the newest version
  // and cause a mismatch on every launch.
  installNode();
  EXPECT_EQ(log_.count(OSLogType::info, skipped), 1u);
}

TEST_F(NodeInstallation, MissingExecutableOfTheInstalledVersionIsInstalledAgain) {
  becomeApp(testing::mainAppIdentifier);
  writeVersionFile("22.12.0");
  writeArchive("22.12.0");
  // Creates the version's directory without its executable. The versions match, so no mismatch is
  // logged, but the missing file alone leads to a new installation.
  install("22.12.0", false);

  installNode();

  EXPECT_EQ(log_.count(OSLogType::info, mismatch), 0u);
  EXPECT_EQ(log_.count(OSLogType::info, installed), 1u);
  EXPECT_TRUE(fs::is_regular_file(NodeBackend::nodeBinaryURL()));
}

TEST_F(NodeInstallation, MissingArchiveFailsAfterTheInstallingEventAndLeavesTheRuntime) {
  becomeApp(testing::mainAppIdentifier);
  writeVersionFile("24.1.0");  // no archive for it
  install("22.12.0");

  // The error comes before any cleanup, so the app still has 22.12.0 to run with.
  EXPECT_EQ(installNodeFailure(), "Node tarball not found in the bundle");
  EXPECT_EQ(log_.count(OSLogType::info, installing), 1u);
  EXPECT_EQ(runtimeEntries(), std::vector<std::string>{versionDirectory("22.12.0")});
}

TEST_F(NodeInstallation, FailedExtractionKeepsOlderVersions) {
  becomeApp(testing::mainAppIdentifier);
  writeVersionFile("24.1.0");
  writeFile(resourceNodeFolder() / (versionDirectory("24.1.0") + ".tar.gz"), "not an archive");
  install("22.12.0");

  // A plain throw check could not look at the stage, which shows that the unpacking tool ran and
  // reported failure rather than failing to start. An error of another type leaves the block and
  // fails the test.
  try {
    installNode();
    ADD_FAILURE() << "installed";
  } catch (const pelmora::NSTask::Error& error) {
    EXPECT_EQ(error.stage().kind(), pelmora::NSTask::Error::Stage::Kind::nonZeroTermination);
  }
  EXPECT_EQ(log_.count(OSLogType::info, installed), 0u);
  // Older versions are removed only after a successful extraction, so a damaged archive does not
  // cost the app its working runtime.
  EXPECT_TRUE(fs::exists(NodeBackend::nodeRuntimeDirectory() / versionDirectory("22.12.0") / "bin" / "node"));
}

TEST_F(NodeInstallation, UncreatableRuntimeDirectoryFailsWithTheFileSystemsError) {
  becomeApp(testing::mainAppIdentifier);
  writeVersionFile("22.12.0");
  writeArchive("22.12.0");
  // A regular file stands where a directory is needed, so the runtime directory below it cannot be
  // created. The filesystem library's own error derives from std::system_error.
  writeFile(NodeBackend::supportDirectory(), "a file where the folder belongs");

  EXPECT_THROW(installNode(), std::system_error);
}

TEST_F(NodeInstallation, OtherAppsOnlyUseWhatTheMainApplicationInstalled) {
  for (const char* identifier : {testing::storeIdentifier, testing::templateIdentifier}) {
    SCOPED_TRACE(identifier);
    becomeApp(identifier, identifier);
    writeVersionFile("22.12.0");
    writeArchive("22.12.0");
    // Each identifier starts with nothing installed; a 20.18.0 kept from the first round could
    // otherwise satisfy the second.
    fs::remove_all(NodeBackend::nodeRuntimeDirectory());

    // Nothing installed: never installs itself, even with an archive at hand.
    EXPECT_EQ(installNodeFailure(), setupRequired);
    // The refusal comes before any change on disk, so not even an empty directory is left behind.
    EXPECT_FALSE(fs::exists(NodeBackend::nodeRuntimeDirectory()));

    // Installed, but its executable is missing.
    install("22.12.0", false);
    EXPECT_EQ(installNodeFailure(), setupRequired);

    // Installed, whatever the resources say.
    install("20.18.0");
    // As the newest version, 22.12.0 would be chosen again and fail for its missing executable.
    // With it gone, 20.18.0 is accepted although the resources name another version.
    fs::remove_all(NodeBackend::nodeRuntimeDirectory() / versionDirectory("22.12.0"));
    EXPECT_EQ(installNodeFailure(), "");
    EXPECT_EQ(log_.count(OSLogType::info, installing), 0u);
  }
  // One skip from each of the two identifiers, as the log runs on through the loop.
  EXPECT_EQ(log_.count(OSLogType::info, skipped), 2u);
}

TEST_F(NodeInstallation, CleanupSparesOneVersionAndOnlyTouchesVersionDirectories) {
  becomeApp(testing::mainAppIdentifier);
  NodeBackend::cleanupOtherNodeVersions("1.0.0");  // no runtime directory: nothing happens
  EXPECT_EQ(log_.count(OSLogType::debug, "Node.js version"), 0u);

  install("20.18.0");
  install("22.12.0");
  install("abc");
  fs::create_directories(NodeBackend::nodeRuntimeDirectory() / "node-v20.1.0-darwin-arm64");
  // The name fits the version pattern, so cleanup removes it even though it is a file and its last
  // part is no architecture. The darwin directory does not fit and stays.
  writeFile(NodeBackend::nodeRuntimeDirectory() / "node-v1-linux-file", "an entry that is a file");

  NodeBackend::cleanupOtherNodeVersions("22.12.0");
  EXPECT_EQ(runtimeEntries(), (std::vector<std::string>{"node-v20.1.0-darwin-arm64", versionDirectory("22.12.0")}));

  // Without a version to spare, the remaining 22.12.0 goes as well.
  NodeBackend::cleanupOtherNodeVersions(std::nullopt);
  EXPECT_EQ(runtimeEntries(), std::vector<std::string>{"node-v20.1.0-darwin-arm64"});
}

TEST_F(NodeInstallation, ResourceBundleBesideTheMainBundleIsFoundWhenItsResourcesHaveNone) {
  becomeApp(testing::mainAppIdentifier);
  const fs::path beside = bundle_->bundlePath().parent_path() / resourceBundle().filename();
  // Moving the bundle, not copying it, leaves the main bundle's resources without one, so the
  // search has to go on to the second place.
  fs::rename(resourceBundle(), beside);
  writeFile(beside / "node" / ".nvmrc", "20.1.0");
  EXPECT_EQ(NodeBackend::resourceNodeVersion(), "20.1.0");

  // Found once, it is kept for the process even when another appears first in the order.
  writeVersionFile("22.12.0");
  EXPECT_EQ(NodeBackend::resourceNodeVersion(), "20.1.0");
  // Forgets the bundle found earlier. The next search starts over and meets the one in the main
  // bundle's resources first, hence 22.12.0.
  TovelRuntimeCoreResources::reset();
  EXPECT_EQ(NodeBackend::resourceNodeVersion(), "22.12.0");
}

using NodeInstallationDeathTest = NodeInstallation;

TEST_F(NodeInstallationDeathTest, PackagingDefectsStopTheProcess) {
  // In this style the child process runs the test again from its start up to the checked statement
  // instead of going on from a fork, which suits a process that may have threads. The setup lines
  // must therefore be repeatable.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  becomeApp(testing::mainAppIdentifier);
  EXPECT_DEATH(NodeBackend::nodeVersion(), "Cannot find .nvmrc file and no Node.js installed in Application Support");
  writeVersionFile("\xfe\xff");
  // Undecodable bytes are fatal here, where a version is required, while resourceNodeVersion only
  // returns nothing for them.
  EXPECT_DEATH(NodeBackend::nodeBinaryURL(), "Cannot read .nvmrc file");

  fs::remove_all(resourceBundle());
  // Without the reset, the bundle remembered from the earlier calls would be used and the missing
  // one would go unnoticed.
  TovelRuntimeCoreResources::reset();
  EXPECT_DEATH(NodeBackend::resourceNodeVersion(), "unable to find bundle named macos-app_TovelRuntimeCore");
}

}  // namespace
}  // namespace tovel
