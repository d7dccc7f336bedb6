// The calendar store over the in-memory component store (every kind of
// source, read-only calendars that hold events, failing saves), with the
// provider granting full access unless a test says otherwise.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "Platform/Concurrency/Task.hpp"
#include "Platform/EventKit/ComponentStoreTesting.hpp"
#include "Platform/Foundation/JSONEncoder.hpp"
#include "Platform/Permissions/PermissionProvider.hpp"
#include "TovelRuntimeCore/Methods/Calendar/CalendarInputs.hpp"
#include "TovelRuntimeCore/Methods/Calendar/CalendarStoreService.hpp"
#include "TovelTesting/CalendarServiceBus.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "../PersonalData/ComponentStoreFixture.hpp"
#include "TovelTesting/ICalendarTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using personaldatatesting::taskFailureOf;
using personaldatatesting::jsonOf;

namespace json = boost::json;
namespace ek = platform::eventkit;
using Service = platform::HeadlessPermissionProvider::Service;
using Operation = ek::InMemoryComponentStore::Operation;

// Left open after the colon so that each expectation can add its own code, bracket and message.
const std::string storeTag = "[TOVEL_PERSONAL_DATA_ERROR:";

// The body is raw iCalendar text whose lines each end in CRLF. Going in this way skips the checks
// of createEvent, which lets a test store events the service would refuse.
std::string storeVEvent(const std::string& body) { return platform::testing::icalendarObject("VEVENT", body); }

// Steps run isolated to the store, as the store's own operations run them.
platform::Async<std::string> storeTitleAt(CalendarStoreService& store, std::string reference) {
  // The result is the title, a blank and the item identifier, so callers compare with
  // starts_with("Standup ") and need not know the identifier. The reference is taken by value
  // because a coroutine may run after its caller's argument is gone.
  const ek::Event event = store.event(reference);
  co_return event.title.value_or("") + " " + event.calendarItemIdentifier;
}
platform::Async<CalendarEventDTO> storeRecordAt(CalendarStoreService& store, std::string reference) {
  co_return makeCalendarEventDTO(store.event(reference));
}

/// A fresh store over an in-memory component store, in UTC, with a bus on
/// which the calendar service counts as there and full access granted.
class CalendarStoreTest : public personaldatatesting::ComponentStoreTest<CalendarStoreService> {
 protected:
  // With the zone fixed to UTC, a time without a zone such as 2025-03-04T08:00:00 falls at the
  // same clock time in the queries, which are written as UTC instants.
  CalendarStoreTest() : ComponentStoreTest(std::pair(Service::events, 3), "UTC") {}

  /// The reference of a new event (JSON of the "event" parameter), "" when
  /// the store gave none.
  std::string create(const std::string& event) {
    // The text is pasted in as it stands, so it must itself be a complete JSON object.
    const json::value params = json::parse(R"({"event": )" + event + "}");
    const CalendarCreateEventInput input = decodeCalendarCreateEventInput(&params.as_object());
    // The coroutine lambda captures by reference; that holds because run returns only with the
    // result, while the lambda and input are still alive.
    auto created = run([&]() -> platform::Async<std::optional<CalendarItemReferenceDTO>> {
      co_return co_await store_->createEvent(input);
    });
    return created ? created->value : "";
  }
  std::string createFailure(const std::string& event) {
    const json::value params = json::parse(R"({"event": )" + event + "}");
    // Decoding happens outside taskFailureOf, so the text returned is a failure of the store's own
    // operation, or "" when the event was created.
    const CalendarCreateEventInput input = decodeCalendarCreateEventInput(&params.as_object());
    return taskFailureOf([&]() -> platform::Async<void> { co_await store_->createEvent(input); });
  }

  /// The event after `update` (JSON of the whole parameters), or throws.
  json::value update(const std::string& reference, const std::string& span, const std::string& patch) {
    // Reference and span are put between quotes without escaping, so they must not contain quotes
    // or backslashes; the patch is inserted as JSON.
    const json::value params =
        json::parse(R"({"reference": {"value": ")" + reference + R"("}, "span": ")" + span + R"(", "patch": )" +
                    patch + "}");
    const CalendarUpdateEventInput input = decodeCalendarUpdateEventInput(&params.as_object());
    return jsonOf(run([&]() -> platform::Async<CalendarEventDTO> { co_return co_await store_->updateEvent(input); }));
  }
  std::string updateFailure(const std::string& reference, const std::string& span, const std::string& patch) {
    // Unlike createFailure this covers the whole of update, so an error raised while decoding the
    // patch is reported in the same way as one from the store.
    return personaldatatesting::failureOf([&] { update(reference, span, patch); });
  }
  std::string removeFailure(const std::string& reference, const std::string& span) {
    return taskFailureOf([&]() -> platform::Async<void> { co_await store_->deleteEvent(reference, span); });
  }

