/*
 * Checks how iCalendar text becomes timed occurrences and how edits to a repeating event are
 * turned into component changes. Test events are built as text, parsed into series together with
 * the zones their calendar carries, and expanded over a time range; the resulting instants are
 * compared as UTC strings. Edit tests take the create, modify and remove lists an operation
 * returns, rebuild the calendar text from them and expand it again, so a change is judged by the
 * occurrences it leaves. The process time zone is shared state: floating times and plain dates are
 * read in it, so a test has to set it before it reads or expands them.
 */
#include "Recurrence.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Values/Error.hpp"
#include "TovelTesting/DateTesting.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace platform::eventkit {
namespace TOVEL_UNITY_ID {

using platform::testing::utc;

// The body is spliced in directly before END:VCALENDAR, so it has to be empty or end with a
// newline; otherwise its last line would run into the closing one.
std::string calendarText(const std::string& body) {
  return "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Tovel//Tests//EN\n" + body + "END:VCALENDAR\n";
}

// The uid doubles as the SUMMARY. Each property in lines needs its own trailing newline, because
// END:VEVENT follows without a separator. Passing the same uid in two calls is how tests put a
// master and its detached instances into one series.
std::string eventText(const std::string& uid, const std::string& lines) {
  return "BEGIN:VEVENT\nUID:" + uid + "\nDTSTAMP:20250101T000000Z\nSUMMARY:" + uid + "\n" + lines + "END:VEVENT\n";
}

// A zone under a name no database knows, as another program writes it.
const char* const oddZone =
    "BEGIN:VTIMEZONE\nTZID:W. Europe Standard Time\n"
    "BEGIN:STANDARD\nDTSTART:16011028T030000\nRRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10\n"
    "TZOFFSETFROM:+0200\nTZOFFSETTO:+0100\nEND:STANDARD\n"
    "BEGIN:DAYLIGHT\nDTSTART:16010325T020000\nRRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=3\n"
    "TZOFFSETFROM:+0100\nTZOFFSETTO:+0200\nEND:DAYLIGHT\nEND:VTIMEZONE\n";

// New York's rules under another program's name.
const char* const easternZone =
    "BEGIN:VTIMEZONE\nTZID:Eastern Standard Time\n"
    "BEGIN:STANDARD\nDTSTART:16011104T020000\nRRULE:FREQ=YEARLY;BYDAY=1SU;BYMONTH=11\n"
    "TZOFFSETFROM:-0400\nTZOFFSETTO:-0500\nEND:STANDARD\n"
    "BEGIN:DAYLIGHT\nDTSTART:16010311T020000\nRRULE:FREQ=YEARLY;BYDAY=2SU;BYMONTH=3\n"
    "TZOFFSETFROM:-0500\nTZOFFSETTO:-0400\nEND:DAYLIGHT\nEND:VTIMEZONE\n";

/// Series parsed from one calendar's text, with the zones it carries.
struct Loaded {
  // Filled before the components are grouped, since groupSeries gets its resolver from this set.
  // As the first member it is also built before series and destroyed after it.
  VTimeZoneSet zones;
  std::vector<Series> series;

