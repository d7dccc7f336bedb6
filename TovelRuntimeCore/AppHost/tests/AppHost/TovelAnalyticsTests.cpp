/*
 * Checks how TovelAnalytics keeps an append-only activity file: one JSON line per UTC day, guarded
 * by a lock and by a stored last day in the user defaults. The fixture points folders, defaults,
 * build identity and main bundle at temporary values, and a test picks the bundle before it
 * records. Tests then compare the bytes of the file, the stored day, the lock and the captured
 * log. Most drive time through a ManualClock; the two lock tests use real time. The last test runs
 * the scheduled heartbeat by advancing the clock and pumping the main run loop.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/value.hpp>

#include "AppModel/AppModelFixtures.hpp"
#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Application/Workspace.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/Foundation/JSONSerialization.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "TovelRuntimeCore/AppHost/TovelAnalytics.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LocaleTesting.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Expected "k" values. Blank identifiers and "template" share this first one.
constexpr const char* templateDigest = "5cde0f1298f41f7d1c8b907a36992a7a513225a2615bd6e307bf1a9149b06b40";
constexpr const char* notesDigest = "ab5aa97074c454a0632057e704220d9a6678fbf773a0a5806fc09b8173b07309";
constexpr const char* mainDigest = "0d6e4079e36703ebd37c00722f5891d28b0e2811dc114b129215123adcce3605";

/// 2026-03-05T14:07:09.750Z
const platform::Date afternoon = platform::Date::fromTimeIntervalSince1970(1772719629.75);

std::string dayOf(const std::string& line) {
  return std::string(platform::JSONSerialization::jsonObject(line).at("d").as_string());
}

/// The user's folders and defaults in a temporary folder, the build
/// identity, and a main bundle the test chooses.
class AnalyticsTest : public ::testing::Test {
 protected:
  // The default member initializers below run before this body, so the saved identity and flavor
  // are the ones from before the test, not the values set here.
  AnalyticsTest() {
    environment_.setDesktopFolders(dir_.path());
    platform::UserDefaults::resetStandardUserDefaults();
    pelmora::ReverseDNS::unsafeMainApp = pelmora::ReverseDNS::parse("app.tovel.macos.main");
    pelmora::BuildFlavor::unsafeCurrent = pelmora::BuildFlavor::production;
  }
  // TovelAnalytics is reset first, while the bundle, the temporary folder and the test's
  // environment still exist; members are destroyed only after this body has finished.
  ~AnalyticsTest() override {
    TovelAnalytics::resetForTesting();
    bundle_.reset();
    platform::UserDefaults::resetStandardUserDefaults();
    pelmora::ReverseDNS::unsafeMainApp = savedMainApp_;
    pelmora::BuildFlavor::unsafeCurrent = savedFlavor_;
  }

  /// An installed store app whose runtime manifest names it "notes".
  void becomeStoreApp() {
    // The manifest's id is padded with white space, yet the tests expect the key of plain "notes",
    // so the identifier has to be trimmed before it is hashed.
    bundle_.emplace(dir_.path() / "Apps", "app.tovel.macos.notes");
    testing::writeFile(bundle_->resources() / "tovel-runtime" / "package.json", R"({"id": " notes\n"})");
  }
  // Writes no manifest, and records made under such a bundle carry the source "local" instead of
  // "store". Calling it again destroys the previous bundle before the new one is made.
  void becomeApp(const std::string& identifier) { bundle_.emplace(dir_.path() / "Apps", identifier); }

  // The folder follows the main app identity set in the constructor, not the bundle's identifier,
  // so a store app's records land here too.
  fs::path folder() const { return dir_.path() / "home-data" / "app.tovel.macos.main"; }
  fs::path file() const { return folder() / ".analytics-activity"; }
  // The lock is a directory: tests take it by creating one and release it by removing it.
  fs::path lock() const { return folder() / ".analytics-activity.lock"; }

  // Gives "" when the file does not exist, so polling conditions can call this before the first
  // record is written. Binary mode keeps the bytes exact for whole-file comparisons.
  std::string contents() const {
    std::ifstream stream(file(), std::ios::binary);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
  }
  // A last line without its newline still counts: "a\nb" and "a\nb\n" both give two lines. A test
  // that cares about the final newline must look at contents().
  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    std::istringstream stream(contents());
    for (std::string line; std::getline(stream, line);) result.push_back(line);
    return result;
  }

  static std::optional<std::string> storedDay() {
    const auto value = platform::cfCast<platform::CFString>(
        platform::UserDefaults::standard()->objectForKey(TovelAnalytics::lastActivityDayDefaultsKey));
    if (!value) return std::nullopt;
    return value->string();
  }
  // Lets a test pose as an earlier attempt: an older day makes the next attempt due again, a later
  // day holds attempts back.
  static void storeDay(const std::string& day) {
    platform::UserDefaults::standard()->setObject(platform::CFString::create(day),
                                                  TovelAnalytics::lastActivityDayDefaultsKey);
  }

  platform::testing::TemporaryDirectory dir_;
  platform::testing::ScopedEnvironment environment_;
  pelmora::testing::LogCapture log_{"app.tovel.macos.notes"};
  std::optional<testing::ScopedMainBundle> bundle_;

 private:
  std::optional<pelmora::ReverseDNS> savedMainApp_ = pelmora::ReverseDNS::unsafeMainApp;
  std::optional<pelmora::BuildFlavor> savedFlavor_ = pelmora::BuildFlavor::unsafeCurrent;
};

TEST(TovelAnalyticsTexts, HexBytesAndAppKeys) {
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff, 0x5c};
  // Each byte becomes two lower-case digits with the leading zero kept, so 0x0f is "0f" and five
  // bytes give ten characters.
  EXPECT_EQ(TovelAnalytics::hexByteStrings(bytes), (std::vector<std::string>{"00", "0f", "a0", "ff", "5c"}));
  EXPECT_TRUE(TovelAnalytics::hexByteStrings({}).empty());
  EXPECT_EQ(TovelAnalytics::hexDigestText(bytes), "000fa0ff5c");

  const struct {
    const char* identifier;
    const char* key;
  } cases[] = {
      {"", templateDigest},
      {" \t\r\n ", templateDigest},
      {"\u2028\u00A0\u0085", templateDigest},  // line separator, no-break space, next line
      {"template", templateDigest},
      {"notes", notesDigest},
      {"\n notes\t", notesDigest},
      {"no tes", "3c1e401a21415f4546bfbe44028709aa89005f2f8a5e39be2d7fab7535175ce4"},  // inner space stays
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.identifier);
    EXPECT_EQ(TovelAnalytics::appKey(testCase.identifier), testCase.key);
  }
}

TEST_F(AnalyticsTest, TheFirstAttemptOfADayAppendsOneExactLineAndLaterOnesWaitForTheNextDay) {
  becomeStoreApp();
  platform::ManualClock clock(afternoon);
  TovelAnalytics::recordActivityIfNeeded();
  // The whole line is compared, so member order, the lack of spaces and the final newline are part
  // of the format. The clock stands at 14:07:09.750 and the fraction is dropped, not rounded.
  const std::string first = std::string(R"({"d":"2026-03-05","f":"Production","k":")") + notesDigest +
                            R"(","s":"store","t":"2026-03-05T14:07:09Z","v":1})" + "\n";
  EXPECT_EQ(contents(), first);
  EXPECT_EQ(storedDay(), "2026-03-05");
  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  // Neither the group nor others may write to the file.
  EXPECT_EQ(info.st_mode & 0022, 0u);

  // The same day again, and a stored day ahead of the clock (set back), add nothing.
  clock.advance(std::chrono::hours(9));  // 23:07 UTC
  TovelAnalytics::recordActivityIfNeeded();
  storeDay("2026-03-07");
  // The clock is now at 23:07 on 6 March, a day behind the stored 7 March. An attempt is due only
  // when today is later than the stored day, not merely different from it.
  clock.advance(std::chrono::hours(24));
  TovelAnalytics::recordActivityIfNeeded();
  EXPECT_EQ(contents(), first);
  EXPECT_EQ(storedDay(), "2026-03-07");

  // Once the clock reaches the stored day, still nothing; the day after, a record.
  clock.advance(std::chrono::hours(24));  // 7 March
  TovelAnalytics::recordActivityIfNeeded();
  EXPECT_EQ(contents(), first);
  clock.advance(std::chrono::hours(24));
  TovelAnalytics::recordActivityIfNeeded();
  const auto all = lines();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0] + "\n", first);
  EXPECT_EQ(dayOf(all[1]), "2026-03-08");
  EXPECT_EQ(storedDay(), "2026-03-08");
  EXPECT_TRUE(log_.records().empty());
  EXPECT_FALSE(fs::exists(lock()));
}

TEST_F(AnalyticsTest, DaysAndTimesAreUtcWhateverTheLocalZoneAndLocale) {
  becomeApp("app.tovel.macos.main");
  pelmora::BuildFlavor::unsafeCurrent = pelmora::BuildFlavor::development;
  environment_.set("TZ", "America/Los_Angeles");
  platform::testing::ScopedProcessLocale german("de_DE.UTF-8");
  // 23:59:30 on 4 March in Los Angeles.
  platform::ManualClock clock(platform::Date::fromTimeIntervalSince1970(1772697570.0));
  TovelAnalytics::recordActivityIfNeeded();
  // 23:59:30 in Los Angeles is 07:59:30 UTC on the next day, so a local day would have given
  // "2026-03-04" here.
  EXPECT_EQ(contents(), std::string(R"({"d":"2026-03-05","f":"Development","k":")") + mainDigest +
                            R"(","s":"local","t":"2026-03-05T07:59:30Z","v":1})" + "\n");
  EXPECT_EQ(storedDay(), "2026-03-05");
}

TEST_F(AnalyticsTest, AnAppWithABlankIdentifierIsKeyedAsTheTemplate) {
  becomeApp(" ");
  platform::ManualClock clock(afternoon);
  TovelAnalytics::recordActivityIfNeeded();
  const auto all = lines();
  ASSERT_EQ(all.size(), 1u);
  const auto record = platform::JSONSerialization::jsonObject(all[0]);
  EXPECT_EQ(record.at("k").as_string(), templateDigest);
  EXPECT_EQ(record.at("s").as_string(), "local");
}

TEST_F(AnalyticsTest, AStaleLockIsRemovedAndTaken) {
  becomeStoreApp();
  fs::create_directories(lock());
  // No manual clock is installed here, as the lock's age comes from real file times. A lock 31
  // seconds old already counts as abandoned.
  const auto old = fs::file_time_type::clock::now() - 31s;
  fs::last_write_time(lock(), old);
  TovelAnalytics::recordActivityIfNeeded();
  EXPECT_EQ(lines().size(), 1u);
  EXPECT_TRUE(storedDay().has_value());
  EXPECT_FALSE(fs::exists(lock()));
  EXPECT_TRUE(log_.records().empty());
}

TEST_F(AnalyticsTest, AFreshLockHeldPastTheDeadlineFailsTheAttemptWithAWarning) {
  becomeStoreApp();
  fs::create_directories(lock());
  const auto started = std::chrono::steady_clock::now();
  TovelAnalytics::recordActivityIfNeeded();
  // The attempt blocks the caller for at least lockTimeout of real time before it gives up.
  EXPECT_GE(std::chrono::steady_clock::now() - started, TovelAnalytics::lockTimeout);

  EXPECT_FALSE(fs::exists(file()));
  // A failed attempt must leave the day unstored; otherwise the retry at the end of this test
  // would be skipped as already done.
  EXPECT_FALSE(storedDay().has_value());
  EXPECT_TRUE(fs::exists(lock()));  // the other writer's lock stays
  const auto records = log_.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].type, platform::OSLogType::default_);
  const auto& text = records[0].text;
  EXPECT_NE(text.find(TovelAnalytics::failureMessage), std::string::npos) << text;
  EXPECT_NE(text.find("Source"), std::string::npos) << text;
  EXPECT_NE(text.find("store"), std::string::npos) << text;
  EXPECT_NE(text.find("Day"), std::string::npos) << text;
  EXPECT_NE(text.find(TovelAnalytics::dayText(platform::Date::now())), std::string::npos) << text;

  // Once the lock is gone, the next attempt records.
  fs::remove(lock());
  TovelAnalytics::recordActivityIfNeeded();
  EXPECT_EQ(lines().size(), 1u);
}

TEST_F(AnalyticsTest, WritersAppendingWhileTheFileIsCreatedKeepEveryLineWhole) {
  constexpr int rounds = 40;
  constexpr int linesPerWriter = 8;
  for (int round = 0; round < rounds; ++round) {
    // Removing the file makes both writers race to create it again in each round. The race depends
    // on timing, hence the many rounds.
    fs::remove(file());
    std::atomic<int> ready{0};
    auto writer = [&](char name) {
      // Each thread reports in and spins until both have, so that their first appends overlap as
      // closely as possible.
      ++ready;
      while (ready.load() < 2) std::this_thread::yield();
      for (int index = 0; index < linesPerWriter; ++index) {
        // Appending directly skips the once-a-day check, so one day can take all 16 lines. The
        // names "a0" to "b7" are distinct.
        TovelAnalytics::appendActivityRecord(std::string(1, name) + std::to_string(index), "2026-03-05", "local",
                                             pelmora::BuildFlavor::production, afternoon);
      }
    };
    std::thread first(writer, 'a');
    std::thread second(writer, 'b');
    first.join();
    second.join();

    const auto all = lines();
    ASSERT_EQ(all.size(), 2u * linesPerWriter) << "round " << round;
    std::set<std::string> keys;
    for (const auto& line : all) {
      const auto record = platform::JSONSerialization::jsonObject(line);
      keys.insert(std::string(record.at("k").as_string()));
    }
    // 16 distinct keys among 16 lines show that no record was lost, repeated or overwritten by the
    // other writer.
    EXPECT_EQ(keys.size(), 2u * linesPerWriter) << "round " << round;
    ASSERT_EQ(contents().back(), '\n');
  }
}

TEST_F(AnalyticsTest, TheHeartbeatRecordsOnItsTimerAfterStartUpAndOnWakeAndActivation) {
  becomeApp("app.tovel.macos.main");
  // 23:50 UTC: the timer's first firing, 30 minutes on, falls on the next day.
  platform::ManualClock clock(platform::Date::fromTimeIntervalSince1970(1772754600.0));
  TovelAnalytics::scheduleHeartbeat();
  // Both the timer and the start-up wait must be sleeping before the clock moves, or a late
  // sleeper would count from the advanced time. The 10s limit is real time, separate from the
  // manual clock.
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return clock.pendingSleeperCount() == 2; }, 10s));
  clock.advance(9s);
  EXPECT_FALSE(fs::exists(file()));
  // Ten seconds after scheduling, the start-up wait ends and the first record is made at 23:50:10.
  clock.advance(1s);
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return lines().size() == 1; }, 10s));
  EXPECT_EQ(dayOf(lines()[0]), "2026-03-05");

  // 10 + 1790 seconds make the timer's 1800, which brings the clock to 00:20 on 6 March.
  clock.advance(1790s);
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return lines().size() == 2; }, 10s));
  EXPECT_EQ(dayOf(lines()[1]), "2026-03-06");
  // The line shows up in the file before the day is stored. Without this wait, the late store
  // could overwrite the older day set next, and the following attempt would be skipped.
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return storedDay() == "2026-03-06"; }, 10s));

  // Becoming active and waking each start an attempt.
  storeDay("2026-03-05");
  platform::NotificationCenter::defaultCenter()->post(
      platform::NotificationName(platform::NSApplicationDidBecomeActiveNotification));
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return lines().size() == 3; }, 10s));
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return storedDay() == "2026-03-06"; }, 10s));
  storeDay("2026-03-05");
  platform::Workspace::shared().notificationCenter()->post(
      platform::NotificationName(platform::NSWorkspaceDidWakeNotification));
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return lines().size() == 4; }, 10s));

  // A second call replaces the timer: one timer and one start-up wait remain.
  TovelAnalytics::scheduleHeartbeat();
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return clock.pendingSleeperCount() == 2; }, 10s));
  // Here running out the 50ms is the success: no additional sleeper appears, so the first timer is
  // not still running beside the new one.
  EXPECT_FALSE(platform::MainRunLoop::runUntil([&] { return clock.pendingSleeperCount() > 2; }, 50ms));
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
