#include "Platform/DiskImages/ImageUnpacking.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "DiskImageTesting.hpp"
#include "Platform/IO/FileDescriptor.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
using testing::ImageEntry;
using Kind = DiskImageError::Kind;

/// A temporary folder with an empty mount point in it.
class ImageUnpacking : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(mountPoint());
    folder_.reset(::open(mountPoint().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder_.isValid());
  }

  fs::path mountPoint() const { return directory_ / "mount"; }
  fs::path image() const { return directory_ / "Update.tzst"; }

  void unpack(const DiskImageLimits& limits = {}) { unpackDiskImage(image(), folder_.get(), limits); }
  void unpack(const std::vector<ImageEntry>& entries, const DiskImageLimits& limits = {}) {
    testing::writeImage(image(), entries);
    unpack(limits);
  }

  /// The kind of the error unpacking fails with.
  std::optional<Kind> refusal(const DiskImageLimits& limits = {}) {
    try {
      unpack(limits);
    } catch (const DiskImageError& error) {
      return error.kind();
    }
    return std::nullopt;
  }

  bool mountPointIsEmpty() const { return fs::is_empty(mountPoint()); }

  static mode_t modeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode;
  }

  testing::TemporaryDirectory directory_;
  io::FileDescriptor folder_;
};

TEST_F(ImageUnpacking, WritesTheEntriesReadOnlyAndOwnedByTheUser) {
  const mode_t mountPointMode = modeOf(mountPoint());
  unpack({ImageEntry::folder("./"),
          ImageEntry::folder("./Tovel.app/", 0777),
          ImageEntry::file("./Tovel.app/Contents/MacOS/Tovel", "#!/bin/sh\n", 0700),
          ImageEntry::file("Tovel.app/Contents/Info.plist", "<plist/>", 0666),
          ImageEntry::file("Tovel.app/Contents/Lib.framework/Versions/A/Lib", "library", 0755),
          ImageEntry::link("Tovel.app/Contents/Lib.framework/Versions/Current", "A"),
          ImageEntry::link("Tovel.app/Contents/Lib.framework/Lib", "Versions/Current/Lib"),
          ImageEntry::link("Tovel.app/Contents/Dangling", "Missing/../.."),
          ImageEntry::folder("Docs//"),
          ImageEntry::file("Docs//read me.txt", "text", 0640)});

  const fs::path app = mountPoint() / "Tovel.app";
  EXPECT_EQ(testing::readFileText(app / "Contents/MacOS/Tovel"), "#!/bin/sh\n");
  EXPECT_EQ(testing::readFileText(app / "Contents/Lib.framework/Lib"), "library");
  EXPECT_EQ(testing::readFileText(mountPoint() / "Docs/read me.txt"), "text");
  EXPECT_EQ(fs::read_symlink(app / "Contents/Lib.framework/Versions/Current"), "A");
  EXPECT_EQ(fs::read_symlink(app / "Contents/Dangling"), "Missing/../..");

  // Listed and implied folders alike; files executable when their owner could run them.
  for (const char* folder : {"Tovel.app", "Tovel.app/Contents", "Tovel.app/Contents/MacOS",
                             "Tovel.app/Contents/Lib.framework/Versions", "Docs"}) {
    EXPECT_EQ(modeOf(mountPoint() / folder), S_IFDIR | 0555) << folder;
  }
  EXPECT_EQ(modeOf(app / "Contents/MacOS/Tovel"), S_IFREG | 0555);
  EXPECT_EQ(modeOf(app / "Contents/Lib.framework/Versions/A/Lib"), S_IFREG | 0555);
  EXPECT_EQ(modeOf(app / "Contents/Info.plist"), S_IFREG | 0444);
  EXPECT_EQ(modeOf(mountPoint() / "Docs/read me.txt"), S_IFREG | 0444);
  EXPECT_EQ(modeOf(mountPoint()), mountPointMode);
  struct stat status {};
  ASSERT_EQ(::stat((app / "Contents/Info.plist").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, ::geteuid());

  removeDirectoryContents(folder_.get());
  EXPECT_TRUE(mountPointIsEmpty());
  EXPECT_TRUE(fs::is_directory(mountPoint()));
}

TEST_F(ImageUnpacking, RefusesUnsafeEntriesAndLeavesNothingBehind) {
  const std::string tooLong = [] {
    std::string name;
    while (name.size() <= 4100) name += "d/";
    return name + "f";
  }();
  struct Case {
    const char* description;
    std::vector<ImageEntry> entries;
    Kind kind;
  };
  const std::vector<Case> cases = {
      {"absolute name", {ImageEntry::file("/etc/evil")}, Kind::unsafeName},
      {"climbing name", {ImageEntry::file("../evil")}, Kind::unsafeName},
      {"climbing inside a name", {ImageEntry::file("a/../../evil")}, Kind::unsafeName},
      {"name longer than a path", {ImageEntry::file(tooLong)}, Kind::unsafeName},
      {"file twice", {ImageEntry::file("f", "1"), ImageEntry::file("f", "2")}, Kind::duplicateEntry},
      {"folder twice", {ImageEntry::folder("d"), ImageEntry::folder("d/")}, Kind::duplicateEntry},
      {"file over a folder", {ImageEntry::folder("d"), ImageEntry::file("d")}, Kind::duplicateEntry},
      {"link over an implied folder", {ImageEntry::file("d/f"), ImageEntry::link("d", "elsewhere")},
       Kind::duplicateEntry},
      {"hard link", {ImageEntry::file("f", "x"), ImageEntry::hardLink("h", "f")}, Kind::hardLink},
      {"character device", {ImageEntry::special("null", AE_IFCHR)}, Kind::specialFile},
      {"block device", {ImageEntry::special("disk", AE_IFBLK)}, Kind::specialFile},
      {"FIFO", {ImageEntry::special("pipe", AE_IFIFO)}, Kind::specialFile},
      {"set-user-ID file", {ImageEntry::file("tool", "x", 04755)}, Kind::setIDBit},
      {"set-group-ID folder", {ImageEntry::folder("shared", 02775)}, Kind::setIDBit},
      {"absolute link", {ImageEntry::link("passwd", "/etc/passwd")}, Kind::unsafeLink},
      {"link to the parent", {ImageEntry::link("up", "..")}, Kind::unsafeLink},
      {"link climbing from a folder", {ImageEntry::link("d/up", "../../outside")}, Kind::unsafeLink},
      // Read without the links, "a/b/c/up/../.." stays inside (at "a/b"); the
      // link "up" leads to "a", so the system ends above the root.
      {"link escaping through another link",
       {ImageEntry::folder("a/b/c"), ImageEntry::link("a/b/c/up", "../.."), ImageEntry::link("escape", "a/b/c/up/../..")},
       Kind::unsafeLink},
      {"links in a loop", {ImageEntry::link("one", "two"), ImageEntry::link("two", "one")}, Kind::unsafeLink},
      {"entry written through a link",
       {ImageEntry::folder("d"), ImageEntry::link("l", "d"), ImageEntry::file("l/f", "through")},
       Kind::pathThroughLink},
      {"entry below a file", {ImageEntry::file("f", "x"), ImageEntry::file("f/g", "y")}, Kind::pathThroughLink},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.description);
    // Something valid is written first, and removed again.
    std::vector<ImageEntry> entries = {ImageEntry::folder("first/folder"), ImageEntry::file("first/file", "data")};
    entries.insert(entries.end(), item.entries.begin(), item.entries.end());
    testing::writeImage(image(), entries);
    EXPECT_EQ(refusal(), item.kind);
    EXPECT_TRUE(mountPointIsEmpty());
  }
}

