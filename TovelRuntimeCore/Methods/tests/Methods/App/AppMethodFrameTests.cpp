/*
 * Feeds JSON parameter texts to the typed readers and runs a small method through the base class
 * that app methods share. The seven readers are asked for the same key on each table row, and
 * their answers are turned into JSON so that one comparison serves them all, with null standing
 * for missing. The required form is then checked for the error it throws. Last, a probe method
 * records its thread and parameters during `execute`, and the test reads these records once the
 * call has finished.
 */
#include "TovelRuntimeCore/Methods/App/AppMethodFrame.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "Platform/Concurrency/MainActor.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;

/// A reader's answer as JSON; null when the parameter counts as missing.
template <class T>
json::value frameAsJSON(const std::optional<T>& read) {
  // Null can stand for missing without ambiguity, because the row with `"v": null` expects that no
  // reader accepts a JSON null.
  if (!read) return nullptr;
  // `json::value` has no constructor from a `std::vector`, so both vector types are copied element
  // by element. `if constexpr` also keeps the plain conversion at the end from being compiled for
  // them.
  if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    json::array array;
    for (const auto& text : *read) array.emplace_back(text);
    return array;
  } else if constexpr (std::is_same_v<T, std::vector<json::object>>) {
    json::array array;
    for (const auto& object : *read) array.emplace_back(object);
    return array;
  } else {
    return json::value(*read);
  }
}

/// Every reader's answer for the key "v", by reader name.
std::map<std::string, json::value> frameReadAll(const json::object* params) {
  return {
      {"string", frameAsJSON(appparams::string(params, "v"))},
      {"boolean", frameAsJSON(appparams::boolean(params, "v"))},
      {"integer", frameAsJSON(appparams::integer(params, "v"))},
      {"int32", frameAsJSON(appparams::int32(params, "v"))},
      {"dictionary", frameAsJSON(appparams::dictionary(params, "v"))},
      {"dictionaryArray", frameAsJSON(appparams::dictionaryArray(params, "v"))},
      {"stringArray", frameAsJSON(appparams::stringArray(params, "v"))},
  };
}

/// Records where and with what it ran.
class FrameProbeMethod final : public AppMethod {
 public:
  using AppMethod::AppMethod;
  // Starts as false, so the test also fails if `perform` is never reached.
  bool ranOnMainThread = false;
  json::value seenParams;

