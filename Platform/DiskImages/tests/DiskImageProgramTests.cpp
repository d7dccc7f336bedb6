// The program tovel-diskimage, run as the update agent runs it, with its
// records in a private runtime folder of the test's own.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "DiskImageTesting.hpp"
#include "Platform/CoreFoundation/CFCollections.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/DiskImages/ImageUnpacking.hpp"
#include "Platform/IO/FileDescriptor.hpp"
#include "Platform/PropertyList/PropertyListSerialization.hpp"
#include "TovelTesting/FileTesting.hpp"

extern char** environ;

namespace platform {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
using testing::ImageEntry;

constexpr const char* toolPath = TOVEL_DISKIMAGE_TOOL;

struct ProgramRun {
  int status = -1;
  std::string output;
  std::string error;
};

/// A started program whose standard output and error go to files of their own.
class StartedProgram {
 public:
  StartedProgram(const std::vector<std::string>& command, const fs::path& scratch,
                 const std::optional<fs::path>& workingFolder = std::nullopt)
      : output_(scratch / "stdout"), error_(scratch / "stderr") {
    fs::create_directories(scratch);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (workingFolder) posix_spawn_file_actions_addchdir_np(&actions, workingFolder->c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, error_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> arguments;
    for (const std::string& word : command) arguments.push_back(const_cast<char*>(word.c_str()));
    arguments.push_back(nullptr);
    const int started = ::posix_spawn(&pid_, command.front().c_str(), &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) pid_ = -1;
  }

  ProgramRun finish() {
    ProgramRun run;
    if (pid_ < 0) return run;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.output = testing::readFileText(output_);
    run.error = testing::readFileText(error_);
    return run;
  }

 private:
  fs::path output_;
  fs::path error_;
  pid_t pid_ = -1;
};

class DiskImageProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(directory_ / "run");
    fs::permissions(directory_ / "run", fs::perms::owner_all);
    environment_.set("XDG_RUNTIME_DIR", (directory_ / "run").string());
  }

  /// Runs the tool with `arguments`, after the command words `before`.
  ProgramRun run(std::vector<std::string> arguments, std::vector<std::string> before = {},
                 const std::optional<fs::path>& workingFolder = std::nullopt) {
    before.push_back(toolPath);
    before.insert(before.end(), arguments.begin(), arguments.end());
    return StartedProgram(before, directory_ / "scratch", workingFolder).finish();
  }

  /// The agent's attach: "attach", image, "-nobrowse", "-mountpoint", folder, "-noverify".
  ProgramRun attach(const std::string& image, const fs::path& mountPoint, std::vector<std::string> before = {},
                    const std::optional<fs::path>& workingFolder = std::nullopt) {
    return run({"attach", image, "-nobrowse", "-mountpoint", mountPoint.string(), "-noverify"}, std::move(before),
               workingFolder);
  }

  fs::path mountPoint(const std::string& name) {
    const fs::path folder = directory_ / name;
    fs::create_directories(folder);
    return folder;
  }

  /// "images" of the listing "info -plist" prints.
  CFArrayRef listedImages() {
    const ProgramRun listing = run({"info", "-plist"});
    EXPECT_EQ(listing.status, 0) << listing.error;
    auto top = cfCast<CFDictionary>(PropertyListSerialization::propertyListFromData(Data::fromString(listing.output)));
    EXPECT_TRUE(top);
    auto images = top ? cfCast<CFArray>(top->get("images")) : nullptr;
    EXPECT_TRUE(images);
    return images ? images : CFArray::create();
  }

  static std::string text(const CFTypeRef& object) {
    auto string = cfCast<CFString>(object);
    return string ? string->string() : "<no text>";
  }

  testing::TemporaryDirectory directory_;
  testing::ScopedEnvironment environment_;
};

