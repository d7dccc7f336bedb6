/*
 * Checks the offsets TimeZone reports, first against libical over 2025, then against zone files
 * written into a temporary folder, and last from four threads at once. offsetChanges turns an
 * offset function into a list of changes, so two sources can be compared as vectors. tzifBytes
 * builds the zone files and writeFile stores them. The tests steer the lookup through the
 * process-wide TZDIR variable, so the files are written before it points at them.
 */
#include <gtest/gtest.h>

#include <libical/ical.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/Values/DateFormatter.hpp"
#include "Platform/Values/TimeZone.hpp"
#include "TovelTesting/DateTesting.hpp"
#include "Values/EnvironmentOverride.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using testing::utc;

/// An offset change: the first second of the new offset, and that offset.
struct OffsetChange {
  std::int64_t at;
  int offset;
  friend bool operator==(const OffsetChange&, const OffsetChange&) = default;
};

// GoogleTest prints both lists through this operator when a comparison fails.
std::ostream& operator<<(std::ostream& stream, const OffsetChange& change) {
  return stream << change.at << " -> " << change.offset;
}

/// Every offset change in [from, to), found in six-hour steps and narrowed
/// to the second (no zone changes twice within six hours).
template <class OffsetAt>
std::vector<OffsetChange> offsetChanges(std::int64_t from, std::int64_t to, OffsetAt offsetAt) {
  std::vector<OffsetChange> changes;
  constexpr std::int64_t step = 6 * 3600;
  int before = offsetAt(from);
  // The year 2025 is 1460 steps of six hours, so the last step ends exactly at `to`.
  for (std::int64_t start = from; start < to; start += step) {
    const int after = offsetAt(start + step);
    if (after == before) continue;
    std::int64_t low = start, high = start + step;  // offsetAt(low) == before, offsetAt(high) != before
    // Each round halves the gap and keeps both conditions, so it ends with `high` as the first
    // second of the new offset. A step of 21600 seconds takes at most 15 rounds.
    while (high - low > 1) {
      const std::int64_t middle = low + (high - low) / 2;
      (offsetAt(middle) == before ? low : high) = middle;
    }
    changes.push_back({high, offsetAt(high)});
    before = after;
  }
  return changes;
}

int libicalOffset(icaltimezone* zone, std::int64_t seconds) {
  // The time is built in UTC because the offset lookup below reads its fields as UTC.
  icaltimetype time = icaltime_from_timet_with_zone(static_cast<time_t>(seconds), 0, icaltimezone_get_utc_timezone());
  int isDaylight = 0;
  return icaltimezone_get_utc_offset_of_utc_time(zone, &time, &isDaylight);
}

/// TZif version 2 bytes: the same transitions and types in both sections,
/// then `footer`.
std::string tzifBytes(const std::vector<std::pair<std::int64_t, std::uint8_t>>& transitions,
                      const std::vector<std::pair<std::int32_t, bool>>& types, const std::string& footer) {
  std::string designations;
  // The null is appended as a one-character string, since a "\0" literal would add nothing. Each
  // name thus takes four bytes, which the index `i * 4` below relies on.
  for (const auto& [offset, isDaylight] : types) designations += (isDaylight ? "DST" : "STD") + std::string(1, '\0');
  const auto bigEndian = [](std::string& out, std::int64_t value, int width) {
    // The highest byte goes first: 3600 in four bytes becomes 00 00 0e 10. Negative offsets come
    // out in two's complement.
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
  };
  std::string bytes;
  // The first pass writes the version 1 section with four-byte times, the second the version 2
  // section with eight-byte times.
  for (int width : {4, 8}) {
    bytes += "TZif2";
    bytes.append(15, '\0');
    // The order of the counts is fixed by the format. The three zeros say that there are no UT
    // indicators, standard-time indicators or leap seconds, so no data follows for them.
    for (std::size_t count : {std::size_t{0}, std::size_t{0}, std::size_t{0}, transitions.size(), types.size(),
                              designations.size()}) {
      bigEndian(bytes, static_cast<std::int64_t>(count), 4);
    }
    // All times come first and all type indexes after them, not in pairs.
    for (const auto& transition : transitions) bigEndian(bytes, transition.first, width);
    for (const auto& transition : transitions) bytes.push_back(static_cast<char>(transition.second));
    for (std::size_t i = 0; i < types.size(); ++i) {
      bigEndian(bytes, types[i].first, 4);
      bytes.push_back(types[i].second ? 1 : 0);
      bytes.push_back(static_cast<char>(i * 4));
    }
    bytes += designations;
  }
  // An empty footer leaves two newlines, which means no rule for times after the last transition.
  return bytes + "\n" + footer + "\n";
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  // The stream is a temporary, so the file is flushed and closed by the end of this statement and
  // can be read at once.
  std::ofstream(path, std::ios::binary) << bytes;
}