  // Throws for an unknown uid instead of returning null, so a wrong name ends the test at the
  // lookup. The reference points into this object's vector and is good only while the Loaded lives
  // and its series are left unchanged.
  const Series& named(const std::string& uid) const {
    for (const Series& entry : series) {
      if (entry.uid == uid) return entry;
    }
    throw std::runtime_error("no series " + uid);
  }
};

// Runs the steps in the order they depend on each other: parse the text, collect its VTIMEZONEs,
// then group the events with a resolver over those zones. The calendar name becomes the first half
// of each item identifier, as in "cal/weekly".
std::unique_ptr<Loaded> load(const std::string& body, const std::string& calendar = "cal") {
  auto loaded = std::make_unique<Loaded>();
  ICalComponentPtr root = parseComponent(calendarText(body));
  EXPECT_TRUE(root);
  // The zones have to be read while root still owns the tree; the move into components below
  // leaves root null.
  loaded->zones.addAll(root.get());
  std::vector<ICalComponentPtr> components;
  components.push_back(std::move(root));
  loaded->series = groupSeries(calendar, std::move(components), loaded->zones.resolver());
  return loaded;
}

/// The series after a change: its components replaced as the change says.
std::unique_ptr<Loaded> apply(const Loaded& before, SeriesChange change) {
  // The new calendar is assembled as text and parsed again, so the result depends on what the
  // components say once written out. The order is created components, then the old ones no entry
  // touches, then modified ones. Only events are written, not VTIMEZONEs, so this suits series in
  // UTC, in plain dates or in zones the database knows, such as Europe/Berlin.
  std::string body;
  for (const auto& component : change.create) body += componentText(component.get());
  // Tells whether an old component must be left out. A component is identified by its UID and the
  // text of its RECURRENCE-ID, which is empty for a master. The casts are there because libical's
  // getters take non-const pointers; nothing is written through them.
  auto removed = [&](const icalcomponent* component) {
    const char* uid = icalcomponent_get_uid(const_cast<icalcomponent*>(component));
    icalproperty* id = icalcomponent_get_first_property(const_cast<icalcomponent*>(component), ICAL_RECURRENCEID_PROPERTY);
    const std::string idText = id ? icaltime_as_ical_string(icalproperty_get_recurrenceid(id)) : "";
    // A removal with an empty recurrenceId matches on the uid alone, so {"s", ""} drops the master
    // and its detached instances, while {"s", "20250304T090000"} drops just that instance.
    for (const auto& removal : change.remove) {
      if (removal.uid == uid && (removal.recurrenceId.empty() || removal.recurrenceId == idText)) return true;
    }
    // A modified component replaces the old one with the same identity and is appended at the end.
    // Keeping the old one as well would give the text two masters of one UID, or two instances for
    // one slot.
    for (const auto& modified : change.modify) {
      icalproperty* modifiedId =
          icalcomponent_get_first_property(modified.get(), ICAL_RECURRENCEID_PROPERTY);
      const std::string modifiedIdText = modifiedId ? icaltime_as_ical_string(icalproperty_get_recurrenceid(modifiedId)) : "";
      if (std::string(icalcomponent_get_uid(modified.get())) == uid && modifiedIdText == idText) return true;
    }
    return false;
  };
  // A series may have no master, when only detached instances were present, hence the null test
  // before it is written.
  for (const Series& series : before.series) {
    if (series.master && !removed(series.master.get())) body += componentText(series.master.get());
    for (const auto& instance : series.detached) {
      if (!removed(instance.get())) body += componentText(instance.get());
    }
  }
  for (const auto& component : change.modify) body += componentText(component.get());
  return load(body);
}

std::vector<Date> starts(const std::vector<Occurrence>& occurrences) {
  std::vector<Date> result;
  for (const Occurrence& occurrence : occurrences) result.push_back(occurrence.start);
  return result;
}

// Formats in UTC whatever TZ is set to, for example 20250310T080000Z, so expectations can be
// compared as text and failures are readable. The string is copied at once because libical hands
// out a temporary buffer it reuses.
std::string text(Date date) {
  return icaltime_as_ical_string(icalTimeForWriting(date, TimeAnchor::utc()));
}

std::vector<std::string> texts(const std::vector<Date>& dates) {
  std::vector<std::string> result;
  for (Date date : dates) result.push_back(text(date));
  return result;
}

// Starts each test with Berlin as the process zone, so expectations for floating and all-day times
// are fixed wherever the tests run. A test may set another zone in its body; the next test's SetUp
// puts Berlin back.
class RecurrenceTest : public ::testing::Test {
 protected:
  void SetUp() override { environment.set("TZ", "Europe/Berlin"); }
  platform::testing::ScopedEnvironment environment;
};

// --- Times -------------------------------------------------------------------

TEST_F(RecurrenceTest, TimesReadAsTheirAnchorsSay) {
  // Each row gives one DTSTART, the reader's zone, and the instant and anchor kind it must yield.
  // A floating 09:00 on 10 March 2025 read in New York is 13:00Z, since daylight time began there
  // the day before. The plain date 20250310 read in Tokyo is midnight there, which is 15:00Z on
  // the 9th. For the zoned and UTC rows the reader's zone must make no difference.
  struct Case {
    const char* property;
    const char* zone;  // TZ while reading
    Date expected;
    TimeAnchor::Kind kind;
  } cases[] = {
      {"DTSTART;TZID=Europe/Berlin:20250310T090000", "America/New_York", utc(2025, 3, 10, 8), TimeAnchor::Kind::zone},
      {"DTSTART;TZID=/freeassociation.sourceforge.net/Europe/Berlin:20250710T090000", "UTC", utc(2025, 7, 10, 7),
       TimeAnchor::Kind::zone},
      {"DTSTART;TZID=/freeassociation.sourceforge.net/Tzfile/America/New_York:20250110T090000", "UTC",
       utc(2025, 1, 10, 14), TimeAnchor::Kind::zone},
      {"DTSTART:20250310T090000Z", "Asia/Tokyo", utc(2025, 3, 10, 9), TimeAnchor::Kind::utc},
      {"DTSTART:20250310T090000", "America/New_York", utc(2025, 3, 10, 13), TimeAnchor::Kind::floating},
      {"DTSTART;VALUE=DATE:20250310", "Asia/Tokyo", utc(2025, 3, 9, 15), TimeAnchor::Kind::date},
      // Another program's zone through its VTIMEZONE.
      {"DTSTART;TZID=W. Europe Standard Time:20250710T090000", "UTC", utc(2025, 7, 10, 7), TimeAnchor::Kind::zone},
      // A zone nobody knows reads as floating.
      {"DTSTART;TZID=Nowhere/Special:20250310T090000", "Asia/Tokyo", utc(2025, 3, 10, 0), TimeAnchor::Kind::floating},
      // A wall-clock time in the spring gap moves forward; a repeated one is
      // the earlier instant, in a database zone and in another program's.
      {"DTSTART;TZID=Europe/Berlin:20250330T023000", "UTC", utc(2025, 3, 30, 1, 30), TimeAnchor::Kind::zone},
      {"DTSTART;TZID=Europe/Berlin:20251026T023000", "UTC", utc(2025, 10, 26, 0, 30), TimeAnchor::Kind::zone},
      {"DTSTART;TZID=Eastern Standard Time:20250309T023000", "UTC", utc(2025, 3, 9, 7, 30), TimeAnchor::Kind::zone},
      {"DTSTART;TZID=Eastern Standard Time:20251102T013000", "UTC", utc(2025, 11, 2, 5, 30), TimeAnchor::Kind::zone},
      {"DTSTART;TZID=Eastern Standard Time:20250710T090000", "UTC", utc(2025, 7, 10, 13), TimeAnchor::Kind::zone},
  };
  for (const Case& entry : cases) {
    // Has to come before the event is loaded and its time turned into an instant, since floating
    // and date rows take their meaning from TZ at that point.
    environment.set("TZ", entry.zone);
    // Both foreign zones are put into each calendar, so it is the TZID alone that decides which
    // zone, if any, applies.
    auto loaded = load(std::string(oddZone) + easternZone + eventText("e", std::string(entry.property) + "\n"));
    auto time = readTime(loaded->series.at(0).master.get(), ICAL_DTSTART_PROPERTY, loaded->zones.resolver());
    ASSERT_TRUE(time) << entry.property;
    EXPECT_EQ(time->anchor.kind, entry.kind) << entry.property;
    EXPECT_EQ(text(instant(*time)), text(entry.expected)) << entry.property;
    // Writing the instant back gives the same fields (but for a skipped time,
    // which comes back an hour later).
    const icaltimetype back = wallClockFromInstant(instant(*time), time->anchor);
    const std::string property = entry.property;
    // The two rows picked out by their text lie in a spring gap. The autumn rows do round-trip:
    // the earlier of the two instants, 00:30Z on 26 October in Berlin, reads 02:30 again.
    if (property.find("0330T023000") == std::string::npos && property.find("0309T023000") == std::string::npos) {
      EXPECT_EQ(icaltime_compare(back, time->wallClock), 0) << entry.property;
    } else {
      // 02:30 does not exist on these days. Berlin's instant 01:30Z reads back as 03:30 summer
      // time, and New York's 07:30Z reads back as 03:30 daylight time, so both have hour 3.
      EXPECT_EQ(back.hour, 3) << entry.property;
    }
  }
}

// A start in year 0 gives no time at all. The series itself is still there with its master, so
// expansion has to cope with a start it cannot read and return an empty list even over the widest
// range.
TEST_F(RecurrenceTest, TimesOutsideTheCalendarAreNoTimes) {
  auto loaded = load(eventText("e", "DTSTART:00000101T000000Z\n"));
  EXPECT_FALSE(readTime(loaded->series.at(0).master.get(), ICAL_DTSTART_PROPERTY, {}));
  EXPECT_TRUE(expandMerged(loaded->series, Date::distantPast(), Date::distantFuture(), 10).empty());
}

TEST_F(RecurrenceTest, WrittenTimesKeepTheirForm) {
  const Date instant = utc(2025, 3, 10, 8);
  // Takes ownership of the property: both it and the string libical allocated are released here.
  // Line breaks are stripped because libical ends a written property with one.
  auto property = [](icalproperty* written) {
    char* result = icalproperty_as_ical_string_r(written);
    std::string out = result;
    std::free(result);
    icalproperty_free(written);
    out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
    out.erase(std::remove(out.begin(), out.end(), '\n'), out.end());
    return out;
  };
  EXPECT_EQ(property(makeTimeProperty(ICAL_EXDATE_PROPERTY, instant,
                                      TimeAnchor::zone(*platform::TimeZone::fromIdentifier("Europe/Berlin")))),
            "EXDATE;TZID=Europe/Berlin:20250310T090000");
  EXPECT_EQ(property(makeTimeProperty(ICAL_EXDATE_PROPERTY, instant, TimeAnchor::utc())), "EXDATE:20250310T080000Z");
  // Floating form carries neither a zone nor a Z, so the wall clock comes from the process zone:
  // 08:00Z is 09:00 in Berlin on this date.
  EXPECT_EQ(property(makeTimeProperty(ICAL_RECURRENCEID_PROPERTY, instant, TimeAnchor::floating())),
            "RECURRENCE-ID:20250310T090000");
  // The instant 23:00Z on 9 March is midnight of 10 March in Berlin, so the date written is the
  // 10th and not the UTC day.
  EXPECT_EQ(property(makeTimeProperty(ICAL_DTSTART_PROPERTY, utc(2025, 3, 9, 23), TimeAnchor::date())),
            "DTSTART;VALUE=DATE:20250310");
  EXPECT_EQ(recurrenceIdText(instant, TimeAnchor::utc()), "20250310T080000Z");

  auto zone = vtimezoneText(*platform::TimeZone::fromIdentifier("Europe/Berlin"));
  ASSERT_TRUE(zone);
  EXPECT_NE(zone->find("TZID:Europe/Berlin"), std::string::npos);
  EXPECT_NE(zone->find("BEGIN:DAYLIGHT"), std::string::npos);
  // A fixed-offset zone such as GMT+0130 yields no VTIMEZONE text, so callers have to handle an
  // empty result.
  EXPECT_FALSE(vtimezoneText(*platform::TimeZone::fromIdentifier("GMT+0130")));
}

// --- Expansion ---------------------------------------------------------------

TEST_F(RecurrenceTest, WeeklySeriesListsItsOccurrencesInTheRange) {
  // The series starts on Monday 6 January at 09:00 Berlin time, which is 08:00Z. From 1 February
  // up to 22 March the Mondays are 3, 10, 17 and 24 February and 3, 10 and 17 March, hence seven.
  auto loaded = load(eventText("weekly",
                               "DTSTART;TZID=Europe/Berlin:20250106T090000\nDTEND;TZID=Europe/Berlin:20250106T100000\n"
                               "RRULE:FREQ=WEEKLY\n"));
  auto occurrences = expandMerged(loaded->series, utc(2025, 2, 1), utc(2025, 3, 22), 100);
  ASSERT_EQ(occurrences.size(), 7u);
  for (std::size_t index = 0; index < occurrences.size(); ++index) {
    // Adding plain multiples of 86400 seconds is right only because the whole range lies before
    // Berlin's change on 30 March; across it the UTC hour would shift.
    const Date expected = utc(2025, 2, 3, 8).addingTimeInterval(index * 7 * 86400.0);
    EXPECT_EQ(occurrences[index].start, expected) << index;
    EXPECT_EQ(occurrences[index].end, expected.addingTimeInterval(3600)) << index;
    EXPECT_EQ(occurrences[index].recurrenceId, expected);
    EXPECT_FALSE(occurrences[index].detached);
    // Compared by address: the occurrence points at the series' own master rather than at a copy,
    // so the loaded series has to outlive its occurrences.
    EXPECT_EQ(occurrences[index].component, loaded->series[0].master.get());
    EXPECT_EQ(occurrences[index].series->itemIdentifier(), "cal/weekly");
  }
}

TEST_F(RecurrenceTest, DetachedExcludedAndAddedOccurrences) {
  // Daily at 10:00 UTC, 1-10 March: the 3rd excluded, an extra on the 4th at
  // 15:00, the 5th moved to 18:00, the 6th moved out of the range to April,
  // and the 20 March one (after the range) moved into it, to the 8th at 07:00.
  auto loaded = load(
      eventText("d", "DTSTART:20250301T100000Z\nDURATION:PT1H\nRRULE:FREQ=DAILY;COUNT=10\n"
                     "EXDATE:20250303T100000Z\nRDATE:20250304T150000Z\n") +
      eventText("d", "RECURRENCE-ID:20250305T100000Z\nDTSTART:20250305T180000Z\nDTEND:20250305T190000Z\n") +
      eventText("d", "RECURRENCE-ID:20250306T100000Z\nDTSTART:20250420T100000Z\nDTEND:20250420T110000Z\n") +
      eventText("d", "RECURRENCE-ID:20250320T100000Z\nDTSTART:20250308T070000Z\nDTEND:20250308T080000Z\n"));
  ASSERT_EQ(loaded->series.size(), 1u);
  auto occurrences = expandMerged(loaded->series, utc(2025, 3, 1), utc(2025, 3, 11), 100);
  // Ten rule instances lose the 3rd and the 6th and gain the added date and the instance moved in,
  // which makes ten again. An excluded day still uses up one of COUNT. The rule ends on 10 March,
  // so the 20 March instance matches no generated slot and is listed from its own component.
  EXPECT_EQ(texts(starts(occurrences)),
            (std::vector<std::string>{"20250301T100000Z", "20250302T100000Z", "20250304T100000Z", "20250304T150000Z",
                                      "20250305T180000Z", "20250307T100000Z", "20250308T070000Z", "20250308T100000Z",
                                      "20250309T100000Z", "20250310T100000Z"}));
  // A detached occurrence is placed by its own start but keeps the slot it replaces as
  // recurrenceId. That original slot, 10:00 on the 5th, and not the new 18:00, is what later
  // lookups and edits must pass.
  const Occurrence& moved = occurrences[4];
  EXPECT_TRUE(moved.detached);
  EXPECT_EQ(moved.recurrenceId, utc(2025, 3, 5, 10));
  EXPECT_EQ(moved.end, utc(2025, 3, 5, 19));
  EXPECT_TRUE(occurrences[6].detached);
  EXPECT_EQ(occurrences[6].recurrenceId, utc(2025, 3, 20, 10));
  // The instance moved out of the range shows where it went, once.
  auto april = expandMerged(loaded->series, utc(2025, 4, 1), utc(2025, 5, 1), 100);
  ASSERT_EQ(april.size(), 1u);
  EXPECT_EQ(april[0].recurrenceId, utc(2025, 3, 6, 10));

  auto first = firstOccurrence(loaded->series[0]);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->start, utc(2025, 3, 1, 10));
  // The slot is looked up with some tolerance: a date 0.3 seconds off still finds it, so callers
  // need not carry an exactly whole second.
  auto third = occurrenceWithRecurrenceId(loaded->series[0], utc(2025, 3, 5, 10).addingTimeInterval(0.3));
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->detached);
  // An excluded slot is not found although the rule would produce it, while an RDATE slot is found
  // although the rule would not.
  EXPECT_FALSE(occurrenceWithRecurrenceId(loaded->series[0], utc(2025, 3, 3, 10)));
  EXPECT_TRUE(occurrenceWithRecurrenceId(loaded->series[0], utc(2025, 3, 4, 15)));
}

