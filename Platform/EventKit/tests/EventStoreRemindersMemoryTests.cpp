// The event store's reminders over the in-memory component store: what the
// calendar service cannot show in a test (read-only lists holding tasks,
// failing saves), the predicates' exact rules, and the fetch worker.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ComponentStore.hpp"
#include "Platform/EventKit/ComponentStoreTesting.hpp"
#include "Platform/EventKit/EventStore.hpp"
#include "Platform/Values/Error.hpp"
#include "TovelTesting/DateTesting.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/Polling.hpp"
#include "StoreErrorTesting.hpp"
#include "TovelTesting/ICalendarTesting.hpp"

namespace platform::eventkit {
namespace TOVEL_UNITY_ID {

using platform::testing::utc;
using platform::eventkit::storetesting::storeErrorOf;

std::string vtodo(const std::string& body) { return platform::testing::icalendarObject("VTODO", body); }

/// What one fetch handed its completion, and where.
struct FetchResult {
  // Written by the completion and read by the waiting test; fetchAndWait guards every access to
  // the three fields with one mutex.
  std::vector<Reminder> reminders;
  // Compared with the test's own thread to show that the completion ran somewhere else.
  std::thread::id thread;
  // A count and not a flag, so that a second call made before the result is copied shows up as 2.
  int calls = 0;
};

/// Fetches and waits (generously) for the completion.
FetchResult fetchAndWait(EventStore& store, const EventStore::ReminderPredicate& predicate) {
  // Result and mutex are shared with the completion, which holds its own references: one that runs
  // after the wait has given up still writes to live memory.
  auto result = std::make_shared<FetchResult>();
  auto mutex = std::make_shared<std::mutex>();
  store.fetchReminders(predicate, [result, mutex](std::vector<Reminder> reminders) {
    std::lock_guard lock(*mutex);
    result->reminders = std::move(reminders);
    result->thread = std::this_thread::get_id();
    ++result->calls;
  });
  // An EXPECT and not an ASSERT: when the wait runs out, the failure is recorded and the function
  // still returns, with calls at 0 and no reminders.
  EXPECT_TRUE(platform::testing::eventually([&] {
    std::lock_guard lock(*mutex);
    return result->calls > 0;
  }));
  // The copy for the return value is made while the lock is still held, so a late second call
  // cannot change the vector in the middle of it.
  std::lock_guard lock(*mutex);
  return *result;
}

// Sorts because the cases compare which reminders came back, not in which order. The order is by
// bytes, so expected lists must be written that way: "start+duration" stands before "status done"
// because 'r' is less than 't'. A reminder without a title stays visible as "(none)".
std::vector<std::string> sortedTitles(const std::vector<Reminder>& reminders) {
  std::vector<std::string> titles;
  for (const auto& reminder : reminders) titles.push_back(reminder.title.value_or("(none)"));
  std::sort(titles.begin(), titles.end());
  return titles;
}

// Puts a fresh in-memory store behind the event store for each test. store_ is constructed before
// SetUp runs, so the component store it works on has to be picked up after its constructor, which
// is also why installing in SetUp is early enough.
class EventStoreRemindersMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fixes the zone in which floating and date-only due dates are read. In January New York is at
    // UTC-5, so a floating 05:00 is 10:00Z; the predicate cases are computed from that.
    environment_.set("TZ", "America/New_York");
    memory_ = std::make_shared<InMemoryComponentStore>();
    installComponentStore(memory_);
  }
  // Installing an empty pointer takes the in-memory store out again. The installation is shared by
  // the whole process, so without this the next test would start on this one's lists.
  void TearDown() override { installComponentStore(std::shared_ptr<ComponentStore>()); }

  // Builds a reminder in the default list but does not save it: it has no origin until a test
  // passes it to saveReminder.
  Reminder newReminder(const std::string& title) {
    Reminder reminder = store_.newReminder();
    reminder.calendar = store_.defaultCalendarForNewReminders();
    reminder.title = title;
    return reminder;
  }

  // Declared first and therefore destroyed last, after store_ and memory_.
  platform::testing::ScopedEnvironment environment_;
  std::shared_ptr<InMemoryComponentStore> memory_;
  EventStore store_;
};

// Follows one task through its whole life. Each step works on a value read back from the store, so
// it checks what was stored and not what the test still holds in memory.
TEST_F(EventStoreRemindersMemoryTest, AReminderIsCreatedReadChangedAndRemovedByItsIdentifier) {
  Reminder reminder = newReminder("Buy milk");
  ASSERT_TRUE(reminder.calendar);
  DateComponents due;
  // Deliberately not the fixture's New York: a due date that lost its zone on the way, or was
  // converted to the local one, would fail the comparison after reading back.
  due.timeZone = platform::TimeZone::fromIdentifier("Europe/Paris");
  due.year = 2025;
  due.month = 3;
  due.day = 7;
  due.hour = 9;
  due.minute = 30;
  due.second = 0;
  reminder.dueDateComponents = due;
  reminder.priority = 1;
  // Saving fills in the reminder it is given: origin, identifiers and both dates are set on this
  // very object, and the checks below read them from it.
  store_.saveReminder(reminder, true);

  ASSERT_TRUE(reminder.origin);
  ASSERT_TRUE(reminder.calendarItemExternalIdentifier);
  // An identifier is the list's identifier, a slash and the task's UID. The other tests rely on
  // this form when they write identifiers by hand.
  EXPECT_EQ(reminder.calendarItemIdentifier, "system-task-list/" + *reminder.calendarItemExternalIdentifier);
  EXPECT_TRUE(reminder.creationDate);
  EXPECT_TRUE(reminder.lastModifiedDate);
  EXPECT_EQ(reminder.calendar->calendarIdentifier, "system-task-list");
  // The zone of the due date went into the list beside the task.
  EXPECT_TRUE(memory_->componentStore()->timezone(EntityType::reminder, "system-task-list", "Europe/Paris"));

  auto read = store_.reminderWithIdentifier(reminder.calendarItemIdentifier);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->title, "Buy milk");
  // Compares all components at once, the zone included, so 09:30 in Paris must not come back as
  // 03:30 in New York, although that is the same instant.
  EXPECT_EQ(read->dueDateComponents, reminder.dueDateComponents);
  EXPECT_EQ(read->priority, 1);
  EXPECT_FALSE(read->isCompleted());

  // The value read has an origin, so saving it changes the stored task in place. A save that
  // created a task instead would leave two objects, which the size check below would show.
  read->title = "Buy oat milk";
  read->setCompleted(true);
  store_.saveReminder(*read, true);
  ASSERT_EQ(memory_->objects("system-task-list").size(), 1u);
  auto changed = store_.reminderWithIdentifier(reminder.calendarItemIdentifier);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->title, "Buy oat milk");
  EXPECT_TRUE(changed->isCompleted());
  EXPECT_TRUE(changed->completionDate());

  // Removal goes through the value read last. The first reminder is out of date by now and serves
  // only for its identifier.
  store_.removeReminder(*changed, true);
  EXPECT_TRUE(memory_->objects("system-task-list").empty());
  EXPECT_FALSE(store_.reminderWithIdentifier(reminder.calendarItemIdentifier));
}

// The lookup has to check the kind of list as well as the identifier's form, and a miss gives an
// empty result, not an error. Saving and removing, in contrast, report what is wrong.
TEST_F(EventStoreRemindersMemoryTest, IdentifiersOfEventsAndOfMissingListsFindNoReminder) {
  // Saved so that a real event identifier exists: it is well formed and leads to a stored object,
  // just not to a reminder.
  Event event = store_.newEvent();
  event.calendar = store_.defaultCalendarForNewEvents();
  event.startDate = utc(2025, 1, 1, 9);
  event.endDate = utc(2025, 1, 1, 10);
  store_.saveEvent(event, Span::thisEvent, true);
  // A task inside an event calendar. Looking only at the component's type would find it; the
  // lookup must refuse it because the calendar is no reminder list.
  memory_->addObject("system-calendar", vtodo("UID:task-in-a-calendar\r\nSUMMARY:Stray\r\n"));

  // In order: a stored event, a task in an event calendar, a list that does not exist, a UID
  // missing from a real list, an identifier without a slash, and one with nothing after the slash.
  for (const std::string& identifier :
       {*event.eventIdentifier, std::string("system-calendar/task-in-a-calendar"), std::string("gone/task"),
        std::string("system-task-list/missing"), std::string("no-slash"), std::string("system-task-list/")}) {
    EXPECT_FALSE(store_.reminderWithIdentifier(identifier)) << identifier;
  }
  // A reminder cannot be saved into an event calendar either.
  Reminder reminder = newReminder("Nowhere");
  // The calendar does exist, but not as a reminder list, so the save answers just as it would for
  // a list that is gone.
  reminder.calendar = store_.defaultCalendarForNewEvents();
  EXPECT_EQ(storeErrorOf([&] { store_.saveReminder(reminder, true); }), "The reminder list no longer exists.");
  // Without an origin there is no stored task to look for, so removal fails with its own message
  // and does not pass silently.
  EXPECT_EQ(storeErrorOf([&] { store_.removeReminder(newReminder("Unsaved"), true); }),
            "The reminder has not been saved.");
}

