/*
 * Runs FileManager against real files and folders and compares the results with what the file
 * system itself shows. Each test works in a temporary folder of its own, and those that depend on
 * HOME or the XDG variables set them through a ScopedEnvironment, so the account running the tests
 * does not affect the answers. Expected failures go through errorOf, which turns a thrown system
 * error into a plain errno value that can be compared with constants such as ENOENT. Refusals to
 * replace an item are not errors and come back as false.
 */
#include "Platform/Foundation/FileManager.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "FilesTestSupport.hpp"

namespace TOVEL_UNITY_ID {

using platform::FileManager;
using platform::SearchPathDirectory;
using platform::testing::ScopedEnvironment;
using platform::testing::TemporaryDirectory;

// Gives 0 when the action throws nothing. Exceptions other than std::system_error are not caught,
// so they fail the calling test.
int errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::system_error& error) {
    // The value is an errno number only in the generic category; under another category the same
    // number could mean something else.
    EXPECT_EQ(error.code().category(), std::generic_category());
    return error.code().value();
  }
  return 0;
}

TEST(FileManager, UserDirectoriesFollowTheXdgVariablesUnderATemporaryHome) {
  TemporaryDirectory home;
  ScopedEnvironment environment;
  environment.set("HOME", home.path().string());
  // The variables may be set where the tests run, and they would then win over the fallbacks
  // checked first.
  for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "TMPDIR"}) {
    environment.unset(name);
  }
  struct Case {
    SearchPathDirectory directory;
    const char* variable;
    std::filesystem::path fallback;
  };
  const Case cases[] = {
      {SearchPathDirectory::applicationSupport, "XDG_DATA_HOME", home.path() / ".local/share"},
      {SearchPathDirectory::caches, "XDG_CACHE_HOME", home.path() / ".cache"},
      {SearchPathDirectory::logs, "XDG_STATE_HOME", home.path() / ".local/state"},
      {SearchPathDirectory::preferences, "XDG_CONFIG_HOME", home.path() / ".config"},
      {SearchPathDirectory::temporary, "TMPDIR", "/tmp"},
  };
  EXPECT_EQ(FileManager::homeDirectory(), home.path());
  for (const auto& c : cases) {
    EXPECT_EQ(FileManager::userDirectory(c.directory), c.fallback) << c.variable;
    // A relative path in an XDG variable counts as unset, so the fallback must still be the
    // answer.
    environment.set(c.variable, "relative/ignored");
    EXPECT_EQ(FileManager::userDirectory(c.directory), c.fallback) << c.variable;
    // An absolute path is taken as it stands. The test creates no such folder, so the answer may
    // not depend on its existence.
    environment.set(c.variable, (home / c.variable).string());
    EXPECT_EQ(FileManager::userDirectory(c.directory), home / c.variable);
  }
}

TEST(FileManager, NamedFoldersAreThoseTheUserDirsFileNames) {
  TemporaryDirectory dir;
  ScopedEnvironment environment;
  environment.set("HOME", (dir / "home").string());
  environment.set("XDG_CONFIG_HOME", (dir / "config").string());
  const auto home = dir / "home";
  using Folders = std::vector<std::filesystem::path>;

  // No file: no named folder, while the base kinds still answer.
  EXPECT_EQ(FileManager::urls(SearchPathDirectory::desktop), Folders{});
  // A named folder without an entry gives an empty path here, and an empty list from urls.
  EXPECT_EQ(FileManager::userDirectory(SearchPathDirectory::desktop), std::filesystem::path());
  EXPECT_EQ(FileManager::urls(SearchPathDirectory::caches), Folders{home / ".cache"});

  std::filesystem::create_directories(dir / "config");
  // The lines differ in form on purpose: a trailing slash, spaces around the name and the equals
  // sign, a repeated name, escaped quotes, a relative path and a bare $HOME. The last line lacks
  // its closing quote, and the lines above it must still give their folders.
  std::ofstream(dir / "config/user-dirs.dirs")
      << "# written by the desktop's own tool\n"
         "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
         "XDG_DOWNLOAD_DIR=\"$HOME/Down loads/\"\n"
         "  XDG_DOCUMENTS_DIR = \"/srv/shared docs\"\n"
         "XDG_MUSIC_DIR=\"$HOME/old\"\n"
         "XDG_MUSIC_DIR=\"$HOME/Klang \\\"neu\\\"\"\n"
         "XDG_PICTURES_DIR=\"relative/Pictures\"\n"
         "XDG_VIDEOS_DIR=\"$HOME\"\n"
         "XDG_TEMPLATES_DIR=\"$HOMEWORK\"\n"
         "XDG_PUBLICSHARE_DIR=\"$HOME/Public\n";
  struct Case {
    SearchPathDirectory directory;
    Folders expected;
  };
  const Case cases[] = {
      {SearchPathDirectory::desktop, {home / "Desktop"}},
      {SearchPathDirectory::downloads, {home / "Down loads"}},  // the trailing "/" goes
      {SearchPathDirectory::documents, {"/srv/shared docs"}},
      {SearchPathDirectory::music, {home / "Klang \"neu\""}},  // the last line wins
      {SearchPathDirectory::pictures, {}},                      // neither $HOME nor absolute
      {SearchPathDirectory::movies, {home}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileManager::urls(c.directory), c.expected) << static_cast<int>(c.directory);
  }
  EXPECT_FALSE(std::filesystem::exists(home));  // nothing is created
}