  // The default limit of 1000 is the largest one accepted. Leaving calendarIds out searches the
  // event calendars without a filter, whereas an empty list finds nothing.
  json::value events(const std::string& start, const std::string& end, std::int64_t limit = 1000,
                     std::optional<std::vector<std::string>> calendarIds = std::nullopt) {
    return jsonOf(run([&]() -> platform::Async<CalendarEventsResultDTO> {
      co_return co_await store_->events(start, end, calendarIds, limit);
    }));
  }
  std::string eventsFailure(const std::string& start, const std::string& end, std::int64_t limit = 1000,
                            std::optional<std::vector<std::string>> calendarIds = std::nullopt) {
    return taskFailureOf([&]() -> platform::Async<void> { co_await store_->events(start, end, calendarIds, limit); });
  }
  /// The titles of the events of [start, end), in the order listed.
  std::vector<std::string> titles(const std::string& start, const std::string& end) {
    std::vector<std::string> result;
    // Held in a local because the loop walks an array inside it; looping straight over a part of
    // the returned temporary could leave the loop reading a destroyed value.
    const json::value listed = events(start, end);
    for (const auto& event : listed.at("events").as_array()) result.emplace_back(event.at("title").as_string());
    return result;
  }
  // Gives the reference values in listing order, so tests can pick an occurrence by index. They
  // stay JSON values and callers convert them with as_string.
  std::vector<json::value> listedRefs(const std::string& start, const std::string& end) {
    std::vector<json::value> result;
    const json::value listed = events(start, end);
    for (const auto& event : listed.at("events").as_array()) result.push_back(event.at("ref").at("value"));
    return result;
  }
};

// Six Mondays: 3, 10, 17, 24 and 31 March and 7 April. The time is 09:00 in Berlin, which is 08:00
// UTC up to 24 March and 07:00 UTC from 31 March, after the change to summer time.
const std::string storeWeeklyFromMarch3 = R"({"title": "Standup",
    "start": {"kind": "date-time", "dateTime": "2025-03-03T09:00:00", "timeZone": "Europe/Berlin"},
    "end": {"kind": "date-time", "dateTime": "2025-03-03T09:30:00", "timeZone": "Europe/Berlin"},
    "recurrenceRules": [{"frequency": "weekly", "interval": 1, "end": {"kind": "count", "count": 6}}]})";

// No timeZone is written, so these are floating times that are read in the user's zone.
std::string storeTimedEvent(const std::string& title, const std::string& start, const std::string& end) {
  return R"({"title": ")" + title + R"(", "start": {"kind": "date-time", "dateTime": ")" + start +
         R"("}, "end": {"kind": "date-time", "dateTime": ")" + end + R"("}})";
}

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST_F(CalendarStoreTest, SourcesAndCalendarsAreOrderedByTitleInTheLocaleThenByIdentifier) {
  // Under this locale "Ébène" sorts among the words with E; by plain bytes it would come after
  // "Zeta".
  environment_.set("LC_ALL", "en_US.UTF-8");
  // "work" and "Work" count as the same title, so the identifier decides and a-account comes
  // first. It is added second, so insertion order cannot produce the expected result; eagle-2 and
  // eagle-1 repeat the trick for calendars.
  memory_->addSource("b-account", "work", "google");
  memory_->addSource("a-account", "Work", "caldav");
  memory_->addSource("accents", "Ébène", "caldav");
  memory_->addCalendar("zeta", "a-account", "Zeta", "caldav", {});
  memory_->addCalendar("eagle-2", "a-account", "eagle", "caldav", {});
  memory_->addCalendar("eagle-1", "b-account", "Eagle", "google", {});
  memory_->addCalendar("ebene", "accents", "Ébène", "caldav", {});

  std::vector<std::string> sources;
  for (const auto& source : run([&] { return store_->sources(); })) sources.push_back(source.id);
  EXPECT_EQ(sources, (std::vector<std::string>{"accents", "local-stub", "a-account", "b-account"}));

  std::vector<std::string> calendars;
  for (const auto& calendar : run([&] { return store_->calendars(); })) calendars.push_back(calendar.id);
  // The task list is no event calendar.
  EXPECT_EQ(calendars, (std::vector<std::string>{"eagle-1", "eagle-2", "ebene", "system-calendar", "zeta"}));
}