TEST_F(ImageUnpacking, CapsTheEntriesAndTheirDeclaredSizes) {
  const DiskImageLimits limits{.maximumTotalSize = 1000, .maximumEntryCount = 4};
  // At the limits: four entries (an implied folder among them), 1000 bytes.
  testing::writeImage(image(), {ImageEntry::file("a", std::string(600, 'a')), ImageEntry::file("d/b", std::string(400, 'b')),
                                ImageEntry::file("d/c")});
  EXPECT_EQ(refusal(limits), std::nullopt);
  removeDirectoryContents(folder_.get());

  struct Case {
    const char* description;
    std::vector<ImageEntry> entries;
    Kind kind;
  };
  const std::vector<Case> cases = {
      {"sizes adding up past the limit",
       {ImageEntry::file("a", std::string(600, 'a')), ImageEntry::file("b", std::string(401, 'b'))},
       Kind::tooLarge},
      {"one file past the limit", {ImageEntry::file("big", std::string(1001, 'x'))}, Kind::tooLarge},
      {"five entries", {ImageEntry::file("1"), ImageEntry::file("2"), ImageEntry::file("3"), ImageEntry::file("4"),
                        ImageEntry::file("5")},
       Kind::tooManyEntries},
      {"implied folders past the limit", {ImageEntry::file("a/b/c/d/f")}, Kind::tooManyEntries},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.description);
    testing::writeImage(image(), item.entries);
    EXPECT_EQ(refusal(limits), item.kind);
    EXPECT_TRUE(mountPointIsEmpty());
  }

  // A header declaring 5 GiB is refused by the default limit before any of
  // its data would be read (the image holds none).
  testing::writeFileText(image(), testing::zstdCompressed(testing::ustarHeader("bomb", std::uint64_t{5} << 30)));
  EXPECT_EQ(refusal(), Kind::tooLarge);
  EXPECT_TRUE(mountPointIsEmpty());
}

