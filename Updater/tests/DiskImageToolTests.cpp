// The agent's runs of the disk-image tool: against the real tool built
// beside this test program, and against stand-in scripts that record their
// arguments and answer as a case needs.

#include "Updater/DiskImageTool.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "PelmoraLog/Error/PelmoraError.hpp"
#include "Platform/Coding/CodingError.hpp"
#include "Platform/Values/Error.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "UpdaterTestSupport.hpp"
#include "Updater/UpdaterLogDomain.hpp"

extern char** environ;

namespace tovel::updater {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
using platform::testing::readFileText;
using platform::testing::writeFileText;
using updatertest::linesOf;
using updatertest::pack;
using updatertest::runCommand;
using UpdaterError = pelmora::CommonError<pelmora::Log::Domains::Updater>;


class DiskImageToolRuns : public ::testing::Test {
 protected:
  // The runtime directory is made for the owner alone and named in the environment before a test
  // runs anything, so a tool started by the test works under this test's folder and not under the
  // user's own runtime directory.
  void SetUp() override {
    fs::create_directory(directory_ / "run");
    fs::permissions(directory_ / "run", fs::perms::owner_all);
    environment_.set("XDG_RUNTIME_DIR", (directory_ / "run").string());
  }
  // The tool's URL is set for the whole process, not for the fixture. Left in place, it would send
  // the next test to a script in a folder that belonged to this one.
  void TearDown() override { setDiskImageToolURL(std::nullopt); }

  /// Makes the calls run a script that records its arguments, one a line,
  /// writes `output` and `error` and exits with `status`.
  void useStandIn(const std::string& output, const std::string& error, int status) {
    // The two texts go into files that the script prints with cat, so quotes, newlines and bytes
    // that are not UTF-8 need no shell quoting. The paths themselves stand between single quotes
    // and must not contain one. Calling this again in the same test replaces the earlier answer.
    const fs::path folder = directory_ / "stand-in";
    writeFileText(folder / "output", output);
    writeFileText(folder / "error", error);
    writeFileText(folder / "tool", "#!/bin/sh\n"
                                   "for word in \"$@\"; do printf '%s\\n' \"$word\"; done > '" +
                                       (folder / "arguments").string() + "'\n" +
                                       "cat '" + (folder / "output").string() + "'\n" +
                                       "cat '" + (folder / "error").string() + "' >&2\n" +
                                       "exit " + std::to_string(status) + "\n");
    // The script is launched as a program, so it needs the execute permission as well as its text.
    fs::permissions(folder / "tool", fs::perms::owner_all);
    setDiskImageToolURL(platform::URL::fileURLWithPath((folder / "tool").string()));
  }
  // The script truncates its record at each run, so this gives the arguments of the latest run
  // only. An argument with spaces stays one element, while one with a newline would come out as
  // two.
  std::vector<std::string> standInArguments() { return linesOf(readFileText(directory_ / "stand-in" / "arguments")); }

  /// A disk image of one application made with tar, at `name`.
  fs::path makeImage(const std::string& name) {
    // The folder takes the image's name, so images of different names made in one test do not mix
    // their contents.
    const fs::path source = directory_ / ("source-" + name);
    writeFileText(source / "Tovel.app/Contents/Info.plist", "<plist/>");
    const fs::path image = directory_ / name;
    pack(source, image);
    return image;
  }

  fs::path mountPoint(const std::string& name) {
    fs::create_directories(directory_ / name);
    return directory_ / name;
  }

  static platform::URL url(const fs::path& path) { return platform::URL::fileURLWithPath(path.string()); }

