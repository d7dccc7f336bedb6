// A real node backend keeps two dated reminders in a private calendar
// service through its "native:reminders." calls: it makes a list and the
// reminders, completes one, moves the other to the list, lists the
// incomplete ones due between two instants and deletes both; it hears one
// "notify:reminders:changed" for each change. Another client of the service
// sees the completed task as every task program stores one, and the change
// it makes itself is heard too.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "AppModel/AppModelFixtures.hpp"
#include "Methods/PersonalData/PersonalDataTesting.hpp"
#include "PersonalDataBackend.hpp"
#include "Platform/EvolutionData/EDSConnection.hpp"
#include "Platform/Permissions/PermissionProvider.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace tovel {
namespace {  // anonymous on purpose: this program is not built in units

namespace json = boost::json;
namespace eds = platform::eds;
using Answer = platform::HeadlessPermissionProvider::Answer;
using Service = platform::HeadlessPermissionProvider::Service;

std::vector<std::string> reminderTitles(const json::value& result) {
  std::vector<std::string> titles;
  for (const auto& reminder : result.at("reminders").as_array()) titles.emplace_back(reminder.at("title").as_string());
  return titles;
}

std::string referenceText(const json::value& reminder) {
  return R"({"reference": {"value": ")" + std::string(reminder.at("ref").at("value").as_string()) + R"("}})";
}

/// The stored VTODO whose UID is `uid` in the task list `list`, as another
/// client reads it; "" when there is none.
std::string storedTask(eds::Connection& client, const std::string& list, const std::string& uid) {
  const std::vector<std::string> found = client.objectsForUid(eds::ClientKind::taskList, list, uid);
  return found.empty() ? std::string() : found.front();
}

bool hasLine(const std::string& component, const std::string& start) {
  return component.starts_with(start) || component.find("\n" + start) != std::string::npos;
}

const std::string march = R"("dueStart": "2025-03-01T00:00:00Z", "dueEnd": "2025-04-01T00:00:00Z")";

}  // namespace

