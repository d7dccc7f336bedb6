/*
 * Drives the native methods that read, write, remove and register user defaults through a
 * registry, with JSON parameters going in and JSON answers or error texts coming out. The fixture
 * points the environment at a temporary folder and resets the shared standard store around each
 * test, so values do not pass from one test to the next. Where JSON cannot say what is needed, as
 * with dates, raw bytes or the global domain, a test writes to the standard store directly and
 * then reads through the methods. The same direct access shows that a refused call left nothing
 * behind.
 */
#include "TovelRuntimeCore/Methods/Permission/SystemPreferencesUserDefaultsMethods.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "Platform/CoreFoundation/CFCollections.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Values/Data.hpp"
#include "Platform/Values/Date.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Permission/SystemPreferencesNotificationMethods.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "Backend/BackendTestSupport.hpp"
#include "../NativeMethodCalls.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;

/// A registry with the user-defaults methods over defaults in a folder of
/// the test's own.
class SystemPreferencesUserDefaultsTest : public ::testing::Test {
 protected:
  // The folders have to be redirected before the reset, so that the store opened next is made over
  // the temporary folder and not over the user's own.
  SystemPreferencesUserDefaultsTest() {
    environment.setDesktopFolders(folders.path());
    platform::UserDefaults::resetStandardUserDefaults();
    registerSystemPreferencesUserDefaultsMethods(registry);
  }
  // A destructor body runs before the members are destroyed, so the shared store is dropped while
  // the temporary folder and the changed environment are still there.
  ~SystemPreferencesUserDefaultsTest() override { platform::UserDefaults::resetStandardUserDefaults(); }

  // Reads through the registered method rather than the store, so the conversion from the stored
  // value to JSON is tested along with the lookup.
  json::value get(const std::string& key, const std::string& type) {
    return testing::callNativeMethod(registry, "systemPreferences.getUserDefault",
                                     json::object{{"key", key}, {"type", type}});
  }

  // Declared ahead of the environment that names it: members are destroyed in reverse order, so
  // the folder outlives that environment.
  platform::testing::TemporaryDirectory folders;
  platform::testing::ScopedEnvironment environment;
  NativeMethodRegistry registry;
};

// The wording of each error shows which check came first: a row with key 1 and type "nope" breaks
// two rules and must answer with the key error. A missing value and a null value also differ, the
// first being "required" and the second a value of the wrong kind.
TEST_F(SystemPreferencesUserDefaultsTest, ParametersAreCheckedKeyTypeValueThenItsKindAndNothingIsStoredOnError) {
  const std::string typeText =
      "error: Invalid parameters: type is required (string, boolean, integer, float, double, url, array, dictionary)";
  const std::string get = "systemPreferences.getUserDefault";
  const std::string set = "systemPreferences.setUserDefault";
  testing::runNativeMethodSteps(
      registry,
      {
          {get, "null", "error: Invalid parameters: key is required"},
          {get, R"({"key": 1, "type": "nope"})", "error: Invalid parameters: key is required"},
          {get, R"({"key": "k"})", typeText},
          {get, R"({"key": "k", "type": "Boolean"})", typeText},
          {set, R"({"type": "string", "value": "v"})", "error: Invalid parameters: key is required"},
          {set, R"({"key": "k", "type": "str", "value": "v"})", typeText},
          {set, R"({"key": "k", "type": "string"})", "error: Invalid parameters: value is required"},
          {set, R"({"key": "k", "type": "string", "value": null})", "error: Invalid parameters: value must be a string"},
          {set, R"({"key": "k", "type": "boolean", "value": 1})", "error: Invalid parameters: value must be a boolean"},
          {set, R"({"key": "k", "type": "integer", "value": "3"})",
           "error: Invalid parameters: value must be an integer"},
          {set, R"({"key": "k", "type": "float", "value": null})", "error: Invalid parameters: value must be a float"},
          {set, R"({"key": "k", "type": "double", "value": [1]})", "error: Invalid parameters: value must be a double"},
          {set, R"({"key": "k", "type": "url", "value": ""})",
           "error: Invalid parameters: value must be a valid URL string"},
          {set, R"({"key": "k", "type": "url", "value": "https://example.com/a b"})",
           "error: Invalid parameters: value must be a valid URL string"},
          {set, R"({"key": "k", "type": "array", "value": {}})", "error: Invalid parameters: value must be an array"},
          {set, R"({"key": "k", "type": "dictionary", "value": []})",
           "error: Invalid parameters: value must be a dictionary"},
          // The store holds no null, not even deep inside.
          {set, R"({"key": "k", "type": "array", "value": [1, [null]]})",
           "error: Invalid parameters: value must be property list compatible"},
          {set, R"({"key": "k", "type": "dictionary", "value": {"a": {"b": null}}})",
           "error: Invalid parameters: value must be property list compatible"},
          {"systemPreferences.removeUserDefault", R"({"key": null})", "error: Invalid parameters: key is required"},
          {"systemPreferences.registerDefaults", "null", "error: Invalid parameters: defaults is required"},
          {"systemPreferences.registerDefaults", R"({"defaults": [1]})",
           "error: Invalid parameters: defaults is required"},
          {"systemPreferences.registerDefaults", R"({"defaults": {"ok": 1, "bad": [2, null]}})",
           "error: Invalid parameters: defaults values must be property list compatible"},
      });
  // The refused writes with a usable key all name "k", so one lookup covers them. The key "ok" had
  // a valid value, but its sibling "bad" holds a null inside an array, and that refuses the whole
  // dictionary.
  EXPECT_EQ(platform::UserDefaults::standard()->objectForKey("k"), nullptr);
  EXPECT_EQ(platform::UserDefaults::standard()->objectForKey("ok"), nullptr);  // nothing of it registered
}

