/*
 * Compares time zones made from shared rules with full clones of those rules, and then uses one
 * formatter from several threads. The first test walks through the clock changes of two years and
 * converts wall times near each change with both kinds of zone under the different options for
 * repeated and skipped times. The second test counts wrong answers per thread and checks the
 * counts after joining.
 */
#include <gtest/gtest.h>

#include <unicode/basictz.h>
#include <unicode/gregocal.h>
#include <unicode/tzrule.h>
#include <unicode/tztrans.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Values/DateFormatter.hpp"
#include "TovelTesting/DateTesting.hpp"
#include "Values/ZoneInfo.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

/// The instant `calendar` gives for the local wall time `local`
/// (milliseconds, as if in UTC) with the given handling of repeated and
/// skipped times; nothing when it refuses.
std::optional<UDate> instantOfWallTime(icu::Calendar& calendar, UDate local, UCalendarWallTimeOption repeated,
                                       UCalendarWallTimeOption skipped) {
  UErrorCode status = U_ZERO_ERROR;
  // A GMT calendar splits the milliseconds into year, month, day, hour and minute without any
  // shift, so the fields are exactly the wall time asked for.
  icu::GregorianCalendar utc(icu::TimeZone::getGMT()->clone(), status);
  utc.setTime(local, status);
  calendar.setRepeatedWallTimeOption(repeated);
  calendar.setSkippedWallTimeOption(skipped);
  // The calendars are used again for many wall times; without clearing, seconds, milliseconds or
  // fields from the previous call would flow into the result.
  calendar.clear();
  for (UCalendarDateFields field : {UCAL_YEAR, UCAL_MONTH, UCAL_DATE, UCAL_HOUR_OF_DAY, UCAL_MINUTE}) {
    calendar.set(field, utc.get(field, status));
  }
  // Setting fields does not compute anything yet. The wall time is resolved here, so a refusal
  // shows up in the status after this call.
  const UDate instant = calendar.getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  return instant;
}

TEST(SharedZoneRules, ZonesMadeFromThemAnswerAsTheRulesThemselves) {
  // Summer time by an hour, by half an hour (Lord Howe), in winter (Dublin's
  // negative saving), and an offset of half hours (St. John's).
  for (const char* name : {"Europe/Paris", "Australia/Lord_Howe", "Europe/Dublin", "America/St_Johns"}) {
    SCOPED_TRACE(name);
    const std::shared_ptr<const icu::BasicTimeZone> rules = zoneinfo::sharedSystemZone(name);
    const std::unique_ptr<icu::TimeZone> zone = zoneinfo::systemZone(name);
    ASSERT_TRUE(rules && zone);
    const std::unique_ptr<icu::TimeZone> original(rules->clone());
    const std::unique_ptr<icu::TimeZone> copy(zone->clone());
    EXPECT_TRUE(*copy == *zone);
    EXPECT_TRUE(zone->hasSameRules(*original));
    EXPECT_TRUE(copy->hasSameRules(*zone));
    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar withOriginal(original->clone(), status);
    icu::GregorianCalendar withShared(zone->clone(), status);
    ASSERT_TRUE(U_SUCCESS(status));
    icu::UnicodeString id;
    EXPECT_EQ(zone->getID(id), icu::UnicodeString::fromUTF8(name));

    // Every clock change of 2025 to 2026, and the wall times around it.
    UDate at = 1735689600000.0;  // 2025-01-01
    icu::TimeZoneTransition transition;
    int changes = 0;
    // The search excludes its start, so moving at to the found change makes the loop advance. The
    // end value is 2027-01-01.
    while (rules->getNextTransition(at, false, transition) && transition.getTime() < 1798761600000.0) {
      ++changes;
      at = transition.getTime();
      icu::TimeZoneTransition ours;
      // One millisecond earlier lets the exclusive search find the change at this very instant.
      ASSERT_TRUE(static_cast<const icu::BasicTimeZone&>(*copy).getNextTransition(at - 1, false, ours));
      EXPECT_EQ(ours.getTime(), at);
      // Wall time of the change by the offset in force before it. Paris in March 2025 changes at
      // 01:00 UTC, which gives 02:00 local; the steps then cover 00:30 to 03:30 and with it the
      // skipped hour.
      const UDate local = at + transition.getFrom()->getRawOffset() + transition.getFrom()->getDSTSavings();
      for (UDate step = -90 * 60000.0; step <= 90 * 60000.0; step += 15 * 60000.0) {
        for (auto repeated : {UCAL_WALLTIME_FIRST, UCAL_WALLTIME_LAST}) {
          for (auto skipped : {UCAL_WALLTIME_FIRST, UCAL_WALLTIME_LAST, UCAL_WALLTIME_NEXT_VALID}) {
            const auto expected = instantOfWallTime(withOriginal, local + step, repeated, skipped);
            // Two empty results would compare equal, so the reference has to have a value before
            // the comparison means something.
            ASSERT_TRUE(expected.has_value());
            // A formatter copies its calendar, and so its zone, for every string.
            std::unique_ptr<icu::Calendar> copied(withShared.clone());
            EXPECT_EQ(instantOfWallTime(*copied, local + step, repeated, skipped), expected)
                << "at " << at << " step " << step << " options " << repeated << "/" << skipped;
          }
        }
      }
    }
    // Guards against an empty pass: with no change found, the loop above would check nothing.
    EXPECT_GE(changes, 2);
  }
}

TEST(SharedZoneRules, AreReadByFormattersOnSeveralThreadsAtOnce) {
  using testing::utc;
  DateFormatter formatter;
  formatter.locale = Locale("en_US_POSIX");
  formatter.timeZone = TimeZone::fromIdentifier("Europe/Paris").value();
  formatter.dateFormat = "yyyy-MM-dd'T'HH:mm:ss";
  // Strict parsing is what makes the skipped time 02:30 on 30 March fail below rather than move to
  // a neighbouring time.
  formatter.isLenient = false;
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The counter t is captured by value because the loop goes on changing it; the rest is shared
    // by reference and outlives the threads, which are joined below. Each thread writes just its
    // own element of wrong, so no lock is needed.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 25; ++round) {
        if (formatter.stringFromDate(utc(2025, 10, 26, 1, 30)) != "2025-10-26T02:30:00") ++wrong[t];
        // Not the inverse of the line before: 02:30 occurs twice that night. Formatting starts
        // from the second one, 01:30 UTC, while parsing picks the first, 00:30 UTC.
        if (formatter.dateFromString("2025-10-26T02:30:00") != utc(2025, 10, 26, 0, 30)) ++wrong[t];
        if (formatter.dateFromString("2025-03-30T02:30:00") != std::nullopt) ++wrong[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform
