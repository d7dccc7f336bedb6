/*
 * Checks how recurrence rules become lists of occurrences, and how a counted series is split in
 * two. Most tests wrap a few iCalendar lines in an event with loadEvent, expand the grouped series
 * with expandMerged, and compare the starts as wall-clock text in the series' own zone. The
 * expected values come from three places: tables written by hand, ISO week numbers worked out by
 * the C library, and libical's own iterator for rules it handles well. DTSTART is listed first and
 * uses up one of a COUNT, even when the rule does not match it.
 */
#include "Recurrence.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TovelTesting/DateTesting.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace platform::eventkit {
namespace TOVEL_UNITY_ID {

using platform::testing::utc;

/// One event's series, parsed from its lines.
struct OneSeries {
  // Declared before series and therefore destroyed after it, so the zones outlive the components
  // that were grouped with their resolver.
  VTimeZoneSet zones;
  std::vector<Series> series;
  // Stays floating when the master has no DTSTART that can be read.
  TimeAnchor anchor = TimeAnchor::floating();
};

// The lines are put straight in front of END:VEVENT, so the last one must end in a newline. The
// event always has the UID "rule", so all of its lines form one series.
std::unique_ptr<OneSeries> loadEvent(const std::string& lines) {
  auto loaded = std::make_unique<OneSeries>();
  ICalComponentPtr root = parseComponent(
      "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Tovel//Tests//EN\nBEGIN:VEVENT\nUID:rule\n"
      "DTSTAMP:20250101T000000Z\n" +
      lines + "END:VEVENT\nEND:VCALENDAR\n");
  EXPECT_TRUE(root);
  // The zones must be collected before the root is moved into the list below, and before
  // groupSeries asks the resolver for them.
  loaded->zones.addAll(root.get());
  std::vector<ICalComponentPtr> components;
  components.push_back(std::move(root));
  loaded->series = groupSeries("cal", std::move(components), loaded->zones.resolver());
  // The start's anchor is kept so that wallTexts can turn instants back into the clock time the
  // rule was written in. at(0) throws if grouping gave no series, instead of reading past the end.
  if (auto start = readTime(loaded->series.at(0).master.get(), ICAL_DTSTART_PROPERTY, loaded->zones.resolver())) {
    loaded->anchor = start->anchor;
  }
  return loaded;
}

/// The occurrences' starts as wall-clock text in the series' own zone.
std::vector<std::string> wallTexts(const OneSeries& loaded, const std::vector<Occurrence>& occurrences) {
  std::vector<std::string> result;
  for (const Occurrence& occurrence : occurrences) {
    // libical returns the text in a temporary buffer of its own that later calls reuse; storing it
    // as a std::string copies it in time.
    result.push_back(icaltime_as_ical_string(wallClockFromInstant(occurrence.start, loaded.anchor)));
  }
  return result;
}

// Puts one time of day behind each date: "20250101" with "T090000" gives "20250101T090000".
std::vector<std::string> each(const std::vector<std::string>& days, const std::string& time) {
  std::vector<std::string> result;
  for (const std::string& day : days) result.push_back(day + time);
  return result;
}

// Gives seven days in a row from first, zero-padded: "2025", "06" and 2 give 20250602 to 20250608.
// The month does not roll over, so first plus six must still be a day of that month. monthDay
// holds the month's two digits alone.
std::vector<std::string> week(const std::string& year, const std::string& monthDay, int first, const char* time) {
  std::vector<std::string> result;
  for (int day = first; day < first + 7; ++day) {
    result.push_back(year + monthDay + (day < 10 ? "0" : "") + std::to_string(day) + time);
  }
  return result;
}

// Takes the first list by value, so the second is appended to a copy.
std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class RecurrenceExpansionTest : public ::testing::Test {
 protected:
  // Sets a fixed zone before each test, so results do not depend on where the machine runs. The
  // test of week-numbered rules changes it again for itself.
  void SetUp() override { environment.set("TZ", "Europe/Berlin"); }
  platform::testing::ScopedEnvironment environment;
};

// Each case is expanded in full, then again from later occurrences, then from just after the last.
// As an example of BYSETPOS: with 2:02 and 2:36 on every weekday, positions 1 and 3 are 2:02 on
// the month's first and second weekdays, so January 2025 gives the 1st and the 2nd.
TEST_F(RecurrenceExpansionTest, RulesExpandAsTheStandardSays) {
  // DTSTART in Berlin; the expected starts in Berlin's wall-clock time.
  struct Case {
    const char* name;
    const char* start;
    // With "FREQ=WEEKLY;BYDAY=MO;COUNT=3" from Wednesday 1 January 2025, DTSTART takes the first
    // of the three, which leaves only the Mondays 6 and 13 January.
    const char* rule;
    Date from;
    // The bounds are UTC while the expected texts are Berlin time. A window to 5:00 UTC in January
    // ends at 6:00 in Berlin, so 05:57 is still listed and 06:36 is not.
    Date to;
    // Week numbers follow ISO years, not calendar years. The last week of 2026 is week 53 and its
    // Friday is 1 January 2027; the last Friday of ISO 2027 is 31 December. So 2027 holds two
    // occurrences and 2026 none.
    std::vector<std::string> expected;
  } cases[] = {
      {"every day of week 23, each year", "20250602T090000", "FREQ=YEARLY;BYWEEKNO=23", utc(2025, 1, 1),
       utc(2027, 1, 1), joined(week("2025", "06", 2, "T090000"), week("2026", "06", 1, "T090000"))},
      {"every day of week 52, each year", "20251222T090000", "FREQ=YEARLY;BYWEEKNO=52", utc(2025, 12, 1),
       utc(2027, 1, 31), joined(week("2025", "12", 22, "T090000"), week("2026", "12", 21, "T090000"))},
      {"Fridays of the last week, which may fall in January", "20251226T090000",
       "FREQ=YEARLY;BYWEEKNO=-1;BYDAY=FR", utc(2025, 1, 1), utc(2029, 1, 1),
       each({"20251226", "20270101", "20271231", "20281229"}, "T090000")},
      {"week 53 only in years that have one", "20201228T090000", "FREQ=YEARLY;BYWEEKNO=53;BYDAY=MO", utc(2020, 1, 1),
       utc(2033, 1, 1), each({"20201228", "20261228", "20321227"}, "T090000")},
      {"week numbers from a Sunday week start", "20220102T090000", "FREQ=YEARLY;BYWEEKNO=1;BYDAY=SU;WKST=SU",
       utc(2022, 1, 1), utc(2024, 6, 1), each({"20220102", "20230101", "20231231"}, "T090000")},
      {"minutes expand each hour", "20250101T090000", "FREQ=HOURLY;BYMINUTE=0,30;COUNT=5", utc(2025, 1, 1),
       utc(2025, 2, 1),
       {"20250101T090000", "20250101T093000", "20250101T100000", "20250101T103000", "20250101T110000"}},
      {"minutes after a start off them", "20250101T030300", "FREQ=HOURLY;BYMINUTE=36,57", utc(2025, 1, 1),
       utc(2025, 1, 1, 5),
       {"20250101T030300", "20250101T033600", "20250101T035700", "20250101T043600", "20250101T045700",
        "20250101T053600", "20250101T055700"}},
      {"the last minute of each hour's set", "20250101T090000", "FREQ=HOURLY;BYMINUTE=0,20,40;BYSETPOS=-1;COUNT=3",
       utc(2025, 1, 1), utc(2025, 2, 1), {"20250101T090000", "20250101T094000", "20250101T104000"}},
      {"every other hour, seconds expanded", "20250101T090000", "FREQ=HOURLY;INTERVAL=2;BYSECOND=5,50;COUNT=4",
       utc(2025, 1, 1), utc(2025, 2, 1), {"20250101T090000", "20250101T090005", "20250101T090050", "20250101T110005"}},
      {"the second second of each minute's set", "20250101T090000",
       "FREQ=MINUTELY;BYSECOND=10,20,30;BYSETPOS=2;COUNT=3", utc(2025, 1, 1), utc(2025, 2, 1),
       {"20250101T090000", "20250101T090020", "20250101T090120"}},
      {"DTSTART off the rule counts first", "20250101T090000", "FREQ=WEEKLY;BYDAY=MO;COUNT=3", utc(2024, 1, 1),
       utc(2026, 1, 1), each({"20250101", "20250106", "20250113"}, "T090000")},
      {"the last day of each month", "20250131T090000", "FREQ=DAILY;BYMONTHDAY=-1;COUNT=3", utc(2025, 1, 1),
       utc(2026, 1, 1), each({"20250131", "20250228", "20250331"}, "T090000")},
      {"the last of each week's days", "20250102T090000", "FREQ=WEEKLY;BYDAY=MO,WE,TH;BYSETPOS=-1;COUNT=4",
       utc(2025, 1, 1), utc(2026, 1, 1), each({"20250102", "20250109", "20250116", "20250123"}, "T090000")},
      {"weeks from Saturday, every other one", "20250101T090000", "FREQ=WEEKLY;INTERVAL=2;BYDAY=WE,SU;WKST=SA;COUNT=4",
       utc(2025, 1, 1), utc(2026, 1, 1), each({"20250101", "20250112", "20250115", "20250126"}, "T090000")},
      {"positions of the day-and-time set", "20250101T020200",
       "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYHOUR=2;BYMINUTE=2,36;BYSETPOS=1,3", utc(2025, 1, 1), utc(2025, 4, 1),
       each({"20250101", "20250102", "20250203", "20250204", "20250303", "20250304"}, "T020200")},
      {"a yearly day of the month keeps DTSTART's month", "20250109T090000", "FREQ=YEARLY;BYMONTHDAY=9",
       utc(2025, 1, 1), utc(2028, 1, 1), each({"20250109", "20260109", "20270109"}, "T090000")},
      {"the 31st only in months that have one", "20250131T090000", "FREQ=MONTHLY;COUNT=4", utc(2025, 1, 1),
       utc(2026, 1, 1), each({"20250131", "20250331", "20250531", "20250731"}, "T090000")},
      {"the 29th of February only in leap years", "20240229T090000", "FREQ=YEARLY", utc(2024, 1, 1),
       utc(2033, 1, 1), each({"20240229", "20280229", "20320229"}, "T090000")},
      {"ordinals count in the month when months are named", "20250519T090000", "FREQ=YEARLY;BYDAY=20MO,-1SU;BYMONTH=5",
       utc(2025, 1, 1), utc(2027, 1, 1), each({"20250519", "20250525", "20260531"}, "T090000")},
      {"the 20th Monday of the year", "20250519T090000", "FREQ=YEARLY;BYDAY=20MO", utc(2025, 1, 1), utc(2028, 1, 1),
       each({"20250519", "20260518", "20270517"}, "T090000")},
      {"days of the year from both ends", "20250101T090000", "FREQ=YEARLY;BYYEARDAY=1,-1;COUNT=5", utc(2025, 1, 1),
       utc(2030, 1, 1), each({"20250101", "20251231", "20260101", "20261231", "20270101"}, "T090000")},
      {"Friday the 13th", "20250613T090000", "FREQ=MONTHLY;BYDAY=FR;BYMONTHDAY=13;COUNT=3", utc(2025, 1, 1),
       utc(2030, 1, 1), each({"20250613", "20260213", "20260313"}, "T090000")},
      {"a count of one is DTSTART alone", "20250101T090000", "FREQ=DAILY;BYHOUR=10,11;COUNT=1", utc(2025, 1, 1),
       utc(2026, 1, 1), {"20250101T090000"}},
      {"hours expand each day, in order", "20250101T170000", "FREQ=DAILY;BYHOUR=17,9;COUNT=4", utc(2025, 1, 1),
       utc(2026, 1, 1), {"20250101T170000", "20250102T090000", "20250102T170000", "20250103T090000"}},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.name);
    auto loaded = loadEvent(std::string("DTSTART;TZID=Europe/Berlin:") + entry.start + "\nRRULE:" + entry.rule + "\n");
    // The limit of 1000 is far above any expected list, so a wrong extra occurrence shows up
    // instead of being cut off.
    auto occurrences = expandMerged(loaded->series, entry.from, entry.to, 1000);
    EXPECT_EQ(wallTexts(*loaded, occurrences), entry.expected);
    // Started at a later occurrence (a counted rule counts up to it), the
    // expansion lists the rest.
    for (std::size_t skip : {std::size_t{1}, entry.expected.size() / 2, entry.expected.size() - 1}) {
      // Guards the index when the list is short. With a single expected occurrence, skip 1 is
      // passed over and the other two are 0, which starts again at DTSTART itself.
      if (skip >= occurrences.size()) continue;
      // The lower bound includes an occurrence that starts exactly on it, so the list must begin
      // with the one skipped to.
      auto later = expandMerged(loaded->series, occurrences[skip].start, entry.to, 1000);
      const std::vector<std::string> rest(entry.expected.begin() + static_cast<std::ptrdiff_t>(skip),
                                          entry.expected.end());
      EXPECT_EQ(wallTexts(*loaded, later), rest) << "from " << skip;
    }
    // Nothing follows the last.
    ASSERT_FALSE(occurrences.empty());
    // One second past the last start leaves that occurrence out. A counted rule that lost count
    // when started late would list more here.
    EXPECT_TRUE(expandMerged(loaded->series, occurrences.back().start.addingTimeInterval(1), entry.to, 10).empty());
  }
}

