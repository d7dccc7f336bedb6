// The event store's reminders over the real calendar service (the sandbox
// of EventStoreServiceTests.cpp): tasks written, moved and removed; other
// programs' tasks that the service's pre-filter must not drop; changes of
// task lists and tasks heard; the built-in task list kept.

#include <gtest/gtest.h>
#include <libecal/libecal.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "EDSPeerClient.hpp"
#include "Platform/EventKit/ComponentStoreTesting.hpp"
#include "Platform/EventKit/EventStore.hpp"
#include "Platform/Values/Error.hpp"
#include "TovelTesting/DateTesting.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/Polling.hpp"

namespace platform::eventkit {
namespace TOVEL_UNITY_ID {

using eventkittesting::PeerClient;
using platform::testing::utc;

/// The reminders a fetch hands its completion (waiting generously).
std::vector<Reminder> fetched(EventStore& store, const EventStore::ReminderPredicate& predicate) {
  std::mutex mutex;
  // Optional, so that a completion that has not run yet differs from one that ran with no
  // reminders.
  std::optional<std::vector<Reminder>> result;
  store.fetchReminders(predicate, [&](std::vector<Reminder> reminders) {
    std::lock_guard lock(mutex);
    result = std::move(reminders);
  });
  EXPECT_TRUE(platform::testing::eventually([&] {
    std::lock_guard lock(mutex);
    return result.has_value();
  }));
  std::lock_guard lock(mutex);
  // Empty only if the wait ran out, which the check above has already recorded as a failure; the
  // caller then compares against an empty list.
  return result.value_or(std::vector<Reminder>{});
}

// Lists in the service are not made afresh for each test, so a fetch over all of them may bring
// tasks that belong elsewhere. Each test gives its titles a prefix of its own and looks at those
// only; untitled reminders are skipped.
std::vector<std::string> titlesWithPrefix(const std::vector<Reminder>& reminders, const std::string& prefix) {
  std::vector<std::string> titles;
  for (const auto& reminder : reminders) {
    if (reminder.title && reminder.title->starts_with(prefix)) titles.push_back(*reminder.title);
  }
  std::sort(titles.begin(), titles.end());
  return titles;
}

class EventStoreRemindersServiceTest : public ::testing::Test {
 protected:
  // With an empty pointer no in-memory store is installed, and the event store works with the
  // calendar service.
  void SetUp() override { installComponentStore(std::shared_ptr<ComponentStore>()); }

  // Saving sets the list's calendarIdentifier, so the returned value can be used at once to open a
  // PeerClient or build a predicate. The caller removes the list at the end, since the service
  // would keep it.
  Calendar newList(const std::string& title) {
    Calendar list = Calendar::forEntityType(EntityType::reminder);
    list.title = title;
    list.source = store_.sourceWithIdentifier("local-stub");
    store_.saveCalendar(list, true);
    return list;
  }