// Reading must work as for any other list, while changing, removing, adding and moving out must
// each fail and leave the stored task as it was.
TEST_F(EventStoreRemindersMemoryTest, ReadOnlyListsShowTheirRemindersAndRefuseEveryChange) {
  InMemoryComponentStore::CalendarOptions options;
  options.entity = EntityType::reminder;
  options.readOnly = true;
  memory_->addCalendar("shared-tasks", "local-stub", "Shared", "caldav", options);
  memory_->addObject("shared-tasks", vtodo("UID:shared-1\r\nSUMMARY:Water plants\r\n"));

  auto shared = store_.reminderWithIdentifier("shared-tasks/shared-1");
  ASSERT_TRUE(shared);
  EXPECT_FALSE(shared->calendar->allowsContentModifications);
  // The fetch runs over all lists, yet only this task appears, because the default list is still
  // empty.
  EXPECT_EQ(sortedTitles(fetchAndWait(store_, EventStore::predicateForReminders(std::nullopt)).reminders),
            (std::vector<std::string>{"Water plants"}));

  shared->title = "Changed";
  EXPECT_EQ(storeErrorOf([&] { store_.saveReminder(*shared, true); }), "The reminder list “Shared” is read-only.");
  EXPECT_EQ(storeErrorOf([&] { store_.removeReminder(*shared, true); }), "The reminder list “Shared” is read-only.");
  // A new reminder has no origin, so this refusal can only come from the list it is meant for.
  Reminder fresh = newReminder("New");
  fresh.calendar = store_.calendarWithIdentifier("shared-tasks");
  EXPECT_EQ(storeErrorOf([&] { store_.saveReminder(fresh, true); }), "The reminder list “Shared” is read-only.");
  // Moving out of it would remove it there: refused, nothing copied.
  shared->calendar = store_.defaultCalendarForNewReminders();
  // Now the target is writable and the origin is not. The message differs from the ones above, so
  // the test can tell a refusal by the origin from one by the target.
  EXPECT_EQ(storeErrorOf([&] { store_.saveReminder(*shared, true); }), "The reminder’s list is read-only.");
  EXPECT_TRUE(memory_->objects("system-task-list").empty());
  // "Changed" was set only on the local value; reading again must give the stored title.
  EXPECT_EQ(store_.reminderWithIdentifier("shared-tasks/shared-1")->title, "Water plants");
}