// The ISO 8601 week-numbering year and week of a date, by the C library.
std::pair<int, int> isoWeek(const icaltimetype& day) {
  // tm counts years from 1900 and months from 0.
  std::tm fields{};
  fields.tm_year = day.year - 1900;
  fields.tm_mon = day.month - 1;
  fields.tm_mday = day.day;
  fields.tm_hour = 12;
  // timegm reads the fields as UTC, so the TZ a test has set cannot shift the day.
  const std::time_t seconds = timegm(&fields);
  std::tm normalized{};
  // %G and %V are worked out from the weekday and the day of the year, neither of which was set
  // above; gmtime_r fills both in.
  gmtime_r(&seconds, &normalized);
  char year[16];
  char number[8];
  std::strftime(year, sizeof year, "%G", &normalized);
  std::strftime(number, sizeof number, "%V", &normalized);
  // The year is the ISO one and may differ from the date's own: 1 January 2027 gives 2026 and 53.
  return {std::stoi(year), std::stoi(number)};
}

// ISO week 1 is the week with 4 January in it, so 28 December always lies in the last week of its
// year. Its week number is therefore the number of weeks, 52 or 53.
int isoWeeksIn(int year) {
  icaltimetype december = icaltime_null_time();
  december.year = year;
  december.month = 12;
  december.day = 28;
  return isoWeek(december).second;
}