 protected:
  platform::Async<json::value> perform(const json::object* params) override {
    ranOnMainThread = platform::MainActor::isMainThread();
    // Copies the object, since the pointer belongs to the caller and the test compares the
    // contents after the call has ended. A null pointer is recorded as a JSON null.
    seenParams = params != nullptr ? json::value(*params) : json::value();
    co_return json::value(methodName);
  }
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

// Each row lists only the readers that succeed, yet all seven are checked on each row, so a reader
// that starts to accept a foreign type fails here.
TEST(AppMethodFrame, EachReaderTakesOnlyItsOwnTypeAndEverythingElseCountsAsMissing) {
  struct Case {
    const char* params;  // nullptr: no parameters at all
    // The readers that find the parameter, with what they read; every other
    // reader must find it missing.
    std::map<std::string, const char*> found;
  };
  // A number counts by its value, not its spelling: 3.0 reads as 3, while 3.5 is missing for both
  // integer readers. 18446744073709551615 is above the signed 64-bit maximum of
  // 9223372036854775807, so it is missing too. An empty array suits both array readers, but a
  // single element of the wrong type makes the whole array missing.
  const Case cases[] = {
      {nullptr, {}},
      {"{}", {}},
      {R"({"other": "text"})", {}},
      {R"({"v": null})", {}},
      {R"({"v": "text"})", {{"string", R"("text")"}}},
      {R"({"v": ""})", {{"string", R"("")"}}},
      {R"({"v": "3"})", {{"string", R"("3")"}}},
      {R"({"v": true})", {{"boolean", "true"}}},
      {R"({"v": false})", {{"boolean", "false"}}},
      {R"({"v": 0})", {{"integer", "0"}, {"int32", "0"}}},
      {R"({"v": 3.0})", {{"integer", "3"}, {"int32", "3"}}},
      {R"({"v": 3.5})", {}},
      {R"({"v": 2147483647})", {{"integer", "2147483647"}, {"int32", "2147483647"}}},
      {R"({"v": -2147483648})", {{"integer", "-2147483648"}, {"int32", "-2147483648"}}},
      // Beyond 32 bits only the 64-bit reader takes the number.
      {R"({"v": 2147483648})", {{"integer", "2147483648"}}},
      {R"({"v": -2147483649})", {{"integer", "-2147483649"}}},
      {R"({"v": 4294967296})", {{"integer", "4294967296"}}},
      {R"({"v": 9223372036854775807})", {{"integer", "9223372036854775807"}}},
      {R"({"v": 18446744073709551615})", {}},
      {R"({"v": 1e300})", {}},
      {R"({"v": {"a": 1}})", {{"dictionary", R"({"a": 1})"}}},
      {R"({"v": {}})", {{"dictionary", "{}"}}},
      {R"({"v": []})", {{"dictionaryArray", "[]"}, {"stringArray", "[]"}}},
      {R"({"v": [{"a": 1}, {}]})", {{"dictionaryArray", R"([{"a": 1}, {}])"}}},
      {R"({"v": [{"a": 1}, "x"]})", {}},
      {R"({"v": ["a", "b"]})", {{"stringArray", R"(["a", "b"])"}}},
      {R"({"v": ["a", 1]})", {}},
      {R"({"v": ["a", null]})", {}},
      {R"({"v": [["a"]]})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params ? c.params : "(no params)");
    std::optional<json::object> params;
    if (c.params != nullptr) params = json::parse(c.params).as_object();
    // The row without parameters passes a null pointer, while the `{}` row passes an empty object;
    // both must read as missing.
    const auto read = frameReadAll(params ? &*params : nullptr);
    for (const auto& [reader, answer] : read) {
      SCOPED_TRACE(reader);
      const auto expected = c.found.find(reader);
      if (expected == c.found.end()) {
        EXPECT_TRUE(answer.is_null()) << json::serialize(answer);
      } else {
        // Both sides are compared as JSON values, so spacing in the table does not matter but the
        // number's kind does: for 3.0 the expected text `3` parses as an integer, and a reader
        // that handed back a double would not match.
        EXPECT_EQ(answer, json::parse(expected->second));
      }
    }
  }
}

TEST(AppMethodFrame, ARequiredParameterThatIsMissingFailsWithItsKeyIsRequired) {
  // 4294967296 is 2 to the power of 32, so `count` is a valid integer that just does not fit the
  // 32-bit reader.
  const json::object params = json::parse(R"({"path": "/tmp", "size": 7, "count": 4294967296})").as_object();
  EXPECT_EQ(appparams::required<appparams::string>(&params, "path"), "/tmp");
  EXPECT_EQ(appparams::required<appparams::int32>(&params, "size"), 7);

  struct Case {
    const json::object* params;
    const char* key;
    bool asInt32;  // else read as a string
    const char* description;
  };
  const json::object empty;
  const Case cases[] = {
      {nullptr, "path", false, "Invalid parameters: path is required"},
      {&empty, "path", false, "Invalid parameters: path is required"},
      {&params, "size", false, "Invalid parameters: size is required"},       // a number where a string is asked
      {&params, "count", true, "Invalid parameters: count is required"},      // too large for 32 bits
      {&params, "protocol", false, "Invalid parameters: protocol is required"},  // absent
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    try {
      // The reader is a template argument and must be known at compile time, so the flag selects
      // between two calls.
      if (c.asInt32) {
        appparams::required<appparams::int32>(c.params, c.key);
      } else {
        appparams::required<appparams::string>(c.params, c.key);
      }
      // Reached only when `required` returns instead of throwing.
      ADD_FAILURE() << "no error";
    } catch (const NativeMethodError& error) {
      EXPECT_EQ(error.kind(), NativeMethodError::Kind::invalidParams);
      EXPECT_EQ(error.localizedDescription(), c.description);
    }
  }
}

TEST(AppMethodFrame, AMethodRunsOnTheMainActorWhoeverCallsItAndAnswersUnderItsWireName) {
  auto method = std::make_shared<FrameProbeMethod>("app.probe");
  EXPECT_EQ(method->name(), "app.probe");
  const json::object params{{"a", 1}};
  // Called from the shared pool, as no caller does today: the frame moves it.
  const json::value answer = platform::testing::runTask([method, &params]() -> platform::Async<json::value> {
    auto running = method->execute(&params, nullptr);
    json::value result = co_await std::move(running);
    co_return result;
  });
  EXPECT_EQ(answer, json::value("app.probe"));
  EXPECT_TRUE(method->ranOnMainThread);
  EXPECT_EQ(method->seenParams, json::value(params));
}

}  // namespace tovel