TEST_F(CalendarStoreTest, CalendarsAreCreatedChangedAndRemovedOnlyWhereThatIsAllowed) {
  // Hides the fixture's createFailure in this test: it takes the whole parameters and creates a
  // calendar, not an event.
  const auto createFailure = [&](std::string input) {
    const json::value params = json::parse(input);
    const CalendarInput decoded = decodeCalendarInput(&params.as_object());
    return taskFailureOf([&]() -> platform::Async<void> { co_await store_->createCalendar(decoded); });
  };
  EXPECT_EQ(createFailure(R"({"calendar": {"title": " \n\t"}})"),
            storeTag + "VALIDATION_FAILED] Calendar title cannot be empty.");
  EXPECT_EQ(createFailure(R"({"calendar": {"title": "Trips", "sourceId": "gone"}})"),
            storeTag + "NOT_FOUND] The selected calendar source no longer exists.");
  EXPECT_EQ(createFailure(R"({"calendar": {"title": "Trips", "color": "red"}})"),
            storeTag + "VALIDATION_FAILED] color must use #RRGGBB.");
  // Creating a calendar goes through the component store's createSource, so a failure planted
  // there surfaces as SAVE_FAILED with the store's message unchanged.
  memory_->setFailure(Operation::createSource, "The registry is read-only.");
  EXPECT_EQ(createFailure(R"({"calendar": {"title": "Trips"}})"), storeTag + "SAVE_FAILED] The registry is read-only.");
  memory_->setFailure(Operation::createSource, std::nullopt);
  // Just the default calendar is left: neither the refused inputs nor the failed save left a
  // calendar behind.
  EXPECT_EQ(run([&] { return store_->calendars(); }).size(), 1u);

  // Blanks around a title are kept; with no source named, the default
  // calendar's source takes it.
  const json::value params = json::parse(R"({"calendar": {"title": " Trips ", "color": "#1A2b3c"}})");
  const CalendarInput input = decodeCalendarInput(&params.as_object());
  const CalendarDTO created = run([&] { return store_->createCalendar(input); });
  EXPECT_EQ(created.title, " Trips ");
  EXPECT_EQ(created.sourceId, "local-stub");
  // The colour comes back in lower case, #1A2b3c as #1a2b3c, so a caller must not compare it with
  // its own spelling.
  EXPECT_EQ(jsonOf(created).at("color"), "#1a2b3c");

  // An absent value leaves its field alone: with only a title given, the colour checked below is
  // the one from creation.
  const CalendarDTO renamed =
      run([&] { return store_->updateCalendar(created.id, std::string("Travel"), std::nullopt); });
  EXPECT_EQ(renamed.title, "Travel");
  EXPECT_EQ(jsonOf(renamed).at("color"), "#1a2b3c");
  EXPECT_EQ(taskFailureOf([&]() -> platform::Async<void> {
              co_await store_->updateCalendar(created.id, std::string("  "), std::nullopt);
            }),
            storeTag + "VALIDATION_FAILED] Calendar title cannot be empty.");

  // Two different ways of being closed to changes: one calendar is marked read-only, the other is
  // neither writable nor removable. Both must lead to the same two refusals further down.
  ek::InMemoryComponentStore::CalendarOptions readOnly;
  readOnly.readOnly = true;
  memory_->addCalendar("holidays", "local-stub", "Holidays", "local", readOnly);
  ek::InMemoryComponentStore::CalendarOptions fixed;
  fixed.writable = false;
  fixed.removable = false;
  memory_->addCalendar("fixed", "local-stub", "Fixed", "local", fixed);
  const std::string gone = storeTag + "NOT_FOUND] The event calendar no longer exists.";
  // The task list does exist, but as it is no event calendar it is reported just like an unknown
  // identifier, even for an update that changes nothing.
  for (const std::string id : {"system-task-list", "nothing"}) {
    EXPECT_EQ(taskFailureOf([&]() -> platform::Async<void> { co_await store_->updateCalendar(id, std::nullopt, std::nullopt); }),
              gone);
    EXPECT_EQ(taskFailureOf([&]() -> platform::Async<void> { co_await store_->deleteCalendar(id); }), gone);
  }
  for (const std::string id : {"holidays", "fixed"}) {
    EXPECT_EQ(taskFailureOf([&]() -> platform::Async<void> {
                co_await store_->updateCalendar(id, std::string("X"), std::nullopt);
              }),
              storeTag + "READ_ONLY_CALENDAR] The selected calendar cannot be modified.");
    EXPECT_EQ(taskFailureOf([&]() -> platform::Async<void> { co_await store_->deleteCalendar(id); }),
              storeTag + "READ_ONLY_CALENDAR] The selected calendar cannot be removed.");
  }

  // Removing the same calendar twice shows that the first removal took effect, as the second no
  // longer finds it.
  run([&] { return store_->deleteCalendar(created.id); });
  EXPECT_EQ(taskFailureOf([&]() -> platform::Async<void> { co_await store_->deleteCalendar(created.id); }), gone);
}

TEST_F(CalendarStoreTest, AQueryChecksItsRangeAndLimitInOrder) {
  const std::string start = "2025-01-01T00:00:00Z";
  const std::string range = storeTag + "INVALID_RANGE] Event queries must move forward and span no more than four years.";
  const std::string limit = storeTag + "VALIDATION_FAILED] limit must be between 1 and 1000.";
  // From 2025-01-01 to 2029-01-01 is exactly four years and is still accepted; one second more is
  // not. The end must also lie strictly after the start, so an empty range is refused.
  EXPECT_EQ(eventsFailure(start, "2029-01-01T00:00:00Z"), "");
  EXPECT_EQ(eventsFailure(start, "2029-01-01T00:00:01Z"), range);
  EXPECT_EQ(eventsFailure(start, start), range);
  EXPECT_EQ(eventsFailure(start, "2024-12-31T23:59:59Z"), range);
  // Both instants are malformed and the start is the one reported. On the next line a bare date is
  // refused too, since an instant needs a time and an offset.
  EXPECT_EQ(eventsFailure("yesterday", "nonsense"), storeTag + "INVALID_RANGE] start must be an RFC 3339 instant.");
  EXPECT_EQ(eventsFailure(start, "2025-02-01"), storeTag + "INVALID_RANGE] end must be an RFC 3339 instant.");
  for (const std::int64_t each : {0, -1, 1001}) EXPECT_EQ(eventsFailure(start, "2025-02-01T00:00:00Z", each), limit);
  for (const std::int64_t each : {1, 1000}) EXPECT_EQ(eventsFailure(start, "2025-02-01T00:00:00Z", each), "");
  // Inputs with two faults fix the order of the checks: the range is reported before the limit,
  // and the limit, one line down, before the missing calendar.
  EXPECT_EQ(eventsFailure(start, start, 0), range);
  EXPECT_EQ(eventsFailure(start, "2025-02-01T00:00:00Z", 0, std::vector<std::string>{"gone"}), limit);

  // Four years in the user's zone keep the wall-clock time across the
  // daylight-saving change that lies between.
  environment_.set("TZ", "Europe/Berlin");
  // The start is 01:30 in Berlin, half an hour before the clocks go forward. Four years later
  // 01:30 on 30 March 2029 is already summer time, hence 23:30 UTC the day before: one hour less
  // than four years counted in UTC.
  EXPECT_EQ(eventsFailure("2025-03-30T00:30:00Z", "2029-03-29T23:30:00Z"), "");
  EXPECT_EQ(eventsFailure("2025-03-30T00:30:00Z", "2029-03-29T23:30:01Z"), range);
}

TEST_F(CalendarStoreTest, AQueryListsOccurrencesInOrderUpToItsLimit) {
  memory_->addCalendar("work", "local-stub", "Work", "local", {});
  // B goes in before A at the same instant, so the expected order cannot come from insertion.
  memory_->addObject("work", storeVEvent("UID:b\r\nDTSTART:20250305T090000Z\r\nDTEND:20250305T100000Z\r\nSUMMARY:B\r\n"));
  memory_->addObject("work", storeVEvent("UID:a\r\nDTSTART:20250305T090000Z\r\nDTEND:20250305T100000Z\r\nSUMMARY:A\r\n"));
  create(storeTimedEvent("Early", "2025-03-04T08:00:00", "2025-03-04T08:30:00"));
  // This series has no end. It starts on 10 March, after the first queries' range, and so adds
  // nothing to their counts.
  create(R"({"title": "Daily", "start": {"kind": "date-time", "dateTime": "2025-03-10T07:00:00"},
             "end": {"kind": "date-time", "dateTime": "2025-03-10T07:15:00"},
             "recurrenceRules": [{"frequency": "daily", "interval": 1}]})");

  // Two events at one instant come by identifier ("work/a" before "work/b").
  EXPECT_EQ(titles("2025-03-01T00:00:00Z", "2025-03-06T00:00:00Z"), (std::vector<std::string>{"Early", "A", "B"}));
  // Three events match and two are allowed, so the list is cut and marked.
  const json::value cut = events("2025-03-01T00:00:00Z", "2025-03-06T00:00:00Z", 2);
  EXPECT_EQ(cut.at("events").as_array().size(), 2u);
  EXPECT_EQ(cut.at("truncated"), true);
  // Three matches with a limit of three are not truncated: the flag means that something was left
  // out, not that the limit was reached.
  EXPECT_EQ(events("2025-03-01T00:00:00Z", "2025-03-06T00:00:00Z", 3).at("truncated"), false);

  // Each occurrence of a series is listed with its own reference.
  const auto week = listedRefs("2025-03-10T00:00:00Z", "2025-03-17T00:00:00Z");
  // One occurrence for each day from 10 to 16 March; the range stops at midnight on the 17th,
  // before that day's 07:00. The count is asserted so that the distinctness check below means
  // something.
  ASSERT_EQ(week.size(), 7u);
  std::set<std::string> distinct;
  for (const auto& reference : week) distinct.insert(std::string(reference.as_string()));
  EXPECT_EQ(distinct.size(), 7u);

  // Calendars: duplicates collapse, an empty list finds nothing without a
  // search, a missing one (or a task list) fails the query.
  const std::string march = "2025-03-01T00:00:00Z";
  const std::string april = "2025-04-01T00:00:00Z";
  // The events A and B of "work", each listed once although the calendar is named twice; "Early"
  // and "Daily" lie in the default calendar and are filtered out.
  EXPECT_EQ(events(march, april, 1000, std::vector<std::string>{"work", "work"}).at("events").as_array().size(), 2u);
  EXPECT_EQ(events(march, april, 1000, std::vector<std::string>{}), json::parse(R"({"events":[],"truncated":false})"));
  // One bad identifier next to a good one fails the whole query; no partial list is returned.
  for (const std::string missing : {"gone", "system-task-list"}) {
    EXPECT_EQ(eventsFailure(march, april, 1000, std::vector<std::string>{"work", missing}),
              storeTag + "NOT_FOUND] One or more calendars no longer exist.");
  }
}

