/*
 * Drives the systemPreferences methods that post to, subscribe to and unsubscribe from the local,
 * workspace and distributed notification centres. A posted notification passes from its centre to
 * the matching subscriptions, is converted to JSON params and sent to a Node backend, whose
 * printed lines the fixture parses back into events. Subscription ids come from one counter for
 * the whole process, so the tests mostly reckon from ids they were given. Delivery is
 * asynchronous: a test starts its backend before posting, runs the main loop until the awaited
 * events are there, and only then compares.
 */
#include "TovelRuntimeCore/Methods/Permission/SystemPreferencesNotificationMethods.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

#include "Platform/Application/Workspace.hpp"
#include "Platform/CoreFoundation/CFCollections.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/Events/DistributedNotificationCenter.hpp"
#include "Platform/Events/SessionBusNotificationCenter.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/Values/Data.hpp"
#include "Platform/Values/Date.hpp"
#include "Platform/Values/URL.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "Backend/BackendTestSupport.hpp"
#include "../NativeMethodCalls.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;

// Starts each line the backend prints for an event; what follows the trailing space is the event's
// params as JSON text.
constexpr std::string_view eventPrefix = "notify:systemPreferences:notification ";

/// A value of a type no conversion knows.
struct OpaqueToken {};

/// A registry with the notification methods, and a runtime folder of the
/// test's own for the session bus.
class SystemPreferencesNotificationTest : public ::testing::Test {
 protected:
  SystemPreferencesNotificationTest() {
    environment.set("XDG_RUNTIME_DIR", runtime.path().string());
    registerSystemPreferencesNotificationMethods(registry);
  }
  // Drops a centre that a test installed while the runtime folder and the environment still stand,
  // since members are destroyed after this body.
  ~SystemPreferencesNotificationTest() override { platform::DistributedNotificationCenter::install(nullptr); }

  // Passes the text on unparsed, so a test can send numbers such as 1e300 or 9223372036854775808
  // exactly as written. The overload below suits params built from computed ids.
  json::value call(const std::string& method, const std::string& params) {
    return testing::callNativeMethodJSON(registry, method, params);
  }
  json::value call(const std::string& method, const json::object& params) {
    return testing::callNativeMethod(registry, method, params);
  }

  /// The params of every event the backend printed ("undefined" when an
  /// event had none).
  static std::vector<std::string> eventLines(const testing::NodeBackend& node) {
    // Goes through the whole log each time, so the counts taken from it add up over the test and
    // do not restart with each round.
    std::vector<std::string> lines;
    for (const auto& line : node.logLines()) {
      if (line.starts_with(eventPrefix)) lines.push_back(line.substr(eventPrefix.size()));
    }
    return lines;
  }
  /// The events of subscription `id`, as parsed params.
  static std::vector<json::object> eventsOf(const testing::NodeBackend& node, std::int64_t id) {
    // The word "undefined" is not JSON, so it is parsed as null and then skipped for not being an
    // object. An object without subscriptionId would make at() throw, so each event with params
    // must carry one.
    std::vector<json::object> events;
    for (const auto& line : eventLines(node)) {
      json::value params = json::parse(line == "undefined" ? "null" : line);
      if (params.is_object() && params.at("subscriptionId") == id) events.push_back(params.as_object());
    }
    return events;
  }
  // Uses EXPECT because ASSERT needs a function that returns void. On failure it returns -1, an id
  // that subscribing refuses, so no event can match it by accident.
  std::int64_t subscribe(const std::string& method, const std::string& params) {
    const json::value id = call(method, params);
    EXPECT_TRUE(id.is_int64()) << method << " " << params << ": " << id;
    return id.is_int64() ? id.get_int64() : -1;
  }

  platform::testing::TemporaryDirectory runtime;
  platform::testing::ScopedEnvironment environment;
  NativeMethodRegistry registry;
};

// Runs the same table for the three centres. The event is checked before the id: the row with both
// wrong reports the event. A null event is allowed when subscribing, a null id is not.
TEST_F(SystemPreferencesNotificationTest, ParametersAreCheckedInOrderBeforeAnythingIsRegisteredOrPosted) {
  const std::string idText = "error: Invalid parameters: subscriptionId must be a non-negative integer";
  // The empty string gives the distributed centre's methods, such as
  // systemPreferences.postNotification; "Local" gives systemPreferences.postLocalNotification.
  for (const std::string centre : {"", "Local", "Workspace"}) {
    const std::string post = "systemPreferences.post" + centre + "Notification";
    const std::string subscribe = "systemPreferences.subscribe" + centre + "Notification";
    const std::string unsubscribe = "systemPreferences.unsubscribe" + centre + "Notification";
    testing::runNativeMethodSteps(
        registry,
        {
            {post, "null", "error: Invalid parameters: event is required"},
            {post, R"({"userInfo": {}})", "error: Invalid parameters: event is required"},
            {post, R"({"event": 5})", "error: Invalid parameters: event is required"},
            {post, R"({"event": null})", "error: Invalid parameters: event is required"},
            {subscribe, R"({"event": 5})", "error: Invalid parameters: event must be a string or null"},
            {subscribe, R"({"event": ["a"], "subscriptionId": -1})",
             "error: Invalid parameters: event must be a string or null"},
            {subscribe, R"({"subscriptionId": null})", idText},
            {subscribe, R"({"subscriptionId": -1})", idText},
            {subscribe, R"({"subscriptionId": 1.5})", idText},
            {subscribe, R"({"subscriptionId": "3"})", idText},
            {subscribe, R"({"subscriptionId": true})", idText},
            // The largest id would leave the counter no next one.
            {subscribe, R"({"subscriptionId": 9223372036854775807})", idText},
            {subscribe, R"({"subscriptionId": 9223372036854775808})", idText},
            {subscribe, R"({"subscriptionId": 1e300})", idText},
            {unsubscribe, "null", "error: Invalid parameters: id is required"},
            {unsubscribe, R"({"id": "1"})", "error: Invalid parameters: id is required"},
            {unsubscribe, R"({"id": 1.5})", "error: Invalid parameters: id is required"},
            {unsubscribe, R"({"id": null})", "error: Invalid parameters: id is required"},
            // Ids never issued, negative ones included, end nothing.
            {unsubscribe, R"({"id": -4})", "true"},
            {unsubscribe, R"({"id": 9223372036854775807})", "true"},
        });
  }
}

TEST_F(SystemPreferencesNotificationTest, OneCounterServesEveryCentreAndARequestedIdMovesItOnlyForward) {
  // The counter is the process's: earlier subscriptions may have moved it.
  const std::int64_t first = subscribe("systemPreferences.subscribeLocalNotification", "{}");
  // Only the number is wanted, as a starting point, so the subscription is ended at once.
  ASSERT_EQ(call("systemPreferences.unsubscribeLocalNotification", json::object{{"id", first}}), json::value(true));
  // The gap puts the requested id well ahead of the counter, so asking for it has to move the
  // counter.
  const std::int64_t high = first + 1000000;
  const auto text = [](std::int64_t id) { return std::to_string(id); };
  // With high requested, the next free ids are high + 1 and high + 2, although other centres take
  // them. Asking for 3.0 gives 3 and lies behind the counter, so high + 3 follows. Asking for high
  // + 10 skips the ids between, and high + 11 comes next.
  testing::runNativeMethodSteps(
      registry, {
                    {"systemPreferences.subscribeLocalNotification",
                     R"({"event": "a", "subscriptionId": )" + text(high) + "}", text(high)},
                    {"systemPreferences.subscribeNotification", R"({"event": "a"})", text(high + 1)},
                    {"systemPreferences.subscribeWorkspaceNotification", "null", text(high + 2)},
                    {"systemPreferences.subscribeLocalNotification", R"({"subscriptionId": 3.0})", "3"},
                    {"systemPreferences.subscribeNotification", R"({"event": null})", text(high + 3)},
                    {"systemPreferences.subscribeWorkspaceNotification",
                     R"({"subscriptionId": )" + text(high + 10) + "}", text(high + 10)},
                    {"systemPreferences.subscribeLocalNotification", "{}", text(high + 11)},
                });
  // Each id is ended on the centre that issued it. Unsubscribing answers true for unknown ids too,
  // so this is tidying up and proves nothing about the ids.
  for (const auto& [method, id] : std::vector<std::pair<std::string, std::int64_t>>{
           {"Local", high}, {"", high + 1}, {"Workspace", high + 2}, {"Local", 3},
           {"", high + 3}, {"Workspace", high + 10}, {"Local", high + 11}}) {
    EXPECT_EQ(call("systemPreferences.unsubscribe" + method + "Notification", json::object{{"id", id}}),
              json::value(true));
  }
}

// 9223372036854775806 is the second largest 64-bit integer and the highest id that may be
// requested. It moves the counter to the largest value, which is not given out, so the next
// subscription gets an error instead of wrapping round to a negative id.
TEST_F(SystemPreferencesNotificationTest, TheCounterRunsOutInsteadOfOverflowing) {
  // The threadsafe style runs the test binary again for the child process, so it starts without
  // the threads of earlier tests. The child leaves through _Exit, which skips destructors and exit
  // handlers, with 0 only if both checks held.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a process of its own: the counter is the process's.
  EXPECT_EXIT(
      {
        const bool requested =
            call("systemPreferences.subscribeLocalNotification", R"({"subscriptionId": 9223372036854775806})") ==
            json::value(9223372036854775806LL);
        const bool exhausted = call("systemPreferences.subscribeLocalNotification", "{}") ==
                               json::value("error: Execution failed: No subscription id is left");
        std::_Exit(requested && exhausted ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Follows notifications all the way to a Node process: user info posted as JSON, a subscription to
// every name, and native value types that JSON params cannot express.
TEST_F(SystemPreferencesNotificationTest, MatchedNotificationsReachARealBackendWithTheirUserInfoConverted) {
  // Connected before the first post, because the test waits for each event to appear in this
  // backend's log.
  testing::NodeBackend node(TovelIPC::nodeStdio(), "event-backend.js");
  const std::int64_t named = subscribe("systemPreferences.subscribeLocalNotification", R"({"event": "com.example.ping"})");
  // A null event subscribes to every name on that centre.
  const std::int64_t every = subscribe("systemPreferences.subscribeWorkspaceNotification", R"({"event": null})");
  const std::int64_t converted = subscribe("systemPreferences.subscribeLocalNotification", R"({"event": "typed"})");

  // Covers each JSON kind, nested and empty containers and a non-ASCII letter; all of it must come
  // back unchanged.
  ASSERT_EQ(call("systemPreferences.postLocalNotification",
                 R"({"event": "com.example.ping", "userInfo": {"count": 2, "flag": true, "text": "héllo",
                     "none": null, "nested": {"list": [1, null, "x", false], "deep": {}}}})"),
            json::value(true));
  // The workspace centre's subscriber hears every name there, and only there.
  ASSERT_EQ(call("systemPreferences.postWorkspaceNotification", R"({"event": "", "userInfo": [1]})"),
            json::value(true));
  ASSERT_EQ(call("systemPreferences.postWorkspaceNotification", R"({"event": "any.name"})"), json::value(true));
  // Values only other posters hand over, and a number JSON cannot hold.
  testing::onMain([]() -> platform::Async<void> {
    // Posted straight to the centre, since JSON params cannot hold dates, bytes, URLs or a type
    // unknown to the conversion.
    platform::UserInfo info{
        {"date", platform::Date::fromTimeIntervalSince1970(1.5)},
        {"data", platform::Data::fromString("hi")},
        {"url", *platform::URL::fromString("https://example.com/a?b=c")},
        {"small", 0.5f},
        {"int", 7},
        {"texts", std::vector<std::string>{"p", "q"}},
        {"plist", platform::CFTypeRef(platform::CFArray::create(
                      {platform::CFNumber::create(1), platform::kCFBooleanTrue(), platform::kCFNull()}))},
        {"opaque", OpaqueToken{}},
    };
    // The string given as the notification's object has to appear as "object" in the event; posts
    // made without one produce no such key.
    platform::NotificationCenter::defaultCenter()->post(
        platform::NotificationName("typed"), platform::NotificationObject::value(std::string("sender")), info);
    // The whole event loses its params over this one value and is printed as "undefined". It
    // therefore belongs to no subscription id and has to be counted apart.
    platform::NotificationCenter::defaultCenter()->post(platform::NotificationName("typed"), {},
                                                        platform::UserInfo{{"nan", std::nan("")}});
    co_return;
  });
  // Waits for all five events together. As their order is open, the arrival of one says nothing
  // about the others.
  testing::runMainUntil([&] {
    return eventsOf(node, named).size() == 1 && eventsOf(node, every).size() == 2 &&
           eventsOf(node, converted).size() == 1 &&
           std::ranges::count(eventLines(node), std::string("undefined")) == 1;
  });

  EXPECT_EQ(eventsOf(node, named)[0],
            json::parse(R"({"subscriptionId": )" + std::to_string(named) + R"(, "center": "local",
                "event": "com.example.ping", "userInfo": {"count": 2, "flag": true, "text": "héllo", "none": null,
                "nested": {"list": [1, null, "x", false], "deep": {}}}})"));
  // Sorted by name, the empty string comes before "any.name", which fixes the two indexes used
  // below.
  auto everything = eventsOf(node, every);
  // Each event is sent by a task of its own: their order is not kept.
  std::ranges::sort(everything, {}, [](const json::object& event) { return std::string(event.at("event").as_string()); });
  // The array [1] posted as user info is not an object and is treated as none at all, so the event
  // carries an empty one.
  EXPECT_EQ(everything[0], json::parse(R"({"subscriptionId": )" + std::to_string(every) +
                                       R"(, "center": "workspace", "event": "", "userInfo": {}})"));
  EXPECT_EQ(everything[1].at("event"), "any.name");

  // How a type's name is spelled depends on the compiler, so the opaque value is only searched for
  // its name. It is then erased so that the rest can be compared as a whole.
  json::object typed = eventsOf(node, converted)[0];
  const std::string opaque(typed.at("userInfo").at("opaque").as_string());
  EXPECT_NE(opaque.find("OpaqueToken"), std::string::npos) << opaque;
  typed.at("userInfo").as_object().erase("opaque");
  // The date goes out in milliseconds, 1.5 s as 1500, and the two bytes of "hi" as base64, "aGk=".
  // A float of 0.5 is exact in binary, so it compares equal after widening.
  EXPECT_EQ(typed, json::parse(R"({"subscriptionId": )" + std::to_string(converted) + R"(, "center": "local",
      "event": "typed", "object": "sender", "userInfo": {"date": 1500, "data": "aGk=",
      "url": "https://example.com/a?b=c", "small": 0.5, "int": 7, "texts": ["p", "q"], "plist": [1, true, null]}})"));

  for (const auto& [method, id] : std::vector<std::pair<std::string, std::int64_t>>{
           {"Local", named}, {"Workspace", every}, {"Local", converted}}) {
    EXPECT_EQ(call("systemPreferences.unsubscribe" + method + "Notification", json::object{{"id", id}}),
              json::value(true));
  }
  // Awaited on the main actor so that the connection is closed before node goes out of scope.
  testing::onMain([]() -> platform::Async<void> { co_await TovelIPC::disconnect(); });
}

// One id holds one registration per centre: subscribing it again replaces the event it listens
// for, and unsubscribing it on another centre changes nothing here.
TEST_F(SystemPreferencesNotificationTest, ResubscribingAnIdEndsItsEarlierRegistrationAndUnsubscribingEndsIt) {
  testing::NodeBackend node(TovelIPC::nodeStdio(), "event-backend.js");
  // A missing event cannot be waited for. This second subscription shows that a round of posts has
  // been delivered, after which the absence of the others means something.
  const std::int64_t marker = subscribe("systemPreferences.subscribeLocalNotification", R"({"event": "marker"})");
  ASSERT_EQ(call("systemPreferences.subscribeLocalNotification", R"({"event": "first", "subscriptionId": 7})"),
            json::value(7));
  ASSERT_EQ(call("systemPreferences.subscribeLocalNotification", R"({"event": "second", "subscriptionId": 7})"),
            json::value(7));
  // The same id on another centre is another subscription: ending it there
  // leaves this one.
  ASSERT_EQ(call("systemPreferences.unsubscribeWorkspaceNotification", R"({"id": 7})"), json::value(true));
  // The marker goes last in each round. The lambda returns void, as ASSERT needs, and a failure in
  // it leaves only the lambda, not the test.
  const auto postAll = [&](int round) {
    for (const std::string event : {"first", "second", "marker"}) {
      ASSERT_EQ(call("systemPreferences.postLocalNotification",
                     json::object{{"event", event}, {"userInfo", json::object{{"round", round}}}}),
                json::value(true));
    }
  };
  postAll(1);
  testing::runMainUntil([&] { return eventsOf(node, marker).size() == 1; });
  // Waited for separately, because the marker's event may overtake this one.
  testing::runMainUntil([&] { return eventsOf(node, 7).size() == 1; });
  // Gives an event from the replaced registration a few more turns to show up; without them the
  // count of one might merely be early.
  platform::testing::drainMainActor(3);
  ASSERT_EQ(eventsOf(node, 7).size(), 1u);
  EXPECT_EQ(eventsOf(node, 7)[0].at("event"), "second");

  ASSERT_EQ(call("systemPreferences.unsubscribeLocalNotification", R"({"id": 7})"), json::value(true));
  postAll(2);
  // The log still holds the first round, so two markers mean that the second round has arrived,
  // while id 7 must stay at one event.
  testing::runMainUntil([&] { return eventsOf(node, marker).size() == 2; });
  platform::testing::drainMainActor(3);
  EXPECT_EQ(eventsOf(node, 7).size(), 1u);
  EXPECT_EQ(call("systemPreferences.unsubscribeLocalNotification", json::object{{"id", marker}}), json::value(true));
  testing::onMain([]() -> platform::Async<void> { co_await TovelIPC::disconnect(); });
}

/// Two centres on one private session bus stand for this app and another
/// process of the user.
TEST_F(SystemPreferencesNotificationTest, DistributedNotificationsCrossTheSessionBusBothWaysWithNullsKept) {
  // Installed before subscribing, so that the subscription is made on this centre; the fixture's
  // destructor removes it again.
  platform::DistributedNotificationCenter::install(std::make_shared<platform::SessionBusNotificationCenter>());
  // Declared before the centre whose observer writes to it by reference, so it is destroyed after
  // that centre.
  std::vector<platform::Notification> heard;
  platform::SessionBusNotificationCenter other;
  // Without a name or an object to filter by, it hears every notification on the bus, which is
  // what lets the test notice one that should not have been sent.
  other.addObserver(std::nullopt, std::nullopt, platform::NotificationSuspensionBehavior::deliverImmediately,
                    [&](const platform::Notification& notification) { heard.push_back(notification); });
  testing::NodeBackend node(TovelIPC::nodeStdio(), "event-backend.js");
  const std::int64_t id = subscribe("systemPreferences.subscribeNotification", R"({"event": "com.example.remote"})");

  // An empty std::any stands for null, both as a value and inside an array. It has to arrive as
  // JSON null, with its key or place kept.
  other.postNotificationName(platform::NotificationName("com.example.remote"), std::string("from-other"),
                             platform::UserInfo{{"n", 5}, {"none", std::any()}, {"list", platform::UserInfoArray{std::any()}}},
                             true);
  testing::runMainUntil([&] { return eventsOf(node, id).size() == 1; });
  EXPECT_EQ(eventsOf(node, id)[0],
            json::parse(R"({"subscriptionId": )" + std::to_string(id) + R"(, "center": "distributed",
                "event": "com.example.remote", "object": "from-other", "userInfo": {"n": 5, "none": null,
                "list": [null]}})"));

  // A post too large for the bus fails unsent; the next one still arrives
  // (and would have come second).
  const std::string huge(platform::SessionBusNotificationCenter::maximumMessageSize, 'x');
  // The blob alone is as long as the largest message allowed, so with the names and framing around
  // it the message is over the limit. Only the start of the error is compared, as the size comes
  // after it.
  const json::value refused =
      call("systemPreferences.postNotification", json::object{{"event", "big"}, {"userInfo", json::object{{"blob", huge}}}});
  ASSERT_TRUE(refused.is_string()) << refused;
  EXPECT_TRUE(std::string_view(refused.as_string())
                  .starts_with("error: Execution failed: The notification's message has "))
      << refused;
  EXPECT_EQ(call("systemPreferences.postNotification",
                 R"({"event": "to-other", "deliverImmediately": true,
                     "userInfo": {"count": 2, "none": null, "list": [null, true]}})"),
            json::value(true));
  // Searches again on each use, because a notification appended to heard may move its elements and
  // leave an older iterator invalid.
  const auto named = [&](std::string_view name) {
    return std::ranges::find_if(heard, [&](const platform::Notification& n) { return n.name.rawValue == name; });
  };
  testing::runMainUntil([&] { return named("to-other") != heard.end(); });
  EXPECT_EQ(named("big"), heard.end());
  // Refers into heard, so it holds only while nothing more is appended. The checks on it therefore
  // come before the main loop is run again.
  const platform::Notification& toOther = *named("to-other");
  // A null pointer here means that the object is not a string; the post named none.
  EXPECT_EQ(toOther.object.get<std::string>(), nullptr);
  ASSERT_TRUE(toOther.userInfo);
  const platform::UserInfo& info = *toOther.userInfo;
  EXPECT_EQ(*info.get<double>("count"), 2.0);  // posted numbers travel as doubles
  // The two checks together tell a null that was kept from a key that was dropped on the way.
  ASSERT_TRUE(info.contains("none"));
  EXPECT_FALSE(info.find("none")->has_value());
  const auto& list = *info.get<platform::UserInfoArray>("list");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_FALSE(list[0].has_value());
  // any_cast throws when the type differs, so this also proves that true crossed the bus as a
  // Boolean and not as a number.
  EXPECT_TRUE(std::any_cast<bool>(list[1]));

  EXPECT_EQ(call("systemPreferences.unsubscribeNotification", json::object{{"id", id}}), json::value(true));
  testing::onMain([]() -> platform::Async<void> { co_await TovelIPC::disconnect(); });
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