TEST_F(RecurrenceExpansionTest, WeekNumberedRulesHoldInEveryZoneAndForm) {
  // Rules libical's iterator refuses or dies on, in several zones and as
  // all-day, floating and UTC series: every day (or named weekday) of the
  // week, each ISO year 2025-2032 that has it, nothing else but DTSTART.
  environment.set("TZ", "America/Los_Angeles");
  // 30 December 2024 is a Monday in week 1 of ISO year 2025. The starts at 23:30 and 00:00 lie
  // next to midnight, so an expansion that took the date in the wrong zone would land on another
  // day.
  const char* starts[] = {"DTSTART;TZID=Europe/Berlin:20241230T090000", "DTSTART;TZID=America/New_York:20241230T233000",
                          "DTSTART;TZID=Asia/Tokyo:20241230T000000", "DTSTART:20241230T120000Z",
                          "DTSTART:20241230T080000", "DTSTART;VALUE=DATE:20241230"};
  struct Days {
    // Appended to the rule as it stands, so it brings its own semicolon; empty means the rule
    // names no weekday, and then every day of the week is wanted.
    const char* byDay;
    // Must be in ascending order, since the days found are sorted before they are compared with
    // it. That is why MO,SU is written {0, 1}.
    std::vector<int> weekdays;  // 0 = Sunday
  } days[] = {{"", {0, 1, 2, 3, 4, 5, 6}}, {";BYDAY=TU", {2}}, {";BYDAY=MO,SU", {0, 1}}};
  for (int weekNumber : {23, -1, 52, 53, 1, -53}) {
    for (const Days& byDay : days) {
      for (const char* start : starts) {
        const std::string rule = "FREQ=YEARLY;BYWEEKNO=" + std::to_string(weekNumber) + byDay.byDay;
        SCOPED_TRACE(std::string(start) + " " + rule);
        auto loaded = loadEvent(std::string(start) + "\nRRULE:" + rule + "\n");
        // The window opens before DTSTART and closes after 2 January 2033, the last day of ISO
        // year 2032, so each year that is checked lies wholly inside it.
        auto occurrences = expandMerged(loaded->series, utc(2024, 12, 28), utc(2033, 1, 5), 10000);
        ASSERT_FALSE(occurrences.empty());
        std::map<int, std::vector<int>> found;  // ISO year: weekdays
        for (std::size_t index = 0; index < occurrences.size(); ++index) {
          const icaltimetype wall = wallClockFromInstant(occurrences[index].start, loaded->anchor);
          const auto [year, number] = isoWeek(wall);
          // libical numbers the days from Sunday as 1; the table above has Sunday as 0.
          const int weekday = icaltime_day_of_week(wall) - 1;
          // Negative numbers count back from the year's last week: -1 in a year of 52 weeks is 52
          // + 1 - 1 = 52. For -53 the result is 1 in a year of 53 weeks and 0 in a shorter one,
          // which no date can match.
          const int wanted = weekNumber > 0 ? weekNumber : isoWeeksIn(year) + 1 + weekNumber;
          const bool named = std::find(byDay.weekdays.begin(), byDay.weekdays.end(), weekday) != byDay.weekdays.end();
          // DTSTART (first) is listed also when the rule does not match it.
          if (index == 0 && (number != wanted || !named)) continue;
          // Years at the edges are only partly inside the window, such as ISO 2033, which begins
          // on 3 January with the window closing on the 5th. Their days could not be compared as a
          // full week.
          if (year < 2025 || year > 2032) continue;
          EXPECT_EQ(number, wanted) << icaltime_as_ical_string(wall);
          // Days are gathered in a vector, not a set, so a day listed twice makes the comparison
          // fail.
          found[year].push_back(weekday);
        }
        // Goes through the years themselves rather than the keys of found, so a year with no
        // occurrence at all is checked too.
        for (int year = 2025; year <= 2032; ++year) {
          const int weeks = isoWeeksIn(year);
          // Week 53 and -53 exist only in years of 53 weeks: 2026 has them, while 2025 has 52
          // weeks and must list nothing.
          const bool exists = weekNumber > 0 ? weekNumber <= weeks : -weekNumber <= weeks;
          std::vector<int> expected;
          if (exists) expected = byDay.weekdays;
          std::vector<int> seen = found[year];
          // Weeks run from Monday, so a full week is found as 1 to 6 and then 0; sorting brings it
          // into the table's order.
          std::sort(seen.begin(), seen.end());
          EXPECT_EQ(seen, expected) << year;
        }
      }
    }
  }
}

