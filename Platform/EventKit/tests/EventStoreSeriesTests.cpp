// Recurring events through the event store over the in-memory component
// store: listing, the two spans of changes and removals, moves, and
// failures half-way through a split.

#include <gtest/gtest.h>


#include "Platform/EventKit/ComponentStoreTesting.hpp"
#include "Platform/EventKit/EventStore.hpp"
#include "Platform/Values/Error.hpp"
#include "TovelTesting/DateTesting.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace platform::eventkit {
namespace TOVEL_UNITY_ID {

Date at(int year, int month, int day, int hour = 0, int minute = 0) {
  return platform::testing::utc(year, month, day, hour, minute);
}

// Six Mondays, from January 6 to February 10. Paris is at UTC+1 for all of them, so 09:00 there is
// the 08:00 that the expectations below show in UTC.
std::string weekly(const std::string& uid, const std::string& extra = "") {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:" + uid +
         "\r\nSUMMARY:Standup\r\nDTSTART;TZID=Europe/Paris:20250106T090000\r\n"
         "DTEND;TZID=Europe/Paris:20250106T093000\r\nRRULE:FREQ=WEEKLY;COUNT=6\r\n" +
         extra + "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

// Every test starts with the same single series in the default calendar, known as
// "system-calendar/series", and changes it from there.
class EventStoreSeriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    environment_.set("TZ", "UTC");
    memory_ = std::make_shared<InMemoryComponentStore>();
    installComponentStore(memory_);
    memory_->addObject("system-calendar", weekly("series"));
  }
  void TearDown() override { installComponentStore(std::shared_ptr<ComponentStore>()); }

  // The window reaches to March 1, beyond the month in the name, so that all six occurrences are
  // inside. Every call asks the store again, so an index into the result refers to the series as
  // it is at that moment.
  std::vector<Event> january(std::size_t limit = 100) {
    return store_.events(at(2025, 1, 1), at(2025, 3, 1), std::nullopt, limit).events;
  }
  // Turns each event into one comparable line of start, title and detached mark. Needs a start
  // date on every event; the UTC time takes 11 characters, which fits the buffer with its
  // terminator.
  static std::vector<std::string> summary(const std::vector<Event>& events) {
    std::vector<std::string> result;
    for (const auto& event : events) {
      const std::time_t start = static_cast<std::time_t>(event.startDate->timeIntervalSince1970());
      char day[16];
      std::strftime(day, sizeof day, "%m-%d %H:%M", std::gmtime(&start));
      result.push_back(std::string(day) + " " + event.title.value_or("") + (event.isDetached ? " (detached)" : ""));
    }
    return result;
  }

  platform::testing::ScopedEnvironment environment_;
  std::shared_ptr<InMemoryComponentStore> memory_;
  EventStore store_;
};

// Occurrences cannot be told apart by identifier, only by occurrenceDate, which equals the start
// as long as the occurrence has not been changed by itself.
TEST_F(EventStoreSeriesTest, OccurrencesShareTheSeriesIdentifierAndTheLookupGivesTheFirst) {
  auto events = january();
  ASSERT_EQ(events.size(), 6u);
  for (const auto& event : events) {
    EXPECT_EQ(event.calendarItemIdentifier, "system-calendar/series");
    EXPECT_EQ(event.occurrenceDate, event.startDate);
    ASSERT_EQ(event.recurrenceRules.size(), 1u);
    EXPECT_EQ(event.recurrenceRules[0].frequency, 1);
  }
  EXPECT_EQ(events[1].startDate, at(2025, 1, 13, 8));
  // Four of the six fit the limit, so the page has to say that something was left out.
  auto page = store_.events(at(2025, 1, 1), at(2025, 3, 1), std::nullopt, 4);
  EXPECT_EQ(page.events.size(), 4u);
  EXPECT_TRUE(page.truncated);
  auto first = store_.eventWithIdentifier("system-calendar/series");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->startDate, at(2025, 1, 6, 8));
}