TEST_F(RecurrenceTest, RangeEdgesAndDefaultLengths) {
  auto loaded = load(eventText("a-timed-no-end", "DTSTART:20250301T100000Z\n") +
                     eventText("b-day-no-end", "DTSTART;VALUE=DATE:20250301\n") +
                     eventText("c-ends-at-start", "DTSTART:20250301T090000Z\nDTEND:20250301T100000Z\n") +
                     eventText("d-no-start", "SUMMARY:nothing\n") +
                     eventText("e-zero-at-end", "DTSTART:20250301T120000Z\nDTEND:20250301T120000Z\n"));
  // The window is 10:00 to 12:00 UTC. The event without a DTSTART yields nothing. The all-day
  // event is listed first because its start, Berlin midnight of 1 March, is 23:00Z on 28 February,
  // ahead of the timed event at 10:00Z.
  auto occurrences = expandMerged(loaded->series, utc(2025, 3, 1, 10), utc(2025, 3, 1, 12), 100);
  std::vector<std::string> names;
  for (const Occurrence& occurrence : occurrences) names.push_back(occurrence.series->uid);
  // The zero-length event at the range start is in, the one at its end and
  // the one that ends as the range starts are out; the all-day event lasts
  // its whole day (Berlin midnight to midnight).
  ASSERT_EQ(names, (std::vector<std::string>{"b-day-no-end", "a-timed-no-end"}));
  EXPECT_EQ(occurrences[0].start, utc(2025, 2, 28, 23));
  EXPECT_EQ(occurrences[0].end, utc(2025, 3, 1, 23));
  EXPECT_TRUE(occurrences[0].isAllDay);
  // A timed event with neither DTEND nor DURATION has zero length, in contrast to a dated one,
  // which fills its day.
  EXPECT_EQ(occurrences[1].end, occurrences[1].start);
}

TEST_F(RecurrenceTest, ADurationsDaysAreNominalAndItsHoursExact) {
  // A day of DURATION ends at the same wall-clock time the next day in the
  // series' zone, however long that day is; hours are elapsed time, added
  // after the days.
  struct Case {
    // Noon in Berlin on 29 March is 11:00Z. P1D leads to noon the next day, now summer time and so
    // 10:00Z, 23 hours later; PT24H leads to 11:00Z. In the fold row, 00:30 on 1 November plus a
    // day is 00:30 on the 2nd, or 04:30Z, and 90 elapsed minutes more give 06:00Z, the second
    // 01:00 in New York.
    const char* name;
    std::string lines;
    std::vector<std::string> ends;
  } cases[] = {
      {"a day over the spring change",
       "DTSTART;TZID=Europe/Berlin:20250329T120000\nDURATION:P1D\nRRULE:FREQ=DAILY;COUNT=2\n",
       {"20250330T100000Z", "20250331T100000Z"}},
      {"a day and an hour", "DTSTART;TZID=Europe/Berlin:20250329T120000\nDURATION:P1DT1H\n", {"20250330T110000Z"}},
      {"24 hours stay 24 hours", "DTSTART;TZID=Europe/Berlin:20250329T120000\nDURATION:PT24H\n",
       {"20250330T110000Z"}},
      {"a week over the autumn change", "DTSTART;TZID=Europe/Berlin:20251020T090000\nDURATION:P1W\n",
       {"20251027T080000Z"}},
      {"a day in another program's zone", "DTSTART;TZID=Eastern Standard Time:20250308T120000\nDURATION:P1D\n",
       {"20250309T160000Z"}},
      // The hours after the day run into the repeated hour: the second 01:00.
      {"hours into a fold", "DTSTART;TZID=America/New_York:20251101T003000\nDURATION:P1DT1H30M\n",
       {"20251102T060000Z"}},
      // An RDATE written in UTC counts its day in the series' zone.
      {"an added date in UTC",
       "DTSTART;TZID=Europe/Berlin:20250320T120000\nDURATION:P1D\nRDATE:20250329T110000Z\n",
       {"20250321T110000Z", "20250330T100000Z"}},
  };
  for (const Case& entry : cases) {
    // The foreign zone is added for the one row that names it; the other rows name zones the
    // database knows.
    auto loaded = load(std::string(easternZone) + eventText("length", entry.lines));
    std::vector<Date> ends;
    for (const Occurrence& occurrence : expandMerged(loaded->series, utc(2025, 1, 1), utc(2026, 1, 1), 10)) {
      ends.push_back(occurrence.end);
    }
    EXPECT_EQ(texts(ends), entry.ends) << entry.name;
  }
}

TEST_F(RecurrenceTest, SeriesMergeByStartThenIdentifierAndStopAfterTheLimit) {
  // The uids are written out of alphabetical order, so a merge that merely kept the input order
  // for equal starts would fail the check below.
  auto loaded = load(eventText("b", "DTSTART:20250301T100000Z\nRRULE:FREQ=DAILY\n") +
                     eventText("a", "DTSTART:20250301T100000Z\nRRULE:FREQ=DAILY\n") +
                     eventText("c", "DTSTART:20250301T110000Z\n"));
  // The range holds five occurrences: a, b and c on 1 March and a and b on 2 March. With a limit
  // of 3 the list stops at four, and the one too many is how a caller sees that there is more.
  auto occurrences = expandMerged(loaded->series, utc(2025, 3, 1), utc(2025, 3, 3), 3);
  ASSERT_EQ(occurrences.size(), 4u);  // limit + 1: truncated
  std::vector<std::string> order;
  for (const Occurrence& occurrence : occurrences) order.push_back(occurrence.series->uid);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "a"}));
  // When the limit equals the number available, no extra entry appears, so a size equal to the
  // limit means the list is complete.
  EXPECT_EQ(expandMerged(loaded->series, utc(2025, 3, 1), utc(2025, 3, 3), 5).size(), 5u);
}

TEST_F(RecurrenceTest, ManySeriesOverFourYearsStopAtTheLimit) {
  std::string body;
  for (int index = 0; index < 20; ++index) {
    // Start hours run from 10 to 19 and are shared by two series each, so ties at one instant
    // happen all the time. Numbers from 100 to 119 all have three digits, which makes text order
    // agree with numeric order.
    body += eventText("series-" + std::to_string(100 + index),
                      "DTSTART:20200101T" + std::to_string(10 + index % 10) + "0000Z\nDURATION:PT30M\nRRULE:FREQ=DAILY\n");
  }
  auto loaded = load(body);
  auto occurrences = expandMerged(loaded->series, utc(2025, 1, 1), utc(2029, 1, 1), 1000);
  ASSERT_EQ(occurrences.size(), 1001u);
  for (std::size_t index = 1; index < occurrences.size(); ++index) {
    const Occurrence& before = occurrences[index - 1];
    const Occurrence& after = occurrences[index];
    // The order is strict: at the same start the identifier must grow. This also rules out listing
    // one series twice at one instant.
    ASSERT_TRUE(before.start < after.start ||
                (before.start == after.start && before.series->itemIdentifier() < after.series->itemIdentifier()))
        << index;
  }
  EXPECT_EQ(occurrences.front().start, utc(2025, 1, 1, 10));
  // Twenty occurrences a day make 1000 in 50 days, from 1 January through 19 February. Entry 1001,
  // the one past the limit, is therefore the first of 20 February at 10:00.
  EXPECT_EQ(occurrences.back().start, utc(2025, 2, 20, 10));  // 50 days of 20
}

TEST_F(RecurrenceTest, AllDayDatesStayOnTheirDayInEveryZone) {
  auto loaded = load(eventText("days", "DTSTART;VALUE=DATE:20250327\nDTEND;VALUE=DATE:20250328\n"
                                       "RRULE:FREQ=DAILY;COUNT=4\n"));
  for (const char* zone : {"Europe/Berlin", "America/Los_Angeles", "Pacific/Kiritimati"}) {
    // The series was parsed once, before this switch. Its dates must therefore be turned into
    // instants in the zone current at expansion, not kept from an earlier zone.
    environment.set("TZ", zone);
    const auto current = platform::TimeZone::current();
    auto occurrences = expandMerged(loaded->series, Date::distantPast(), Date::distantFuture(), 10);
    ASSERT_EQ(occurrences.size(), 4u) << zone;
    for (std::size_t index = 0; index < 4; ++index) {
      // The start is converted back as a date and as a wall clock: it must be midnight of the
      // right day in the zone now set. The end is midnight too, because an all-day DTEND names the
      // first day no longer covered.
      const icaltimetype day = wallClockFromInstant(occurrences[index].start, TimeAnchor::date());
      EXPECT_EQ(day.day, 27 + static_cast<int>(index)) << zone;
      EXPECT_EQ(wallClockFromInstant(occurrences[index].start, TimeAnchor::floating()).hour, 0) << zone;
      EXPECT_EQ(wallClockFromInstant(occurrences[index].end, TimeAnchor::floating()).hour, 0) << zone;
      EXPECT_TRUE(occurrences[index].isAllDay);
    }
    (void)current;
  }
  // Berlin's change on 30 March makes that day 23 hours long.
  environment.set("TZ", "Europe/Berlin");
  // Index 3 is 30 March. It runs from 23:00Z on the 29th to 22:00Z on the 30th, so an all-day
  // length cannot be taken as 86400 seconds.
  auto occurrences = expandMerged(loaded->series, Date::distantPast(), Date::distantFuture(), 10);
  EXPECT_EQ(occurrences[3].end.timeIntervalSince(occurrences[3].start), 23 * 3600.0);
}

