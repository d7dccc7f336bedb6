// The reminder store over the in-memory component store (every kind of
// source, read-only lists that hold reminders, failing saves), with the
// provider granting full access to reminders.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/json.hpp>

#include "Platform/Concurrency/Task.hpp"
#include "Platform/Concurrency/TaskGroup.hpp"
#include "Platform/EventKit/ComponentStoreTesting.hpp"
#include "Platform/Foundation/JSONEncoder.hpp"
#include "Platform/Permissions/PermissionProvider.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"
#include "TovelRuntimeCore/Methods/Calendar/CalendarInputs.hpp"
#include "TovelRuntimeCore/Methods/Calendar/CalendarItemReference.hpp"
#include "TovelRuntimeCore/Methods/Reminders/ReminderStoreService.hpp"
#include "TovelTesting/CalendarServiceBus.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/Polling.hpp"
#include "Backend/BackendTestSupport.hpp"
#include "../PersonalData/ComponentStoreFixture.hpp"
#include "TovelTesting/ICalendarTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using personaldatatesting::taskFailureOf;
using personaldatatesting::jsonOf;

namespace json = boost::json;
namespace ek = platform::eventkit;
using RemService = platform::HeadlessPermissionProvider::Service;
using RemOperation = ek::InMemoryComponentStore::Operation;

// Expected failures are written as this start plus the code, a closing bracket and the message,
// for example remTag + "SAVE_FAILED] The disk is full."
const std::string remTag = "[TOVEL_PERSONAL_DATA_ERROR:";

// Wraps `body` as a VTODO object for putting straight into the component store. The body's
// property lines each end in CRLF, as iCalendar asks.
std::string remVTodo(const std::string& body) { return platform::testing::icalendarObject("VTODO", body); }

// JSON text for a due date, to be spliced into a reminder. `dateTime` is a local time without
// offset, such as "2025-03-05T09:00:00", and the zone given beside it makes it an instant.
std::string remDue(const std::string& dateTime) {
  return R"({"kind": "date-time", "dateTime": ")" + dateTime + R"(", "timeZone": "UTC"})";
}

/// The calendar-item identifier a record's reference names.
std::string remIdentifierOf(const json::value& record) {
  // json::string is a type of its own, hence the view over its data for the decoder.
  const json::string& value = record.at("ref").at("value").as_string();
  return *decodeItemReference(std::string_view(value.data(), value.size()), "reminder").identifier;
}

std::string remRefOf(const json::value& record) { return std::string(record.at("ref").at("value").as_string()); }

/// A fresh store over an in-memory component store, in UTC, with a bus on
/// which the calendar service counts as there and full access to reminders.
class ReminderStoreTest : public personaldatatesting::ComponentStoreTest<ReminderStoreService> {
 protected:
  // Status 3 is full access, which every operation tested here needs. The fixed zone keeps a date
  // without a time, whose place in a sorted query depends on the zone, the same on each machine.
  ReminderStoreTest() : ComponentStoreTest(std::pair(RemService::reminders, 3), "UTC") {}

  /// A new reminder list of the local source.
  void addList(const std::string& uid, const std::string& title, bool readOnly = false) {
    // The entity must be set: a calendar added with default options is one for events and does not
    // show up among the reminder lists.
    ek::InMemoryComponentStore::CalendarOptions options;
    options.entity = ek::EntityType::reminder;
    options.readOnly = readOnly;
    memory_->addCalendar(uid, "local-stub", title, "local", options);
  }

  /// The record of a new reminder (JSON of the "reminder" parameter), or throws.
  json::value create(const std::string& reminder) {
    // `reminder` is spliced in as raw JSON, so a test can pass values of the wrong type. `input`
    // is captured by reference and lives until run() has returned.
    const json::value params = json::parse(R"({"reminder": )" + reminder + "}");
    const ReminderCreateInput input = decodeReminderCreateInput(&params.as_object());
    return jsonOf(run([&] { return store_->createReminder(input); }));
  }
  // Covers decoding as well as saving, as it wraps the whole of create(). It answers "" on
  // success, and the reminder then stays stored.
  std::string createFailure(const std::string& reminder) {
    return personaldatatesting::failureOf([&] { create(reminder); });
  }

  /// The record after `patch`, or throws.
  json::value update(const std::string& reference, const std::string& patch) {
    // `reference` goes between quotes and `patch` in as raw JSON. Use the returned record's
    // reference for later calls, since a patch may move the reminder to another list.
    const json::value params =
        json::parse(R"({"reference": {"value": ")" + reference + R"("}, "patch": )" + patch + "}");
    const ReminderUpdateInput input = decodeReminderUpdateInput(&params.as_object());
    return jsonOf(run([&] { return store_->updateReminder(input); }));
  }
  // The failure text of update(), "" when the patch was saved.
  std::string updateFailure(const std::string& reference, const std::string& patch) {
    return personaldatatesting::failureOf([&] { update(reference, patch); });
  }

  json::value get(const std::string& reference) { return jsonOf(run([&] { return store_->reminder(reference); })); }
  std::string getFailure(const std::string& reference) {
    return taskFailureOf([&]() -> platform::Async<void> { co_await store_->reminder(reference); });
  }
  std::string removeFailure(const std::string& reference) {
    return taskFailureOf([&]() -> platform::Async<void> { co_await store_->deleteReminder(reference); });
  }

  json::value query(ReminderQueryInput input) {
    // A limit of 0 is taken as not given and becomes 1000, the largest one allowed. A test of the
    // limit 0 itself therefore has to use queryFailure(), which passes the input on unchanged.
    if (input.limit == 0) input.limit = 1000;
    return jsonOf(run([&] { return store_->reminders(input); }));
  }
  std::string queryFailure(const ReminderQueryInput& input) {
    return taskFailureOf([&]() -> platform::Async<void> { co_await store_->reminders(input); });
  }
  /// The titles a query answers, in order.
  std::vector<std::string> titles(const ReminderQueryInput& input) {
    std::vector<std::string> result;
    const json::value answer = query(input);
    // Keeps the order of the answer, since several tests check the sorting through these titles.
    for (const auto& reminder : answer.at("reminders").as_array()) result.emplace_back(reminder.at("title").as_string());
    return result;
  }
};