  platform::testing::TemporaryDirectory directory_;
  platform::testing::ScopedEnvironment environment_;
};

TEST_F(DiskImageToolRuns, AttachesListsAndDetachesThroughTheToolBesideTheAgent) {
  // With no URL set, the tool is looked for in the folder of the running executable. The /proc
  // link is resolved first, so the expected path is that of the real file even if the program was
  // started through a symbolic link.
  EXPECT_EQ(diskImageToolURL().path(), (fs::canonical("/proc/self/exe").parent_path() / "tovel-diskimage").string());
  // The spaces in the image's name and in the mount point's would split an argument if a command
  // line were put together as text.
  const fs::path image = makeImage("Tovel 0.14.1.tzst");
  const fs::path folder = mountPoint("mount point");

  mountArchive(url(image), url(folder));
  EXPECT_EQ(readFileText(folder / "Tovel.app/Contents/Info.plist"), "<plist/>");
  std::vector<HDIUtil::Image> images = mountedDisks();
  ASSERT_EQ(images.size(), 1u);
  // The image is listed under the path it was attached by, while the mount point below is compared
  // in its canonical form, with symbolic links resolved.
  EXPECT_EQ(images[0].path, image.string());
  EXPECT_EQ(images[0].ownerID, static_cast<std::int64_t>(::getuid()));
  EXPECT_EQ(images[0].isWritable, false);
  ASSERT_TRUE(images[0].entities);
  // One attached image yields two entities: first the image as a whole, which has no mount point,
  // then its volume, which has one. The s1 suffix tells their entries apart.
  ASSERT_EQ(images[0].entities->size(), 2u);
  const HDIUtil::Entity& whole = (*images[0].entities)[0];
  const HDIUtil::Entity& volume = (*images[0].entities)[1];
  EXPECT_EQ(whole.entry, "tovel-image1");
  EXPECT_EQ(whole.mountPoint, std::nullopt);
  EXPECT_EQ(volume.entry, "tovel-image1s1");
  EXPECT_EQ(volume.mountPoint, fs::canonical(folder).string());

  // The image as a whole is the entity the agent detaches by its entry.
  unmountDisk(HDIUtil::Target::disk(*whole.entry));
  // Detaching the whole takes its volume along: the folder is empty again and the listing has no
  // image left.
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_TRUE(mountedDisks().empty());

  // Attaching the same image at the same folder again shows that the first detach left nothing in
  // the way. This time the mount point names what to detach.
  mountArchive(url(image), url(folder));
  unmountDisk(HDIUtil::Target::mountPoint(platform::URL::fileURLWithPath(folder.string(), true)));
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_TRUE(mountedDisks().empty());
}

TEST_F(DiskImageToolRuns, ToolFailuresCarryItsStandardError) {
  // An image with an absolute name is refused; nothing is left in the mount point.
  const fs::path outside = directory_ / "outside";
  writeFileText(outside, "x");
  const fs::path bad = directory_ / "bad.tzst";
  // Without -P, tar strips the leading slash from member names, and the archive would no longer
  // hold the absolute name this case is about.
  ASSERT_EQ(runCommand({"/usr/bin/tar", "--zstd", "-P", "-cf", bad.string(), outside.string()}), 0);
  const fs::path folder = mountPoint("mount");
  try {
    mountArchive(url(bad), url(folder));
    ADD_FAILURE() << "attached";
  } catch (const UpdaterError& error) {
    EXPECT_EQ(error.failureReason().unredacted(), "Unable to mount DMG");
    // The anchor is an optional that the next line dereferences, so its absence must end the test
    // here.
    ASSERT_TRUE(error.helpAnchor());
    EXPECT_NE(error.helpAnchor()->unredacted().find("has an absolute name"), std::string::npos)
        << error.helpAnchor()->unredacted();
  }
  EXPECT_TRUE(fs::is_empty(folder));

  try {
    // Nothing is attached under this entry, and the tool's message has to name it for the failure
    // to be understood.
    unmountDisk(HDIUtil::Target::disk("tovel-image7"));
    ADD_FAILURE() << "detached";
  } catch (const UpdaterError& error) {
    EXPECT_EQ(error.failureReason().unredacted(), "Unable to unmount target");
    ASSERT_TRUE(error.helpAnchor());
    EXPECT_NE(error.helpAnchor()->unredacted().find("tovel-image7"), std::string::npos);
  }

  // A full disk: the tool runs with a file size limit below the image's one large file.
  const fs::path source = directory_ / "large";
  // The file is 1,048,576 bytes, sixteen times the limit of 65,536 set below. Its bytes vary with
  // the index: byte 1 is 7919 >> 5 = 247, and byte 2 is 15838 >> 5 = 494, which is 238 in eight
  // bits.
  std::string large(1 << 20, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 7919) >> 5);
  writeFileText(source / "Tovel.app/Contents/Resources/large", large);
  const fs::path image = directory_ / "large.tzst";
  ASSERT_EQ(runCommand({"/usr/bin/tar", "--zstd", "-cf", image.string(), "-C", source.string(), "."}), 0);
  const fs::path limited = directory_ / "limited-tool";
  // The tool's path is read here, while no other URL is set, and so names the real tool. Read
  // after the call that installs this script, it would make the script start itself over and over.
  // The quoted "$@" hands the arguments on unsplit.
  writeFileText(limited, "#!/bin/sh\nexec /usr/bin/prlimit --fsize=65536 -- '" + diskImageToolURL().path() + "' \"$@\"\n");
  fs::permissions(limited, fs::perms::owner_all);
  setDiskImageToolURL(url(limited));
  try {
    mountArchive(url(image), url(folder));
    ADD_FAILURE() << "attached";
  } catch (const UpdaterError& error) {
    EXPECT_EQ(error.failureReason().unredacted(), "Unable to mount DMG");
    ASSERT_TRUE(error.helpAnchor());
    // A write past the limit fails with EFBIG, whose text this is, provided the writing process is
    // not ended by the SIGXFSZ signal that comes with it.
    EXPECT_NE(error.helpAnchor()->unredacted().find("File too large"), std::string::npos);
  }
  EXPECT_TRUE(fs::is_empty(folder));
  // The real tool is put back so that the listing is not made under the size limit. It must show
  // that the failed attach left no image registered.
  setDiskImageToolURL(std::nullopt);
  EXPECT_TRUE(mountedDisks().empty());
}