TEST_F(RecurrenceTest, WeeklySeriesKeepsItsWallClockTimeAcrossDaylightSaving) {
  // Berlin by its name, under libical's prefix, and as another program's
  // own zone: the same instants. A zone nobody knows runs floating, in the
  // reader's zone (here New York).
  struct Case {
    // 09:00 in Berlin is 08:00Z on 17 and 24 March and 07:00Z from 31 March on. The unknown zone
    // runs on New York's clock, where daylight time already holds, so its 09:00 stays at 13:00Z
    // throughout.
    const char* tzid;
    std::vector<std::string> expected;
  } cases[] = {
      {"Europe/Berlin", {"20250317T080000Z", "20250324T080000Z", "20250331T070000Z", "20250407T070000Z"}},
      {"/freeassociation.sourceforge.net/Europe/Berlin",
       {"20250317T080000Z", "20250324T080000Z", "20250331T070000Z", "20250407T070000Z"}},
      {"W. Europe Standard Time", {"20250317T080000Z", "20250324T080000Z", "20250331T070000Z", "20250407T070000Z"}},
      {"Nowhere/Special", {"20250317T130000Z", "20250324T130000Z", "20250331T130000Z", "20250407T130000Z"}},
  };
  // New York is chosen so that a zone wrongly read as floating gives 13:00Z and stands out; under
  // the fixture's Berlin it would match the expected times.
  environment.set("TZ", "America/New_York");
  for (const Case& entry : cases) {
    const std::string tzid = entry.tzid;
    auto loaded = load(std::string(oddZone) +
                       eventText("dst", "DTSTART;TZID=" + tzid + ":20250317T090000\nDTEND;TZID=" + tzid +
                                            ":20250317T093000\nRRULE:FREQ=WEEKLY;COUNT=4\n"));
    auto occurrences = expandMerged(loaded->series, utc(2025, 3, 1), utc(2025, 5, 1), 10);
    EXPECT_EQ(texts(starts(occurrences)), entry.expected) << tzid;
    for (const Occurrence& occurrence : occurrences) {
      EXPECT_EQ(occurrence.end.timeIntervalSince(occurrence.start), 1800.0) << tzid;
    }
    // Started in the middle: the skip ahead lands on the same times.
    auto later = expandMerged(loaded->series, utc(2025, 3, 30), utc(2025, 5, 1), 10);
    // The range from 30 March drops the occurrences of the 17th and the 24th, so the rest must
    // equal the expected list from its third entry on.
    EXPECT_EQ(texts(starts(later)), std::vector<std::string>(entry.expected.begin() + 2, entry.expected.end()))
        << tzid;
  }
}

TEST_F(RecurrenceTest, AnotherProgramsZonePlacesGapsAndFoldsAsTheDatabaseZoneDoes) {
  // Daily at a time the spring change skips and at one the autumn change
  // repeats: New York by its name and as another program's VTIMEZONE.
  struct Case {
    // Row one: 02:30 on 8 March is 07:30Z; on the 9th that time is skipped and becomes 03:30
    // daylight time, again 07:30Z; on the 10th 02:30 is 06:30Z. One moved instance must not drag
    // the following ones along. Row two: on 2 November 01:30 comes twice and the first, 05:30Z, is
    // used; on the 3rd it is 06:30Z.
    const char* start;
    std::vector<std::string> expected;
  } cases[] = {
      {"20250308T023000", {"20250308T073000Z", "20250309T073000Z", "20250310T063000Z"}},
      {"20251101T013000", {"20251101T053000Z", "20251102T053000Z", "20251103T063000Z"}},
  };
  for (const Case& entry : cases) {
    for (const std::string tzid : {"America/New_York", "Eastern Standard Time"}) {
      auto loaded = load(std::string(easternZone) +
                         eventText("dst", "DTSTART;TZID=" + tzid + ":" + entry.start + "\nRRULE:FREQ=DAILY;COUNT=3\n"));
      auto occurrences = expandMerged(loaded->series, utc(2025, 1, 1), utc(2026, 1, 1), 10);
      EXPECT_EQ(texts(starts(occurrences)), entry.expected) << tzid << " " << entry.start;
    }
  }
}

TEST_F(RecurrenceTest, SkippingAheadMatchesWalkingFromTheStart) {
  // Each rule expanded over a late window equals the same window cut out of
  // the expansion from DTSTART.
  struct Case {
    // The rows pair frequencies with intervals, BY parts, COUNT and UNTIL, as each changes how far
    // expansion may jump. A jump must keep the phase of the interval: with INTERVAL=2 and weekly
    // steps, landing in the wrong week would list the off weeks. With COUNT, the instances jumped
    // over must still be counted.
    const char* lines;
    Date from;
    Date to;
  } cases[] = {
      {"DTSTART;TZID=Europe/Berlin:20190101T100000\nRRULE:FREQ=WEEKLY;INTERVAL=2;BYDAY=WE,FR\n", utc(2024, 6, 3),
       utc(2024, 9, 1)},
      {"DTSTART:20170131T100000Z\nRRULE:FREQ=MONTHLY;INTERVAL=12;BYMONTHDAY=31\n", utc(2020, 2, 1),
       utc(2026, 2, 1)},
      {"DTSTART;TZID=Europe/Berlin:20210301T142000\nRRULE:FREQ=HOURLY;INTERVAL=5\n", utc(2021, 3, 27, 10),
       utc(2021, 4, 2)},
      {"DTSTART:20250101T000013Z\nRRULE:FREQ=MINUTELY;INTERVAL=7\n", utc(2025, 1, 20, 3, 3), utc(2025, 1, 21)},
      {"DTSTART:20200101T101010Z\nRRULE:FREQ=SECONDLY;INTERVAL=13\n", utc(2020, 1, 2, 0, 0, 1),
       utc(2020, 1, 2, 0, 30)},
      {"DTSTART;VALUE=DATE:20200101\nRRULE:FREQ=DAILY;INTERVAL=3\n", utc(2023, 5, 5), utc(2023, 8, 1)},
      {"DTSTART:20200106T090000Z\nRRULE:FREQ=MONTHLY;BYDAY=MO,TU;BYSETPOS=-1\n", utc(2023, 5, 5), utc(2024, 2, 1)},
      {"DTSTART:20000227T090000Z\nRRULE:FREQ=YEARLY;BYMONTH=2;BYDAY=-1SU\n", utc(2020, 1, 1), utc(2029, 1, 1)},
      {"DTSTART:20200109T090000Z\nRRULE:FREQ=MONTHLY;BYDAY=2TH;COUNT=30\n", utc(2021, 5, 5), utc(2025, 1, 1)},
      {"DTSTART:20200106T090000Z\nRRULE:FREQ=WEEKLY;COUNT=20;BYDAY=MO,WE\n", utc(2020, 2, 1), utc(2021, 1, 1)},
      {"DTSTART:20200106T090000Z\nRRULE:FREQ=DAILY;COUNT=500;INTERVAL=2\n", utc(2022, 1, 1), utc(2023, 1, 1)},
      {"DTSTART;TZID=Europe/Berlin:20200101T090000\nRRULE:FREQ=DAILY;UNTIL=20200301T080000Z\n", utc(2020, 2, 20),
       utc(2020, 4, 1)},
      {"DTSTART;TZID=Europe/Berlin:20200101T090000\nRRULE:FREQ=DAILY;INTERVAL=2;BYHOUR=9,17;BYMINUTE=0,30\n",
       utc(2023, 3, 20), utc(2023, 4, 10)},
      {"DTSTART:20200107T080000Z\nRRULE:FREQ=WEEKLY;INTERVAL=3;BYDAY=TU;BYHOUR=8,20\n", utc(2023, 3, 20),
       utc(2023, 6, 10)},
      {"DTSTART:20200131T080000Z\nRRULE:FREQ=MONTHLY;INTERVAL=5;BYDAY=-1FR\n", utc(2023, 3, 20), utc(2026, 6, 10)},
      {"DTSTART:20200511T080000Z\nRRULE:FREQ=YEARLY;INTERVAL=2;BYWEEKNO=20;BYDAY=MO\n", utc(2023, 3, 20),
       utc(2029, 6, 10)},
      {"DTSTART:20200229T080000Z\nRRULE:FREQ=YEARLY\n", utc(2023, 3, 20), utc(2029, 6, 10)},
      // Counted rules whose range starts after days of expanded instances.
      {"DTSTART:20200101T101010Z\nRRULE:FREQ=MINUTELY;INTERVAL=7;BYHOUR=9,10,23;BYDAY=MO,FR;COUNT=3000\n",
       utc(2020, 12, 1), utc(2021, 3, 1)},
      {"DTSTART:20200101T000000Z\nRRULE:FREQ=SECONDLY;INTERVAL=13;BYMINUTE=0,1;BYHOUR=12;COUNT=2000\n",
       utc(2020, 7, 1), utc(2020, 9, 1)},
      {"DTSTART:20200101T000000Z\nRRULE:FREQ=HOURLY;INTERVAL=5;BYMONTHDAY=1,-1;COUNT=100\n", utc(2020, 8, 1),
       utc(2021, 2, 1)},
      {"DTSTART:20200101T090000Z\nRRULE:FREQ=DAILY;BYHOUR=9,17;COUNT=700\n", utc(2020, 11, 1), utc(2021, 2, 1)},
  };
  for (const Case& entry : cases) {
    auto loaded = load(eventText("rule", entry.lines));
    auto whole = expandMerged(loaded->series, Date::distantPast(), entry.to, 200000);
    std::vector<Date> expected;
    for (const Occurrence& occurrence : whole) {
      // Cutting by start alone is enough because no instance here runs across the start of its
      // window. The timed events have no length. The all-day one falls on each third day from 1
      // January 2020, and 5 May 2023 is 1220 days later, which leaves a remainder of 2.
      if (occurrence.start >= entry.from) expected.push_back(occurrence.start);
    }
    auto window = expandMerged(loaded->series, entry.from, entry.to, 200000);
    // Without this, a row whose window holds nothing would pass by comparing two empty lists.
    EXPECT_FALSE(expected.empty()) << entry.lines;
    EXPECT_EQ(texts(starts(window)), texts(expected)) << entry.lines;
  }
}

TEST_F(RecurrenceTest, ShortFrequenciesKeepTheirRhythmThroughTheirFilters) {
  // Secondly, minutely and hourly rules are DTSTART plus whole intervals,
  // filtered by their BY parts (negative days count from the end), with
  // DTSTART the first instance. (libical's own iterator breaks the rhythm
  // here: it jumps to the next allowed hour or minute and steps from there.)
  struct Case {
    // For INTERVAL=17, noon is second 43200 and the next multiple of 17 is 43214, hence 12:00:14
    // as sample 1; sample 0 is DTSTART, which is listed although the hour filter excludes it. The
    // next noon, second 129600, is followed by 129608, hence 12:00:08. COUNT counts DTSTART and
    // the instances that pass the filters, not each step: the 90-minute rule with COUNT=5 reaches
    // into the second day.
    const char* rule;
    Date end;
    std::size_t count;
    std::vector<std::pair<std::size_t, std::string>> samples;
  } cases[] = {
      {"FREQ=SECONDLY;INTERVAL=17;BYMINUTE=0;BYHOUR=12", utc(2025, 1, 4), 12,
       {{0, "20250101T000000Z"}, {1, "20250101T120014Z"}, {4, "20250102T120008Z"}, {11, "20250103T120053Z"}}},
      {"FREQ=HOURLY;INTERVAL=5;BYMONTHDAY=1,-1", utc(2025, 3, 2), 24,
       {{5, "20250131T000000Z"}, {10, "20250201T010000Z"}, {15, "20250228T030000Z"}, {23, "20250301T190000Z"}}},
      {"FREQ=HOURLY;UNTIL=20250103T050000Z;BYHOUR=5,6", utc(2025, 2, 1), 6,
       {{1, "20250101T050000Z"}, {2, "20250101T060000Z"}, {5, "20250103T050000Z"}}},
      {"FREQ=MINUTELY;INTERVAL=90;COUNT=5;BYHOUR=1,2,3", utc(2025, 2, 1), 5,
       {{1, "20250101T013000Z"}, {2, "20250101T030000Z"}, {3, "20250102T013000Z"}, {4, "20250102T030000Z"}}},
      {"FREQ=HOURLY;INTERVAL=3;BYYEARDAY=60,-1;BYMONTH=3,12", utc(2026, 1, 1), 17,
       {{1, "20250301T000000Z"}, {8, "20250301T210000Z"}, {9, "20251231T000000Z"}, {16, "20251231T210000Z"}}},
      {"FREQ=MINUTELY;INTERVAL=13;BYHOUR=9,17;BYDAY=MO,TH", utc(2025, 1, 7), 17,
       {{1, "20250102T090900Z"}, {5, "20250102T171000Z"}, {9, "20250106T090800Z"}}},
  };
  for (const Case& entry : cases) {
    auto loaded = load(eventText("short", std::string("DTSTART:20250101T000000Z\nRRULE:") + entry.rule + "\n"));
    auto occurrences = expandMerged(loaded->series, utc(2025, 1, 1), entry.end, 100000);
    ASSERT_EQ(occurrences.size(), entry.count) << entry.rule << ": " << ::testing::PrintToString(texts(starts(occurrences)));
    for (const auto& [index, expected] : entry.samples) EXPECT_EQ(text(occurrences[index].start), expected) << entry.rule;
    // A window late in the range lists the same times.
    const std::vector<Date> all = starts(occurrences);
    // Starting the second query exactly on a listed instance also checks that the start of the
    // range is inclusive.
    const std::vector<Date> secondHalf(all.begin() + static_cast<std::ptrdiff_t>(entry.count / 2), all.end());
    auto later = expandMerged(loaded->series, secondHalf.front(), entry.end, 100000);
    EXPECT_EQ(texts(starts(later)), texts(secondHalf)) << entry.rule;
  }
}

TEST_F(RecurrenceTest, HostileSeriesEndQuickly) {
  // Every second since 1970, with and without the largest count, and rules
  // whose BY parts match rarely or never: each query ends with its limit or
  // its bounded work, never hangs.
  struct Case {
    // The limit is 5, so six entries mean the list was cut. With INTERVAL=7 the last minute of
    // Sunday 7 December holds :01, :08, :15, :22, :29 and :36. No February has a 30th, and a
    // single hour has no second instance for BYSETPOS=2. 32767 weeks are about 628 years, so the
    // next instance after 1970 lies far past the range.
    const char* rule;
    std::size_t expected;
    Date first;
    Date last;
  } cases[] = {
      {"RRULE:FREQ=SECONDLY\n", 6, utc(2025, 6, 1), utc(2025, 6, 1, 0, 0, 5)},
      {"RRULE:FREQ=SECONDLY;COUNT=2147483647\n", 6, utc(2025, 6, 1), utc(2025, 6, 1, 0, 0, 5)},
      {"RRULE:FREQ=SECONDLY;BYMONTH=12\n", 6, utc(2025, 12, 1), utc(2025, 12, 1, 0, 0, 5)},
      {"RRULE:FREQ=SECONDLY;INTERVAL=7;BYMONTH=12;BYDAY=SU;BYHOUR=23;BYMINUTE=59\n", 6,
       utc(2025, 12, 7, 23, 59, 1), utc(2025, 12, 7, 23, 59, 36)},
      // Once a day, counted in seconds from 1970.
      {"RRULE:FREQ=SECONDLY;BYHOUR=9;BYMINUTE=0;BYSECOND=0;COUNT=1000000\n", 6, utc(2025, 6, 1, 9),
       utc(2025, 6, 6, 9)},
      {"RRULE:FREQ=MINUTELY;BYMONTH=2;BYMONTHDAY=30;COUNT=5\n", 0, Date(), Date()},
      {"RRULE:FREQ=HOURLY;BYMONTHDAY=-1;BYHOUR=12;BYSETPOS=2\n", 0, Date(), Date()},
      {"RRULE:FREQ=DAILY;BYMONTH=2;BYMONTHDAY=30\n", 0, Date(), Date()},
      {"RRULE:FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30;COUNT=2147483647\n", 0, Date(), Date()},
      {"RRULE:FREQ=WEEKLY;INTERVAL=32767\n", 0, Date(), Date()},
  };
  for (const Case& entry : cases) {
    auto loaded = load(eventText("hostile", std::string("DTSTART:19700101T000000Z\n") + entry.rule));
    auto occurrences = expandMerged(loaded->series, utc(2025, 6, 1), utc(2029, 6, 1), 5);
    ASSERT_EQ(occurrences.size(), entry.expected) << entry.rule;
    // Rows that expect nothing carry default dates as fillers, and front and back of an empty list
    // must not be touched.
    if (entry.expected) {
      EXPECT_EQ(text(occurrences.front().start), text(entry.first)) << entry.rule;
      EXPECT_EQ(text(occurrences.back().start), text(entry.last)) << entry.rule;
    }
  }
  // The largest count still ends: the last second it reaches.
  auto counted = load(eventText("counted", "DTSTART:19700101T000000Z\nRRULE:FREQ=SECONDLY;COUNT=2147483647\n"));
  // Instance 1 is second 0 of 1970, so instance 2147483647 is second 2147483646, which is 03:14:06
  // on 19 January 2038. The range starts right there and holds just that one.
  EXPECT_EQ(expandMerged(counted->series, utc(2038, 1, 19, 3, 14, 6), utc(2038, 1, 20), 5).size(), 1u);
}

TEST_F(RecurrenceTest, ACountHoldsAfterALongRunOfExpandedInstances) {
  // Hundreds of thousands of instances before the range, each day expanded
  // by BY parts: the count still ends the series at its last instance, in a
  // first query and in later ones (which go on from what the first counted).
  struct Case {
    // 250000 hourly instances are 10416 full days and 16 more, so the last is at 15:00 on the day
    // 10416 days after 1 January 2000, 8 July 2028. Four a minute-filtered hour make 96 a day;
    // 300000 of them fill exactly 3125 days and end at 23:45.
    const char* lines;
    Date last;
    std::size_t inLastHours;  // instances in the two hours up to the last
  } cases[] = {
      {"DTSTART:20000101T000000Z\nRRULE:FREQ=DAILY;COUNT=250000;BYHOUR=0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,"
       "18,19,20,21,22,23\n",
       utc(2028, 7, 8, 15), 2},
      {"DTSTART:20200101T000000Z\nRRULE:FREQ=MINUTELY;COUNT=300000;BYMINUTE=0,15,30,45\n", utc(2028, 7, 21, 23, 45), 8},
  };
  for (const Case& entry : cases) {
    auto loaded = load(eventText("counted", entry.lines));
    // The same series object is queried again, so the second pass also covers any counting state
    // kept from the first. Each pass asks past the end, then at the end, then years before it, so
    // going back must work as well.
    for (int pass = 0; pass < 2; ++pass) {
      auto after = expandMerged(loaded->series, entry.last.addingTimeInterval(1), utc(2030, 1, 1), 5);
      EXPECT_TRUE(after.empty()) << entry.lines << " pass " << pass << ": " << ::testing::PrintToString(texts(starts(after)));
      // 7199 seconds back leaves out the instance exactly two hours earlier: for the hourly rule
      // the window opens at 13:00:01 and holds 14:00 and 15:00.
      auto end = expandMerged(loaded->series, entry.last.addingTimeInterval(-7199), utc(2030, 1, 1), 100);
      ASSERT_EQ(end.size(), entry.inLastHours) << entry.lines << " pass " << pass;
      EXPECT_EQ(text(end.back().start), text(entry.last)) << entry.lines;
      auto inside = expandMerged(loaded->series, utc(2024, 3, 1), utc(2024, 3, 2), 1000);
      // Half the two-hour figure is the number of instances per hour, so a full day has 24 hourly
      // or 96 quarter-hourly ones.
      EXPECT_EQ(inside.size(), 24u * (entry.inLastHours / 2)) << entry.lines;
    }
  }

  // A count not used up by the first ranges: later ranges, before and
  // after them, go on from what was counted and list what a walk from
  // DTSTART lists.
  auto open = load(eventText("open", "DTSTART:20000101T090000Z\nRRULE:FREQ=DAILY;COUNT=30000;BYHOUR=9,17\n"));
  // Two instances a day make 30000 in 15000 days, which ends the series on 24 January 2041. The
  // range up to 2042 therefore holds the whole count, and the limit of 40000 does not cut it.
  const auto whole = starts(expandMerged(open->series, Date::distantPast(), utc(2042, 1, 1), 40000));
  ASSERT_EQ(whole.size(), 30000u);
  // The order matters: forward, far forward, back to the first range, then a range in between, and
  // last one in which the count runs out. Sorting these would no longer test queries that go back
  // behind what was already counted.
  const std::pair<Date, Date> ranges[] = {{utc(2010, 6, 1), utc(2010, 7, 1)}, {utc(2030, 1, 1), utc(2030, 2, 1)},
                                          {utc(2010, 6, 1), utc(2010, 7, 1)}, {utc(2015, 3, 3), utc(2015, 3, 9)},
                                          {utc(2041, 1, 1), utc(2041, 3, 1)}};
  for (const auto& [from, to] : ranges) {
    std::vector<Date> expected;
    for (Date start : whole) {
      // Half open, as expansion treats its range: an instance exactly at the end is left out.
      if (start >= from && start < to) expected.push_back(start);
    }
    EXPECT_EQ(texts(starts(expandMerged(open->series, from, to, 1000))), texts(expected)) << text(from);
  }
}

TEST_F(RecurrenceTest, OtherProgramsOddComponentsNeverBreakTheList) {
  struct Case {
    // A rule that cannot be used, such as interval 0 or one without a frequency, leaves the event
    // with its DTSTART alone instead of dropping it. A dated EXDATE removes that day's timed
    // instance, a dated UNTIL still includes its day, and a floating UNTIL is read in the series'
    // zone: 10:00 in Berlin on 2 March keeps the instance at 09:00Z.
    const char* name;
    const char* lines;
    std::vector<std::string> expected;
  } cases[] = {
      {"interval 0", "DTSTART:20250301T100000Z\nRRULE:FREQ=DAILY;INTERVAL=0\n", {"20250301T100000Z"}},
      {"interval past libical", "DTSTART:20250301T100000Z\nRRULE:FREQ=DAILY;INTERVAL=99999\n",
       {"20250301T100000Z"}},
      {"no frequency", "DTSTART:20250301T100000Z\nRRULE:COUNT=3\n", {"20250301T100000Z"}},
      {"garbage rule", "DTSTART:20250301T100000Z\nRRULE:this is no rule\n", {"20250301T100000Z"}},
      {"end before start", "DTSTART:20250301T100000Z\nDTEND:20250301T090000Z\nRRULE:FREQ=DAILY;COUNT=2\n",
       {"20250301T100000Z", "20250302T100000Z"}},
      {"negative duration", "DTSTART:20250301T100000Z\nDURATION:-PT1H\n", {"20250301T100000Z"}},
      {"garbage exdate", "DTSTART:20250301T100000Z\nRRULE:FREQ=DAILY;COUNT=2\nEXDATE:notadate\n",
       {"20250301T100000Z", "20250302T100000Z"}},
      {"period rdate", "DTSTART:20250301T100000Z\nRDATE;VALUE=PERIOD:20250305T120000Z/PT2H\n",
       {"20250301T100000Z", "20250305T120000Z"}},
      {"date exdate on timed series", "DTSTART:20250301T100000Z\nRRULE:FREQ=DAILY;COUNT=3\nEXDATE;VALUE=DATE:20250302\n",
       {"20250301T100000Z", "20250303T100000Z"}},
      {"until as a date on a timed series", "DTSTART:20250301T100000Z\nRRULE:FREQ=DAILY;UNTIL=20250302\n",
       {"20250301T100000Z", "20250302T100000Z"}},
      {"floating until on a zoned series",
       "DTSTART;TZID=Europe/Berlin:20250301T100000\nRRULE:FREQ=DAILY;UNTIL=20250302T100000\n",
       {"20250301T090000Z", "20250302T090000Z"}},
  };
  for (const Case& entry : cases) {
    auto loaded = load(eventText("odd", entry.lines));
    auto occurrences = expandMerged(loaded->series, utc(2025, 1, 1), utc(2026, 1, 1), 100);
    EXPECT_EQ(texts(starts(occurrences)), entry.expected) << entry.name;
  }
  // An instance without its master, and a second master of one UID.
  auto orphan = load(eventText("o", "RECURRENCE-ID:20250305T100000Z\nDTSTART:20250305T110000Z\n") +
                     eventText("two", "DTSTART:20250301T100000Z\n") + eventText("two", "DTSTART:20250302T100000Z\n"));
  auto occurrences = expandMerged(orphan->series, utc(2025, 1, 1), utc(2026, 1, 1), 100);
  // Two masters of one UID count as one series with one of them in use, and the lone instance is
  // listed by itself, which makes two occurrences.
  ASSERT_EQ(occurrences.size(), 2u);
  EXPECT_EQ(occurrences[0].series->uid, "two");
  EXPECT_TRUE(occurrences[1].detached);
  // With no master there is nowhere to write an EXDATE, so excluding the lone instance consists of
  // removing its component.
  EXPECT_EQ(excludeOccurrence(orphan->named("o"), utc(2025, 3, 5, 10)).remove,
            (std::vector<ComponentRemoval>{{"o", "20250305T100000Z"}}));
}

// --- Changes -----------------------------------------------------------------

TEST_F(RecurrenceTest, ThisEventExcludesOrDetachesOneOccurrence) {
  auto loaded = load(eventText("s", "DTSTART;TZID=Europe/Berlin:20250303T090000\nRRULE:FREQ=DAILY;COUNT=5\n") +
                     eventText("s", "RECURRENCE-ID;TZID=Europe/Berlin:20250304T090000\n"
                                    "DTSTART;TZID=Europe/Berlin:20250304T120000\n") +
                     eventText("single", "DTSTART:20250303T090000Z\n"));
  const Series& series = loaded->named("s");
  // The slot is named by its original time, 08:00Z or 09:00 in Berlin, although this occurrence
  // was moved to noon. Excluding it takes two changes: an EXDATE on the master, and removal of the
  // detached component, which would otherwise still be listed.
  auto excluded = excludeOccurrence(series, utc(2025, 3, 4, 8));
  ASSERT_EQ(excluded.modify.size(), 1u);
  EXPECT_NE(componentText(excluded.modify[0].get()).find("EXDATE;TZID=Europe/Berlin:20250304T090000"),
            std::string::npos);
  EXPECT_EQ(excluded.remove, (std::vector<ComponentRemoval>{{"s", "20250304T090000"}}));
  // The change is handed over, so excluded must not be used after this. The loaded series stays as
  // it was, which lets the detach step below start from the same state.
  auto after = apply(*loaded, std::move(excluded));
  EXPECT_EQ(expandMerged(std::vector<const Series*>{&after->named("s")}, utc(2025, 3, 1), utc(2025, 4, 1), 10).size(), 0u + 4);

  // An event that does not repeat has no other occurrence to keep, so excluding its only one
  // removes the whole event; the empty recurrenceId stands for that.
  auto single = excludeOccurrence(loaded->named("single"), utc(2025, 3, 3, 9));
  EXPECT_EQ(single.remove, (std::vector<ComponentRemoval>{{"single", ""}}));

  // Detaching the 5th: the changed copy becomes its instance.
  ICalComponentPtr changed = cloneComponent(series.master.get());
  // The copy still has the master's UID and RRULE and differs only in its start. detachOccurrence
  // is expected to strip the rule and add the RECURRENCE-ID, without which the copy would be taken
  // for a second master.
  setTimeProperty(changed.get(), ICAL_DTSTART_PROPERTY, utc(2025, 3, 7, 15),
                  TimeAnchor::zone(*platform::TimeZone::fromIdentifier("Europe/Berlin")));
  auto detached = detachOccurrence(series, utc(2025, 3, 7, 8), std::move(changed));
  ASSERT_EQ(detached.modify.size(), 1u);
  const std::string written = componentText(detached.modify[0].get());
  EXPECT_NE(written.find("RECURRENCE-ID;TZID=Europe/Berlin:20250307T090000"), std::string::npos);
  EXPECT_EQ(written.find("RRULE"), std::string::npos);
  auto moved = apply(*loaded, std::move(detached));
  EXPECT_EQ(texts(starts(expandMerged(std::vector<const Series*>{&moved->named("s")}, utc(2025, 3, 1), utc(2025, 4, 1), 10))),
            (std::vector<std::string>{"20250303T080000Z", "20250304T110000Z", "20250305T080000Z",
                                      "20250306T080000Z", "20250307T150000Z"}));
}