ReminderQueryInput remQuery(std::optional<bool> completed, std::optional<std::string> dueStart = std::nullopt,
                            std::optional<std::string> dueEnd = std::nullopt) {
  // An empty `completed` asks for both kinds. Limit and lists stay unset: query() fills in the
  // limit, and unset lists do not narrow the search.
  ReminderQueryInput input;
  input.completed = completed;
  input.dueStart = std::move(dueStart);
  input.dueEnd = std::move(dueEnd);
  return input;
}

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST_F(ReminderStoreTest, ListsAreOrderedCreatedChangedAndRemovedWithTheirOwnTexts) {
  // The locale decides how titles sort. Compared byte by byte, "Zeta" would come before "eagle";
  // here both eagles come before it.
  environment_.set("LC_ALL", "en_US.UTF-8");
  // Added with b-account first and titles that differ in case alone, yet a-account is expected
  // first. The two eagles below are likewise added in the reverse of the expected order, so the
  // order of adding cannot pass for the sorted one.
  memory_->addSource("b-account", "work", "caldav");
  memory_->addSource("a-account", "Work", "caldav");
  ek::InMemoryComponentStore::CalendarOptions list;
  list.entity = ek::EntityType::reminder;
  memory_->addCalendar("zeta", "a-account", "Zeta", "caldav", list);
  memory_->addCalendar("eagle-2", "a-account", "eagle", "caldav", list);
  memory_->addCalendar("eagle-1", "b-account", "Eagle", "caldav", list);
  memory_->addCalendar("meetings", "a-account", "Meetings", "caldav", {});

  std::vector<std::string> sources;
  for (const auto& source : run([&] { return store_->sources(); })) sources.push_back(source.id);
  EXPECT_EQ(sources, (std::vector<std::string>{"local-stub", "a-account", "b-account"}));
  const auto listIds = [&] {
    std::vector<std::string> ids;
    for (const auto& calendar : run([&] { return store_->calendars(); })) ids.push_back(calendar.id);
    return ids;
  };
  // Event calendars are no reminder lists.
  EXPECT_EQ(listIds(), (std::vector<std::string>{"eagle-1", "eagle-2", "system-task-list", "zeta"}));
  EXPECT_EQ(run([&] { return store_->defaultCalendar(); }).id, "system-task-list");

  // Decodes the parameters first and then runs createCalendar, whose failure text it answers.
  const auto createListFailure = [&](std::string params) {
    const json::value parsed = json::parse(params);
    const CalendarInput decoded = decodeCalendarInput(&parsed.as_object());
    return taskFailureOf([&]() -> platform::Async<void> { co_await store_->createCalendar(decoded); });
  };
  // Two faults at once: the blank title is reported, so it is checked before the source is looked
  // up.
  EXPECT_EQ(createListFailure(R"({"calendar": {"title": " \n\t", "sourceId": "gone"}})"),
            remTag + "VALIDATION_FAILED] Calendar title cannot be empty.");
  EXPECT_EQ(createListFailure(R"({"calendar": {"title": "Errands", "sourceId": "gone"}})"),
            remTag + "NOT_FOUND] The selected source no longer exists.");
  EXPECT_EQ(createListFailure(R"({"calendar": {"title": "Errands", "color": "red"}})"),
            remTag + "VALIDATION_FAILED] color must use #RRGGBB.");
  // A new list is created in the component store through its createSource operation, so that is
  // the one made to fail. The store's message comes back behind the SAVE_FAILED code.
  memory_->setFailure(RemOperation::createSource, "The registry is read-only.");
  EXPECT_EQ(createListFailure(R"({"calendar": {"title": "Errands"}})"),
            remTag + "SAVE_FAILED] The registry is read-only.");
  memory_->setFailure(RemOperation::createSource, std::nullopt);
  // Still the four lists from the start: none of the refused calls left one behind.
  EXPECT_EQ(listIds().size(), 4u);

  // Blanks around a title are kept; with no source named, the default
  // list's source takes it, as a list of reminders.
  const json::value params = json::parse(R"({"calendar": {"title": " Errands ", "color": "#1A2b3c"}})");
  const CalendarInput input = decodeCalendarInput(&params.as_object());
  const CalendarDTO created = run([&] { return store_->createCalendar(input); });
  EXPECT_EQ(created.title, " Errands ");
  EXPECT_EQ(created.sourceId, "local-stub");
  EXPECT_EQ(created.entityTypes, std::vector<std::string>{"reminder"});
  EXPECT_EQ(listIds().size(), 5u);

  const CalendarDTO renamed = run([&] { return store_->updateCalendar(created.id, std::string("Chores"), std::nullopt); });
  EXPECT_EQ(renamed.title, "Chores");
  // The absent third argument leaves the color alone. It was given as "#1A2b3c" and is told in
  // lower case.
  EXPECT_EQ(jsonOf(renamed).at("color"), "#1a2b3c");
  EXPECT_EQ(taskFailureOf([&]() -> platform::Async<void> {
              co_await store_->updateCalendar(created.id, std::string(" "), std::nullopt);
            }),
            remTag + "VALIDATION_FAILED] Calendar title cannot be empty.");

  addList("shelf", "Shelf", true);
  // Copied from `list` so that the entity stays reminder; otherwise the answer would be that the
  // list does not exist.
  ek::InMemoryComponentStore::CalendarOptions fixed = list;
  fixed.writable = false;
  fixed.removable = false;
  memory_->addCalendar("fixed", "local-stub", "Fixed", "local", fixed);
  const std::string gone = remTag + "NOT_FOUND] The reminder calendar no longer exists.";
  // "meetings" exists but holds events, and it gets the same answer as an identifier nobody has.
  for (const std::string id : {"meetings", "nothing"}) {
    EXPECT_EQ(taskFailureOf([&]() -> platform::Async<void> {
                co_await store_->updateCalendar(id, std::string("X"), std::nullopt);
              }),
              gone);
    EXPECT_EQ(taskFailureOf([&]() -> platform::Async<void> { co_await store_->deleteCalendar(id); }), gone);
  }
  // A read-only list and one marked neither writable nor removable are refused with the same
  // texts, one for changing and one for removing.
  for (const std::string id : {"shelf", "fixed"}) {
    EXPECT_EQ(taskFailureOf([&]() -> platform::Async<void> {
                co_await store_->updateCalendar(id, std::string("X"), std::nullopt);
              }),
              remTag + "READ_ONLY_CALENDAR] The selected calendar cannot be modified.");
    EXPECT_EQ(taskFailureOf([&]() -> platform::Async<void> { co_await store_->deleteCalendar(id); }),
              remTag + "READ_ONLY_CALENDAR] The selected calendar cannot be removed.");
  }
  run([&] { return store_->deleteCalendar(created.id); });
  // The second removal finds nothing, which shows that the first one took effect.
  EXPECT_EQ(taskFailureOf([&]() -> platform::Async<void> { co_await store_->deleteCalendar(created.id); }), gone);

  // Other reminder lists are still there, but none of them steps in for the missing default.
  memory_->setDefaultCalendar(ek::EntityType::reminder, std::nullopt);
  EXPECT_EQ(taskFailureOf([&]() -> platform::Async<void> { co_await store_->defaultCalendar(); }),
            remTag + "NOT_FOUND] No default reminder calendar is available.");
}

TEST_F(ReminderStoreTest, AQueryChecksItsLimitThenItsListsThenItsBounds) {
  create(R"({"title": "Milk"})");
  const std::string limit = remTag + "VALIDATION_FAILED] limit must be between 1 and 1000.";
  const std::string listsGone = remTag + "NOT_FOUND] One or more reminder calendars no longer exist.";
  // This input starts with three faults: the limit, an unknown list and a bound that is no
  // instant. They are mended one at a time, so each message shows which check comes next.
  ReminderQueryInput input = remQuery(std::nullopt, "tomorrow");
  input.calendarIds = std::vector<std::string>{"gone"};
  for (const std::int64_t each : {0, -1, 1001}) {
    // Set directly and sent through queryFailure(), because query() would turn the 0 into 1000.
    input.limit = each;
    EXPECT_EQ(queryFailure(input), limit) << each;
  }
  // The lists are resolved before the bounds are read; an event calendar
  // counts as missing.
  input.limit = 1;
  EXPECT_EQ(queryFailure(input), listsGone);
  // One list that exists does not save the query: a single wrong identifier refuses it whole.
  input.calendarIds = std::vector<std::string>{"system-task-list", "system-calendar"};
  EXPECT_EQ(queryFailure(input), listsGone);
  // No list at all: nothing found, and the bounds are not looked at.
  input.calendarIds = std::vector<std::string>{};
  // An empty vector is not the same as unset lists: it names no list to search, so even the
  // unreadable "tomorrow" still in dueStart does no harm.
  EXPECT_EQ(query(input), json::parse(R"({"reminders": [], "truncated": false})"));

  input.calendarIds = std::vector<std::string>{"system-task-list", "system-task-list"};
  EXPECT_EQ(queryFailure(input), remTag + "INVALID_RANGE] dueStart must be an RFC 3339 instant.");
  input.dueStart = "2025-03-01T00:00:00Z";
  // dueStart can be read now, so the check moves on to dueEnd, where a date without a time does
  // not count as an instant.
  input.dueEnd = "2025-04-01";
  EXPECT_EQ(queryFailure(input), remTag + "INVALID_RANGE] dueEnd must be an RFC 3339 instant.");
  // Bounds the wrong way round are no error: they match nothing.
  input.dueEnd = "2025-02-01T00:00:00Z";
  EXPECT_EQ(query(input).at("reminders").as_array().size(), 0u);
  // Both ends of the allowed range are accepted. The list is named twice, yet "Milk" comes back
  // once.
  for (const std::int64_t each : {1, 1000}) {
    ReminderQueryInput plain;
    plain.limit = each;
    plain.calendarIds = std::vector<std::string>{"system-task-list", "system-task-list"};
    EXPECT_EQ(titles(plain), std::vector<std::string>{"Milk"});
  }
}

TEST_F(ReminderStoreTest, AQueryOrdersByDueDateThenTitleThenIdentifierAndCutsAtItsLimit) {
  environment_.set("LC_ALL", "en_US.UTF-8");
  create(R"({"title": "Zebra"})");
  create(R"({"title": "b", "due": )" + remDue("2025-03-05T09:00:00") + "}");
  // The same instant told in another zone.
  const std::string capitalA = remIdentifierOf(create(
      R"({"title": "A", "due": {"kind": "date-time", "dateTime": "2025-03-05T10:00:00", "timeZone": "Europe/Berlin"}})"));
  const std::string smallA = remIdentifierOf(create(R"({"title": "a", "due": )" + remDue("2025-03-05T09:00:00") + "}"));
  create(R"({"title": "apple"})");
  create(R"({"title": "Day", "due": {"kind": "date", "date": "2025-03-05"}})");
  create(R"({"title": "Early", "due": )" + remDue("2025-03-04T23:00:00") + "}");

  // "A" and "a" count as equal titles, which leaves the order to the identifiers. Those are not
  // fixed by the test, so the expected order is worked out from the ones received.
  const std::vector<std::string> as = capitalA < smallA ? std::vector<std::string>{"A", "a"}
                                                        : std::vector<std::string>{"a", "A"};
  // "Early" is due on the evening before. "Day" has a date alone, which sorts as the start of 5
  // March and so before 09:00. The undated reminders come last, by title, although "Zebra" was
  // created first.
  const std::vector<std::string> expected = {"Early", "Day", as[0], as[1], "b", "apple", "Zebra"};
  EXPECT_EQ(titles(remQuery(std::nullopt)), expected);

  ReminderQueryInput cut = remQuery(std::nullopt);
  // The cut comes after sorting: of seven reminders the first three remain, "Early", "Day" and the
  // first of the two As. A limit of 7 holds them all and so truncates nothing.
  cut.limit = 3;
  const json::value first = query(cut);
  EXPECT_EQ(first.at("truncated"), true);
  ASSERT_EQ(first.at("reminders").as_array().size(), 3u);
  EXPECT_EQ(first.at("reminders").as_array()[2].at("title"), json::value(as[0]));
  cut.limit = 7;
  EXPECT_EQ(query(cut).at("truncated"), false);
}

TEST_F(ReminderStoreTest, AQueryFiltersByCompletionAndAHalfOpenDueRange) {
  // One second before the range. "At start" and "At end" lie exactly on its bounds, where the
  // first is let in and the second left out.
  create(R"({"title": "Before", "due": )" + remDue("2025-02-28T23:59:59") + "}");
  create(R"({"title": "At start", "due": )" + remDue("2025-03-01T00:00:00") + "}");
  // Completed long after the range: filtered by its due date all the same.
  create(R"({"title": "Done inside", "completionDate": "2025-06-01T00:00:00Z", "due": )" +
         remDue("2025-03-10T00:00:00") + "}");
  create(R"({"title": "At end", "due": )" + remDue("2025-04-01T00:00:00") + "}");
  create(R"({"title": "Undated"})");
  create(R"({"title": "Undated done", "completionDate": "2025-03-15T00:00:00Z"})");

  const std::string march = "2025-03-01T00:00:00Z";
  const std::string april = "2025-04-01T00:00:00Z";
  using Titles = std::vector<std::string>;
  // With both bounds the range holds whatever the completion filter is, and it drops undated
  // reminders. With one bound it holds for incomplete reminders alone: completed ones up to April
  // still include "Undated done", which has no due date at all.
  const std::vector<std::pair<ReminderQueryInput, Titles>> cases = {
      {remQuery(std::nullopt, march, april), Titles{"At start", "Done inside"}},
      {remQuery(true, march, april), Titles{"Done inside"}},
      {remQuery(false, march, april), Titles{"At start"}},
      {remQuery(true), Titles{"Done inside", "Undated done"}},
      {remQuery(false), Titles{"Before", "At start", "At end", "Undated"}},
      // One bound: the incomplete reminders' predicate alone decides, and
      // drops the undated ones.
      {remQuery(false, march), Titles{"At start", "At end"}},
      {remQuery(false, std::nullopt, april), Titles{"Before", "At start"}},
      // One bound without a completion filter filters nothing.
      {remQuery(std::nullopt, march),
       Titles{"Before", "At start", "Done inside", "At end", "Undated", "Undated done"}},
      {remQuery(true, std::nullopt, april), Titles{"Done inside", "Undated done"}},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(titles(input), expected) << input.completed.value_or(-1) << " " << input.dueStart.value_or("-") << " "
                                       << input.dueEnd.value_or("-");
  }

  // Truncation counts what passed the filter, not what was fetched.
  ReminderQueryInput two = remQuery(std::nullopt, march, april);
  // Six reminders are stored and two lie in March. A limit of 2 is therefore not exceeded, while a
  // limit of 1 is.
  two.limit = 2;
  EXPECT_EQ(query(two).at("truncated"), false);
  two.limit = 1;
  EXPECT_EQ(query(two).at("truncated"), true);
}

TEST_F(ReminderStoreTest, ANewReminderIsCheckedInOrderBeforeAnythingIsSaved) {
  addList("shelf", "Shelf", true);
  const std::string validation = remTag + "VALIDATION_FAILED] ";
  const std::string priority = validation + "Reminder priority must be between 0 and 9.";
  // Many inputs carry two or more faults, and the expected text names the one checked first: the
  // title before the list, the list before the url, the url before the due date, and completion
  // before the priority. June has 30 days, a year of five digits does not fit the date form, and a
  // completion date without an offset is no instant.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"title": " \n", "calendarId": "gone"})", validation + "title must be a non-empty string."},
      {R"({"title": "A", "calendarId": "gone", "url": "http://exa mple.com/"})",
       remTag + "NOT_FOUND] The selected reminder calendar no longer exists."},
      {R"({"title": "A", "calendarId": "system-calendar"})",
       remTag + "NOT_FOUND] The selected reminder calendar no longer exists."},
      {R"({"title": "A", "calendarId": "shelf", "url": "http://exa mple.com/"})",
       remTag + "READ_ONLY_CALENDAR] The selected calendar is read-only."},
      {R"({"title": "A", "url": "http://exa mple.com/", "due": {"kind": "date", "date": "2025-06-31"}})",
       validation + "url must be valid."},
      {R"({"title": "A", "due": {"kind": "date", "date": "2025-06-31"}})",
       validation + "reminder date.date must use YYYY-MM-DD."},
      {R"({"title": "A", "start": {"kind": "date", "date": "10000-01-01"}})",
       validation + "reminder date.date must use YYYY-MM-DD."},
      {R"({"title": "A", "isCompleted": false, "completionDate": "2025-03-01T00:00:00Z", "priority": 10})",
       validation + "A reminder with a completion date must be completed."},
      {R"({"title": "A", "completionDate": "2025-03-01T00:00:00", "priority": 10})",
       remTag + "INVALID_RANGE] completionDate must be an RFC 3339 instant."},
      {R"({"title": "A", "priority": 10})", priority},
      {R"({"title": "A", "priority": -1})", priority},
  };
  for (const auto& [input, expected] : refused) EXPECT_EQ(createFailure(input), expected) << input;
  // This input is valid, so the failure comes from the saving itself. It is cleared again before
  // the first reminder that has to succeed.
  memory_->setFailure(RemOperation::createObjects, "The disk is full.");
  EXPECT_EQ(createFailure(R"({"title": "A"})"), remTag + "SAVE_FAILED] The disk is full.");
  memory_->setFailure(RemOperation::createObjects, std::nullopt);
  // Has to come before the first create that succeeds. Neither the default list nor the read-only
  // one may hold anything from the refused inputs.
  EXPECT_TRUE(memory_->objects("system-task-list").empty());
  EXPECT_TRUE(memory_->objects("shelf").empty());

  // Blanks around a title do not make it blank.
  EXPECT_EQ(createFailure(R"({"title": " Oats\n"})"), "");
  // Sets many fields at once to see each come back. The year 0987 must keep its leading zero, a
  // date alone gets a null zone, and the due time stays in Berlin time and is not turned into UTC.
  const json::value full = create(R"({"title": "Milk", "location": "Shop", "notes": "Two litres",
      "url": "https://example.com/list", "priority": 9,
      "start": {"kind": "date", "date": "0987-03-01"},
      "due": {"kind": "date-time", "dateTime": "2025-03-02T09:30:00", "timeZone": "Europe/Berlin"}})");
  EXPECT_EQ(full.at("title"), "Milk");
  EXPECT_EQ(full.at("calendarId"), "system-task-list");
  EXPECT_EQ(full.at("location"), "Shop");
  EXPECT_EQ(full.at("notes"), "Two litres");
  EXPECT_EQ(full.at("url"), "https://example.com/list");
  EXPECT_EQ(full.at("priority"), 9);
  EXPECT_EQ(full.at("start"), json::parse(R"({"kind": "date", "date": "0987-03-01", "timeZone": null})"));
  EXPECT_EQ(full.at("due"),
            json::parse(R"({"kind": "date-time", "dateTime": "2025-03-02T09:30:00", "timeZone": "Europe/Berlin"})"));
  EXPECT_EQ(full.at("isCompleted"), false);
  EXPECT_EQ(full.at("completionDate"), nullptr);
  // The record handed out by createReminder is the same as the one read back from the store.
  EXPECT_EQ(get(remRefOf(full)), full);

  // Marked completed alone: stamped now. A date alone marks it completed.
  const json::value done = create(R"({"title": "Done", "isCompleted": true})");
  EXPECT_EQ(done.at("isCompleted"), true);
  // The time of completion is the moment of the call, so the test can ask no more than that there
  // is one.
  EXPECT_TRUE(done.at("completionDate").is_string()) << done;
  const json::value paid = create(R"({"title": "Paid", "completionDate": "2025-03-01T10:00:00+01:00"})");
  EXPECT_EQ(paid.at("isCompleted"), true);
  // 10:00 at an offset of one hour is 09:00 UTC; completion dates are told in UTC with
  // milliseconds.
  EXPECT_EQ(paid.at("completionDate"), "2025-03-01T09:00:00.000Z");
  // Priorities that are no integers, or none that fits, are not given.
  for (const std::string each : {"2.5", "9223372036854775808"}) {
    EXPECT_EQ(create(R"({"title": "P", "priority": )" + each + "}").at("priority"), 0) << each;
  }

  // Kept for the end because the creates above rely on the default list. Naming a list still works
  // without one.
  memory_->setDefaultCalendar(ek::EntityType::reminder, std::nullopt);
  EXPECT_EQ(createFailure(R"({"title": "A"})"), remTag + "NOT_FOUND] No default reminder calendar is available.");
  EXPECT_EQ(create(R"({"title": "Named", "calendarId": "system-task-list"})").at("title"), "Named");
}

