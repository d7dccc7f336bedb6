// The update pipeline's checks at its edges, step by step: the work's step
// it starts from, the archive, the installed application (on a read-only
// volume too), an image that is attached already, and the applications an
// image brings.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "PelmoraLog/Error/PelmoraError.hpp"
#include "Platform/Security/BundleSigner.hpp"
#include "Platform/Security/SignedCode.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "TovelTesting/SignedBundleTesting.hpp"
#include "Updater/DiskImageTool.hpp"
#include "Updater/Restart.hpp"
#include "Updater/Service.hpp"
#include "Updater/UpdatePayloadVerification.hpp"
#include "Updater/UpdatePipeline.hpp"
#include "Updater/Work.hpp"
#include "UpdaterTestSupport.hpp"

namespace tovel::updater {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
namespace Updater = pelmora::Updater;
using platform::testing::readFileText;
using platform::testing::writeFileText;
using Step = Updater::UpdateStep;

using updatertest::failureOf;
using updatertest::pack;

// Runs the update steps one at a time on real files in a temporary sandbox and compares the reason
// each one fails with. The fixture builds bundles and puts a `Work` at a chosen step; tests then
// call either a single check or the whole pipeline through `updateFailure`. Most failures are read
// through `failureOf`, which turns them into a reason and a help text, both empty when the step
// passes; other exception types are caught directly. The disk-image tool is a setting of the whole
// process, so a test that replaces it relies on the fixture to put it back. The read-only check
// runs in a child process, because it changes mounts.
platform::URL url(const fs::path& path) { return platform::URL::fileURLWithPath(path.string()); }

class UpdatePipelineEdges : public ::testing::Test, protected updatertest::AgentSandbox {
 protected:
  // `LoadedImagesStandIn` sets the tool and does not reset it, so the reset is done here, after
  // each test. Otherwise a later test in this process would start a script from an earlier test's
  // folder.
  ~UpdatePipelineEdges() override { setDiskImageToolURL(std::nullopt); }

  /// An application bundle at `path`, signed for `identifier` when `signed_`.
  void application(const fs::path& path, const std::string& identifier, bool signed_) {
    platform::testing::writeTestAppBundle(path, identifier);
    // Signing comes after the last write because the signature covers the bundle's files. Only
    // payload tests need it: the checks of the installed application accept the unsigned bundles
    // built here.
    if (signed_) {
      platform::signBundle(path, *chain.identity(), {.identifier = identifier, .flags = platform::kCodeSignatureRuntime});
    }
  }

  /// A work at `step` (none: before any request), as the service keeps it.
  static std::shared_ptr<Work> workAt(std::optional<Work::Kind> kind) {
    auto work = std::make_shared<Work>(nullptr, WorkOperations{});
    // Without a kind nothing is announced, so the work keeps the state it was constructed with.
    if (!kind) return work;
    // The kind holds either an update step or a restart step; each goes to `announce` as its own
    // type, and the task is run to its end before the work is returned.
    if (const auto* update = std::get_if<Step>(&*kind)) {
      platform::testing::runTask([work, step = *update] { return work->announce(step); });
    } else {
      platform::testing::runTask([work, step = std::get<Updater::RestartStep>(*kind)] { return work->announce(step); });
    }
    return work;
  }

