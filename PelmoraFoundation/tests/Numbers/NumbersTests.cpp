/*
 * Checks small conversions of bytes, decimals, time intervals, priorities and property-list
 * strings against fixed expected values. The tests share no state and can run in any order. One
 * records log output to see how an unsupported rounding rule is reported, and one expects the
 * process to stop on a null string.
 */
#include "TovelTesting/LogCapture.hpp"
#include "PelmoraFoundation/Numbers/CodingIndexCFString.hpp"
#include "PelmoraFoundation/Numbers/DataDigests.hpp"
#include "PelmoraFoundation/Numbers/DecimalRounding.hpp"
#include "PelmoraFoundation/Numbers/DispatchQoSPriority.hpp"
#include "PelmoraFoundation/Numbers/TimeIntervalUnits.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

platform::Data bytes(std::initializer_list<std::uint8_t> values) { return platform::Data(std::vector<std::uint8_t>(values)); }

TEST(DataDigestsTest, URLSafeBase64) {
  EXPECT_EQ(base64URLEncoded(platform::Data()), "");
  // These three bytes split into the 6-bit groups 62, 63, 62, 63, which plain Base64 writes as
  // "+/+/" and the URL form as "-_-_". The next line shows that padding is left off: one byte
  // gives "AA", not "AA==".
  EXPECT_EQ(base64URLEncoded(bytes({0xFB, 0xFF, 0xBF})), "-_-_");
  EXPECT_EQ(base64URLEncoded(bytes({0x00})), "AA");
  EXPECT_EQ(base64URLEncoded(platform::Data::fromString("hello")), "aGVsbG8");
}

TEST(DataDigestsTest, SHA256AndMD5) {
  EXPECT_EQ(sha256(platform::Data()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256(platform::Data::fromString("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The MD5 function returns the 16 raw bytes, whereas the SHA-256 function returns lower-case
  // hexadecimal text.
  EXPECT_EQ(md5Data(platform::Data()), bytes({0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04, 0xe9, 0x80, 0x09, 0x98,
                                              0xec, 0xf8, 0x42, 0x7e}));
  EXPECT_EQ(md5Data(platform::Data::fromString("abc")).size(), 16u);
  // A large buffer goes in one piece: one million "a" (FIPS 180-2 test vector).
  EXPECT_EQ(sha256(platform::Data(std::vector<std::uint8_t>(1000000, 'a'))),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(DecimalRoundingTest, RulesMapToDecimalModes) {
  using Rule = platform::FloatingPointRoundingRule;
  struct Case {
    const char* value;
    Rule rule;
    std::int64_t precision;
    const char* expected;
  };
  // Precision counts digits after the decimal point, and a negative one rounds to the left of it:
  // 1234.5 at -2 gives 1200. The rule `up` goes toward positive infinity, so -1234.5 becomes -1200
  // and not -1300, while `awayFromZero` follows the sign and turns -1.25 into -1.3.
  const Case cases[] = {
      {"2.5", Rule::toNearestOrEven, 0, "2"},        {"2.5", Rule::toNearestOrAwayFromZero, 0, "3"},
      {"-2.5", Rule::toNearestOrAwayFromZero, 0, "-3"}, {"-1.25", Rule::towardZero, 1, "-1.2"},
      {"-1.25", Rule::awayFromZero, 1, "-1.3"},      {"1.25", Rule::towardZero, 1, "1.2"},
      {"1.25", Rule::awayFromZero, 1, "1.3"},        {"1234.5", Rule::down, -2, "1200"},
      {"-1234.5", Rule::up, -2, "-1200"},            {"0", Rule::awayFromZero, 0, "0"},
  };
  for (const auto& c : cases) {
    auto value = platform::Decimal::fromString(c.value).value();
    EXPECT_EQ(rounded(value, c.rule, c.precision).description(), c.expected) << c.value;
  }
  // -0.125 is a power of two and has an exact binary form, so comparing for equality is sound
  // here.
  EXPECT_EQ(doubleValue(platform::Decimal::fromString("-0.125").value()), -0.125);
}

TEST(DecimalRoundingTest, AnUnsupportedRuleIsLoggedAndChangesNothing) {
  // The capture has to exist before the rounding call, or the message would not reach its
  // recording back end.
  testing::LogCapture log;
  auto value = platform::Decimal::fromString("1.25").value();
  // The number 42 matches no rule. The value comes back as 1.25, although precision 0 would
  // otherwise have left a whole number.
  EXPECT_EQ(rounded(value, static_cast<platform::FloatingPointRoundingRule>(42), 0), value);
  auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, "Unsupported decimal rounding mode");
  EXPECT_EQ(records[0].category, "pelmora-foundation");
  EXPECT_EQ(records[0].type, platform::OSLogType::default_);
}

TEST(TimeUnitsTest, ConversionsAndConstants) {
  // The conversions give seconds, except `inMinutes`, which takes seconds and gives minutes: 90
  // becomes 1.5.
  EXPECT_EQ(TimeInterval::milliseconds(1500), 1.5);
  EXPECT_EQ(TimeInterval::inMinutes(90), 1.5);
  EXPECT_EQ(TimeInterval::days(0.5), 43200);
  EXPECT_EQ(TimeInterval::minutes(2), 120);
  EXPECT_EQ(TimeInterval::hours(1.5), 5400);
  // The expected value is written as a division because the comparison is exact; multiplying by a
  // rounded 1e-6 could differ in the last bit.
  EXPECT_EQ(TimeInterval::microseconds(3), 3.0 / 1000000);
  EXPECT_EQ(TimeInterval::nanoseconds(7), 7.0 / 1000000000);
  EXPECT_EQ(TimeInterval::millisecondsPerDay, 86400000);
  EXPECT_EQ(TimeInterval::nanosecondsPerSecond, 1e9);
}

TEST(DispatchQoSTest, FromTaskPriority) {
  using P = platform::TaskPriority;
  using Q = platform::DispatchQoS;
  // The mapping is not one to one: `high` and `userInitiated` share a class, so a priority cannot
  // be recovered from the result.
  EXPECT_EQ(DispatchQoS::fromTaskPriority(P::medium), Q::default_);
  EXPECT_EQ(DispatchQoS::fromTaskPriority(P::userInitiated), Q::userInitiated);
  EXPECT_EQ(DispatchQoS::fromTaskPriority(P::high), Q::userInitiated);
  EXPECT_EQ(DispatchQoS::fromTaskPriority(P::utility), Q::utility);
  EXPECT_EQ(DispatchQoS::fromTaskPriority(P::background), Q::background);
}

TEST(CodingIndexTest, FromAPropertyListString) {
  auto key = codingIndex(platform::CFString::create("super"));
  EXPECT_FALSE(key.isNumber());
  EXPECT_EQ(key.stringValue(), "super");
  // Text that reads as a whole number also gives an integer index, while "super" above stays a
  // plain string key.
  EXPECT_EQ(codingIndex(platform::CFString::create("12")).intValue(), 12);
  EXPECT_DEATH(codingIndex(nullptr), "A coding index needs a string");
}

}  // namespace
}  // namespace pelmora