TEST_F(ReminderStoreTest, APatchIsCheckedInOrderAndNothingIsSavedWhenItFails) {
  addList("shelf", "Shelf", true);
  const std::string validation = remTag + "VALIDATION_FAILED] ";
  const std::string priority = validation + "Reminder priority must be between 0 and 9.";
  // Has a priority other than 0, so that a priority that is ignored (5 stays) can be told from one
  // that is reset.
  const json::value stored =
      create(R"({"title": "Milk", "notes": "Two litres", "priority": 5, "due": )" + remDue("2025-03-05T09:00:00") + "}");
  const std::string reference = remRefOf(stored);
  // As with a new reminder, each text names the first of several faults. The fields to clear come
  // first, then the contradictions around completion, the title, the list, the url and, after the
  // completion date, the priority. The title is no field that can be cleared.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"title": " ", "isCompleted": true, "clearFields": ["completionDate", "title"]})",
       remTag + "INVALID_FIELD] One or more cleared reminder fields are unsupported."},
      {R"({"title": " ", "isCompleted": true, "clearFields": ["completionDate"]})",
       validation + "A completed reminder cannot clear its completion date."},
      {R"({"title": " ", "isCompleted": false, "completionDate": "2025-03-01T00:00:00Z"})",
       validation + "A reminder with a completion date must be completed."},
      {R"({"title": " \n", "calendarId": "gone"})", validation + "title cannot be empty."},
      {R"({"calendarId": "gone", "url": "http://exa mple.com/"})",
       remTag + "NOT_FOUND] The selected reminder calendar no longer exists."},
      {R"({"calendarId": "system-calendar"})", remTag + "NOT_FOUND] The selected reminder calendar no longer exists."},
      {R"({"calendarId": "shelf"})", remTag + "READ_ONLY_CALENDAR] The selected calendar is read-only."},
      {R"({"title": "Eggs", "url": "http://exa mple.com/", "priority": 10})", validation + "url must be valid."},
      {R"({"due": {"kind": "date", "date": "2025-02-30"}})", validation + "reminder date.date must use YYYY-MM-DD."},
      {R"({"isCompleted": true, "completionDate": "yesterday", "priority": 10})",
       remTag + "INVALID_RANGE] completionDate must be an RFC 3339 instant."},
      {R"({"title": "Eggs", "priority": 10})", priority},
      {R"({"title": "Eggs", "priority": -1})", priority},
  };
  // The patches all go to the same reminder, one after another, so a change that slipped through
  // would still be there in the comparison below.
  for (const auto& [patch, expected] : refused) EXPECT_EQ(updateFailure(reference, patch), expected) << patch;
  memory_->setFailure(RemOperation::modifyObjects, "The service went away.");
  EXPECT_EQ(updateFailure(reference, R"({"title": "Eggs"})"), remTag + "SAVE_FAILED] The service went away.");
  memory_->setFailure(RemOperation::modifyObjects, std::nullopt);
  // Compares the whole record, its modification date included, so a refused patch may not even
  // touch the reminder.
  EXPECT_EQ(get(reference), stored);

  // An empty patch saves the reminder as it is; priorities that are no
  // integers are not given.
  json::value same = update(reference, R"({"priority": 2.5})");
  // Still the 5 from the start: a number too large for an integer neither changes the priority nor
  // fails the patch.
  EXPECT_EQ(update(reference, R"({"priority": 9223372036854775808})").at("priority"), 5);
  json::value unchanged = update(reference, "{}");
  // A patch that goes through saves the reminder, which may move its modification date even when
  // nothing else changes. The date is taken out on both sides of the comparison.
  for (auto* record : {&same, &unchanged}) record->as_object().erase("lastModifiedDate");
  json::value expected = stored;
  expected.as_object().erase("lastModifiedDate");
  EXPECT_EQ(same, expected);
  EXPECT_EQ(unchanged, expected);

  // A cleared field ignores a value given for it.
  const json::value cleared = update(reference, R"({"notes": "Three", "location": "Shop", "title": "Eggs and ham",
      "priority": 0, "clearFields": ["notes", "due", "url", "alarms", "recurrenceRules"]})");
  EXPECT_EQ(cleared.at("notes"), nullptr);
  EXPECT_EQ(cleared.at("due"), nullptr);
  EXPECT_EQ(cleared.at("location"), "Shop");
  EXPECT_EQ(cleared.at("title"), "Eggs and ham");
  EXPECT_EQ(cleared.at("priority"), 0);
}