// A change with this span turns one occurrence into a detached one, and a removal excludes it.
// Both stay inside the object of the series.
TEST_F(EventStoreSeriesTest, ThisEventDetachesOrExcludesOneOccurrence) {
  auto events = january();
  Event third = events[2];
  third.title = "Standup (moved)";
  // Start and end move together by an hour, so the meeting keeps its half hour.
  third.startDate = third.startDate->addingTimeInterval(3600);
  third.endDate = third.endDate->addingTimeInterval(3600);
  store_.saveEvent(third, Span::thisEvent, true);
  EXPECT_TRUE(third.isDetached);
  // The start is now 09:00, but the occurrence is still known by its original 08:00; that date
  // ties the detached event to its place in the series.
  EXPECT_EQ(third.occurrenceDate, at(2025, 1, 20, 8));
  EXPECT_EQ(summary(january()),
            (std::vector<std::string>{"01-06 08:00 Standup", "01-13 08:00 Standup", "01-20 09:00 Standup (moved) (detached)",
                                      "01-27 08:00 Standup", "02-03 08:00 Standup", "02-10 08:00 Standup"}));

  // January 27 goes first. It comes after January 20 in the list, so the next line's fresh query
  // still finds the detached event at index 2.
  store_.removeEvent(january()[3], Span::thisEvent, true);
  store_.removeEvent(january()[2], Span::thisEvent, true);  // the detached one
  EXPECT_EQ(summary(january()), (std::vector<std::string>{"01-06 08:00 Standup", "01-13 08:00 Standup",
                                                         "02-03 08:00 Standup", "02-10 08:00 Standup"}));
  // Neither the detached occurrence nor the two removals made an object of their own.
  EXPECT_EQ(memory_->objects("system-calendar").size(), 1u);
}

// Where the chosen occurrence stands decides what happens: from a later one the series is split in
// two, from the first one it is changed as a whole and keeps its identifier.
TEST_F(EventStoreSeriesTest, FutureEventsSplitTheSeriesAtALaterOccurrenceAndChangeAllFromTheFirst) {
  Event fourth = january()[3];
  fourth.title = "Retro";
  store_.saveEvent(fourth, Span::futureEvents, true);
  EXPECT_NE(fourth.calendarItemIdentifier, "system-calendar/series");
  // The count of six is divided, three for the old series and three for the new one; a new series
  // that kept COUNT=6 would run on past February 10 and add lines here.
  EXPECT_EQ(summary(january()),
            (std::vector<std::string>{"01-06 08:00 Standup", "01-13 08:00 Standup", "01-20 08:00 Standup",
                                      "01-27 08:00 Retro", "02-03 08:00 Retro", "02-10 08:00 Retro"}));
  EXPECT_EQ(memory_->objects("system-calendar").size(), 2u);

  // The lookup gives the first occurrence, so this save reaches the whole remaining series without
  // another split. The Retro events belong to a different object by now and keep their title.
  Event first = *store_.eventWithIdentifier("system-calendar/series");
  first.title = "Daily";
  store_.saveEvent(first, Span::futureEvents, true);
  EXPECT_EQ(first.calendarItemIdentifier, "system-calendar/series");
  EXPECT_EQ(summary(january()),
            (std::vector<std::string>{"01-06 08:00 Daily", "01-13 08:00 Daily", "01-20 08:00 Daily",
                                      "01-27 08:00 Retro", "02-03 08:00 Retro", "02-10 08:00 Retro"}));

  // Index 4 is February 3, the second Retro occurrence, so that series ends after January 27.
  store_.removeEvent(january()[4], Span::futureEvents, true);
  EXPECT_EQ(summary(january()), (std::vector<std::string>{"01-06 08:00 Daily", "01-13 08:00 Daily",
                                                         "01-20 08:00 Daily", "01-27 08:00 Retro"}));
  // Removing from the first occurrence on leaves nothing of the Daily series, while the Retro
  // event stays.
  store_.removeEvent(january()[0], Span::futureEvents, true);
  EXPECT_EQ(summary(january()), (std::vector<std::string>{"01-27 08:00 Retro"}));
}

TEST_F(EventStoreSeriesTest, ASplitThatCannotEndTheOldSeriesRemovesTheNewOne) {
  // Only changes fail; creating an object would still work. So the new series can be made while
  // the old one cannot be ended, and without cleaning up the last three meetings would exist
  // twice.
  memory_->setFailure(InMemoryComponentStore::Operation::modifyObjects, "The calendar went away.");
  Event fourth = january()[3];
  fourth.title = "Retro";
  try {
    store_.saveEvent(fourth, Span::futureEvents, true);
    FAIL() << "the split succeeded";
  } catch (const platform::Error& error) {
    EXPECT_EQ(error.localizedDescription(), "The calendar went away.");
  }
  EXPECT_EQ(memory_->objects("system-calendar").size(), 1u);
  auto events = january();
  ASSERT_EQ(events.size(), 6u);
  // The old series must still have all six occurrences and the old title, as if the split had not
  // been tried.
  for (const auto& event : events) EXPECT_EQ(event.title, "Standup");
}