  EventStore store_;
};

// Runs one task through the service and looks at it from two sides: through the event store, and
// through a PeerClient that reads the stored text as another program would.
TEST_F(EventStoreRemindersServiceTest, RemindersAreCreatedCompletedMovedAndRemovedInTheService) {
  auto tasks = store_.defaultCalendarForNewReminders();
  ASSERT_TRUE(tasks);
  EXPECT_EQ(tasks->calendarIdentifier, "system-task-list");

  Reminder reminder = store_.newReminder();
  reminder.calendar = tasks;
  reminder.title = "Svc: file taxes";
  DateComponents due;
  due.timeZone = platform::TimeZone::fromIdentifier("Asia/Kolkata");
  due.year = 2030;
  due.month = 4;
  due.day = 15;
  due.hour = 17;
  due.minute = 0;
  due.second = 0;
  reminder.dueDateComponents = due;
  store_.saveReminder(reminder, true);
  ASSERT_TRUE(reminder.origin);
  EXPECT_TRUE(reminder.creationDate);
  EXPECT_TRUE(reminder.lastModifiedDate);
  const std::string uid = *reminder.calendarItemExternalIdentifier;

  PeerClient peer("system-task-list", E_CAL_CLIENT_SOURCE_TYPE_TASKS);
  EXPECT_TRUE(peer.hasTimezone("Asia/Kolkata"));
  // The wall-clock time is stored with its zone and not converted: 17:00 in Kolkata stays 170000,
  // where a conversion to UTC would have written 113000Z.
  EXPECT_NE(peer.object(uid).find("DUE;TZID=Asia/Kolkata:20300415T170000"), std::string::npos) << peer.object(uid);

  // Changes a copy read from the service. The first reminder keeps its identifier from before the
  // move, which is used further down to show that the old place is empty.
  Reminder done = *store_.reminderWithIdentifier(reminder.calendarItemIdentifier);
  done.setCompleted(true);
  store_.saveReminder(done, true);
  const std::string stored = peer.object(uid);
  // One setCompleted(true) has to write all three properties, so that programs looking at only one
  // of them also see the task as done.
  for (const char* expected : {"COMPLETED:", "STATUS:COMPLETED", "PERCENT-COMPLETE:100"}) {
    EXPECT_NE(stored.find(expected), std::string::npos) << expected << "\n" << stored;
  }
  EXPECT_EQ(titlesWithPrefix(fetched(store_, EventStore::predicateForCompletedReminders(std::nullopt, std::nullopt,
                                                                                         std::nullopt)),
                             "Svc:"),
            (std::vector<std::string>{"Svc: file taxes"}));

  Calendar paperwork = newList("Paperwork");
  // The service answers a list just made as read-only for a moment.
  ASSERT_TRUE(platform::testing::eventually([&] {
    const auto list = store_.calendarWithIdentifier(paperwork.calendarIdentifier);
    return list && list->allowsContentModifications;
  }));
  done.calendar = paperwork;
  store_.saveReminder(done, true);
  // Only the part before the slash changes in a move; the UID stays.
  EXPECT_EQ(done.calendarItemIdentifier, paperwork.calendarIdentifier + "/" + uid);
  // The old identifier names the default list and must lead nowhere now: the move removed the
  // original and did not just copy it.
  EXPECT_FALSE(store_.reminderWithIdentifier(reminder.calendarItemIdentifier));
  PeerClient paperworkPeer(paperwork.calendarIdentifier, E_CAL_CLIENT_SOURCE_TYPE_TASKS);
  // The due date refers to its zone by name, so the definition has to travel to the new list
  // together with the task.
  EXPECT_TRUE(paperworkPeer.hasTimezone("Asia/Kolkata"));
  auto moved = store_.reminderWithIdentifier(done.calendarItemIdentifier);
  ASSERT_TRUE(moved);
  EXPECT_TRUE(moved->isCompleted());
  // Compared with the components from before the move, so neither the completion nor the move may
  // have touched the due date or its zone.
  EXPECT_EQ(moved->dueDateComponents, reminder.dueDateComponents);

  store_.removeReminder(*moved, true);
  EXPECT_FALSE(store_.reminderWithIdentifier(done.calendarItemIdentifier));
  store_.removeCalendar(paperwork, true);
}

// The service narrows down the tasks first and the event store then applies its own rules. A task
// dropped in the first step cannot be brought back, so the pre-filter has to let through
// everything that might match.
TEST_F(EventStoreRemindersServiceTest, OtherProgramsTasksAreNotDroppedByTheServicesPreFilter) {
  // Far from UTC both ways: a floating or date-only due date that the
  // service reads as UTC lies most of a day away from ours.
  for (const char* zone : {"Pacific/Kiritimati", "Pacific/Pago_Pago"}) {
    SCOPED_TRACE(zone);
    platform::testing::ScopedEnvironment environment;
    environment.set("TZ", zone);
    Calendar list = newList(std::string("Other program ") + zone);
    // Writes the tasks directly to the service, in forms that the event store would not
    // necessarily write itself.
    PeerClient peer(list.calendarIdentifier, E_CAL_CLIENT_SOURCE_TYPE_TASKS);
    // In Kiritimati (UTC+14) this is 09:00Z on the 10th, in Pago Pago (UTC-11) 10:00Z on the 11th.
    // Read as UTC it would be 23:00Z on the 10th, 14 hours too late in one zone and 11 hours too
    // early in the other.
    ASSERT_TRUE(peer.create("BEGIN:VTODO\r\nUID:floating\r\nSUMMARY:Pre: floating\r\nDUE:20300610T230000\r\nEND:VTODO\r\n"));
    ASSERT_TRUE(peer.create("BEGIN:VTODO\r\nUID:date\r\nSUMMARY:Pre: date\r\nDUE;VALUE=DATE:20300610\r\nEND:VTODO\r\n"));
    // Without DUE the end has to be computed: 01:00 on the 10th plus one day and one hour is 02:00
    // on the 11th, the instant the case below asks for.
    ASSERT_TRUE(peer.create("BEGIN:VTODO\r\nUID:duration\r\nSUMMARY:Pre: duration\r\nDTSTART:20300610T010000\r\n"
                            "DURATION:P1DT1H\r\nEND:VTODO\r\n"));
    ASSERT_TRUE(peer.create("BEGIN:VTODO\r\nUID:percent\r\nSUMMARY:Pre: percent only\r\nPERCENT-COMPLETE:100\r\n"
                            "DUE:20300610T120000\r\nEND:VTODO\r\n"));
    // This task and the next lie far in the past and far in the future. They are found only if an
    // open side of a range stays open and is not replaced by some nearer date.
    ASSERT_TRUE(peer.create("BEGIN:VTODO\r\nUID:old\r\nSUMMARY:Pre: 1950\r\nDUE:19500101T120000Z\r\nEND:VTODO\r\n"));
    ASSERT_TRUE(peer.create("BEGIN:VTODO\r\nUID:late\r\nSUMMARY:Pre: 2500\r\nDUE:25000101T120000Z\r\nEND:VTODO\r\n"));
    // Completed by status alone, with no completion date; it must stay out of every incomplete
    // case although its due date equals that of the percentage task.
    ASSERT_TRUE(peer.create("BEGIN:VTODO\r\nUID:status\r\nSUMMARY:Pre: status\r\nSTATUS:COMPLETED\r\n"
                            "DUE:20300610T120000\r\nEND:VTODO\r\n"));

    // Each wall-clock time as an instant in the test's zone.
    const platform::Calendar calendar(platform::Calendar::Identifier::gregorian);
    // Leaves the zone out of the components, so the result depends on the TZ set for this round.
    // The result is dereferenced at once, so it must only be given dates that exist.
    auto local = [&](int year, int month, int day, int hour) {
      DateComponents parts;
      parts.year = year;
      parts.month = month;
      parts.day = day;
      parts.hour = hour;
      return *platform::dateFromComponents(calendar, parts);
    };
    const std::vector<Calendar> only{list};
    struct Case {
      const char* name;
      // An empty start or end leaves that side of the range open.
      std::optional<Date> start, end;
      std::vector<std::string> titles;
    };
    // The exact cases ask for one second, [t, t+1), which only the named task falls into: both a
    // lost task and a wrongly placed one show up. The open start ends at 12:00:01 because the end
    // is exclusive and the task is due at 12:00:00.
    const Case cases[] = {
        {"floating, exactly", local(2030, 6, 10, 23), local(2030, 6, 10, 23).addingTimeInterval(1), {"Pre: floating"}},
        {"date, exactly", local(2030, 6, 10, 0), local(2030, 6, 10, 0).addingTimeInterval(1), {"Pre: date"}},
        {"start plus duration, exactly", local(2030, 6, 11, 2), local(2030, 6, 11, 2).addingTimeInterval(1),
         {"Pre: duration"}},
        {"percent only, exactly", local(2030, 6, 10, 12), local(2030, 6, 10, 12).addingTimeInterval(1),
         {"Pre: percent only"}},
        {"open start", std::nullopt, utc(1950, 1, 1, 12, 0, 1), {"Pre: 1950"}},
        {"open end", utc(2500, 1, 1, 12), std::nullopt, {"Pre: 2500"}},
    };
    for (const auto& entry : cases) {
      EXPECT_EQ(
          titlesWithPrefix(fetched(store_, EventStore::predicateForIncompleteReminders(entry.start, entry.end, only)),
                           "Pre:"),
          entry.titles)
          << entry.name;
    }
    EXPECT_EQ(titlesWithPrefix(fetched(store_, EventStore::predicateForCompletedReminders(std::nullopt, std::nullopt,
                                                                                           only)),
                               "Pre:"),
              (std::vector<std::string>{"Pre: status"}));
    // All seven tasks written above, whether completed or not and however far away their dates
    // are.
    EXPECT_EQ(titlesWithPrefix(fetched(store_, EventStore::predicateForReminders(only)), "Pre:").size(), 7u);
    // The next round makes a list of its own in another zone and expects nothing from this one.
    store_.removeCalendar(list, true);
  }
}

// Covers the four sources of a notification in turn: a list added, a task written by another
// program, a task saved by this store, and a list removed.
TEST_F(EventStoreRemindersServiceTest, ChangesOfTaskListsAndTasksAreHeard) {
  // The handler stays with the store, which outlives this body (and hears
  // the last removal's later notifications): it counts into what it holds.
  auto heard = std::make_shared<std::atomic<int>>(0);
  store_.onChange([heard] { ++*heard; });
  store_.calendarsForEntityType(EntityType::reminder);  // the listener is in place

  Calendar list = newList("Heard");
  EXPECT_TRUE(platform::testing::eventually([&] { return heard->load() > 0; }));

  PeerClient peer(list.calendarIdentifier, E_CAL_CLIENT_SOURCE_TYPE_TASKS);
  *heard = 0;
  ASSERT_TRUE(peer.create("BEGIN:VTODO\r\nUID:heard-1\r\nSUMMARY:Heard: one\r\nEND:VTODO\r\n"));
  EXPECT_TRUE(platform::testing::eventually([&] { return heard->load() > 0; }));

  *heard = 0;
  // The identifier is put together from the list and the UID the peer chose, which is enough to
  // find another program's task.
  Reminder ours = *store_.reminderWithIdentifier(list.calendarIdentifier + "/heard-1");
  ours.setCompleted(true);
  store_.saveReminder(ours, true);
  EXPECT_TRUE(platform::testing::eventually([&] { return heard->load() > 0; }));
  // Read through the peer, so the change has reached the service and not just this store.
  EXPECT_NE(peer.object("heard-1").find("STATUS:COMPLETED"), std::string::npos);

  *heard = 0;
  store_.removeCalendar(list, true);
  EXPECT_TRUE(platform::testing::eventually([&] { return heard->load() > 0; }));
}

TEST_F(EventStoreRemindersServiceTest, TheBuiltInTaskListCannotBeRemoved) {
  auto tasks = store_.calendarWithIdentifier("system-task-list");
  ASSERT_TRUE(tasks);
  try {
    store_.removeCalendar(*tasks, true);
    // Does not leave the test, unlike FAIL, so the check at the end still runs and shows whether
    // the list is there.
    ADD_FAILURE() << "removed";
  } catch (const platform::Error& error) {
    // The expected title is taken from the list itself, so the comparison does not depend on what
    // the built-in list is called.
    EXPECT_EQ(error.localizedDescription(), "The calendar “" + tasks->title + "” cannot be removed.");
  }
  EXPECT_TRUE(store_.calendarWithIdentifier("system-task-list"));
}

// The list disappears while fetches that name it are waiting or running. Each fetch must still
// complete, and its result may not be a part of the list.
TEST_F(EventStoreRemindersServiceTest, AListRemovedByAnotherProgramDuringFetchesContributesNothing) {
  Calendar list = newList("Vanishing");
  PeerClient peer(list.calendarIdentifier, E_CAL_CLIENT_SOURCE_TYPE_TASKS);
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(peer.create("BEGIN:VTODO\r\nUID:v" + std::to_string(i) + "\r\nSUMMARY:Vanishing\r\nEND:VTODO\r\n"));
  }
  std::atomic<int> calls{0};
  constexpr int fetches = 8;
  for (int i = 0; i < fetches; ++i) {
    store_.fetchReminders(EventStore::predicateForReminders(std::vector{list}),
                          [&](std::vector<Reminder> reminders) {
                            // Either the list was read as a whole or it contributes nothing. A
                            // number between 0 and 20 would mean that a read broken off half-way
                            // was handed over.
                            EXPECT_TRUE(reminders.empty() || reminders.size() == 20u) << reminders.size();
                            ++calls;
                          });
    // By now three fetches have been started and five are still to come, so the removal can fall
    // before, during or after a read.
    if (i == 2) peer.removeSource(list.calendarIdentifier);
  }
  // Also keeps calls alive for long enough: the completions hold it by reference, so the test may
  // not end before the last one has run.
  EXPECT_TRUE(platform::testing::eventually([&] { return calls.load() == fetches; }));
  // Once the registry has told this process of the removal.
  EXPECT_TRUE(platform::testing::eventually(
      [&] { return fetched(store_, EventStore::predicateForReminders(std::vector{list})).empty(); }));
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform::eventkit
