/*
 * Exercises FileManager on whole trees: copying them, refusing copies that cannot be made, walking
 * them, and telling whether an item may be written or deleted. The walk helper lists a tree as
 * relative paths, so a source and its copy can be compared directly, while modeOf and inodeOf look
 * at single items. These two use lstat and so describe a link rather than its target. Tests that
 * take write permission away from folders give it back at the end, because an ordinary user could
 * not remove the contents otherwise.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "FilesTestSupport.hpp"
#include "Platform/Foundation/FileManager.hpp"

namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
using platform::DirectoryEnumerationOptions;
using platform::FileManager;
using platform::testing::TemporaryDirectory;
using platform::testing::readFileText;
using platform::testing::writeFileText;

// Gives the errno value of a failed copy and 0 for a successful one; exceptions of other types
// reach the test.
int copyError(const fs::path& from, const fs::path& to) {
  try {
    FileManager::copyItem(from, to);
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().category(), std::generic_category());
    return error.code().value();
  }
  return 0;
}

// The mask 07777 keeps the set-user-ID, set-group-ID and sticky bits beside the permissions, so a
// copy that wrongly kept one of them would show.
mode_t modeOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// Two names on one file system with the same inode number are hard links to one file.
ino_t inodeOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_ino;
}

// Paths are made relative to the root so that walks of different trees can be compared. A null
// enumerator is recorded as a failure and gives an empty list, which avoids a null dereference.
std::vector<std::string> walk(const fs::path& root, DirectoryEnumerationOptions options = {}) {
  std::vector<std::string> items;
  auto enumerator = FileManager::enumerator(root, options);
  EXPECT_TRUE(enumerator) << root;
  if (!enumerator) return items;
  while (auto item = enumerator->nextObject()) items.push_back(item->lexically_relative(root).string());
  return items;
}

TEST(FileManagerTree, CopiesATreeKeepingLinksAndMakingEveryCopyOwnerWritable) {
  TemporaryDirectory dir;
  const fs::path source = dir / "Source.app";
  writeFileText(source / "Contents" / "Info.plist", "<plist/>");
  writeFileText(source / "Contents" / "MacOS" / "Tool", "#!/bin/true\n");
  // 3 << 20 is 3145728 bytes, and the three letters after them show whether the copy reaches the
  // very end of a large file.
  writeFileText(source / "Contents" / "Resources" / "large.bin", std::string(3 << 20, 'x') + "end");
  writeFileText(source / "Contents" / "Resources" / "privileged", "s");
  fs::create_directory_symlink("Contents/Resources", source / "Resources");
  fs::create_symlink("/nowhere/at/all", source / "Contents" / "dangling");
  // Both names share one inode, so the later change of Info.plist to 0444 applies to
  // Info-again.plist as well.
  fs::create_hard_link(source / "Contents" / "Info.plist", source / "Contents" / "Info-again.plist");
  ::chmod((source / "Contents" / "MacOS" / "Tool").c_str(), 0555);
  ::chmod((source / "Contents" / "Resources" / "privileged").c_str(), 04755);
  ::chmod((source / "Contents" / "Info.plist").c_str(), 0444);
  // A read-only tree, as an attached disk image holds it.
  for (const char* folder : {"Contents/MacOS", "Contents/Resources", "Contents", ""}) {
    ::chmod((source / folder).c_str(), 0555);
  }

  const fs::path copy = dir / "Copy.app";
  ASSERT_EQ(copyError(source, copy), 0);
  // The walk is sorted, so equal lists mean the same names at the same places, links included.
  EXPECT_EQ(walk(copy), walk(source));
  EXPECT_EQ(readFileText(copy / "Contents" / "Resources" / "large.bin"), std::string(3 << 20, 'x') + "end");
  EXPECT_EQ(readFileText(copy / "Contents" / "MacOS" / "Tool"), "#!/bin/true\n");
  EXPECT_EQ(fs::read_symlink(copy / "Resources"), "Contents/Resources");
  EXPECT_EQ(fs::read_symlink(copy / "Contents" / "dangling"), "/nowhere/at/all");
  // The hard link is not carried over: each name gets a file of its own in the copy.
  EXPECT_NE(inodeOf(copy / "Contents" / "Info.plist"), inodeOf(copy / "Contents" / "Info-again.plist"));
  // The owner gains write permission and the set-user-ID bit is dropped: 0555 becomes 0755, 0444
  // becomes 0644 and 04755 becomes 0755.
  const struct {
    const char* item;
    mode_t mode;
  } modes[] = {{"", 0755},
               {"Contents", 0755},
               {"Contents/MacOS/Tool", 0755},
               {"Contents/Info.plist", 0644},
               {"Contents/Resources/privileged", 0755}};
  for (const auto& m : modes) EXPECT_EQ(modeOf(copy / m.item), m.mode) << m.item;
  FileManager::removeItem(copy);  // the owner can take the copy apart

  // A single link or file copies as itself.
  ASSERT_EQ(copyError(source / "Resources", dir / "Link"), 0);
  EXPECT_EQ(fs::read_symlink(dir / "Link"), "Contents/Resources");
  ASSERT_EQ(copyError(source / "Contents" / "Info.plist", dir / "Info.plist"), 0);
  EXPECT_EQ(modeOf(dir / "Info.plist"), 0644);

  // The source folders are still 0555, and without write permission an ordinary user cannot remove
  // their entries when the temporary folder goes.
  for (const char* folder : {"", "Contents", "Contents/MacOS", "Contents/Resources"}) {
    ::chmod((source / folder).c_str(), 0755);
  }
}

TEST(FileManagerTree, RefusesSpecialFilesAnExistingTargetAndACopyIntoItself) {
  TemporaryDirectory dir;
  writeFileText(dir / "Plain" / "file", "x");
  writeFileText(dir / "Piped" / "file", "x");
  // The name sorts after "file", so a walk in sorted order meets the pipe only after an ordinary
  // file.
  ASSERT_EQ(::mkfifo((dir / "Piped" / "zz-pipe").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  writeFileText(dir / "taken", "keep");
  // Missing parents of the target are not created, and an existing target is refused even when it
  // is a file and the source a folder. Copying a folder into itself is refused because the copy
  // would become part of what is being copied.
  const struct {
    const char* what;
    fs::path from;
    fs::path to;
    int error;
  } cases[] = {
      {"a pipe", dir / "pipe", dir / "pipe-copy", ENOTSUP},
      {"a pipe inside", dir / "Piped", dir / "Piped-copy", ENOTSUP},
      {"an existing target", dir / "Plain", dir / "taken", EEXIST},
      {"a missing source", dir / "Missing", dir / "Missing-copy", ENOENT},
      {"a target in a missing folder", dir / "Plain", dir / "none" / "Plain", ENOENT},
      {"a folder into itself", dir / "Plain", dir / "Plain" / "Inner", EINVAL},
  };
  for (const auto& c : cases) EXPECT_EQ(copyError(c.from, c.to), c.error) << c.what;
  EXPECT_EQ(readFileText(dir / "taken"), "keep");
  EXPECT_FALSE(fs::exists(dir / "Plain" / "Inner"));
}

TEST(FileManagerTree, EnumeratesSortedDepthFirstWithoutFollowingLinks) {
  TemporaryDirectory dir;
  const fs::path root = dir / "Volume";
  writeFileText(root / "b.txt", "b");
  writeFileText(root / "A.app" / "Contents" / "Info.plist", "i");
  writeFileText(root / "C" / "inner", "c");
  writeFileText(dir / "Outside" / "secret", "s");
  fs::create_directory_symlink(dir / "Outside", root / "a-link");
  // Capitals sort before small letters, so "C" comes before "a-link". The link is listed, but
  // "secret" behind it is not.
  EXPECT_EQ(walk(root), (std::vector<std::string>{"A.app", "A.app/Contents", "A.app/Contents/Info.plist", "C",
                                                  "C/inner", "a-link", "b.txt"}));
  EXPECT_EQ(walk(root, {.skipsSubdirectoryDescendants = true}),
            (std::vector<std::string>{"A.app", "C", "a-link", "b.txt"}));
  // A file, a link to a folder and a missing path all give a null pointer instead of an exception.
  EXPECT_EQ(FileManager::enumerator(root / "b.txt"), nullptr);
  EXPECT_EQ(FileManager::enumerator(root / "a-link"), nullptr);
  EXPECT_EQ(FileManager::enumerator(dir / "Missing"), nullptr);
  // An empty folder is walked to its end at once.
  fs::create_directories(dir / "Empty");
  EXPECT_TRUE(walk(dir / "Empty").empty());
}

TEST(FileManagerTree, WritableAndDeletableItems) {
  TemporaryDirectory dir;
  writeFileText(dir / "Folder" / "file", "x");
  EXPECT_TRUE(FileManager::isWritableFile(dir / "Folder"));
  EXPECT_TRUE(FileManager::isWritableFile(dir / "Folder" / "file"));
  EXPECT_TRUE(FileManager::isDeletableFile(dir / "Folder"));
  EXPECT_TRUE(FileManager::isDeletableFile(dir / "Folder/"));
  EXPECT_TRUE(FileManager::isDeletableFile(dir / "Folder" / "file"));
  fs::create_symlink(dir / "Missing", dir / "Folder" / "dangling");
  EXPECT_TRUE(FileManager::isDeletableFile(dir / "Folder" / "dangling"));  // the link itself
  // A missing item is neither writable nor deletable, even though its parent folder would allow
  // one to be created.
  EXPECT_FALSE(FileManager::isWritableFile(dir / "Missing"));
  EXPECT_FALSE(FileManager::isDeletableFile(dir / "Missing"));
  EXPECT_FALSE(FileManager::isDeletableFile(dir / "Missing" / "file"));
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";

  // A read-only folder: nothing in it may go, and it may not go itself
  // although its own folder is writable, for its contents would stay.
  ::chmod((dir / "Folder").c_str(), 0555);
  EXPECT_FALSE(FileManager::isWritableFile(dir / "Folder"));
  EXPECT_FALSE(FileManager::isDeletableFile(dir / "Folder" / "file"));
  EXPECT_FALSE(FileManager::isDeletableFile(dir / "Folder"));
  // Changing an existing file depends on the file's own mode, so the read-only folder does not
  // matter here.
  EXPECT_TRUE(FileManager::isWritableFile(dir / "Folder" / "file"));
  ::chmod((dir / "Folder").c_str(), 0755);
  // A shared folder with the sticky bit: items of other users stay.
  struct stat temporary {};
  // The owner of a sticky folder may delete other users' items in it, so the check needs a /tmp
  // that belongs to someone else.
  if (::stat("/tmp", &temporary) == 0 && (temporary.st_mode & S_ISVTX) != 0 && temporary.st_uid != ::geteuid()) {
    for (const auto& entry : fs::directory_iterator("/tmp")) {
      struct stat item {};
      // Items may vanish from the shared folder while it is being read, and the user's own items
      // may be deleted, so both are passed over. One foreign item is enough; with none, nothing is
      // checked.
      if (::lstat(entry.path().c_str(), &item) != 0 || item.st_uid == ::geteuid()) continue;
      EXPECT_FALSE(FileManager::isDeletableFile(entry.path())) << entry.path();
      break;
    }
  }
}

}  // namespace TOVEL_UNITY_ID