TEST_F(RecurrenceExpansionTest, RulesThatNeverMatchEnd) {
  // Rules no day ever satisfies: the expansion to the end of time, the
  // first occurrence and a lookup all end with DTSTART alone.
  const char* rules[] = {
      "FREQ=YEARLY;BYWEEKNO=53;BYMONTH=6",
      "FREQ=MONTHLY;BYDAY=MO;BYSETPOS=6",
      "FREQ=DAILY;BYYEARDAY=366;BYMONTH=1",
      "FREQ=YEARLY;INTERVAL=4;BYMONTH=2;BYMONTHDAY=29",
      "FREQ=WEEKLY;BYDAY=MO;BYMONTHDAY=31;BYMONTH=2",
      "FREQ=DAILY;BYSETPOS=2",
      "FREQ=HOURLY;INTERVAL=2;BYHOUR=2,4,6",
      "FREQ=HOURLY;INTERVAL=168;BYDAY=TU",
      "FREQ=YEARLY;BYWEEKNO=53;BYMONTH=6;COUNT=5",
  };
  // Some rules fail only because of where they start. Every fourth year from 2001 is odd, so never
  // a leap year; every second hour from 9:00 is odd, so never 2, 4 or 6; and 168 hours are one
  // week, so a start on a Monday never reaches a Tuesday.
  for (const char* rule : rules) {
    SCOPED_TRACE(rule);
    auto loaded = loadEvent(std::string("DTSTART:20010101T090000Z\nRRULE:") + rule + "\n");
    // The limit of 5 is never reached, so it cannot stop the search: the expansion has to find out
    // by itself that nothing more will come, even with COUNT=5 still unfilled.
    auto occurrences = expandMerged(loaded->series, Date::distantPast(), Date::distantFuture(), 5);
    ASSERT_EQ(occurrences.size(), 1u);
    EXPECT_EQ(occurrences[0].start, utc(2001, 1, 1, 9));
    // Starting after DTSTART leaves no occurrence at all to find, which is the harder case for a
    // search with no end date.
    EXPECT_TRUE(expandMerged(loaded->series, utc(2030, 1, 1), Date::distantFuture(), 5).empty());
    // A lookup by recurrence ID, centuries after the start, must also come back with nothing
    // rather than search on.
    EXPECT_FALSE(occurrenceWithRecurrenceId(loaded->series[0], utc(2400, 6, 1, 9)));
  }
}

