/*
 * Calls the cookie session methods by name with JSON text and compares their answers, error texts
 * and stored cookies with literal expectations. The method tests write through
 * "session.cookies.set" and read back through "session.cookies.get", so what they see has passed
 * through both. One test goes below the methods and hands property dictionaries to the functions
 * that read a cookie's attributes. The last replaces the web engine and the data store manager
 * over unchanged folders, to show which cookies outlive them.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "TovelRuntimeCore/Methods/Session/SessionCookies.hpp"
#include "SessionTestSupport.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using testing::callSessionMethod;
using testing::sessionMethodFailure;

class SessionCookieMethods : public ::testing::Test {
 protected:
  // `store` is pasted in ahead of "details" as it stands, so it is either empty or whole members
  // ending in a comma, as in `"partition":"other",`.
  static void set(const std::string& details, const std::string& store = "") {
    EXPECT_EQ(callSessionMethod("session.cookies.set", "{" + store + R"("details":)" + details + "}"),
              json::parse(R"({"success":true})"))
        << details;
  }
  static json::array get(const std::string& params = "{}") {
    return callSessionMethod("session.cookies.get", params).at("cookies").as_array();
  }
  static std::vector<std::string> names(const std::string& params) {
    std::vector<std::string> result;
    for (const auto& cookie : get(params)) result.emplace_back(cookie.at("name").as_string());
    return result;
  }

  testing::SessionSandbox sandbox;
};

// Each record is compared whole. Member order is free, but a member too many fails, which is how a
// session cookie is shown to have no "expirationDate" and an "unspecified" one no "sameSite".
TEST_F(SessionCookieMethods, SetMakesTheCookieItsDetailsDescribe) {
  struct Case {
    std::string details;
    std::string record;
  };
  // The path defaults to the URL's path up to its last slash: "/a/b/c" gives "/a/b", and "/a"
  // gives "/". A domain is trimmed, lowercased and given a leading dot, while localhost and IP
  // addresses stay bare and host-only. "no_restriction" turns `secure` on unless the details say
  // false. Values of the wrong type, such as sameSite 7 or secure "yes", count as absent and do
  // not fail the call.
  const std::vector<Case> cases = {
      {R"({"url":"https://Example.com/a/b/c","name":"n","value":"v"})",
       R"({"name":"n","value":"v","domain":"example.com","hostOnly":true,"path":"/a/b","secure":false,
           "httpOnly":false,"session":true,"sameSite":"lax"})"},
      {R"({"url":"https://example.com/a","name":"n","domain":" Example.COM "})",
       R"({"name":"n","value":"","domain":".example.com","hostOnly":false,"path":"/","secure":false,
           "httpOnly":false,"session":true,"sameSite":"lax"})"},
      {R"({"url":"http://localhost/","name":"n","domain":"localhost","path":"/p","sameSite":"strict"})",
       R"({"name":"n","value":"","domain":"localhost","hostOnly":true,"path":"/p","secure":false,
           "httpOnly":false,"session":true,"sameSite":"strict"})"},
      {R"({"url":"http://127.0.0.1/","name":"n","domain":"127.0.0.1","sameSite":"unspecified"})",
       R"({"name":"n","value":"","domain":"127.0.0.1","hostOnly":true,"path":"/","secure":false,
           "httpOnly":false,"session":true})"},
      {R"({"url":"http://[::1]/","name":"n","domain":"::1","httpOnly":true})",
       R"({"name":"n","value":"","domain":"::1","hostOnly":true,"path":"/","secure":false,
           "httpOnly":true,"session":true,"sameSite":"lax"})"},
      {R"({"url":"https://x.test/","name":"n","domain":".x.test","sameSite":"no_restriction"})",
       R"({"name":"n","value":"","domain":".x.test","hostOnly":false,"path":"/","secure":true,
           "httpOnly":false,"session":true,"sameSite":"no_restriction"})"},
      {R"({"url":"https://y.test/","name":"n","sameSite":"no_restriction","secure":false,"path":""})",
       R"({"name":"n","value":"","domain":"y.test","hostOnly":true,"path":"/","secure":false,
           "httpOnly":false,"session":true,"sameSite":"no_restriction"})"},
      {R"({"url":"https://z.test/","name":"n","expirationDate":4102444800.5,"sameSite":7,"secure":"yes"})",
       R"({"name":"n","value":"","domain":"z.test","hostOnly":true,"path":"/","secure":false,
           "httpOnly":false,"session":false,"expirationDate":4102444800.5,"sameSite":"lax"})"},
  };
  for (const auto& testCase : cases) {
    // A sandbox for each case, so the single cookie counted below can only be the one this case
    // has set.
    testing::SessionSandbox fresh;
    set(testCase.details);
    const auto cookies = get();
    ASSERT_EQ(cookies.size(), 1u) << testCase.details;
    EXPECT_EQ(cookies[0], json::parse(testCase.record)) << testCase.details;
  }
}

TEST_F(SessionCookieMethods, SetRefusesBadDetailsBeforeWriting) {
  struct Case {
    std::string params;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({})", "Invalid parameters: details are required"},
      {R"({"details":"https://a.test/"})", "Invalid parameters: details are required"},
      {R"({"details":{"name":"n"}})", "Invalid parameters: url is required"},
      {R"({"details":{"url":"not a url"}})", "Invalid parameters: url is required"},
      {R"({"details":{"url":"file:///tmp/x"}})", "Invalid parameters: url must include a host"},
      {R"({"details":{"url":"https://a.test/","sameSite":"None"}})",
       "Invalid parameters: sameSite must be unspecified, no_restriction, lax, or strict"},
  };
  for (const auto& testCase : cases) {
    EXPECT_EQ(sessionMethodFailure("session.cookies.set", testCase.params), testCase.error) << testCase.params;
  }
  EXPECT_TRUE(get().empty());
}

// These details pass the parameter checks and fail when the cookie is made, hence "Execution
// failed" and not "Invalid parameters"; a missing name belongs here too, unlike a missing url. The
// `\r\n` stands in a raw literal, so the JSON parser is what turns it into a real line break.
TEST_F(SessionCookieMethods, SetFailsForACookieTheEngineRefuses) {
  for (const char* details : {R"({"url":"https://a.test/"})", R"({"url":"https://a.test/","name":"a=b"})",
                              R"({"url":"https://a.test/","name":"n","value":"v\r\nSet-Cookie: x=1"})",
                              R"({"url":"https://a.test/","name":"n;x","value":"v"})"}) {
    EXPECT_EQ(sessionMethodFailure("session.cookies.set", std::string(R"({"details":)") + details + "}"),
              "Execution failed: Failed to create cookie")
        << details;
  }
  EXPECT_TRUE(get().empty());
}

// Cookie "a" is a domain cookie of example.com, "b" and "e" belong to that host alone with the
// default paths "/a" and "/ab", and "d" sits on a host that merely ends in the same letters. "p"
// lives in another partition, so it must be absent wherever no partition is named.
TEST_F(SessionCookieMethods, GetKeepsTheCookiesEveryFilterConditionAccepts) {
  set(R"({"url":"https://example.com/","name":"a","domain":"example.com"})");
  set(R"({"url":"https://example.com/a/x","name":"b"})");
  set(R"({"url":"https://a.example.com/","name":"c","secure":true,"httpOnly":true})");
  set(R"({"url":"https://badexample.com/","name":"d"})");
  set(R"({"url":"https://example.com/ab/x","name":"e","expirationDate":4102444800})");
  set(R"({"url":"https://example.com/","name":"p"})", R"("partition":"other",)");

  struct Case {
    std::string filter;
    std::vector<std::string> names;
  };
  // A url keeps the cookies a request to it would carry: http drops the secure "c", a.example.com
  // drops the host-only "b", and "/a/b" keeps path "/a" but not "/ab", as a path must match up to
  // a slash. By contrast `path` asks for equality, and `domain` takes in subdomains, ignoring case
  // and outer dots. A filter that is no object, flags that are no booleans and the text "not a
  // url" set no condition.
  const std::vector<Case> cases = {
      {R"({})", {"a", "b", "c", "d", "e"}},
      {R"({"filter":"a"})", {"a", "b", "c", "d", "e"}},
      {R"({"filter":{"domain":"example.com"}})", {"a", "b", "c", "e"}},
      {R"({"filter":{"domain":".EXAMPLE.com."}})", {"a", "b", "c", "e"}},
      {R"({"filter":{"url":"http://a.example.com/"}})", {"a"}},
      {R"({"filter":{"url":"HTTPS://A.example.com/"}})", {"a", "c"}},
      {R"({"filter":{"url":"https://example.com/a/b"}})", {"a", "b"}},
      {R"({"filter":{"url":"https://example.com/ab"}})", {"a", "e"}},
      {R"({"filter":{"url":"https://example.com"}})", {"a"}},
      {R"({"filter":{"url":"not a url"}})", {"a", "b", "c", "d", "e"}},
      {R"({"filter":{"url":"/relative"}})", {}},
      {R"({"filter":{"name":"b"}})", {"b"}},
      {R"({"filter":{"name":"B"}})", {}},
      {R"({"filter":{"path":"/a"}})", {"b"}},
      {R"({"filter":{"secure":true}})", {"c"}},
      {R"({"filter":{"httpOnly":true}})", {"c"}},
      {R"({"filter":{"session":false}})", {"e"}},
      {R"({"filter":{"secure":"yes","session":1}})", {"a", "b", "c", "d", "e"}},
      {R"({"filter":{"domain":"example.com","secure":false,"session":true}})", {"a", "b"}},
      {R"({"partition":"other"})", {"p"}},
  };
  // Conditions add up: with domain, secure and session together, "d" falls to the first, "c" to
  // the second and "e" to the third, which leaves "a" and "b".
  for (const auto& testCase : cases) EXPECT_EQ(names(testCase.filter), testCase.names) << testCase.filter;
}

TEST_F(SessionCookieMethods, RemoveDeletesTheNamedCookiesTheURLReaches) {
  set(R"({"url":"https://example.com/","name":"a","domain":"example.com"})");
  set(R"({"url":"https://example.com/","name":"a","path":"/a"})");
  set(R"({"url":"https://example.com/","name":"a","path":"/b"})");
  set(R"({"url":"https://example.com/","name":"b"})");
  const json::value success = json::parse(R"({"success":true})");

  for (const char* params : {R"({"url":"https://example.com/"})", R"({"name":"a"})",
                             R"({"url":"not a url","name":"a"})", R"({"url":"https://example.com/","name":1})"}) {
    EXPECT_EQ(sessionMethodFailure("session.cookies.remove", params), "Invalid parameters: url and name are required")
        << params;
  }
  EXPECT_EQ(callSessionMethod("session.cookies.remove", R"({"url":"https://example.com/","name":"nobody"})"), success);
  // Only the domain cookie reaches sub.example.com. The "/a" cookie would match by path but is
  // bound to example.com, so it stays.
  EXPECT_EQ(callSessionMethod("session.cookies.remove", R"({"url":"https://sub.example.com/a/x","name":"a"})"),
            success);
  EXPECT_EQ(names("{}"), (std::vector<std::string>{"a", "a", "b"}));
  EXPECT_EQ(get()[0].at("path"), "/a");
  // The host now fits both cookies left under this name, so the path decides: "/b" goes and "/a"
  // stays.
  EXPECT_EQ(callSessionMethod("session.cookies.remove", R"({"url":"https://example.com/b","name":"a"})"), success);
  EXPECT_EQ(names("{}"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(callSessionMethod("session.cookies.flushStore"), success);
}

TEST(SessionCookieRecords, HTTPOnlyAndSameSiteAreReadFromTheCookiesOwnProperties) {
  struct Case {
    std::vector<std::pair<std::string, platform::CFTypeRef>> extra;
    bool httpOnly;
    std::optional<std::string> sameSite;
  };
  using platform::CFString;
  // HttpOnly is looked for under several spellings of the key, and one true value is enough: "no"
  // under one and "1" under another give true. Strings are trimmed and compared without case, the
  // number 0 is false and 2 true, and even empty data is true. For SameSite, a missing property
  // gives nothing, but an unknown word gives "unspecified".
  const std::vector<Case> cases = {
      {{}, false, std::nullopt},
      {{{"HttpOnly", CFString::create("TRUE")}}, true, std::nullopt},
      {{{"HttpOnly", CFString::create(" Yes\n")}}, true, std::nullopt},
      {{{"HttpOnly", CFString::create("no")}, {"HTTPOnly", CFString::create("1")}}, true, std::nullopt},
      {{{"HttpOnly", platform::kCFBooleanFalse()}, {"httponly", platform::CFNumber::create(2)}}, true, std::nullopt},
      {{{"HTTPOnly", platform::CFNumber::create(0)}}, false, std::nullopt},
      {{{"httponly", platform::CFData::create(platform::Data())}}, true, std::nullopt},
      {{{"SameSite", CFString::create("LAX")}}, false, "lax"},
      {{{"SameSite", CFString::create("Strict")}}, false, "strict"},
      {{{"SameSite", CFString::create("none")}}, false, "no_restriction"},
      {{{"SameSite", CFString::create("weird")}}, false, "unspecified"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto properties = platform::CFDictionary::create({{"Name", CFString::create("n")},
                                                      {"Value", CFString::create("v")},
                                                      {"Domain", CFString::create("a.test")}});
    for (const auto& [key, value] : cases[i].extra) properties->set(key, value);
    const auto cookie = platform::HTTPCookie::cookieWithProperties(*properties);
    ASSERT_TRUE(cookie) << i;
    EXPECT_EQ(cookieIsHTTPOnly(*cookie), cases[i].httpOnly) << i;
    EXPECT_EQ(cookieSameSite(*cookie), cases[i].sameSite) << i;
    EXPECT_EQ(cookieRecord(*cookie).contains("sameSite"), cases[i].sameSite.has_value()) << i;
  }
}


/// A fresh engine over the store folders of private desktop folders, as in a
/// new process; `relaunch` starts another over the same folders and user
/// defaults.
class SessionCookiePersistence : public ::testing::Test {
 protected:
  void SetUp() override {
    environment.setDesktopFolders(folder.path());
    relaunch();
  }
  // Runs while `folder` and `environment` still exist, so work left on the main actor can run with
  // its engine and folders in place before these are taken away.
  void TearDown() override {
    platform::testing::drainMainActor(2);
    SessionWebsiteDataStoreManager::shared().resetForTesting();
    platform::WebKitRuntime::install(nullptr);
    platform::UserDefaults::resetStandardUserDefaults();
  }

  // Pending main-actor work is drained first so that it meets the old engine and manager, not the
  // new ones. Both the manager and the defaults object are reset before the new engine goes in, so
  // cookies found afterwards have to come from what was stored.
  static void relaunch() {
    platform::testing::drainMainActor(2);
    SessionWebsiteDataStoreManager::shared().resetForTesting();
    platform::UserDefaults::resetStandardUserDefaults();
    platform::WebKitRuntime::install(std::make_shared<platform::HeadlessWebKit>(platform::websiteDataStoresFolder()));
  }

  // Declared before `environment`, hence destroyed after it: the folder outlasts the settings that
  // point to it.
  platform::testing::TemporaryDirectory folder;
  platform::testing::ScopedEnvironment environment;
};

TEST_F(SessionCookiePersistence, APersistentPartitionsCookiesOutliveTheEngineAndTheManager) {
  const auto names = [](const std::string& params) {
    std::vector<std::string> found;
    const auto answer = testing::callSessionMethod("session.cookies.get", params);
    for (const auto& cookie : answer.at("cookies").as_array()) {
      found.emplace_back(cookie.at("name").as_string());
    }
    return found;
  };
  const std::string kept = R"({"url":"https://a.test/","name":"kept","expirationDate":4102444800})";
  // Both partitions get the same two cookies, so a difference after the relaunch comes from the
  // partition's name.
  for (const char* partition : {"persist:main", "tab"}) {
    const std::string store = std::string(R"("partition":")") + partition + R"(",)";
    testing::callSessionMethod("session.cookies.set", "{" + store + R"("details":)" + kept + "}");
    testing::callSessionMethod("session.cookies.set",
                               "{" + store + R"("details":{"url":"https://a.test/","name":"session"}})");
  }
  // Both cookies are present before the relaunch, so the later loss of "session" is due to it.
  EXPECT_EQ(names(R"({"partition":"persist:main"})"), (std::vector<std::string>{"kept", "session"}));

  // A new engine and manager over the same user defaults and folders: the
  // persistent partition finds its store's cookies with an expiry again;
  // session cookies and in-memory partitions are gone.
  relaunch();
  EXPECT_EQ(names(R"({"partition":"persist:main"})"), (std::vector<std::string>{"kept"}));
  EXPECT_TRUE(names(R"({"partition":"tab"})").empty());
  EXPECT_TRUE(names("{}").empty());
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
