/*
 * Checks the mapping between a Reminder and an iCalendar VTODO in both directions, through
 * writeReminderToTask and reminderFromTask. New tasks go through writeNew, which fills an empty
 * component and reads it back. Tasks from other programs go through StoredTask, which parses text,
 * reads a Reminder from it and lets a test write the changed Reminder into the same component.
 * Assertions look at the serialized text as well as the value read back, since a round trip alone
 * would hide a wrong but symmetrical encoding. The writer also reports time zone names through a
 * set that the caller passes in.
 */
#include "ReminderMapping.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/Values/Error.hpp"
#include "TovelTesting/DateTesting.hpp"

namespace platform::eventkit {
namespace TOVEL_UNITY_ID {

using platform::testing::utc;

// Leaves the hour, minute, second and zone unset, which is what makes the mapping store a DATE
// instead of a date-time. Nothing is checked here, so tests can also build days that do not exist,
// such as June 31st.
DateComponents dateOnly(int year, int month, int day) {
  DateComponents components;
  components.year = year;
  components.month = month;
  components.day = day;
  return components;
}

// Without a zone the result is a floating time: the same clock reading wherever it is read. Values
// pass through unchecked, so hour 24 reaches the writer as given.
DateComponents dateTime(int year, int month, int day, int hour, int minute, int second,
                        const char* zone = nullptr) {
  DateComponents components = dateOnly(year, month, day);
  components.hour = hour;
  components.minute = minute;
  components.second = second;
  if (zone) components.timeZone = platform::TimeZone::fromIdentifier(zone);
  return components;
}

/// A task as another program stores it, with the zones it carries.
struct StoredTask {
  VTimeZoneSet zones;
  ICalComponentPtr root;
  // Points into the tree that root owns, so it is valid only as long as root is and must not be
  // freed on its own.
  icalcomponent* vtodo = nullptr;

