/*
 * Checks how a table of firmlinks is parsed from tab-separated text and used to map paths and file
 * URLs to and from the data volume, plus a few file existence and symlink helpers. Each usable
 * line pairs a source path with a destination below /System/Volumes/Data. The mapping tests feed
 * text straight to the parser, while the loading and existence tests work on real entries in a
 * temporary directory.
 */
#include <fstream>

#include "Files/FirmlinkTable.hpp"
#include "PelmoraFoundation/Files/FileManagerFirmlinks.hpp"
#include "TestSupport.hpp"

namespace pelmora::FileManager {
namespace TOVEL_UNITY_ID {

using Direction = FirmlinkTable::Direction;

TEST(FirmlinkTableTest, ParsesLinesAndSkipsMalformedOnes) {
  // The literals join into one text, so several lines share a literal and the line breaks are the
  // separators inside it, not the source layout.
  const std::string text =
      "/Users\tUsers\n"
      "/Applications\t/Applications/\r\n"       // leading "/" kept, trailing "/" dropped
      "\v  /Library \t\t Library  \f"           // runs of tabs, spaces around fields
      "/one-field\n/a\tb\tc\n/blank\t \n"       // skipped: one field, three fields, blank field
      "/root\t/\xE2\x80\xA8/next\tnext\xC2\x85"  // "/" stays; line and next-line separators
      "/UsersShared\tShared";
  EXPECT_EQ(FirmlinkTable::parse(text).firmlinks(),
            (std::vector<Firmlink>{{"/Users", "/System/Volumes/Data/Users"},
                                   {"/Applications", "/System/Volumes/Data/Applications"},
                                   {"/Library", "/System/Volumes/Data/Library"},
                                   {"/root", "/System/Volumes/Data/"},
                                   {"/next", "/System/Volumes/Data/next"},
                                   {"/UsersShared", "/System/Volumes/Data/Shared"}}));
  // The byte 0xFF cannot occur in UTF-8. It voids the whole text, including the well-formed line
  // before it.
  EXPECT_TRUE(FirmlinkTable::parse("/Users\tUsers\n\xFF\n").firmlinks().empty());
}

TEST(FirmlinkTableTest, MapsWholeComponentsByTheFirstMatchingLine) {
  // The order of lines matters: "/Users" comes first and also covers "/Users/me", so
  // "/Users/me/file.txt" goes below Users and not below Other. "/UsersShared/x" stays as it is
  // because a match must end at a component boundary.
  auto table = FirmlinkTable::parse("/Users\tUsers\n/Users/me\tOther\n/Applications\tApplications\n");
  struct Case {
    const char* path;
    Direction direction;
    const char* expected;
  };
  const Case cases[] = {
      {"/Users", Direction::toDestination, "/System/Volumes/Data/Users"},
      {"/Users/me/file.txt", Direction::toDestination, "/System/Volumes/Data/Users/me/file.txt"},
      {"/Users/", Direction::toDestination, "/System/Volumes/Data/Users/"},
      {"/UsersShared/x", Direction::toDestination, "/UsersShared/x"},
      {"/usr/bin", Direction::toDestination, "/usr/bin"},
      {"/System/Volumes/Data/Users/me", Direction::toSource, "/Users/me"},
      {"/System/Volumes/Data", Direction::toSource, "/System/Volumes/Data"},
      {"/usr/bin", Direction::toSource, "/usr/bin"},
  };
  for (const auto& c : cases) EXPECT_EQ(table.map(c.path, c.direction), c.expected) << c.path;
}

TEST(FirmlinkTableTest, MapsFileURLsOnTheirDecodedPath) {
  auto table = FirmlinkTable::parse("/Users\tUsers\n");
  // The path is matched decoded, as "My File.txt", and encoded again in the result. The query and
  // fragment do not survive the mapping.
  auto url = platform::URL::fromString("file:///Users/me/My%20File.txt?q=1#f").value();
  EXPECT_EQ(table.map(url, Direction::toDestination).absoluteString(),
            "file:///System/Volumes/Data/Users/me/My%20File.txt");
  // The trailing slash that marks a directory URL is kept.
  EXPECT_EQ(table.map(platform::URL::fromString("file:///Users/me/").value(), Direction::toDestination)
                .absoluteString(),
            "file:///System/Volumes/Data/Users/me/");
  // A web URL comes back unchanged although its path would match the table.
  auto web = platform::URL::fromString("https://example.com/Users/me").value();
  EXPECT_EQ(table.map(web, Direction::toDestination), web);
}

TEST(FirmlinkTableTest, AMissingFileGivesAnEmptyTable) {
  testing::TemporaryDirectory folder;
  EXPECT_TRUE(FirmlinkTable::load(folder / "firmlinks").firmlinks().empty());
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is loaded.
  std::ofstream(folder / "firmlinks") << "/Users\tUsers\n";
  EXPECT_EQ(FirmlinkTable::load(folder / "firmlinks").firmlinks().size(), 1u);
  // Linux has no firmlinks file: the process-wide mappings change nothing.
  EXPECT_EQ(firmlink("/Users/me"), "/Users/me");
  EXPECT_EQ(resolvingFirmlink(std::string_view("/System/Volumes/Data/Users/me")), "/System/Volumes/Data/Users/me");
}

TEST(FileExistenceTest, FilesDirectoriesLinksAndOtherURLs) {
  testing::TemporaryDirectory folder;
  std::ofstream(folder / "file.txt") << "x";
  std::filesystem::create_directory(folder / "dir");
  std::filesystem::create_symlink(folder / "dir", folder / "link");
  auto url = [&](const std::string& name) { return platform::URL::fileURLWithPath((folder / name).string()); };

  EXPECT_TRUE(fileExists(url("file.txt")));
  EXPECT_TRUE(fileExists(url("dir")));
  EXPECT_FALSE(directoryExists(url("file.txt")));
  EXPECT_TRUE(directoryExists(url("dir")));
  // A link to a directory counts as a directory, so the check follows symlinks.
  EXPECT_TRUE(directoryExists(url("link")));
  EXPECT_FALSE(fileExists(url("missing")));
  EXPECT_FALSE(directoryExists(url("missing")));
  // The path /tmp normally exists on Linux, so the false result has to come from the URL not being
  // a file URL.
  EXPECT_FALSE(fileExists(platform::URL::fromString("https://example.com/tmp").value()));
  EXPECT_FALSE(directoryExists(platform::URL::fromString("https://example.com/tmp").value()));
  // The expectation is made canonical too, since the temporary directory may itself be reached
  // through a symlink.
  EXPECT_EQ(resolvingSymlinks((folder / "link").string()), std::filesystem::canonical(folder / "dir").string());
  // A path that cannot be resolved is returned as given instead of raising an error.
  EXPECT_EQ(resolvingSymlinks("/no/such/path"), "/no/such/path");
}

}  // namespace
}  // namespace pelmora::FileManager