// A move is a create in the new list and a remove in the old one, so it can fail between the two.
// The test fails each half in turn and checks that at least one copy is left and that the same
// value can be saved again afterwards.
TEST_F(EventStoreRemindersMemoryTest, FailingSavesAndMovesLoseNothing) {
  Reminder reminder = newReminder("Call the bank");
  // A failure set here stays in force for every call of that operation until it is cleared with
  // nullopt, so each block below clears its own before going on.
  memory_->setFailure(InMemoryComponentStore::Operation::createObjects, "The disk is full.");
  EXPECT_EQ(storeErrorOf([&] { store_.saveReminder(reminder, true); }), "The disk is full.");
  // A failed save must not leave an origin behind. The retry below would otherwise treat the
  // reminder as already stored and try to change a task that does not exist.
  EXPECT_FALSE(reminder.origin);
  memory_->setFailure(InMemoryComponentStore::Operation::createObjects, std::nullopt);
  store_.saveReminder(reminder, true);
  // The UID survives a move; only the list part of the identifier changes. It is kept here to find
  // the copy in the other list.
  const std::string uid = *reminder.calendarItemExternalIdentifier;

  Calendar errands = Calendar::forEntityType(EntityType::reminder);
  errands.title = "Errands";
  errands.source = store_.sourceWithIdentifier("local-stub");
  // Saving gives errands its calendarIdentifier, which the checks below use, so it has to come
  // before the calendar is assigned to the reminder.
  store_.saveCalendar(errands, true);

  // The copy cannot be made: the reminder stays where it was.
  Reminder moving = *store_.reminderWithIdentifier(reminder.calendarItemIdentifier);
  // Setting another list and saving is all a caller does to move a reminder; the origin still
  // names the old list and tells the save that this is a move.
  moving.calendar = errands;
  memory_->setFailure(InMemoryComponentStore::Operation::createObjects, "The list refused.");
  EXPECT_EQ(storeErrorOf([&] { store_.saveReminder(moving, true); }), "The list refused.");
  EXPECT_EQ(memory_->objects("system-task-list").size(), 1u);
  EXPECT_TRUE(memory_->objects(errands.calendarIdentifier).empty());
  memory_->setFailure(InMemoryComponentStore::Operation::createObjects, std::nullopt);

  // The original cannot be removed: the copy goes again (here it cannot
  // either, so both stay: two, never none).
  memory_->setFailure(InMemoryComponentStore::Operation::removeObject, "The source refused.");
  // The caller gets the error that stopped the move. The failure set above covers every removal,
  // so it also stops the copy from being taken back.
  EXPECT_EQ(storeErrorOf([&] { store_.saveReminder(moving, true); }), "The source refused.");
  EXPECT_EQ(memory_->objects("system-task-list").size(), 1u);
  EXPECT_EQ(memory_->objects(errands.calendarIdentifier).size(), 1u);
  memory_->setFailure(InMemoryComponentStore::Operation::removeObject, std::nullopt);
  // Takes the leftover copy away directly in the component store, with the failure already
  // cleared. Otherwise the target would still hold this UID when the move is tried again.
  memory_->componentStore()->removeObject(EntityType::reminder, errands.calendarIdentifier, uid, "",
                                          ModifyScope::all);

  // The two failed moves left the origin of this value alone, so the third try still knows where
  // the original lies.
  store_.saveReminder(moving, true);
  EXPECT_EQ(moving.calendarItemIdentifier, errands.calendarIdentifier + "/" + uid);
  EXPECT_EQ(moving.calendar->calendarIdentifier, errands.calendarIdentifier);
  EXPECT_TRUE(memory_->objects("system-task-list").empty());
  EXPECT_EQ(store_.reminderWithIdentifier(moving.calendarItemIdentifier)->title, "Call the bank");

  // A value the list refuses fails the save and stores nothing.
  memory_->setFailure(InMemoryComponentStore::Operation::modifyObjects, "Priority out of range.");
  moving.priority = 3;
  EXPECT_EQ(storeErrorOf([&] { store_.saveReminder(moving, true); }), "Priority out of range.");
  // The stored task never had a priority, and that reads as 0; the 3 exists only in the local
  // value.
  EXPECT_EQ(store_.reminderWithIdentifier(moving.calendarItemIdentifier)->priority, 0);
}