TEST_F(EventStoreSeriesTest, MovesTakeTheWholeSeriesOrOneOccurrenceAlone) {
  memory_->addCalendar("work", "local-stub", "Work", "local", {});
  Event second = january()[1];
  second.calendar = store_.calendarWithIdentifier("work");
  // With this span only January 13 moves: it becomes a single event without a rule in the other
  // calendar, and the series no longer shows it. The total therefore stays at six.
  store_.saveEvent(second, Span::thisEvent, true);
  EXPECT_TRUE(second.calendarItemIdentifier.starts_with("work/"));
  EXPECT_TRUE(second.recurrenceRules.empty());
  EXPECT_EQ(second.startDate, at(2025, 1, 13, 8));
  auto events = january();
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[1].calendarItemIdentifier, second.calendarItemIdentifier);
  EXPECT_EQ(events[0].calendarItemIdentifier, "system-calendar/series");

  // Detaches February 3 before the move, to show below that a changed occurrence travels with its
  // series.
  Event fifth = events[4];
  fifth.title = "Planning";
  store_.saveEvent(fifth, Span::thisEvent, true);
  Event first = *store_.eventWithIdentifier("system-calendar/series");
  first.calendar = store_.calendarWithIdentifier("work");
  // Starting from the first occurrence, this span moves the whole object, which keeps its UID and
  // leaves the old calendar empty.
  store_.saveEvent(first, Span::futureEvents, true);
  EXPECT_EQ(first.calendarItemIdentifier, "work/series");
  EXPECT_TRUE(memory_->objects("system-calendar").empty());
  // The other calendar now holds the series and the single event moved earlier. January 13 appears
  // once: its exclusion came along with the series, or it would be listed twice.
  EXPECT_EQ(summary(store_.events(at(2025, 1, 1), at(2025, 3, 1), std::vector{*store_.calendarWithIdentifier("work")},
                                 100)
                        .events),
            (std::vector<std::string>{"01-06 08:00 Standup", "01-13 08:00 Standup", "01-20 08:00 Standup",
                                      "01-27 08:00 Standup", "02-03 08:00 Planning (detached)", "02-10 08:00 Standup"}));
  EXPECT_TRUE(memory_->componentStore()->timezone(EntityType::event, "work", "Europe/Paris"));
}

// Data from other programs may be endless, incomplete or contradictory. Listing must come to an
// end and keep to its limit, and a broken event may not spoil the others.
TEST_F(EventStoreSeriesTest, OtherProgramsRunawayAndBrokenSeriesNeitherHangNorCrash) {
  // Between 1970 and the start of the window lie 1,735,689,600 occurrences, so stepping through
  // them one by one from the beginning would take far too long.
  memory_->addObject("system-calendar",
                     "BEGIN:VEVENT\r\nUID:every-second\r\nDTSTART:19700101T000000Z\r\nRRULE:FREQ=SECONDLY\r\nEND:VEVENT\r\n");
  memory_->addCalendar("other", "local-stub", "Other", "local", {});
  memory_->addObject("other",
                     "BEGIN:VEVENT\r\nUID:odd-zone\r\nDTSTART;TZID=Mars/Olympus:20250107T100000\r\n"
                     "RRULE:FREQ=DAILY;COUNT=3\r\nEXDATE;TZID=Mars/Olympus:20250108T100000\r\nEND:VEVENT\r\n");
  memory_->addObject("system-calendar",
                     "BEGIN:VEVENT\r\nUID:no-start\r\nRRULE:FREQ=DAILY\r\nEND:VEVENT\r\n");
  memory_->addObject("system-calendar",
                     "BEGIN:VEVENT\r\nUID:bad-rule\r\nDTSTART:20250101T000000Z\r\nRRULE:FREQ=YEARLY;BYMONTH=13\r\nEND:VEVENT\r\n");
  // The series with one event per second would fill four years many times over the limit, so the
  // page stops at 1000 and reports that it is truncated.
  auto page = store_.events(at(2025, 1, 1), at(2029, 1, 1), std::nullopt, 1000);
  EXPECT_EQ(page.events.size(), 1000u);
  EXPECT_TRUE(page.truncated);
  // The rule gives 10:00 on the 7th, 8th and 9th, and the 8th is excluded. The fixture's zone is
  // UTC, so the floating 10:00 is also 10:00Z.
  auto window = store_.events(at(2025, 1, 7), at(2025, 1, 10), std::vector{*store_.calendarWithIdentifier("other")}, 10);
  ASSERT_EQ(window.events.size(), 2u);  // an unknown zone reads as floating; the EXDATE still applies
  EXPECT_EQ(window.events[0].startDate, at(2025, 1, 7, 10));
  EXPECT_EQ(window.events[1].startDate, at(2025, 1, 9, 10));
  EXPECT_TRUE(store_.eventWithIdentifier("system-calendar/every-second"));
  // Without DTSTART there is no date to give the event, so the lookup finds nothing, although the
  // object is stored.
  EXPECT_FALSE(store_.eventWithIdentifier("system-calendar/no-start"));
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform::eventkit
