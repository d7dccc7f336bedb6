/*
 * Keeps decimal numbers of up to 38 significant digits in raw storage inside Decimal, where a
 * Boost number is built in place and reached through two macros. Doubles and text come in by one
 * path: the double is printed, the text is checked, parsed and cut to 38 digits, and rounding ends
 * in the same cut. A constructor must leave a live number in the storage, because assignment,
 * comparison and the destructor use it without a check.
 */
#include "Platform/Values/Decimal.hpp"

#include <boost/multiprecision/cpp_dec_float.hpp>

#include <charconv>
#include <new>

#include "Platform/Text/Ascii.hpp"

namespace platform {
namespace {

using Number = boost::multiprecision::number<boost::multiprecision::cpp_dec_float<38>,
                                             boost::multiprecision::et_off>;
// Has to equal the precision given to cpp_dec_float above. In scientific form str() counts the
// digits after the point, so kDigits - 1 = 37 of them plus the leading one make 38.
constexpr int kDigits = 38;

/// "[+-]digits[.digits][e[+-]digits]", or with digits only after the point.
bool isDecimalText(std::string_view text) {
  std::size_t at = 0;
  auto digitsFrom = [&](std::size_t& position) {
    const std::size_t start = position;
    while (position < text.size() && isAsciiDigit(text[position])) ++position;
    return position - start;
  };
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  std::size_t digits = digitsFrom(at);
  if (at < text.size() && text[at] == '.') {
    ++at;
    digits += digitsFrom(at);
  }
  // Texts without a digit, such as "-", "." or "e5", stop here, and so do the "inf" and "nan" that
  // to_chars writes for non-finite doubles.
  if (digits == 0) return false;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    if (digitsFrom(at) == 0) return false;
  }
  return at == text.size();
}

Number powerOfTen(int exponent) { return Number("1e" + std::to_string(exponent)); }

/// `value` with at most 38 significant digits.
Number limited(const Number& value) {
  if (value.is_zero()) return Number(0);
  // cpp_dec_float carries guard digits past its 38 and compares them too; the trip through text
  // rounds them off, so that results alike in 38 digits are equal.
  return Number(value.str(kDigits - 1, std::ios_base::scientific));
}

}  // namespace

#define PLATFORM_DECIMAL_NUMBER(decimal) (*std::launder(reinterpret_cast<Number*>((decimal).storage_)))
#define PLATFORM_DECIMAL_CONST_NUMBER(decimal) (*std::launder(reinterpret_cast<const Number*>((decimal).storage_)))

static_assert(sizeof(Number) <= 64 && alignof(Number) <= 8);

Decimal::Decimal() { new (storage_) Number(0); }

Decimal::Decimal(std::int64_t value) { new (storage_) Number(value); }

Decimal::Decimal(const Decimal& other) { new (storage_) Number(PLATFORM_DECIMAL_CONST_NUMBER(other)); }

Decimal& Decimal::operator=(const Decimal& other) {
  PLATFORM_DECIMAL_NUMBER(*this) = PLATFORM_DECIMAL_CONST_NUMBER(other);
  return *this;
}

Decimal::~Decimal() { PLATFORM_DECIMAL_NUMBER(*this).~Number(); }