std::int64_t seconds(Date date) { return static_cast<std::int64_t>(date.timeIntervalSince1970()); }

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST(TimeZoneRules, AgreeWithTheCalendarLibraryOnEveryTransitionOf2025) {
  testing::EnvironmentOverride environment;
  // A TZDIR inherited from the caller could otherwise supply different zones.
  environment.unset("TZDIR");
  const std::int64_t from = seconds(utc(2025, 1, 1)), to = seconds(utc(2026, 1, 1));
  for (const char* name : {"Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "Asia/Kolkata",
                           "America/Sao_Paulo", "Pacific/Chatham", "Africa/Casablanca", "Europe/Dublin",
                           "America/St_Johns", "Asia/Tehran", "UTC", "Pacific/Apia"}) {
    SCOPED_TRACE(name);
    const auto zone = TimeZone::fromIdentifier(name);
    ASSERT_TRUE(zone);
    icaltimezone* reference = std::string_view(name) == "UTC" ? icaltimezone_get_utc_timezone()
                                                              : icaltimezone_get_builtin_timezone(name);
    ASSERT_NE(reference, nullptr);
    const auto ours = offsetChanges(from, to, [&](std::int64_t t) {
      return zone->secondsFromGMT(Date::fromTimeIntervalSince1970(static_cast<double>(t)));
    });
    const auto theirs = offsetChanges(from, to, [&](std::int64_t t) { return libicalOffset(reference, t); });
    EXPECT_EQ(ours, theirs);
    // Fixed values for one zone keep the test from passing when both sources are wrong in the same
    // way or both lists are empty.
    if (std::string_view(name) == "Europe/Berlin") {
      EXPECT_EQ(ours, (std::vector<OffsetChange>{{seconds(utc(2025, 3, 30, 1, 0)), 7200},
                                                  {seconds(utc(2025, 10, 26, 1, 0)), 3600}}));
    }
    // The lists hold only changes, so a zone without any would match at a wrong constant offset.
    // Comparing the offset at the start closes that gap.
    EXPECT_EQ(zone->secondsFromGMT(utc(2025, 1, 1)), libicalOffset(reference, from));
  }
}

