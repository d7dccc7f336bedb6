// The calendar methods' declaration checks and parameter checks. A call that
// passes both reaches the store, which here has no access to give (there is
// no calendar service): its access error shows the call got through.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/json.hpp>

#include "AppModel/AppModelFixtures.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Composition/NativeMethodRegistryFamilies.hpp"
#include "TovelRuntimeCore/Methods/Calendar/CalendarMethods.hpp"
#include "Methods/NativeMethodCalls.hpp"
#include "Methods/PersonalData/PersonalDataTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using personaldatatesting::MethodCall;
using personaldatatesting::Service;

// Namespace-scope strings initialise from top to bottom, so this prefix has to stay above the two
// built from it.
const std::string gateFailed = personaldatatesting::callFailed;
// The answer that shows a call passed both the declaration check and the parameter check: this
// wording comes from the store, where the gate's own refusals name the capability, operation,
// level or parameter at fault.
const std::string gateDenied = gateFailed + "[TOVEL_PERSONAL_DATA_ERROR:PERMISSION_DENIED] Access is denied or restricted.";
// Ends in a space so that a test can append the message it expects, as in gateValidation + "Event
// reference is required."
const std::string gateValidation = gateFailed + "[TOVEL_PERSONAL_DATA_ERROR:VALIDATION_FAILED] ";

/// Each method with parameters its own checks accept.
const std::vector<MethodCall> gateWellFormedCalls = {
    {"calendar.status", "null"},
    {"calendar.requestAccess", R"({"level": "full"})"},
    {"calendar.getSources", "null"},
    {"calendar.getCalendars", "null"},
    {"calendar.getDefaultCalendar", "null"},
    {"calendar.createCalendar", R"({"calendar": {"title": "Work"}})"},
    {"calendar.updateCalendar", R"({"id": "c", "patch": {}})"},
    {"calendar.deleteCalendar", R"({"id": "c"})"},
    {"calendar.getEvents", R"({"start": "2025-01-01T00:00:00Z", "end": "2025-02-01T00:00:00Z", "limit": 10})"},
    {"calendar.getEvent", R"({"reference": {"value": "abc"}})"},
    {"calendar.createEvent", R"({"event": {"title": "Lunch", "start": {"kind": "date", "date": "2025-05-01"},
                                           "end": {"kind": "date", "date": "2025-05-02"}}})"},
    {"calendar.updateEvent", R"({"reference": {"value": "abc"}, "span": "this-event", "patch": {}})"},
    {"calendar.deleteEvent", R"({"reference": {"value": "abc"}, "span": "this-event"})"},
};

/// A store app whose calendar declaration the test writes; the provider
/// refuses events, so no call gets further than the store's access check.
class CalendarMethodsGateTest : public personaldatatesting::MethodsGateTest {
 protected:
  // Hands the base the capability name, the function that registers the calendar methods and the
  // service whose requests are counted. What the tests use without declaring it, such as declare,
  // call, provider and registry, is inherited.
  CalendarMethodsGateTest() : MethodsGateTest("calendar", registerCalendarMethods, Service::events, 2) {}
};

/// The store's answer to "calendar.status" without a calendar service.
bool gateIsRefusedStatus(const json::value& answer) { return answer == "restricted"; }

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

// The check runs one way: every listed name must be registered, but a calendar method absent from
// the list goes unnoticed. A new method needs a row in gateWellFormedCalls to be covered here and
// in the loops below.
TEST(CalendarMethodsRegistration, TheCalendarRowRegistersTheThirteenMethods) {
  NativeMethodRegistry registry;
  // Fills a local registry directly, so the theme and screen observers that
  // BuiltInMethods::populate starts first are not started by this test.
  registerBuiltInMethods(registry);
  for (const auto& each : gateWellFormedCalls) EXPECT_TRUE(registry.methods.contains(each.method)) << each.method;
}

TEST_F(CalendarMethodsGateTest, AnAppWithoutTheCapabilityIsRefusedByEveryMethod) {
  // Another capability is declared, so the manifest is not empty and the calendar entry alone is
  // what is missing.
  declare(R"({"camera": {}})");
  // Even calendar.status is refused here, whereas a calendar entry that merely lacks its usage
  // still lets the status answer.
  for (const auto& each : gateWellFormedCalls) EXPECT_EQ(call(each), json::value(notDeclared())) << each.method;
  // The level is read before the check it decides.
  EXPECT_EQ(call({"calendar.requestAccess", "{}"}), json::value(gateValidation + "level must be a non-empty string."));
  // The refusals come before the provider is asked for event access, so the user would see no
  // prompt.
  EXPECT_EQ(provider->requests(Service::events), 0);
}

TEST_F(CalendarMethodsGateTest, WithoutAUsageOnlyTheStatusAnswers) {
  // Operations and level are complete, which leaves the absent usage as the only possible reason
  // for a refusal.
  declare(R"({"calendar": {"operations": ["read", "write"], "permission": "full"}})");
  for (const auto& each : gateWellFormedCalls) {
    const json::value answer = call(each);
    if (each.method == "calendar.status") {
      EXPECT_TRUE(gateIsRefusedStatus(answer)) << answer;
    } else {
      // The usage is checked for reading, writing and access requests alike, so one expected error
      // serves all the other methods.
      EXPECT_EQ(answer, json::value(noUsage())) << each.method;
    }
  }
}

TEST_F(CalendarMethodsGateTest, OperationsAndLevelsDecideWhichMethodsAnAppMayCall) {
  // Expected when a method needs the full level but the manifest grants only write-only.
  const std::string levelExceeds = gateFailed +
                                   "[TOVEL_PERSONAL_DATA_ERROR:PERMISSION_LEVEL_NOT_DECLARED] Calendar permission "
                                   "\"full\" exceeds the manifest declaration \"write-only\".";
  // Expected when the permission key is absent; the text differs from the next one by "be declared
  // as".
  const std::string levelMissing = gateFailed +
                                   "[TOVEL_PERSONAL_DATA_ERROR:PERMISSION_LEVEL_NOT_DECLARED] Calendar permission must "
                                   "be declared as \"write-only\" or \"full\" in tovel.capabilities.calendar.permission.";
  // Expected when the permission key is present but holds an unrecognised word, such as "all".
  const std::string levelUnknown = gateFailed +
                                   "[TOVEL_PERSONAL_DATA_ERROR:PERMISSION_LEVEL_NOT_DECLARED] Calendar permission must "
                                   "be \"write-only\" or \"full\" in tovel.capabilities.calendar.permission.";

  // Writing only, at the write-only level: creating events (at the level
  // declared) and asking for write-only access get through.
  declare(R"({"calendar": {"usage": "Plans", "operations": ["write"], "permission": "write-only"}})");
  // The loop also pins the order of the checks: a missing operation is reported before an
  // insufficient level. calendar.getEvents lacks "read" and would exceed write-only too, yet it
  // must answer with the operation error.
  for (const auto& each : gateWellFormedCalls) {
    const json::value answer = call(each);
    if (each.method == "calendar.status") {
      EXPECT_TRUE(gateIsRefusedStatus(answer)) << answer;
    } else if (each.method == "calendar.createEvent") {
      // Creating an event needs only "write" and is content with write-only, so the call reaches
      // the store and fails there.
      EXPECT_EQ(answer, json::value(gateDenied));
    } else if (each.method == "calendar.requestAccess" || each.method.starts_with("calendar.get")) {
      // The listed access request asks for "full", which requires "read" as well. The prefix
      // covers the five reading methods, from calendar.getSources to calendar.getEvent.
      EXPECT_EQ(answer, json::value(operationMissing("read"))) << each.method;
    } else {
      // Left over are the three calendar changes plus updating and deleting events: "write" is
      // declared, but they need the full level.
      EXPECT_EQ(answer, json::value(levelExceeds)) << each.method;
    }
  }
  // Same method as in the loop with a lower level: write-only does not require "read", so the
  // answer is the store's status instead of an error.
  EXPECT_TRUE(gateIsRefusedStatus(call({"calendar.requestAccess", R"({"level": "write-only"})"})));

  // Reading and writing without a level: nothing but the status.
  declare(R"({"calendar": {"usage": "Plans", "operations": ["read", "write"]}})");
  for (const auto& each : gateWellFormedCalls) {
    if (each.method == "calendar.status") continue;
    // Both operations are declared, so the level is the first thing found missing, for
    // calendar.createEvent too.
    EXPECT_EQ(call(each), json::value(levelMissing)) << each.method;
  }
  // A level that is no level fails the same way, event creation included.
  declare(R"({"calendar": {"usage": "Plans", "operations": ["read", "write"], "permission": "all"}})");
  // Picked by position: index 10 is calendar.createEvent and index 2 below is calendar.getSources.
  // Adding or moving rows in gateWellFormedCalls shifts both.
  EXPECT_EQ(call(gateWellFormedCalls[10]), json::value(levelUnknown));
  EXPECT_EQ(call(gateWellFormedCalls[2]), json::value(levelUnknown));
}

TEST_F(CalendarMethodsGateTest, TheMainApplicationPassesEveryCheck) {
  // No declaration is written in this test: running as the main bundle is enough to pass. The
  // override is scoped, so it must outlive the loop.
  testing::ScopedMainBundle mainBundle{folder.path() / "main", "app.tovel.macos.main"};
  for (const auto& each : gateWellFormedCalls) {
    const json::value answer = call(each);
    if (each.method == "calendar.status" || each.method == "calendar.requestAccess") {
      // Asking for access reports the resulting state, so a restricted store yields "restricted"
      // here and not an access error.
      EXPECT_TRUE(gateIsRefusedStatus(answer)) << each.method << " " << answer;
    } else {
      EXPECT_EQ(answer, json::value(gateDenied)) << each.method;
    }
  }
}

TEST_F(CalendarMethodsGateTest, EachMethodRefusesItsMissingOrMistypedParametersWithItsOneMessage) {
  // Usage, both operations and the full level are declared, so each refusal below stems from the
  // parameters or from the store.
  declare(R"({"calendar": {"usage": "Plans", "operations": ["read", "write"], "permission": "full"}})");
  const std::string level = gateValidation + "level must be a non-empty string.";
  const std::string range = gateValidation + "start, end, and limit are required.";
  const std::string calendarIds = gateValidation + "calendarIds must be an array of strings.";
  const std::string idAndPatch = gateValidation + "Calendar id and patch are required.";
  const std::string id = gateValidation + "id must be a non-empty string.";
  const std::string reference = gateValidation + "Event reference is required.";
  const std::string referenceAndSpan = gateValidation + "Event reference and span are required.";
  // Two valid bounds without the surrounding braces, so a row can add its own limit and filter:
  // "{" + range0 + the rest forms one object.
  const std::string range0 = R"("start": "2025-01-01T00:00:00Z", "end": "2025-02-01T00:00:00Z")";
  // Each row holds a method, its parameters and the expected answer; gateDenied marks parameters
  // the gate accepts. For calendar.getEvents, limit 10.5 is refused while 10.0 and 0 pass, and a
  // null calendarIds counts as no filter. The range is checked before the filter, so a row with
  // both wrong gets the range message. Empty ids, an empty reference value and the span "all" also
  // get past the gate.
  const std::vector<testing::NativeMethodStep> steps = {
      {"calendar.requestAccess", "null", level},
      {"calendar.requestAccess", R"({"level": ""})", level},
      {"calendar.requestAccess", R"({"level": 3})", level},
      {"calendar.requestAccess", R"({"level": "sometimes"})",
       gateFailed + "[TOVEL_PERSONAL_DATA_ERROR:VALIDATION_FAILED] Unknown calendar permission level \"sometimes\"."},
      // The gate takes "FULL" for "full"; the store takes levels exactly.
      {"calendar.requestAccess", R"({"level": "FULL"})", gateValidation + "Unknown calendar access level."},

      {"calendar.createCalendar", "null", gateValidation + "Calendar input is required."},
      {"calendar.createCalendar", "{}", gateValidation + "Calendar input and title are required."},

      {"calendar.updateCalendar", "null", idAndPatch},
      {"calendar.updateCalendar", R"({"id": "c"})", idAndPatch},
      {"calendar.updateCalendar", R"({"id": 1, "patch": {}})", idAndPatch},
      {"calendar.updateCalendar", R"({"id": "c", "patch": "title"})", idAndPatch},
      {"calendar.updateCalendar", R"({"id": "", "patch": {"title": null, "color": 3}})", gateDenied},

      {"calendar.deleteCalendar", R"({"id": ""})", id},
      {"calendar.deleteCalendar", "{}", id},

      {"calendar.getEvents", "null", range},
      {"calendar.getEvents", "{}", range},
      {"calendar.getEvents", "{" + range0 + R"(, "limit": "10"})", range},
      {"calendar.getEvents", "{" + range0 + R"(, "limit": 10.5})", range},
      {"calendar.getEvents", R"({"start": "2025-01-01T00:00:00Z", "limit": 10})", range},
      // An unreadable filter is refused rather than widened to every calendar.
      {"calendar.getEvents", "{" + range0 + R"(, "limit": 10, "calendarIds": ["a", 3]})", calendarIds},
      {"calendar.getEvents", "{" + range0 + R"(, "limit": 10, "calendarIds": "a"})", calendarIds},
      {"calendar.getEvents", "{" + range0 + R"(, "limit": 10, "calendarIds": {"a": 1}})", calendarIds},
      {"calendar.getEvents", R"({"limit": 10, "calendarIds": 3})", range},
      {"calendar.getEvents", "{" + range0 + R"(, "limit": 10.0, "calendarIds": null})", gateDenied},
      {"calendar.getEvents", "{" + range0 + R"(, "limit": 0, "calendarIds": []})", gateDenied},

      {"calendar.getEvent", "null", reference},
      {"calendar.getEvent", R"({"reference": "abc"})", reference},
      {"calendar.getEvent", R"({"reference": {"value": 3}})", reference},
      {"calendar.getEvent", R"({"reference": {"value": ""}})", gateDenied},

      {"calendar.createEvent", "null", gateValidation + "Event input is required."},
      {"calendar.createEvent", "{}", gateValidation + "event and title are required."},

      {"calendar.updateEvent", "null", gateValidation + "Event update is required."},
      {"calendar.updateEvent", "{}", gateValidation + "reference, patch, and span are required."},

      {"calendar.deleteEvent", "null", referenceAndSpan},
      {"calendar.deleteEvent", R"({"reference": {"value": "abc"}})", referenceAndSpan},
      {"calendar.deleteEvent", R"({"reference": "abc", "span": "this-event"})", referenceAndSpan},
      {"calendar.deleteEvent", R"({"reference": {"value": "abc"}, "span": "all"})", gateDenied},
  };
  testing::runNativeMethodSteps(registry, steps);
  // Holds even for the rows that reached the store: it answers from its restricted state without
  // requesting access.
  EXPECT_EQ(provider->requests(Service::events), 0);
  // Refusals go back to the caller only; a log line added on any of these paths would fail here.
  EXPECT_TRUE(logs.texts().empty());
}

}  // namespace tovel