TEST_F(DiskImageProgram, AttachesListsAndDetachesImagesMadeByTar) {
  const fs::path source = directory_ / "source";
  testing::writeFileText(source / "Tovel.app/Contents/Info.plist", "<plist/>");
  testing::writeFileText(source / "Tovel.app/Contents/MacOS/Tovel", "#!/bin/sh\n");
  fs::permissions(source / "Tovel.app/Contents/MacOS/Tovel", fs::perms::owner_all);
  fs::create_directory_symlink("MacOS", source / "Tovel.app/Contents/Programs");
  const std::string image = (directory_ / "Tovel 0.14.tzst").string();
  const ProgramRun packed = StartedProgram({"/usr/bin/tar", "--zstd", "-cf", image, "-C", source.string(), "."},
                                           directory_ / "tar-scratch")
                                .finish();
  ASSERT_EQ(packed.status, 0) << packed.error;

  const fs::path first = mountPoint("mount point one");
  const ProgramRun attached = attach(image, first);
  ASSERT_EQ(attached.status, 0) << attached.error;
  EXPECT_EQ(testing::readFileText(first / "Tovel.app/Contents/Programs/Tovel"), "#!/bin/sh\n");
  EXPECT_EQ(fs::status(first / "Tovel.app/Contents/MacOS/Tovel").permissions(), static_cast<fs::perms>(0555));
  EXPECT_EQ(fs::status(first / "Tovel.app/Contents/Info.plist").permissions(), static_cast<fs::perms>(0444));

  // A second image, attached by a relative path, is listed as it was given.
  testing::writeImage(directory_ / "second.tzst", {ImageEntry::file("Second.app/Contents/Info.plist", "<plist/>")});
  const fs::path second = mountPoint("second");
  const ProgramRun attachedSecond = attach("second.tzst", second, {}, directory_.path());
  ASSERT_EQ(attachedSecond.status, 0) << attachedSecond.error;

  CFArrayRef images = listedImages();
  ASSERT_EQ(images->count(), 2u);
  const std::vector<std::pair<std::string, fs::path>> expected = {{image, first}, {"second.tzst", second}};
  for (std::size_t index = 0; index < expected.size(); ++index) {
    SCOPED_TRACE(index);
    auto listed = cfCast<CFDictionary>(images->at(index));
    ASSERT_TRUE(listed);
    EXPECT_EQ(text(listed->get("image-path")), expected[index].first);
    auto owner = cfCast<CFNumber>(listed->get("owner-uid"));
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->integerValue(), static_cast<std::int64_t>(::getuid()));
    auto writable = cfCast<CFBoolean>(listed->get("writeable"));
    ASSERT_TRUE(writable);
    EXPECT_FALSE(writable->value());
    auto entities = cfCast<CFArray>(listed->get("system-entities"));
    ASSERT_TRUE(entities);
    ASSERT_EQ(entities->count(), 2u);
    auto wholeImage = cfCast<CFDictionary>(entities->at(0));
    auto volume = cfCast<CFDictionary>(entities->at(1));
    ASSERT_TRUE(wholeImage && volume);
    const std::string number = std::to_string(index + 1);
    EXPECT_EQ(text(wholeImage->get("dev-entry")), "tovel-image" + number);
    EXPECT_EQ(wholeImage->get("mount-point"), nullptr);
    EXPECT_EQ(text(volume->get("dev-entry")), "tovel-image" + number + "s1");
    EXPECT_EQ(text(volume->get("mount-point")), fs::canonical(expected[index].second).string());
  }

  // The agent's detach of a mount point, then of a device entry.
  const ProgramRun detached = run({"detach", first.string(), "-force"});
  ASSERT_EQ(detached.status, 0) << detached.error;
  EXPECT_TRUE(fs::is_directory(first));
  EXPECT_TRUE(fs::is_empty(first));
  images = listedImages();
  ASSERT_EQ(images->count(), 1u);
  EXPECT_EQ(text(cfCast<CFDictionary>(images->at(0))->get("image-path")), "second.tzst");

  EXPECT_EQ(run({"detach", "tovel-image2", "-force"}).status, 0);
  EXPECT_TRUE(fs::is_empty(second));
  EXPECT_EQ(listedImages()->count(), 0u);

  // Numbers are taken again once free; the volume's entry detaches too.
  ASSERT_EQ(attach(image, first).status, 0);
  EXPECT_EQ(run({"detach", "tovel-image1s1"}).status, 0);
  EXPECT_TRUE(fs::is_empty(first));
}

TEST_F(DiskImageProgram, RefusedImagesLeaveTheMountPointEmptyAndUnrecorded) {
  struct Case {
    const char* description;
    std::vector<ImageEntry> entries;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"absolute name", {ImageEntry::file("ok", "x"), ImageEntry::file("/etc/evil", "x")}, "has an absolute name"},
      {"link leaving the image", {ImageEntry::link("Tovel.app", "../../home")}, "leaves the image"},
      {"device", {ImageEntry::special("Tovel.app", AE_IFCHR)}, "is a character device"},
  };
  const fs::path folder = mountPoint("mount");
  for (const Case& item : cases) {
    SCOPED_TRACE(item.description);
    testing::writeImage(directory_ / "bad.tzst", item.entries);
    const ProgramRun refused = attach((directory_ / "bad.tzst").string(), folder);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.error.find("tovel-diskimage: "), std::string::npos) << refused.error;
    EXPECT_NE(refused.error.find(item.message), std::string::npos) << refused.error;
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_EQ(listedImages()->count(), 0u);
  }
}