TEST(TimeZoneRules, ComeFromTheZoneFolder) {
  testing::TemporaryDirectory folder;
  // A zone ICU has never heard of: +01:00 until 2000, then +02:30 with a
  // daylight hour from the last Sunday of March to that of October.
  writeFile(folder / "Test/Ours", tzifBytes({{seconds(utc(2000, 1, 1)), 1}}, {{3600, false}, {9000, false}},
                                            "<+0230>-2:30<+0330>,M3.5.0,M10.5.0/3"));
  // Berlin moved to a fixed +02:30.
  writeFile(folder / "Europe/Berlin", tzifBytes({}, {{9000, false}}, "<+0230>-2:30"));
  // The text begins like a zone file but ends inside the header, so the lookup has to fall back to
  // ICU.
  writeFile(folder / "Europe/Paris", "TZif2 but nothing more");
  // This is a well-formed zone beside the folder, so refusing it through the link below can only
  // be due to where it lies.
  writeFile(folder.path().parent_path() / (folder.path().filename().string() + "-outside"),
            tzifBytes({}, {{7200, false}}, "<+02>-2"));
  std::filesystem::create_symlink(folder.path().parent_path() / (folder.path().filename().string() + "-outside"),
                                  folder / "Escape");
  // The target is relative to the link's own folder, Test, so it stays inside the zone folder and
  // must work.
  std::filesystem::create_symlink("../Europe/Berlin", folder / "Test/Link");

  testing::EnvironmentOverride environment;
  environment.set("TZDIR", folder.path().string());
  const auto ours = TimeZone::fromIdentifier("Test/Ours");
  ASSERT_TRUE(ours);
  struct Case {
    Date at;
    int offset;
  };
  // The cases stand in pairs, the last second before a change and the first second after it. The
  // pair around 2000 tests the stored transition, the pairs in 2030 the footer rule. Footer signs
  // count westward, so -2:30 means 9000 seconds east, and daylight time adds an hour to make
  // 12600.
  const Case cases[] = {
      {utc(1999, 12, 31, 23, 59, 59), 3600},
      {utc(2000, 1, 1), 9000},
      // 31 March 2030, 02:00 at +02:30.
      {utc(2030, 3, 30, 23, 29, 59), 9000},
      {utc(2030, 3, 30, 23, 30), 12600},
      // 27 October 2030, 03:00 at +03:30.
      {utc(2030, 10, 26, 23, 29, 59), 12600},
      {utc(2030, 10, 26, 23, 30), 9000},
  };
  for (const auto& c : cases) EXPECT_EQ(ours->secondsFromGMT(c.at), c.offset) << c.at.timeIntervalSince1970();

  DateFormatter formatter;
  formatter.locale = Locale("en_US_POSIX");
  formatter.dateFormat = "yyyy-MM-dd HH:mm";
  formatter.timeZone = *TimeZone::fromIdentifier("Europe/Berlin");
  // Noon UTC plus 2:30 gives 14:30, where the real Berlin would show 14:00 in July, so the
  // formatter must be using the file.
  EXPECT_EQ(formatter.stringFromDate(utc(2025, 7, 1, 12, 0)), "2025-07-01 14:30");
  formatter.timeZone = *TimeZone::fromIdentifier("Test/Link");
  EXPECT_EQ(formatter.stringFromDate(utc(2025, 7, 1, 12, 0)), "2025-07-01 14:30");
  // Not TZif: ICU's own Paris.
  EXPECT_EQ(TimeZone::fromIdentifier("Europe/Paris")->secondsFromGMT(utc(2025, 7, 1)), 7200);
  // Names that are no zone, or lead out of the folder.
  for (const char* name : {"Escape", "../Test/Ours", "Test/../Test/Ours", "/Test/Ours", "Test//Ours", " Test/Ours",
                           "Test/Ours ", "Test/Ours/", "Test", "Nowhere/Else"}) {
    // Test/../Test/Ours and Test//Ours would reach a good file if simply opened, so the form of
    // the name has to be refused. Test is a folder, not a zone.
    EXPECT_EQ(TimeZone::fromIdentifier(name), std::nullopt) << name;
  }

  // After the switch the folder's own zone is gone and Berlin has its usual offsets again, so a
  // zone read from the old folder must not be reused.
  environment.set("TZDIR", (folder / "missing").string());
  EXPECT_EQ(TimeZone::fromIdentifier("Test/Ours"), std::nullopt);
  EXPECT_EQ(TimeZone::fromIdentifier("Europe/Berlin")->secondsFromGMT(utc(2025, 7, 1)), 7200);
  EXPECT_EQ(TimeZone::fromIdentifier("Europe/Berlin")->secondsFromGMT(utc(2025, 1, 1)), 3600);
}

TEST(TimeZoneRules, AreSharedByThreads) {
  testing::TemporaryDirectory folder;
  const char* names[] = {"Test/A", "Test/B", "Test/C", "Test/D"};
  // Each zone has its own offset, from 3600 to 14400, so a mix-up between zones shows as a wrong
  // number.
  for (int i = 0; i < 4; ++i) writeFile(folder / names[i], tzifBytes({}, {{3600 * (i + 1), false}}, ""));
  testing::EnvironmentOverride environment;
  // The variable is set before the threads start, because changing the environment while others
  // read it is a data race.
  environment.set("TZDIR", folder.path().string());
  std::vector<std::thread> threads;
  // Each thread counts in its own element, so no lock is needed.
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    // `t` is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        for (int i = 0; i < 4; ++i) {
          // Each thread starts at a different name: thread 1 begins with Test/B and expects 7200.
          const auto zone = TimeZone::fromIdentifier(names[(i + t) % 4]);
          if (!zone || zone->secondsFromGMT(utc(2025, 1, 1)) != 3600 * ((i + t) % 4 + 1)) ++wrong[t];
        }
      }
    });
  }
  // Joining first makes the counts complete before they are read and keeps the captured locals
  // alive while the threads use them.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace platform