  /// Runs the pipeline on `work` for an update of `target` from `dmg`.
  static std::pair<std::string, std::string> updateFailure(std::shared_ptr<Work> work, const fs::path& dmg,
                                                           const fs::path& target) {
    // The target is passed twice, as the first and the third argument, so a single path stands for
    // both in every test.
    auto request = Updater::Request::Update::make(url(target), url(dmg), url(target), false, std::nullopt);
    return failureOf([&] {
      platform::testing::runTask([work, request] { return performUpdate(work, request); });
    });
  }
};

TEST_F(UpdatePipelineEdges, OnlyAWorkAtKickstartRunsAndNothingIsAnnouncedOtherwise) {
  // A request that would pass its first checks.
  const fs::path dmg = root.path() / "update.tzst";
  // The content is no real image, but a regular file with this extension is enough for the archive
  // check. A refusal below therefore comes from the work's step and not from the request.
  writeFileText(dmg, "not read");
  const fs::path installed = root.path() / "Applications" / "Tovel.app";
  application(installed, std::string(kMainApplicationIdentifier), false);
  struct Case {
    const char* name;
    std::optional<Work::Kind> kind;
  };
  const Case cases[] = {
      {"no request yet", std::nullopt},
      {"a restart", Work::Kind{Updater::RestartStep{Updater::RestartStep::Preparation{}}}},
      {"an update under way", Work::Kind{Step{Step::VerifyingArchive{}}}},
      {"a failed update", Work::Kind{Step::failed("earlier")}},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    auto work = workAt(each.kind);
    // Taken before the run, so the comparison after it shows that a refused run leaves the work's
    // step alone, even where that step is a failure with its own text.
    const Work::Kind before = work->kind();
    EXPECT_EQ(updateFailure(work, dmg, installed).first, "Invalid update step");
    EXPECT_EQ(work->kind(), before);
  }
  // No backup folder either: the refusal comes before anything is written.
  EXPECT_TRUE(leftovers().empty());

  // From kickstart the first step is announced.
  auto work = workAt(Work::Kind{Step{Step::Kickstart{}}});
  // The missing archive makes the run stop right after its first announcement. The work then stays
  // at `VerifyingArchive`, since the pipeline throws without announcing a failed step itself.
  EXPECT_EQ(updateFailure(work, root.path() / "gone.tzst", installed).first,
            "DMG archive doesn't exist on the given path.");
  EXPECT_EQ(work->kind(), Work::Kind{Step{Step::VerifyingArchive{}}});
}

TEST_F(UpdatePipelineEdges, ABackupThatCouldNotStartFailsWithTheCopysOwnError) {
  // The installed bundle went away after it was checked: the copy fails
  // before it makes anything, and its error (naming the bundle) is thrown,
  // not that of removing a backup that never came to be.
  const fs::path gone = root.path() / "Applications" / "Gone.app";
  // The type of the exception matters here, so it is caught directly instead of through
  // `failureOf`. An exception of another type would leave the test body and fail the test.
  try {
    backUpBundle(url(gone));
    ADD_FAILURE() << "the backup of a missing bundle succeeded";
  } catch (const std::system_error& error) {
    // Comparing with `std::errc` goes through the portable condition, so the code matches whether
    // it was made in the generic or the system category.
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    EXPECT_NE(std::string(error.what()).find(gone.string()), std::string::npos) << error.what();
  }
}

TEST_F(UpdatePipelineEdges, TheArchiveMustBeAnImageFile) {
  writeFileText(root.path() / "update.tzst", "an image");
  // Has the right extension but is a folder, so the extension alone must not be enough.
  fs::create_directories(root.path() / "folder.tzst");
  writeFileText(root.path() / "update.zip", "an archive of another kind");
  writeFileText(root.path() / "update", "no extension");
  // The link leads to a file that passes under its own name, yet it is refused: the item at the
  // path itself is judged, not what it points to.
  fs::create_symlink(root.path() / "update.tzst", root.path() / "link.tzst");
  struct Case {
    const char* name;
    std::string reason;  // empty: passes
  };
  const Case cases[] = {
      {"update.tzst", ""},
      {"gone.tzst", "DMG archive doesn't exist on the given path."},
      {"folder.tzst", "Provided archive file was not a DMG."},
      {"update.zip", "Provided archive file was not a DMG."},
      {"update", "Provided archive file was not a DMG."},
      {"link.tzst", "Provided archive file was not a DMG."},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    // Only the reason is compared. For "update.tzst" nothing is thrown and the reason is empty,
    // which equals the empty string in its case.
    EXPECT_EQ(failureOf([&] { verifyArchive(url(root.path() / each.name)); }).first, each.reason);
  }
  // A URL of another scheme is no file, whatever its path names here: its
  // content type cannot be read.
  try {
    verifyArchive(*platform::URL::fromString("https://example.com" + (root.path() / "update.tzst").string()));
    ADD_FAILURE() << "passed";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::invalid_argument);
  }
}

