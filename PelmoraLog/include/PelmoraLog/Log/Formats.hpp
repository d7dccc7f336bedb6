#pragma once
// The fixed, locale-independent number and time formats of log text.
//
// `IntegerFormatStyle` and `FloatingFormatStyle` give the same text whatever
// the user's locale: digits grouped by a chosen separator and, for floating
// point, a chosen decimal separator. Without a precision, a floating-point
// value is written with at most six fraction digits (rounded by the style's
// rule), trailing zeros dropped: one fixed default, so log text never
// depends on a platform formatter's defaults.
//
// `timeFormatter`, `dateTimeFormatter` and `doubleFormatter` are the shared
// formats of the log file, metadata text and message interpolation.

#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "Platform/Values/Date.hpp"
#include "Platform/Values/Locale.hpp"

namespace platform {
class Encoder;
class Decoder;
}  // namespace platform

namespace pelmora::Log {

/// How a floating-point value is rounded to the digits that are shown.
enum class FloatingPointRoundingRule {
  toNearestOrAwayFromZero,
  toNearestOrEven,
  up,
  down,
  towardZero,
  awayFromZero,
};
/// The coded text of a rule: its case name ("toNearestOrEven").
std::string_view rawValue(FloatingPointRoundingRule rule);
std::optional<FloatingPointRoundingRule> roundingRuleFromRaw(std::string_view raw);

/// How many digits a floating-point format produces: limits on significant
/// digits, or on integer and fraction digits.
struct NumberFormatPrecision {
  enum class Kind : std::uint8_t { significantDigits, integerAndFractionLength };
  Kind kind = Kind::integerAndFractionLength;
  int minimumSignificantDigits = 1;
  int maximumSignificantDigits = 6;
  int minimumIntegerLength = 1;
  std::optional<int> maximumIntegerLength;
  int minimumFractionLength = 0;
  int maximumFractionLength = 6;

  static NumberFormatPrecision significantDigits(int minimum, int maximum);
  static NumberFormatPrecision fractionLength(int minimum, int maximum);
  static NumberFormatPrecision fractionLength(int exactly) { return fractionLength(exactly, exactly); }
  static NumberFormatPrecision integerAndFractionLength(int integerMinimum, std::optional<int> integerMaximum,
                                                        int fractionMinimum, int fractionMaximum);

  void encode(platform::Encoder& encoder) const;
  static NumberFormatPrecision decode(platform::Decoder& decoder);
  friend bool operator==(const NumberFormatPrecision&, const NumberFormatPrecision&) = default;
};

/// Digits per group and the separator put between groups.
struct DigitGroup {
  std::uint8_t size = 0;
  std::string separator;
};

namespace detail {
struct IntegerStyleFields {
  std::string groupSeparator;
  std::uint8_t groupSize = 0;
  std::uint8_t radix = 10;
};
struct FloatingStyleFields {
  std::string decimalSeparator;
  std::string groupSeparator;
  std::uint8_t groupSize = 0;
  FloatingPointRoundingRule roundingRule = FloatingPointRoundingRule::toNearestOrEven;
  std::optional<double> roundingIncrement;
  std::optional<NumberFormatPrecision> precision;
};
std::uint8_t clampedRadix(std::uint8_t radix);
std::string formatInteger(std::uint64_t magnitude, bool negative, const IntegerStyleFields& style);
std::string formatFloating(double value, const FloatingStyleFields& style);
void encodeIntegerStyle(platform::Encoder& encoder, const IntegerStyleFields& style);
IntegerStyleFields decodeIntegerStyle(platform::Decoder& decoder);
void encodeFloatingStyle(platform::Encoder& encoder, const FloatingStyleFields& style);
FloatingStyleFields decodeFloatingStyle(platform::Decoder& decoder);
std::size_t hashFields(const IntegerStyleFields& style);
std::size_t hashFields(const FloatingStyleFields& style);
}  // namespace detail

template <std::integral Value>
class IntegerFormatStyle {
 public:
  /// The radix is clamped into 2...36.
  IntegerFormatStyle(std::uint8_t radix, DigitGroup group)
      : fields_{std::move(group.separator), group.size, detail::clampedRadix(radix)} {}

  const std::string& groupSeparator() const { return fields_.groupSeparator; }
  std::uint8_t groupSize() const { return fields_.groupSize; }
  std::uint8_t radix() const { return fields_.radix; }

  /// Digits in base `radix` (upper-case letters above 9), grouped from the
  /// last digit, "-" in front of a negative value.
  std::string format(Value value) const {
    bool negative = false;
    std::uint64_t magnitude;
    if constexpr (std::is_signed_v<Value>) {
      negative = value < 0;
      magnitude = negative ? static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(value)
                           : static_cast<std::uint64_t>(value);
    } else {
      magnitude = static_cast<std::uint64_t>(value);
    }
    return detail::formatInteger(magnitude, negative, fields_);
  }
  /// The same style: the text never depends on a locale.
  IntegerFormatStyle locale(const platform::Locale&) const { return *this; }

