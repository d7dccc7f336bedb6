// The reminders methods' declaration checks and parameter checks. A call
// that passes both reaches the store, which here has no access to give
// (there is no calendar service): its access error shows the call got
// through.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/json.hpp>

#include "AppModel/AppModelFixtures.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Composition/NativeMethodRegistryFamilies.hpp"
#include "TovelRuntimeCore/Methods/Reminders/RemindersMethods.hpp"
#include "Methods/NativeMethodCalls.hpp"
#include "Methods/PersonalData/PersonalDataTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using personaldatatesting::MethodCall;
using personaldatatesting::Service;

const std::string reminderGateFailed = personaldatatesting::callFailed;
const std::string reminderGateDenied =
    reminderGateFailed + "[TOVEL_PERSONAL_DATA_ERROR:PERMISSION_DENIED] Access is denied or restricted.";
const std::string reminderValidation = reminderGateFailed + "[TOVEL_PERSONAL_DATA_ERROR:VALIDATION_FAILED] ";

/// Each method with parameters its own checks accept.
const std::vector<MethodCall> reminderWellFormedCalls = {
    {"reminders.status", "null"},
    {"reminders.requestAccess", "null"},
    {"reminders.getSources", "null"},
    {"reminders.getCalendars", "null"},
    {"reminders.getDefaultCalendar", "null"},
    {"reminders.createCalendar", R"({"calendar": {"title": "Errands"}})"},
    {"reminders.updateCalendar", R"({"id": "c", "patch": {}})"},
    {"reminders.deleteCalendar", R"({"id": "c"})"},
    {"reminders.getReminders", R"({"limit": 10})"},
    {"reminders.getReminder", R"({"reference": {"value": "abc"}})"},
    {"reminders.createReminder", R"({"reminder": {"title": "Milk"}})"},
    {"reminders.updateReminder", R"({"reference": {"value": "abc"}, "patch": {}})"},
    {"reminders.deleteReminder", R"({"reference": {"value": "abc"}})"},
};

bool readsReminders(const std::string& method) {
  return method.starts_with("reminders.get");
}

/// A store app whose reminders declaration the test writes; the provider
/// refuses reminders, so no call gets further than the store's access check.
class RemindersMethodsGateTest : public personaldatatesting::MethodsGateTest {
 protected:
  RemindersMethodsGateTest() : MethodsGateTest("reminders", registerRemindersMethods, Service::reminders, 2) {}

  /// The answer of a call the gate let through: the status texts for the
  /// two access methods, else the store's access error.
  static json::value reachedStore(const std::string& method) {
    if (method == "reminders.status" || method == "reminders.requestAccess") return json::value("restricted");
    return json::value(reminderGateDenied);
  }
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST(RemindersMethodsRegistration, TheRemindersRowRegistersTheThirteenMethods) {
  NativeMethodRegistry registry;
  registerBuiltInMethods(registry);
  for (const auto& each : reminderWellFormedCalls) EXPECT_TRUE(registry.methods.contains(each.method)) << each.method;
}

TEST_F(RemindersMethodsGateTest, AnAppWithoutTheCapabilityIsRefusedByEveryMethod) {
  // A full calendar declaration does not stand in for reminders.
  declare(R"({"calendar": {"usage": "Plans", "operations": ["read", "write"], "permission": "full"}})");
  for (const auto& each : reminderWellFormedCalls) EXPECT_EQ(call(each), json::value(notDeclared())) << each.method;
  EXPECT_EQ(provider->requests(Service::reminders), 0);
}

TEST_F(RemindersMethodsGateTest, WithoutAUsageOnlyTheStatusAnswers) {
  declare(R"({"reminders": {"operations": ["read", "write"]}})");
  for (const auto& each : reminderWellFormedCalls) {
    const json::value expected =
        each.method == "reminders.status" ? reachedStore(each.method) : json::value(noUsage());
    EXPECT_EQ(call(each), expected) << each.method;
  }
  EXPECT_EQ(provider->requests(Service::reminders), 0);
}

TEST_F(RemindersMethodsGateTest, TheDeclaredOperationsDecideWhichMethodsAnAppMayCall) {
  // Writing only: asking for access and every change get through, reading
  // does not. No level is checked, whatever the reminders or calendar
  // declarations say about one.
  declare(R"({"reminders": {"usage": "Lists", "operations": ["write"], "permission": "write-only"},
              "calendar": {"usage": "Plans", "operations": ["read"], "permission": "write-only"}})");
  for (const auto& each : reminderWellFormedCalls) {
    const json::value expected = readsReminders(each.method) ? json::value(operationMissing("read"))
                                                             : reachedStore(each.method);
    EXPECT_EQ(call(each), expected) << each.method;
  }

  // Reading only: asking for access and reading get through, changes do not.
  declare(R"({"reminders": {"usage": "Lists", "operations": [" READ "]}})");
  for (const auto& each : reminderWellFormedCalls) {
    const bool writes = each.method != "reminders.status" && each.method != "reminders.requestAccess" &&
                        !readsReminders(each.method);
    const json::value expected = writes ? json::value(operationMissing("write")) : reachedStore(each.method);
    EXPECT_EQ(call(each), expected) << each.method;
  }

  // Neither: the access request asks for the write operation.
  declare(R"({"reminders": {"usage": "Lists", "operations": []}})");
  EXPECT_EQ(call({"reminders.requestAccess", "null"}), json::value(operationMissing("write")));
  EXPECT_EQ(call({"reminders.status", "null"}), json::value("restricted"));
}

TEST_F(RemindersMethodsGateTest, TheMainApplicationPassesEveryCheck) {
  testing::ScopedMainBundle mainBundle{folder.path() / "main", "app.tovel.macos.main"};
  for (const auto& each : reminderWellFormedCalls) {
    EXPECT_EQ(call(each), reachedStore(each.method)) << each.method;
  }
}

TEST_F(RemindersMethodsGateTest, EachMethodRefusesItsMissingOrMistypedParametersWithItsOneMessage) {
  declare(R"({"reminders": {"usage": "Lists", "operations": ["read", "write"]}})");
  const std::string query = reminderValidation + "Reminder query options are required.";
  const std::string calendarIds = reminderValidation + "calendarIds must be an array of strings.";
  const std::string reference = reminderValidation + "Reminder reference is required.";
  const std::string idAndPatch = reminderValidation + "Calendar id and patch are required.";
  const std::string id = reminderValidation + "id must be a non-empty string.";
  const std::vector<testing::NativeMethodStep> steps = {
      // Parameters the access methods do not read change nothing.
      {"reminders.requestAccess", R"({"level": "write-only"})", R"("restricted")"},

      {"reminders.createCalendar", "null", reminderValidation + "Calendar input is required."},
      {"reminders.createCalendar", "{}", reminderValidation + "Calendar input and title are required."},

      {"reminders.updateCalendar", "null", idAndPatch},
      {"reminders.updateCalendar", R"({"id": "c"})", idAndPatch},
      {"reminders.updateCalendar", R"({"id": 1, "patch": {}})", idAndPatch},
      {"reminders.updateCalendar", R"({"id": "c", "patch": "title"})", idAndPatch},
      {"reminders.updateCalendar", R"({"id": "", "patch": {"title": null, "color": 3}})", reminderGateDenied},

      {"reminders.deleteCalendar", R"({"id": ""})", id},
      {"reminders.deleteCalendar", "null", id},

      {"reminders.getReminders", "null", query},
      {"reminders.getReminders", "{}", query},
      {"reminders.getReminders", R"({"limit": "10"})", query},
      {"reminders.getReminders", R"({"limit": 10.5})", query},
      {"reminders.getReminders", R"({"limit": null, "completed": false})", query},
      // The limit's message comes before the filter's.
      {"reminders.getReminders", R"({"calendarIds": 3})", query},
      // An unreadable filter is refused rather than widened to every list.
      {"reminders.getReminders", R"({"limit": 10, "calendarIds": ["a", 3]})", calendarIds},
      {"reminders.getReminders", R"({"limit": 10, "calendarIds": "a"})", calendarIds},
      {"reminders.getReminders", R"({"limit": 10, "calendarIds": {"a": 1}})", calendarIds},
      {"reminders.getReminders", R"({"limit": 10, "calendarIds": false})", calendarIds},
      // The other options are unset when mistyped; the store checks values.
      {"reminders.getReminders", R"({"limit": 10.0, "calendarIds": null, "completed": "yes", "dueStart": 3})",
       reminderGateDenied},
      {"reminders.getReminders", R"({"limit": 0, "calendarIds": [], "dueEnd": "soon"})", reminderGateDenied},

      {"reminders.getReminder", "null", reference},
      {"reminders.getReminder", R"({"reference": "abc"})", reference},
      {"reminders.getReminder", R"({"reference": {"value": 3}})", reference},
      {"reminders.getReminder", R"({"reference": {"value": ""}})", reminderGateDenied},

      {"reminders.createReminder", "null", reminderValidation + "Reminder input is required."},
      {"reminders.createReminder", "{}", reminderValidation + "Reminder input and title are required."},

      {"reminders.updateReminder", "null", reminderValidation + "Reminder update is required."},
      {"reminders.updateReminder", R"({"reference": {"value": "abc"}})",
       reminderValidation + "Reminder reference and patch are required."},

      {"reminders.deleteReminder", "null", reference},
      {"reminders.deleteReminder", R"({"reference": "abc"})", reference},
      {"reminders.deleteReminder", R"({"reference": {}})", reference},
  };
  testing::runNativeMethodSteps(registry, steps);
  EXPECT_EQ(provider->requests(Service::reminders), 0);
  EXPECT_TRUE(logs.texts().empty());
}

}  // namespace tovel