TEST_F(DiskImageProgram, NamesAreUTF8WhateverTheLocale) {
  environment_.set("LC_ALL", "C");
  const fs::path source = directory_ / "source";
  testing::writeFileText(source / "R\u00e9sum\u00e9.app/na\u00efve.txt", "text");
  const std::string image = (directory_ / "names.tzst").string();
  ASSERT_EQ(StartedProgram({"/usr/bin/tar", "--zstd", "-cf", image, "-C", source.string(), "."}, directory_ / "tar")
                .finish()
                .status,
            0);
  const fs::path folder = mountPoint("mount");
  const ProgramRun attached = attach(image, folder);
  ASSERT_EQ(attached.status, 0) << attached.error;
  EXPECT_EQ(testing::readFileText(folder / "R\u00e9sum\u00e9.app/na\u00efve.txt"), "text");
  ASSERT_EQ(run({"detach", folder.string()}).status, 0);

  // A name that is no UTF-8 text is refused.
  const fs::path invalid = directory_ / "invalid";
  testing::writeFileText(invalid / "name \xff", "text");
  ASSERT_EQ(StartedProgram({"/usr/bin/tar", "--zstd", "-cf", image, "-C", invalid.string(), "."}, directory_ / "tar")
                .finish()
                .status,
            0);
  const ProgramRun refused = attach(image, folder);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.error.find("is not valid text"), std::string::npos) << refused.error;
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(DiskImageProgram, AFullDiskFailsTheAttachAndRemovesWhatWasWritten) {
  std::string large(1 << 20, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 7919) >> 5);
  testing::writeImage(directory_ / "large.tzst",
                      {ImageEntry::file("Tovel.app/Contents/Info.plist", "<plist/>"),
                       ImageEntry::file("Tovel.app/Contents/Resources/large", large)});
  const fs::path folder = mountPoint("mount");
  // Files may grow to 64 KiB in the child: past that, writes fail as on a full disk.
  const ProgramRun refused = attach((directory_ / "large.tzst").string(), folder, {"/usr/bin/prlimit", "--fsize=65536", "--"});
  EXPECT_EQ(refused.status, 1) << refused.error;
  EXPECT_NE(refused.error.find("File too large"), std::string::npos) << refused.error;
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_EQ(listedImages()->count(), 0u);
}

TEST_F(DiskImageProgram, RefusesArgumentsAndTargetsItDoesNotTake) {
  const fs::path image = directory_ / "image.tzst";
  testing::writeImage(image, {ImageEntry::file("f", "x")});
  const fs::path folder = mountPoint("mount");
  const fs::path full = mountPoint("full");
  testing::writeFileText(full / "already", "here");
  const std::vector<std::pair<std::vector<std::string>, int>> cases = {
      {{}, 2},
      {{"mount", image.string()}, 2},
      {{"attach", image.string()}, 2},
      {{"attach", image.string(), "-mountpoint"}, 2},
      {{"attach", image.string(), "-mountpoint", folder.string(), "-readonly"}, 2},
      {{"attach", "-mountpoint", folder.string()}, 2},
      {{"info"}, 2},
      {{"info", "-plist", "extra"}, 2},
      {{"detach"}, 2},
      {{"detach", "tovel-image1", "tovel-image2"}, 2},
      {{"detach", "tovel-image1"}, 1},
      {{"detach", folder.string()}, 1},
      {{"attach", image.string(), "-mountpoint", full.string()}, 1},
      {{"attach", image.string(), "-mountpoint", (directory_ / "missing").string()}, 1},
      {{"attach", image.string(), "-mountpoint", image.string()}, 1},
  };
  for (const auto& [arguments, status] : cases) {
    std::string shown;
    for (const std::string& word : arguments) shown += " " + word;
    SCOPED_TRACE(shown);
    const ProgramRun refused = run(arguments);
    EXPECT_EQ(refused.status, status) << refused.error;
    EXPECT_FALSE(refused.error.empty());
  }
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_EQ(testing::readFileText(full / "already"), "here");
  EXPECT_EQ(listedImages()->count(), 0u);
}

TEST_F(DiskImageProgram, AnImageWhoseMountPointIsGoneIsNoLongerListed) {
  const fs::path image = directory_ / "image.tzst";
  testing::writeImage(image, {ImageEntry::file("Tovel.app/Contents/Info.plist", "<plist/>")});
  const fs::path folder = mountPoint("mount");
  ASSERT_EQ(attach(image.string(), folder).status, 0);
  {
    io::FileDescriptor opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    removeDirectoryContents(opened.get());
  }
  fs::remove(folder);
  EXPECT_EQ(listedImages()->count(), 0u);
  EXPECT_EQ(run({"detach", "tovel-image1"}).status, 1);
}

TEST_F(DiskImageProgram, AttachesAtTheSameTimeGetNumbersOfTheirOwn) {
  const fs::path image = directory_ / "image.tzst";
  testing::writeImage(image, {ImageEntry::file("Tovel.app/Contents/Info.plist", "<plist/>")});
  std::vector<StartedProgram> started;
  for (int index = 0; index < 4; ++index) {
    const fs::path folder = mountPoint("mount-" + std::to_string(index));
    started.emplace_back(std::vector<std::string>{toolPath, "attach", image.string(), "-mountpoint", folder.string()},
                         directory_ / ("scratch-" + std::to_string(index)));
  }
  for (StartedProgram& program : started) {
    const ProgramRun finished = program.finish();
    EXPECT_EQ(finished.status, 0) << finished.error;
  }
  std::set<std::string> entries;
  CFArrayRef images = listedImages();
  for (std::size_t index = 0; index < images->count(); ++index) {
    auto entities = cfCast<CFArray>(cfCast<CFDictionary>(images->at(index))->get("system-entities"));
    entries.insert(text(cfCast<CFDictionary>(entities->at(0))->get("dev-entry")));
  }
  EXPECT_EQ(entries, (std::set<std::string>{"tovel-image1", "tovel-image2", "tovel-image3", "tovel-image4"}));
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform
