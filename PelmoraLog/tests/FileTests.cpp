/*
 * Checks the log file writer against real files in a temporary folder: the report header, file
 * naming, appending, the size cap and the removal of old files. Appended records are written
 * through a queue, so tests call drain() before they read a file back. Header layout is tested
 * with made-up facts, and one pruning test supplies its own creation dates, which keeps both
 * independent of the machine. Tests that format dates set TZ first, because the expected text
 * depends on the time zone.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "PelmoraBase/Extensions/Text.hpp"
#include "PelmoraLog/Log/File.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"
#include "TestSupport.hpp"

namespace pelmora::Log {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
using Field = File::Header::Field;

// Gives each field the same text, in the order of allCases(), so layout tests can find the value
// column by searching for "value".
File::Header::Facts factsNamed(std::string name) {
  File::Header::Facts facts;
  facts.applicationName = std::move(name);
  for (Field field : File::Header::allCases()) facts.values.emplace_back(field, "value");
  return facts;
}

// A final line break does not produce an extra empty line, so the counts in the tests cover only
// lines that were really written.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) result.push_back(line);
  return result;
}

// Each test gets its own identity and an empty folder of its own, so files from one test cannot
// affect another.
class LogFile : public ::testing::Test {
 protected:
  testing::ScopedIdentity identity{"com.example.files"};
  testing::TemporaryFolder folder;
  platform::URL folderURL() const { return platform::URL::fileURLWithPath(folder.path().string(), true); }
  // Creates missing parent folders first, since opening a stream does not do so. An existing file
  // of that name would be emptied.
  fs::path touch(const std::string& name) const {
    auto path = folder.path() / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path).close();
    return path;
  }
};

TEST_F(LogFile, HeaderLayoutRulesAndAlignment) {
  File::Header header{platform::Date(), {}, factsNamed(std::string(40, 'N'))};
  auto block = lines(header.description());
  ASSERT_EQ(block.size(), 23u);
  // The rule is as wide as the title when the title is long: 40 letters plus the 7 characters of "
  // Report" make 47.
  EXPECT_EQ(block[0], std::string(47, '-'));
  EXPECT_EQ(block[1], std::string(40, 'N') + " Report");
  EXPECT_EQ(block[2], block[0]);
  for (std::size_t empty : {3u, 8u, 18u, 21u}) EXPECT_EQ(block[empty], "") << empty;
  EXPECT_EQ(block[22], block[0]);
  EXPECT_EQ(block[4], "Process:                value");
  EXPECT_EQ(block[19], "Time Awake Since Boot:  value");
  // The longest key, "Time Awake Since Boot:", has 22 characters. Two spaces after it put all
  // values in column 24.
  for (std::size_t i : {4u, 9u, 17u, 19u, 20u}) EXPECT_EQ(block[i].find("value"), 24u) << block[i];

  auto shortName = lines(File::Header{platform::Date(), {}, factsNamed("App")}.description());
  // The title "App Report" has only 10 characters, so the rule falls back to a width of 37.
  EXPECT_EQ(shortName[0], std::string(37, '-'));

  File::Header custom{platform::Date(), {{"A very long custom header key", "x"}, {"Short", "y"}}, factsNamed("App")};
  auto widened = lines(custom.description());
  ASSERT_EQ(widened.size(), 25u);
  EXPECT_EQ(widened[22], "A very long custom header key:  x");
  EXPECT_EQ(widened[23].find("y"), widened[22].find("x"));
  // A long custom key moves the value column of the whole block, not just of its own line, so the
  // built-in fields stay aligned with it.
  EXPECT_EQ(widened[4].find("value"), widened[22].find("x"));
}

// The other tests index this list by position, so both the count and the order must match
// allCases().
TEST_F(LogFile, HeaderFactsOfThisProcess) {
  auto facts = File::Header::Facts::current(platform::Date::now());
  ASSERT_EQ(facts.values.size(), 15u);
  for (std::size_t i = 0; i < facts.values.size(); ++i) {
    EXPECT_EQ(facts.values[i].first, File::Header::allCases()[i]);
    EXPECT_FALSE(facts.values[i].second.empty());
  }
  EXPECT_NE(facts.values[0].second.find(" [" + std::to_string(platform::ProcessInfo::processIdentifier()) + "]"),
            std::string::npos);
  EXPECT_EQ(facts.values[7].second.rfind(platform::ProcessInfo::operatingSystemName(), 0), 0u);
  EXPECT_EQ(facts.values[14].second, "unknown");  // Linux keeps no wake time
  EXPECT_EQ(File::Header::fieldFromRaw("Drive Free Space"), Field::driveFreeSpace);
  EXPECT_FALSE(File::Header::fieldFromRaw("drive free space"));
}

// Units step by 1024 and the precision grows with the unit. Kilobytes are whole, so 1536 gives "2
// KB"; megabytes may show one decimal; gigabytes may show two, so 15.625 becomes "15.63 GB". Zeros
// at the end are dropped.
TEST_F(LogFile, ByteCountsAndArchitectureNames) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  } counts[] = {{0, "0 bytes"},          {1, "1 byte"},         {1023, "1023 bytes"},
                {1024, "1 KB"},          {1536, "2 KB"},        {1048576, "1 MB"},
                {1572864, "1.5 MB"},     {17179869184, "16 GB"}, {16777216000, "15.63 GB"},
                {1099511627776, "1 TB"}};
  for (const auto& c : counts) EXPECT_EQ(detail::byteCount(c.bytes), c.text) << c.bytes;
  EXPECT_EQ(detail::architectureName("x86_64"), "Intel");
  EXPECT_EQ(detail::architectureName("arm64"), "ARM");
  EXPECT_EQ(detail::architectureName("aarch64"), "ARM");
  EXPECT_EQ(detail::architectureName("riscv64"), "RISCV64");
  EXPECT_EQ(detail::architectureName(std::nullopt), "unknown");
}

TEST_F(LogFile, CreatesNamedFileWithHeaderAndReusesItWithinTheSameSecond) {
  // In the POSIX form of TZ the sign is reversed, so "CET-1" means one hour ahead of UTC.
  testing::ScopedEnvironmentVariable zone("TZ", std::string("CET-1"));
  // 2025-03-05 13:07:09 UTC is 14:07:09 at +0100.
  auto start = platform::Date::fromTimeIntervalSince1970(1741180029);
  auto logs = folderURL().appendingPathComponent("Logs", true);
  {
    // The folder "Logs" does not exist yet, so the constructor has to create it. The block closes
    // this file before the second one opens the same path.
    File first("P", logs, start, {});
    first.append("first record");
    EXPECT_EQ(first.url().lastPathComponent(), "P-2025-03-05 14.07.09+0100.log");
    EXPECT_EQ(first.queueLabel(), "com.example.files.log.file");
    first.drain();
  }
  // The same start second gives the same file name. The second writer must add its header after
  // the first record and not empty the file.
  File second("P", logs, start, {{"Extra", "yes"}});
  second.drain();
  std::string content = testing::readFile(second.url().path());
  std::size_t firstHeader = content.find(" Report\n");
  std::size_t record = content.find("first record\n");
  std::size_t secondHeader = content.find(" Report\n", firstHeader + 1);
  ASSERT_NE(record, std::string::npos);
  EXPECT_LT(firstHeader, record);
  ASSERT_NE(secondHeader, std::string::npos);
  EXPECT_LT(record, secondHeader);
  EXPECT_NE(content.find("Extra:"), std::string::npos);
  EXPECT_EQ(content.substr(content.size() - 3), "-\n\n");  // the rule, then an empty line
}

TEST_F(LogFile, OpeningFailuresAreThrownToTheCreator) {
  // Opening by URL alone expects the file to exist already and does not create it.
  EXPECT_THROW(File(platform::URL::fileURLWithPath((folder.path() / "missing.log").string(), false)), std::system_error);
  touch("blocker");
  // "blocker" is an ordinary file, so no folder can be made beneath it, and the constructor must
  // report that.
  auto impossible = platform::URL::fileURLWithPath((folder.path() / "blocker" / "sub").string(), true);
  EXPECT_ANY_THROW(File("P", impossible, platform::Date::now(), {}));
}

// The size is checked before a record is written, and a file exactly at the cap still takes one
// more. "kept" and its line break add 5 bytes; the next record then finds the file over the cap
// and empties it first.
TEST_F(LogFile, EmptiesTheFileOnlyOnceItIsLargerThanTheCap) {
  auto path = touch("cap.log");
  fs::resize_file(path, File::maxLogFileSize);
  File file(platform::URL::fileURLWithPath(path.string(), false));
  file.append("kept");
  file.drain();
  EXPECT_EQ(fs::file_size(path), File::maxLogFileSize + 5);
  file.append("alone");
  file.drain();
  EXPECT_EQ(testing::readFile(path), "alone\n");

  // Records handed over together are written together, with the same rule.
  fs::resize_file(path, File::maxLogFileSize);
  for (const char* record : {"a", "b", "c"}) file.append(record);
  file.drain();
  // Here "a" still fits because the file is exactly at the cap. That pushes it over, so "b"
  // empties the file and "c" is added behind it.
  EXPECT_EQ(testing::readFile(path), "b\nc\n");
}

TEST_F(LogFile, TimestampsAndFilter) {
  testing::ScopedEnvironmentVariable zone("TZ", std::string("UTC0"));
  auto path = touch("t.log");
  auto url = platform::URL::fileURLWithPath(path.string(), false);
  auto date = platform::Date::fromTimeIntervalSince1970(1741180029.5);
  // Without the second constructor argument only the time is written; with it, the date and the
  // zone offset are added.
  EXPECT_EQ(File(url).format(date), "13:07:09.500");
  File dated(url, true, [](std::string_view domain, std::string_view message) {
    return domain != "quiet" && message != "skip";
  });
  EXPECT_EQ(dated.format(date), "2025-03-05 13:07:09.500 +0000");
  // With no filter given, all records are included.
  EXPECT_TRUE(File(url).shouldInclude("quiet", "x"));
  EXPECT_FALSE(dated.shouldInclude("quiet", "x"));
  EXPECT_FALSE(dated.shouldInclude("loud", "skip"));
  EXPECT_TRUE(dated.shouldInclude("loud", "x"));
}

TEST_F(LogFile, PruningKeepsTheNewestFilesOfEachCategoryByCreation) {
  // The dates the file system reports, by name: the file with the newer name
  // was made first.
  std::map<std::string, double> made{{"P-2025-03-05 14.07.09+0100.log", 1000},
                                     {"P-2025-03-04 09.00.00+0100.log", 2000},
                                     {"sub", 3000},
                                     {"P-2025-06-01 00.00.00+0100.log", 500},
                                     {"Q-2025-03-04 09.00.00+0100.log", 100},
                                     {"notes.txt", 50}};
  auto older = touch("P-2025-03-05 14.07.09+0100.log");
  auto newer = touch("P-2025-03-04 09.00.00+0100.log");
  auto nested = touch("sub/P-2025-06-01 00.00.00+0100.log");
  auto other = touch("Q-2025-03-04 09.00.00+0100.log");
  auto notes = touch("notes.txt");
  auto hidden = touch(".hidden-2025-03-04 09.00.00+0100.log");
  auto unreadable = touch("R-2025-03-04 09.00.00+0100.log");
  // The limit is one file per category. No date in the map is before Date(0), so the age rule
  // removes nothing and the count alone decides. Of the three P files, the one made at 2000 stays,
  // although its name carries the earliest date.
  detail::clearOldEntries(folder.path(), platform::Date(0), 1, [&](const fs::path& path) -> std::optional<platform::Date> {
    auto found = made.find(path.filename().string());
    // Files not in the map stand for those whose creation date cannot be read; they must be left
    // in place.
    if (found == made.end()) return std::nullopt;
    return platform::Date(found->second);
  });
  EXPECT_FALSE(fs::exists(older));
  EXPECT_TRUE(fs::exists(newer));
  EXPECT_FALSE(fs::exists(nested));  // one category across the whole tree
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(notes));
  EXPECT_TRUE(fs::exists(hidden));
  EXPECT_TRUE(fs::exists(unreadable));
}

TEST_F(LogFile, PruningByAgeRemovesAnythingOlderIncludingFolders) {
  auto notes = touch("notes.txt");
  auto inFolder = touch("old/P-2025-03-04 09.00.00+0100.log");
  auto hidden = touch(".keep");
  // A cutoff in the distant future makes each entry count as old. Ordinary files and whole folders
  // go whatever their names, but hidden ones stay.
  File::clearOldEntries(folderURL(), platform::Date::distantFuture(), 12);
  EXPECT_FALSE(fs::exists(notes));
  EXPECT_FALSE(fs::exists(folder.path() / "old"));
  EXPECT_FALSE(fs::exists(inFolder));
  EXPECT_TRUE(fs::exists(hidden));
  // A folder that does not exist must be accepted quietly, as on a first run before anything has
  // been logged.
  File::clearOldEntries(platform::URL::fileURLWithPath((folder.path() / "absent").string(), true), std::nullopt, 1);
}

TEST_F(LogFile, OneMonthBeforeClampsTheDay) {
  testing::ScopedEnvironmentVariable zone("TZ", std::string("UTC0"));
  auto at = [](int y, int m, int d) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = m - 1;
    t.tm_mday = d;
    t.tm_hour = 12;
    // timegm reads the fields as UTC, which matches the time zone set above.
    return platform::Date::fromTimeIntervalSince1970(static_cast<double>(timegm(&t)));
  };
  // February has no 31st, so the day is cut to the last one: the 28th in 2025 and the 29th in the
  // leap year 2024. January steps back into December of the year before.
  EXPECT_EQ(detail::oneMonthBefore(at(2025, 3, 31)), at(2025, 2, 28));
  EXPECT_EQ(detail::oneMonthBefore(at(2024, 3, 31)), at(2024, 2, 29));
  EXPECT_EQ(detail::oneMonthBefore(at(2025, 1, 15)), at(2024, 12, 15));
}

TEST_F(LogFile, ThePublicFormReadsTheFileSystemsDates) {
  auto recent = touch("P-2025-03-04 09.00.00+0100.log");
  File::clearOldEntries(folderURL(), std::nullopt, 12);  // made just now: newer than a month ago
  EXPECT_TRUE(fs::exists(recent));
  // A cutoff one minute ahead makes the file just created count as old, so it goes even though the
  // limit of 12 is not reached.
  File::clearOldEntries(folderURL(), platform::Date::now().addingTimeInterval(60), 12);
  EXPECT_FALSE(fs::exists(recent));
}

}  // namespace
}  // namespace pelmora::Log
