/*
 * Pins the exact text produced by the integer, floating-point, time and plain double formatters.
 * Small tests compare format() with literal strings, while a larger one runs thousands of doubles
 * through the floating style and through ICU and requires equal digits under six rounding rules.
 * Another test sends the styles through JSON and back, covering radix clamping and a missing key.
 * The time test works by changing the process-wide TZ variable, which its fixture saves beforehand
 * and restores afterwards.
 */
#include <gtest/gtest.h>

#include <unicode/numberformatter.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "PelmoraLog/Log/Formats.hpp"
#include "Platform/Foundation/JSONDecoder.hpp"
#include "Platform/Foundation/JSONEncoder.hpp"

namespace pelmora::Log {
namespace TOVEL_UNITY_ID {

// Digits are grouped from the right and the sign is not counted as one, so -123456 gives "-123
// 456" with no separator straight after the minus. A group size of 0 turns grouping off even when
// a separator is given. Out-of-range radixes are clamped rather than rejected: 71 in radix 36 is 1
// * 36 + 35, hence "1Z".
TEST(IntegerFormatStyle, GroupsDigitsFromTheRightInAnyRadix) {
  struct Case {
    std::uint8_t radix;
    std::uint8_t groupSize;
    const char* separator;
    long long value;
    const char* expected;
  } cases[] = {
      {10, 3, " ", 1234567, "1 234 567"},
      {10, 3, " ", -1234, "-1 234"},
      {10, 3, " ", 999, "999"},
      {10, 3, " ", 0, "0"},
      {10, 3, " ", -123456, "-123 456"},
      {16, 2, "_", 65535, "FF_FF"},
      {16, 0, "_", -255, "-FF"},
      {36, 0, "", 35, "Z"},
      {1, 0, "", 5, "101"},    // radix 1 becomes 2
      {40, 0, "", 71, "1Z"},   // radix 40 becomes 36
  };
  for (const auto& c : cases) {
    IntegerFormatStyle<long long> style(c.radix, DigitGroup{c.groupSize, c.separator});
    EXPECT_EQ(style.format(c.value), c.expected) << c.value << " radix " << int(c.radix);
  }
  // The table holds its values as long long, which cannot represent the largest uint64_t. The
  // smallest int64_t is checked as well because its magnitude has no positive counterpart in the
  // same type, so negating it there would overflow.
  IntegerFormatStyle<std::uint64_t> wide(10, DigitGroup{3, " "});
  EXPECT_EQ(wide.format(std::numeric_limits<std::uint64_t>::max()), "18 446 744 073 709 551 615");
  EXPECT_EQ(IntegerFormatStyle<std::int64_t>(10, DigitGroup{3, " "}).format(std::numeric_limits<std::int64_t>::min()),
            "-9 223 372 036 854 775 808");
  EXPECT_EQ(IntegerFormatStyle<int>(1, DigitGroup{0, ""}).radix(), 2);
}

TEST(FloatingFormatStyle, GroupsIntegerAndFractionDigitsAndHandlesSigns) {
  DigitGroup group{3, " "};
  // Builds a style with exactly the given number of fraction digits, padding with zeros where the
  // value has fewer.
  auto precise = [&](int digits) {
    return FloatingFormatStyle<double>(group, ".", std::nullopt, NumberFormatPrecision::fractionLength(digits));
  };
  FloatingFormatStyle<double> plain(group, ".", std::nullopt, std::nullopt);
  EXPECT_EQ(precise(3).format(1234567.891), "1 234 567.891");
  // Fraction digits are grouped from the decimal point outwards, so 14159 splits into "141 59" and
  // not "14 159".
  EXPECT_EQ(precise(5).format(3.14159), "3.141 59");
  EXPECT_EQ(precise(1).format(-0.5), "-0.5");
  EXPECT_EQ(plain.format(12.0), "12");
  EXPECT_EQ(precise(2).format(12.0), "12.00");
  // An explicit fraction length of 0 still writes the decimal separator, giving "12.", whereas a
  // style without a precision writes "12".
  EXPECT_EQ(precise(0).format(12.0), "12.");
  // The sign is settled after rounding: -0.0001 becomes zero at two digits and must not print as
  // "-0.00".
  EXPECT_EQ(precise(2).format(-0.0001), "0.00");
  EXPECT_EQ(plain.format(-0.0), "0");
  EXPECT_EQ(plain.format(3.14159265), "3.141 593");  // the pinned default: six fraction digits
  EXPECT_EQ(plain.format(0.1), "0.1");
  EXPECT_EQ(plain.format(std::numeric_limits<double>::quiet_NaN()), "NaN");
  EXPECT_EQ(plain.format(std::numeric_limits<double>::infinity()), "\u221E");
  EXPECT_EQ(plain.format(-std::numeric_limits<double>::infinity()), "-\u221E");
  FloatingFormatStyle<double> ungrouped(DigitGroup{0, " "}, ",", std::nullopt, NumberFormatPrecision::fractionLength(5));
  EXPECT_EQ(ungrouped.format(1234.56789), "1234,56789");
}

TEST(FloatingFormatStyle, RoundingRulesAndIncrements) {
  DigitGroup group{0, ""};
  auto style = [&](FloatingPointRoundingRule rule, double increment) {
    return FloatingFormatStyle<double>(group, ".", RoundingChoice{rule, increment}, std::nullopt);
  };
  // With an increment the value is rounded to a multiple of it. 1.25 / 0.5 is 2.5, a tie that goes
  // to the even 2, and 2 * 0.5 gives 1. Below, 1.1 / 0.5 is 2.2, which goes up to 3 and gives 1.5.
  EXPECT_EQ(style(FloatingPointRoundingRule::toNearestOrEven, 0.5).format(1.25), "1");
  EXPECT_EQ(style(FloatingPointRoundingRule::up, 0.5).format(1.1), "1.5");
  // down goes towards negative infinity, so -1.1 becomes -2, while towardZero on the next line
  // shortens -1.9 to -1.
  EXPECT_EQ(style(FloatingPointRoundingRule::down, 1).format(-1.1), "-2");
  EXPECT_EQ(style(FloatingPointRoundingRule::towardZero, 1).format(-1.9), "-1");
  // Without a rounding choice ties go to the even digit, so 2.5 gives 2. The style after it passes
  // an increment of 0, which leaves the rule acting on the requested fraction length, and the same
  // 2.5 gives 3.
  FloatingFormatStyle<double> even(group, ".", std::nullopt, NumberFormatPrecision::fractionLength(0));
  EXPECT_EQ(even.format(2.5), "2.");
  FloatingFormatStyle<double> away(group, ".", RoundingChoice{FloatingPointRoundingRule::toNearestOrAwayFromZero, 0},
                                   NumberFormatPrecision::fractionLength(0));
  EXPECT_EQ(away.format(2.5), "3.");
}

/// The number formatter's text of a value with at most six fraction digits,
/// turned into the style's form without grouping (no "." without fraction
/// digits, no sign on zero). One formatter serves every value of a rule:
/// making one costs far more than formatting with it.
class NumberFormatterText {
 public:
  explicit NumberFormatterText(FloatingPointRoundingRule rule)
      : formatter_(icu::number::NumberFormatter::with()
                       .grouping(UNUM_GROUPING_OFF)
                       .roundingMode(mode(rule))
                       .precision(icu::number::Precision::maxFraction(6))
                       .locale(icu::Locale("en_US_POSIX"))) {}