TEST_F(CalendarStoreTest, AReferenceNamesItsEventOrTheOneOccurrenceOfASeries) {
  const std::string single = create(storeTimedEvent("Lunch", "2025-03-04T12:00:00", "2025-03-04T13:00:00"));
  const std::string series = create(storeWeeklyFromMarch3);
  const auto occurrences = listedRefs("2025-03-01T00:00:00Z", "2025-05-01T00:00:00Z");
  // The lunch on 4 March sorts between the first two standups, which shifts the indexes: index 3
  // is the standup of 17 March and index 4 that of 24 March.
  ASSERT_EQ(occurrences.size(), 7u);  // the lunch and six standups
  const std::string third(occurrences[3].as_string());
  const std::string resolve = run([&] { return storeTitleAt(*store_, third); });
  EXPECT_TRUE(resolve.starts_with("Standup ")) << resolve;
  // 09:00 in Berlin on 17 March is still winter time, so 08:00 UTC. The date shows that the
  // reference leads to that very occurrence and not to the series' first.
  EXPECT_EQ(jsonOf(run([&] { return storeRecordAt(*store_, third); })).at("occurrenceDate"), "2025-03-17T08:00:00.000Z");

  // Without an occurrence the reference names the series' first.
  EXPECT_TRUE(run([&] { return storeTitleAt(*store_, series); }).starts_with("Standup "));

  // An occurrence changed alone and moved two days away is still found by
  // its reference, which names its original date.
  const std::string fourth(occurrences[4].as_string());
  const json::value moved = update(fourth, "this-event", R"({"title": "Moved standup",
      "start": {"kind": "date-time", "dateTime": "2025-03-26T15:00:00", "timeZone": "Europe/Berlin"},
      "end": {"kind": "date-time", "dateTime": "2025-03-26T15:30:00", "timeZone": "Europe/Berlin"}})");
  // Changing one occurrence detaches it from the series. Both the old reference and the one
  // returned by the update must go on finding it.
  EXPECT_EQ(moved.at("isDetached"), true);
  EXPECT_TRUE(run([&] { return storeTitleAt(*store_, fourth); }).starts_with("Moved standup ")) << fourth;
  const std::string movedRef(moved.at("ref").at("value").as_string());
  EXPECT_TRUE(run([&] { return storeTitleAt(*store_, movedRef); }).starts_with("Moved standup "));

  // Gone: the single event, and the third occurrence once removed alone.
  EXPECT_EQ(removeFailure(single, "this-event"), "");
  EXPECT_EQ(removeFailure(third, "this-event"), "");
  const std::string notFound = storeTag + "NOT_FOUND] The event no longer exists.";
  // The series lives on, yet the reference to its removed occurrence fails; it does not fall back
  // to another date.
  for (const auto& reference : {single, third}) {
    EXPECT_EQ(taskFailureOf([&]() -> platform::Async<void> { co_await storeTitleAt(*store_, reference); }), notFound);
  }
  // Seven less the lunch and the third standup. The moved occurrence still counts once, on its new
  // date.
  EXPECT_EQ(listedRefs("2025-03-01T00:00:00Z", "2025-05-01T00:00:00Z").size(), 5u);

  // A reminder's reference is no event's.
  const std::string reminder = reminderItemReference("system-task-list/x").value;
  EXPECT_EQ(taskFailureOf([&]() -> platform::Async<void> { co_await storeTitleAt(*store_, reminder); }),
            storeTag + "INVALID_REFERENCE] The item reference is invalid.");
}

