/*
 * Checks a small JSON schema type in two roles: validating JSON text, and being written to and
 * read from JSON itself. Validation parses the text, walks it along the schema and throws a typed
 * error at the first mismatch, which a local helper turns into an optional so that cases compare
 * in one line. The coding tests compare exact text and then read a nested schema back. The last
 * test covers helpers for trimmed UTF-8 text and for JSON parsing and writing.
 */
#include <boost/json/value.hpp>

#include "PelmoraFoundation/JSON/JSONHelpers.hpp"
#include "PelmoraFoundation/JSON/JSONSchema.hpp"
#include "Platform/Foundation/JSONDecoder.hpp"
#include "Platform/Foundation/JSONEncoder.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

using Case = JSONSchemaValidationError::Case;

/// The error `validate` throws, or nothing when the text passes.
std::optional<JSONSchemaValidationError> failure(const JSONSchema& schema, const std::optional<std::string>& json,
                                                 bool functionsAsString = false) {
  // Only schema errors are turned into a result. Another exception type passes through and fails
  // the test.
  try {
    schema.validate(json, functionsAsString);
  } catch (const JSONSchemaValidationError& error) {
    return error;
  }
  return std::nullopt;
}

std::string encoded(const JSONSchema& schema) {
  // The encoder's result is a temporary, so its text is copied into a string before the view goes
  // out of use.
  return std::string(platform::JSONEncoder().encode(schema).asStringView());
}

TEST(JSONSchemaValidationTest, ScalarsAndTexts) {
  const auto text = JSONSchema::string();
  // An absent text counts as undefined, while blank or cut-off text further down counts as
  // unparsable.
  EXPECT_EQ(failure(text, std::nullopt), JSONSchemaValidationError(Case::emptyObject));
  EXPECT_EQ(failure(text, ""), JSONSchemaValidationError(Case::emptyObject));
  EXPECT_EQ(failure(text, "   "), JSONSchemaValidationError(Case::notAJSONObject));
  EXPECT_EQ(failure(text, "{\"a\": "), JSONSchemaValidationError(Case::notAJSONObject));
  // Brackets nested 100000 deep must end in the ordinary parse error; a parser recursing without a
  // depth limit could exhaust the stack here.
  EXPECT_EQ(failure(text, std::string(100000, '[')), JSONSchemaValidationError(Case::notAJSONObject));
  // A bare value is accepted at the top level, so the text need not be an object or array.
  EXPECT_EQ(failure(text, "\"bare\""), std::nullopt);
  EXPECT_EQ(failure(text, "null"), JSONSchemaValidationError(Case::notAString));
  EXPECT_EQ(failure(JSONSchema::number(), "1.5"), std::nullopt);
  EXPECT_EQ(failure(JSONSchema::number(), "-7"), std::nullopt);
  // 1e300 is valid JSON and fits a double, yet the number schema refuses it. Callers cannot assume
  // that every JSON number passes.
  EXPECT_EQ(failure(JSONSchema::number(), "1e300"), JSONSchemaValidationError(Case::notANumber));
  EXPECT_EQ(failure(JSONSchema::number(), "true"), JSONSchemaValidationError(Case::notANumber));
  EXPECT_EQ(failure(JSONSchema::boolean(), "false"), std::nullopt);
  // The numbers 0 and 1 are a special matter for booleans: 1 passes, 2 does not, and the text
  // "true" is no substitute.
  EXPECT_EQ(failure(JSONSchema::boolean(), "1"), std::nullopt);
  EXPECT_EQ(failure(JSONSchema::boolean(), "2"), JSONSchemaValidationError(Case::notABoolean));
  EXPECT_EQ(failure(JSONSchema::boolean(), "\"true\""), JSONSchemaValidationError(Case::notABoolean));
}

