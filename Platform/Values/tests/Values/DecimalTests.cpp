/*
 * Checks decimal parsing, printing, comparison and rounding, and the rounding rules for doubles,
 * against expected texts and numbers. The tables go through the decimal helper and compare the
 * printed description, so a failure may lie in parsing or printing as well as in the step under
 * test.
 */
#include "Platform/Values/Decimal.hpp"
#include "Platform/Values/FloatingPointRoundingRule.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

Decimal decimal(const char* text) { return Decimal::fromString(text).value(); }

TEST(DecimalTest, TextsAndDoubles) {
  // The long entry has 39 digits and keeps 38: the last 9 is dropped and rounds up the 8 before
  // it, so a text ending in 789 prints as one ending in 790.
  const std::pair<const char*, const char*> cases[] = {
      {"1234.5", "1234.5"}, {"-1.25", "-1.25"}, {"1.5e-3", "0.0015"}, {"12e2", "1200"}, {"+0.10", "0.1"},
      {"-0", "0"},          {".5", "0.5"},      {"123456789012345678901234567890123456789", "123456789012345678901234567890123456790"},
  };
  for (auto [text, description] : cases) EXPECT_EQ(decimal(text).description(), description) << text;
  for (const char* bad : {"", "abc", "1.2.3", "1e", "--1", "1,5", "inf", "nan", "0x10"}) {
    EXPECT_EQ(Decimal::fromString(bad), std::nullopt) << bad;
  }
  // 0.1 has no exact binary form, so the short text is expected here, not the long expansion of
  // the stored double.
  EXPECT_EQ(Decimal::fromDouble(0.1)->description(), "0.1");
  EXPECT_EQ(Decimal::fromDouble(-2.5e-7)->description(), "-0.00000025");
  EXPECT_EQ(Decimal::fromDouble(1.0 / 0.0), std::nullopt);
  EXPECT_EQ(decimal("0.1").doubleValue(), 0.1);
  EXPECT_EQ(decimal("-1234.5").doubleValue(), -1234.5);
  EXPECT_EQ(Decimal(42).description(), "42");
  EXPECT_LT(decimal("-1.3"), decimal("-1.25"));
  EXPECT_EQ(decimal("1.50"), decimal("1.5"));
}

TEST(DecimalTest, RoundingModesAtAScale) {
  using Mode = Decimal::RoundingMode;
  struct Case {
    const char* value;
    int scale;
    Mode mode;
    const char* expected;
  };
  // A negative scale rounds left of the point: 1250 at -2 is 12.5 hundreds, and bankers takes the
  // even 12, giving 1200. Up and down follow the number line, not the magnitude, so -1.25 goes up
  // to -1.2.
  const Case cases[] = {
      {"2.5", 0, Mode::bankers, "2"},   {"3.5", 0, Mode::bankers, "4"},  {"2.5", 0, Mode::plain, "3"},
      {"-2.5", 0, Mode::plain, "-3"},   {"-1.25", 1, Mode::up, "-1.2"}, {"-1.25", 1, Mode::down, "-1.3"},
      {"1.25", 1, Mode::down, "1.2"},   {"1234.5", -2, Mode::down, "1200"}, {"1250", -2, Mode::bankers, "1200"},
      {"0.0001", 2, Mode::up, "0.01"},  {"7", 3, Mode::plain, "7"},     {"-2.51", 0, Mode::bankers, "-3"},
  };
  for (const auto& c : cases) {
    Decimal result;
    EXPECT_EQ(decimalRound(result, decimal(c.value), c.scale, c.mode), Decimal::CalculationError::noError);
    EXPECT_EQ(result.description(), c.expected) << c.value << " at " << c.scale;
  }
}

TEST(FloatingPointRoundingRuleTest, RoundsDoubles) {
  using Rule = FloatingPointRoundingRule;
  EXPECT_EQ(rounded(2.5, Rule::toNearestOrEven), 2);
  EXPECT_EQ(rounded(-2.5, Rule::toNearestOrAwayFromZero), -3);
  EXPECT_EQ(rounded(-2.5, Rule::up), -2);
  EXPECT_EQ(rounded(-2.5, Rule::down), -3);
  EXPECT_EQ(rounded(-2.5, Rule::towardZero), -2);
  EXPECT_EQ(rounded(2.1, Rule::awayFromZero), 3);
}

}  // namespace
}  // namespace platform