// Boost.JSON compares a double and an integer as unequal even when their amounts match, so 1.0 and
// 1 in the expected values are a real check of the number's kind.
TEST_F(SystemPreferencesUserDefaultsTest, EachTypeStoresAndReadsBackItsValueWithBooleansAndNumbersApart) {
  struct Case {
    std::string type;
    std::string value;     // JSON
    json::value expected;  // as read back with the same type
  };
  const auto j = [](const char* text) { return json::parse(text); };
  // Integers are cut toward zero, so 3.9 gives 3 and -3.9 gives -3, and amounts above the signed
  // 64-bit range stop at its maximum, 9223372036854775807. A float is narrowed and widened again,
  // so 0.1 comes back as about 0.10000000149, which is why that row expects 0.1f cast to double.
  const std::vector<Case> cases{
      {"string", R"("héllo")", j(R"("héllo")")},
      {"boolean", "true", j("true")},
      {"integer", "3.9", j("3")},
      {"integer", "-3.9", j("-3")},
      {"integer", "true", j("1")},
      {"integer", "1e300", j("9223372036854775807")},
      {"integer", "18446744073709551615", j("9223372036854775807")},
      {"float", "0.1", json::value(static_cast<double>(0.1f))},
      {"double", "0.1", j("0.1")},
      {"double", "false", j("0.0")},
      // Kept as text, so the read gives back a web URL as set; a file URL
      // is kept as its path.
      {"url", R"("https://example.com/a?b=c#d")", j(R"("https://example.com/a?b=c#d")")},
      {"url", R"("file:///tmp/x%20y")", j(R"("/tmp/x y")")},
      {"url", R"("relative/path")", j(R"("relative/path")")},
      // Numbers come back as doubles, Booleans as Booleans.
      {"array", R"([1, true, 0, "s", {"a": 2.5}, [false]])", j(R"([1.0, true, 0.0, "s", {"a": 2.5}, [false]])")},
      {"dictionary", R"({"x": 1, "nested": {"t": true, "list": []}})", j(R"({"x": 1.0, "nested": {"t": true, "list": []}})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " " + c.value);
    // The cases share one key, so each write also has to replace a value left by the case before
    // it, often one of another type.
    json::object params{{"key", "value"}, {"type", c.type}, {"value", json::parse(c.value)}};
    ASSERT_EQ(testing::callNativeMethod(registry, "systemPreferences.setUserDefault", params), json::value(true));
    EXPECT_EQ(get("value", c.type), c.expected);
  }

  // A value read as another type gives that type's empty answer; the
  // numbers 1 and 0 are no Booleans, while a Boolean counts as 1 or 0.
  const auto store = [&](const std::string& type, const std::string& value) {
    json::object params{{"key", "value"}, {"type", type}, {"value", json::parse(value)}};
    ASSERT_EQ(testing::callNativeMethod(registry, "systemPreferences.setUserDefault", params), json::value(true));
  };
  store("integer", "1");
  EXPECT_EQ(get("value", "boolean"), json::value(false));
  EXPECT_EQ(get("value", "string"), json::value(""));
  EXPECT_EQ(get("value", "double"), json::value(1.0));
  store("boolean", "true");
  EXPECT_EQ(get("value", "integer"), json::value(1));
  EXPECT_EQ(get("value", "float"), json::value(1.0));
  EXPECT_EQ(get("value", "url"), json::value(""));
  // A container has no reading as a number or as the other kind of container, so the answers are 0
  // and an empty object.
  store("array", "[1]");
  EXPECT_EQ(get("value", "dictionary"), json::object());
  EXPECT_EQ(get("value", "integer"), json::value(0));
  // Text is not parsed as a number: the string "7" reads as integer 0, not 7.
  store("string", R"("7")");
  EXPECT_EQ(get("value", "integer"), json::value(0));
  EXPECT_EQ(get("value", "array"), json::array());

  // A key that was never stored answers like a value of the wrong type, with the empty value of
  // the type asked for, and not with null or an error.
  EXPECT_EQ(get("never", "string"), json::value(""));
  EXPECT_EQ(get("never", "integer"), json::value(0));
  EXPECT_EQ(get("never", "float"), json::value(0.0));
  EXPECT_EQ(get("never", "array"), json::array());
  EXPECT_EQ(get("never", "dictionary"), json::object());
}

TEST_F(SystemPreferencesUserDefaultsTest, ReadsSeeStoredThenRegisteredThenGlobalValuesAndRemovalKeepsTheRegistered) {
  const auto defaults = platform::UserDefaults::standard();
  // The key "shared" is put in the global domain alone, so the later read of it can succeed only
  // by falling back to that domain.
  defaults->setPersistentDomain(platform::CFDictionary::create({{"shared", platform::CFString::create("global")}}),
                                platform::UserDefaults::globalDomain);
  ASSERT_EQ(testing::callNativeMethodJSON(
                registry, "systemPreferences.registerDefaults",
                R"({"defaults": {"five": 5, "one": 1, "flag": true, "list": [1, false, "x"], "map": {"n": 2}}})"),
            json::value(true));
  // The one registered number 5 answers both reads; the type asked for decides whether it comes
  // out as 5.0 or 5.
  EXPECT_EQ(get("five", "double"), json::value(5.0));
  EXPECT_EQ(get("five", "integer"), json::value(5));
  EXPECT_EQ(get("one", "boolean"), json::value(false));  // registered numbers stay numbers
  EXPECT_EQ(get("flag", "boolean"), json::value(true));
  EXPECT_EQ(get("list", "array"), json::parse(R"([1.0, false, "x"])"));
  EXPECT_EQ(get("map", "dictionary"), json::parse(R"({"n": 2.0})"));
  EXPECT_EQ(get("shared", "string"), json::value("global"));

  // The stored 9 hides the registered 5 without replacing it, so removing the key brings 5 back.
  // Removing a key that was never set also answers true.
  testing::runNativeMethodSteps(registry,
                                {
                                    {"systemPreferences.setUserDefault",
                                     R"({"key": "five", "type": "integer", "value": 9})", "true"},
                                    {"systemPreferences.getUserDefault", R"({"key": "five", "type": "integer"})", "9"},
                                    {"systemPreferences.removeUserDefault", R"({"key": "five"})", "true"},
                                    {"systemPreferences.getUserDefault", R"({"key": "five", "type": "integer"})", "5"},
                                    {"systemPreferences.removeUserDefault", R"({"key": "absent"})", "true"},
                                });
  // Stored for good: a new store reads it from the file.
  ASSERT_EQ(testing::callNativeMethodJSON(registry, "systemPreferences.setUserDefault",
                                          R"({"key": "kept", "type": "string", "value": "on disk"})"),
            json::value(true));
  // The environment still names the same temporary folder here, so the store made after the reset
  // finds what the earlier one wrote.
  platform::UserDefaults::resetStandardUserDefaults();
  EXPECT_EQ(get("kept", "string"), json::value("on disk"));
}

// JSON has no dates or bytes, so the array is stored directly. Dates are read as milliseconds
// since 1970, as doubles: 2.5 seconds gives 2500.0, and -1 second, before 1970, gives -1000.0.
// Data is read as Base64 text, so the two bytes of "hi" give "aGk=". The date inside the
// dictionary shows that nested values are converted too.
TEST_F(SystemPreferencesUserDefaultsTest, StoredDatesAndDataAreReadAsJSON) {
  platform::UserDefaults::standard()->setObject(
      platform::CFArray::create({platform::CFDate::create(platform::Date::fromTimeIntervalSince1970(2.5)),
                                 platform::CFData::create(platform::Data::fromString("hi")),
                                 platform::CFDictionary::create({{"when", platform::CFDate::create(
                                                                              platform::Date::fromTimeIntervalSince1970(-1))}})}),
      "mixed");
  EXPECT_EQ(get("mixed", "array"), json::parse(R"([2500.0, "aGk=", {"when": -1000.0}])"));
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