TEST(JSONSchemaValidationTest, EnumsObjectsArraysAndFunctions) {
  const auto choice = JSONSchema::enumerated({"a", "b"});
  EXPECT_EQ(failure(choice, "\"b\""), std::nullopt);
  auto notInEnum = failure(choice, "\"c\"");
  ASSERT_TRUE(notInEnum);
  EXPECT_EQ(notInEnum->localizedDescription(), "\"c\" isn't part of the enum");
  // An enum without options accepts no string, and the error carries the refused one.
  EXPECT_EQ(failure(JSONSchema::enumerated({}), "\"a\""), JSONSchemaValidationError::notInEnum("a"));
  // The type is checked before membership, so a number gives the string error and not the enum
  // one.
  EXPECT_EQ(failure(choice, "3"), JSONSchemaValidationError(Case::notAString));

  // Names can be required without a property schema. Both are missing from "{}", and the first in
  // the list, "x", is reported.
  const auto required = JSONSchema::object({}, {"x", "y"});
  auto missing = failure(required, "{}");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->payload(), "x");
  EXPECT_EQ(missing->localizedDescription(), "\"x\" is a required property of the object but is missing");
  EXPECT_EQ(failure(required, "[]"), JSONSchemaValidationError(Case::notAnObject));

  const auto person = JSONSchema::object({{"age", JSONSchema::number()}, {"tags", JSONSchema::array(JSONSchema::string())}},
                                         {"age"});
  // Properties the schema does not name are ignored whatever they hold, and "tags" may be absent
  // because it is not required.
  EXPECT_EQ(failure(person, R"({"age": 3, "unknown": [1, {}]})"), std::nullopt);
  EXPECT_EQ(failure(person, R"({"age": "3"})"), JSONSchemaValidationError(Case::notANumber));
  // Array elements are checked one by one: "a" passes, then 2 fails with the error of the element
  // schema.
  EXPECT_EQ(failure(person, R"({"age": 3, "tags": ["a", 2]})"), JSONSchemaValidationError(Case::notAString));
  EXPECT_EQ(failure(JSONSchema::array(JSONSchema::number()), "[1, \"two\"]"), JSONSchemaValidationError(Case::notANumber));
  EXPECT_EQ(failure(JSONSchema::array(JSONSchema::number()), "{}"), JSONSchemaValidationError(Case::notAnArray));

  // A function without a result schema accepts even null. With the flag set, the value must be a
  // string instead, as when the function is passed as source text.
  const auto callback = JSONSchema::function(std::nullopt);
  EXPECT_EQ(failure(callback, "null"), std::nullopt);
  EXPECT_EQ(failure(callback, "null", true), JSONSchemaValidationError(Case::notAString));
  EXPECT_EQ(failure(callback, "\"() => 1\"", true), std::nullopt);
  // With a result schema and no flag, the value is checked against that schema.
  EXPECT_EQ(failure(JSONSchema::function(JSONSchema::number()), "\"x\""), JSONSchemaValidationError(Case::notANumber));
}

TEST(JSONSchemaValidationTest, MessagesOfTheFixedCases) {
  const std::pair<Case, const char*> cases[] = {
      {Case::emptyObject, "Expected an object but got undefined"},
      {Case::notAJSONObject, "Could not parse the JSON string"},
      {Case::notAString, "Expected a String but got something else"},
      {Case::notANumber, "Expected a Number but got something else"},
      {Case::notABoolean, "Expected a Boolean but got something else"},
      {Case::notAnObject, "Expected an Object but got something else"},
      {Case::notAnArray, "Expected an Array but got something else"},
  };
  for (auto [errorCase, message] : cases) {
    JSONSchemaValidationError error(errorCase);
    EXPECT_EQ(error.localizedDescription(), message);
    // The same message must survive conversion to the platform's error type, which callers may use
    // to show it.
    EXPECT_EQ(platform::Error::fromException(error).localizedDescription(), message);
  }
}

TEST(JSONSchemaCodingTest, WritesTypeFirstAndDescriptionLast) {
  // Comparing the whole text fixes the key order too. An enum shares the type "string" and differs
  // by its "enum" key.
  EXPECT_EQ(encoded(JSONSchema::enumerated({"a"}, "pick")), R"({"type":"string","enum":["a"],"description":"pick"})");
  // Empty properties and required lists are still written out, whereas an absent result schema or
  // description adds no key.
  EXPECT_EQ(encoded(JSONSchema::object({}, {})), R"({"type":"object","properties":{},"required":[]})");
  EXPECT_EQ(encoded(JSONSchema::function(std::nullopt)), R"({"type":"function"})");
  EXPECT_EQ(encoded(JSONSchema::array(JSONSchema::boolean())), R"({"type":"array","items":{"type":"boolean"}})");
}