  explicit StoredTask(const std::string& body, const std::string& zonesText = "") {
    // Both texts are spliced in as they are, so each of their lines must end with a newline;
    // otherwise the following BEGIN or END would run into the last property.
    root = parseComponent("BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Other//Tasks//EN\n" + zonesText +
                          "BEGIN:VTODO\nUID:task-1\nDTSTAMP:20250101T000000Z\n" + body + "END:VTODO\nEND:VCALENDAR\n");
    // The zones must be collected before read() is called, because a TZID in the task is looked up
    // through their resolver.
    zones.addAll(root.get());
    vtodo = firstTask(root.get());
  }
  // Maps the component again on each call, so after a write it shows what was really stored.
  Reminder read() const { return reminderFromTask(vtodo, "list", zones.resolver()); }
  std::string text() const { return componentText(vtodo); }
};

/// Writes `reminder` into a new VTODO and returns its text and what reads back.
struct Written {
  std::string text;
  Reminder reminder;
  std::set<std::string> tzids;
};

// Starts from a VTODO that holds nothing but a UID. The final true marks the task as new, so the
// write supplies a creation date; the tests that edit stored tasks pass false.
Written writeNew(const Reminder& reminder) {
  ICalComponentPtr vtodo(icalcomponent_new(ICAL_VTODO_COMPONENT));
  icalcomponent_set_uid(vtodo.get(), "new-task");
  Written written;
  writeReminderToTask(reminder, vtodo.get(), written.tzids, true);
  written.text = componentText(vtodo.get());
  // The resolver is empty here, so a zone survives only if its TZID can be resolved by name alone,
  // as Europe/Paris can.
  written.reminder = reminderFromTask(vtodo.get(), "list", {});
  return written;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Unfolded lines, so that long ones can be searched whole.
std::string unfolded(std::string text) {
  // iCalendar folds a long line by inserting CRLF and one space, so three characters go at each
  // fold: "PERCENT\r\n -COMPLETE" becomes "PERCENT-COMPLETE". The loop ends because each pass
  // shortens the text.
  for (auto at = text.find("\r\n "); at != std::string::npos; at = text.find("\r\n ")) text.erase(at, 3);
  return text;
}

// Fills the model with values that are easy to damage and compares each after one write and one
// read. The text checks at the end pin the stored form that other programs will see.
TEST(ReminderMappingTest, EveryFieldRoundTrips) {
  Reminder reminder;
  // Comma and semicolon are separators in iCalendar text and must be escaped; the Greek and
  // Japanese letters take several bytes each, which folding must not corrupt.
  reminder.title = "Pay the rent, then call; Ωμέγα 日本";
  reminder.location = "Office\nsecond line";
  reminder.notes = "Bring the papers";
  reminder.url = platform::URL::fromString("https://example.org/rent?x=1");
  reminder.startDateComponents = dateTime(2025, 3, 1, 9, 30, 0, "Europe/Paris");
  // The odd five seconds show that seconds are stored and not rounded to the minute.
  reminder.dueDateComponents = dateTime(2025, 3, 7, 17, 0, 5, "Europe/Paris");
  reminder.priority = 1;
  reminder.setCompletionDate(utc(2025, 3, 6, 8, 30, 15));
  Alarm relative;
  relative.relativeOffset = -3600;
  Alarm absolute;
  absolute.absoluteDate = utc(2025, 3, 5, 12);
  absolute.type = 1;
  absolute.soundName = "bell";
  Alarm leaving;
  leaving.relativeOffset = 0;
  leaving.proximity = 2;
  leaving.structuredLocation = StructuredLocation{"Home", GeoLocation{48.85, 2.35}, 150};
  reminder.alarms = {relative, absolute, leaving};
  RecurrenceRule weekly;
  weekly.frequency = 1;
  weekly.interval = 2;
  weekly.end = RecurrenceEnd{std::nullopt, 5};
  reminder.recurrenceRules = {weekly};

  const Written written = writeNew(reminder);
  const Reminder& back = written.reminder;
  // The identifier joins the list name passed to the reader and the UID with a slash, while the
  // external identifier is the bare UID.
  EXPECT_EQ(back.calendarItemIdentifier, "list/new-task");
  EXPECT_EQ(back.calendarItemExternalIdentifier, "new-task");
  EXPECT_EQ(back.title, reminder.title);
  EXPECT_EQ(back.location, reminder.location);
  EXPECT_EQ(back.notes, reminder.notes);
  ASSERT_TRUE(back.url);
  EXPECT_EQ(back.url->absoluteString(), "https://example.org/rent?x=1");
  EXPECT_EQ(back.startDateComponents, reminder.startDateComponents);
  EXPECT_EQ(back.dueDateComponents, reminder.dueDateComponents);
  EXPECT_EQ(back.priority, 1);
  EXPECT_TRUE(back.isCompleted());
  EXPECT_EQ(back.completionDate(), utc(2025, 3, 6, 8, 30, 15));
  EXPECT_EQ(back.alarms, reminder.alarms);
  EXPECT_EQ(back.recurrenceRules, reminder.recurrenceRules);
  // The reminder above sets neither date, so both must come from the write itself.
  EXPECT_TRUE(back.creationDate);
  EXPECT_TRUE(back.lastModifiedDate);

  const std::string text = unfolded(written.text);
  // Start and due keep their wall-clock numbers beside a TZID. The completion date below is an
  // instant instead, so it is written in UTC with a Z.
  EXPECT_TRUE(contains(text, "DTSTART;TZID=Europe/Paris:20250301T093000")) << text;
  EXPECT_TRUE(contains(text, "DUE;TZID=Europe/Paris:20250307T170005")) << text;
  EXPECT_TRUE(contains(text, "PRIORITY:1")) << text;
  EXPECT_TRUE(contains(text, "COMPLETED:20250306T083015Z")) << text;
  EXPECT_TRUE(contains(text, "STATUS:COMPLETED")) << text;
  EXPECT_TRUE(contains(text, "PERCENT-COMPLETE:100")) << text;
  // Offsets in the model count from the due date, while a plain iCalendar trigger counts from the
  // start, so RELATED=END has to be written. The offset of -3600 seconds becomes -PT1H.
  EXPECT_TRUE(contains(text, "TRIGGER;RELATED=END:-PT1H")) << text;
  // The marker belongs only to a start that was copied from the due date; this reminder has a
  // start of its own.
  EXPECT_FALSE(contains(text, "X-TOVEL-START-FROM-DUE")) << text;
  // Both dates use the same zone, so the set holds it once.
  EXPECT_EQ(written.tzids, std::set<std::string>{"Europe/Paris"});
}

TEST(ReminderMappingTest, StartAndDueKeepTheirOwnNumbersAndKind) {
  struct Case {
    const char* name;
    DateComponents components;
    const char* line;
  };
  // The kind follows from the components: no time gives VALUE=DATE, no zone gives a bare time, UTC
  // gives a Z suffix without TZID, and another named zone gives TZID. Year 987 must be padded to
  // four digits, as 0987.
  const std::vector<Case> cases = {
      {"date", dateOnly(987, 2, 28), "DUE;VALUE=DATE:09870228"},
      {"floating", dateTime(2025, 6, 1, 14, 30, 0), "DUE:20250601T143000"},
      {"zone", dateTime(2025, 6, 1, 14, 30, 0, "America/New_York"), "DUE;TZID=America/New_York:20250601T143000"},
      {"utc", dateTime(2025, 6, 1, 14, 30, 0, "UTC"), "DUE:20250601T143000Z"},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.name);
    Reminder reminder;
    reminder.title = "x";
    reminder.dueDateComponents = entry.components;
    // Start equals due here without a recurrence rule, so it must come back as a real start and
    // not be taken for a copy.
    reminder.startDateComponents = entry.components;
    const Written written = writeNew(reminder);
    EXPECT_TRUE(contains(written.text, entry.line)) << written.text;
    EXPECT_EQ(written.reminder.dueDateComponents, entry.components);
    EXPECT_EQ(written.reminder.startDateComponents, entry.components);
  }

  // A date-time missing its minute and second is written with zeros; the
  // Gregorian calendar of the input is not stored.
  Reminder reminder;
  DateComponents nineOClock = dateOnly(2025, 3, 7);
  nineOClock.hour = 9;
  nineOClock.calendar = platform::Calendar(platform::Calendar::Identifier::gregorian);
  reminder.dueDateComponents = nineOClock;
  const Written written = writeNew(reminder);
  EXPECT_TRUE(contains(written.text, "DUE:20250307T090000")) << written.text;
  // The value read back differs from the input: minute and second are now 0 instead of unset, and
  // the calendar is gone. That is why it is compared with a fresh dateTime.
  EXPECT_EQ(written.reminder.dueDateComponents, dateTime(2025, 3, 7, 9, 0, 0));

  // Mixed kinds and a due date before the start are stored as given.
  Reminder mixed;
  // iCalendar wants DTSTART and DUE to be of one kind with DUE later. The mapping must still keep
  // both values as they are, without swapping or converting them.
  mixed.startDateComponents = dateTime(2025, 3, 9, 8, 0, 0, "Europe/Paris");
  mixed.dueDateComponents = dateOnly(2025, 3, 2);
  const Written backwards = writeNew(mixed);
  EXPECT_EQ(backwards.reminder.startDateComponents, mixed.startDateComponents);
  EXPECT_EQ(backwards.reminder.dueDateComponents, mixed.dueDateComponents);
}

// Each row is a task body with what should be read from it. Both custom zones are attached to
// every row, so rows that do not use them also show that they do no harm.
TEST(ReminderMappingTest, OtherProgramsTasksRead) {
  // Another program's zone, named by no database, without a location.
  const std::string oddZone =
      "BEGIN:VTIMEZONE\nTZID:W. Europe Standard Time\n"
      "BEGIN:STANDARD\nDTSTART:16011028T030000\nRRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10\n"
      "TZOFFSETFROM:+0200\nTZOFFSETTO:+0100\nEND:STANDARD\n"
      "BEGIN:DAYLIGHT\nDTSTART:16010325T020000\nRRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=3\n"
      "TZOFFSETFROM:+0100\nTZOFFSETTO:+0200\nEND:DAYLIGHT\nEND:VTIMEZONE\n"
      "BEGIN:VTIMEZONE\nTZID:Berlin Time\nX-LIC-LOCATION:Europe/Berlin\nBEGIN:STANDARD\n"
      "DTSTART:16010101T000000\nTZOFFSETFROM:+0100\nTZOFFSETTO:+0100\nEND:STANDARD\nEND:VTIMEZONE\n";
  struct Case {
    const char* name;
    std::string body;
    std::optional<DateComponents> start;
    // Taken from DUE, or worked out as DTSTART plus DURATION. Days move the calendar date and
    // hours are elapsed time: 01:30 on 30 March 2025 in Berlin plus one hour is 03:30, because the
    // clock jumps from 02:00 to 03:00. A floating 31 December 23:00 plus P1DT2H passes 1 January
    // 23:00 and ends at 01:00 on 2 January.
    std::optional<DateComponents> due;
    // STATUS:COMPLETED or a COMPLETED date is enough to make a task completed;
    // PERCENT-COMPLETE:100 alone is not.
    bool completed;
    std::optional<Date> completionDate;
  };
  // A TZID resolves to a named zone where possible, through libical's prefix or X-LIC-LOCATION. A
  // zone known only by its own rules becomes a fixed offset for the date: 7 March lies before the
  // last Sunday of March, so standard time gives GMT+0100. An unknown TZID leaves the time
  // floating.
  const std::vector<Case> cases = {
      {"floating due", "DUE:20250307T090000\n", std::nullopt, dateTime(2025, 3, 7, 9, 0, 0), false, std::nullopt},
      {"date due", "DUE;VALUE=DATE:20250307\n", std::nullopt, dateOnly(2025, 3, 7), false, std::nullopt},
      {"libical zone prefix", "DUE;TZID=/freeassociation.sourceforge.net/Europe/Berlin:20250307T090000\n",
       std::nullopt, dateTime(2025, 3, 7, 9, 0, 0, "Europe/Berlin"), false, std::nullopt},
      {"own zone", "DUE;TZID=W. Europe Standard Time:20250307T090000\n", std::nullopt,
       dateTime(2025, 3, 7, 9, 0, 0, "GMT+0100"), false, std::nullopt},
      {"own zone with a location", "DUE;TZID=Berlin Time:20250307T090000\n", std::nullopt,
       dateTime(2025, 3, 7, 9, 0, 0, "Europe/Berlin"), false, std::nullopt},
      {"unknown zone", "DUE;TZID=Nowhere Time:20250307T090000\n", std::nullopt, dateTime(2025, 3, 7, 9, 0, 0), false,
       std::nullopt},
      {"start plus hours", "DTSTART;TZID=Europe/Berlin:20250330T013000\nDURATION:PT1H\n",
       dateTime(2025, 3, 30, 1, 30, 0, "Europe/Berlin"), dateTime(2025, 3, 30, 3, 30, 0, "Europe/Berlin"), false,
       std::nullopt},
      {"start plus days", "DTSTART;VALUE=DATE:20250228\nDURATION:P1W2D\n", dateOnly(2025, 2, 28),
       dateOnly(2025, 3, 9), false, std::nullopt},
      {"floating start plus a day", "DTSTART:20251231T230000\nDURATION:P1DT2H\n", dateTime(2025, 12, 31, 23, 0, 0),
       dateTime(2026, 1, 2, 1, 0, 0), false, std::nullopt},
      {"percent only", "PERCENT-COMPLETE:100\n", std::nullopt, std::nullopt, false, std::nullopt},
      {"status only", "STATUS:COMPLETED\nPERCENT-COMPLETE:100\n", std::nullopt, std::nullopt, true, std::nullopt},
      {"completed only", "COMPLETED:20250301T083000Z\n", std::nullopt, std::nullopt, true,
       utc(2025, 3, 1, 8, 30)},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.name);
    const StoredTask task(entry.body, oddZone);
    // Stops here when no VTODO was found, since read() would pass a null pointer on.
    ASSERT_TRUE(task.vtodo);
    const Reminder reminder = task.read();
    EXPECT_EQ(reminder.startDateComponents, entry.start);
    EXPECT_EQ(reminder.dueDateComponents, entry.due);
    EXPECT_EQ(reminder.isCompleted(), entry.completed);
    EXPECT_EQ(reminder.completionDate(), entry.completionDate);
  }
}

TEST(ReminderMappingTest, RelativeAlarmsCountFromTheDueDate) {
  const StoredTask task(
      "DTSTART:20250301T090000Z\nDUE:20250301T120000Z\nPRIORITY:12\n"
      "BEGIN:VALARM\nACTION:DISPLAY\nDESCRIPTION:x\nTRIGGER:-PT15M\nEND:VALARM\n"
      "BEGIN:VALARM\nACTION:DISPLAY\nDESCRIPTION:x\nTRIGGER;RELATED=END:-PT15M\nEND:VALARM\n");
  const Reminder reminder = task.read();
  ASSERT_EQ(reminder.alarms.size(), 2U);
  // The first trigger has no RELATED and so counts from the start: 15 minutes before 09:00 is
  // 08:45, which is 3 hours 15 minutes before the due time of 12:00, or -11700 seconds. The second
  // already counts from the due time and stays at -900.
  EXPECT_EQ(reminder.alarms[0].relativeOffset, -(3 * 3600 + 15 * 60));
  EXPECT_EQ(reminder.alarms[1].relativeOffset, -15 * 60);
  EXPECT_EQ(reminder.priority, 0);  // out of range: none
}

// A recurrence rule needs a DTSTART to count from. When the reminder has none, the writer copies
// the due date there and marks the copy, and the reader hides a marked start so that the model
// does not gain one.
TEST(ReminderMappingTest, RepeatingReminderWithoutAStartRepeatsItsDueDate) {
  Reminder reminder;
  reminder.title = "Water the plants";
  reminder.dueDateComponents = dateTime(2025, 3, 7, 9, 0, 0, "Europe/Paris");
  RecurrenceRule daily;
  reminder.recurrenceRules = {daily};
  const Written written = writeNew(reminder);
  EXPECT_TRUE(contains(written.text, "DTSTART;TZID=Europe/Paris;X-TOVEL-START-FROM-DUE=TRUE:20250307T090000"))
      << written.text;
  EXPECT_TRUE(contains(written.text, "DUE;TZID=Europe/Paris:20250307T090000")) << written.text;
  EXPECT_TRUE(contains(written.text, "RRULE:FREQ=DAILY")) << written.text;
  EXPECT_FALSE(written.reminder.startDateComponents);
  EXPECT_EQ(written.reminder.dueDateComponents, reminder.dueDateComponents);
  EXPECT_EQ(written.reminder.recurrenceRules, reminder.recurrenceRules);

  // A start set later to the same time is a real start and loses the marker.
  Reminder started = written.reminder;
  // The stored DTSTART already has this very time, so a writer that compared times only would
  // leave the marker in place and the start would vanish on the next read.
  started.startDateComponents = started.dueDateComponents;
  // The text is a bare VTODO, so the parsed root is the task itself and needs no search inside a
  // calendar.
  ICalComponentPtr vtodo = parseComponent(written.text);
  std::set<std::string> tzids;
  writeReminderToTask(started, vtodo.get(), tzids, false);
  EXPECT_FALSE(contains(componentText(vtodo.get()), "X-TOVEL-START-FROM-DUE"));
  EXPECT_EQ(reminderFromTask(vtodo.get(), "list", {}).startDateComponents, started.dueDateComponents);

  // Another program that moves the marked DTSTART away gives it a meaning.
  const StoredTask moved(
      "DTSTART;X-TOVEL-START-FROM-DUE=TRUE:20250306T090000\nDUE:20250307T090000\nRRULE:FREQ=DAILY\n");
  // The marker counts only while DTSTART still equals DUE. Here 6 March differs from 7 March, so
  // the start is read as a real one.
  EXPECT_EQ(moved.read().startDateComponents, dateTime(2025, 3, 6, 9, 0, 0));
  // Without the rules the marked start is gone too.
  Reminder single = written.reminder;
  single.recurrenceRules.clear();
  ICalComponentPtr again = parseComponent(written.text);
  writeReminderToTask(single, again.get(), tzids, false);
  // The copied start exists only to serve the rule, so it must go with it; otherwise the task
  // would keep a start that the reminder never had.
  EXPECT_FALSE(icalcomponent_get_first_property(again.get(), ICAL_DTSTART_PROPERTY));
  EXPECT_FALSE(icalcomponent_get_first_property(again.get(), ICAL_RRULE_PROPERTY));
}

// The writer edits the stored component in place, so properties unknown to the model, and known
// ones whose value did not change, must come through as they were. The same task is written four
// times in a row, each write building on the last.
TEST(ReminderMappingTest, ChangedStoredTaskKeepsWhatTheModelDoesNotHold) {
  const std::string oddZone =
      "BEGIN:VTIMEZONE\nTZID:Custom Zone\nBEGIN:STANDARD\nDTSTART:16010101T000000\n"
      "TZOFFSETFROM:+0300\nTZOFFSETTO:+0300\nEND:STANDARD\nEND:VTIMEZONE\n";
  StoredTask task(
      "SUMMARY:Old\nCREATED:20240101T000000Z\nCATEGORIES:Home\nCLASS:PRIVATE\nGEO:1.5;2.5\nX-OTHER-FLAG:kept\n"
      "DTSTART:20250301T090000\nDUE;TZID=Custom Zone:20250307T090000\n"
      "STATUS:IN-PROCESS\nPERCENT-COMPLETE:40\n"
      "BEGIN:VALARM\nACTION:DISPLAY\nDESCRIPTION:x\nTRIGGER;RELATED=END:-PT5M\nEND:VALARM\n",
      oddZone);
  Reminder reminder = task.read();
  // The zone has no location name and a constant offset of +0300, so it reads as a fixed offset.
  // The writer refuses such offsets, as the GMT+0130 case below shows, so an unchanged due date
  // has to be recognized and its property left alone.
  EXPECT_EQ(reminder.dueDateComponents, dateTime(2025, 3, 7, 9, 0, 0, "GMT+0300"));
  reminder.title = "New";
  std::set<std::string> tzids;
  writeReminderToTask(reminder, task.vtodo, tzids, false);
  std::string text = task.text();
  for (const char* kept : {"SUMMARY:New", "CREATED:20240101T000000Z", "CATEGORIES:Home", "CLASS:PRIVATE",
                           "GEO:1.5", "X-OTHER-FLAG:kept", "DTSTART:20250301T090000",
                           "DUE;TZID=Custom Zone:20250307T090000", "STATUS:IN-PROCESS", "PERCENT-COMPLETE:40",
                           "TRIGGER;RELATED=END:-PT5M"}) {
    EXPECT_TRUE(contains(text, kept)) << kept << "\n" << text;
  }
  // No date was rewritten, so no zone name is reported; the stored TZID already has its VTIMEZONE.
  EXPECT_TRUE(tzids.empty());
  EXPECT_EQ(task.read().dueDateComponents, reminder.dueDateComponents);

  // Completing and un-completing write all three properties together.
  reminder.setCompleted(true);
  writeReminderToTask(reminder, task.vtodo, tzids, false);
  text = task.text();
  EXPECT_TRUE(contains(text, "STATUS:COMPLETED")) << text;
  EXPECT_TRUE(contains(text, "PERCENT-COMPLETE:100")) << text;
  // The colon matters: STATUS:COMPLETED has none after the word, so only the COMPLETED property
  // can match.
  EXPECT_TRUE(contains(text, "COMPLETED:")) << text;
  EXPECT_TRUE(task.read().isCompleted());
  // The earlier IN-PROCESS and 40 percent were overwritten on completion and do not return; the
  // task goes back to NEEDS-ACTION and 0.
  reminder.setCompleted(false);
  writeReminderToTask(reminder, task.vtodo, tzids, false);
  text = task.text();
  EXPECT_TRUE(contains(text, "STATUS:NEEDS-ACTION")) << text;
  EXPECT_TRUE(contains(text, "PERCENT-COMPLETE:0")) << text;
  EXPECT_FALSE(icalcomponent_get_first_property(task.vtodo, ICAL_COMPLETED_PROPERTY)) << text;
  EXPECT_FALSE(task.read().isCompleted());

  // A changed due date in another zone replaces the stored one.
  reminder.dueDateComponents = dateTime(2025, 3, 8, 10, 0, 0, "Asia/Tokyo");
  writeReminderToTask(reminder, task.vtodo, tzids, false);
  EXPECT_TRUE(contains(task.text(), "DUE;TZID=Asia/Tokyo:20250308T100000")) << task.text();
  // The set has been passed to all four writes, so it also shows that none of them added Custom
  // Zone.
  EXPECT_EQ(tzids, std::set<std::string>{"Asia/Tokyo"});
}

// A VTODO may not hold both DUE and DURATION, so writing the due date must remove the duration.
// From 28 February 2025 two days lead to 2 March, as that year has no 29 February.
TEST(ReminderMappingTest, DurationBecomesADueDateWhenWritten) {
  StoredTask task("DTSTART;VALUE=DATE:20250228\nDURATION:P2D\n");
  Reminder reminder = task.read();
  std::set<std::string> tzids;
  writeReminderToTask(reminder, task.vtodo, tzids, false);
  EXPECT_FALSE(icalcomponent_get_first_property(task.vtodo, ICAL_DURATION_PROPERTY)) << task.text();
  EXPECT_TRUE(contains(task.text(), "DUE;VALUE=DATE:20250302")) << task.text();
  EXPECT_EQ(task.read().dueDateComponents, dateOnly(2025, 3, 2));

  // A due date in a zone the list holds no VTIMEZONE for keeps its TZID.
  StoredTask unknown("DUE;TZID=Nowhere Time:20250307T090000\n");
  // The reader returns this due date as floating, since the zone cannot be resolved. Writing it
  // back unchanged must not replace the property, or the TZID would be lost for programs that do
  // know it.
  writeReminderToTask(unknown.read(), unknown.vtodo, tzids, false);
  EXPECT_TRUE(contains(unknown.text(), "DUE;TZID=Nowhere Time:20250307T090000")) << unknown.text();
}

// The write completes the set with PERCENT-COMPLETE:100 but must not make up a completion date. It
// adds no CREATED either, because the task is not written as new.
TEST(ReminderMappingTest, CompletedWithoutADateKeepsNone) {
  StoredTask task("STATUS:COMPLETED\n");
  Reminder reminder = task.read();
  std::set<std::string> tzids;
  writeReminderToTask(reminder, task.vtodo, tzids, false);
  const std::string text = task.text();
  EXPECT_TRUE(contains(text, "STATUS:COMPLETED")) << text;
  EXPECT_TRUE(contains(text, "PERCENT-COMPLETE:100")) << text;
  EXPECT_FALSE(contains(text, "CREATED:")) << text;
  const Reminder back = task.read();
  EXPECT_TRUE(back.isCompleted());
  EXPECT_FALSE(back.completionDate());
}

// Each case changes a reminder read from a valid stored task so that it cannot be written. The
// writer must throw an error with a readable message and leave the component untouched.
TEST(ReminderMappingTest, ValuesATaskListCannotHoldFailReadably) {
  struct Case {
    const char* name;
    std::function<void(Reminder&)> change;
    // Null means that the exact wording is not fixed; the message must then only be non-empty.
    const char* message;
  };
  // Years are limited to four digits. The completion case gets past that limit by arithmetic: 31
  // December 9999 plus three days is 3 January 10000.
  const std::vector<Case> cases = {
      {"year 10000", [](Reminder& r) { r.dueDateComponents = dateOnly(10000, 1, 1); },
       "The reminder's due date falls in the year 10000, outside the years 1 to 9999 that a task list can store."},
      {"June 31st", [](Reminder& r) { r.dueDateComponents = dateOnly(2025, 6, 31); },
       "The reminder's due date names the day 2025-06-31, which does not exist."},
      {"hour 24", [](Reminder& r) { r.startDateComponents = dateTime(2025, 6, 1, 24, 0, 0); },
       "The reminder's start names the time 24:00:00, which does not exist."},
      {"no day",
       [](Reminder& r) {
         // Starts from a valid date and removes only the day, so the missing day is the sole
         // reason to fail.
         r.dueDateComponents = dateOnly(2025, 6, 1);
         r.dueDateComponents->day.reset();
       },
       "The reminder's due date needs a year, a month and a day to be stored in a task list."},
      {"fixed zone", [](Reminder& r) { r.dueDateComponents = dateTime(2025, 6, 1, 9, 0, 0, "GMT+0130"); },
       "The time zone “GMT+0130” cannot be stored in a task list."},
      {"priority 10", [](Reminder& r) { r.priority = 10; }, "The reminder's priority 10 is not between 0 and 9."},
      {"priority -1", [](Reminder& r) { r.priority = -1; }, "The reminder's priority -1 is not between 0 and 9."},
      {"completion year", [](Reminder& r) { r.setCompletionDate(utc(9999, 12, 31).addingTimeInterval(3 * 86400)); },
       "The reminder's completion date falls in the year 10000, outside the years 1 to 9999 that a calendar can "
       "store."},
      {"alarm offset",
       [](Reminder& r) {
         Alarm alarm;
         alarm.relativeOffset = 1e12;
         r.alarms = {alarm};
       },
       "The alarm offset of 1e+12 seconds is more than a calendar can store."},
      {"rule interval",
       [](Reminder& r) {
         RecurrenceRule rule;
         // 40000 is above 32767, the largest signed 16-bit number.
         rule.interval = 40000;
         r.recurrenceRules = {rule};
         r.dueDateComponents = dateOnly(2025, 6, 1);
       },
       nullptr},
      {"repeating without dates",
       [](Reminder& r) {
         r.recurrenceRules = {RecurrenceRule{}};
         // The stored task supplies a due date, which would serve as the start of the repetition,
         // so it must be cleared to reach this error.
         r.dueDateComponents.reset();
       },
       "A repeating reminder needs a start or a due date."},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.name);
    StoredTask task("SUMMARY:Kept\nDUE;VALUE=DATE:20250101\n");
    const std::string before = task.text();
    Reminder reminder = task.read();
    // Without this change a partial write could go unnoticed: if the title were stored before the
    // bad value is found, SUMMARY would differ from the text saved above.
    reminder.title = "Changed";
    entry.change(reminder);
    std::set<std::string> tzids;
    try {
      writeReminderToTask(reminder, task.vtodo, tzids, false);
      // Reached only when nothing was thrown. It records a failure without throwing, so the
      // comparison below and the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const platform::Error& error) {
      if (entry.message) {
        EXPECT_EQ(error.localizedDescription(), entry.message);
      }
      EXPECT_FALSE(error.localizedDescription().empty());
    }
    EXPECT_EQ(task.text(), before);  // nothing written
  }
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform::eventkit