TEST_F(UpdatePipelineEdges, TheInstalledApplicationIsCheckedInOrderAndNamedInEachFailure) {
  const fs::path apps = root.path() / "Applications";
  application(apps / "Tovel.app", "app.tovel.macos.main", false);
  // The space and the accented letter must survive the way through a file URL and back, which the
  // comparison with `bundlePath()` below confirms.
  application(apps / "My Apps" / "Tovel é.app", "app.tovel.macos.main", false);
  application(apps / "AppTranslocation" / "X1" / "Tovel.app", "app.tovel.macos.main", false);
  // This folder and "AppTranslocations" below contain the marker only as part of a longer name and
  // must pass. The marker counts as a whole path component; a plain substring search would refuse
  // both.
  application(apps / "NoAppTranslocationHere" / "Tovel.app", "app.tovel.macos.main", false);
  application(apps / "AppTranslocations" / "Tovel.app", "app.tovel.macos.main", false);
  // The property list is complete and names the right identifier, so what refuses this folder is
  // its missing ".app" extension.
  writeFileText(apps / "Plain" / "Contents" / "Info.plist", platform::testing::testInfoPlist("app.tovel.macos.main", "Tovel"));
  fs::create_directories(apps / "Bare.app" / "Contents");
  // A readable property list with an empty dictionary: the bundle opens as an application, and
  // only the identifier is missing.
  writeFileText(apps / "Bare.app" / "Contents" / "Info.plist", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>");
  writeFileText(apps / "File.app", "a file");
  struct Case {
    fs::path path;
    std::string reason;  // empty: passes
  };
  const Case cases[] = {
      {apps / "Tovel.app", ""},
      {apps / "My Apps" / "Tovel é.app", ""},
      {apps / "NoAppTranslocationHere" / "Tovel.app", ""},
      {apps / "AppTranslocations" / "Tovel.app", ""},
      {apps / "AppTranslocation" / "X1" / "Tovel.app", "App is running translocated."},
      {apps / "Plain", "Bundle doesn't represent an application."},
      {apps / "File.app", "Bundle doesn't represent an application."},
      {apps / "Bare.app", "Couldn't retrieve bundle identifier."},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.path);
    const auto [reason, help] = failureOf([&] {
      // When the check throws, the two expectations after it are skipped, so they apply only to
      // the cases that pass.
      const auto [bundle, identifier] = verifyHost(url(each.path));
      EXPECT_EQ(identifier, "app.tovel.macos.main");
      EXPECT_EQ(bundle->bundlePath(), each.path);
    });
    EXPECT_EQ(reason, each.reason);
    // The help text names the bundle in each refusal. For "Plain" it is "Bundle URL: " followed by
    // the folder's path; a case that passes has none.
    EXPECT_EQ(help, each.reason.empty() ? "" : "Bundle URL: " + each.path.string());
  }
  // No item at all, or a URL of another scheme: the failure to read the
  // item passes through.
  const std::pair<platform::URL, std::errc> unread[] = {
      {url(apps / "Gone.app"), std::errc::no_such_file_or_directory},
      {*platform::URL::fromString("https://example.com" + (apps / "Tovel.app").string()), std::errc::invalid_argument},
  };
  // Two targets and two checks give four runs, and both checks must report the same error code for
  // the same target.
  for (const auto& [target, code] : unread) {
    SCOPED_TRACE(target.absoluteString());
    // The pipeline's check, and the one the restart and the undo share.
    for (const auto& check : {std::function<void()>([&] { verifyHost(target); }),
                              std::function<void()>([&] { verifyBundle(target); })}) {
      try {
        check();
        ADD_FAILURE() << "passed";
      } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), code);
      }
    }
  }
}

