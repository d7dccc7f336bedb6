/*
 * Reads JSON text into boost::json values and writes such values back, checking exact results and
 * refusals. The reading tests cover fragments, malformed text, number kinds and the nesting cap;
 * the writing tests compare exact text, member order and rejected values. Further tests check
 * parsing into caller-supplied memory and round trips of doubles. Failures arrive as
 * JSONSerializationError, told apart by code, with one code for reading and another for writing.
 */
#include "Platform/Foundation/JSONSerialization.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/value.hpp>

#include "Platform/Foundation/JSONSerializationStorage.hpp"

namespace TOVEL_UNITY_ID {

using platform::JSONSerialization;
using platform::JSONSerializationError;
namespace json = boost::json;

// Builds arrays inside one another, the innermost empty: nested(2) is "[[]]", so the depth equals
// the number of arrays.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JSONSerializationTest, TopLevelMustBeObjectOrArrayUnlessFragmentsAllowed) {
  EXPECT_TRUE(JSONSerialization::jsonObject("{\"a\":1}").is_object());
  EXPECT_TRUE(JSONSerialization::jsonObject(" [1] ").is_array());
  for (const char* fragment : {"\"text\"", "1", "true", "null"}) {
    SCOPED_TRACE(fragment);
    try {
      JSONSerialization::jsonObject(fragment);
      ADD_FAILURE() << "fragment accepted";
    } catch (const JSONSerializationError& e) {
      EXPECT_EQ(e.code(), JSONSerializationError::readCorruptErrorCode);
      EXPECT_EQ(e.debugDescription(),
                "JSON text did not start with array or object and option to allow fragments not set.");
    }
    // The same text is accepted once fragments are allowed, so the refusal above came from the
    // option and not from the text.
    EXPECT_NO_THROW(JSONSerialization::jsonObject(fragment, {.fragmentsAllowed = true}));
  }
  EXPECT_EQ(JSONSerialization::jsonObject("\"a\"", {.fragmentsAllowed = true}).as_string(), "a");
}

TEST(JSONSerializationTest, MalformedTextsFailWithReadError) {
  // Fragments are allowed here, so no text fails merely for its top-level kind. 1e400 and -1e400
  // are well-formed but exceed the range of a double, and count as unreadable rather than becoming
  // infinity.
  for (const char* text : {"", "   ", "[1,]", "{\"a\" 1}", "[1] x", "{'a':1}", "[\"\xff\"]", "[1e400]", "[-1e400]", "[01]"}) {
    SCOPED_TRACE(text);
    try {
      JSONSerialization::jsonObject(text, {.fragmentsAllowed = true});
      ADD_FAILURE() << "accepted";
    } catch (const JSONSerializationError& e) {
      EXPECT_EQ(e.code(), JSONSerializationError::readCorruptErrorCode);
      EXPECT_EQ(e.localizedDescription(), "The data couldn\u2019t be read because it isn\u2019t in the correct format.");
      EXPECT_FALSE(e.debugDescription().empty());
    }
  }
}

TEST(JSONSerializationTest, NumbersKeepTheirKind) {
  auto v = JSONSerialization::jsonObject("[1, -2, 18446744073709551615, 1.0, 0.1, true, 1e-400, 2.2250738585072011e-308]");
  const auto& a = v.as_array();
  // An integer is signed when it fits and unsigned only beyond that, as with 2^64 - 1 below.
  EXPECT_TRUE(a[0].is_int64());
  EXPECT_EQ(a[1].as_int64(), -2);
  EXPECT_EQ(a[2].as_uint64(), std::numeric_limits<std::uint64_t>::max());
  // The fraction in the text decides: 1.0 stays a double though its value is whole.
  EXPECT_TRUE(a[3].is_double());
  EXPECT_EQ(a[4].as_double(), 0.1);
  EXPECT_TRUE(a[5].is_bool());
  // Too small for a double, 1e-400 becomes zero, whereas a number that is too large is refused.
  EXPECT_EQ(a[6].as_double(), 0.0);
  // This lies just below the smallest normal double, so it must be read as a subnormal with no
  // loss of digits.
  EXPECT_EQ(a[7].as_double(), 2.2250738585072011e-308);
}

TEST(JSONSerializationTest, NestingBeyondTheCapFailsCleanly) {
  const auto cap = JSONSerialization::maximumNestingDepth;
  // The cap is inclusive: exactly this many levels still parse.
  EXPECT_NO_THROW(JSONSerialization::jsonObject(nested(cap)));
  try {
    JSONSerialization::jsonObject(nested(cap + 1));
    ADD_FAILURE() << "accepted";
  } catch (const JSONSerializationError& e) {
    EXPECT_NE(e.debugDescription().find("Too many nested arrays or dictionaries"), std::string::npos);
  }
  // Far deeper input fails the same way rather than exhausting the stack.
  EXPECT_THROW(JSONSerialization::jsonObject(nested(1'000'000)), JSONSerializationError);

  // Starts at one level and gains one per step, so it ends at cap + 1 levels, the first depth the
  // writer must refuse.
  json::value deep = json::array();
  for (std::size_t i = 0; i < cap; ++i) deep = json::array({deep});
  EXPECT_THROW(JSONSerialization::string(deep), JSONSerializationError);
}