TEST_F(ReminderStoreTest, TheCompletionFlagIsWrittenBeforeTheDate) {
  const std::string d = "2025-03-01T00:00:00.000Z";
  const std::string e = "2025-04-01T00:00:00.000Z";
  const std::string stamped = "stamped";
  struct Case {
    std::string initial;
    std::string patch;
    bool completed;
    // Unset expects a null date, `stamped` accepts a string of unknown value, and anything else
    // must match exactly.
    std::optional<std::string> date;
  };
  // Where a patch has both flag and date, the flag alone would stamp the current time on an
  // incomplete reminder, or keep the March date of a completed one. The date written after it then
  // gives the final value, April in the last case with both.
  const std::vector<Case> cases = {
      {R"({"title": "T"})", R"({"isCompleted": true})", true, stamped},
      {R"({"title": "T"})", R"({"completionDate": "2025-03-01T00:00:00Z"})", true, d},
      {R"({"title": "T"})", R"({"isCompleted": true, "completionDate": "2025-03-01T00:00:00Z"})", true, d},
      {R"({"title": "T"})", R"({"isCompleted": false, "clearFields": ["completionDate"]})", false, std::nullopt},
      // A completed reminder keeps its date when marked completed again.
      {R"({"title": "T", "completionDate": "2025-03-01T00:00:00Z"})", R"({"isCompleted": true})", true, d},
      {R"({"title": "T", "completionDate": "2025-03-01T00:00:00Z"})", R"({"isCompleted": false})", false, std::nullopt},
      // Clearing the date of a completed reminder makes it incomplete.
      {R"({"title": "T", "completionDate": "2025-03-01T00:00:00Z"})", R"({"clearFields": ["completionDate"]})", false,
       std::nullopt},
      {R"({"title": "T", "completionDate": "2025-03-01T00:00:00Z"})",
       R"({"isCompleted": true, "completionDate": "2025-04-01T00:00:00Z"})", true, e},
      {R"({"title": "T", "isCompleted": true, "completionDate": "2025-03-01T00:00:00Z"})",
       R"({"completionDate": "2025-04-01T00:00:00Z"})", true, e},
  };
  for (const auto& each : cases) {
    // Each case works on a reminder of its own, so no completion state carries over from the case
    // before.
    const json::value patched = update(remRefOf(create(each.initial)), each.patch);
    // What the store reads back, not only what was handed out.
    const json::value reread = get(remRefOf(patched));
    for (const auto* record : {&patched, &reread}) {
      EXPECT_EQ(record->at("isCompleted"), each.completed) << each.initial << " " << each.patch;
      // An unset date never equals the string, so the cases that expect null go on to the last
      // branch.
      if (each.date == stamped) {
        EXPECT_TRUE(record->at("completionDate").is_string()) << each.patch;
      } else if (each.date) {
        EXPECT_EQ(record->at("completionDate"), json::value(*each.date)) << each.initial << " " << each.patch;
      } else {
        EXPECT_EQ(record->at("completionDate"), nullptr) << each.initial << " " << each.patch;
      }
    }
  }
}