/// In a mount namespace of its own, makes the folder holding the
/// applications read-only and checks them; 0 when each fails as it should,
/// else prints what it got.
int checkHostsOnReadOnlyVolume() {
  // Everything is created before the remount below, after which nothing can be written under
  // `apps`.
  platform::testing::TemporaryDirectory folder;
  const fs::path apps = folder.path() / "Volume";
  platform::testing::writeTestAppBundle(apps / "Tovel.app", "app.tovel.macos.main");
  fs::create_directories(apps / "Bare.app" / "Contents");
  writeFileText(apps / "Bare.app" / "Contents" / "Info.plist", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>");
  fs::create_directories(apps / "Plain");
  // An empty folder on a translocated path. It is still refused for the volume, which shows that
  // the volume check comes before the translocation check, just as "Bare.app" shows that it comes
  // before the identifier.
  fs::create_directories(apps / "AppTranslocation" / "Tovel.app");
  // The order matters. A private tree keeps the mounts from spreading to the system's namespace,
  // the bind of the folder onto itself makes it a mount point, and a separate remount makes it
  // read-only, since the kernel ignores the read-only flag on the first bind.
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount(apps.c_str(), apps.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
      ::mount(nullptr, apps.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    // The chain stops at the first call that fails, so `errno` still belongs to that call. Status
    // 2 tells a failed setup from status 1, a wrong answer.
    std::fprintf(stderr, "no read-only volume: %s\n", std::strerror(errno));
    return 2;
  }
  // The volume is checked only once the item is an application bundle.
  const std::pair<const char*, const char*> cases[] = {
      {"Tovel.app", "App hosting volume is read-only."},
      {"Bare.app", "App hosting volume is read-only."},
      {"AppTranslocation/Tovel.app", "App hosting volume is read-only."},
      {"Plain", "Bundle doesn't represent an application."},
  };
  int result = 0;
  for (const auto& [name, expected] : cases) {
    const auto [reason, help] = failureOf([&] { verifyHost(url(apps / name)); });
    if (reason != expected || help != "Bundle URL: " + (apps / name).string()) {
      std::fprintf(stderr, "%s: \"%s\" (%s)\n", name, reason.c_str(), help.c_str());
      result = 1;
    }
  }
  ::umount2(apps.c_str(), MNT_DETACH);
  // The mount is detached before `folder` is destroyed on return; while it was read-only, the
  // files under it could not be deleted.
  return result;
}

/// Whether this process may make a read-only mount in a namespace of its own.
bool mayMountReadOnly() {
  // Another user would normally be denied the mount calls, so the trial is spared.
  if (::geteuid() != 0) return false;
  platform::testing::TemporaryDirectory folder;
  const std::string path = folder.path().string();
  // The trial runs in a child, so this process keeps its own namespace, and the mounts vanish when
  // the child ends. The path is turned into a string beforehand, which leaves the child little
  // more than system calls.
  const pid_t child = ::fork();
  if (child == 0) {
    const bool made = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                      ::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                      ::mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    ::_exit(made ? 0 : 1);
  }
  int status = 0;
  // The test for a positive pid comes first: after a failed fork, `waitpid(-1)` would wait for any
  // child. A child whose mount fails exits with 1, which gives false and skips the test.
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(UpdatePipelineReadOnlyDeathTest, AnApplicationOnAReadOnlyVolumeIsRefusedOnceItOpens) {
  if (!mayMountReadOnly()) GTEST_SKIP() << "no mount namespace with a read-only mount here";
  pelmora::testing::LogCapture log{kAgentIdentifier};
  // In this style the child starts the test program anew and runs this test from its beginning, so
  // the mount trial above is repeated there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // `std::_Exit` turns the result into the exit status without running exit handlers. The
  // namespace change stays in that child. The empty pattern accepts whatever it prints.
  EXPECT_EXIT(std::_Exit(checkHostsOnReadOnlyVolume()), ::testing::ExitedWithCode(0), "");
}

/// A stand-in for the disk-image tool: it lists `listing` for "info" and
/// appends each call's arguments to a file, one call a line.
class LoadedImagesStandIn {
 public:
  explicit LoadedImagesStandIn(const fs::path& folder, const std::string& listing) : folder_(folder) {
    // The script quotes the folder in single quotes, so its path must not contain one. The final
    // `exit 0` is needed because the test for "info" is false for a detach, which would otherwise
    // end with status 1 and look like a failure.
    writeFileText(folder / "listing", listing);
    writeFileText(folder / "tool", "#!/bin/sh\n"
                                   "printf '%s\\n' \"$*\" >> '" + (folder / "calls").string() + "'\n"
                                   "[ \"$1\" = info ] && cat '" + (folder / "listing").string() + "'\n"
                                   "exit 0\n");
    fs::permissions(folder / "tool", fs::perms::owner_all);
    setDiskImageToolURL(url(folder / "tool"));
  }
  // A tool that was never called has written no file; that reads as an empty string.
  std::string calls() const { return fs::exists(folder_ / "calls") ? readFileText(folder_ / "calls") : ""; }

 private:
  fs::path folder_;
};

std::string listingOf(const std::string& images) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>images</key><array>" + images +
         "</array></dict></plist>";
}

// Without entities the key is left out altogether, not given an empty array. Text is inserted
// unescaped, so a path with `&` or `<` would spoil the property list.
std::string imageEntry(const std::string& path, const std::string& entities) {
  return "<dict><key>image-path</key><string>" + path + "</string>" +
         (entities.empty() ? "" : "<key>system-entities</key><array>" + entities + "</array>") + "</dict>";
}

// A null argument leaves its key out, which is how a missing mount point or device entry is
// expressed.
std::string entity(const char* hint, const char* entry, const char* mountPoint) {
  std::string text = "<dict>";
  if (hint) text += std::string("<key>content-hint</key><string>") + hint + "</string>";
  if (entry) text += std::string("<key>dev-entry</key><string>") + entry + "</string>";
  if (mountPoint) text += std::string("<key>mount-point</key><string>") + mountPoint + "</string>";
  return text + "</dict>";
}

TEST_F(UpdatePipelineEdges, AnAttachedCopyOfTheImageIsDetachedByItsWholeDiskFirst) {
  const std::string dmg = (root.path() / "update.tzst").string();
  // Has a mount point and is no partition scheme, so it does not qualify: listed first in the
  // second case, it is passed over and /dev/disk4 is detached, not /dev/disk4s1.
  const std::string volume = entity("Apple_HFS", "/dev/disk4s1", "/Volumes/Tovel");
  const std::string whole = entity("GUID_partition_scheme", "/dev/disk4", "/Volumes/Whole");
  const std::string bare = entity(nullptr, "/dev/disk4", nullptr);
  // The hint fits, but there is no device to detach. With only this and `volume` listed, the
  // image's own path is used instead.
  const std::string noEntry = entity("GUID_partition_scheme", nullptr, nullptr);
  struct Case {
    const char* name;
    std::string images;
    std::string detached;  // the detach call's arguments; empty: none
  };
  const Case cases[] = {
      {"not attached", imageEntry("/other/update.tzst", volume + bare), ""},
      {"the partition scheme before a volume", imageEntry(dmg, volume + whole + bare), "detach /dev/disk4 -force"},
      {"an entity without a mount point", imageEntry(dmg, volume + bare), "detach /dev/disk4 -force"},
      {"no entity with an entry qualifies", imageEntry(dmg, noEntry + volume), "detach " + dmg + " -force"},
      {"no entities", imageEntry(dmg, ""), "detach " + dmg + " -force"},
      {"only the first of two", imageEntry(dmg, bare) + imageEntry(dmg, entity(nullptr, "/dev/disk9", nullptr)),
       "detach /dev/disk4 -force"},
  };
  int number = 0;
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    // Each case gets a folder of its own, so the recorded calls of one case do not mix with those
    // of another.
    LoadedImagesStandIn tool(root.path() / ("stand-in-" + std::to_string(++number)), listingOf(each.images));
    verifyLoadedDiskImages(url(dmg));
    // The whole record is compared, which also fixes the order and number of calls. For the entity
    // without a mount point it is "info -plist", then "detach /dev/disk4 -force"; with two entries
    // for the image, /dev/disk9 must not appear.
    EXPECT_EQ(tool.calls(), "info -plist\n" + (each.detached.empty() ? "" : each.detached + "\n"));
  }
}

TEST_F(UpdatePipelineEdges, TheSameImageAttachedIsDetachedButNotUnderAnotherPathToIt) {
  const fs::path content = root.path() / "content";
  writeFileText(content / "Tovel.app" / "Contents" / "Info.plist", "<plist/>");
  fs::create_directories(root.path() / "images");
  const fs::path dmg = root.path() / "images" / "update.tzst";
  pack(content, dmg);
  fs::create_directory_symlink(root.path() / "images", root.path() / "link");
  const fs::path mountPoint = root.path() / "attached";
  fs::create_directories(mountPoint);

  mountArchive(url(dmg), url(mountPoint));
  verifyLoadedDiskImages(url(dmg));
  EXPECT_TRUE(mountedDisks().empty());
  EXPECT_TRUE(fs::is_empty(mountPoint));

  // Attached under the link: not the same path, so it stays.
  mountArchive(url(root.path() / "link" / "update.tzst"), url(mountPoint));
  // The listing now holds the path through the link. Paths are compared as they are written,
  // without resolving links, so the same file does not match.
  verifyLoadedDiskImages(url(dmg));
  ASSERT_EQ(mountedDisks().size(), 1u);
  EXPECT_TRUE(fs::exists(mountPoint / "Tovel.app"));
  // The check left this image attached, so the test has to detach it itself.
  unmountDisk(HDIUtil::Target::mountPoint(url(mountPoint)));
}

TEST_F(UpdatePipelineEdges, TheApplicationNamedTovelElseTheFirstListedIsVerified) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> applications;  // name, identifier (signed)
    std::string chosen;                                             // empty: refused
    std::string reason;
  };
  const Case cases[] = {
      {"the first of several", {{"Beta.app", "app.tovel.macos.other"}, {"Alpha.app", "app.tovel.macos.main"}}, "Alpha.app", ""},
      {"the first carries another identifier",
       {{"Alpha.app", "app.tovel.macos.other"}, {"Beta.app", "app.tovel.macos.main"}},
       "",
       "Update payload bundle identifier app.tovel.macos.other did not match app.tovel.macos.main."},
      {"Tovel before the first",
       {{"Alpha.app", "app.tovel.macos.other"}, {"Tovel.app", "app.tovel.macos.main"}},
       "Tovel.app",
       ""},
      {"only a name that starts with Tovel",
       {{"Alpha.app", "app.tovel.macos.main"}, {"Tovel 2.app", "app.tovel.macos.other"}, {"Tovel.v2.app", "x.y"}},
       "Alpha.app",
       ""},
  };
  int number = 0;
  // "First" means by name, not by creation: in the first case Beta is written before Alpha and
  // Alpha is chosen. The choice is made before the identifier is looked at, so in the second case
  // Alpha is refused although Beta would match.
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    const fs::path volume = root.path() / ("volume-" + std::to_string(++number));
    writeFileText(volume / "Read Me.txt", "not an application");
    // Sorts before every application but is a plain folder, so it must be skipped when the first
    // one is picked.
    fs::create_directories(volume / "Aaa");
    // All are signed properly, so that a refusal can only come from the identifier.
    for (const auto& [name, identifier] : each.applications) application(volume / name, identifier, true);
    if (each.chosen.empty()) {
      try {
        verifyMountedDisk(url(volume), kUpdateApplicationName);
        ADD_FAILURE() << "passed";
      } catch (const UpdateBundleVerificationError& error) {
        EXPECT_EQ(error.message, each.reason);
      }
    } else {
      EXPECT_EQ(verifyMountedDisk(url(volume), kUpdateApplicationName).path(), (volume / each.chosen).string());
    }
  }
}