TEST_F(CalendarStoreTest, NewEventsAreCheckedThenStoredWithTheirKindOfTime) {
  const std::string validation = storeTag + "VALIDATION_FAILED] ";
  const std::string allDay = validation +
                             "All-day end.date is exclusive and must follow start.date; use the next calendar date "
                             "for a one-day event.";
  // Pairs of an input and its expected error. In the second, an all-day event from 1 May to 1 May
  // is refused: the end date is exclusive, so it would cover no day, and one day needs 2 May as
  // its end.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"title": " ", "start": {"kind": "date", "date": "2025-05-01"}, "end": {"kind": "date", "date": "2025-05-02"}})",
       validation + "title must be a non-empty string."},
      {R"({"title": "A", "start": {"kind": "date", "date": "2025-05-01"}, "end": {"kind": "date", "date": "2025-05-01"}})",
       allDay},
      {R"({"title": "A", "start": {"kind": "date", "date": "2025-05-01"},
           "end": {"kind": "date-time", "dateTime": "2025-05-02T00:00:00"}})",
       validation + "Event start and end must use the same time kind."},
      {storeTimedEvent("A", "2025-05-01T10:00:00", "2025-05-01T10:00:00"), validation + "Event end must follow start."},
      {R"({"title": "A", "calendarId": "gone", "start": {"kind": "date", "date": "2025-05-01"},
           "end": {"kind": "date", "date": "2025-05-02"}})",
       storeTag + "NOT_FOUND] The selected calendar no longer exists."},
      {R"({"title": "A", "url": "http://exa mple.com/", "start": {"kind": "date", "date": "2025-05-01"},
           "end": {"kind": "date", "date": "2025-05-02"}})",
       validation + "url must be valid."},
  };
  for (const auto& [input, expected] : refused) EXPECT_EQ(createFailure(input), expected) << input;
  // A failure of the component store while saving is wrapped as SAVE_FAILED with its message kept,
  // and is cleared again so that the later creations can succeed.
  memory_->setFailure(Operation::createObjects, "The disk is full.");
  EXPECT_EQ(createFailure(storeTimedEvent("A", "2025-05-01T10:00:00", "2025-05-01T11:00:00")),
            storeTag + "SAVE_FAILED] The disk is full.");
  memory_->setFailure(Operation::createObjects, std::nullopt);
  // None of the refused inputs, nor the failed save, left an object in the default calendar.
  EXPECT_TRUE(memory_->objects("system-calendar").empty());

  const std::string holiday = create(
      R"({"title": "May Day", "start": {"kind": "date", "date": "2025-05-01"}, "end": {"kind": "date", "date": "2025-05-02"}})");
  // The start carries half a second on purpose: it is read back as 09:00:00, so fractions are
  // dropped.
  const std::string paris = create(R"({"title": "Paris", "location": "Gare de Lyon",
      "start": {"kind": "date-time", "dateTime": "2025-05-01T09:00:00.5", "timeZone": "Europe/Paris"},
      "end": {"kind": "date-time", "dateTime": "2025-05-01T10:00:00", "timeZone": "Europe/Paris"}})");
  const std::string floating = create(storeTimedEvent("Floating", "2025-05-01T09:00:00", "2025-05-01T10:00:00"));
  const json::value listed = events("2025-04-30T00:00:00Z", "2025-05-03T00:00:00Z");
  // Keyed by title so that the checks do not depend on the listing order.
  std::map<std::string, json::value> byTitle;
  for (const auto& event : listed.at("events").as_array()) {
    byTitle[std::string(event.at("title").as_string())] = event;
  }
  // Stops the test if a title is missing, since the lookups by [] below would otherwise insert a
  // null value and fail less clearly.
  ASSERT_EQ(byTitle.size(), 3u) << listed;
  EXPECT_EQ(byTitle["May Day"].at("start"), json::parse(R"({"kind":"date","date":"2025-05-01","timeZone":null})"));
  EXPECT_EQ(byTitle["May Day"].at("end"), json::parse(R"({"kind":"date","date":"2025-05-02","timeZone":null})"));
  EXPECT_EQ(byTitle["Paris"].at("start"),
            json::parse(R"({"kind":"date-time","dateTime":"2025-05-01T09:00:00","timeZone":"Europe/Paris"})"));
  EXPECT_EQ(byTitle["Paris"].at("location"), "Gare de Lyon");
  // The missing zone stays null: a floating time is not turned into one in the user's zone.
  EXPECT_EQ(byTitle["Floating"].at("start"),
            json::parse(R"({"kind":"date-time","dateTime":"2025-05-01T09:00:00","timeZone":null})"));
  // For an event that does not repeat, the reference given on creation is the same one a listing
  // gives.
  EXPECT_EQ(byTitle["May Day"].at("ref").at("value"), json::value(holiday));
  EXPECT_EQ(byTitle["Floating"].at("ref").at("value"), json::value(floating));
  EXPECT_FALSE(paris.empty());

  ek::InMemoryComponentStore::CalendarOptions readOnly;
  readOnly.readOnly = true;
  memory_->addCalendar("holidays", "local-stub", "Holidays", "local", readOnly);
  EXPECT_EQ(createFailure(R"({"title": "A", "calendarId": "holidays", "start": {"kind": "date", "date": "2025-05-01"},
                              "end": {"kind": "date", "date": "2025-05-02"}})"),
            storeTag + "READ_ONLY_CALENDAR] The selected calendar is read-only.");
  // Without a default calendar, an event that names none has nowhere to go. This comes last
  // because the creations above rely on the default.
  memory_->setDefaultCalendar(ek::EntityType::event, std::nullopt);
  EXPECT_EQ(createFailure(storeTimedEvent("A", "2025-05-01T10:00:00", "2025-05-01T11:00:00")),
            storeTag + "NOT_FOUND] No writable default calendar is available.");
}