TEST_F(ReminderStoreTest, RemindersOfReadOnlyListsAreRefusedBeforeThePatchIsRead) {
  addList("shelf", "Shelf", true);
  // Put straight into the component store, since the reminder store refuses to create anything in
  // a read-only list.
  memory_->addObject("shelf", remVTodo("UID:kept\r\nSUMMARY:Kept\r\n"));
  ReminderQueryInput onShelf;
  onShelf.calendarIds = std::vector<std::string>{"shelf"};
  const json::value listed = query(onShelf);
  // Reading is not held back: the reminder can be listed and fetched, and its reference serves for
  // the refused calls below.
  ASSERT_EQ(listed.at("reminders").as_array().size(), 1u) << listed;
  const std::string held = remRefOf(listed.at("reminders").as_array()[0]);
  EXPECT_EQ(get(held).at("title"), "Kept");
  const std::string readOnly = remTag + "READ_ONLY_CALENDAR] The reminder belongs to a read-only calendar.";
  // Clearing the title would be an INVALID_FIELD failure on a writable list. Getting the read-only
  // text instead shows that the list is checked first.
  EXPECT_EQ(updateFailure(held, R"({"clearFields": ["title"]})"), readOnly);
  EXPECT_EQ(removeFailure(held), readOnly);
  EXPECT_EQ(memory_->objects("shelf").size(), 1u);

  // An event's reference is refused; a removed reminder is gone.
  const std::string own = remRefOf(create(R"({"title": "Milk"})"));
  // A well-formed reference of the wrong kind gets the same answer as text that is no reference at
  // all.
  const std::string eventReference = eventItemReference("system-calendar/x", std::nullopt).value;
  const std::string invalid = remTag + "INVALID_REFERENCE] The item reference is invalid.";
  EXPECT_EQ(removeFailure(eventReference), invalid);
  EXPECT_EQ(getFailure(eventReference), invalid);
  EXPECT_EQ(updateFailure("not a reference", "{}"), invalid);
  // The failed removal has to leave the reminder in place, or the one that follows could not
  // succeed.
  memory_->setFailure(RemOperation::removeObject, "The service went away.");
  EXPECT_EQ(removeFailure(own), remTag + "SAVE_FAILED] The service went away.");
  memory_->setFailure(RemOperation::removeObject, std::nullopt);
  EXPECT_EQ(removeFailure(own), "");
  const std::string gone = remTag + "NOT_FOUND] The reminder no longer exists.";
  // Removing, reading and patching a removed reminder give the same text; even an empty patch has
  // to find its reminder first.
  EXPECT_EQ(removeFailure(own), gone);
  EXPECT_EQ(getFailure(own), gone);
  EXPECT_EQ(updateFailure(own, "{}"), gone);
  EXPECT_TRUE(memory_->objects("system-task-list").empty());
}

