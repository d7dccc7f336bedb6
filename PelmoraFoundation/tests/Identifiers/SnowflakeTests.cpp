/*
 * Checks 64-bit identifiers that pack milliseconds since an epoch above bit 22, an environment
 * from bit 16 and a sequence number in the low 16 bits. The epoch is a template argument, so the
 * same instant gives different values for the Apple and Unix variants. The tests go from the bit
 * layout and its time limits to the text form, log metadata and JSON coding. For coding, a
 * strategy kept in the coder's user info selects number or text.
 */
#include "DateTestSupport.hpp"
#include "PelmoraFoundation/Identifiers/Snowflake.hpp"
#include "PelmoraFoundation/Identifiers/SnowflakeCodingStrategies.hpp"
#include "PelmoraFoundation/Values/Epoch.hpp"
#include "PelmoraLog/Log/Metadata.hpp"
#include "TestSupport.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

using AppleID = Snowflake<Epoch::Apple>;
using UnixID = Snowflake<Epoch::Unix>;

// Wraps an identifier in a keyed object, so the coding tests see it as a field of a JSON record.
struct Token {
  enum class Keys { id };
  // Being a friend defined in the class, this table is found by argument-dependent lookup through
  // the nested Keys type. The array is static because the returned span only points at it.
  friend std::span<const platform::CodingKeyEntry<Keys>> codingKeyTable(Keys) {
    static constexpr platform::CodingKeyEntry<Keys> keys[] = {{Keys::id, "id"}};
    return keys;
  }
  AppleID id;
  void encode(platform::Encoder& encoder) const { encoder.container<Keys>().encode(id, Keys::id); }
  static Token decode(platform::Decoder& decoder) { return {decoder.container<Keys>().decode<AppleID>(Keys::id)}; }
};

TEST(SnowflakeTest, BitLayout) {
  const auto atReference = AppleID::fromInstant(testing::utc(2001, 1, 1), SnowflakeEnvironment::macOS, 7);
  ASSERT_TRUE(atReference);
  // At the reference date the time part is 0, which leaves environment 1 and sequence 7: 1 * 65536
  // + 7 = 65543.
  EXPECT_EQ(atReference->rawValue(), 65543u);

  // 65535 fills all 16 sequence bits and must not spill into the environment. The seconds 9.1239
  // are cut, not rounded, to 9.123.
  const auto id = AppleID::fromInstant(testing::utc(2026, 3, 3, 14, 5, 9.1239), SnowflakeEnvironment::iOS, 65535);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->sequence(), 65535);
  EXPECT_EQ(id->environment(), SnowflakeEnvironment::iOS);
  EXPECT_EQ(id->rawValue() >> 22, 794239509123u);  // whole milliseconds since 2001
  EXPECT_NEAR(id->instant().timeIntervalSince(testing::utc(2026, 3, 3, 14, 5, 9.123)), 0, 1e-6);

  const auto unixID = UnixID::fromInstant(testing::utc(1970, 1, 1, 0, 0, 0.0015), SnowflakeEnvironment::server, 0);
  ASSERT_TRUE(unixID);
  // 1.5 ms is cut to 1 ms, and both the server environment and the sequence are 0, so a single bit
  // is set.
  EXPECT_EQ(unixID->rawValue(), std::uint64_t{1} << 22);
}

TEST(SnowflakeTest, TimeRange) {
  // The limit is exclusive: the millisecond before it is accepted and the limit itself is refused.
  const double limit = static_cast<double>(AppleID::millisecondsLimit);
  EXPECT_TRUE(AppleID::fromInstant(Epoch::Apple::makeInstant((limit - 1) / 1000), SnowflakeEnvironment::macOS, 0));
  EXPECT_FALSE(AppleID::fromInstant(Epoch::Apple::makeInstant(limit / 1000), SnowflakeEnvironment::macOS, 0));
  // Half a millisecond before the epoch is cut towards zero and still accepted with time 0. A full
  // millisecond before it is refused, and so is a NaN date.
  EXPECT_EQ(AppleID::fromInstant(Epoch::Apple::makeInstant(-0.0005), SnowflakeEnvironment::macOS, 1)->rawValue(),
            std::uint64_t{1} << 16 | 1);
  EXPECT_FALSE(AppleID::fromInstant(Epoch::Apple::makeInstant(-0.001), SnowflakeEnvironment::macOS, 0));
  EXPECT_FALSE(AppleID::fromInstant(platform::Date(std::nan("")), SnowflakeEnvironment::macOS, 0));
  // The time part has 41 usable bits, since bit 63 must stay clear. For the Unix epoch 2^41 ms
  // falls at 15:47:35.552 on this day, so .551 is the last millisecond that fits.
  EXPECT_TRUE(UnixID::fromInstant(testing::utc(2039, 9, 7, 15, 47, 35.551), SnowflakeEnvironment::macOS, 0));
  EXPECT_FALSE(UnixID::fromInstant(testing::utc(2039, 9, 7, 15, 47, 35.552), SnowflakeEnvironment::macOS, 0));

  testing::ScopedNow now(testing::utc(2026, 1, 1));
  EXPECT_EQ(AppleID::now(SnowflakeEnvironment::current(), 3).instant(), testing::utc(2026, 1, 1));
  testing::ScopedNow late(testing::utc(2040, 1, 1));
  // now() returns a plain identifier and has no way to report failure, so a clock past the range
  // ends the process.
  EXPECT_DEATH(UnixID::now(SnowflakeEnvironment::macOS, 0), "outside the snowflake's time range");
}

