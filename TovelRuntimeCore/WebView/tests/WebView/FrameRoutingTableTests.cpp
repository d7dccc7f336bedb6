/*
 * Checks how FrameRoutingTable numbers the frames of a web view and finds them again. The main
 * frame is 0 and subframes count up from 1000000; lookups go by frame, by URL keys or by the path
 * of child indexes. Each table is local to its test, so the expected numbers depend only on the
 * calls before them in that test, and reordering those calls changes the numbers.
 */
#include "TovelRuntimeCore/WebView/FrameRoutingTable.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <unistd.h>

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using Path = std::vector<std::int64_t>;

// Gives a frame that isn't the main one; a test that needs the main frame sets the flag itself.
platform::FrameInfo subframe(std::uint64_t frameID, std::string url) {
  platform::FrameInfo frame;
  frame.frameID = frameID;
  frame.isMainFrame = false;
  frame.url = std::move(url);
  return frame;
}

TEST(FrameRoutingTable, TheMainFrameIsZeroAndSubframesKeepTheirNumberAcrossFrameInfoObjects) {
  FrameRoutingTable table;
  platform::FrameInfo main = subframe(1, "http://localhost:5173/");
  main.isMainFrame = true;
  // The second argument says that the frame is the main one, the third allows matching by URL, and
  // the last is a URL given besides the frame's own. Neither main-frame call records anything, as
  // the empty maps below show.
  EXPECT_EQ(table.frameRoutingId(main, true, true, std::nullopt), 0);
  EXPECT_EQ(table.frameRoutingId(std::nullopt, true, false, "http://localhost:5173/x"), 0);
  EXPECT_TRUE(table.frameRoutingIds().empty());
  EXPECT_TRUE(table.frameRoutingIdsByURL().empty());

  EXPECT_EQ(table.frameRoutingId(subframe(7, "http://localhost:5173/a"), false, false, std::nullopt), 1000000);
  EXPECT_EQ(table.frameRoutingId(subframe(8, "http://localhost:5173/b"), false, false, std::nullopt), 1000001);
  // Another object for frame 7, after the frame navigated: the same number,
  // now also under the new URL; asking by URL matching changes nothing.
  EXPECT_EQ(table.frameRoutingId(subframe(7, "http://localhost:5173/c"), false, false, std::nullopt), 1000000);
  // The frame is already known by its ID, so an empty URL does no harm even with matching on.
  EXPECT_EQ(table.frameRoutingId(subframe(7, ""), false, true, std::nullopt), 1000000);
  EXPECT_EQ(table.frameRoutingIdMatchingURL("http://localhost:5173/c"), 1000000);
  // The URL from before the navigation still leads to the frame, because new keys are added beside
  // the old ones.
  EXPECT_EQ(table.frameRoutingIdMatchingURL("http://localhost:5173/a"), 1000000);
  EXPECT_EQ(table.frameRoutingIds().size(), 2u);
  // Only frames 7 and 8 used up numbers; the repeated calls for frame 7 took none.
  EXPECT_EQ(table.nextFrameRoutingId(), 1000002);
}

