// The JSON coders working on `boost::json::value` instead of bytes.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include <boost/json/value.hpp>

#include "Coding/CodingTestTypes.hpp"
#include "Platform/Foundation/JSONDecoder.hpp"
#include "Platform/Foundation/JSONEncoder.hpp"
#include "Platform/Foundation/JSONSerialization.hpp"

namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using codingtest::Address;
using codingtest::Person;
using platform::Data;
using platform::Date;
using platform::DecodingError;
using platform::EncodingError;
using platform::JSONDecoder;
using platform::JSONEncoder;
using platform::JSONSerialization;

Person samplePerson() {
  Person p;
  p.name = "Ada/Lovelace";
  p.age = -36;
  p.nickname = "A";
  p.addresses = {{"Main St", 12345}, {"Side", 0}};
  p.tags = {{"b", true}, {"a", false}};
  p.born = Date(1.5);
  // The last byte is not valid UTF-8, which is fine for data since it is written as Base64. These
  // three bytes give "aGn/", so the slash inside it also passes through escaping.
  p.photo = Data::fromString("hi\xff");
  p.ratio = 0.1f;
  return p;
}

// Allows fragments so that lone scalars can be parsed as well as arrays and objects.
json::value parsed(std::string_view text) { return JSONSerialization::jsonObject(text, {.fragmentsAllowed = true}); }

// The byte encoder's output as text, which serves as the reference for the value encoder.
template <class T>
std::string writtenAsBytes(const T& value) {
  return std::string(JSONEncoder().encode(value).asStringView());
}

TEST(JSONValueCodingTest, ValuesHoldWhatTheBytesHold) {
  const Person p = samplePerson();
  const json::value value = JSONEncoder().encodeToJSONValue(p);
  // Same members in the same order, same numbers: written out, the value is the encoder's bytes.
  EXPECT_EQ(JSONSerialization::string(value), writtenAsBytes(p));
  // Parsing "0.1" yields the double 0.1, so equality holds only if the encoder stored the ratio as
  // that number and not as the widened float 0.10000000149011612.
  EXPECT_EQ(value, parsed(writtenAsBytes(p)));
  EXPECT_EQ(JSONDecoder().decode<Person>(value), p);
  // An object can be passed without wrapping it in a value first.
  EXPECT_EQ(JSONDecoder().decode<Person>(value.as_object()), p);

  EXPECT_EQ(JSONEncoder().encodeToJSONValue(std::numeric_limits<std::uint64_t>::max()),
            json::value(std::numeric_limits<std::uint64_t>::max()));
  // An empty optional at the top level is a null value, not an error.
  EXPECT_EQ(JSONEncoder().encodeToJSONValue(std::optional<int>()), json::value(nullptr));
  EXPECT_EQ(JSONDecoder().decode<std::vector<std::optional<float>>>(parsed("[1.5,null]")),
            (std::vector<std::optional<float>>{1.5f, std::nullopt}));
}

// Decodes each text twice, straight from bytes and from a parsed value, and compares the results.
// It asks only that both ways agree, not that a given text succeeds, so a change in which texts
// are accepted goes unnoticed here if it affects both ways alike.
TEST(JSONValueCodingTest, DecodingFromAValueEqualsDecodingFromBytes) {
  const char* texts[] = {
      R"({"name":"n","age":1,"addresses":[],"tags":{},"born":0,"photo":"","ratio":0})",
      R"({"name":"n","age":1.0,"nickname":null,"addresses":[{"street":"s","zip":7}],"tags":{"t":true},"born":2,"photo":"aGk=","ratio":1e3})",
      // Each fails, at its own path.
      R"({"name":"n","age":1,"addresses":[{"street":"s","zip":"1"}],"tags":{},"born":0,"photo":"","ratio":0})",
      R"({"name":"n","age":1,"addresses":[{"street":"s"}],"tags":{},"born":0,"photo":"","ratio":0})",
      R"({"name":"n","age":1.5,"addresses":[],"tags":{},"born":0,"photo":"","ratio":0})",
      R"({"name":"n","age":1,"addresses":[],"tags":{"t":1},"born":0,"photo":"","ratio":0})",
      R"({"name":"n","age":1,"addresses":[],"tags":{},"born":null,"photo":"","ratio":0})",
      R"({"name":"n","age":1,"addresses":[],"tags":{},"born":0,"photo":"!","ratio":0})",
      R"({"name":"n","age":1,"addresses":[],"tags":{},"born":0,"photo":"","ratio":1e300})",
      R"([1])",
      R"("text")",
  };
  // Turns a decoding into something comparable: a Person or the DecodingError thrown. Other
  // exceptions are not caught and fail the test.
  auto outcome = [](const std::function<Person()>& decode) -> std::variant<Person, DecodingError> {
    try {
      return decode();
    } catch (const DecodingError& e) {
      return e;
    }
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    auto fromBytes = outcome([&] { return JSONDecoder().decode<Person>(std::string_view(text)); });
    const json::value value = parsed(text);
    auto fromValue = outcome([&] { return JSONDecoder().decode<Person>(value); });
    // Both must be persons or both errors. This has to stop the test, since the std::get calls
    // below throw when the variant holds the other alternative.
    ASSERT_EQ(fromBytes.index(), fromValue.index());
    if (auto* person = std::get_if<Person>(&fromBytes)) {
      EXPECT_EQ(*person, std::get<Person>(fromValue));
      continue;
    }
    codingtest::expectSameDecodingError(std::get<DecodingError>(fromValue), std::get<DecodingError>(fromBytes));
  }
}

