// The event store over the real calendar service (Evolution Data Server in
// a private session of the test's own): events written, listed, changed
// and removed; another client of the service reading what we wrote and
// changing it; a factory killed under us; other programs' odd objects.

#include <gtest/gtest.h>
#include <libecal/libecal.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "EDSPeerClient.hpp"
#include "Platform/EventKit/ComponentStoreTesting.hpp"
#include "Platform/EvolutionData/EDSConnection.hpp"
#include "Platform/EventKit/EventStore.hpp"
#include "Platform/Values/Error.hpp"
#include "TovelTesting/DateTesting.hpp"
#include "TovelTesting/EDSSandbox.hpp"
#include "TovelTesting/Polling.hpp"

namespace platform::eventkit {
namespace TOVEL_UNITY_ID {

// The initialiser runs before main, so the sandbox environment is registered by the time the tests
// start. The variable is there only to make the call happen. Googletest takes ownership of the
// environment, so nothing here may delete it.
[[maybe_unused]] const auto* serviceSandbox =
    ::testing::AddGlobalTestEnvironment(new platform::testing::EDSSandboxEnvironment);

// Fields are read as UTC, and a bare date means midnight UTC. Tests with events in other zones
// have to convert: 9:00 here is 10:00 on a Paris clock in early March.
Date when(int year, int month, int day, int hour = 0, int minute = 0) {
  return platform::testing::utc(year, month, day, hour, minute);
}


using eventkittesting::PeerClient;

// Keeps the listing's order and its duplicates, so a comparison against a vector checks order and
// count as well as names. The prefix keeps out events a test did not make, and untitled events are
// skipped.
std::vector<std::string> titles(const std::vector<Event>& events, const std::string& prefix) {
  std::vector<std::string> result;
  for (const auto& event : events) {
    if (event.title && event.title->starts_with(prefix)) result.push_back(*event.title);
  }
  return result;
}

/// Removes every object of the default calendar.
void emptyDefaultCalendar() {
  using platform::eds::ClientKind;
  auto& service = platform::eds::Connection::shared();
  // A set, because a series and its changed occurrences are separate objects under one UID; each
  // UID is then removed once. All UIDs are collected before the first removal.
  std::set<std::string> uids;
  for (const auto& text : service.allObjects(ClientKind::calendar, "system-calendar")) {
    ICalComponent* component = i_cal_component_new_from_string(text.c_str());
    // Text that does not parse has no UID to remove by, so it is passed over and stays in the
    // calendar.
    if (component == nullptr) continue;
    // The UID string belongs to the component, so it is copied into the set before the unref below
    // frees it.
    if (const char* uid = i_cal_component_get_uid(component)) uids.insert(uid);
    g_object_unref(component);
  }
  for (const auto& uid : uids) {
    // ModifyScope::all matches the single call per UID: whatever is stored under it has to go at
    // once, as no second call follows.
    service.removeObject(ClientKind::calendar, "system-calendar", uid, "", platform::eds::ModifyScope::all);
  }
}

/// The service and its sandbox serve the whole program, so each test starts
/// with an empty default calendar: what an earlier test left there (another
/// program's every-second series fills every page) would be listed with its
/// own events.
class EventStoreServiceTest : public ::testing::Test {
 protected:
  // Fixture members are built before SetUp runs, so store_ already exists when the calendar is
  // emptied. Clearing at the start rather than the end also covers a test that stopped halfway.
  void SetUp() override {
    installComponentStore(std::shared_ptr<ComponentStore>());
    emptyDefaultCalendar();
  }

  // Builds the event but does not save it; a test adds zone, rules or alarms first and then calls
  // saveEvent. The length is in seconds, so the default is one hour.
  Event newEvent(const std::string& title, Date start, double length = 3600) {
    Event event = store_.newEvent();
    event.calendar = store_.defaultCalendarForNewEvents();
    event.title = title;
    event.startDate = start;
    event.endDate = start.addingTimeInterval(length);
    return event;
  }

  // Googletest makes a new fixture for each test, so handlers and cached state in the store do not
  // pass from one test to the next. What was saved to the service does.
  EventStore store_;
};

// Follows one event through its life. After each write the test asks the store again, by range or
// by identifier, rather than trusting the object it passed in.
TEST_F(EventStoreServiceTest, EventsAreCreatedListedChangedAndRemovedInTheService) {
  auto calendar = store_.defaultCalendarForNewEvents();
  ASSERT_TRUE(calendar);
  EXPECT_EQ(calendar->calendarIdentifier, "system-calendar");
  bool local = false;
  // One source of type 0 is enough; the other sources may be of any type.
  for (const auto& source : store_.sources()) local = local || source.sourceType == 0;
  EXPECT_TRUE(local);

  Event single = newEvent("Single: dentist", when(2030, 3, 4, 9));
  single.timeZone = platform::TimeZone::fromIdentifier("Europe/Paris");
  Alarm alarm;
  alarm.relativeOffset = -600;
  single.alarms = {alarm};
  store_.saveEvent(single, Span::thisEvent, true);
  // saveEvent writes back into its argument: the origin checked here and the identifier used below
  // are read from the same object that was saved.
  ASSERT_TRUE(single.origin);

  auto listed = store_.events(when(2030, 3, 1), when(2030, 3, 31), std::nullopt, 100).events;
  EXPECT_EQ(titles(listed, "Single:"), (std::vector<std::string>{"Single: dentist"}));
  auto read = store_.eventWithIdentifier(*single.eventIdentifier);
  ASSERT_TRUE(read);
  // The start is compared as an instant and the zone separately, so a save that kept 9:00 UTC but
  // lost Paris would still fail.
  EXPECT_EQ(read->startDate, when(2030, 3, 4, 9));
  EXPECT_EQ(read->timeZone->identifier(), "Europe/Paris");
  EXPECT_EQ(read->alarms, single.alarms);

  read->title = "Single: dentist (moved)";
  read->startDate = when(2030, 3, 5, 9);
  read->endDate = when(2030, 3, 5, 10);
  store_.saveEvent(*read, Span::thisEvent, true);
  // The window opens on 5 March, so the event is listed only if its start really moved from the
  // 4th.
  listed = store_.events(when(2030, 3, 5), when(2030, 3, 6), std::nullopt, 100).events;
  EXPECT_EQ(titles(listed, "Single:"), (std::vector<std::string>{"Single: dentist (moved)"}));

  store_.removeEvent(*read, Span::thisEvent, true);
  EXPECT_FALSE(store_.eventWithIdentifier(*single.eventIdentifier));
}

// The counts follow one series of six: the split leaves four and two, the four move to another
// calendar, one of them is removed, then the other three, and the two split off remain.
TEST_F(EventStoreServiceTest, AWeeklySeriesIsSplitMovedAndRemoved) {
  Event series = newEvent("Weekly: standup", when(2031, 1, 6, 8), 1800);
  series.timeZone = platform::TimeZone::fromIdentifier("Europe/Paris");
  RecurrenceRule weekly;
  weekly.frequency = 1;
  // The end holds a date or a count; the empty first field means the series ends by count, here
  // after six occurrences.
  weekly.end = RecurrenceEnd{std::nullopt, 6};
  series.recurrenceRules = {weekly};
  store_.saveEvent(series, Span::thisEvent, true);
  // Lists anew at each call, so every check sees the store as it is then. Six weeks from 6 January
  // end on 10 February, well inside the window.
  auto range = [&] { return store_.events(when(2031, 1, 1), when(2031, 3, 1), std::nullopt, 100).events; };
  auto occurrences = range();
  ASSERT_EQ(titles(occurrences, "Weekly:").size(), 6u);

  // With no calendar given, the range covers other events too. Keeping only this series makes the
  // index the occurrence number: weeklies[2] is the third.
  std::vector<Event> weeklies;
  for (auto& event : occurrences) {
    if (event.title->starts_with("Weekly:")) weeklies.push_back(event);
  }
  Event third = weeklies[2];
  third.title = "Weekly: standup (longer)";
  third.endDate = third.endDate->addingTimeInterval(1800);
  // Span::thisEvent on one occurrence of a series detaches it: only the third gets the new title
  // and the longer end, and its neighbours keep theirs.
  store_.saveEvent(third, Span::thisEvent, true);
  EXPECT_TRUE(third.isDetached);

  Event fifth = weeklies[4];
  fifth.title = "Weekly: retro";
  // Span::futureEvents changes the fifth and everything after it, so two occurrences become the
  // retro while the first four, with the detached third, stay as they were.
  store_.saveEvent(fifth, Span::futureEvents, true);
  EXPECT_EQ(titles(range(), "Weekly:"),
            (std::vector<std::string>{"Weekly: standup", "Weekly: standup", "Weekly: standup (longer)",
                                      "Weekly: standup", "Weekly: retro", "Weekly: retro"}));

  Calendar team = Calendar::forEntityType(EntityType::event);
  team.title = "Team";
  team.source = store_.sourceWithIdentifier("local-stub");
  store_.saveCalendar(team, true);
  // Saving fills in the calendar's identifier. That must happen before the move below, which uses
  // this object as its target and checks identifiers against it.
  ASSERT_FALSE(team.calendarIdentifier.empty());

  Event first = *store_.eventWithIdentifier(*series.eventIdentifier);
  first.calendar = team;
  // Saving the first occurrence with futureEvents and another calendar moves the whole remaining
  // series, detached third included. The retro was split off earlier and stays behind.
  store_.saveEvent(first, Span::futureEvents, true);
  EXPECT_TRUE(first.calendarItemIdentifier.starts_with(team.calendarIdentifier + "/"));
  auto inTeam = store_.events(when(2031, 1, 1), when(2031, 3, 1), std::vector{team}, 100).events;
  EXPECT_EQ(titles(inTeam, "Weekly:"), (std::vector<std::string>{"Weekly: standup", "Weekly: standup",
                                                                 "Weekly: standup (longer)", "Weekly: standup"}));
  // Four moved and two left make six again; if the move had left the old series in place, the
  // range would list ten.
  EXPECT_EQ(titles(range(), "Weekly:").size(), 6u);

  // Takes out the second occurrence alone, which leaves three of the four.
  store_.removeEvent(inTeam[1], Span::thisEvent, true);
  EXPECT_EQ(titles(store_.events(when(2031, 1, 1), when(2031, 3, 1), std::vector{team}, 100).events, "Weekly:").size(),
            3u);
  // Starting from the first occurrence, futureEvents covers all that is left of the series. inTeam
  // was listed before the previous removal, and its entries are still valid to remove by.
  store_.removeEvent(inTeam[0], Span::futureEvents, true);
  store_.removeCalendar(team, true);
  EXPECT_EQ(titles(range(), "Weekly:"), (std::vector<std::string>{"Weekly: retro", "Weekly: retro"}));
}

TEST_F(EventStoreServiceTest, AnotherClientReadsOurEventsAndItsChangeIsHeard) {
  Event event = newEvent("Peer: review", when(2032, 5, 1, 14));
  event.timeZone = platform::TimeZone::fromIdentifier("America/New_York");
  event.location = "Room 4";
  event.availability = eventAvailabilityTentative;
  event.isAllDay = false;
  store_.saveEvent(event, Span::thisEvent, true);
  // The external identifier is the object's UID in the service, which is what another client looks
  // it up by; eventIdentifier belongs to the store.
  const std::string uid = *event.calendarItemExternalIdentifier;

  PeerClient peer("system-calendar");
  const std::string text = peer.object(uid);
  // 14:00 UTC on 1 May is 10:00 in New York, hence T100000. TRANSP can only say opaque or
  // transparent, so the tentative state travels in a property of its own.
  for (const char* expected : {"SUMMARY:Peer: review", "DTSTART;TZID=America/New_York:20320501T100000",
                               "LOCATION:Room 4", "TRANSP:OPAQUE", "X-TOVEL-AVAILABILITY:TENTATIVE"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }

  // The handler stays with the store, which outlives this body: it counts
  // into what it holds itself.
  auto heard = std::make_shared<std::atomic<int>>(0);
  store_.onChange([heard] { ++*heard; });
  store_.calendarsForEntityType(EntityType::event);  // the listener is in place
  std::string changed = text;
  // 20 is the length of "SUMMARY:Peer: review"; the two must change together. If the text were
  // absent, find would return npos and replace would throw.
  changed.replace(changed.find("SUMMARY:Peer: review"), 20, "SUMMARY:Peer: reviewed");
  peer.modify(changed);
  // The change arrives through the service at a time of its own, so the test polls. One notice or
  // several are equally good.
  EXPECT_TRUE(platform::testing::eventually([&] { return heard->load() > 0; }));
  EXPECT_EQ(store_.eventWithIdentifier(*event.eventIdentifier)->title, "Peer: reviewed");
}

TEST_F(EventStoreServiceTest, ABirthdayNamesTheContactInTheAddressBookHoldingIt) {
  auto& service = platform::eds::Connection::shared();
  // The service gives the card its UID.
  const auto made = service.createContacts(
      "system-address-book", {"BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ada Birthday\r\nN:Birthday;Ada;;;\r\nBDAY:1980-03-15\r\nEND:VCARD\r\n"});
  // Stops the test before front() is called on an empty list.
  ASSERT_EQ(made.size(), 1u);
  const std::string uid = made.front();
  std::optional<Event> birthday;
  // The birthday event appears some time after the card is stored, so the range is polled. A
  // birthday of 15 March 1980 comes round each year and so falls in the March 2031 window.
  EXPECT_TRUE(platform::testing::eventually([&] {
    for (const Event& event : store_.events(when(2031, 3, 1), when(2031, 4, 1), std::nullopt, 100).events) {
      if (event.birthdayContactIdentifier) birthday = event;
    }
    return birthday.has_value();
  }));
  ASSERT_TRUE(birthday);
  EXPECT_EQ(birthday->birthdayContactIdentifier, "system-address-book/" + uid);
  // SetUp empties only the calendar, so the contact has to be removed here or its birthday would
  // show up in later tests.
  service.removeContacts("system-address-book", {uid});
}

TEST_F(EventStoreServiceTest, ACallAfterTheCalendarFactoryWasKilledReachesANewOne) {
  Event event = newEvent("Crash: survivor", when(2033, 2, 2, 10));
  store_.saveEvent(event, Span::thisEvent, true);
  // The event is saved before the kill, and the lookup right after it is not retried by the test:
  // that single call has to reach the new process and find the event stored.
  platform::testing::EDSSandboxEnvironment::sandbox().killService(platform::testing::EDSSandbox::calendarBusName);
  auto read = store_.eventWithIdentifier(*event.eventIdentifier);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->title, "Crash: survivor");
}

TEST_F(EventStoreServiceTest, OtherProgramsOddObjectsNeitherHangNorCrash) {
  PeerClient peer("system-calendar");
  // The zone is added before the event that names it, so the service can resolve the TZID when the
  // event arrives.
  peer.addTimezone(
      "BEGIN:VTIMEZONE\r\nTZID:/example.org/Odd Zone 1\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\n"
      "TZOFFSETFROM:+0530\r\nTZOFFSETTO:+0530\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n");
  EXPECT_TRUE(peer.create("BEGIN:VEVENT\r\nUID:odd-zone-event\r\nSUMMARY:Odd: zone\r\n"
                          "DTSTART;TZID=/example.org/Odd Zone 1:20340101T120000\r\n"
                          "DTEND;TZID=/example.org/Odd Zone 1:20340101T130000\r\nEND:VEVENT\r\n"));
  // The rule has no COUNT or UNTIL and starts in 1970, so some two billion occurrences precede the
  // 2034 window. An expansion that stepped through them would seem to hang.
  peer.create("BEGIN:VEVENT\r\nUID:every-second-event\r\nSUMMARY:Odd: every second\r\nDTSTART:19700101T000000Z\r\n"
              "RRULE:FREQ=SECONDLY\r\nEND:VEVENT\r\n");
  peer.create("BEGIN:VEVENT\r\nUID:no-start-event\r\nSUMMARY:Odd: no start\r\nEND:VEVENT\r\n");
  peer.create("BEGIN:VEVENT\r\nUID:unknown-zone-event\r\nSUMMARY:Odd: unknown zone\r\n"
              "DTSTART;TZID=Nowhere/Else:20340101T120000\r\nEND:VEVENT\r\n");

  auto odd = store_.eventWithIdentifier("system-calendar/odd-zone-event");
  ASSERT_TRUE(odd);
  // The zone is five and a half hours ahead of UTC, so 12:00 there is 6:30 UTC.
  EXPECT_EQ(odd->startDate, when(2034, 1, 1, 6, 30));
  // A day has 86,400 seconds and the limit is 1000, so the page must be cut and say so.
  auto page = store_.events(when(2034, 1, 1), when(2034, 1, 2), std::nullopt, 1000);
  EXPECT_TRUE(page.truncated);  // the every-second series fills the page
  // Without a start the object cannot be shown as an event, so the lookup finds nothing. An
  // unknown zone is milder: that event is still found, though the test does not say at what time.
  EXPECT_FALSE(store_.eventWithIdentifier("system-calendar/no-start-event"));
  EXPECT_TRUE(store_.eventWithIdentifier("system-calendar/unknown-zone-event"));
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform::eventkit