TEST_F(CalendarStoreTest, APatchChecksItsFieldsAndTimesBeforeAnythingIsSaved) {
  const std::string validation = storeTag + "VALIDATION_FAILED] ";
  memory_->addCalendar("work", "local-stub", "Work", "local", {});
  // Stored as a raw object because createEvent refuses an event whose end equals its start.
  memory_->addObject("work", storeVEvent("UID:zero\r\nDTSTART:20250301T090000Z\r\nDTEND:20250301T090000Z\r\n"
                                    "SUMMARY:Zero\r\n"));
  const std::string timed = create(R"({"title": "Call", "location": "Room 1", "notes": "Agenda",
      "structuredLocation": {"title": "Room 1", "radiusMeters": 20},
      "start": {"kind": "date-time", "dateTime": "2025-03-04T10:00:00", "timeZone": "Europe/Berlin"},
      "end": {"kind": "date-time", "dateTime": "2025-03-04T11:00:00", "timeZone": "Europe/Berlin"}})");
  const std::string allDay = create(
      R"({"title": "Trip", "start": {"kind": "date", "date": "2025-03-10"}, "end": {"kind": "date", "date": "2025-03-12"}})");
  // An event without duration is still found by a query around it, and being alone on 1 March it
  // is the first entry.
  const std::string zero(listedRefs("2025-03-01T00:00:00Z", "2025-03-02T00:00:00Z").at(0).as_string());

  // Some patches hold two faults to fix the order: the first has a blank title as well, but the
  // unsupported "attendees" in clearFields is reported. The fifth changes just the end, to 09:00,
  // which is checked against the stored start of 10:00.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"title": " ", "clearFields": ["notes", "attendees"]})",
       storeTag + "INVALID_FIELD] One or more cleared event fields are unsupported."},
      {R"({"location": "Room 2", "clearFields": ["structuredLocation"]})",
       validation + "location and structuredLocation aliases cannot be both patched and cleared."},
      {R"({"title": " \n"})", validation + "title cannot be empty."},
      {R"({"start": {"kind": "date", "date": "2025-03-04"}})",
       validation + "Supply both start and end when changing all-day status."},
      {R"({"end": {"kind": "date-time", "dateTime": "2025-03-04T09:00:00", "timeZone": "Europe/Berlin"}})",
       validation + "Event end must follow start."},
      {R"({"url": "http://exa mple.com/"})", validation + "url must be valid."},
      {R"({"calendarId": "gone"})", storeTag + "NOT_FOUND] The selected calendar no longer exists."},
  };
  for (const auto& [patch, expected] : refused) EXPECT_EQ(updateFailure(timed, "this-event", patch), expected) << patch;
  // The counterpart of the refused start above: a timed end alone does not fit a stored all-day
  // start, and here the differing kinds are what is reported.
  EXPECT_EQ(updateFailure(allDay, "this-event", R"({"end": {"kind": "date-time", "dateTime": "2025-03-12T00:00:00"}})"),
            validation + "Event start and end must use the same time kind.");
  EXPECT_EQ(updateFailure(timed, "all", R"({"title": "Renamed"})"), validation + "Unknown recurring-event span.");
  // A stored event that ends as it starts fails any patch.
  EXPECT_EQ(updateFailure(zero, "this-event", R"({"title": "Renamed"})"), validation + "Event end must follow start.");
  // The old title is still listed, so none of the refused patches was saved in part.
  EXPECT_EQ(titles("2025-03-04T00:00:00Z", "2025-03-05T00:00:00Z"), std::vector<std::string>{"Call"});

  // Clearing either location alias clears both; notes given and cleared are cleared.
  const json::value cleared =
      update(timed, "this-event", R"({"notes": "New", "clearFields": ["location", "notes"], "title": "Call 2"})");
  EXPECT_EQ(cleared.at("title"), "Call 2");
  // The patch names "location" alone, yet structuredLocation is empty too, while the zone of the
  // untouched times is kept.
  EXPECT_EQ(cleared.at("location"), nullptr);
  EXPECT_EQ(cleared.at("structuredLocation"), nullptr);
  EXPECT_EQ(cleared.at("notes"), nullptr);
  EXPECT_EQ(cleared.at("start").at("timeZone"), "Europe/Berlin");

  // Only a new exclusive end for an all-day event: the start stays.
  const json::value longer = update(allDay, "this-event", R"({"end": {"kind": "date", "date": "2025-03-14"}})");
  EXPECT_EQ(longer.at("start").at("date"), "2025-03-10");
  EXPECT_EQ(longer.at("end").at("date"), "2025-03-14");
  // Both times as dates turn a timed event into an all-day one, without a zone.
  const json::value turned = update(timed, "this-event", R"({"start": {"kind": "date", "date": "2025-03-04"},
                                                             "end": {"kind": "date", "date": "2025-03-05"}})");
  EXPECT_EQ(turned.at("start"), json::parse(R"({"kind":"date","date":"2025-03-04","timeZone":null})"));
  EXPECT_EQ(turned.at("end"), json::parse(R"({"kind":"date","date":"2025-03-05","timeZone":null})"));
}