TEST(SnowflakeTest, RawValuesTextsAndOrder) {
  // A set bit 63 is refused here, but the unchecked factory below keeps it. Code using that
  // factory can hold values outside the valid range.
  EXPECT_FALSE(AppleID::fromRawValue(std::uint64_t{1} << 63));
  EXPECT_EQ(AppleID::fromUncheckedRawValue(std::uint64_t{1} << 63).rawValue(), std::uint64_t{1} << 63);
  EXPECT_EQ(AppleID::fromRawValue(0)->description(), "");
  EXPECT_EQ(AppleID::fromString("")->rawValue(), 0u);
  // The round trip covers a small value, a mixed one and the largest valid one, 2^63 - 1.
  for (std::uint64_t raw : {std::uint64_t{1}, std::uint64_t{65543}, (std::uint64_t{1} << 63) - 1}) {
    EXPECT_EQ(AppleID::fromString(AppleID::fromRawValue(raw)->description())->rawValue(), raw);
  }
  const auto high = AppleID::fromUncheckedRawValue(std::uint64_t{1} << 63);
  EXPECT_FALSE(high.description().empty());
  // An out-of-range identifier still has a text, but parsing applies the range check and refuses
  // it.
  EXPECT_FALSE(AppleID::fromString(high.description()));
  EXPECT_LT(*AppleID::fromRawValue(5), *AppleID::fromRawValue(6));

  // Environment 9 has no named constant. An identifier still reports the raw number, while
  // building an environment from an unnamed number such as 4 gives nothing.
  const auto odd = AppleID::fromUncheckedRawValue(std::uint64_t{9} << 16);
  EXPECT_EQ(odd.environment().rawValue(), 9);
  EXPECT_NE(odd.environment(), SnowflakeEnvironment::server);
  EXPECT_EQ(SnowflakeEnvironment::fromRawValue(3), SnowflakeEnvironment::iOS);
  EXPECT_EQ(SnowflakeEnvironment::fromRawValue(4), std::nullopt);
  EXPECT_EQ(SnowflakeEnvironment::current(), SnowflakeEnvironment::macOS);
}

TEST(SnowflakeTest, LogMetadataIsTheTextUnmasked) {
  const auto id = *AppleID::fromRawValue(65543);
  auto text = [](const platform::CFTypeRef& value) { return platform::cfCast<platform::CFString>(value)->string(); };
  // The flag makes no difference here: both values yield the full text, as does the free function.
  EXPECT_EQ(text(id.serializeForLogMetadata(true)), id.description());
  EXPECT_EQ(text(id.serializeForLogMetadata(false)), id.description());
  EXPECT_EQ(text(Log::serializeForLogMetadata(id, true)), id.description());
}

TEST(SnowflakeCodingTest, CoderPropertiesKeepTheStrategyInUserInfo) {
  platform::JSONEncoder encoder;
  EXPECT_EQ(snowflakeEncodingStrategy(encoder), std::nullopt);
  setSnowflakeEncodingStrategy(encoder, SnowflakeEncodingStrategy::string);
  EXPECT_EQ(snowflakeEncodingStrategy(encoder), SnowflakeEncodingStrategy::string);
  setSnowflakeEncodingStrategy(encoder, std::nullopt);
  // Clearing the strategy removes the user info entry itself instead of leaving an empty one
  // behind.
  EXPECT_FALSE(encoder.userInfo().contains(codingUserInfoKey::snowflakeEncodingStrategy()));

  platform::PropertyListDecoder decoder;
  // An entry of the wrong type, here a string in place of the strategy, reads as no strategy.
  // Setting a real one replaces it.
  decoder.userInfo().set(codingUserInfoKey::snowflakeDecodingStrategy(), std::string("string"));
  EXPECT_EQ(snowflakeDecodingStrategy(decoder), std::nullopt);
  setSnowflakeDecodingStrategy(decoder, SnowflakeDecodingStrategy::number);
  EXPECT_EQ(snowflakeDecodingStrategy(decoder), SnowflakeDecodingStrategy::number);

  platform::PropertyListEncoder plistEncoder;
  setSnowflakeEncodingStrategy(plistEncoder, SnowflakeEncodingStrategy::number);
  EXPECT_EQ(snowflakeEncodingStrategy(plistEncoder), SnowflakeEncodingStrategy::number);
  platform::JSONDecoder jsonDecoder;
  setSnowflakeDecodingStrategy(jsonDecoder, SnowflakeDecodingStrategy::string);
  EXPECT_EQ(snowflakeDecodingStrategy(jsonDecoder), SnowflakeDecodingStrategy::string);
}

TEST(SnowflakeCodingTest, JSONByStrategy) {
  const Token token{*AppleID::fromRawValue(65543)};
  platform::JSONEncoder encoder;
  // Without a strategy the identifier is written as a number.
  EXPECT_EQ(encoder.encode(token).asStringView(), R"({"id":65543})");
  setSnowflakeEncodingStrategy(encoder, SnowflakeEncodingStrategy::string);
  const auto asText = encoder.encode(token);
  EXPECT_EQ(asText.asStringView(), "{\"id\":\"" + token.id.description() + "\"}");

  platform::JSONDecoder decoder;
  // A decoder without a strategy takes both forms. Once a strategy is set the form matters: number
  // refuses the text, and string accepts it.
  EXPECT_EQ(decoder.decode<Token>(asText).id, token.id);
  EXPECT_EQ(decoder.decode<Token>(std::string_view(R"({"id":65543})")).id, token.id);
  setSnowflakeDecodingStrategy(decoder, SnowflakeDecodingStrategy::number);
  EXPECT_THROW((void)decoder.decode<Token>(asText), platform::DecodingError);
  setSnowflakeDecodingStrategy(decoder, SnowflakeDecodingStrategy::string);
  EXPECT_EQ(decoder.decode<Token>(asText).id, token.id);
}

}  // namespace
}  // namespace pelmora