TEST(FrameRoutingTable, AnUnknownFrameMatchesByURLOnlyWhenAskedTo) {
  FrameRoutingTable table;
  // Registering a number by hand doesn't move the counter: the first number handed out below is
  // 1000000, not 1000006.
  table.registerFrameRoutingId(1000005, std::string_view("http://localhost:5173/shared"));

  // Matching: the registered number, the frame stays unknown.
  EXPECT_EQ(table.frameRoutingId(subframe(20, "http://localhost:5173/shared"), false, true, std::nullopt), 1000005);
  EXPECT_TRUE(table.frameRoutingIds().empty());
  // A given URL counts before the frame's own.
  EXPECT_EQ(table.frameRoutingId(subframe(20, "about:blank"), false, true, "http://localhost:5173/shared#top"),
            1000005);

  // Not matching: a new number recorded for the frame, replacing the URL keys.
  EXPECT_EQ(table.frameRoutingId(subframe(21, "http://localhost:5173/shared"), false, false, std::nullopt), 1000000);
  EXPECT_EQ(table.frameRoutingIdMatchingURL("http://localhost:5173/shared"), 1000000);
  // Frame 21 was recorded by the call above, so it is found by its ID and needs no URL.
  EXPECT_EQ(table.frameRoutingId(subframe(21, ""), false, true, std::nullopt), 1000000);

  // Without a frame: a URL is matched or registered; nothing at all gives a
  // new number each time and records nothing.
  EXPECT_EQ(table.frameRoutingId(std::nullopt, false, false, "http://localhost:5173/shared"), 1000000);
  EXPECT_EQ(table.frameRoutingId(std::nullopt, false, false, "http://localhost:5173/new"), 1000001);
  EXPECT_EQ(table.frameRoutingIdMatchingURL("http://localhost:5173/new"), 1000001);
  // The count is taken before the two calls without frame or URL, which use up 1000002 and 1000003
  // but must leave the keys alone.
  const auto urlKeys = table.frameRoutingIdsByURL().size();
  EXPECT_EQ(table.frameRoutingId(std::nullopt, false, true, std::nullopt), 1000002);
  EXPECT_EQ(table.frameRoutingId(std::nullopt, false, true, std::nullopt), 1000003);
  EXPECT_EQ(table.frameRoutingIdsByURL().size(), urlKeys);
  // The one recorded frame is 21; frame 20 was only matched by its URL.
  EXPECT_EQ(table.frameRoutingIds().size(), 1u);
}

TEST(FrameRoutingTable, URLKeysDropTheFragmentAndNameFilesByEveryFormOfTheirPath) {
  struct Case {
    std::string url;
    std::vector<std::string> keys;
  };
  // Keys run from the most exact to the most general, without duplicates: the URL as given, the
  // URL cut at its first "#", and for files the decoded path, then the path with ".." resolved.
  // That is why a plain http URL has one key and the first file URL four.
  const std::vector<Case> cases = {
      {"http://localhost:5173/a", {"http://localhost:5173/a"}},
      {"http://localhost:5173/a#b#c", {"http://localhost:5173/a#b#c", "http://localhost:5173/a"}},
      {"about:blank", {"about:blank"}},
      {"", {""}},
      {"file:///no-such-dir/x/../page.html#top",
       {"file:///no-such-dir/x/../page.html#top", "file:///no-such-dir/x/../page.html",
        "file-path:/no-such-dir/x/../page.html", "file-path:/no-such-dir/page.html"}},
      {"file:///no-such-dir/a%20b.html", {"file:///no-such-dir/a%20b.html", "file-path:/no-such-dir/a b.html"}},
  };
  for (const Case& c : cases) EXPECT_EQ(frameRoutingURLKeys(c.url), c.keys) << c.url;

  EXPECT_EQ(framePathKey({0, 2, 1}), "0.2.1");
  EXPECT_EQ(framePathKey({}), "");
  EXPECT_EQ(framePathKey({-1, 10}), "-1.10");
}

TEST(FrameRoutingTable, AFileReachedThroughALinkMatchesTheFileItPointsTo) {
  // The process ID in the name keeps test runs going on at the same time out of each other's
  // folder.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("frame-routing-" + std::to_string(::getpid()));
  // Clears what an earlier run with the same process ID may have left, since creating the link
  // would fail if it already existed.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder / "real");
  std::filesystem::create_directory_symlink(folder / "real", folder / "link");
  const std::string real = "file://" + (folder / "real" / "page.html").string();
  const std::string linked = "file://" + (folder / "link" / "page.html").string();

  FrameRoutingTable table;
  // The page itself is never created, only its folders, so the match has to work through the
  // linked folder even for a file that doesn't exist.
  table.registerFrameRoutingId(1000003, std::string_view(linked));
  EXPECT_EQ(table.frameRoutingIdMatchingURL(real), 1000003);
  EXPECT_EQ(table.frameRoutingIdMatchingURL(real + "#section"), 1000003);
  // Another file in the same folder must not match, which shows that the file name counts and not
  // just the resolved folder.
  EXPECT_FALSE(table.frameRoutingIdMatchingURL("file://" + (folder / "real" / "other.html").string()));
  std::filesystem::remove_all(folder);
}

