/*
 * Checks URL parsing, its parts, file URLs, path editing, equality and query items. Most tests
 * compare the exact text, since escapes and a trailing slash carry meaning: the slash marks a
 * directory. Some file URL checks ask the real file system, so they need a folder that exists.
 */
#include <filesystem>
#include <unistd.h>

#include "Platform/Values/URL.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

TEST(URLTest, ParsesValidTextsAndRefusesInvalidOnes) {
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {"https://example.com/a/b?q=1#top", true},
      {"file:///tmp/x", true},
      {"relative/path", true},
      {"mailto:someone@example.com", true},
      {"", false},
      {"http://exa mple.com/", false},
      {"https://example.com/%zz", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(URL::fromString(c.text).has_value(), c.valid) << c.text;
  }
}

TEST(URLTest, PartsOfAUrl) {
  auto url = URL::fromString("https://user@example.com:8080/dir/My%20File.tar.gz?q=a%20b#frag").value();
  EXPECT_EQ(url.scheme(), "https");
  EXPECT_EQ(url.host(), "example.com");
  EXPECT_EQ(url.port(), 8080);
  EXPECT_EQ(url.path(), "/dir/My File.tar.gz");
  // The query keeps its escapes, while the path above is returned decoded.
  EXPECT_EQ(url.query(), "q=a%20b");
  EXPECT_EQ(url.fragment(), "frag");
  EXPECT_FALSE(url.isFileURL());
  EXPECT_EQ(url.pathComponents(), (std::vector<std::string>{"/", "dir", "My File.tar.gz"}));
  EXPECT_EQ(url.lastPathComponent(), "My File.tar.gz");
  EXPECT_EQ(url.pathExtension(), "gz");

  auto bare = URL::fromString("https://example.com").value();
  EXPECT_EQ(bare.path(), "");
  EXPECT_TRUE(bare.pathComponents().empty());
  EXPECT_EQ(bare.lastPathComponent(), "");
  // A URL without a question mark has no query at all, which differs from an empty one.
  EXPECT_EQ(bare.query(), std::nullopt);
}

TEST(URLTest, PathExtensionRules) {
  // A leading dot starts a hidden name and a final dot has nothing after it, so neither gives an
  // extension. A trailing slash is ignored, so dir.app/ still gives app.
  const std::pair<const char*, const char*> cases[] = {
      {"file:///a/b.txt", "txt"}, {"file:///a/.profile", ""}, {"file:///a/name.", ""},
      {"file:///a/none", ""},     {"file:///a/dir.app/", "app"}, {"file:///", ""},
  };
  for (auto [text, extension] : cases) {
    EXPECT_EQ(URL::fromString(text)->pathExtension(), extension) << text;
  }
}

TEST(URLTest, FileURLsEncodePathsAndMarkDirectories) {
  // The percent sign must itself be escaped as %25, or reading the path back would take it for the
  // start of an escape.
  auto file = URL::fileURLWithPath("/tmp/a b/100%.txt", false);
  EXPECT_EQ(file.absoluteString(), "file:///tmp/a%20b/100%25.txt");
  EXPECT_TRUE(file.isFileURL());
  EXPECT_EQ(file.path(), "/tmp/a b/100%.txt");
  EXPECT_FALSE(file.hasDirectoryPath());

  EXPECT_EQ(URL::fileURLWithPath("/tmp/dir/").absoluteString(), "file:///tmp/dir/");
  // The directory mark shows in the URL's text, but `path()` leaves the trailing slash out.
  EXPECT_EQ(URL::fileURLWithPath("/tmp/dir", true).path(), "/tmp/dir");
  EXPECT_EQ(URL::fileURLWithPath("/").pathComponents(), (std::vector<std::string>{"/"}));

  // The process id keeps runs that happen at the same time out of each other's folder.
  std::string name = "url-test-" + std::to_string(::getpid());
  auto folder = std::filesystem::temp_directory_path() / name;
  std::filesystem::create_directories(folder);
  // With neither a hint nor a trailing slash, the disk decides: an existing folder counts as a
  // directory, a missing path does not.
  EXPECT_TRUE(URL::fileURLWithPath(folder.string()).hasDirectoryPath());
  EXPECT_FALSE(URL::fileURLWithPath(folder.string() + "/missing").hasDirectoryPath());
  // Appending looks at the disk in the same way, so the folder has to exist until this check is
  // done.
  auto appended = URL::fileURLWithPath(folder.parent_path().string()).appendingPathComponent(name);
  EXPECT_TRUE(appended.hasDirectoryPath());
  std::filesystem::remove_all(folder);

  // A relative path is resolved against the current directory.
  auto relative = URL::fileURLWithPath("some file");
  EXPECT_EQ(relative.path(), (std::filesystem::current_path() / "some file").string());
}

