/*
 * Runs the app's user-activity methods end to end: JSON parameters go in through a method
 * registry, and the answers, the converted values and the events sent to the backend are compared
 * as JSON. One test walks the current activity through set, update, resign and invalidate; another
 * feeds single values to the userInfo conversion; the last triggers the system's callbacks and
 * reads the resulting lines from a pipe. The current activity is shared state outside the fixture,
 * so it is reset before and after each test, and steps within a test depend on those before them.
 */
#include "TovelRuntimeCore/Methods/App/AppUserActivityMethods.hpp"

#include <gtest/gtest.h>

#include <any>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Foundation/JSONEncoder.hpp"
#include "Platform/Values/Data.hpp"
#include "Platform/Values/Date.hpp"
#include "Platform/Values/Error.hpp"
#include "Platform/Values/URL.hpp"
#include "Platform/Values/UserInfo.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethods.hpp"
#include "TovelRuntimeCore/Methods/App/AppUserActivityState.hpp"
#include "Backend/BackendTestSupport.hpp"
#include "../EarlierEventsSent.hpp"
#include "../NativeMethodCalls.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;

/// A value of a type with no description of its own.
struct OpaqueActivityValue {
  int inside = 0;
};

/// What `value` becomes in a payload, as JSON.
json::value activityJSON(const std::any& value) {
  // The encoded text is parsed again so that tests compare JSON values, not spelling: key order
  // and number formatting such as an exponent play no part.
  const AppUserActivityJSONValue converted = activityJSONValue(value);
  return json::parse(platform::JSONEncoder().encode(converted).asStringView());
}

/// The user-activity methods with the backend connection's events read
/// back from a pipe.
class AppUserActivityMethodsTest : public ::testing::Test {
 protected:
  // The reset comes before the connection, so an activity left by an earlier test is gone by the
  // time this test's pipe is attached.
  void SetUp() override {
    registerAppMethods(registry);
    testing::onMain([handle = backend.stdinHandle()]() -> platform::Async<void> {
      resetAppUserActivityForTesting();
      co_await TovelIPC::nodeStdio()->connect(handle);
    });
  }
  // Runs while the fixture's members still exist, so the pipe outlives the disconnect. Resetting
  // first keeps the activity from carrying over into the next test.
  void TearDown() override {
    testing::onMain([]() -> platform::Async<void> {
      resetAppUserActivityForTesting();
      co_await TovelIPC::disconnect();
    });
  }

  using Step = testing::NativeMethodStep;
  // Each step is a method name, its parameters as JSON, and the expected result as JSON or as
  // "error: " plus the message. Steps share the one current activity, also across separate calls
  // within a test.
  void runSteps(const std::vector<Step>& steps) { testing::runNativeMethodSteps(registry, steps); }

  /// Runs `body` with the app's activity on the main actor.
  template <class Body>
  void withActivity(Body body) {
    // The body is copied into the coroutine and runs without suspending. A missing activity fails
    // the test and skips the body; EXPECT is used because ASSERT's plain return does not compile
    // in a coroutine.
    testing::onMain([body]() -> platform::Async<void> {
      const auto activity = appUserActivity();
      EXPECT_NE(activity, nullptr);
      if (activity) body(*activity);
      co_return;
    });
  }

  // Earlier tests' events go to their own backends first.
  testing::EarlierEventsSent earlierEvents;
  NativeMethodRegistry registry;
  // SetUp connects to its stdin handle, and sent events are read back from its sink. It is
  // declared after earlierEvents, so it is constructed later and destroyed sooner.
  testing::PipeBackend backend;
};

TEST_F(AppUserActivityMethodsTest, TheAppsActivityIsSetReplacedUpdatedResignedAndInvalidated) {
  // With no activity set, invalidate, resign and update still answer true. A userInfo may be left
  // out, as in the second successful set, but an explicit null is refused. Update validates its
  // parameters before the type matters: userInfo 5 is an error even for com.example.other, while a
  // valid update for that other type answers true and leaves the current type alone. Resigning
  // keeps the current activity; invalidating drops it.
  runSteps({
      {"app.getCurrentActivityType", "null", R"("")"},
      {"app.invalidateCurrentActivity", "null", "true"},
      {"app.resignCurrentActivity", "null", "true"},
      {"app.updateCurrentActivity", R"({"type":"com.example.none"})", "true"},
      {"app.setUserActivity", R"({"type":"com.example.first","userInfo":{}})", "true"},
      {"app.getCurrentActivityType", "null", R"("com.example.first")"},
      // Checked in the order type, userInfo, webpageURL; nothing changes.
      {"app.setUserActivity", "null", "error: Invalid parameters: type is required"},
      {"app.setUserActivity", R"({"type":7,"userInfo":[]})", "error: Invalid parameters: type is required"},
      {"app.setUserActivity", R"({"type":"t","userInfo":[],"webpageURL":"ftp://x"})",
       "error: Invalid parameters: userInfo is required"},
      {"app.setUserActivity", R"({"type":"t","userInfo":null})", "error: Invalid parameters: userInfo is required"},
      {"app.setUserActivity", R"({"type":"t","webpageURL":"ftp://example.com/file"})",
       "error: Invalid parameters: webpageURL must be an http or https URL"},
      {"app.setUserActivity", R"({"type":"t","webpageURL":"javascript:void"})",
       "error: Invalid parameters: webpageURL must be an http or https URL"},
      {"app.setUserActivity", R"({"type":"t","webpageURL":"http://exa mple.com/"})",
       "error: Invalid parameters: webpageURL must be an http or https URL"},
      {"app.getCurrentActivityType", "null", R"("com.example.first")"},
      {"app.setUserActivity", R"({"type":"com.example.second","webpageURL":"HTTPS://example.com/doc"})", "true"},
      {"app.getCurrentActivityType", "null", R"("com.example.second")"},
      {"app.updateCurrentActivity", "{}", "error: Invalid parameters: type is required"},
      {"app.updateCurrentActivity", R"({"type":"com.example.other","userInfo":5})",
       "error: Invalid parameters: userInfo is required"},
      {"app.updateCurrentActivity", R"({"type":"com.example.other","userInfo":{"a":1}})", "true"},
      {"app.resignCurrentActivity", "null", "true"},
      {"app.getCurrentActivityType", "null", R"("com.example.second")"},
      {"app.updateCurrentActivity", R"({"type":"com.example.second","userInfo":{"page":2}})", "true"},
      {"app.invalidateCurrentActivity", "null", "true"},
      {"app.getCurrentActivityType", "null", R"("")"},
  });
}

TEST_F(AppUserActivityMethodsTest, UserInfoValuesConvertByTheFirstRuleThatMatches) {
  // One key is a number, to show that keys become strings in JSON: 7 turns into "7".
  auto dictionary = platform::CFDictionary::create();
  dictionary->set(platform::CFNumber::create(7), platform::CFString::create("seven"));
  dictionary->set("name", platform::kCFBooleanTrue());
  platform::UserInfo nested{{"n", 1}, {"s", "t"}};
  // 18446744073709551615 does not fit a signed 64-bit integer, and the expected JSON is the
  // nearest double, 1.8446744073709552E19.
  const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::any value;
    // Null marks a case whose result is checked by pattern instead of by exact JSON.
    const char* expected;  // JSON
  };
  // Dates become milliseconds since 1970 with fractions kept: 1.0625 s gives 1062.5, and -0.25 s
  // gives -250. Data becomes base64, so the bytes of "hi!" give "aGkh". Containers convert their
  // elements by the same rules, as the date inside the map shows.
  const Case cases[] = {
      {std::any(), "null"},
      {nullptr, "null"},
      {std::string("text"), R"("text")"},
      {true, "true"},
      // Numbers stay numbers, 0 and 1 included.
      {0, "0"},
      {1, "1"},
      {std::int64_t{-5}, "-5"},
      {1.5, "1.5"},
      {huge, "1.8446744073709552E19"},
      {platform::Date::fromTimeIntervalSince1970(1.5), "1500"},
      {platform::Date::fromTimeIntervalSince1970(-0.25), "-250"},
      {platform::Date::fromTimeIntervalSince1970(1.0625), "1062.5"},
      {platform::URL::fromString("https://example.com/a?b=c").value(), R"("https://example.com/a?b=c")"},
      {platform::Data::fromString("hi!"), R"("aGkh")"},
      {nested, R"({"n":1,"s":"t"})"},
      {std::map<std::string, std::any>{{"d", platform::Date::fromTimeIntervalSince1970(0)}}, R"({"d":0})"},
      {platform::UserInfoArray{1, std::string("two"), nullptr}, R"([1,"two",null])"},
      {std::vector<std::string>{"a", "b"}, R"(["a","b"])"},
      // Property-list objects.
      {platform::CFTypeRef(platform::kCFBooleanFalse()), "false"},
      {platform::CFTypeRef(platform::CFNumber::create(1)), "1"},
      {platform::CFTypeRef(platform::CFNumber::create(2.5)), "2.5"},
      {platform::CFTypeRef(platform::CFDate::create(platform::Date::fromTimeIntervalSince1970(2))), "2000"},
      {platform::CFTypeRef(platform::CFData::create(platform::Data::fromString("hi!"))), R"("aGkh")"},
      {platform::CFTypeRef(dictionary), R"({"7":"seven","name":true})"},
      {platform::CFTypeRef(platform::CFArray::create({platform::CFString::create("x"), platform::kCFNull()})),
       R"(["x",null])"},
      {platform::CFTypeRef(), "null"},
      // Anything else: its description.
      {platform::Error("Example", 3, {{"NSLocalizedDescription", "it broke"}}), R"("it broke")"},
      {OpaqueActivityValue{}, nullptr},
  };
  for (const auto& c : cases) {
    const json::value converted = activityJSON(c.value);
    if (c.expected == nullptr) {
      // Must be an ASSERT, since as_string needs a string; a failure ends the whole test.
      ASSERT_TRUE(converted.is_string());
      // Only the ends are compared, which leaves room for namespace qualifiers before the type
      // name.
      EXPECT_TRUE(converted.as_string().starts_with("<") && converted.as_string().ends_with("OpaqueActivityValue>"))
          << converted;
      continue;
    }
    // Boost.JSON treats an integer and a double as different, so an expected 1500 also requires
    // that the date was written without a fraction or exponent.
    EXPECT_EQ(converted, json::parse(c.expected)) << c.expected << " got " << converted;
  }
}

TEST_F(AppUserActivityMethodsTest, TheDelegateTellsTheBackendWhatTheSystemReportsInOrder) {
  runSteps({
      {"app.setUserActivity",
       R"({"type":"com.example.notes","userInfo":{"note":"a","nested":{"n":[1,2.5,true,null]}},)"
       R"("webpageURL":"https://example.com/notes/a"})",
       "true"},
  });
  withActivity([](platform::AdvertisedUserActivity& activity) {
    EXPECT_TRUE(activity.needsSave());
    // These two calls lead to the first two lines, app:updateActivityState and then
    // app:activityWasContinued. Both are expected with note "b", although the entry is added after
    // them.
    activity.save();
    activity.continued();
    // Each event carries the activity as it is when the event leaves.
    activity.addUserInfoEntries(platform::UserInfo{{"note", "b"}});
  });
  // A resigned activity still reports; one set later replaces it, and the
  // replaced one reports nothing more.
  runSteps({{"app.resignCurrentActivity", "null", "true"},
            {"app.updateCurrentActivity", R"({"type":"com.example.notes","userInfo":{"page":2}})", "true"}});
  std::shared_ptr<platform::AdvertisedUserActivity> replaced;
  withActivity([&replaced](platform::AdvertisedUserActivity& activity) {
    EXPECT_TRUE(activity.needsSave());
    activity.save();
    // Keeps the old activity alive past its replacement, so its callbacks can still be called. The
    // local is captured by reference because withActivity copies the body.
    replaced = activity.shared_from_this();
  });
  runSteps({{"app.setUserActivity", R"({"type":"com.example.bare","webpageURL":""})", "true"}});
  testing::onMain([replaced]() -> platform::Async<void> {
    replaced->save();
    replaced->continued();
    co_return;
  });
  // Also closes the sequence: had the replaced activity reported anything, its event would take
  // the fourth line, where com.example.bare is expected.
  withActivity([](platform::AdvertisedUserActivity& activity) { activity.continued(); });

  const auto lines = backend.sink.waitForLines(4);
  ASSERT_EQ(lines.size(), 4u);
  const json::value full = json::parse(
      R"({"type":"com.example.notes","userInfo":{"nested":{"n":[1,2.5,true,null]},"note":"b"},)"
      R"("details":{"webpageURL":"https://example.com/notes/a"}})");
  // The update merges into the existing userInfo: page is added while note and nested remain.
  json::value paged = full;
  paged.as_object()["userInfo"].as_object()["page"] = 2;
  EXPECT_EQ(json::parse(lines[0]), (json::object{{"method", "app:updateActivityState"}, {"params", full}}));
  EXPECT_EQ(json::parse(lines[1]), (json::object{{"method", "app:activityWasContinued"}, {"params", full}}));
  EXPECT_EQ(json::parse(lines[2]), (json::object{{"method", "app:updateActivityState"}, {"params", paged}}));
  EXPECT_EQ(json::parse(lines[3]),
            json::parse(R"({"method":"app:activityWasContinued",)"
                        R"("params":{"type":"com.example.bare","userInfo":{},"details":{}}})"));
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
