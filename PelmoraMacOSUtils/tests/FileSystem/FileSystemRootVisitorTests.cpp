/*
 * Builds small folder trees with fake bundles, links, placeholder attributes and unreadable items,
 * walks them through rootEntries() and compares the bundle paths that come out. walk() drains one
 * async iterator to its end, checks each element and returns the paths sorted, so the tests do not
 * depend on the order of the walk. Paths are built from the canonical form of a temporary folder,
 * so they can be compared as plain strings. Tests that care about messages put a LogCapture in
 * place before walking and read its records afterwards.
 */
#include "PelmoraMacOSUtils/FileSystem/FileSystemRootVisitor.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>

#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraFoundation/URLs/URLExtendedAttributes.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "PelmoraLog/Log/Configuration.hpp"
#include "Platform/Logging/UnifiedLog.hpp"
#include "TestSupport.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace pelmora::FileSystem {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;

using pelmora::testing::LogCapture;

// Writes the least these tests need of a bundle: a Contents folder and an Info.plist with an
// identifier, which the filters below read. Parent folders are created as needed, so a nested
// bundle can be made in one call.
void makeBundle(const fs::path& path, const std::string& identifier = "com.example.app") {
  fs::create_directories(path / "Contents");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before a walk can read it.
  std::ofstream(path / "Contents" / "Info.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
      << "<key>CFBundleIdentifier</key><string>" << identifier << "</string></dict></plist>\n";
}

/// The paths of every element of one walk, sorted, after checking that no
/// path comes twice.
std::vector<std::string> walk(const RootEntries& entries) {
  // The entries are copied into the lambda, so the coroutine does not refer to the caller's
  // object.
  auto elements = platform::testing::runTask([entries]() -> platform::Async<std::vector<RootElement>> {
    std::vector<RootElement> all;
    auto iterator = entries.makeAsyncIterator();
    for (;;) {
      std::optional<RootElement> element = co_await iterator.next();
      // An empty optional marks the end of the walk; unusable scopes reach it without a single
      // element.
      if (!element) break;
      all.push_back(std::move(*element));
    }
    co_return all;
  });
  std::vector<std::string> paths;
  for (const auto& element : elements) {
    EXPECT_TRUE(element.bundle);
    EXPECT_EQ(element.path, element.url.path());
    paths.push_back(element.path);
  }
  std::sort(paths.begin(), paths.end());
  // Equal paths are neighbours after sorting, so one pass finds a duplicate. The check only
  // records a failure, and the paths are still returned for the caller's own comparison.
  EXPECT_EQ(std::adjacent_find(paths.begin(), paths.end()), paths.end()) << "an element came twice";
  return paths;
}

// The true marks the URL as a folder without asking the disk, so it also works for a folder that
// does not exist.
platform::URL folderURL(const fs::path& path) { return platform::URL::fileURLWithPath(path.string(), true); }

class RootVisitorTest : public ::testing::Test {
 protected:
  // Made canonical because the temporary folder may itself lie behind a symbolic link, and the
  // expected paths would then not match resolved ones.
  RootVisitorTest() : root_(fs::canonical(folder_.path())) {}

  std::string at(const std::string& relative) const { return (root_ / relative).string(); }

  testing::ScopedIdentity identity_{"com.example.root-visitor-tests"};
  // Must stay declared before root_: members are initialised in order of declaration, and root_ is
  // computed from this folder's path.
  platform::testing::TemporaryDirectory folder_;
  fs::path root_;
};

TEST_F(RootVisitorTest, ReportsTheKindsAskedForWithinTheDepthAndTheApplicationsThatApplicationsCarry) {
  makeBundle(root_ / "A.app");
  makeBundle(root_ / "A.app" / "Contents" / "Applications" / "Inner.app");
  makeBundle(root_ / "A.app" / "Contents" / "Developer" / "Applications" / "Tool.app");
  makeBundle(root_ / "A.app" / "Contents" / "PlugIns" / "Hidden.appex");  // bundle contents are not entered
  makeBundle(root_ / "Ext.appex");
  makeBundle(root_ / "Pane.prefPane");
  makeBundle(root_ / "folder" / "B.app");
  makeBundle(root_ / "folder" / "deeper" / "C.app");
  makeBundle(root_ / ".hidden" / "D.app");
  makeBundle(root_ / "folder" / "NotAnApp.APP");  // another letter case is no kind
  // One walk over the tree above; the expected paths are relative to root_ and made absolute in
  // the loop.
  struct Case {
    std::int64_t depth;
    std::unordered_set<RootEntry> entries;
    std::vector<std::string> expected;
  };
  const std::unordered_set<RootEntry> all(std::begin(allRootEntries), std::end(allRootEntries));
  // Depth 1 covers the direct items of the root, so folder/B.app needs depth 2 and
  // folder/deeper/C.app would need 3. Inner.app and Tool.app come at depth 1 although they lie
  // deeper, so applications carried by an application do not use up depth. Hidden.appex is absent
  // even when every kind is asked for, and .hidden/D.app is absent at depth 2, where B.app at the
  // same level is found.
  const std::vector<Case> cases{
      {1, {RootEntry::application}, {"A.app", "A.app/Contents/Applications/Inner.app",
                                     "A.app/Contents/Developer/Applications/Tool.app"}},
      {1, all, {"A.app", "A.app/Contents/Applications/Inner.app", "A.app/Contents/Developer/Applications/Tool.app",
                "Ext.appex", "Pane.prefPane"}},
      {2, {RootEntry::application}, {"A.app", "A.app/Contents/Applications/Inner.app",
                                     "A.app/Contents/Developer/Applications/Tool.app", "folder/B.app"}},
      {3, {RootEntry::preferencePane}, {"Pane.prefPane"}},
  };
  for (const auto& each : cases) {
    std::vector<std::string> expected;
    for (const auto& relative : each.expected) expected.push_back(at(relative));
    // walk() returns sorted absolute paths, so the expected ones need the same order for the
    // vectors to be equal.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(walk(rootEntries({RootScope(folderURL(root_), each.depth, each.entries)}, std::nullopt)), expected)
        << "depth " << each.depth;
  }
  // Raw values are matched with their letter case, in line with NotAnApp.APP being ignored above.
  EXPECT_EQ(rootEntryFromRawValue("APP"), std::nullopt);
  EXPECT_EQ(rootEntryFromRawValue("prefPane"), RootEntry::preferencePane);
}

TEST_F(RootVisitorTest, LinksLeadToFurtherRootsAndABundleReachedTwiceComesOnce) {
  fs::create_directories(root_ / "scope");
  // Lies outside the scope folder and has its own identifier, so it can be reached only through
  // Link.app and the filter further down can pick it out.
  makeBundle(root_ / "elsewhere" / "Real.app", "com.example.real");
  makeBundle(root_ / "shelf" / "Shelved.app");
  // Two levels below shelf, so it stays out of reach when the linked folder is walked with depth
  // 1.
  makeBundle(root_ / "shelf" / "sub" / "Deep.app");
  makeBundle(root_ / "scope" / "Own.app");
  fs::create_directory_symlink(root_ / "elsewhere" / "Real.app", root_ / "scope" / "Link.app");
  fs::create_directory_symlink(root_ / "shelf", root_ / "scope" / "shelf-link");
  fs::create_directory_symlink(root_ / "scope", root_ / "scope-link");

  LogCapture log;
  // The same folder under two paths, and a folder inside it, are one walk each.
  const auto paths = walk(rootEntries({RootScope(folderURL(root_ / "scope"), 2, {RootEntry::application}),
                                       RootScope(folderURL(root_ / "scope-link"), 2, {RootEntry::application}),
                                       RootScope(at("scope/shelf-link"), platform::URL::DirectoryHint::isDirectory, 1,
                                                 {RootEntry::application})},
                                      platform::TaskPriority::utility));
  // The link is reported under its own path with the bundle it leads to; the
  // linked folder is walked with the depth left (2 - 1: its items only).
  EXPECT_EQ(paths, (std::vector<std::string>{at("scope/Link.app"), at("scope/Own.app"), at("shelf/Shelved.app")}));
  // At depth 3 the linked shelf is walked two levels deep, so Deep.app comes into reach, but it,
  // Shelved.app and Own.app carry the default identifier and the filter turns them down. Only the
  // bundle behind Link.app is left.
  auto entries = rootEntries({RootScope(folderURL(root_ / "scope"), 3, {RootEntry::application},
                                        [](const platform::Bundle& bundle) {
                                          return bundle.bundleIdentifier() == "com.example.real";
                                        })},
                             std::nullopt);
  EXPECT_EQ(walk(entries), std::vector<std::string>{at("scope/Link.app")}) << "the filter sees the linked bundle";
  EXPECT_TRUE(log.records().empty());
}

TEST_F(RootVisitorTest, PlaceholdersAreSkippedWithEverythingInThemAndAFilterRejectsOnlyItsBundle) {
  makeBundle(root_ / "cloud" / "Remote.app");
  makeBundle(root_ / "Local.app", "com.example.local");
  makeBundle(root_ / "Other.app", "com.example.other");
  makeBundle(root_ / "Placeholder.app");
  // Not every file system stores extended attributes. Without them the placeholders cannot be set
  // up, so the test is skipped rather than failed.
  try {
    // Marks the folder, not the bundle in it: Remote.app has no attribute of its own and must
    // vanish along with its parent. The next call marks a bundle directly.
    extendedAttribute(folderURL(root_ / "cloud"), URL::ExtendedAttribute::dropboxPlaceholder(), platform::Data());
    extendedAttribute(folderURL(root_ / "Placeholder.app"), URL::ExtendedAttribute::oneDrivePlaceholder(),
                      platform::Data());
  } catch (const std::exception& error) {
    GTEST_SKIP() << "extended attributes unavailable here: " << error.what();
  }
  // Depth 3 would reach cloud/Remote.app at level 2, so its absence comes from the placeholder and
  // not from the depth.
  const auto paths = walk(rootEntries({RootScope(folderURL(root_), 3, {RootEntry::application},
                                                 [](const platform::Bundle& bundle) {
                                                   return bundle.bundleIdentifier() != "com.example.other";
                                                 })},
                                      std::nullopt));
  EXPECT_EQ(paths, std::vector<std::string>{at("Local.app")});
}

TEST_F(RootVisitorTest, UnusableScopesYieldNothingAndNoMessage) {
  makeBundle(root_ / "A.app");
  LogCapture log;
  // Four scopes that cannot give anything: a URL that is no file URL, an existing folder with no
  // kinds asked for, a folder that does not exist, and a file in place of a folder. They go into
  // one call, so none of them may throw or log.
  EXPECT_TRUE(walk(rootEntries(
                       {RootScope(*platform::URL::fromString("https://example.com/apps/"), 2, {RootEntry::application}),
                        RootScope(folderURL(root_), 2, {}),
                        RootScope(folderURL(root_ / "missing"), 2, {RootEntry::application}),
                        RootScope(platform::URL::fileURLWithPath(at("A.app/Contents/Info.plist")), 2,
                                  {RootEntry::application})},
                       std::nullopt))
                  .empty());
  EXPECT_TRUE(log.records().empty());
  // Here the scopes come from a function instead of a list. Capturing by reference is fine because
  // the walk has finished before this statement ends.
  EXPECT_EQ(walk(rootEntries(std::nullopt,
                             [&] {
                               return RootScopes{RootScope(folderURL(root_), 1, {RootEntry::application})};
                             })),
            std::vector<std::string>{at("A.app")});
}

// Removes a tree whose paths may be longer than the system allows.
void removeDeepTree(int parent, const char* name) {
  // Opening relative to the parent's descriptor hands the system one name at a time, so the length
  // of the whole path does not matter. O_NOFOLLOW makes the open fail on a link, so nothing
  // outside the tree is entered.
  const int folder = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (folder >= 0) {
    // The names are collected before anything is deleted, because removing entries while readdir()
    // goes through the folder may change what it returns.
    std::vector<std::string> children;
    // closedir() also closes the descriptor it was given, so it gets a duplicate; the original is
    // still needed for the unlinkat() calls below.
    if (DIR* directory = ::fdopendir(::dup(folder))) {
      while (const dirent* entry = ::readdir(directory)) {
        std::string child(entry->d_name);
        if (child != "." && child != "..") children.push_back(child);
      }
      ::closedir(directory);
    }
    for (const auto& child : children) {
      // With flag 0 unlinkat() removes files and links but fails on a folder, and that failure
      // starts the recursion. Each level keeps one descriptor open while its children are removed.
      if (::unlinkat(folder, child.c_str(), 0) != 0) removeDeepTree(folder, child.c_str());
    }
    ::close(folder);
  }
  ::unlinkat(parent, name, AT_REMOVEDIR);
}

TEST_F(RootVisitorTest, AnItemThatCannotBeReadIsLoggedAndTheWalkGoesOn) {
  makeBundle(root_ / "Before.app");
  // A chain of folders deeper than the longest path the system accepts.
  const std::string component(200, 'd');
  int folder = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  // 24 levels of 200 characters plus a slash add 4824 characters to the root's path, while each
  // single name stays within the usual limit of 255. Creating them with mkdirat() and openat()
  // avoids ever passing the long path.
  for (int level = 0; level < 24; ++level) {
    ASSERT_EQ(::mkdirat(folder, component.c_str(), 0755), 0);
    const int next = ::openat(folder, component.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(folder);
    // The next folder is opened relative to the current one before that one is closed, so one
    // descriptor moves down the chain.
    folder = next;
    ASSERT_GE(folder, 0);
  }
  ::close(folder);

  LogCapture log;
  // Depth 100 is far more than the 24 levels, so the walk is stopped by the path length and not by
  // its depth.
  const auto paths = walk(rootEntries({RootScope(folderURL(root_), 100, {RootEntry::application})}, std::nullopt));
  EXPECT_EQ(paths, std::vector<std::string>{at("Before.app")});
  const auto records = log.records();
  // Asserted rather than expected because records[0] is read next.
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0].category, "pelmora-foundation");
  EXPECT_EQ(records[0].type, platform::OSLogType::default_);
  // Which step fails first on the long path, reading the link information or listing the folder,
  // is left open, so either message is accepted.
  EXPECT_TRUE(records[0].text.starts_with("Unable to read URL's alias and/or symbolic link information") ||
              records[0].text.starts_with("Unable to enumerate URL"))
      << records[0].text;
  // Looks just for the first component: the path of a deeper folder starts with it too, so the
  // check holds at whichever level the failure occurs.
  EXPECT_NE(records[0].text.find("URL: " + at(component)), std::string::npos) << records[0].text;

  // The chain is removed through descriptors, since its paths are too long for calls that take a
  // full path.
  const int rootFolder = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY);
  removeDeepTree(rootFolder, component.c_str());
  ::close(rootFolder);
}

TEST_F(RootVisitorTest, AFolderWithoutReadPermissionIsLoggedAndSkipped) {
  // The superuser could read the closed folder anyway, and the expected message would never come.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  makeBundle(root_ / "Open.app");
  fs::create_directories(root_ / "closed");
  makeBundle(root_ / "closed" / "Inside.app");
  fs::permissions(root_ / "closed", fs::perms::none);
  LogCapture log;
  const auto paths = walk(rootEntries({RootScope(folderURL(root_), 3, {RootEntry::application})}, std::nullopt));
  // Restored before the checks because a failed ASSERT leaves the test at once, and a folder
  // without permissions could not be emptied during clean-up.
  fs::permissions(root_ / "closed", fs::perms::owner_all);
  EXPECT_EQ(paths, std::vector<std::string>{at("Open.app")});
  const auto records = log.records();
  // One message for the closed folder itself and none for Inside.app, which is never reached.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].text.starts_with("Unable to enumerate URL")) << records[0].text;
}

}  // namespace
}  // namespace pelmora::FileSystem