TEST(RemindersEndToEnd, ABackendCompletesMovesListsAndDeletesRemindersAnotherClientSees) {
  personaldatatesting::StoreApp app("app.tovel.macos.store.errands");
  app.declare(R"({"reminders": {"usage": "Keeps your errands.", "operations": ["read", "write"]}})");
  app.provider->setAnswer(Service::reminders, Answer::grant());
  platform::testing::ScopedEnvironment zone;
  zone.set("TZ", "Europe/Berlin");

  testing::PersonalDataBackend backend("notify:reminders:changed");
  EXPECT_EQ(backend.call("reminders.status", "{}"), "not-determined");
  EXPECT_EQ(backend.call("reminders.requestAccess", "{}"), "full-access");
  const std::string personal(backend.call("reminders.getDefaultCalendar", "{}").at("id").as_string());
  const json::value errands = backend.call("reminders.createCalendar", R"({"calendar": {"title": "Errands"}})");
  const std::string errandsId(errands.at("id").as_string());
  backend.waitForChanges(1);
  std::size_t heard = backend.changes();

  // Two dated reminders in the default list: one at a time of day in a
  // named zone, one on a date.
  const json::value milk = backend.call("reminders.createReminder", R"({"reminder": {"title": "Buy milk",
      "due": {"kind": "date-time", "dateTime": "2025-03-10T09:00:00", "timeZone": "Europe/Berlin"}}})");
  EXPECT_EQ(milk.at("calendarId"), json::value(personal));
  EXPECT_EQ(milk.at("due"), json::parse(R"({"kind": "date-time", "dateTime": "2025-03-10T09:00:00",
                                             "timeZone": "Europe/Berlin"})"));
  backend.waitForChanges(++heard);
  const json::value taxes = backend.call("reminders.createReminder", R"({"reminder": {"title": "File taxes",
      "due": {"kind": "date", "date": "2025-03-20"}}})");
  backend.waitForChanges(++heard);
  EXPECT_EQ(reminderTitles(backend.call("reminders.getReminders", R"({"limit": 10, "completed": false, )" + march + "}")),
            (std::vector<std::string>{"Buy milk", "File taxes"}));

  // The milk is bought.
  const json::value bought = backend.call(
      "reminders.updateReminder", R"({"reference": )" + json::serialize(milk.at("ref")) +
                                      R"(, "patch": {"isCompleted": true}})");
  EXPECT_EQ(bought.at("isCompleted"), true);
  EXPECT_TRUE(bought.at("completionDate").is_string());
  backend.waitForChanges(++heard);

  // The taxes move to the errands.
  const json::value moved = backend.call(
      "reminders.updateReminder", R"({"reference": )" + json::serialize(taxes.at("ref")) +
                                      R"(, "patch": {"calendarId": ")" + errandsId + R"("}})");
  EXPECT_EQ(moved.at("calendarId"), json::value(errandsId));
  EXPECT_EQ(moved.at("due"), taxes.at("due"));
  backend.waitForChanges(++heard);

  // Only the taxes are still to do in March, and only in the errands list.
  const json::value toDo = backend.call("reminders.getReminders", R"({"limit": 10, "completed": false, )" + march + "}");
  EXPECT_EQ(reminderTitles(toDo), std::vector<std::string>{"File taxes"});
  EXPECT_EQ(toDo.at("reminders").at(0).at("calendarId"), json::value(errandsId));
  EXPECT_EQ(toDo.at("truncated"), false);
  EXPECT_EQ(reminderTitles(backend.call("reminders.getReminders", R"({"limit": 10, "completed": true})")),
            std::vector<std::string>{"Buy milk"});
  // Both bounds keep to the due dates whatever the completion (the milk was
  // completed today, not in March).
  EXPECT_EQ(reminderTitles(backend.call("reminders.getReminders", R"({"limit": 10, )" + march + "}")),
            (std::vector<std::string>{"Buy milk", "File taxes"}));
  EXPECT_EQ(reminderTitles(backend.call("reminders.getReminders", R"({"limit": 10, "completed": true, )" + march + "}")),
            std::vector<std::string>{"Buy milk"});
  // The milk is due at 08:00 UTC, the taxes' day starts at 23:00 UTC the
  // day before: each just outside a range that ends where one is due.
  EXPECT_TRUE(reminderTitles(backend.call("reminders.getReminders", R"({"limit": 10, "dueStart": "2025-03-10T08:00:01Z",
      "dueEnd": "2025-03-19T23:00:00Z"})")).empty());
  EXPECT_EQ(reminderTitles(backend.call("reminders.getReminders", R"({"limit": 10, "dueStart": "2025-03-10T08:00:00Z",
      "dueEnd": "2025-03-19T23:00:01Z"})")),
            (std::vector<std::string>{"Buy milk", "File taxes"}));
  EXPECT_EQ(reminderTitles(backend.call("reminders.getReminders",
                                        R"({"limit": 10, "calendarIds": [")" + personal + R"("]})")),
            std::vector<std::string>{"Buy milk"});

  // Another client of the service sees the completed task as task programs
  // store one, and nothing left behind in the list the taxes came from.
  eds::Connection other;
  const std::string milkTask = storedTask(other, personal, std::string(milk.at("externalId").as_string()));
  ASSERT_FALSE(milkTask.empty());
  EXPECT_TRUE(hasLine(milkTask, "STATUS:COMPLETED")) << milkTask;
  EXPECT_TRUE(hasLine(milkTask, "COMPLETED:")) << milkTask;
  EXPECT_TRUE(hasLine(milkTask, "PERCENT-COMPLETE:100")) << milkTask;
  EXPECT_TRUE(storedTask(other, personal, std::string(taxes.at("externalId").as_string())).empty());

  // Its own task is heard and listed like ours.
  other.createObjects(eds::ClientKind::taskList, errandsId,
                      {"BEGIN:VTODO\r\nUID:plumber-e2e\r\nSUMMARY:Call the plumber\r\n"
                       "DUE;VALUE=DATE:20250315\r\nEND:VTODO\r\n"});
  backend.waitForChanges(++heard);
  EXPECT_EQ(reminderTitles(backend.call("reminders.getReminders", R"({"limit": 10, "completed": false, )" + march + "}")),
            (std::vector<std::string>{"Call the plumber", "File taxes"}));

  // Both of ours go; the other client's stays.
  EXPECT_EQ(backend.call("reminders.deleteReminder", referenceText(milk)), nullptr);
  backend.waitForChanges(++heard);
  EXPECT_EQ(backend.call("reminders.deleteReminder", referenceText(moved)), nullptr);
  backend.waitForChanges(++heard);
  EXPECT_EQ(reminderTitles(backend.call("reminders.getReminders", R"({"limit": 10})")),
            std::vector<std::string>{"Call the plumber"});
  EXPECT_TRUE(storedTask(other, personal, std::string(milk.at("externalId").as_string())).empty());
  EXPECT_EQ(backend.failure("reminders.getReminder", referenceText(milk)),
            "Execution failed: [TOVEL_PERSONAL_DATA_ERROR:NOT_FOUND] The reminder no longer exists.");

  // Reading changed nothing: one more change brings exactly one more event.
  EXPECT_EQ(backend.call("reminders.deleteCalendar", R"({"id": ")" + errandsId + R"("})"), nullptr);
  backend.waitForChanges(++heard);
}

}  // namespace tovel