TEST_F(CalendarStoreTest, ReadOnlyCalendarsRefuseChangesAndFailedRemovalsAreSaveFailures) {
  ek::InMemoryComponentStore::CalendarOptions readOnly;
  readOnly.readOnly = true;
  memory_->addCalendar("holidays", "local-stub", "Holidays", "local", readOnly);
  // Put straight into the component store, which is how a read-only calendar comes to hold an
  // event here.
  memory_->addObject("holidays", storeVEvent("UID:h\r\nDTSTART;VALUE=DATE:20250501\r\nDTEND;VALUE=DATE:20250502\r\n"
                                        "SUMMARY:May Day\r\n"));
  const std::string held(listedRefs("2025-05-01T00:00:00Z", "2025-05-02T00:00:00Z").at(0).as_string());
  const std::string readOnlyEvent = storeTag + "READ_ONLY_CALENDAR] The event belongs to a read-only calendar.";
  // Refused before the patch is looked at.
  EXPECT_EQ(updateFailure(held, "this-event", R"({"clearFields": ["attendees"]})"), readOnlyEvent);
  EXPECT_EQ(removeFailure(held, "this-event"), readOnlyEvent);

  const std::string own = create(storeTimedEvent("Call", "2025-05-01T10:00:00", "2025-05-01T11:00:00"));
  // This time the event may be changed but the target calendar may not, and the message speaks of
  // the selected calendar instead of the event's own.
  EXPECT_EQ(updateFailure(own, "this-event", R"({"calendarId": "holidays"})"),
            storeTag + "READ_ONLY_CALENDAR] The selected calendar is read-only.");
  // A span the removal cannot read is reported as its failure, nested.
  EXPECT_EQ(removeFailure(own, "all"), storeTag +
                                           "SAVE_FAILED] Execution failed: [TOVEL_PERSONAL_DATA_ERROR:VALIDATION_FAILED] "
                                           "Unknown recurring-event span.");
  memory_->setFailure(Operation::removeObject, "The service went away.");
  // A plain failure of the component store is not nested: its message follows SAVE_FAILED
  // directly, without "Execution failed:".
  EXPECT_EQ(removeFailure(own, "this-event"), storeTag + "SAVE_FAILED] The service went away.");
  // Updates are saved through modifyObjects, so the failure planted for removals does not reach
  // them and a second one is needed.
  memory_->setFailure(Operation::modifyObjects, "The service went away.");
  EXPECT_EQ(updateFailure(own, "this-event", R"({"title": "Renamed"})"), storeTag + "SAVE_FAILED] The service went away.");
  // Both events are still there under their old titles after the refusals and failures. The
  // all-day event begins at midnight and so precedes the 10:00 call.
  EXPECT_EQ(titles("2025-05-01T00:00:00Z", "2025-05-02T00:00:00Z"), (std::vector<std::string>{"May Day", "Call"}));
}