TEST_F(DiskImageToolRuns, PassesTheArgumentVectorsExactly) {
  useStandIn("<plist version=\"1.0\"><dict><key>images</key><array/></dict></plist>", "", 0);
  // An empty images array is a valid answer and gives an empty list, unlike a missing images key,
  // which is an error.
  EXPECT_TRUE(mountedDisks().empty());
  EXPECT_EQ(standInArguments(), (std::vector<std::string>{"info", "-plist"}));

  const fs::path spaced = directory_ / "mount point with spaces";
  unmountDisk(HDIUtil::Target::mountPoint(platform::URL::fileURLWithPath(spaced.string(), true)));
  EXPECT_EQ(standInArguments(), (std::vector<std::string>{"detach", spaced.string(), "-force"}));
  // A disk's entry is handed on as it stands, with its /dev/ prefix.
  unmountDisk(HDIUtil::Target::disk("/dev/tovel-image3s1"));
  EXPECT_EQ(standInArguments(), (std::vector<std::string>{"detach", "/dev/tovel-image3s1", "-force"}));

  // A space and a percent sign are escaped in a URL, so this name shows that the tool gets the
  // plain file path and not the URL's escaped text.
  const fs::path image = directory_ / "Tovel 100% new.tzst";
  mountArchive(url(image), platform::URL::fileURLWithPath(spaced.string(), true));
  EXPECT_EQ(standInArguments(), (std::vector<std::string>{"attach", image.string(), "-nobrowse", "-mountpoint",
                                                          spaced.string(), "-noverify"}));
}

TEST_F(DiskImageToolRuns, DecodesTheListing) {
  useStandIn(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>images</key><array>
    <dict>
      <key>hdid-pid</key><integer>412</integer>
      <key>owner-uid</key><integer>501</integer>
      <key>image-path</key><string>/Users/me/Tovel.dmg</string>
      <key>image-type</key><string>read-only</string>
      <key>autodiskmount</key><true/>
      <key>image-encrypted</key><false/>
      <key>removable</key><true/>
      <key>writeable</key><false/>
      <key>icon-path</key><string>ignored</string>
      <key>system-entities</key><array>
        <dict><key>content-hint</key><string>GUID_partition_scheme</string><key>dev-entry</key><string>/dev/disk4</string></dict>
        <dict><key>dev-entry</key><string>/dev/disk4s1</string><key>mount-point</key><string>/Volumes/Tovel</string></dict>
      </array>
    </dict>
    <dict/>
  </array>
</dict></plist>)",
             "", 0);
  const std::vector<HDIUtil::Image> images = mountedDisks();
  // The empty dictionary in the listing still counts as an image. Its keys are all optional, so it
  // decodes to absent values instead of failing the whole listing.
  ASSERT_EQ(images.size(), 2u);
  const HDIUtil::Image& image = images[0];
  EXPECT_EQ(image.processID, 412);
  EXPECT_EQ(image.ownerID, 501);
  EXPECT_EQ(image.path, "/Users/me/Tovel.dmg");
  EXPECT_EQ(image.type, "read-only");
  EXPECT_EQ(image.isAutodisk, true);
  EXPECT_EQ(image.isEncrypted, false);
  EXPECT_EQ(image.isRemovable, true);
  EXPECT_EQ(image.isWritable, false);
  ASSERT_TRUE(image.entities);
  ASSERT_EQ(image.entities->size(), 2u);
  EXPECT_EQ((*image.entities)[0].hint, "GUID_partition_scheme");
  EXPECT_EQ((*image.entities)[0].entry, "/dev/disk4");
  EXPECT_EQ((*image.entities)[0].mountPoint, std::nullopt);
  EXPECT_EQ((*image.entities)[1].mountPoint, "/Volumes/Tovel");
  EXPECT_EQ(images[1].path, std::nullopt);
  EXPECT_EQ(images[1].entities, std::nullopt);

  struct Case {
    const char* description;
    std::string output;
    /// Absent: the decoder's error.
    std::optional<std::string> reason;
  };
  // The first two outputs lack an images list and give the agent's own error. The others are
  // values of the wrong type or no property list at all, and there the decoder's error comes
  // through unchanged.
  const std::vector<Case> refused = {
      {"no output", "", "Unable to parse mounted disks output"},
      {"no images", "<plist version=\"1.0\"><dict><key>other</key><array/></dict></plist>",
       "Unable to parse mounted disks output"},
      {"removable as text",
       "<plist version=\"1.0\"><dict><key>images</key><array><dict><key>removable</key><string>yes</string></dict>"
       "</array></dict></plist>",
       std::nullopt},
      {"images as a dictionary", "<plist version=\"1.0\"><dict><key>images</key><dict/></dict></plist>", std::nullopt},
      {"no property list", "Attached: 1 image\n", std::nullopt},
  };
  for (const Case& item : refused) {
    SCOPED_TRACE(item.description);
    // The script exits with 0, so the error can come only from reading the output and not from a
    // failed run.
    useStandIn(item.output, "", 0);
    try {
      mountedDisks();
      ADD_FAILURE() << "decoded";
    } catch (const UpdaterError& error) {
      // The reason is compared as an optional, so this also fails when a case that expects the
      // decoder's error gets the agent's error instead.
      EXPECT_EQ(error.failureReason().unredacted(), item.reason);
    } catch (const platform::DecodingError&) {
      EXPECT_EQ(item.reason, std::nullopt);
    }
  }
}