TEST_F(ReminderStoreTest, AReminderMovesToAnotherListWholeOrNotAtAll) {
  addList("errands", "Errands");
  const json::value stored = create(R"({"title": "Milk", "notes": "Two litres", "due": )" +
                                    remDue("2025-03-05T09:00:00") + "}");
  // A move the target list refuses leaves the reminder where it was.
  memory_->setFailure(RemOperation::createObjects, "The service went away.");
  // The move saves the reminder into the new list through createObjects, the operation made to
  // fail here. The old list must still hold its one object afterwards, so the old copy may not be
  // lost before the new one is saved.
  EXPECT_EQ(updateFailure(remRefOf(stored), R"({"calendarId": "errands"})"),
            remTag + "SAVE_FAILED] The service went away.");
  memory_->setFailure(RemOperation::createObjects, std::nullopt);
  EXPECT_EQ(memory_->objects("system-task-list").size(), 1u);
  EXPECT_TRUE(memory_->objects("errands").empty());

  // Moves and renames in one patch. Notes and due date are not in the patch and have to travel
  // along.
  const json::value moved = update(remRefOf(stored), R"({"calendarId": "errands", "title": "Oat milk"})");
  EXPECT_EQ(moved.at("calendarId"), "errands");
  EXPECT_EQ(moved.at("title"), "Oat milk");
  EXPECT_EQ(moved.at("notes"), "Two litres");
  EXPECT_EQ(moved.at("due"), stored.at("due"));
  // One object in the new list and none in the old: the reminder was moved, not copied.
  EXPECT_TRUE(memory_->objects("system-task-list").empty());
  EXPECT_EQ(memory_->objects("errands").size(), 1u);
  // Read through the reference of the moved record, not through the one held from before the move.
  EXPECT_EQ(get(remRefOf(moved)).at("title"), "Oat milk");
  ReminderQueryInput inErrands;
  inErrands.calendarIds = std::vector<std::string>{"errands"};
  EXPECT_EQ(titles(inErrands), std::vector<std::string>{"Oat milk"});
}