TEST(FrameRoutingTable, ParentsAreFoundByPathThenByURL) {
  FrameRoutingTable table;
  table.registerFrameRoutingId(1000000, Path{0, 2});
  table.registerFrameRoutingId(1000001, std::string_view("http://localhost:5173/parent"));
  // Neither a missing nor an empty path is recorded, so the table still has the one path key from
  // above.
  table.registerFrameRoutingId(1000002, std::optional<Path>());
  table.registerFrameRoutingId(1000002, Path{});
  EXPECT_EQ(table.frameRoutingIdsByPath().size(), 1u);

  // The parent's path is the frame's without its last index: 0.2.1 looks for 0.2 and finds
  // 1000000, although the URL would have given 1000001.
  EXPECT_EQ(table.parentFrameRoutingId(Path{0, 2, 1}, "http://localhost:5173/parent"), 1000000);
  // Nothing is registered for 0.3, so the URL decides.
  EXPECT_EQ(table.parentFrameRoutingId(Path{0, 3, 1}, "http://localhost:5173/parent"), 1000001);
  // A path of one index leaves an empty parent path, which matches nothing, and the URL is found
  // without its fragment.
  EXPECT_EQ(table.parentFrameRoutingId(Path{0}, "http://localhost:5173/parent#x"), 1000001);
  EXPECT_EQ(table.parentFrameRoutingId(std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(table.parentFrameRoutingId(Path{0, 3, 1}, std::nullopt), std::nullopt);

  // A later registration of a path takes the key.
  table.registerFrameRoutingId(1000009, Path{0, 2});
  EXPECT_EQ(table.parentFrameRoutingId(Path{0, 2, 5}, std::nullopt), 1000009);
}

TEST(FrameRoutingTable, MetadataNamesTheFrameAndResetStartsNumberingAgain) {
  FrameRoutingTable table;
  // Without a frame the metadata describes the main frame, with the URL passed last.
  EXPECT_EQ(json::value(table.frameMetadata(std::nullopt, 4242, "http://localhost:5173/")),
            json::parse(R"({"isMainFrame":true,"frameProcessId":4242,"frameRoutingId":0,
                           "frameURL":"http://localhost:5173/"})"));
  // With no URL at all, the field is left out instead of being empty.
  EXPECT_EQ(json::value(table.frameMetadata(std::nullopt, 0, std::nullopt)),
            json::parse(R"({"isMainFrame":true,"frameProcessId":0,"frameRoutingId":0})"));
  EXPECT_EQ(json::value(table.frameMetadata(subframe(3, "http://localhost:5173/sub"), 4242, "http://localhost:5173/")),
            json::parse(R"({"isMainFrame":false,"frameProcessId":4242,"frameRoutingId":1000000,
                           "frameURL":"http://localhost:5173/sub"})"));
  // A subframe without a URL gets no frameURL, so it isn't reported under the page's URL.
  EXPECT_EQ(json::value(table.frameMetadata(subframe(4, ""), 4242, "http://localhost:5173/")),
            json::parse(R"({"isMainFrame":false,"frameProcessId":4242,"frameRoutingId":1000001})"));

  // Puts an entry into the path map, so that the check after the reset has something to prove.
  table.registerFrameRoutingId(1000001, Path{0, 1});
  table.reset();
  EXPECT_TRUE(table.frameRoutingIds().empty());
  EXPECT_TRUE(table.frameRoutingIdsByURL().empty());
  EXPECT_TRUE(table.frameRoutingIdsByPath().empty());
  EXPECT_FALSE(table.frameRoutingIdMatchingURL("http://localhost:5173/sub"));
  // Frame 3 had this number before the reset as well, but here it is the first one from a counter
  // that starts over.
  EXPECT_EQ(table.frameRoutingId(subframe(3, "http://localhost:5173/sub"), false, false, std::nullopt), 1000000);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