TEST(JSONSchemaCodingTest, ReadsWhatItWritesAndRefusesUnknownTypes) {
  const auto schema = JSONSchema::object(
      {{"name", JSONSchema::string("The name")},
       {"kind", JSONSchema::enumerated({"a", "b"})},
       {"list", JSONSchema::array(JSONSchema::number())},
       {"done", JSONSchema::function(JSONSchema::boolean(), "called at the end")}},
      {"name"}, "A thing");
  platform::JSONDecoder decoder;
  EXPECT_EQ(decoder.decode<JSONSchema>(encoded(schema)), schema);
  // This schema differs in its properties alone, which guards against an equality that ignores
  // them and would make the check above pass for nothing.
  EXPECT_NE(decoder.decode<JSONSchema>(encoded(schema)), JSONSchema::object({}, {"name"}, "A thing"));

  // The presence of the "enum" key, even with no options, decides between an enum and a plain
  // string.
  auto emptyEnum = decoder.decode<JSONSchema>(std::string_view(R"({"type":"string","enum":[]})"));
  EXPECT_EQ(emptyEnum.kind(), JSONSchema::Kind::enumerated);
  EXPECT_TRUE(emptyEnum.options().empty());
  // A missing "required" key is tolerated on reading, although writing includes it.
  EXPECT_TRUE(decoder.decode<JSONSchema>(std::string_view(R"({"type":"object","properties":{}})")).isObject());

  // A try block is used because the error's kind, message and coding path are checked, not just
  // that something is thrown.
  try {
    (void)decoder.decode<JSONSchema>(std::string_view(R"({"type":"integer"})"));
    FAIL() << "an unknown type was read";
  } catch (const platform::DecodingError& error) {
    EXPECT_EQ(error.kind(), platform::DecodingError::Kind::dataCorrupted);
    EXPECT_EQ(error.context().debugDescription, "Type \"integer\" is not supported");
    EXPECT_EQ(platform::codingPathDescription(error.context().codingPath), "type");
  }
  // An array schema cannot be read without its "items".
  EXPECT_THROW((void)decoder.decode<JSONSchema>(std::string_view(R"({"type":"array"})")), platform::DecodingError);
}

TEST(JSONHelpersTest, TrimmedTextAndJSONTexts) {
  EXPECT_EQ(utf8StringTrimmed(platform::Data::fromString("  hello world \n")), "hello world");
  // Missing bytes and invalid UTF-8 both give nothing. Data made of whitespace gives a text that
  // is present but empty, so the two outcomes must be told apart.
  EXPECT_EQ(utf8StringTrimmed(platform::Data()), std::nullopt);
  EXPECT_EQ(utf8StringTrimmed(platform::Data::fromString("\xFF")), std::nullopt);
  EXPECT_EQ(utf8StringTrimmed(platform::Data::fromString(" \n")), "");

  platform::JSONSerialization::ReadingOptions fragments;
  // A lone null is neither an object nor an array, so parsing it is done with fragments allowed.
  fragments.fragmentsAllowed = true;
  EXPECT_EQ(JSONSerialization::jsonObject("[1, \"a\"]"), (boost::json::value{1, "a"}));
  EXPECT_EQ(JSONSerialization::jsonObject("null", fragments), boost::json::value(nullptr));
  EXPECT_THROW(JSONSerialization::jsonObject("nul"), platform::JSONSerializationError);
  EXPECT_EQ(JSONSerialization::string(boost::json::value{{"a", 1}}), R"({"a":1})");
  // 1.0 / 0.0 is infinity, for which JSON has no notation, so writing must throw instead of
  // producing invalid text.
  EXPECT_THROW(JSONSerialization::string(boost::json::value(1.0 / 0.0)), platform::JSONSerializationError);
}

}  // namespace
}  // namespace pelmora
