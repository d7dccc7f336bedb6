/*
 * Checks how the base types pass through the platform's JSON coders: versions, configurations and
 * characters as single texts, CodingIndex as the key of a keyed container, and Snowflake
 * identifiers as numbers or texts. The identifier strategy is read from the coder's user info, so
 * tests that want a particular one set it there before coding. Refused input is caught as a
 * DecodingError and judged by its kind or message.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Platform/Coding/Codable.hpp"
#include "Platform/Foundation/JSONDecoder.hpp"
#include "Platform/Foundation/JSONEncoder.hpp"
#include "PelmoraBase/Build/BuildConfiguration.hpp"
#include "PelmoraBase/Build/Version.hpp"
#include "PelmoraBase/Extensions/Character.hpp"
#include "PelmoraBase/Snowflake/SnowflakeProtocol.hpp"
#include "PelmoraBase/Values/CodingIndex.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

using platform::DecodingError;

template <class T>
std::string toJSON(const T& value, const platform::JSONEncoder& encoder = {}) {
  // Copies the text, because the view points into the temporary that encode returns.
  return std::string(encoder.encode(value).asStringView());
}

/// The error thrown by `decode`, or a failure when nothing is thrown.
DecodingError decodingError(const std::function<void()>& decode) {
  // An exception of another type passes through and fails the test in GoogleTest.
  try {
    decode();
  } catch (const DecodingError& error) {
    return error;
  }
  // ADD_FAILURE doesn't return, so unlike FAIL it can be used in a function with a return value.
  // The empty error only lets the caller carry on.
  ADD_FAILURE() << "expected a DecodingError";
  return DecodingError::dataCorrupted({});
}

TEST(BuildCodingTest, VersionAndConfigurationAreSingleTexts) {
  platform::JSONDecoder decoder;
  EXPECT_EQ(toJSON(Version(1, 2, 3, 4)), "\"1.2.3.4\"");
  // Five numbers are one too many for an internal part, so just the first three are kept.
  EXPECT_EQ(decoder.decode<Version>("\"1.2.3.4.5\""), Version(1, 2, 3, std::nullopt));
  auto error = decodingError([&] { (void)decoder.decode<Version>("\"1.2\""); });
  EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted);
  EXPECT_EQ(error.context().debugDescription, "Invalid semantic version");

  EXPECT_EQ(toJSON(BuildConfiguration::release), "\"release\"");
  EXPECT_EQ(decoder.decode<BuildConfiguration>("\"debug\""), BuildConfiguration::debug);
  EXPECT_EQ(decodingError([&] { (void)decoder.decode<BuildConfiguration>("\"Debug\""); }).kind(),
            DecodingError::Kind::dataCorrupted);
}

TEST(CharacterCodingTest, DecodesExactlyOneCharacter) {
  platform::JSONDecoder decoder;
  EXPECT_EQ(toJSON(Character(Character::command)), "\"\u2318\"");
  // The JSON holds an "e" followed by an escaped combining accent: two code points that make up
  // one character.
  EXPECT_EQ(decoder.decode<Character>("\"e\\u0301\"").text(), "e\u0301");
  // Two characters and none at all are both refused, and the message quotes the text, leaving ''
  // for the empty one.
  for (const char* bad : {"ab", ""}) {
    SCOPED_TRACE(bad);
    auto error = decodingError([&] { (void)decoder.decode<Character>("\"" + std::string(bad) + "\""); });
    EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted);
    EXPECT_EQ(error.context().debugDescription, "Invalid character: '" + std::string(bad) + "'");
  }
}

// Uses one text key and one integer key in the same container.
struct Indexed {
  std::string first;
  std::int64_t second = 0;
  void encode(platform::Encoder& encoder) const {
    auto c = encoder.container<CodingIndex>();
    c.encode(first, CodingIndex("name"));
    c.encode(second, CodingIndex(2));
  }
  static Indexed decode(platform::Decoder& decoder) {
    auto c = decoder.container<CodingIndex>();
    return {c.decode<std::string>(CodingIndex("name")), c.decode<std::int64_t>(CodingIndex(2))};
  }
};

TEST(CodingIndexCodingTest, IsACodingKeyOfTheFramework) {
  static_assert(platform::CodingKey<CodingIndex>);
  // JSON keys are texts, so the integer key 2 is written as "2".
  EXPECT_EQ(toJSON(Indexed{"a", 5}), "{\"name\":\"a\",\"2\":5}");
  // The members come in reverse order here, to show that they are found by key and not by
  // position.
  auto decoded = platform::JSONDecoder().decode<Indexed>("{\"2\":7,\"name\":\"b\"}");
  EXPECT_EQ(decoded.first, "b");
  EXPECT_EQ(decoded.second, 7);
  // Converting the key keeps both views, so the text "42" still reads as the number 42.
  auto key = platform::toAnyCodingKey(CodingIndex("42"));
  EXPECT_EQ(key.stringValue(), "42");
  EXPECT_EQ(key.intValue(), 42);
}

// The limit of 1,000,000 lets the tests provoke a refused value with a small number.
class TestID : public SnowflakeProtocol<TestID> {
 public:
  std::uint64_t rawValue() const { return raw_; }
  static std::optional<TestID> fromRawValue(std::uint64_t raw) {
    if (raw > 1'000'000) return std::nullopt;
    return TestID(raw);
  }
  static TestID fromUncheckedRawValue(std::uint64_t raw) { return TestID(raw); }

 private:
  explicit TestID(std::uint64_t raw) : raw_(raw) {}
  std::uint64_t raw_;
};

TEST(SnowflakeCodingTest, EncodesByStrategy) {
  const TestID id = *TestID::fromRawValue(12345);
  platform::JSONEncoder encoder;
  EXPECT_EQ(toJSON(id, encoder), "12345");
  encoder.userInfo().set(codingUserInfoKey::snowflakeEncodingStrategy(), SnowflakeEncodingStrategy::string);
  // The text form is base 58: 12345 = 3·3364 + 38·58 + 49, and the digits 3, 38 and 49 are written
  // as 4, f and r.
  EXPECT_EQ(toJSON(id, encoder), "\"4fr\"");
  // A value of the wrong type under the key is ignored, so encoding returns to the default number.
  encoder.userInfo().set(codingUserInfoKey::snowflakeEncodingStrategy(), std::string("string"));  // another type
  EXPECT_EQ(toJSON(id, encoder), "12345");
  EXPECT_EQ(codingUserInfoKey::snowflakeDecodingStrategy().rawValue(), "SnowflakeDecodingStrategy");
}

TEST(SnowflakeCodingTest, DecodesNumbersAndTextsWithTheirErrors) {
  const TestID id = *TestID::fromRawValue(12345);
  // With no strategy set, the decoder accepts a number as well as a text.
  platform::JSONDecoder plain;
  EXPECT_EQ(plain.decode<TestID>("12345"), id);
  EXPECT_EQ(plain.decode<TestID>("\"4fr\""), id);
  EXPECT_EQ(decodingError([&] { (void)plain.decode<TestID>("null"); }).kind(), DecodingError::Kind::valueNotFound);

  const std::string neither = "The decoded Snowflake identifier was neither a unsigned integer nor a string value.";
  // 2000000 is a proper number but above the TestID limit; the second attempt then finds no
  // string, hence the "neither" message.
  for (const char* json : {"true", "2000000"}) {  // a refused number falls back to text, too
    SCOPED_TRACE(json);
    auto error = decodingError([&] { (void)plain.decode<TestID>(json); });
    EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted);
    EXPECT_EQ(error.context().debugDescription, neither);
    EXPECT_EQ(error.context().underlyingError, nullptr);
  }
  // These four characters don't occur in the base-58 alphabet.
  auto notBase58 = decodingError([&] { (void)plain.decode<TestID>("\"0OIl\""); });
  EXPECT_EQ(notBase58.context().debugDescription,
            "The decoded identifier couldn't be transformed into a valid TestID value");

  platform::JSONDecoder numbers;
  // A fixed strategy tries one form only, so a text is now a type mismatch and a refused number is
  // reported as an overflow.
  numbers.userInfo().set(codingUserInfoKey::snowflakeDecodingStrategy(), SnowflakeDecodingStrategy::number);
  EXPECT_EQ(numbers.decode<TestID>("12345"), id);
  EXPECT_EQ(decodingError([&] { (void)numbers.decode<TestID>("\"4fr\""); }).kind(), DecodingError::Kind::typeMismatch);
  EXPECT_EQ(decodingError([&] { (void)numbers.decode<TestID>("2000000"); }).context().debugDescription,
            "The decoded identifier overflows the TestID raw value");

  platform::JSONDecoder texts;
  texts.userInfo().set(codingUserInfoKey::snowflakeDecodingStrategy(), SnowflakeDecodingStrategy::string);
  EXPECT_EQ(texts.decode<TestID>("\"4fr\""), id);
  EXPECT_EQ(decodingError([&] { (void)texts.decode<TestID>("12345"); }).kind(), DecodingError::Kind::typeMismatch);
  // All of these are base-58 digits, but eleven of them give a value far above 1,000,000, so the
  // conversion is refused.
  EXPECT_EQ(decodingError([&] { (void)texts.decode<TestID>("\"jpXCZedGfVQ\""); }).context().debugDescription,
            "The decoded identifier couldn't be transformed into a valid TestID value");
}

}  // namespace
}  // namespace pelmora