TEST(JSONSerializationTest, WritesCompactTextWithEscapedSlashesAndShortestNumbers) {
  struct Case {
    json::value value;
    const char* text;
  };
  const Case cases[] = {
      {json::value(1.0), "1"},
      {json::value(0.1), "0.1"},
      {json::value(-0.5), "-0.5"},
      {json::value(1e21), "1e+21"},
      {json::value(123456789.125), "123456789.125"},
      {json::value(std::int64_t{-42}), "-42"},
      {json::value(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {json::value(true), "true"},
      {json::value(nullptr), "null"},
      {json::value("a/b \"q\" \\ \n\t\x01 \xc3\xa9"), "\"a\\/b \\\"q\\\" \\\\ \\n\\t\\u0001 \xc3\xa9\""},
      {json::value("\x7f\xf0\x9f\x98\x80\x1f"), "\"\x7f\xf0\x9f\x98\x80\\u001f\""},
      {json::value("\"\xe2\x82\xac\""), "\"\\\"\xe2\x82\xac\\\"\""},
      {json::value{{"url", "https://x.test/"}, {"n", json::array{1, 2.5}}}, "{\"url\":\"https:\\/\\/x.test\\/\",\"n\":[1,2.5]}"},
  };
  for (const auto& c : cases) {
    // Most cases are lone scalars, which the writer takes only with fragments allowed.
    EXPECT_EQ(JSONSerialization::string(c.value, {.fragmentsAllowed = true}), c.text);
  }
}

TEST(JSONSerializationTest, WritingOptionsAndRefusals) {
  json::value object{{"b", 1}, {"a", 2}, {"c", 3}};
  EXPECT_EQ(JSONSerialization::string(object), "{\"b\":1,\"a\":2,\"c\":3}");
  // Sorting is opt-in; without it, as above, members keep the order in which they were inserted.
  EXPECT_EQ(JSONSerialization::string(object, {.sortedKeys = true}), "{\"a\":2,\"b\":1,\"c\":3}");

  auto expectWriteError = [](const json::value& v, JSONSerialization::WritingOptions options) {
    try {
      JSONSerialization::string(v, options);
      ADD_FAILURE() << "written";
    } catch (const JSONSerializationError& e) {
      EXPECT_EQ(e.code(), JSONSerializationError::writeInvalidErrorCode);
    }
  };
  // Refused for being a fragment; the cases after it are arrays or objects, so they fail for their
  // contents alone.
  expectWriteError(json::value(1), {});
  expectWriteError(json::array{std::numeric_limits<double>::quiet_NaN()}, {});
  expectWriteError(json::array{std::numeric_limits<double>::infinity()}, {});
  // An overlong two-byte form of the slash, which UTF-8 forbids.
  expectWriteError(json::array{"\xc0\xaf"}, {});
  // Broken sequences after escapes, at the end, and encoded surrogates.
  expectWriteError(json::array{"a\\n\xe2\x82"}, {});
  expectWriteError(json::array{"\"\xed\xa0\x80"}, {});
  // Member names are checked as strictly as string values.
  expectWriteError(json::object{{"ok\xff", 1}}, {});
}

TEST(JSONSerializationTest, ParsesIntoTheGivenMemoryAsItParsesIntoItsOwn) {
  const std::string text = R"({"id":"a:1","n":[1,2.5,-3],"meta":{"s":"x\/y","t":true,"z":null}})";
  unsigned char buffer[256];
  // The parsed value only points to this resource, so the resource must be declared first and
  // outlive it. When the 256 bytes run out, the resource goes on with heap blocks, so the buffer
  // size is no limit on the text.
  json::monotonic_resource scratch(buffer, sizeof buffer);
  const json::value parsed = platform::jsonObjectIn(text, {}, &scratch);
  EXPECT_EQ(parsed, JSONSerialization::jsonObject(text));
  EXPECT_EQ(parsed.storage().get(), &scratch);
  // Nested values must use the same resource, not just the root.
  EXPECT_EQ(parsed.at("meta").storage().get(), &scratch);
  // Its refusals are the plain parser's.
  for (const char* broken : {"{\"a\":", "5", "[1] x"}) {
    SCOPED_TRACE(broken);
    EXPECT_THROW(platform::jsonObjectIn(broken, {}, &scratch), JSONSerializationError);
  }
  EXPECT_EQ(platform::jsonObjectIn("5", {.fragmentsAllowed = true}, &scratch), json::value(5));
}

TEST(JSONSerializationTest, RoundTripsDoublesExactly) {
  // Includes the smallest subnormal, 5e-324, and the largest finite double, where lost digits or a
  // range slip would show first.
  for (double d : {0.1, 1.0 / 3.0, 5e-324, 1.7976931348623157e308, 123.456, -2.5e-7}) {
    auto text = JSONSerialization::string(json::array{d});
    EXPECT_EQ(JSONSerialization::jsonObject(text).as_array()[0].as_double(), d) << text;
  }
  // A double with an integral value is written as an integer and reads back as one.
  EXPECT_EQ(JSONSerialization::jsonObject(JSONSerialization::string(json::array{3.0})).as_array()[0].as_int64(), 3);
  // The byte form of the output is accepted by the reader as it is.
  auto data = JSONSerialization::data(json::array{1});
  EXPECT_EQ(JSONSerialization::jsonObject(data).as_array()[0].as_int64(), 1);
}

}  // namespace