TEST_F(DiskImageToolRuns, FailedRunsNameTheirOperationAndLargeOutputsNeverStall) {
  // More than a pipe holds on both streams, and text that is not UTF-8.
  const std::string error = std::string(300000, 'e') + "\nno such image \xff\n";
  // The script writes all of its output before its error text. A caller that read one stream to
  // its end before the other would hang: the script would block on the full pipe nobody reads, and
  // so never close the one being read.
  useStandIn(std::string(300000, 'o'), error, 1);
  // The byte FF cannot occur in UTF-8 and becomes the replacement character U+FFFD, encoded as EF
  // BF BD. The rest must arrive whole, with its last newline.
  const std::string repaired = std::string(300000, 'e') + "\nno such image \xEF\xBF\xBD\n";
  struct Case {
    const char* reason;
    std::function<void()> call;
  };
  // The same failing script serves all three calls, so only the reason tells which operation
  // failed.
  const std::vector<Case> cases = {
      {"Unable to retrieve mounted disks", [] { mountedDisks(); }},
      {"Unable to unmount target", [] { unmountDisk(HDIUtil::Target::disk("tovel-image1")); }},
      {"Unable to mount DMG", [this] { mountArchive(url(directory_ / "a.tzst"), url(directory_ / "m")); }},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.reason);
    try {
      item.call();
      ADD_FAILURE() << "succeeded";
    } catch (const UpdaterError& failure) {
      EXPECT_EQ(failure.failureReason().unredacted(), item.reason);
      ASSERT_TRUE(failure.helpAnchor());
      EXPECT_EQ(failure.helpAnchor()->unredacted(), repaired);
      EXPECT_EQ(failure.underlyingError(), std::nullopt);
    }
  }

  // Without standard error there is no help anchor.
  useStandIn("", "", 3);
  try {
    unmountDisk(HDIUtil::Target::disk("tovel-image1"));
    ADD_FAILURE() << "succeeded";
  } catch (const UpdaterError& failure) {
    EXPECT_EQ(failure.helpAnchor(), std::nullopt);
  }

  // A large listing is read whole.
  useStandIn("<plist version=\"1.0\"><dict><key>images</key><array><dict><key>image-type</key><string>" +
                 std::string(1 << 20, 't') + "</string></dict></array></dict></plist>",
             std::string(200000, 'e'), 0);
  // The run succeeds although the script writes 200,000 bytes to standard error: the exit status
  // decides, not the presence of error text.
  const std::vector<HDIUtil::Image> images = mountedDisks();
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].type->size(), std::size_t{1} << 20);
}

TEST_F(DiskImageToolRuns, AToolThatCannotStartFailsWithTheLaunchError) {
  // A launch failure is told apart from a failed run: it arrives as the system's error with its
  // errno, not as the agent's error with an operation's reason.
  setDiskImageToolURL(platform::URL::fileURLWithPath((directory_ / "missing-tool").string()));
  try {
    mountedDisks();
    ADD_FAILURE() << "ran";
  } catch (const platform::Error& error) {
    EXPECT_EQ(error.domain(), platform::Error::posix(ENOENT).domain());
    EXPECT_EQ(error.code(), ENOENT);
  }
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel::updater