std::optional<Decimal> Decimal::fromDouble(double value) {
  char buffer[64];
  // Without a precision, to_chars gives the shortest text that reads back as the same double, so
  // 0.1 becomes exactly 0.1 and not its long binary expansion.
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (error != std::errc()) return std::nullopt;
  return fromString(std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
}

std::optional<Decimal> Decimal::fromString(std::string_view text) {
  if (!isDecimalText(text)) return std::nullopt;
  const Number parsed{std::string(text)};
  // A well-formed text can still exceed the exponent range and parse to infinity.
  if (!boost::multiprecision::isfinite(parsed)) return std::nullopt;
  Decimal result;
  PLATFORM_DECIMAL_NUMBER(result) = limited(parsed);
  return result;
}

double Decimal::doubleValue() const { return PLATFORM_DECIMAL_CONST_NUMBER(*this).convert_to<double>(); }

bool Decimal::isNegative() const { return PLATFORM_DECIMAL_CONST_NUMBER(*this) < 0; }

bool Decimal::isZero() const { return PLATFORM_DECIMAL_CONST_NUMBER(*this).is_zero(); }

std::string Decimal::description() const {
  const Number& value = PLATFORM_DECIMAL_CONST_NUMBER(*this);
  if (value.is_zero()) return "0";
  // "-d.ddd...e+XX": the significant digits and the exponent of the first.
  const std::string scientific = value.str(kDigits - 1, std::ios_base::scientific);
  const bool negative = scientific.front() == '-';
  const auto exponentAt = scientific.find('e');
  std::string digits;
  for (std::size_t i = negative ? 1 : 0; i < exponentAt; ++i) {
    if (scientific[i] != '.') digits += scientific[i];
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int exponent = std::stoi(scientific.substr(exponentAt + 1));
  std::string text;
  // 1234.5 gives digits "12345" and exponent 3, so the point follows 3 + 1 digits; 1200 gives "12"
  // and 3, so two zeros are appended; 0.05 gives "5" and -2, so one zero goes before the digit.
  if (exponent < 0) {
    text = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  } else if (static_cast<std::size_t>(exponent) + 1 >= digits.size()) {
    text = digits + std::string(static_cast<std::size_t>(exponent) + 1 - digits.size(), '0');
  } else {
    text = digits.substr(0, static_cast<std::size_t>(exponent) + 1) + "." +
           digits.substr(static_cast<std::size_t>(exponent) + 1);
  }
  return negative ? "-" + text : text;
}

bool operator==(const Decimal& a, const Decimal& b) {
  return PLATFORM_DECIMAL_CONST_NUMBER(a) == PLATFORM_DECIMAL_CONST_NUMBER(b);
}

std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) {
  const Number& x = PLATFORM_DECIMAL_CONST_NUMBER(a);
  const Number& y = PLATFORM_DECIMAL_CONST_NUMBER(b);
  if (x < y) return std::strong_ordering::less;
  if (y < x) return std::strong_ordering::greater;
  return std::strong_ordering::equal;
}

// Shifts the wanted digits left of the point, splits at the floor, steps up by one or not, and
// shifts back. With scale 2, 2.345 becomes 234.5: plain gives 2.35, bankers 2.34 because 234 is
// even. A negative scale rounds left of the point. `result` may be `value` itself, since it is
// written last.
Decimal::CalculationError decimalRound(Decimal& result, const Decimal& value, int scale, Decimal::RoundingMode mode) {
  const Number& number = PLATFORM_DECIMAL_CONST_NUMBER(value);
  const Number scaled = number * powerOfTen(scale);
  const Number floor = boost::multiprecision::floor(scaled);
  const Number fraction = scaled - floor;
  const Number half("0.5");
  Number rounded = floor;
  switch (mode) {
    // The floor lies toward minus infinity, so down turns -1.2 into -2 and up turns it into -1.
    case Decimal::RoundingMode::down: break;
    case Decimal::RoundingMode::up:
      if (!fraction.is_zero()) rounded = floor + 1;
      break;
    case Decimal::RoundingMode::plain:
      // The fraction is measured from the floor, so a negative half must stay there to move away
      // from zero: -2.5 has floor -3 and becomes -3, while 2.5 becomes 3.
      if (fraction > half || (fraction == half && number >= 0)) rounded = floor + 1;
      break;
    case Decimal::RoundingMode::bankers: {
      const bool floorIsEven = boost::multiprecision::fmod(floor, Number(2)).is_zero();
      if (fraction > half || (fraction == half && !floorIsEven)) rounded = floor + 1;
      break;
    }
  }
  PLATFORM_DECIMAL_NUMBER(result) = limited(rounded * powerOfTen(-scale));
  return Decimal::CalculationError::noError;
}

#undef PLATFORM_DECIMAL_NUMBER
#undef PLATFORM_DECIMAL_CONST_NUMBER

}  // namespace platform