TEST_F(RecurrenceTest, FutureEventsSplitTheSeries) {
  struct Case {
    // For "count", 3, 4 and 5 March stay and 7 of 10 move on. For "until", the old rule ends one
    // second before the split, 08:00Z becoming 07:59:59Z. For "all-day", 23:00Z on 5 March is
    // Berlin's 6 March, so the old rule ends on the date before, the 5th. For "week start", 3 and
    // 5 March stay and 4 of 6 go on, with the days written Monday first.
    const char* name;
    const char* master;
    Date splitAt;
    const char* oldRule;  // the old master's rule after the split
    const char* newRule;  // the new master's rule
  } cases[] = {
      {"count", "DTSTART:20250303T090000Z\nDTEND:20250303T100000Z\nRRULE:FREQ=DAILY;COUNT=10\n", utc(2025, 3, 6, 9),
       "RRULE:FREQ=DAILY;COUNT=3", "RRULE:FREQ=DAILY;COUNT=7"},
      {"count-by-day",
       "DTSTART:20250303T090000Z\nDTEND:20250303T100000Z\nRRULE:FREQ=WEEKLY;COUNT=10;BYDAY=MO,WE\n",
       utc(2025, 3, 12, 9), "RRULE:FREQ=WEEKLY;COUNT=3;BYDAY=MO,WE", "RRULE:FREQ=WEEKLY;COUNT=7;BYDAY=MO,WE"},
      {"until", "DTSTART;TZID=Europe/Berlin:20250303T090000\nRRULE:FREQ=DAILY;UNTIL=20250312T080000Z\n",
       utc(2025, 3, 6, 8), "RRULE:FREQ=DAILY;UNTIL=20250306T075959Z", "RRULE:FREQ=DAILY;UNTIL=20250312T080000Z"},
      {"all-day", "DTSTART;VALUE=DATE:20250303\nRRULE:FREQ=DAILY\n", utc(2025, 3, 5, 23),
       "RRULE:FREQ=DAILY;UNTIL=20250305", "RRULE:FREQ=DAILY"},
      // Split at an added date after the rule ended: the rule's own end stays.
      {"ended", "DTSTART:20250303T090000Z\nRRULE:FREQ=DAILY;UNTIL=20250305T090000Z\nRDATE:20250310T090000Z\n",
       utc(2025, 3, 10, 9), "RRULE:FREQ=DAILY;UNTIL=20250305T090000Z", "RRULE:FREQ=DAILY;UNTIL=20250305T090000Z"},
      {"week start", "DTSTART:20250303T090000Z\nRRULE:FREQ=WEEKLY;BYDAY=WE,MO;WKST=MO;COUNT=6\n", utc(2025, 3, 10, 9),
       "RRULE:FREQ=WEEKLY;COUNT=2;BYDAY=MO,WE", "RRULE:FREQ=WEEKLY;COUNT=4;BYDAY=MO,WE"},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.name);
    const std::string uid = "s";
    auto loaded = load(eventText(uid, entry.master));
    const Series& series = loaded->series.at(0);
    // Taken before the split as the reference: both resulting series together have to reproduce
    // this list.
    const auto before = expandMerged(loaded->series, utc(2025, 3, 1), utc(2025, 4, 1), 100);
    auto changed = cloneComponent(series.master.get());
    // The empty resolver suffices because these starts are in UTC, plain dates or a database zone.
    // The new times must use the same anchor, or an all-day series would continue as a timed one.
    const TimeAnchor anchor = readTime(series.master.get(), ICAL_DTSTART_PROPERTY, {})->anchor;
    setTimeProperty(changed.get(), ICAL_DTSTART_PROPERTY, entry.splitAt, anchor);
    // The copied DTEND still belongs to the first occurrence and would lie before the new start,
    // so it moves along. The rows with a DTEND all last one hour, hence 3600.
    if (icalcomponent_get_first_property(changed.get(), ICAL_DTEND_PROPERTY)) {
      setTimeProperty(changed.get(), ICAL_DTEND_PROPERTY, entry.splitAt.addingTimeInterval(3600), anchor);
    }
    // As the store writes it: the rules through the event's own model.
    setRulesOfComponent(changed.get(), rulesOfComponent(series.master.get(), {}), anchor);
    auto change = splitSeries(series, entry.splitAt, std::move(changed), "s-new");
    EXPECT_EQ(change.createdUid, "s-new");
    ASSERT_EQ(change.create.size(), 1u);
    ASSERT_EQ(change.modify.size(), 1u);
    EXPECT_NE(componentText(change.modify[0].get()).find(entry.oldRule), std::string::npos)
        << componentText(change.modify[0].get());
    EXPECT_NE(componentText(change.create[0].get()).find(entry.newRule), std::string::npos)
        << componentText(change.create[0].get());
    // Together the two series list what the one did.
    auto after = apply(*loaded, std::move(change));
    EXPECT_EQ(after->series.size(), 2u);
    auto occurrences = expandMerged(after->series, utc(2025, 3, 1), utc(2025, 4, 1), 100);
    // The all-day rule has no end, so the comparison is bounded to March; the same range was used
    // for the list taken before.
    EXPECT_EQ(texts(starts(occurrences)), texts(starts(before)));
  }
}

TEST_F(RecurrenceTest, FutureEventsCarryLaterInstancesAndDatesToTheNewSeries) {
  // The rule covers 3 to 12 March, with the 4th and 9th excluded, the 5th and 8th detached and the
  // 20th added. The split on the 7th thus finds an exclusion and a detached instance on both
  // sides, and an added date only on the later one.
  auto loaded = load(eventText("s", "DTSTART:20250303T090000Z\nDURATION:PT1H\nRRULE:FREQ=DAILY;COUNT=10\n"
                                    "EXDATE:20250304T090000Z\nEXDATE:20250309T090000Z\nRDATE:20250320T090000Z\n") +
                     eventText("s", "RECURRENCE-ID:20250305T090000Z\nDTSTART:20250305T130000Z\n") +
                     eventText("s", "RECURRENCE-ID:20250308T090000Z\nDTSTART:20250308T130000Z\n"));
  const Series& series = loaded->named("s");
  // From the 7th, moved one hour later.
  auto changed = cloneComponent(series.master.get());
  // The start moves from 09:00 to 10:00, while the split below is still given the old slot. The
  // difference between the two is the shift that has to be applied to everything carried over.
  setTimeProperty(changed.get(), ICAL_DTSTART_PROPERTY, utc(2025, 3, 7, 10), TimeAnchor::utc());
  auto change = splitSeries(series, utc(2025, 3, 7, 9), std::move(changed), "s2");
  ASSERT_EQ(change.create.size(), 2u);  // the new master, then the moved instance
  EXPECT_EQ(std::string(icalcomponent_get_uid(change.create[1].get())), "s2");
  // The later instance cannot be edited in place, because its UID changes: it is created under
  // "s2" and removed from "s". The one on the 5th, before the split, is not touched.
  EXPECT_EQ(change.remove, (std::vector<ComponentRemoval>{{"s", "20250308T090000Z"}}));
  const std::string newMaster = componentText(change.create[0].get());
  // Exclusions and added dates must shift with the series. An EXDATE left at 09:00 would match no
  // instance at 10:00, and the excluded 9th would come back.
  EXPECT_NE(newMaster.find("EXDATE:20250309T100000Z"), std::string::npos) << newMaster;
  EXPECT_NE(newMaster.find("RDATE:20250320T100000Z"), std::string::npos) << newMaster;
  // Of the ten counted instances, 3 to 6 March stay and 7 to 12 March move on, so the counts are 4
  // and 6. Excluded and detached days are included in both.
  EXPECT_NE(newMaster.find("COUNT=6"), std::string::npos) << newMaster;
  const std::string oldMaster = componentText(change.modify[0].get());
  EXPECT_EQ(oldMaster.find("20250309"), std::string::npos) << oldMaster;
  EXPECT_EQ(oldMaster.find("RDATE"), std::string::npos) << oldMaster;
  EXPECT_NE(oldMaster.find("COUNT=4"), std::string::npos) << oldMaster;
  auto after = apply(*loaded, std::move(change));
  // The instance of the 8th keeps its own 13:00 start, and no 10:00 entry appears beside it, so
  // its RECURRENCE-ID followed the shift. Had it kept the 09:00 slot, both would be listed.
  EXPECT_EQ(texts(starts(expandMerged(after->series, utc(2025, 3, 1), utc(2025, 4, 1), 100))),
            (std::vector<std::string>{"20250303T090000Z", "20250305T130000Z", "20250306T090000Z",
                                      "20250307T100000Z", "20250308T130000Z", "20250310T100000Z",
                                      "20250311T100000Z", "20250312T100000Z", "20250320T100000Z"}));

  // Ending the series there instead drops them all.
  auto ended = apply(*loaded, endSeriesBefore(series, utc(2025, 3, 7, 9)));
  EXPECT_EQ(texts(starts(expandMerged(ended->series, utc(2025, 3, 1), utc(2025, 4, 1), 100))),
            (std::vector<std::string>{"20250303T090000Z", "20250305T130000Z", "20250306T090000Z"}));

  // Without a new identifier the split makes one.
  auto named = splitSeries(series, utc(2025, 3, 7, 9), cloneComponent(series.master.get()), "");
  EXPECT_FALSE(named.createdUid.empty());
  EXPECT_NE(named.createdUid, "s");
  EXPECT_EQ(std::string(icalcomponent_get_uid(named.create.at(0).get())), named.createdUid);
  // Reusing the old identifier is refused: both halves would share a UID and be grouped into one
  // series again.
  EXPECT_THROW(splitSeries(series, utc(2025, 3, 7, 9), cloneComponent(series.master.get()), "s"), platform::Error);

  // From the first occurrence both reach the whole series.
  EXPECT_EQ(endSeriesBefore(series, utc(2025, 3, 3, 9)).remove, (std::vector<ComponentRemoval>{{"s", ""}}));
  // With nothing before the split there is no old half to keep, so the change edits the existing
  // master, ignores the offered identifier and leaves createdUid empty.
  auto whole = splitSeries(series, utc(2025, 3, 3, 9), cloneComponent(series.master.get()), "unused");
  EXPECT_TRUE(whole.create.empty());
  EXPECT_EQ(whole.createdUid, "");
  ASSERT_EQ(whole.modify.size(), 1u);
  EXPECT_EQ(std::string(icalcomponent_get_uid(whole.modify[0].get())), "s");
  // The copy's start was not moved, so the exclusion stays at 09:00.
  EXPECT_NE(componentText(whole.modify[0].get()).find("EXDATE:20250309T090000Z"), std::string::npos);
}