TEST_F(ReminderStoreTest, ARecurringReminderWithoutAStartIsStoredAndCompletedAsOneItem) {
  // Has a rule and a due date but no start, and the record has to say so even though the stored
  // object gets one.
  const json::value daily = create(R"({"title": "Water plants", "due": )" + remDue("2025-03-03T08:00:00") +
                                   R"(, "recurrenceRules": [{"frequency": "daily", "interval": 1}]})");
  EXPECT_EQ(daily.at("start"), nullptr);
  EXPECT_EQ(daily.at("due").at("dateTime"), "2025-03-03T08:00:00");
  EXPECT_EQ(daily.at("recurrenceRules").as_array().size(), 1u);
  // The task list is given the start iCalendar needs, marked as ours.
  const std::vector<std::string> stored = memory_->objects("system-task-list");
  // These are the raw iCalendar texts, so the test sees what was written and not what the store
  // makes of it on reading.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_NE(stored[0].find("DTSTART"), std::string::npos) << stored[0];
  EXPECT_NE(stored[0].find("X-TOVEL"), std::string::npos) << stored[0];
  // Read back from the stored object, the added start stays hidden; the caller is told of the one
  // it gave, which is none.
  EXPECT_EQ(get(remRefOf(daily)).at("start"), nullptr);

  // Completing it makes no next occurrence.
  const json::value done = update(remRefOf(daily), R"({"isCompleted": true})");
  EXPECT_EQ(done.at("isCompleted"), true);
  // A daily rule would put the next occurrence on 4 March. The due date stays on the 3rd, and the
  // whole series counts as completed.
  EXPECT_EQ(done.at("due"), daily.at("due"));
  EXPECT_EQ(titles(remQuery(std::nullopt)), std::vector<std::string>{"Water plants"});
  EXPECT_EQ(titles(remQuery(true)), std::vector<std::string>{"Water plants"});
  EXPECT_TRUE(titles(remQuery(false)).empty());
  // Still a single object: completing it did not split off a second one.
  EXPECT_EQ(memory_->objects("system-task-list").size(), 1u);
}