TEST(JSONValueCodingTest, AnObjectGivenAloneIsADictionaryToEveryOtherType) {
  const json::object params{{"street", "s"}, {"zip", 1}};
  EXPECT_EQ(JSONDecoder().decode<Address>(params), (Address{"s", 1}));
  // Each pair decodes one type from the object and from the text "{}". The object has members and
  // the text has none, so equal errors show that the mismatch is reported by kind and not by
  // content.
  const std::vector<std::pair<std::function<void()>, std::function<void()>>> pairs = {
      {[&] { (void)JSONDecoder().decode<int>(params); }, [] { (void)JSONDecoder().decode<int>("{}"); }},
      {[&] { (void)JSONDecoder().decode<std::vector<int>>(params); },
       [] { (void)JSONDecoder().decode<std::vector<int>>("{}"); }},
      {[&] { (void)JSONDecoder().decode<Data>(params); }, [] { (void)JSONDecoder().decode<Data>("{}"); }},
  };
  for (const auto& [fromObject, fromBytes] : pairs) {
    auto actual = codingtest::decodingErrorOf(fromObject);
    auto expected = codingtest::decodingErrorOf(fromBytes);
    EXPECT_EQ(actual.kind(), expected.kind());
    EXPECT_EQ(actual.context().debugDescription, expected.context().debugDescription);
    EXPECT_EQ(actual.type(), expected.type());
  }
}

// Writes one number under a key that can be chosen, so a test can make either the number or the
// key unencodable.
struct Probe {
  double value = 0;
  std::string key = "k";
  void encode(platform::Encoder& encoder) const {
    auto c = encoder.container<platform::AnyCodingKey>();
    c.encode(value, platform::AnyCodingKey(key));
    // Adds a second member only when the encoder's user info holds an int under "scale", which
    // makes the options visible in the output.
    if (auto* scale = encoder.userInfo().get<int>(platform::CodingUserInfoKey("scale"))) c.encode(*scale, "scale");
  }
};

TEST(JSONValueCodingTest, EncodingRefusesWhatTheBytesRefuseAndReadsTheOptions) {
  // The first probe has a bad number under a good key, the second a good number under a key that
  // is not UTF-8. The byte encoder's description and path become the expected text for the value
  // encoder.
  for (const Probe& bad : {Probe{std::nan("")}, Probe{1, "\xff"}}) {
    std::string expected;
    try {
      (void)JSONEncoder().encode(bad);
    } catch (const EncodingError& e) {
      expected = e.context().debugDescription + " at " + platform::codingPathDescription(e.context().codingPath);
    }
    // Still empty if the byte encoder threw nothing, in which case there would be no error to
    // compare with.
    ASSERT_FALSE(expected.empty());
    try {
      (void)JSONEncoder().encodeToJSONValue(bad);
      ADD_FAILURE() << "encoded";
    } catch (const EncodingError& e) {
      EXPECT_EQ(e.context().debugDescription + " at " + platform::codingPathDescription(e.context().codingPath),
                expected);
    }
  }
  JSONEncoder encoder;
  encoder.userInfo().set(platform::CodingUserInfoKey("scale"), 3);
  // The result holds both 0.5 and the 3 from user info, so encodeToJSONValue reads the options as
  // encode does.
  EXPECT_EQ(encoder.encodeToJSONValue(Probe{0.5}), parsed(R"({"k":0.5,"scale":3})"));
}

}  // namespace