// --- Rules -------------------------------------------------------------------

TEST_F(RecurrenceTest, RulesRoundTripThroughLibical) {
  RecurrenceRule rule;
  // The numbers follow the model's own scale, as the text below shows: 2 is written as MONTHLY and
  // weekdays count from Sunday as 1, so {6, -1} becomes -1FR. A week number of 0 means no
  // position, so {2, 0} is plain MO.
  rule.frequency = 2;
  rule.interval = 3;
  rule.firstDayOfWeek = 1;
  rule.daysOfTheWeek = {{2, 0}, {6, -1}, {4, 2}};
  rule.monthsOfTheYear = std::vector<std::int64_t>{1, 6, 12};
  rule.setPositions = std::vector<std::int64_t>{-1};
  rule.daysOfTheMonth = std::vector<std::int64_t>{-31, 31};
  // An end holds either a date or a count: here the date is unset and the count is 10. The
  // date-bound rule below does the reverse, with a count of 0.
  rule.end = RecurrenceEnd{std::nullopt, 10};
  icalrecurrencetype recurrence = icalRecurrenceFromRule(rule, TimeAnchor::utc());
  char* written = icalrecurrencetype_as_string_r(&recurrence);
  EXPECT_STREQ(written, "FREQ=MONTHLY;COUNT=10;INTERVAL=3;BYDAY=MO,-1FR,2WE;BYMONTHDAY=-31,31;BYMONTH=1,6,12;"
                        "BYSETPOS=-1;WKST=SU");
  std::free(written);
  EXPECT_EQ(ruleFromICalRecurrence(recurrence, TimeAnchor::utc()), rule);

  RecurrenceRule yearly;
  yearly.frequency = 3;
  yearly.daysOfTheYear = std::vector<std::int64_t>{1, -1};
  yearly.weeksOfTheYear = std::vector<std::int64_t>{20, -53};
  // 22:00Z on 9 May is midnight of 10 May in Berlin. The same instant therefore becomes the date
  // 20260510 for an all-day series and stays 20260509T220000Z for a timed one, and both must read
  // back as the same rule.
  yearly.end = RecurrenceEnd{utc(2026, 5, 9, 22), 0};
  // An all-day series ends on a date (Berlin's 10 May), a timed one at a UTC instant.
  icalrecurrencetype allDay = icalRecurrenceFromRule(yearly, TimeAnchor::date());
  EXPECT_STREQ(icaltime_as_ical_string(allDay.until), "20260510");
  EXPECT_EQ(ruleFromICalRecurrence(allDay, TimeAnchor::date()), yearly);
  icalrecurrencetype timed = icalRecurrenceFromRule(yearly, TimeAnchor::floating());
  EXPECT_STREQ(icaltime_as_ical_string(timed.until), "20260509T220000Z");
  EXPECT_EQ(ruleFromICalRecurrence(timed, TimeAnchor::floating()), yearly);

  // Another program's shorter frequencies read as daily.
  auto loaded = load(eventText("x", "DTSTART:20250101T000000Z\nRRULE:FREQ=HOURLY;INTERVAL=4;WKST=MO\n"));
  auto rules = rulesOfComponent(loaded->series[0].master.get(), {});
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].frequency, 0);
  EXPECT_EQ(rules[0].interval, 4);
  EXPECT_EQ(rules[0].firstDayOfWeek, 0);
}

TEST_F(RecurrenceTest, RulesBeyondLibicalsLimitsFailNamingTheValue) {
  auto withEnd = [](RecurrenceEnd end) {
    RecurrenceRule rule;
    rule.end = end;
    return rule;
  };
  // Builds count different weekday and week pairs. The weekday cycles through 1 to 7 and the week
  // advances each seven entries, through 1 to 53 and then -1 to -53; index 371 is the first with
  // week -1. That gives 742 distinct pairs, so duplicates cannot lower the number being tested.
  auto weekdays = [](std::int64_t count) {
    RecurrenceRule rule;
    rule.frequency = 2;
    for (std::int64_t index = 0; index < count; ++index) {
      const std::int64_t week = index / 7 % 106;
      rule.daysOfTheWeek.push_back({index % 7 + 1, week < 53 ? week + 1 : 52 - week});
    }
    return rule;
  };
  RecurrenceRule interval;
  interval.interval = 32768;
  RecurrenceRule hugeInterval;
  hugeInterval.interval = INT64_MAX;
  RecurrenceRule monthDays;
  monthDays.daysOfTheMonth = std::vector<std::int64_t>{};
  for (int day = 1; day <= 31; ++day) {
    // Each day and its negative are separate values, which makes 62 distinct ones, past the 32
    // that fit.
    monthDays.daysOfTheMonth->push_back(day);
    monthDays.daysOfTheMonth->push_back(-day);
  }
  RecurrenceRule badDay;
  badDay.daysOfTheWeek = {{8, 0}};
  RecurrenceRule zeroDay;
  zeroDay.daysOfTheWeek = {{0, 0}};
  RecurrenceRule badWeek;
  badWeek.frequency = 2;
  badWeek.daysOfTheWeek = {{2, 54}};

  struct Case {
    // The values sit just past a limit or far beyond it, so both the comparison and the number in
    // the message must work in 64 bits; 2147483648 narrowed to an int first would turn negative.
    // Two days after the last second of 9999 falls in year 10000, outside the four-digit years a
    // date can be written with.
    const char* name;
    RecurrenceRule rule;
    const char* description;
  } cases[] = {
      {"interval", interval, "The recurrence interval 32768 is larger than 32767."},
      {"huge interval", hugeInterval, "The recurrence interval 9223372036854775807 is larger than 32767."},
      {"count", withEnd({std::nullopt, 2147483648}), "The recurrence count 2147483648 is larger than 2147483647."},
      {"huge count", withEnd({std::nullopt, INT64_MAX}),
       "The recurrence count 9223372036854775807 is larger than 2147483647."},
      {"month days", monthDays, "The recurrence names 62 distinct day of the month values; at most 32 are possible."},
      {"weekdays", weekdays(400), "The recurrence names 400 distinct day of the week values; at most 386 are possible."},
      {"year 10000", withEnd({utc(9999, 12, 31, 23, 59, 59).addingTimeInterval(86400 * 2), 0}),
       "The recurrence end date's year 10000 is outside 1-9999."},
      {"weekday 8", badDay, "Recurrence weekday or week number is invalid."},
      {"weekday 0", zeroDay, "Recurrence weekday or week number is invalid."},
      {"week 54", badWeek, "Recurrence weekday or week number is invalid."},
  };
  for (const Case& entry : cases) {
    try {
      // The result is dropped on purpose, since the call has to throw. The line after it is
      // reached only when it did not, and records the failure without ending the loop.
      icalRecurrenceFromRule(entry.rule, TimeAnchor::utc());
      ADD_FAILURE() << entry.name << " did not fail";
    } catch (const platform::Error& error) {
      EXPECT_EQ(error.localizedDescription(), entry.description) << entry.name;
      EXPECT_EQ(error.domain(), recurrenceErrorDomain) << entry.name;
    }
  }
  // At the limits they hold.
  RecurrenceRule largest;
  largest.interval = 32767;
  largest.end = RecurrenceEnd{std::nullopt, INT_MAX};
  const icalrecurrencetype held = icalRecurrenceFromRule(largest, TimeAnchor::utc());
  EXPECT_EQ(held.interval, 32767);
  EXPECT_EQ(held.count, INT_MAX);
  // Fills the weekday array to its last slot, so no room is left for an end marker and the final
  // entry must still be stored.
  const icalrecurrencetype full = icalRecurrenceFromRule(weekdays(ICAL_BY_DAY_SIZE), TimeAnchor::utc());
  const RecurrenceDayOfWeek last = weekdays(ICAL_BY_DAY_SIZE).daysOfTheWeek.back();
  // libical packs weekday and position into one number, so the slot is decoded before comparing.
  // With 386 entries the last index is 385, which the helper turns into weekday 1 and week -3, so
  // a negative position is covered too.
  EXPECT_EQ(icalrecurrencetype_day_day_of_week(full.by_day[ICAL_BY_DAY_SIZE - 1]), last.dayOfWeek);
  EXPECT_EQ(icalrecurrencetype_day_position(full.by_day[ICAL_BY_DAY_SIZE - 1]), last.weekNumber);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform::eventkit