  std::string operator()(double value) const {
    UErrorCode status = U_ZERO_ERROR;
    std::string text;
    // Both ICU calls share one status and do nothing once it holds a failure, so a single check
    // after them covers the whole chain.
    formatter_.formatDouble(value, status).toString(status).toUTF8String(text);
    EXPECT_TRUE(U_SUCCESS(status));
    // Text made up of nothing but "-", "0" and "." is a zero, so "-0" loses its sign. Something
    // like "-0.1" contains another digit and keeps it.
    if (text.find_first_not_of("-0.") == std::string::npos && text.front() == '-') text.erase(0, 1);
    return text;
  }

 private:
  // The table is indexed by the rule's integer value, so its order has to follow the
  // enumeration's. ICU's HALFUP breaks ties away from zero (-2.5 gives -3), and its DOWN means
  // towards zero, unlike FLOOR, which means towards negative infinity.
  static UNumberFormatRoundingMode mode(FloatingPointRoundingRule rule) {
    static const UNumberFormatRoundingMode modes[] = {UNUM_ROUND_HALFUP, UNUM_ROUND_HALFEVEN, UNUM_ROUND_CEILING,
                                                      UNUM_ROUND_FLOOR,  UNUM_ROUND_DOWN,     UNUM_ROUND_UP};
    return modes[static_cast<int>(rule)];
  }