TEST_F(ReminderStoreTest, QueriesRunBesideWritesAndEachAnswersInOrder) {
  // The days run from 1 to 28 and then begin again: index 8 gives "09", index 9 gives "10" and
  // index 28 gives "01" once more. The last twelve reminders therefore share their due dates with
  // earlier ones.
  for (int index = 0; index < 40; ++index) {
    create(R"({"title": "R)" + std::to_string(index) + R"(", "due": )" +
           remDue("2025-03-" + std::string(index % 28 < 9 ? "0" : "") + std::to_string(index % 28 + 1) + "T09:00:00") +
           "}");
  }
  auto store = store_;
  std::vector<platform::Task<RemindersResultDTO>> queries;
  std::vector<platform::Task<ReminderDTO>> writes;
  // Due in January, before all the others, so a reminder added during a query must appear at the
  // front and would show up if it were merely appended.
  const json::value params = json::parse(R"({"reminder": {"title": "Late", "due": )" + remDue("2025-01-01T00:00:00") + "}}");
  // The write tasks share the decoded input, and each keeps it alive through its own copy of the
  // pointer while its coroutine uses it.
  const auto input = std::make_shared<ReminderCreateInput>(decodeReminderCreateInput(&params.as_object()));
  for (int index = 0; index < 4; ++index) {
    // Queries and writes are started in turn and none is awaited yet, so they can overlap.
    queries.emplace_back([store]() -> platform::Async<RemindersResultDTO> {
      ReminderQueryInput all;
      all.limit = 1000;
      co_return co_await store->reminders(all);
    });
    writes.emplace_back([store, input] { return store->createReminder(*input); });
  }
  for (auto& write : writes) EXPECT_EQ(platform::MainRunLoop::waitFor(write).title, "Late");
  for (auto& each : queries) {
    const RemindersResultDTO answer = platform::MainRunLoop::waitFor(each);
    // How many of the four writes a query sees depends on timing, so anything from 40 to 44 is
    // right.
    EXPECT_GE(answer.reminders.size(), 40u);
    EXPECT_LE(answer.reminders.size(), 44u);
    std::vector<std::string> dues;
    // Every reminder here has a due time in UTC written in the same form, so sorting the texts is
    // sorting the times.
    for (const auto& reminder : answer.reminders) dues.push_back(reminder.due.wrappedValue->dateTime.value_or(""));
    EXPECT_TRUE(std::is_sorted(dues.begin(), dues.end()));
  }
  // With the writes awaited above, a new query sees the 40 reminders and all four late ones.
  EXPECT_EQ(titles(remQuery(std::nullopt)).size(), 44u);
}

TEST_F(ReminderStoreTest, ACancelledQueryEndsWhileItsFetchStillWaitsAndTheStoreServesOn) {
  create(R"({"title": "Before"})");
  // Holds the component store's queries back, so the fetch is sure to be unfinished when the
  // cancellation comes.
  memory_->setQueriesHeld(true);
  auto store = store_;
  // Hides the fixture's query() inside this test; titles() further down still calls the method.
  platform::Task<RemindersResultDTO> query([store]() -> platform::Async<RemindersResultDTO> {
    ReminderQueryInput all;
    all.limit = 10;
    co_return co_await store->reminders(all);
  });
  // Without this wait the task might be cancelled before its fetch began, which would test
  // something else.
  ASSERT_TRUE(platform::testing::eventually([&] { return memory_->waitingQueries() == 1; }));
  query.cancel();
  // Has to throw while the fetch is still held, so the cancelled query does not wait for it to
  // end.
  EXPECT_THROW(platform::MainRunLoop::waitFor(query), platform::CancellationError);
  // The fetch's late answer is dropped; the next query answers as usual.
  memory_->setQueriesHeld(false);
  EXPECT_EQ(titles(remQuery(std::nullopt)), std::vector<std::string>{"Before"});
}

TEST_F(ReminderStoreTest, ChangesAreHeardAsRemindersChanged) {
  testing::PipeBackend backend;
  // The connection is needed first: the notification is looked for among the lines written to this
  // backend's pipe.
  testing::onMain([handle = backend.stdinHandle()]() -> platform::Async<void> {
    co_await TovelIPC::nodeStdio()->connect(handle);
  });
  // Goes through the lines received so far each time it is asked. Each is expected to be a JSON
  // object with a "method"; one without it would throw here.
  const auto heard = [&] {
    for (const auto& line : backend.sink.lines()) {
      if (json::parse(line).at("method") == "notify:reminders:changed") return true;
    }
    return false;
  };
  // Another program's change.
  memory_->postChange();
  // Keeps the main loop running while it waits, until the notification has come through the pipe.
  platform::testing::runMainUntil(heard);
  // The connection is reached through static functions and so is not tied to this test; it has to
  // end before `backend` goes out of scope.
  testing::onMain([]() -> platform::Async<void> { co_await TovelIPC::disconnect(); });
}

}  // namespace tovel
