// The event store over the in-memory component store: what the calendar
// service cannot show in a test (every type of source, read-only calendars
// with events, failing saves), and the mapping of VEVENTs written by other
// programs.

#include <gtest/gtest.h>

#include <thread>

#include "CalendarSources.hpp"
#include "EventMapping.hpp"
#include "Platform/EventKit/ComponentStoreTesting.hpp"
#include "Platform/EventKit/EventStore.hpp"
#include "Platform/Values/Error.hpp"
#include "TovelTesting/DateTesting.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "StoreErrorTesting.hpp"
#include "TovelTesting/ICalendarTesting.hpp"

namespace platform::eventkit {
namespace TOVEL_UNITY_ID {

using platform::testing::utc;
using platform::eventkit::storetesting::storeErrorOf;

// Callers end each property line with CRLF themselves. The UID they give becomes the part of the
// event identifier after the slash.
std::string vevent(const std::string& body) { return platform::testing::icalendarObject("VEVENT", body); }

class EventStoreMemoryTest : public ::testing::Test {
 protected:
  // Fixes the system zone, since floating times and all-day dates are resolved in it: New York is
  // five hours behind UTC in winter and four in summer. store_ is constructed before this runs, so
  // it can meet memory_ only by looking up the installed component store when it is used.
  void SetUp() override {
    environment_.set("TZ", "America/New_York");
    memory_ = std::make_shared<InMemoryComponentStore>();
    installComponentStore(memory_);
  }
  // The installed store is global to the process, so it is taken out again before the next test.
  void TearDown() override { installComponentStore(std::shared_ptr<ComponentStore>()); }

  Event storedOnly(const std::string& calendar) {
    auto objects = memory_->objects(calendar);
    EXPECT_EQ(objects.size(), 1u);
    auto page = store_.events(utc(1990, 1, 1), utc(1993, 1, 1), std::nullopt, 10);
    return page.events.empty() ? Event{} : page.events.front();
  }

  platform::testing::ScopedEnvironment environment_;
  std::shared_ptr<InMemoryComponentStore> memory_;
  EventStore store_;
};

// Follows one event through three views: the identifiers that the save fills into the caller's
// object, the iCalendar text in the backend, and the event read back from that text.
TEST_F(EventStoreMemoryTest, ATimedEventIsWrittenWithItsOwnPropertiesAndReadBackEqual) {
  Event event = store_.newEvent();
  event.calendar = store_.defaultCalendarForNewEvents();
  ASSERT_TRUE(event.calendar);
  event.title = "Planning, part 1; room B";
  // Paris is one hour ahead of UTC in March, so 09:05 UTC must be written as local time 100500
  // with TZID=Europe/Paris.
  event.startDate = utc(2025, 3, 4, 9, 5, 0);
  event.endDate = utc(2025, 3, 4, 10, 0, 0);
  event.timeZone = platform::TimeZone::fromIdentifier("Europe/Paris");
  event.location = "Room B";
  event.structuredLocation = StructuredLocation{"Office", GeoLocation{48.85, 2.35}, 120};
  event.notes = "Bring the\nnumbers";
  event.url = platform::URL::fromString("https://example.org/plan?a=1");
  // TRANSP can say only opaque or transparent, so tentative is written as TRANSP:OPAQUE plus
  // X-TOVEL-AVAILABILITY:TENTATIVE; reading it back as tentative depends on the second property.
  event.availability = eventAvailabilityTentative;
  Alarm relative;
  // Offsets are seconds from the start, negative before it: -900 is written as TRIGGER:-PT15M.
  relative.relativeOffset = -900;
  Alarm absolute;
  absolute.absoluteDate = utc(2025, 3, 3, 18, 0, 0);
  // Together with the structured location this makes an alarm for arriving at a place; 1 is
  // written as X-TOVEL-PROXIMITY:ENTER.
  absolute.proximity = 1;
  absolute.structuredLocation = StructuredLocation{"Home", GeoLocation{-33.5, 151.25}, 50};
  Alarm email;
  email.type = 3;
  email.relativeOffset = -3600;
  email.emailAddress = "me@example.org";
  event.alarms = {relative, absolute, email};
  store_.saveEvent(event, Span::thisEvent, true);

  ASSERT_TRUE(event.eventIdentifier);
  ASSERT_TRUE(event.calendarItemExternalIdentifier);
  // An event identifier is the calendar's identifier, a slash and the UID. Lookups depend on this
  // form, and it changes when an event moves to another calendar.
  EXPECT_EQ(*event.eventIdentifier, "system-calendar/" + *event.calendarItemExternalIdentifier);
  EXPECT_EQ(event.calendarItemIdentifier, *event.eventIdentifier);

  const auto objects = memory_->objects("system-calendar");
  ASSERT_EQ(objects.size(), 1u);
  const std::string& text = objects.front();
  // Each piece is searched for on its own, so the order of properties is left open. CREATED and
  // LAST-MODIFIED are checked by name alone because their values depend on when the test runs.
  for (const char* expected :
       {"DTSTART;TZID=Europe/Paris:20250304T100500", "DTEND;TZID=Europe/Paris:20250304T110000",
        "SUMMARY:Planning\\, part 1\\; room B", "LOCATION:Room B", "GEO:", "X-TOVEL-LOCATION-TITLE:Office",
        "X-TOVEL-LOCATION-RADIUS:120", "DESCRIPTION:Bring the\\nnumbers", "URL:https://example.org/plan?a=1",
        "TRANSP:OPAQUE", "X-TOVEL-AVAILABILITY:TENTATIVE", "TRIGGER:-PT15M", "TRIGGER;VALUE=DATE-TIME:20250303T180000Z",
        "X-TOVEL-PROXIMITY:ENTER", "ACTION:EMAIL", "ATTENDEE:mailto:me@example.org", "CREATED:", "LAST-MODIFIED:"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
  // The text refers to the zone by TZID, so the save must also have put the zone's definition into
  // the calendar.
  EXPECT_TRUE(memory_->componentStore()->timezone(EntityType::event, "system-calendar", "Europe/Paris"));

  auto found = store_.eventWithIdentifier(*event.eventIdentifier);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->title, event.title);
  EXPECT_EQ(found->startDate, event.startDate);
  EXPECT_EQ(found->endDate, event.endDate);
  ASSERT_TRUE(found->timeZone);
  EXPECT_EQ(found->timeZone->identifier(), "Europe/Paris");
  EXPECT_EQ(found->location, event.location);
  EXPECT_EQ(found->structuredLocation, event.structuredLocation);
  EXPECT_EQ(found->notes, event.notes);
  EXPECT_EQ(found->url->absoluteString(), "https://example.org/plan?a=1");
  EXPECT_EQ(found->availability, eventAvailabilityTentative);
  EXPECT_EQ(found->alarms, event.alarms);
  // For an event that does not repeat, the occurrence date is simply its start.
  EXPECT_EQ(found->occurrenceDate, event.startDate);
  EXPECT_FALSE(found->isDetached);
  EXPECT_TRUE(found->creationDate);
  EXPECT_EQ(found->calendar->calendarIdentifier, "system-calendar");

  // A changed copy saves over the stored one; what the model does not hold stays.
  memory_->addObject("system-calendar", vevent("UID:" + *event.calendarItemExternalIdentifier +
                                               "\r\nDTSTART:20250304T090500Z\r\nX-OTHER-APP:kept\r\n"));
  // The object added above reuses the UID, so the identifier now finds an event with X-OTHER-APP,
  // a property that Event has no field for. Saving must therefore edit the stored component rather
  // than write a new one from the model.
  auto copy = *store_.eventWithIdentifier(*event.eventIdentifier);
  copy.title = "Renamed";
  copy.availability = eventAvailabilityFree;
  store_.saveEvent(copy, Span::thisEvent, true);
  const std::string changed = memory_->objects("system-calendar").front();
  EXPECT_NE(changed.find("X-OTHER-APP:kept"), std::string::npos);
  // Free is fully expressed by TRANSP:TRANSPARENT, so no X-TOVEL-AVAILABILITY goes beside it.
  EXPECT_NE(changed.find("TRANSP:TRANSPARENT"), std::string::npos);
  EXPECT_EQ(changed.find("X-TOVEL-AVAILABILITY"), std::string::npos);
  EXPECT_EQ(store_.eventWithIdentifier(*event.eventIdentifier)->title, "Renamed");
}

TEST_F(EventStoreMemoryTest, AllDayEventsAreDatesWithAnExclusiveEndAndFloatingEventsFollowTheSystemZone) {
  Event allDay = store_.newEvent();
  allDay.calendar = store_.defaultCalendarForNewEvents();
  allDay.title = "Holiday";
  allDay.isAllDay = true;
  allDay.startDate = utc(2025, 5, 1, 4);             // midnight in New York
  // The model ends an all-day event on its last second, here 23:59:59 on 1 May in New York.
  // iCalendar's DTEND is exclusive, so the save writes the following day, 20250502, and the read
  // takes the second off again.
  allDay.endDate = utc(2025, 5, 2, 4).addingTimeInterval(-1);
  store_.saveEvent(allDay, Span::thisEvent, true);
  std::string text = memory_->objects("system-calendar").front();
  EXPECT_NE(text.find("DTSTART;VALUE=DATE:20250501"), std::string::npos) << text;
  EXPECT_NE(text.find("DTEND;VALUE=DATE:20250502"), std::string::npos) << text;
  auto read = store_.eventWithIdentifier(*allDay.eventIdentifier);
  EXPECT_TRUE(read->isAllDay);
  // A date belongs to no zone, so none is reported even though the dates were computed in New
  // York's.
  EXPECT_FALSE(read->timeZone);
  EXPECT_EQ(read->startDate, allDay.startDate);
  EXPECT_EQ(read->endDate, allDay.endDate);

  // The same dates read in another zone start at that zone's midnight.
  environment_.set("TZ", "Asia/Tokyo");
  read = store_.eventWithIdentifier(*allDay.eventIdentifier);
  // Midnight on 1 May in Tokyo, nine hours ahead of UTC, is 15:00 UTC on 30 April.
  EXPECT_EQ(read->startDate, utc(2025, 4, 30, 15));
  // The floating event below counts on New York again.
  environment_.set("TZ", "America/New_York");
  // This copy still carries dates computed for Tokyo, so the removal has to find the object by its
  // identity and not by its start.
  store_.removeEvent(*read, Span::thisEvent, true);
  EXPECT_TRUE(memory_->objects("system-calendar").empty());

  Event floating = store_.newEvent();
  floating.calendar = store_.defaultCalendarForNewEvents();
  floating.startDate = utc(2025, 1, 10, 14);  // 09:00 in New York
  floating.endDate = utc(2025, 1, 10, 15);
  store_.saveEvent(floating, Span::thisEvent, true);
  text = memory_->objects("system-calendar").front();
  // The colon right after DTSTART rules out a TZID, and the CRLF right after the time rules out a
  // trailing Z: the time is written as floating.
  EXPECT_NE(text.find("DTSTART:20250110T090000\r\n"), std::string::npos) << text;
  EXPECT_FALSE(store_.eventWithIdentifier(*floating.eventIdentifier)->timeZone);
}

TEST_F(EventStoreMemoryTest, OtherProgramsEventsReadWithTheirTimesZonesAndParticipants) {
  memory_->addMailIdentity("identity-1", "Me@Example.ORG");
  InMemoryComponentStore::CalendarOptions options;
  // A calendar's own address also stands for the user: the attendee with this address is expected
  // to be the current user, though no mail identity has it.
  options.emailAddress = "work-calendar@example.org";
  memory_->addCalendar("work", "local-stub", "Work", "local", options);
  // A zone known only by this definition. Its fixed offset of +3 hours turns 10:00 into 07:00 UTC,
  // while the event reports no time zone because the name is not one the platform knows.
  const std::string customZone =
      "BEGIN:VTIMEZONE\r\nTZID:Custom Standard Time\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\n"
      "TZOFFSETFROM:+0300\r\nTZOFFSETTO:+0300\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
  memory_->componentStore()->addTimezone(EntityType::event, "work", customZone);

  // An empty zone is expected for floating times, for dates, and for a TZID that matches no
  // platform zone.
  struct Case {
    std::string body;
    Date start, end;
    std::optional<std::string> zone;
  };
  // Without a zone, or with an unknown one, 10:00 is taken in the system zone and becomes 15:00
  // UTC. A prefix before Europe/Berlin is dropped. A timed event without an end has zero length,
  // while a bare date lasts the whole day, from 05:00 UTC to one second before 05:00 the next day.
  const Case cases[] = {
      {"DTSTART:20200301T100000Z\r\nDTEND:20200301T110000Z\r\n", utc(2020, 3, 1, 10), utc(2020, 3, 1, 11), "UTC"},
      {"DTSTART:20200301T100000\r\nDURATION:PT90M\r\n", utc(2020, 3, 1, 15), utc(2020, 3, 1, 16, 30), std::nullopt},
      {"DTSTART;TZID=/freeassociation.sourceforge.net/Europe/Berlin:20200301T100000\r\n", utc(2020, 3, 1, 9),
       utc(2020, 3, 1, 9), "Europe/Berlin"},
      {"DTSTART;TZID=Custom Standard Time:20200301T100000\r\nDTEND;TZID=Custom Standard Time:20200301T120000\r\n",
       utc(2020, 3, 1, 7), utc(2020, 3, 1, 9), std::nullopt},
      {"DTSTART;TZID=Nowhere/Unknown:20200301T100000\r\n", utc(2020, 3, 1, 15), utc(2020, 3, 1, 15), std::nullopt},
      {"DTSTART;VALUE=DATE:20200302\r\n", utc(2020, 3, 2, 5), utc(2020, 3, 3, 5).addingTimeInterval(-1),
       std::nullopt},
  };
  int index = 0;
  for (const auto& entry : cases) {
    memory_->addObject("work", vevent("UID:case-" + std::to_string(index++) + "\r\n" + entry.body));
  }
  // Events whose start is absent or unreadable are left out of the listing without failing it; the
  // size check below would count them otherwise.
  memory_->addObject("work", vevent("UID:no-start\r\nSUMMARY:Never listed\r\n"));
  memory_->addObject("work", vevent("UID:bad-start\r\nDTSTART:tomorrow\r\n"));

  auto page = store_.events(utc(2020, 1, 1), utc(2020, 12, 31), std::nullopt, 100);
  ASSERT_EQ(page.events.size(), std::size(cases));
  for (const auto& event : page.events) {
    // Skips the five characters of "case-" to get the index. The page's order is the store's, not
    // that of the cases, so each event has to name its own case.
    const int caseIndex = std::stoi(event.calendarItemExternalIdentifier->substr(5));
    const Case& expected = cases[caseIndex];
    SCOPED_TRACE(expected.body);
    EXPECT_EQ(event.startDate, expected.start);
    EXPECT_EQ(event.endDate, expected.end);
    // For the UTC case both sides use the event's own identifier, so its spelling is left open;
    // the other cases must match exactly, including having no zone.
    EXPECT_EQ(event.timeZone ? std::optional(event.timeZone->identifier()) : std::nullopt,
              expected.zone && *expected.zone == "UTC" ? event.timeZone->identifier() : expected.zone);
    EXPECT_EQ(event.calendarItemIdentifier, "work/" + *event.calendarItemExternalIdentifier);
  }

  memory_->addObject(
      "work", vevent("UID:meeting\r\nDTSTART:20210301T100000Z\r\nTRANSP:TRANSPARENT\r\nSTATUS:CANCELLED\r\n"
                     "ORGANIZER;CN=Boss:mailto:boss@example.org\r\n"
                     "ATTENDEE;CN=Me;PARTSTAT=ACCEPTED;ROLE=CHAIR;CUTYPE=INDIVIDUAL:mailto:me@example.org\r\n"
                     "ATTENDEE;PARTSTAT=NEEDS-ACTION;ROLE=OPT-PARTICIPANT;CUTYPE=ROOM:MAILTO:Work-Calendar@example.org\r\n"
                     "ATTENDEE;PARTSTAT=DECLINED;CUTYPE=GROUP:mailto:team@example.org\r\n"
                     "BEGIN:VALARM\r\nACTION:AUDIO\r\nTRIGGER;RELATED=END:-PT5M\r\nEND:VALARM\r\n"));
  auto meeting = store_.eventWithIdentifier("work/meeting");
  ASSERT_TRUE(meeting);
  EXPECT_EQ(meeting->availability, eventAvailabilityFree);
  EXPECT_EQ(meeting->status, eventStatusCanceled);
  ASSERT_TRUE(meeting->organizer);
  EXPECT_EQ(meeting->organizer->name, "Boss");
  // The organizer's address is neither a mail identity nor the calendar's address.
  EXPECT_FALSE(meeting->organizer->isCurrentUser);
  ASSERT_EQ(meeting->attendees.size(), 3u);
  // Participants keep the file's order, and their addresses stay as written, even the capital
  // MAILTO: of the second one. The role numbers are 3 for CHAIR, 2 for OPT-PARTICIPANT and 0 where
  // ROLE is absent. The last field is true for the first attendee through the mail identity and
  // for the second through the calendar's address.
  EXPECT_EQ(meeting->attendees[0], (Participant{"Me", "mailto:me@example.org", 2, 3, 1, true}));
  EXPECT_EQ(meeting->attendees[1], (Participant{std::nullopt, "MAILTO:Work-Calendar@example.org", 1, 2, 2, true}));
  EXPECT_EQ(meeting->attendees[2], (Participant{std::nullopt, "mailto:team@example.org", 3, 0, 4, false}));
  ASSERT_EQ(meeting->alarms.size(), 1u);
  EXPECT_EQ(meeting->alarms[0].type, 1);
  EXPECT_EQ(meeting->alarms[0].relativeOffset, -300);  // zero-length event: the end is the start
}

TEST_F(EventStoreMemoryTest, SourcesAndCalendarsAreTypedByTheirBackend) {
  // Sets up one source for each kind of backend, with calendars whose colours are written in
  // different forms, so types, colours and flags are all checked in one pass.
  memory_->addSource("google-account", "me@gmail.example", "google", true, true);
  InMemoryComponentStore::CalendarOptions options;
  options.color = "#3465A4";
  memory_->addCalendar("google-cal", "google-account", "Google", "caldav", options);
  memory_->addSource("ews-account", "Work mail", "ews", true, false);
  options.color = "#abc";
  memory_->addCalendar("ews-cal", "ews-account", "Exchange", "ews", options);
  memory_->addSource("webcal-stub", "On The Web", "", false);
  options.color = "rgb(255, 0, 0)";
  // The same options object serves the calendars that follow, so a flag stays as set until it is
  // changed: readOnly also holds for birthdays and is cleared before orphan.
  options.readOnly = true;
  options.writable = true;
  memory_->addCalendar("holidays", "webcal-stub", "Holidays", "webcal", options);
  memory_->addSource("contacts-stub", "Contacts", "", false);
  options.color = "Red";
  options.writable = false;
  options.removable = false;
  memory_->addCalendar("birthdays", "contacts-stub", "Birthdays & Anniversaries", "contacts", options);
  // A colour that cannot be read leaves the calendar without one; the calendar is still listed.
  options.color = "not a colour";
  // removable remains false here from the birthdays calendar, yet orphan is expected not to be
  // immutable: that flag alone does not decide it.
  options.readOnly = false;
  options.writable = true;
  // No source with this identifier is added, so the calendar must be listed with an empty source.
  memory_->addCalendar("orphan", "gone-account", "Orphan", "caldav", options);

  // Comparing whole maps also catches a source too many. local-stub is expected without being
  // added here, as it comes with the in-memory store.
  std::map<std::string, std::int64_t> sourceTypes;
  for (const auto& source : store_.sources()) {
    EXPECT_FALSE(source.isDelegate);
    sourceTypes[source.sourceIdentifier] = source.sourceType;
  }
  // webcal-stub and contacts-stub were added with an empty backend name, so their types 4 and 5
  // have to be derived from something else.
  EXPECT_EQ(sourceTypes, (std::map<std::string, std::int64_t>{{"local-stub", 0}, {"google-account", 2},
                                                              {"ews-account", 1}, {"webcal-stub", 4},
                                                              {"contacts-stub", 5}}));

  struct Expected {
    std::int64_t type;
    std::optional<std::string> color;
    bool allowsChanges, subscribed, immutable;
    std::optional<std::string> source;
  };
  // Colours come out in one form, lower case with six digits: #abc doubles each digit to #aabbcc,
  // and both rgb(255, 0, 0) and Red give #ff0000. Subscribed and immutable are separate: holidays
  // is the former and birthdays the latter, though neither allows changes.
  const std::map<std::string, Expected> expected{
      {"system-calendar", {0, std::nullopt, true, false, false, "local-stub"}},
      {"google-cal", {1, "#3465a4", true, false, false, "google-account"}},
      {"ews-cal", {2, "#aabbcc", true, false, false, "ews-account"}},
      {"holidays", {3, "#ff0000", false, true, false, "webcal-stub"}},
      {"birthdays", {4, "#ff0000", false, false, true, "contacts-stub"}},
      {"orphan", {1, std::nullopt, true, false, false, std::nullopt}},
  };
  const auto calendars = store_.calendarsForEntityType(EntityType::event);
  // The equal count, together with expected.at throwing on an unknown identifier, rules out both
  // missing and extra calendars.
  ASSERT_EQ(calendars.size(), expected.size());
  for (const auto& calendar : calendars) {
    SCOPED_TRACE(calendar.calendarIdentifier);
    const Expected& want = expected.at(calendar.calendarIdentifier);
    EXPECT_EQ(calendar.type, want.type);
    EXPECT_EQ(calendar.color ? std::optional(colorText(*calendar.color)) : std::nullopt, want.color);
    EXPECT_EQ(calendar.allowsContentModifications, want.allowsChanges);
    EXPECT_EQ(calendar.isSubscribed, want.subscribed);
    EXPECT_EQ(calendar.isImmutable, want.immutable);
    EXPECT_EQ(calendar.source ? std::optional(calendar.source->sourceIdentifier) : std::nullopt, want.source);
    EXPECT_EQ(calendar.allowedEntityTypes, entityMaskEvent);
  }
  // The identifier of the absent source is kept although the source itself is empty.
  EXPECT_EQ(store_.calendarWithIdentifier("orphan")->sourceIdentifier, "gone-account");
  // Calendars added for events do not appear as reminder lists; the one found is the in-memory
  // store's own system-task-list.
  EXPECT_EQ(store_.calendarsForEntityType(EntityType::reminder).size(), 1u);
  EXPECT_EQ(store_.calendarWithIdentifier("system-task-list")->allowedEntityTypes, entityMaskReminder);

  // The registry's default only while it takes changes.
  memory_->setDefaultCalendar(EntityType::event, "holidays");
  // holidays is read-only, so the result is empty; no other writable calendar is put in its place.
  EXPECT_FALSE(store_.defaultCalendarForNewEvents());
  memory_->setDefaultCalendar(EntityType::event, "google-cal");
  EXPECT_EQ(store_.defaultCalendarForNewEvents()->calendarIdentifier, "google-cal");
  EXPECT_EQ(store_.defaultCalendarForNewReminders()->calendarIdentifier, "system-task-list");
}

TEST(CalendarColorTest, OtherProgramsFormsReadAsSRGBAndWriteAsHex) {
  // Twelve digits hold four for each channel, and these are scaled rather than cut: ef00 is 61184,
  // divided by 257 about 238, so ee and not ef. Percentages round, 50% of 255 being 127.5 and so
  // 80 in hex. Alpha is accepted but not written, surrounding spaces are ignored, and names match
  // in any case.
  const std::pair<const char*, const char*> cases[] = {
      {"#3465a4", "#3465a4"}, {"#FFF", "#ffffff"},        {"#1234abcdef00", "#12abee"},
      {"rgb(0, 128, 255)", "#0080ff"}, {"rgba(10 20 30 / 50%)", "#0a141e"}, {"rgb(100%, 50%, 0%)", "#ff8000"},
      {" cornflowerblue ", "#6495ed"}, {"RebeccaPurple", "#663399"}};
  for (const auto& [text, hex] : cases) {
    auto color = colorFromText(text);
    ASSERT_TRUE(color) << text;
    EXPECT_EQ(colorText(*color), hex) << text;
  }
  // Wrong digit counts, digits that are not hex, missing channels, unknown names and hsl() give no
  // colour at all instead of an approximate one.
  for (const char* unreadable : {"", "#12", "#ggg", "rgb(1,2)", "bluish", "hsl(0, 100%, 50%)"}) {
    EXPECT_FALSE(colorFromText(unreadable)) << unreadable;
  }
  EXPECT_EQ(colorText(platform::Color::sRGB(0.5, 1, 0, 1)), "#80ff00");
}

TEST_F(EventStoreMemoryTest, CalendarsAreCreatedOnlyWhereTheAccountTakesThemAndThePersonalOneStays) {
  // Of the accounts added here, google-account alone has its last flag set, and it alone accepts a
  // new calendar below.
  memory_->addSource("google-account", "Google", "google", true, true);
  memory_->addSource("ews-account", "Exchange", "ews", true, false);
  memory_->addSource("webcal-stub", "On The Web", "", false);
  memory_->addCalendar("holidays", "webcal-stub", "Holidays", "webcal", {});

  Calendar local = Calendar::forEntityType(EntityType::event);
  // The spaces around the title are deliberate: the title must come back untrimmed.
  local.title = " Trips ";
  local.source = store_.sourceWithIdentifier("local-stub");
  local.color = platform::Color::sRGB(0.5, 0, 1, 1);
  store_.saveCalendar(local, true);
  // The new calendar starts without an identifier. The save fills it in, along with the source
  // identifier and the flags, so the caller's object can be saved again or removed.
  EXPECT_FALSE(local.calendarIdentifier.empty());
  EXPECT_EQ(local.title, " Trips ");
  EXPECT_EQ(colorText(*local.color), "#8000ff");
  EXPECT_EQ(local.sourceIdentifier, "local-stub");
  EXPECT_TRUE(local.allowsContentModifications);

  Calendar remote = Calendar::forEntityType(EntityType::event);
  remote.title = "Shared";
  remote.source = store_.sourceWithIdentifier("google-account");
  store_.saveCalendar(remote, true);
  EXPECT_EQ(remote.type, 1);

  for (const char* refusing : {"ews-account", "webcal-stub"}) {
    Calendar refused = Calendar::forEntityType(EntityType::event);
    refused.title = "Nope";
    refused.source = store_.sourceWithIdentifier(refusing);
    // With the source known to exist, the refusal cannot be due to a missing one.
    ASSERT_TRUE(refused.source);
    EXPECT_NE(storeErrorOf([&] { store_.saveCalendar(refused, true); }).find("cannot be created"), std::string::npos);
  }

  local.title = "Journeys";
  local.color = platform::Color::sRGB(1, 1, 1, 1);
  // The calendar now has an identifier, so this save changes the existing one instead of creating
  // a second.
  store_.saveCalendar(local, true);
  auto reread = store_.calendarWithIdentifier(local.calendarIdentifier);
  EXPECT_EQ(reread->title, "Journeys");
  EXPECT_EQ(colorText(*reread->color), "#ffffff");

  auto personal = store_.calendarWithIdentifier("system-calendar");
  // The built-in calendar refuses removal, and the message names it by its title.
  EXPECT_EQ(storeErrorOf([&] { store_.removeCalendar(*personal, true); }),
            "The calendar “Personal” cannot be removed.");
  store_.removeCalendar(local, true);
  EXPECT_FALSE(store_.calendarWithIdentifier(local.calendarIdentifier));

  // The backend's own message has to reach the caller unchanged. A scripted failure stays in force
  // until it is set to nullopt.
  memory_->setFailure(InMemoryComponentStore::Operation::removeSource, "The account is offline.");
  EXPECT_EQ(storeErrorOf([&] { store_.removeCalendar(remote, true); }), "The account is offline.");
}

TEST_F(EventStoreMemoryTest, AChangedCalendarAnswersWithWhatWasWrittenWhileTheRegistryStillEchoesTheOldState) {
  InMemoryComponentStore::CalendarOptions options;
  options.color = "#3465a4";
  memory_->addCalendar("work", "local-stub", "Work", "local", options);
  Calendar calendar = *store_.calendarWithIdentifier("work");

  // From here on, reading back from the registry gives the state before the write, as can happen
  // when a service confirms changes late.
  memory_->setRegistryLagging(true);
  calendar.title = "Office";
  calendar.color = platform::Color::sRGB(1, 0.5, 0, 1);
  store_.saveCalendar(calendar, true);
  EXPECT_EQ(calendar.calendarIdentifier, "work");
  // The caller's object must be filled from what was written: building it from the lagging
  // registry would bring back the title Work and the old colour.
  EXPECT_EQ(calendar.title, "Office");
  ASSERT_TRUE(calendar.color);
  EXPECT_EQ(colorText(*calendar.color), "#ff8000");
  EXPECT_EQ(store_.calendarWithIdentifier("work")->title, "Work");  // the echo still lags

  memory_->setRegistryLagging(false);
  auto reread = store_.calendarWithIdentifier("work");
  // The write did arrive; it shows without another save as soon as the registry catches up.
  EXPECT_EQ(reread->title, "Office");
  EXPECT_EQ(colorText(*reread->color), "#ff8000");

  // A colour left out is not written: the stored one stands.
  calendar.title = "Desk";
  calendar.color.reset();
  store_.saveCalendar(calendar, true);
  // An empty colour means no change, and the save fills the stored colour back into the caller's
  // object, which had been reset.
  EXPECT_EQ(calendar.title, "Desk");
  ASSERT_TRUE(calendar.color);
  EXPECT_EQ(colorText(*calendar.color), "#ff8000");
}

TEST_F(EventStoreMemoryTest, QueriesFilterSortAndCutToTheLimit) {
  memory_->addCalendar("second", "local-stub", "Second", "local", {});
  // Each entry sits on or near an edge of the range queried below, 1 January 09:00 to 3 January
  // 00:00 UTC.
  const struct {
    const char* calendar;
    const char* uid;
    const char* times;
  } stored[] = {
      {"system-calendar", "b", "DTSTART:20250102T100000Z\r\nDTEND:20250102T110000Z\r\n"},
      {"second", "a", "DTSTART:20250102T100000Z\r\nDTEND:20250102T103000Z\r\n"},
      {"system-calendar", "early", "DTSTART:20250101T080000Z\r\nDTEND:20250101T093000Z\r\n"},  // ends inside
      {"system-calendar", "before", "DTSTART:20250101T080000Z\r\nDTEND:20250101T090000Z\r\n"},  // ends at start
      {"system-calendar", "point", "DTSTART:20250101T090000Z\r\n"},                             // zero length at start
      {"second", "after", "DTSTART:20250103T000000Z\r\nDTEND:20250103T010000Z\r\n"},            // starts at end
  };
  for (const auto& entry : stored) {
    memory_->addObject(entry.calendar, vevent(std::string("UID:") + entry.uid + "\r\n" + entry.times));
  }
  // Lists the calendar as well as the UID, so the checks cover order and origin together.
  auto identifiers = [](const EventStore::EventsPage& page) {
    std::vector<std::string> result;
    for (const auto& event : page.events) result.push_back(event.calendarItemIdentifier);
    return result;
  };
  // Results are sorted by start across calendars: early at 08:00, then point at 09:00. Events a
  // and b both start at 10:00; a comes first although b was added before it, having both the
  // earlier end and the lower identifier.
  auto page = store_.events(utc(2025, 1, 1, 9), utc(2025, 1, 3), std::nullopt, 10);
  EXPECT_EQ(identifiers(page), (std::vector<std::string>{"system-calendar/early", "system-calendar/point",
                                                        "second/a", "system-calendar/b"}));
  EXPECT_FALSE(page.truncated);
  // Four events match, so a limit of 3 cuts one off and sets truncated. With a limit of 4 nothing
  // is lost and the flag must stay false, so a full page alone is no sign of truncation.
  page = store_.events(utc(2025, 1, 1, 9), utc(2025, 1, 3), std::nullopt, 3);
  EXPECT_EQ(page.events.size(), 3u);
  EXPECT_TRUE(page.truncated);
  page = store_.events(utc(2025, 1, 1, 9), utc(2025, 1, 3), std::nullopt, 4);
  EXPECT_FALSE(page.truncated);
  // The later end, 4 January, now takes in the event that starts on 3 January at 00:00.
  page = store_.events(utc(2025, 1, 1), utc(2025, 1, 4), std::vector{*store_.calendarWithIdentifier("second")}, 10);
  EXPECT_EQ(identifiers(page), (std::vector<std::string>{"second/a", "second/after"}));
  // An empty list asks for no calendars and finds nothing, whereas nullopt asks for all of them.
  EXPECT_TRUE(store_.events(utc(2025, 1, 1), utc(2025, 1, 4), std::vector<Calendar>{}, 10).events.empty());

  // One calendar that cannot be read leaves the others' answer, unless it was asked for.
  memory_->setFailure(InMemoryComponentStore::Operation::queryObjects, "The account is offline.");
  // The failure applies to both calendars here, so what is left of the answer is an empty page and
  // no error. Naming the calendar, as below, turns the same failure into an error.
  EXPECT_TRUE(store_.events(utc(2025, 1, 1), utc(2025, 1, 4), std::nullopt, 10).events.empty());
  EXPECT_EQ(storeErrorOf([&] {
              store_.events(utc(2025, 1, 1), utc(2025, 1, 4), std::vector{*store_.calendarWithIdentifier("second")}, 10);
            }),
            "The account is offline.");
  // Cleared first, so that the empty results below mean not found and not a failed query.
  memory_->setFailure(InMemoryComponentStore::Operation::queryObjects, std::nullopt);
  // An unknown UID, an unknown calendar and an identifier without a slash are ordinary misses: the
  // result is empty and nothing is thrown.
  EXPECT_FALSE(store_.eventWithIdentifier("second/missing"));
  EXPECT_FALSE(store_.eventWithIdentifier("no-such-calendar/a"));
  EXPECT_FALSE(store_.eventWithIdentifier("no-slash"));
}

TEST_F(EventStoreMemoryTest, ReadOnlyCalendarsListTheirEventsAndRefuseChanges) {
  InMemoryComponentStore::CalendarOptions options;
  options.readOnly = true;
  memory_->addCalendar("holidays", "local-stub", "Holidays", "webcal", options);
  memory_->addObject("holidays", vevent("UID:newyear\r\nDTSTART;VALUE=DATE:20250101\r\nSUMMARY:New Year\r\n"));
  auto event = store_.eventWithIdentifier("holidays/newyear");
  ASSERT_TRUE(event);
  // Being read-only limits changes, not reading: the event was found and carries its calendar.
  EXPECT_FALSE(event->calendar->allowsContentModifications);
  event->title = "Changed";
  EXPECT_EQ(storeErrorOf([&] { store_.saveEvent(*event, Span::thisEvent, true); }),
            "The calendar “Holidays” is read-only.");
  EXPECT_EQ(storeErrorOf([&] { store_.removeEvent(*event, Span::thisEvent, true); }),
            "The calendar “Holidays” is read-only.");
  // Moving out of it would remove it there: refused too.
  event->calendar = store_.calendarWithIdentifier("system-calendar");
  // The event's calendar field now names a writable calendar, so the check has to look at where
  // the event was read from. That is also why the message differs from the one above.
  EXPECT_EQ(storeErrorOf([&] { store_.saveEvent(*event, Span::thisEvent, true); }),
            "The event’s calendar is read-only.");
  // The refusal comes before anything is copied to the target calendar.
  EXPECT_TRUE(memory_->objects("system-calendar").empty());
  // The new title was set on the caller's copy alone; the stored event is unchanged.
  EXPECT_EQ(store_.eventWithIdentifier("holidays/newyear")->title, "New Year");
}

TEST_F(EventStoreMemoryTest, FailedSavesReportTheServiceAndMovesNeverLoseTheEvent) {
  Event event = store_.newEvent();
  event.calendar = store_.defaultCalendarForNewEvents();
  event.title = "Move me";
  event.startDate = utc(2025, 6, 1, 12);
  event.endDate = utc(2025, 6, 1, 13);
  memory_->setFailure(InMemoryComponentStore::Operation::createObjects, "The disk is full.");
  EXPECT_EQ(storeErrorOf([&] { store_.saveEvent(event, Span::thisEvent, true); }), "The disk is full.");
  // origin stays empty when the first save fails, so the same object can be saved again below as a
  // new event.
  EXPECT_FALSE(event.origin);
  memory_->setFailure(InMemoryComponentStore::Operation::createObjects, std::nullopt);
  store_.saveEvent(event, Span::thisEvent, true);
  const std::string uid = *event.calendarItemExternalIdentifier;

  memory_->addCalendar("other", "local-stub", "Other", "local", {});
  Event moving = *store_.eventWithIdentifier(event.calendarItemIdentifier);
  moving.calendar = store_.calendarWithIdentifier("other");
  // A move creates the event in the target before removing it from the source, so a failure
  // between the two steps leaves a copy too many rather than none. The scripted failure also stops
  // the attempt to take the new copy back, hence one object in each calendar.
  memory_->setFailure(InMemoryComponentStore::Operation::removeObject, "The source refused.");
  EXPECT_EQ(storeErrorOf([&] { store_.saveEvent(moving, Span::thisEvent, true); }), "The source refused.");
  EXPECT_EQ(memory_->objects("system-calendar").size(), 1u);
  EXPECT_TRUE(memory_->objects("other").size() == 1u);  // the copy could not be removed either: two, never none
  memory_->setFailure(InMemoryComponentStore::Operation::removeObject, std::nullopt);
  // Clears the leftover copy from the target, so the second attempt starts with the event in its
  // source calendar alone.
  memory_->componentStore()->removeObject(EntityType::event, "other", uid, "", ModifyScope::all);

  store_.saveEvent(moving, Span::thisEvent, true);
  EXPECT_TRUE(memory_->objects("system-calendar").empty());
  EXPECT_EQ(memory_->objects("other").size(), 1u);
  // The UID survives the move and the calendar part of the identifier changes, so identifiers kept
  // from before it no longer find the event.
  EXPECT_EQ(moving.calendarItemIdentifier, "other/" + uid);
  EXPECT_EQ(moving.calendar->calendarIdentifier, "other");
  EXPECT_EQ(moving.title, "Move me");
  EXPECT_FALSE(store_.eventWithIdentifier("system-calendar/" + uid));
}

TEST_F(EventStoreMemoryTest, ValuesACalendarCannotHoldFailTheSaveNamingThem) {
  Event event = store_.newEvent();
  event.calendar = store_.defaultCalendarForNewEvents();
  event.startDate = utc(2025, 1, 1);
  event.endDate = utc(2025, 1, 1, 1);
  // A zone that is just an offset has no name to write as a TZID, so the save fails instead of
  // choosing another zone.
  event.timeZone = platform::TimeZone::fromIdentifier("GMT+0130");
  EXPECT_EQ(storeErrorOf([&] { store_.saveEvent(event, Span::thisEvent, true); }),
            "The time zone “GMT+0130” cannot be stored in a calendar.");
  event.timeZone = std::nullopt;
  // 253402300800 is 1 January 10000 at 00:00 UTC. The extra day keeps the date in the year 10000
  // in New York too, where it is 19:00 on 1 January; without it the local year would still be
  // 9999.
  event.endDate = Date::fromTimeIntervalSince1970(253402300800.0 + 86400);  // 10000-01-02
  EXPECT_EQ(storeErrorOf([&] { store_.saveEvent(event, Span::thisEvent, true); }),
            "The event's end falls in the year 10000, outside the years 1 to 9999 that a calendar can store.");
  // The end is made valid again so that the alarm is the one value left to refuse.
  event.endDate = utc(2025, 1, 1, 1);
  Alarm far;
  // In seconds this is more than 31,000 years.
  far.relativeOffset = 1e12;
  event.alarms = {far};
  EXPECT_NE(storeErrorOf([&] { store_.saveEvent(event, Span::thisEvent, true); }).find("alarm offset"),
            std::string::npos);
  // The checks run before anything is written: three failed saves left no object behind.
  EXPECT_TRUE(memory_->objects("system-calendar").empty());
  Event noCalendar = store_.newEvent();
  // The dates are filled in so that the missing calendar is what the save reports.
  noCalendar.startDate = noCalendar.endDate = utc(2025, 1, 1);
  EXPECT_EQ(storeErrorOf([&] { store_.saveEvent(noCalendar, Span::thisEvent, true); }), "The event has no calendar.");
}

TEST_F(EventStoreMemoryTest, BirthdaysNameTheirContactInTheBookHoldingIt) {
  memory_->addSource("contacts-stub", "Contacts", "", false);
  InMemoryComponentStore::CalendarOptions options;
  options.readOnly = true;
  memory_->addCalendar("birthdays", "contacts-stub", "Birthdays", "contacts", options);
  // Records which address book holds the contact. The expected identifier is that book, a slash
  // and the contact's identifier, which is the UID without its -birthday or -anniversary ending;
  // the dashes inside pas-id-1 must survive.
  memory_->setContactBook("pas-id-1", "system-address-book");
  memory_->addObject("birthdays", vevent("UID:pas-id-1-birthday\r\nDTSTART;VALUE=DATE:19800704\r\n"));
  memory_->addObject("birthdays", vevent("UID:pas-id-1-anniversary\r\nDTSTART;VALUE=DATE:20050910\r\n"));
  // No book is recorded for this contact, so the event is still read but names no contact.
  memory_->addObject("birthdays", vevent("UID:unknown-birthday\r\nDTSTART;VALUE=DATE:19800101\r\n"));
  // The same UID in an ordinary calendar must not be taken for a birthday: the calendar's backend
  // decides, not the form of the UID.
  memory_->addObject("system-calendar", vevent("UID:pas-id-1-birthday\r\nDTSTART;VALUE=DATE:19800704\r\n"));
  EXPECT_EQ(store_.eventWithIdentifier("birthdays/pas-id-1-birthday")->birthdayContactIdentifier,
            "system-address-book/pas-id-1");
  EXPECT_EQ(store_.eventWithIdentifier("birthdays/pas-id-1-anniversary")->birthdayContactIdentifier,
            "system-address-book/pas-id-1");
  EXPECT_FALSE(store_.eventWithIdentifier("birthdays/unknown-birthday")->birthdayContactIdentifier);
  EXPECT_FALSE(store_.eventWithIdentifier("system-calendar/pas-id-1-birthday")->birthdayContactIdentifier);
}

TEST_F(EventStoreMemoryTest, ChangeHandlersHearOwnAndOtherProgramsChanges) {
  std::atomic<int> heard{0};
  store_.onChange([&] { ++heard; });
  memory_->postChange();
  // The handler has run by the time postChange returns, so the count can be checked without
  // waiting.
  EXPECT_EQ(heard.load(), 1);
  Event event = store_.newEvent();
  event.calendar = store_.defaultCalendarForNewEvents();
  event.startDate = event.endDate = utc(2025, 1, 1);
  store_.saveEvent(event, Span::thisEvent, true);
  // At least one more call is required, not exactly one, which leaves open how many changes a
  // single save announces.
  EXPECT_GE(heard.load(), 2);

  // A newly installed backend is listened to from the next call on.
  auto next = std::make_shared<InMemoryComponentStore>();
  installComponentStore(next);
  // Taken as a new baseline, since the save above fixes no exact count.
  const int before = heard.load();
  // This call is what makes store_ turn to the new backend; a change posted before it would not be
  // covered by the rule above.
  EXPECT_EQ(store_.calendarsForEntityType(EntityType::event).size(), 1u);
  next->postChange();
  memory_->postChange();
  // One more and not two: the new backend is heard, and the replaced one no longer is.
  EXPECT_EQ(heard.load(), before + 1);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform::eventkit