TEST_F(RecurrenceExpansionTest, SplittingACountedSeriesSharesTheCountAsListed) {
  // Counted rules whose DTSTART is off the rule: the split shares out the
  // count as the expansion lists the occurrences.
  struct Case {
    const char* rule;
    const char* start;
    // The split is given in UTC and falls exactly on an occurrence: 8:00 UTC on 13 January is 9:00
    // in Berlin.
    Date splitAt;
    // The two counts must add up to the rule's own. For the weekly rule, 1 and 6 January stay with
    // the old series and the 13th, 20th and 27th go to the new one: 2 + 3 = 5. Sharing by rule
    // matches alone would leave out DTSTART on the 1st.
    const char* oldCount;
    const char* newCount;
  } cases[] = {
      {"FREQ=WEEKLY;BYDAY=MO;COUNT=5", "20250101T090000", utc(2025, 1, 13, 8), "COUNT=2", "COUNT=3"},
      {"FREQ=HOURLY;BYMINUTE=0,30;COUNT=6", "20250101T091500", utc(2025, 1, 1, 9), "COUNT=2", "COUNT=4"},
      {"FREQ=YEARLY;BYWEEKNO=-1;BYDAY=FR;COUNT=4", "20250101T090000", utc(2027, 1, 1, 8), "COUNT=2",
       "COUNT=2"},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.rule);
    auto loaded =
        loadEvent(std::string("DTSTART;TZID=Europe/Berlin:") + entry.start + "\nRRULE:" + entry.rule + "\n");
    const Series& series = loaded->series.at(0);
    const auto before = expandMerged(loaded->series, Date::distantPast(), Date::distantFuture(), 100);
    // The new series starts from a copy, so the master still held by series keeps its old start
    // while splitSeries reads it.
    auto changed = cloneComponent(series.master.get());
    // The changed copy must begin at the split itself, written in the anchor of the original start
    // so that it stays on Berlin time.
    setTimeProperty(changed.get(), ICAL_DTSTART_PROPERTY, entry.splitAt, loaded->anchor);
    auto change = splitSeries(series, entry.splitAt, std::move(changed), "new");
    // A split yields one object to create, the new series, and one to modify, the old series cut
    // short. The asserts also guard the index 0 used below.
    ASSERT_EQ(change.create.size(), 1u);
    ASSERT_EQ(change.modify.size(), 1u);
    // The texts are taken now because both components are moved away further down.
    const std::string oldMaster = componentText(change.modify[0].get());
    const std::string newMaster = componentText(change.create[0].get());
    EXPECT_NE(oldMaster.find(entry.oldCount), std::string::npos) << oldMaster;
    EXPECT_NE(newMaster.find(entry.newCount), std::string::npos) << newMaster;
    // The two series list what the one did.
    std::vector<ICalComponentPtr> components;
    components.push_back(std::move(change.create[0]));
    components.push_back(std::move(change.modify[0]));
    // Grouping the two results afresh expands just what would be stored, with no help from the
    // series they came from.
    std::vector<Series> split = groupSeries("cal", std::move(components), loaded->zones.resolver());
    auto occurrences = expandMerged(split, Date::distantPast(), Date::distantFuture(), 100);
    // expandMerged puts the occurrences of both series in one order of time, so the list can be
    // compared directly with the one made before the split.
    EXPECT_EQ(wallTexts(*loaded, occurrences), wallTexts(*loaded, before));
  }
}