TEST_F(UpdatePipelineEdges, AnImageWithoutAnApplicationIsRefusedAndEverythingMadeIsUndone) {
  const fs::path installed = root.path() / "Applications" / "Tovel.app";
  application(installed, std::string(kMainApplicationIdentifier), false);
  const fs::path content = root.path() / "content";
  writeFileText(content / "Read Me.txt", "no application here");
  // Bears the application's name without the extension, so it must not be taken for the
  // application.
  fs::create_directories(content / "Tovel");
  const fs::path dmg = root.path() / "update.tzst";
  pack(content, dmg);

  auto work = workAt(Work::Kind{Step{Step::Kickstart{}}});
  // Both parts are compared here, since the help text is what says that no application was found.
  EXPECT_EQ(updateFailure(work, dmg, installed),
            (std::pair<std::string, std::string>{"Invalid DMG archive", "No app bundle was found inside"}));
  // The last announced step shows that the backup was made and the image attached before the
  // refusal, so there really was something to undo.
  EXPECT_EQ(work->kind(), Work::Kind{Step{Step::VerifyingDiskImage{}}});
  // Detached, its folder removed, the backup removed: only the backup's
  // empty folder is left, and the installed bundle is as it was.
  EXPECT_TRUE(mountedDisks().empty());
  updatertest::expectOnlyAnEmptyFolder(leftovers());
  EXPECT_TRUE(fs::exists(installed / "Contents" / "MacOS" / "Tovel"));
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel::updater
