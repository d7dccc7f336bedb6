/*
 * Checks the helpers that edit query items, join path components and make file URLs, mostly by
 * comparing whole URL strings. setQuery and append change the URL they are given, while
 * strippingQueries, appending and asFileURL return their result. The write test therefore carries
 * one address through successive edits, and the order of its steps matters.
 */
#include "PelmoraFoundation/URLs/URLHelpers.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

platform::URL url(const char* text) { return platform::URL::fromString(text).value(); }

TEST(URLQueryTest, ReadsValuesByName) {
  auto address = url("https://example.com/p?a=1&b=2&a=3&a&c=#frag");
  // The bare "a" has no value and is left out, whereas "c=" below has an empty value and is kept.
  EXPECT_EQ(query(address, "a"), (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(query(address, "c"), std::vector<std::string>{""});
  EXPECT_EQ(query(address, "A"), std::vector<std::string>{});
  EXPECT_EQ(query(url("https://example.com/p"), "a"), std::vector<std::string>{});
  // Percent escapes are decoded, but a plus sign stays a plus and doesn't become a space.
  EXPECT_EQ(query(url("https://example.com/p?q=a+b%20c"), "q"), std::vector<std::string>{"a+b c"});
}

TEST(URLQueryTest, WritesReplaceItemsOfOneName) {
  auto address = url("https://example.com/p?a=1&b=2&a=3&a#frag");
  setQuery(address, "a", {"x", "y"});
  // All old items of the name go, the bare one too, and the new ones are added at the end, so b
  // now comes first.
  EXPECT_EQ(address.absoluteString(), "https://example.com/p?b=2&a=x&a=y#frag");
  setQuery(address, "a", {});
  EXPECT_EQ(address.absoluteString(), "https://example.com/p?b=2#frag");
  setQuery(address, "b", {});
  // Removing the last item also removes the question mark.
  EXPECT_EQ(address.absoluteString(), "https://example.com/p#frag");

  // Adding to a name takes a read, a change and a write, since setQuery replaces the whole list.
  auto values = query(address, "lang");
  values.push_back("de CH");
  setQuery(address, "lang", values);
  EXPECT_EQ(address.absoluteString(), "https://example.com/p?lang=de%20CH#frag");
}

TEST(URLQueryTest, StrippingQueriesKeepsTheFragment) {
  EXPECT_EQ(strippingQueries(url("https://example.com/p?a=1#top")).absoluteString(), "https://example.com/p#top");
}

TEST(URLPathTest, AppendsComponentsAsDirectoriesButTheLast) {
  auto root = platform::URL::fileURLWithPath("/opt/tovel", true);
  EXPECT_EQ(appending(root, {"bin", "node"}, platform::URL::DirectoryHint::notDirectory).absoluteString(),
            "file:///opt/tovel/bin/node");
  // A slash inside a component still separates folders, while the space is escaped; the directory
  // hint adds the final slash.
  EXPECT_EQ(appending(root, {"a b", "c/d", "e"}, platform::URL::DirectoryHint::isDirectory).absoluteString(),
            "file:///opt/tovel/a%20b/c/d/e/");
  auto copy = root;
  // No hint is given, and the component's own trailing slash marks a directory.
  append(copy, {"lib", "node_modules/"});
  EXPECT_EQ(copy.absoluteString(), "file:///opt/tovel/lib/node_modules/");
  EXPECT_DEATH(append(copy, {"one"}), "at least two path components");
}

TEST(URLPathTest, AsFileURLKeepsOnlyThePath) {
  EXPECT_EQ(asFileURL(url("https://example.com/a%20b/c?q=1#f")).absoluteString(), "file:///a%20b/c");
  EXPECT_EQ(asFileURL(url("https://example.com/dir/")).absoluteString(), "file:///dir/");
  auto file = url("file:///tmp/x?y");
  // A file URL comes back unchanged, even with its query.
  EXPECT_EQ(asFileURL(file), file);
  EXPECT_TRUE(isEqual(url("https://example.com/a"), url("https://example.com/a")));
  EXPECT_FALSE(isEqual(url("https://example.com/a"), url("https://example.com/a/")));
  // Linux has no firmlinks: the URL forms change nothing.
  EXPECT_EQ(firmlink(url("file:///Users/me")), url("file:///Users/me"));
  EXPECT_EQ(resolvingFirmlinkInPath(url("file:///System/Volumes/Data/Users/me")),
            url("file:///System/Volumes/Data/Users/me"));
}

}  // namespace
}  // namespace pelmora
