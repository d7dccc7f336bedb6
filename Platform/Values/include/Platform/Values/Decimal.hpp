#pragma once
// A decimal number of up to 38 significant digits and a decimal exponent,
// exact for decimal fractions (0.1 is 0.1), with the platform's decimal
// rounding modes. Boost.Multiprecision's decimal float does the work.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class Decimal {
 public:
  enum class RoundingMode {
    plain,    // to nearest; a tie goes away from zero
    down,     // toward negative infinity
    up,       // toward positive infinity
    bankers,  // to nearest; a tie goes to the even digit
  };

  enum class CalculationError { noError, lossOfPrecision, underflow, overflow, divideByZero };

  Decimal();
  Decimal(std::int64_t value);  // NOLINT: integers convert exactly
  Decimal(int value) : Decimal(static_cast<std::int64_t>(value)) {}  // NOLINT
  /// The shortest decimal that reads back as `value` (0.1 gives 0.1);
  /// infinities and not-a-number give nothing.
  static std::optional<Decimal> fromDouble(double value);
  /// "12", "-1.25", "1.5e-3"; nothing for any other text. Digits beyond
  /// the 38th significant one are rounded away.
  static std::optional<Decimal> fromString(std::string_view text);

  Decimal(const Decimal& other);
  Decimal& operator=(const Decimal& other);
  ~Decimal();

  /// The nearest double.
  double doubleValue() const;
  /// Plain decimal notation without exponent: "1234.5", "-0.001", "1200".
  std::string description() const;
  bool isNegative() const;
  bool isZero() const;

  friend bool operator==(const Decimal& a, const Decimal& b);
  friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b);

 private:
  friend CalculationError decimalRound(Decimal& result, const Decimal& value, int scale, RoundingMode mode);
  alignas(8) std::byte storage_[64];
};

/// `value` rounded to `scale` digits after the decimal point (a negative
/// scale rounds to tens, hundreds, ...) by `mode`, stored in `result`.
Decimal::CalculationError decimalRound(Decimal& result, const Decimal& value, int scale, Decimal::RoundingMode mode);

}  // namespace platform
