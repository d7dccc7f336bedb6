/*
 * Reads preference JSON into typed values and compares the whole result with the expected one, so
 * that missing or wrongly typed fields show up as their defaults.
 */
#include "TovelRuntimeCore/WebView/WebViewPreferences.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

namespace tovel {

TEST(WebViewPreferencesTest, SessionSettingsAreReadFromWebPreferencesWithDefaultsForWrongTypes) {
  struct Case {
    const char* json;
    WebViewPreferences expected;
  };
  // An empty session object still yields a session value full of defaults, whereas an array in its
  // place yields none.
  const Case cases[] = {
      {"{}", {}},
      {R"({"partition":"persist:a","cache":false})", {"persist:a", false, std::nullopt}},
      {R"({"partition":7,"cache":"no","session":[]})", {}},
      {R"({"session":{}})", {std::nullopt, true, WebViewSessionPreferences{}}},
      {R"({"session":{"partition":"p","path":"/tmp/s","cache":false}})",
       {std::nullopt, true, WebViewSessionPreferences{"p", "/tmp/s", false}}},
      {R"({"session":{"partition":null,"path":1,"cache":0}})", {std::nullopt, true, WebViewSessionPreferences{}}},
  };
  for (const auto& c : cases) {
    const auto parsed = boost::json::parse(c.json);
    EXPECT_EQ(WebViewPreferences::fromParameters(&parsed.as_object()), c.expected) << c.json;
  }
  // Null stands for absent parameters: the outer reader answers with defaults, the session reader
  // with no value.
  EXPECT_EQ(WebViewPreferences::fromParameters(nullptr), WebViewPreferences{});
  EXPECT_EQ(WebViewSessionPreferences::fromParameters(nullptr), std::nullopt);
}

}  // namespace tovel