  icu::number::LocalizedNumberFormatter formatter_;
};

TEST(FloatingFormatStyle, DefaultPrecisionGivesTheNumberFormattersDigitsForEveryRule) {
  // Hand-picked edges: ties at the sixth fraction digit such as 0.5e-6, carries that lengthen the
  // integer part such as 999999.9999995, the extremes of double, and integers past 2^53 that a
  // double cannot hold exactly.
  std::vector<double> values = {0.0, 12.5, 3.14159265, 0.5e-6, 0.25e-6, 0.75e-6, 1.5e-6, 2.5e-6, 0.0000015,
                                1e300, std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::min(), 0.1, 0.3, 1.0000005, 2.675, 999999.9999995,
                                0.9999995, 0.99999949, 123456789.123456789, 9007199254740993.0, 1e22, 1e23, 4.35,
                                // Around the magnitude below which six fraction digits are read directly.
                                2147483647.999999, 2147483647.9999995, 2147483648.0, 2147483648.5, 2147483649.25,
                                0.000001, 0.0000015, 123.456789, 1234567.25, 1e-7};
  // The fixed seed repeats the same engine output in each run, so a failure can be reproduced with
  // the same standard library.
  std::mt19937_64 random(7);
  std::uniform_int_distribution<int> digitCount(1, 17);
  std::uniform_int_distribution<int> exponent(-12, 20);
  for (int i = 0; i < 3000; ++i) {
    // Short decimals, many of them halfway between two results.
    std::string text;
    int count = digitCount(random);
    for (int d = 0; d < count; ++d) text += static_cast<char>('0' + random() % 10);
    // Subtracting the digit count puts the decimal point in front of the digits, so the drawn
    // exponent alone sets the magnitude. Digits "25" with exponent -5 give "25e-7", which is
    // 2.5e-6, a tie at six digits.
    text += "e" + std::to_string(exponent(random) - count);
    values.push_back(std::strtod(text.c_str(), nullptr));
    // Forces a 5 into the seventh decimal place: a draw of 12 becomes 125 / 1e7 = 0.0000125, as
    // near to halfway between 0.000012 and 0.000013 as a double gets.
    values.push_back(static_cast<double>(random() % 100000000000ULL * 10 + 5) / 1e7);
    // Reinterpreting random bits reaches exponents the decimal cases do not. memcpy does this
    // without breaking aliasing rules, and the NaNs and infinities that turn up are dropped.
    std::uint64_t bits = random();
    double any;
    std::memcpy(&any, &bits, sizeof any);
    if (std::isfinite(any)) values.push_back(any);
  }
  // The count must match both the enumeration and the table in mode(), which is indexed without a
  // bounds check.
  for (int r = 0; r < 6; ++r) {
    auto rule = static_cast<FloatingPointRoundingRule>(r);
    FloatingFormatStyle<double> style(DigitGroup{0, ""}, ".", RoundingChoice{rule, 0}, std::nullopt);
    NumberFormatterText numberFormatterText(rule);
    for (double value : values) {
      // Both signs are needed because up and down treat them differently. ASSERT stops at the
      // first mismatch instead of reporting thousands of them.
      for (double v : {value, -value}) {
        ASSERT_EQ(style.format(v), numberFormatterText(v)) << v << " " << rawValue(rule);
      }
    }
  }
}

TEST(FormatStyles, LocaleHasNoEffectAndCodedFormRoundTrips) {
  IntegerFormatStyle<int> integer(16, DigitGroup{2, "_"});
  EXPECT_EQ(integer.locale(platform::Locale("de_DE")), integer);
  auto data = platform::JSONEncoder().encode(integer);
  // The coded form has its keys in alphabetical order and is compared byte for byte, so renaming a
  // field breaks this expectation.
  EXPECT_EQ(data.asStringView(), R"({"groupSeparator":"_","groupSize":2,"radix":16})");
  EXPECT_EQ(platform::JSONDecoder().decode<IntegerFormatStyle<int>>(data), integer);
  // Decoding applies the same limits as the constructor: radix 99 comes back as 36.
  auto clamped = platform::JSONDecoder().decode<IntegerFormatStyle<int>>(
      platform::Data::fromString(R"({"groupSeparator":" ","groupSize":0,"radix":99})"));
  EXPECT_EQ(clamped.radix(), 36);

  FloatingFormatStyle<double> floating(DigitGroup{3, " "}, ".", std::nullopt, std::nullopt);
  auto decoded = platform::JSONDecoder().decode<FloatingFormatStyle<double>>(platform::JSONEncoder().encode(floating));
  EXPECT_EQ(decoded, floating);
  EXPECT_FALSE(decoded.roundingIncrement());
  EXPECT_FALSE(decoded.precision());
  // Fills in each optional part that the previous style left empty, so both the absent and the
  // present forms make the round trip.
  FloatingFormatStyle<double> full(DigitGroup{3, " "}, ",", RoundingChoice{FloatingPointRoundingRule::up, 0.25},
                                   NumberFormatPrecision::significantDigits(1, 4));
  EXPECT_EQ(platform::JSONDecoder().decode<FloatingFormatStyle<double>>(platform::JSONEncoder().encode(full)), full);
  // groupSize is missing here, and a missing key is an error rather than a reason to fall back on
  // a default.
  EXPECT_THROW(platform::JSONDecoder().decode<IntegerFormatStyle<int>>(
                   platform::Data::fromString(R"({"groupSeparator":" ","radix":10})")),
               platform::DecodingError);
}

class TimeFormats : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TZ");
    // saved stays empty when TZ was not set at all, which lets TearDown tell an unset variable
    // from an empty one.
    if (old) saved = old;
    // POSIX zone strings count westwards, so "CET-1" is one hour ahead of UTC. It names no
    // daylight saving rule, which keeps the offset the same all year.
    setenv("TZ", "CET-1", 1);
  }
  void TearDown() override {
    if (saved) {
      setenv("TZ", saved->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // Makes the C library read TZ again, so later tests do not run with this fixture's zone.
    tzset();
  }
  std::optional<std::string> saved;
};

TEST_F(TimeFormats, TimeAndDateTimeInTheCurrentZone) {
  // 2025-03-04 08:05:07.250 UTC
  auto date = platform::Date::fromTimeIntervalSince1970(1741075507.25);
  EXPECT_EQ(timeFormatter.format(date), "09:05:07.250");
  EXPECT_EQ(dateTimeFormatter.format(date), "2025-03-04 09:05:07.250 +0100");
  // The zone changes between calls on the same formatter objects, so they have to notice the new
  // TZ value; a zone kept from the first call would still print 09:05.
  setenv("TZ", "UTC0", 1);
  EXPECT_EQ(dateTimeFormatter.format(date), "2025-03-04 08:05:07.250 +0000");
  setenv("TZ", "EST5", 1);
  EXPECT_EQ(dateTimeFormatter.format(date), "2025-03-04 03:05:07.250 -0500");
  // A double near this size is spaced about a quarter of a microsecond apart, so .999 may be
  // stored slightly low. It must neither drop to .998 nor carry into the next second.
  EXPECT_EQ(timeFormatter.format(platform::Date::fromTimeIntervalSince1970(1741075507.999)), "03:05:07.999");
}

// Unlike the floating style above, this one stops at three fraction digits and leaves long
// integers ungrouped.
TEST(DoubleFormatter, AtMostThreeFractionDigitsNoGrouping) {
  EXPECT_EQ(doubleFormatter.format(1024), "1024");
  EXPECT_EQ(doubleFormatter.format(768.5), "768.5");
  EXPECT_EQ(doubleFormatter.format(0.1234), "0.123");
  EXPECT_EQ(doubleFormatter.format(1234567), "1234567");
}

}  // namespace
}  // namespace pelmora::Log