TEST_F(RecurrenceExpansionTest, SimpleRulesMatchLibicalsIterator) {
  // Rules libical's iterator gets right, from DTSTART (which matches
  // each): the expansion lists the same times.
  struct Case {
    // Starts carry no zone, and the one UNTIL among the rules has none either, so both sides work
    // in plain clock time. Each start must match its rule, since a start off the rule is treated
    // differently by the two.
    const char* start;
    const char* rule;
  } cases[] = {
      {"20250101T090000", "FREQ=DAILY"},
      {"20250101T090000", "FREQ=DAILY;INTERVAL=3;COUNT=50"},
      {"20250101T090000", "FREQ=DAILY;BYHOUR=9,17;BYMINUTE=0,45"},
      {"20250106T090000", "FREQ=WEEKLY;BYDAY=MO,WE,FR"},
      {"20250107T090000", "FREQ=WEEKLY;INTERVAL=2;BYDAY=TU,TH;UNTIL=20260101T000000"},
      {"20250101T090000", "FREQ=MONTHLY;BYMONTHDAY=1,15"},
      {"20250131T090000", "FREQ=MONTHLY;BYDAY=-1FR"},
      {"20250114T090000", "FREQ=MONTHLY;INTERVAL=2;BYDAY=2TU"},
      {"20250131T090000", "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1"},
      {"20250131T090000", "FREQ=MONTHLY"},
      {"20250330T090000", "FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU"},
      {"20240229T090000", "FREQ=YEARLY"},
      {"20250101T090000", "FREQ=YEARLY;BYYEARDAY=1,100,-1"},
      {"20250115T090000", "FREQ=YEARLY;BYMONTH=1,7;BYMONTHDAY=15"},
      {"20250512T090000", "FREQ=YEARLY;BYWEEKNO=20;BYDAY=MO,TU"},
      {"20250109T090000", "FREQ=YEARLY;BYMONTHDAY=9"},
      {"20250106T090000", "FREQ=YEARLY;BYDAY=MO;BYMONTH=1"},
      {"20250519T090000", "FREQ=YEARLY;BYDAY=20MO"},
      {"20250105T090000", "FREQ=WEEKLY;BYDAY=SU,WE;WKST=SU"},
      {"20250303T090000", "FREQ=MONTHLY;BYMONTH=3,9;BYDAY=1MO,-1FR"},
      {"20250131T090000", "FREQ=YEARLY;INTERVAL=2;BYMONTH=1,7;BYDAY=-1FR;BYSETPOS=1"},
      {"20250110T090000", "FREQ=DAILY;BYMONTHDAY=10,20;BYDAY=FR,MO"},
      {"20250101T000000", "FREQ=HOURLY;INTERVAL=5"},
      {"20250101T000000", "FREQ=MINUTELY;INTERVAL=45;COUNT=100"},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(std::string(entry.start) + " " + entry.rule);
    const icaltimetype start = icaltime_from_string(entry.start);
    const icalrecurrencetype rule = icalrecurrencetype_from_string(entry.rule);
    std::vector<std::string> expected;
    icalrecur_iterator* iterator = icalrecur_iterator_new(rule, start);
    // The iterator is null when libical refuses a rule; such rules belong in the hand-written
    // table instead.
    ASSERT_TRUE(iterator);
    // Three things end the loop: a null time when a COUNT or UNTIL runs out, the year 2035, and
    // 300 entries. Plain daily reaches 300 first; the 20th Monday of each year stops at 2035 after
    // ten.
    for (icaltimetype time = icalrecur_iterator_next(iterator);
         !icaltime_is_null_time(time) && time.year < 2035 && expected.size() < 300;
         time = icalrecur_iterator_next(iterator)) {
      expected.push_back(icaltime_as_ical_string(time));
    }
    // The iterator is freed by hand, so nothing between its creation and this line may return
    // early once it exists.
    icalrecur_iterator_free(iterator);
    std::vector<std::string> listed;
    // ruleTimes is called directly with the parsed rule, so this test leaves out event parsing and
    // grouping and compares the rule arithmetic alone.
    const AnchoredTime anchored{start, TimeAnchor::floating()};
    // The end date and the limit must stay equal to those of the loop above, or the two lists
    // would differ in length for rules without an end.
    for (const icaltimetype& time : ruleTimes(rule, anchored, Date::distantPast(), utc(2035, 1, 1), 300)) {
      listed.push_back(icaltime_as_ical_string(time));
    }
    EXPECT_EQ(listed, expected);
  }
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform::eventkit