// Each task is chosen to sit on or beside a bound, so that shifting a bound by one instant or
// reading a date in the wrong zone changes some expected list.
TEST_F(EventStoreRemindersMemoryTest, PredicatesSelectByCompletionAndDueDateExactly) {
  InMemoryComponentStore::CalendarOptions options;
  options.entity = EntityType::reminder;
  memory_->addCalendar("work-tasks", "local-stub", "Work", "local", options);
  // Due dates, as New York reads them (UTC-5 in January).
  memory_->addObject("system-task-list", vtodo("UID:a\r\nSUMMARY:zoned 10:00Z\r\nDUE:20250110T100000Z\r\n"));
  // Has no zone and is read in New York: 05:00 plus five hours is 10:00Z, the same instant as task
  // a, so the two must fall in or out of a range together.
  memory_->addObject("system-task-list", vtodo("UID:b\r\nSUMMARY:floating 05:00 = 10:00Z\r\nDUE:20250110T050000\r\n"));
  // A date alone is due at the start of that day in New York, midnight on the 11th, which is
  // 05:00Z.
  memory_->addObject("system-task-list", vtodo("UID:c\r\nSUMMARY:date 11th = 05:00Z\r\nDUE;VALUE=DATE:20250111\r\n"));
  // Has no DUE; the due date is the start plus the duration, 10:00Z plus two hours.
  memory_->addObject("system-task-list",
                     vtodo("UID:d\r\nSUMMARY:start+duration 12:00Z\r\nDTSTART:20250110T100000Z\r\nDURATION:PT2H\r\n"));
  // Counts as incomplete, but only while neither bound is given: with a start or an end there is
  // no date to compare, and it drops out.
  memory_->addObject("system-task-list", vtodo("UID:e\r\nSUMMARY:undated\r\n"));
  // A percentage of 100 without COMPLETED or STATUS does not make a task completed, so this one
  // belongs to the incomplete results.
  memory_->addObject("system-task-list",
                     vtodo("UID:f\r\nSUMMARY:percent only\r\nPERCENT-COMPLETE:100\r\nDUE:20250110T110000Z\r\n"));
  // Has both dates. The completed predicates must compare the 5th, the completion date, and not
  // the due date of the 10th.
  memory_->addObject("work-tasks", vtodo("UID:g\r\nSUMMARY:done Jan 5\r\nCOMPLETED:20250105T120000Z\r\n"
                                         "DUE:20250110T100000Z\r\n"));
  // Completed, but without saying when: it is found when the completion range is open on both
  // sides and left out as soon as either bound is set.
  memory_->addObject("work-tasks", vtodo("UID:h\r\nSUMMARY:status done\r\nSTATUS:COMPLETED\r\n"));
  memory_->addObject("work-tasks", vtodo("UID:i\r\nSUMMARY:work 09:00Z\r\nDUE:20250110T090000Z\r\n"));

  const auto work = std::vector{*store_.calendarWithIdentifier("work-tasks")};
  struct Case {
    const char* name;
    EventStore::ReminderPredicate predicate;
    std::vector<std::string> titles;
  };
  const std::vector<std::string> allIncomplete = {"date 11th = 05:00Z", "floating 05:00 = 10:00Z", "percent only",
                                                  "start+duration 12:00Z", "undated", "work 09:00Z", "zoned 10:00Z"};
  // Starts are inclusive and ends exclusive: the task completed at 12:00Z on the 5th is found from
  // noon on and not found before noon. For the lists, nullopt means every list and an empty vector
  // means none, so the last case expects nothing.
  const Case cases[] = {
      {"all", EventStore::predicateForReminders(std::nullopt),
       {"date 11th = 05:00Z", "done Jan 5", "floating 05:00 = 10:00Z", "percent only", "start+duration 12:00Z",
        "status done", "undated", "work 09:00Z", "zoned 10:00Z"}},
      {"all in one list", EventStore::predicateForReminders(work), {"done Jan 5", "status done", "work 09:00Z"}},
      {"completed", EventStore::predicateForCompletedReminders(std::nullopt, std::nullopt, std::nullopt),
       {"done Jan 5", "status done"}},
      {"completed since Jan 5", EventStore::predicateForCompletedReminders(utc(2025, 1, 5, 12), std::nullopt, std::nullopt),
       {"done Jan 5"}},
      {"completed before Jan 5 noon",
       EventStore::predicateForCompletedReminders(std::nullopt, utc(2025, 1, 5, 12), std::nullopt), {}},
      {"incomplete", EventStore::predicateForIncompleteReminders(std::nullopt, std::nullopt, std::nullopt),
       allIncomplete},
      {"incomplete due from 10:00Z",
       EventStore::predicateForIncompleteReminders(utc(2025, 1, 10, 10), std::nullopt, std::nullopt),
       {"date 11th = 05:00Z", "floating 05:00 = 10:00Z", "percent only", "start+duration 12:00Z", "zoned 10:00Z"}},
      {"incomplete due before 10:00Z",
       EventStore::predicateForIncompleteReminders(std::nullopt, utc(2025, 1, 10, 10), std::nullopt),
       {"work 09:00Z"}},
      {"incomplete due in [10:00Z, 12:00Z)",
       EventStore::predicateForIncompleteReminders(utc(2025, 1, 10, 10), utc(2025, 1, 10, 12), std::nullopt),
       {"floating 05:00 = 10:00Z", "percent only", "zoned 10:00Z"}},
      {"incomplete due in [12:00Z, 11th 05:00:01Z)",
       EventStore::predicateForIncompleteReminders(utc(2025, 1, 10, 12), utc(2025, 1, 11, 5, 0, 1), std::nullopt),
       {"date 11th = 05:00Z", "start+duration 12:00Z"}},
      {"incomplete, a range that ends before it starts",
       EventStore::predicateForIncompleteReminders(utc(2025, 1, 11), utc(2025, 1, 10), std::nullopt), {}},
      {"incomplete in one list, due from 2025",
       EventStore::predicateForIncompleteReminders(utc(2025, 1, 1), std::nullopt, work), {"work 09:00Z"}},
      {"no lists", EventStore::predicateForReminders(std::vector<Calendar>{}), {}},
  };
  for (const auto& entry : cases) {
    EXPECT_EQ(sortedTitles(fetchAndWait(store_, entry.predicate).reminders), entry.titles) << entry.name;
  }
}