TEST_F(CalendarStoreTest, FutureEventsSplitASeriesAndEndIt) {
  create(storeWeeklyFromMarch3);
  memory_->addCalendar("team", "local-stub", "Team", "local", {});
  const auto first = listedRefs("2025-03-01T00:00:00Z", "2025-05-01T00:00:00Z");
  ASSERT_EQ(first.size(), 6u);

  // From the third on, a new title: two series.
  const json::value split =
      update(std::string(first[2].as_string()), "future-events", R"({"title": "Sync"})");
  EXPECT_EQ(split.at("title"), "Sync");
  EXPECT_EQ(titles("2025-03-01T00:00:00Z", "2025-05-01T00:00:00Z"),
            (std::vector<std::string>{"Standup", "Standup", "Sync", "Sync", "Sync", "Sync"}));

  // The new series moves to another calendar whole.
  const json::value moved = update(std::string(split.at("ref").at("value").as_string()), "future-events",
                                   R"({"calendarId": "team"})");
  // The reference returned by the split names the new series' first occurrence, so "future-events"
  // from there takes in all four, as the query of "team" confirms.
  EXPECT_EQ(moved.at("calendarId"), "team");
  EXPECT_EQ(events("2025-03-01T00:00:00Z", "2025-05-01T00:00:00Z", 1000, std::vector<std::string>{"team"})
                .at("events")
                .as_array()
                .size(),
            4u);

  // Removing from the fifth on leaves the first four.
  const auto now = listedRefs("2025-03-01T00:00:00Z", "2025-05-01T00:00:00Z");
  // The list was read afresh after the split and the move, and index 4 is now 31 March. Removing
  // from there ends the "Sync" series after 24 March and leaves the earlier "Standup" series
  // alone.
  EXPECT_EQ(removeFailure(std::string(now[4].as_string()), "future-events"), "");
  EXPECT_EQ(titles("2025-03-01T00:00:00Z", "2025-05-01T00:00:00Z"),
            (std::vector<std::string>{"Standup", "Standup", "Sync", "Sync"}));
}

}  // namespace tovel
