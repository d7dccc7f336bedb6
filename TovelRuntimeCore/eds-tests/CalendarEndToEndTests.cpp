// A real node backend keeps a weekly meeting in a private calendar service
// through its "native:calendar." calls: it asks for access, creates the
// series, lists it, splits it, moves the later part to another calendar and
// deletes both parts; it hears one "notify:calendar:changed" for each change.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "AppModel/AppModelFixtures.hpp"
#include "Methods/PersonalData/PersonalDataTesting.hpp"
#include "PersonalDataBackend.hpp"
#include "Platform/Permissions/PermissionProvider.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace tovel {
namespace {  // anonymous on purpose: this program is not built in units

namespace json = boost::json;
using Answer = platform::HeadlessPermissionProvider::Answer;
using Service = platform::HeadlessPermissionProvider::Service;

std::vector<std::string> titlesOf(const json::value& result) {
  std::vector<std::string> titles;
  for (const auto& event : result.at("events").as_array()) titles.emplace_back(event.at("title").as_string());
  return titles;
}

std::string referenceOf(const json::value& event) { return std::string(event.at("ref").at("value").as_string()); }

const std::string spring = R"("start": "2025-03-01T00:00:00Z", "end": "2025-05-01T00:00:00Z", "limit": 100)";

}  // namespace

TEST(CalendarEndToEnd, ABackendKeepsAWeeklySeriesAndHearsEachChangeOnce) {
  personaldatatesting::StoreApp app("app.tovel.macos.store.planner");
  app.declare(R"({"calendar": {"usage": "Plans meetings.", "operations": ["read", "write"], "permission": "full"}})");
  app.provider->setAnswer(Service::events, Answer::grant());
  platform::testing::ScopedEnvironment zone;
  zone.set("TZ", "Europe/Berlin");

  testing::PersonalDataBackend backend("notify:calendar:changed");
  EXPECT_EQ(backend.call("calendar.status", "{}"), "not-determined");
  EXPECT_EQ(backend.call("calendar.requestAccess", R"({"level": "full"})"), "full-access");
  const json::value team = backend.call("calendar.createCalendar", R"({"calendar": {"title": "Team"}})");
  const std::string teamId(team.at("id").as_string());
  backend.waitForChanges(1);
  std::size_t heard = backend.changes();

  // One burst: the series is created.
  const json::value created = backend.call("calendar.createEvent", R"({"event": {"title": "Standup",
      "start": {"kind": "date-time", "dateTime": "2025-03-03T09:00:00", "timeZone": "Europe/Berlin"},
      "end": {"kind": "date-time", "dateTime": "2025-03-03T09:15:00", "timeZone": "Europe/Berlin"},
      "recurrenceRules": [{"frequency": "weekly", "end": {"kind": "count", "count": 6}}]}})");
  ASSERT_TRUE(created.at("reference").is_object());
  backend.waitForChanges(++heard);
  const json::value listed = backend.call("calendar.getEvents", "{" + spring + "}");
  ASSERT_EQ(titlesOf(listed), std::vector<std::string>(6, "Standup"));
  const auto& occurrences = listed.at("events").as_array();
  // Across the change to summer time the meeting keeps its wall-clock time.
  EXPECT_EQ(occurrences[5].at("start").at("dateTime"), "2025-04-07T09:00:00");

  // From the third on it is a new meeting.
  const json::value split = backend.call(
      "calendar.updateEvent", R"({"reference": {"value": ")" + referenceOf(occurrences[2]) +
                                  R"("}, "span": "future-events", "patch": {"title": "Sync"}})");
  backend.waitForChanges(++heard);
  EXPECT_EQ(titlesOf(backend.call("calendar.getEvents", "{" + spring + "}")),
            (std::vector<std::string>{"Standup", "Standup", "Sync", "Sync", "Sync", "Sync"}));

  // The new meeting moves to the team's calendar.
  const json::value moved =
      backend.call("calendar.updateEvent", R"({"reference": {"value": ")" + referenceOf(split) +
                                               R"("}, "span": "future-events", "patch": {"calendarId": ")" + teamId +
                                               R"("}})");
  EXPECT_EQ(moved.at("calendarId"), json::value(teamId));
  backend.waitForChanges(++heard);
  const json::value teamEvents =
      backend.call("calendar.getEvents", "{" + spring + R"(, "calendarIds": [")" + teamId + R"("]})");
  EXPECT_EQ(titlesOf(teamEvents), std::vector<std::string>(4, "Sync"));

  // Both parts go.
  EXPECT_EQ(backend.call("calendar.deleteEvent", R"({"reference": {"value": ")" + referenceOf(occurrences[0]) +
                                                     R"("}, "span": "future-events"})"),
            nullptr);
  backend.waitForChanges(++heard);
  EXPECT_EQ(backend.call("calendar.deleteEvent", R"({"reference": {"value": ")" +
                                                     referenceOf(teamEvents.at("events").as_array()[0]) +
                                                     R"("}, "span": "future-events"})"),
            nullptr);
  backend.waitForChanges(++heard);
  EXPECT_EQ(backend.call("calendar.getEvents", "{" + spring + "}"), json::parse(R"({"events":[],"truncated":false})"));

  // Reading changed nothing, and no burst was heard twice: one more change
  // brings exactly one more event.
  EXPECT_EQ(backend.call("calendar.deleteCalendar", R"({"id": ")" + teamId + R"("})"), nullptr);
  backend.waitForChanges(++heard);
}

}  // namespace tovel