TEST(FileManager, ResolvingSymlinksFollowsLinksAsFarAsThePathExists) {
  TemporaryDirectory dir;
  const auto root = FileManager::resolvingSymlinksInPath(dir.path().string());  // /tmp itself may be a link
  std::filesystem::create_directories(dir / "real/inner");
  std::filesystem::create_directory_symlink(dir / "real", dir / "abs");
  // A relative link target is read from the folder that holds the link, so this one leads to
  // real/inner under the temporary folder.
  std::filesystem::create_directory_symlink("real/inner", dir / "rel");
  // The link names itself, so following it can never end.
  std::filesystem::create_symlink("loop", dir / "loop");
  ScopedEnvironment environment;
  environment.set("HOME", dir.path().string());

  struct Case {
    std::string input, expected;
  };
  // In "/rel/../x" the link leads to real/inner, ".." goes up to real, and the missing x is
  // appended, giving real/x; cleaning the text first would give "/x" under the root. In
  // "/abs/missing/../tail" the link gives real, and "missing/.." cancels out although nothing of
  // that name exists.
  const Case cases[] = {
      {root + "/abs/inner", root + "/real/inner"},
      {root + "/rel/../x", root + "/real/x"},  // ".." applies to where the link leads
      {root + "//abs/./inner/", root + "/real/inner"},
      {root + "/abs/missing/../tail", root + "/real/tail"},
      {root + "/loop/x", root + "/loop/x"},  // a loop leaves the path as written
      {"~/abs", root + "/real"},
      {"a/./b/../c", "a/c"},
      {"/", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(FileManager::resolvingSymlinksInPath(c.input), c.expected) << c.input;
}

TEST(FileManager, ExistenceAndDirectoryCreation) {
  TemporaryDirectory dir;
  const auto nested = dir / "a/b/c";
  // Without leave to make the folders in between, the missing "a/b" stops the call.
  EXPECT_EQ(errorOf([&] { FileManager::createDirectory(nested, false); }), ENOENT);
  // The mode also goes to the folders made on the way, which the check on "a" below relies on.
  FileManager::createDirectory(nested, true, 0700);
  FileManager::createDirectory(nested, true);  // existing directory is fine
  // The same existing folder is an error once the flag for intermediate folders is false.
  EXPECT_EQ(errorOf([&] { FileManager::createDirectory(nested, false); }), EEXIST);
  bool isDirectory = false;
  EXPECT_TRUE(FileManager::fileExists(nested, &isDirectory));
  EXPECT_TRUE(isDirectory);
  EXPECT_EQ(FileManager::attributesOfItem(dir / "a").posixPermissions, 0700u);

  std::ofstream(dir / "file") << "x";
  EXPECT_TRUE(FileManager::fileExists(dir / "file", &isDirectory));
  EXPECT_FALSE(isDirectory);
  // A parent that exists but is a regular file gives ENOTDIR, not ENOENT.
  EXPECT_EQ(errorOf([&] { FileManager::createDirectory(dir / "file/sub", true); }), ENOTDIR);
  EXPECT_FALSE(FileManager::fileExists(dir / "missing"));

  // "a" still holds "b/c", so this removes a whole tree and not just an empty folder.
  FileManager::removeItem(dir / "a");
  EXPECT_FALSE(FileManager::fileExists(dir / "a"));
  EXPECT_EQ(errorOf([&] { FileManager::removeItem(dir / "a"); }), ENOENT);
}

TEST(FileManager, AtomicWriteReplacesTheFileWholeAndLeavesNoTemporaryBehind) {
  TemporaryDirectory dir;
  const auto target = dir / "settings.plist";
  const std::string first = "first", second = "second and longer";
  FileManager::writeAtomically(target, platform::Data::fromString(first).bytes(), 0600);
  // The inode number is noted before the second write. Old and new file exist side by side until
  // the rename, so the new one cannot have the same number.
  const auto before = FileManager::attributesOfItem(target);
  FileManager::writeAtomically(target, platform::Data::fromString(second).bytes(), 0600);
  EXPECT_EQ(FileManager::contentsOfFile(target).asStringView(), second);
  const auto after = FileManager::attributesOfItem(target);
  EXPECT_NE(after.systemFileNumber, before.systemFileNumber);  // a new file was renamed over it
  EXPECT_EQ(after.posixPermissions, 0600u);
  // One entry in the folder means that only the target is left.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

  // Writing does not create missing parent folders.
  EXPECT_EQ(errorOf([&] { FileManager::writeAtomically(dir / "no/such", {}); }), ENOENT);
  EXPECT_EQ(errorOf([&] { FileManager::contentsOfFile(dir / "missing"); }), ENOENT);
}

TEST(FileManager, DurableWritesAndMovesNeverReplaceAnItem) {
  TemporaryDirectory dir;
  const auto target = dir / "core.bin";
  // True means that the file was written, false that the name was already taken; a taken name does
  // not throw.
  EXPECT_TRUE(FileManager::writeDurablyWithoutReplacing(target, platform::Data::fromString("first").bytes(), 0600));
  EXPECT_EQ(FileManager::attributesOfItem(target).posixPermissions, 0600u);
  // The second writer loses: the first file stays and no temporary is left.
  EXPECT_FALSE(FileManager::writeDurablyWithoutReplacing(target, platform::Data::fromString("second").bytes()));
  EXPECT_EQ(FileManager::contentsOfFile(target).asStringView(), "first");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

  std::ofstream(dir / "other") << "other";
  // A refused move leaves both items alone: the target keeps its contents, and "other" is still
  // counted at the end.
  EXPECT_FALSE(FileManager::moveItemWithoutReplacing(dir / "other", target));
  EXPECT_EQ(FileManager::contentsOfFile(target).asStringView(), "first");
  EXPECT_TRUE(FileManager::moveItemWithoutReplacing(target, dir / "kept"));
  EXPECT_EQ(FileManager::contentsOfFile(dir / "kept").asStringView(), "first");
  EXPECT_FALSE(std::filesystem::exists(target));

  EXPECT_EQ(errorOf([&] { FileManager::writeDurablyWithoutReplacing(dir / "no/such", {}); }), ENOENT);
  // The two entries are "other" and "kept", so the failed write into the missing folder left
  // nothing here either.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

TEST(FileManager, AttributesOfItemAndVolume) {
  TemporaryDirectory dir;
  const auto file = dir / "f";
  std::ofstream(file) << "12345";
  std::filesystem::create_symlink(file, dir / "link");
  // Taken after the file was written, so the modification date may lie slightly before it; the
  // check allows a minute either way.
  const auto now = platform::Date::now();

  const auto attributes = FileManager::attributesOfItem(file);
  EXPECT_EQ(attributes.type, platform::FileType::regular);
  EXPECT_EQ(attributes.size, 5u);
  EXPECT_EQ(attributes.ownerAccountID, ::getuid());
  EXPECT_NEAR(attributes.modificationDate.timeIntervalSince(now), 0, 60);
  // Birth times exist only where the file system keeps them.
  if (attributes.creationDate) {
    EXPECT_LE(*attributes.creationDate, attributes.modificationDate);
  }
  // A link is described as itself, not as the file it leads to.
  EXPECT_EQ(FileManager::attributesOfItem(dir / "link").type, platform::FileType::symbolicLink);
  EXPECT_EQ(FileManager::attributesOfItem(dir.path()).type, platform::FileType::directory);

  // A path to a file stands for the volume that holds it.
  const auto volume = FileManager::attributesOfFileSystem(file);
  EXPECT_FALSE(volume.isReadOnly);
  EXPECT_GT(volume.totalCapacity, 0u);
  EXPECT_LE(volume.availableCapacity, volume.totalCapacity);
  EXPECT_FALSE(volume.availableCapacityForImportantUsage);
  EXPECT_EQ(errorOf([&] { FileManager::attributesOfFileSystem(dir / "missing"); }), ENOENT);
}

}  // namespace