  void encode(platform::Encoder& encoder) const { detail::encodeIntegerStyle(encoder, fields_); }
  static IntegerFormatStyle decode(platform::Decoder& decoder) { return IntegerFormatStyle(detail::decodeIntegerStyle(decoder)); }

  friend bool operator==(const IntegerFormatStyle& a, const IntegerFormatStyle& b) {
    return a.fields_.groupSeparator == b.fields_.groupSeparator && a.fields_.groupSize == b.fields_.groupSize &&
           a.fields_.radix == b.fields_.radix;
  }
  std::size_t hash() const { return detail::hashFields(fields_); }

 private:
  explicit IntegerFormatStyle(detail::IntegerStyleFields fields) : fields_(std::move(fields)) {
    fields_.radix = detail::clampedRadix(fields_.radix);
  }
  detail::IntegerStyleFields fields_;
};

struct RoundingChoice {
  FloatingPointRoundingRule rule;
  double increment;
};

template <std::floating_point Value>
class FloatingFormatStyle {
 public:
  FloatingFormatStyle(DigitGroup group, std::string decimal, std::optional<RoundingChoice> rounding,
                      std::optional<NumberFormatPrecision> precision) {
    fields_.groupSeparator = std::move(group.separator);
    fields_.groupSize = group.size;
    fields_.decimalSeparator = std::move(decimal);
    if (rounding) {
      fields_.roundingRule = rounding->rule;
      fields_.roundingIncrement = rounding->increment;
    }
    fields_.precision = precision;
  }

  const std::string& decimalSeparator() const { return fields_.decimalSeparator; }
  const std::string& groupSeparator() const { return fields_.groupSeparator; }
  std::uint8_t groupSize() const { return fields_.groupSize; }
  FloatingPointRoundingRule roundingRule() const { return fields_.roundingRule; }
  const std::optional<double>& roundingIncrement() const { return fields_.roundingIncrement; }
  const std::optional<NumberFormatPrecision>& precision() const { return fields_.precision; }

  std::string format(Value value) const { return detail::formatFloating(static_cast<double>(value), fields_); }
  FloatingFormatStyle locale(const platform::Locale&) const { return *this; }

  void encode(platform::Encoder& encoder) const { detail::encodeFloatingStyle(encoder, fields_); }
  static FloatingFormatStyle decode(platform::Decoder& decoder) {
    return FloatingFormatStyle(detail::decodeFloatingStyle(decoder));
  }

  friend bool operator==(const FloatingFormatStyle& a, const FloatingFormatStyle& b) {
    const auto& x = a.fields_;
    const auto& y = b.fields_;
    return x.decimalSeparator == y.decimalSeparator && x.groupSeparator == y.groupSeparator &&
           x.groupSize == y.groupSize && x.roundingRule == y.roundingRule &&
           x.roundingIncrement == y.roundingIncrement && x.precision == y.precision;
  }
  std::size_t hash() const { return detail::hashFields(fields_); }

 private:
  explicit FloatingFormatStyle(detail::FloatingStyleFields fields) : fields_(std::move(fields)) {}
  detail::FloatingStyleFields fields_;
};

/// A verbatim date format of the log: fixed fields in the current time zone
/// (read afresh on every call, so later changes of the zone are followed),
/// Gregorian (ISO 8601) calendar, no locale.
class LogDateFormat {
 public:
  enum class Kind : std::uint8_t { time, dateTime, header, fileName };
  constexpr explicit LogDateFormat(Kind kind) : kind_(kind) {}
  std::string format(platform::Date date) const;

 private:
  Kind kind_;
};

/// "HH:mm:ss.SSS", as 09:05:07.250.
inline constexpr LogDateFormat timeFormatter{LogDateFormat::Kind::time};
/// "y-MM-dd HH:mm:ss.SSS Z", as 2025-03-04 09:05:07.250 +0100.
inline constexpr LogDateFormat dateTimeFormatter{LogDateFormat::Kind::dateTime};

/// The geometry-number format: no grouping, at least one integer digit, at
/// most three fraction digits (ties to even), "." as separator: 768.5, 0.123.
struct DoubleFormatter {
  std::string format(double value) const;
};
inline constexpr DoubleFormatter doubleFormatter{};

}  // namespace pelmora::Log

template <class V>
struct std::hash<pelmora::Log::IntegerFormatStyle<V>> {
  std::size_t operator()(const pelmora::Log::IntegerFormatStyle<V>& s) const noexcept { return s.hash(); }
};
template <class V>
struct std::hash<pelmora::Log::FloatingFormatStyle<V>> {
  std::size_t operator()(const pelmora::Log::FloatingFormatStyle<V>& s) const noexcept { return s.hash(); }
};