TEST(URLTest, AppendingAndDeletingComponents) {
  auto base = URL::fromString("https://example.com/a?x=1").value();
  // The slash in the argument separates components and stays as it is, the space is escaped, and
  // the new part goes before the query.
  auto longer = base.appendingPathComponent("b c/d");
  EXPECT_EQ(longer.absoluteString(), "https://example.com/a/b%20c/d?x=1");
  EXPECT_EQ(longer.appendingPathComponent("e", true).absoluteString(), "https://example.com/a/b%20c/d/e/?x=1");
  EXPECT_EQ(URL::fromString("https://example.com")->appendingPathComponent("x").absoluteString(),
            "https://example.com/x");
  // What remains after a deletion is a directory and ends in a slash. The root has nothing to
  // delete and stays as it is.
  EXPECT_EQ(longer.deletingLastPathComponent().absoluteString(), "https://example.com/a/b%20c/?x=1");
  EXPECT_EQ(URL::fromString("file:///a/b/")->deletingLastPathComponent().absoluteString(), "file:///a/");
  EXPECT_EQ(URL::fromString("file:///")->deletingLastPathComponent().absoluteString(), "file:///");
}

TEST(URLTest, EqualityComparesTheText) {
  EXPECT_EQ(URL::fromString("https://example.com/a"), URL::fromString("https://example.com/a"));
  EXPECT_NE(URL::fromString("https://example.com/a"), URL::fromString("https://example.com/a/"));
  // Equal URLs must have equal hashes, or unordered containers would fail to find them.
  EXPECT_EQ(std::hash<URL>{}(*URL::fromString("x:y")), std::hash<URL>{}(*URL::fromString("x:y")));
}

}  // namespace
}  // namespace platform

namespace platform {
namespace TOVEL_UNITY_ID {

TEST(URLTest, QueryItemsReadAndWriteWithoutSpaceAsPlus) {
  // The items cover a plus sign that stays a plus, a repeated name, a name without an equals sign
  // (no value) and one with nothing after it (an empty value).
  auto url = URL::fromString("https://example.com/p?a=1&b=c%20d+e&a&x=#frag").value();
  EXPECT_EQ(url.queryItems(), (std::vector<URL::QueryItem>{
                                  {"a", "1"}, {"b", "c d+e"}, {"a", std::nullopt}, {"x", ""}}));
  // No query gives no list, while a bare question mark gives an empty list.
  EXPECT_EQ(URL::fromString("https://example.com/p")->queryItems(), std::nullopt);
  EXPECT_EQ(URL::fromString("https://example.com/p?")->queryItems(), std::vector<URL::QueryItem>{});

  // An ampersand in a value is written as %26 so that it does not end the item. The equals sign
  // may stay, because reading splits at the first one: k%20y=1+1%20%26%202=2 gives back 1+1 & 2=2.
  auto written = url.settingQueryItems(std::vector<URL::QueryItem>{{"k y", "1+1 & 2=2"}, {"flag", std::nullopt}});
  EXPECT_EQ(written.absoluteString(), "https://example.com/p?k%20y=1+1%20%26%202=2&flag#frag");
  EXPECT_EQ(written.queryItems(), (std::vector<URL::QueryItem>{{"k y", "1+1 & 2=2"}, {"flag", std::nullopt}}));
  // An empty list keeps the question mark; only `removingQuery` drops it. The fragment survives
  // both.
  EXPECT_EQ(url.settingQueryItems(std::vector<URL::QueryItem>{}).absoluteString(), "https://example.com/p?#frag");
  EXPECT_EQ(url.removingQuery().absoluteString(), "https://example.com/p#frag");
}

TEST(URLTest, DirectoryHintsAndDecodedPath) {
  auto base = URL::fromString("file:///opt/app").value();
  EXPECT_EQ(base.appending("bin/").absoluteString(), "file:///opt/app/bin/");
  EXPECT_EQ(base.appending("node").absoluteString(), "file:///opt/app/node");
  EXPECT_EQ(base.appending("x", URL::DirectoryHint::isDirectory).absoluteString(), "file:///opt/app/x/");
  // An explicit hint wins over the slash in the text.
  EXPECT_EQ(base.appending("x/", URL::DirectoryHint::notDirectory).absoluteString(), "file:///opt/app/x");
  // Unlike `path()`, `decodedPath()` keeps the trailing slash.
  EXPECT_EQ(URL::fileURLWithPath("/a b/", URL::DirectoryHint::inferFromPath).decodedPath(), "/a b/");
  EXPECT_EQ(URL::fileURLWithPath("/tmp", URL::DirectoryHint::inferFromPath).absoluteString(), "file:///tmp");
  // Only this hint asks the disk, so the check needs /tmp to be an existing folder; the line above
  // gets no slash for the same path.
  EXPECT_EQ(URL::fileURLWithPath("/tmp", URL::DirectoryHint::checkFileSystem).absoluteString(), "file:///tmp/");
}

}  // namespace
}  // namespace platform