// The contract of a fetch towards its caller: one call of the completion, on another thread,
// whatever becomes of the lists or of the store object.
TEST_F(EventStoreRemindersMemoryTest, TheCompletionRunsOnceOnTheStoresWorkerWhateverTheListsDo) {
  memory_->addObject("system-task-list", vtodo("UID:a\r\nSUMMARY:One\r\n"));
  const FetchResult plain = fetchAndWait(store_, EventStore::predicateForReminders(std::nullopt));
  EXPECT_EQ(plain.calls, 1);
  EXPECT_NE(plain.thread, std::this_thread::get_id());
  EXPECT_EQ(plain.reminders.size(), 1u);

  // A list that cannot be read, or that is gone when it is asked for,
  // contributes nothing; the completion still runs, once.
  memory_->setFailure(InMemoryComponentStore::Operation::queryObjects, "The account is offline.");
  // An unreadable list is not reported to the completion: the caller sees an empty result, just as
  // for an empty list.
  FetchResult offline = fetchAndWait(store_, EventStore::predicateForReminders(std::nullopt));
  EXPECT_EQ(offline.calls, 1);
  EXPECT_TRUE(offline.reminders.empty());
  memory_->setFailure(InMemoryComponentStore::Operation::queryObjects, std::nullopt);

  Calendar gone = Calendar::forEntityType(EntityType::reminder);
  gone.title = "Gone";
  gone.source = store_.sourceWithIdentifier("local-stub");
  store_.saveCalendar(gone, true);
  store_.removeCalendar(gone, true);
  // The value still carries the identifier of the removed list, so the predicate names a list that
  // can no longer be found.
  const FetchResult named = fetchAndWait(store_, EventStore::predicateForReminders(std::vector{gone}));
  EXPECT_EQ(named.calls, 1);
  EXPECT_TRUE(named.reminders.empty());

  // A fetch outlives the store object that started it.
  std::mutex mutex;
  // The completion below holds mutex, done and calls by reference. They are declared outside the
  // inner block so that they outlive the store, and the test waits for the call before it leaves.
  std::condition_variable done;
  int calls = 0;
  {
    EventStore shortLived;
    shortLived.fetchReminders(EventStore::predicateForReminders(std::nullopt), [&](std::vector<Reminder> reminders) {
      std::lock_guard lock(mutex);
      // Folds two checks into one number: a call with exactly one reminder adds 1, any other adds
      // 100. So the final 1 means one call with the right content, while an empty result would
      // leave 100.
      calls += reminders.size() == 1 ? 1 : 100;
      // Notifies while holding the lock: the waiting test cannot go on and destroy the condition
      // variable until this call has let go of the mutex.
      done.notify_all();
    });
  }
  std::unique_lock lock(mutex);
  // The predicate is checked before waiting, so a completion that ran before this line is not
  // missed.
  EXPECT_TRUE(done.wait_for(lock, std::chrono::seconds(60), [&] { return calls > 0; }));
  EXPECT_EQ(calls, 1);
}

// Fetches are started while tasks are still being added. Each one must at least see the tasks
// stored before it was asked for; seeing later ones as well is allowed.
TEST_F(EventStoreRemindersMemoryTest, FetchesBesideChangesEachCompleteOnceAndSeeWhatCameBefore) {
  constexpr int fetches = 20;
  std::atomic<int> calls{0};
  std::atomic<int> tooFew{0};
  for (int i = 0; i < fetches; ++i) {
    // When fetch i starts, exactly i tasks are stored, since the task of this round is added only
    // afterwards. Fetch 5 may therefore hand over anything from 5 to 20 tasks, but not 4.
    store_.fetchReminders(EventStore::predicateForIncompleteReminders(std::nullopt, std::nullopt, std::nullopt),
                          [&calls, &tooFew, i](std::vector<Reminder> reminders) {
                            // Counted before calls goes up, so once calls has reached 20 every
                            // shortfall is already in tooFew and the check at the end cannot read
                            // it too early.
                            if (static_cast<int>(reminders.size()) < i) ++tooFew;
                            ++calls;
                          });
    memory_->addObject("system-task-list", vtodo("UID:t" + std::to_string(i) + "\r\nSUMMARY:T\r\n"));
  }
  EXPECT_TRUE(platform::testing::eventually([&] { return calls.load() == fetches; }));
  EXPECT_EQ(tooFew.load(), 0);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform::eventkit