TEST_F(ImageUnpacking, RefusesWhatIsNoIntactImage) {
  const std::string archive = testing::tarArchive(
      {ImageEntry::file("first", std::string(20000, 'a')), ImageEntry::file("second", std::string(20000, 'b'))});
  const std::string image = testing::zstdCompressed(archive);
  struct Case {
    const char* description;
    std::function<void(const fs::path&)> make;
    Kind kind;
  };
  const std::vector<Case> cases = {
      {"missing", [](const fs::path&) {}, Kind::imageMissing},
      {"folder", [](const fs::path& path) { fs::create_directory(path); }, Kind::imageNotAFile},
      {"FIFO", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, Kind::imageNotAFile},
      {"empty file", [](const fs::path& path) { testing::writeFileText(path, ""); }, Kind::notAnImage},
      {"tar without zstd", [&](const fs::path& path) { testing::writeFileText(path, archive); }, Kind::notAnImage},
      {"zstd without tar",
       [](const fs::path& path) { testing::writeFileText(path, testing::zstdCompressed(std::string(4096, 'x'))); },
       Kind::notAnImage},
      {"archive cut inside the second file",
       [&](const fs::path& path) { testing::writeFileText(path, testing::zstdCompressed(archive.substr(0, 30000))); },
       Kind::damaged},
      {"compressed bytes cut", [&](const fs::path& path) { testing::writeFileText(path, image.substr(0, image.size() / 2)); },
       Kind::damaged},
      {"compressed bytes changed",
       [&](const fs::path& path) {
         std::string damaged = image;
         damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x5a);
         damaged[damaged.size() / 2 + 1] = static_cast<char>(damaged[damaged.size() / 2 + 1] ^ 0x5a);
         testing::writeFileText(path, damaged);
       },
       Kind::damaged},
  };
  int index = 0;
  for (const Case& item : cases) {
    SCOPED_TRACE(item.description);
    const fs::path path = directory_ / ("image-" + std::to_string(index++));
    item.make(path);
    std::optional<Kind> kind;
    try {
      unpackDiskImage(path, folder_.get(), {});
    } catch (const DiskImageError& error) {
      kind = error.kind();
    }
    EXPECT_EQ(kind, item.kind);
    EXPECT_TRUE(mountPointIsEmpty());
  }
}

TEST_F(ImageUnpacking, RefusesAnImageItMayNotRead) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  testing::writeImage(image(), {ImageEntry::file("f", "x")});
  fs::permissions(image(), fs::perms::none);
  EXPECT_EQ(refusal(), Kind::imageUnreadable);
}

TEST_F(ImageUnpacking, UnpacksAndRemovesTreesDeeperThanItMayOpenFiles) {
  std::string name;
  for (int depth = 0; depth < 700; ++depth) name += "d/";
  testing::writeImage(image(), {ImageEntry::file(name + "f", "deep")});
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit lowered = saved;
  lowered.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::optional<std::string> failure;
  try {
    unpack();
    EXPECT_EQ(testing::readFileText(mountPoint() / (name + "f")), "deep");
    EXPECT_EQ(modeOf(mountPoint() / name), S_IFDIR | 0555);
    removeDirectoryContents(folder_.get());
  } catch (const DiskImageError& error) {
    failure = error.what();
  }
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(failure, std::nullopt);
  EXPECT_TRUE(mountPointIsEmpty());
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform
