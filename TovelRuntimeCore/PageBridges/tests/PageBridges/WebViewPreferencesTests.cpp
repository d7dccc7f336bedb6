/*
 * Checks how web view preferences are read from a JSON object and which setting wins where two
 * overlap. The helper builds expected values by changing three fields of a default object, so
 * whole objects can be compared and the untouched fields are held against their defaults too.
 * Further tests cover the constructor, the autoplay names and the cache rule.
 */
#include "TovelRuntimeCore/PageBridges/WebViewPreferences.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

namespace tovel {
namespace TOVEL_UNITY_ID {

WebViewPreferences withSession(std::optional<std::string> partition, bool cache,
                               std::optional<WebViewSessionPreferences> session) {
  WebViewPreferences preferences;
  preferences.partition = std::move(partition);
  preferences.cache = cache;
  preferences.session = std::move(session);
  return preferences;
}

}  // namespace TOVEL_UNITY_ID

using TOVEL_UNITY_ID::withSession;

// A value of the wrong type gives the default for its field. "session":{} yields a session with
// default fields, while "session":[] yields none; the difference matters because a session that is
// present takes over the cache setting.
TEST(WebViewPreferencesTest, SessionSettingsAreReadFromWebPreferencesWithDefaultsForWrongTypes) {
  struct Case {
    const char* json;
    WebViewPreferences expected;
  };
  const Case cases[] = {
      {"{}", {}},
      {R"({"partition":"persist:a","cache":false})", withSession("persist:a", false, std::nullopt)},
      {R"({"partition":7,"cache":"no","session":[]})", {}},
      {R"({"session":{}})", withSession(std::nullopt, true, WebViewSessionPreferences{})},
      {R"({"session":{"partition":"p","path":"/tmp/s","cache":false}})",
       withSession(std::nullopt, true, WebViewSessionPreferences{"p", "/tmp/s", false, std::nullopt})},
      {R"({"session":{"partition":null,"path":1,"cache":0}})", withSession(std::nullopt, true, WebViewSessionPreferences{})},
  };
  for (const auto& c : cases) {
    const auto parsed = boost::json::parse(c.json);
    EXPECT_EQ(WebViewPreferences::fromParameters(&parsed.as_object()), c.expected) << c.json;
  }
  EXPECT_EQ(WebViewPreferences::fromParameters(nullptr), WebViewPreferences{});
  EXPECT_EQ(WebViewSessionPreferences::fromParameters(nullptr), std::nullopt);
}

}  // namespace tovel

namespace tovel {

// The lambda varies two of the many positional arguments. Asking for preferred size mode switches
// tracking on even when tracking is passed as false.
TEST(WebViewPreferencesTest, PreferredSizeModeTurnsTrackingOnAndAutoplayRawValuesMatchExactly) {
  auto make = [](bool enablePreferredSizeMode, bool trackPreferredSize) {
    return WebViewPreferences(true, true, std::nullopt, WebViewAutoplayPolicy::noUserGestureRequired, std::nullopt,
                              false, false, std::nullopt, false, false, true, true, std::nullopt, std::nullopt,
                              enablePreferredSizeMode, trackPreferredSize, {}, std::nullopt, false, std::nullopt, true,
                              std::nullopt, std::nullopt);
  };
  EXPECT_TRUE(make(true, false).trackPreferredSize);
  EXPECT_TRUE(make(false, true).trackPreferredSize);
  EXPECT_FALSE(make(false, false).trackPreferredSize);
  EXPECT_FALSE(make(false, false).enablePreferredSizeMode);

  EXPECT_EQ(webViewAutoplayPolicy("user-gesture-required"), WebViewAutoplayPolicy::userGestureRequired);
  EXPECT_EQ(webViewAutoplayPolicy("document-user-activation-required"),
            WebViewAutoplayPolicy::documentUserActivationRequired);
  for (const char* text : {"USER-GESTURE-REQUIRED", "", "user gesture required"}) {
    EXPECT_EQ(webViewAutoplayPolicy(text), std::nullopt) << text;
  }
  EXPECT_STREQ(rawValue(WebViewAutoplayPolicy::noUserGestureRequired), "no-user-gesture-required");
}

// A session that is present decides alone, even through its untouched default of true. The first
// pair, false outside and true inside, rules out that the two are combined with "and"; the
// reversed pair at the end rules out "or".
TEST(WebViewPreferencesTest, TheSessionCacheTakesPrecedenceOverTheTopLevelOne) {
  WebViewPreferences preferences;
  preferences.cache = false;
  EXPECT_FALSE(preferences.effectiveCache());
  preferences.session = WebViewSessionPreferences{};
  EXPECT_TRUE(preferences.effectiveCache());
  preferences.session->cache = false;
  preferences.cache = true;
  EXPECT_FALSE(preferences.effectiveCache());
}

}  // namespace tovel
