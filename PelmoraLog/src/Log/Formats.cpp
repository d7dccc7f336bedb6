/*
 * Turns integers, floating-point numbers and dates into log text, and encodes, decodes and hashes
 * the number styles. A floating-point value first tries an exact shortcut for short decimals;
 * otherwise `plainDigits` yields bare digits with a point, from a hand-written rounding or from
 * ICU, and `formatFloating` then adds sign, separators and grouping. Dates are split once into
 * local calendar fields, with the zone offset cached per thread, and `LogDateFormat` arranges
 * those fields by kind. Encoding and decoding rely on the same key names, and decoding clamps
 * numeric limits again.
 */
#include "PelmoraLog/Log/Formats.hpp"

#include <unicode/numberformatter.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "PelmoraBase/Extensions/Text.hpp"
#include "Platform/Coding/Codable.hpp"
#include "PelmoraBase/Wrappers/Clamp.hpp"

namespace pelmora::Log {

namespace {

using platform::AnyCodingKey;

// These names are also the encoded form of a rule, so renaming one makes styles encoded earlier
// undecodable.
constexpr std::array<std::pair<FloatingPointRoundingRule, std::string_view>, 6> roundingRuleNames{{
    {FloatingPointRoundingRule::toNearestOrAwayFromZero, "toNearestOrAwayFromZero"},
    {FloatingPointRoundingRule::toNearestOrEven, "toNearestOrEven"},
    {FloatingPointRoundingRule::up, "up"},
    {FloatingPointRoundingRule::down, "down"},
    {FloatingPointRoundingRule::towardZero, "towardZero"},
    {FloatingPointRoundingRule::awayFromZero, "awayFromZero"},
}};

/// The default limit of fraction digits when a style names no precision.
constexpr int defaultMaximumFractionDigits = 6;

// ICU's UP and DOWN mean away from and toward zero, so `up` and `down` map to CEILING and FLOOR.
// For -2.5 to whole numbers, `up` gives -2 and `awayFromZero` gives -3.
UNumberFormatRoundingMode icuRoundingMode(FloatingPointRoundingRule rule) {
  switch (rule) {
    case FloatingPointRoundingRule::toNearestOrAwayFromZero:
      return UNUM_ROUND_HALFUP;
    case FloatingPointRoundingRule::toNearestOrEven:
      return UNUM_ROUND_HALFEVEN;
    case FloatingPointRoundingRule::up:
      return UNUM_ROUND_CEILING;
    case FloatingPointRoundingRule::down:
      return UNUM_ROUND_FLOOR;
    case FloatingPointRoundingRule::towardZero:
      return UNUM_ROUND_DOWN;
    case FloatingPointRoundingRule::awayFromZero:
      return UNUM_ROUND_UP;
  }
  return UNUM_ROUND_HALFEVEN;
}

icu::number::LocalizedNumberFormatter makeFormatter(FloatingPointRoundingRule rule, std::optional<double> increment,
                                                    const std::optional<NumberFormatPrecision>& precision) {
  using namespace icu::number;
  // ICU's grouping is off because `formatFloating` inserts the style's own separators, and the
  // point is always written so the digits can be split at it.
  UnlocalizedNumberFormatter formatter = NumberFormatter::with()
                                             .grouping(UNUM_GROUPING_OFF)
                                             .decimal(UNUM_DECIMAL_SEPARATOR_ALWAYS)
                                             .roundingMode(icuRoundingMode(rule));
  // A positive increment takes priority over the precision's digit limits. The minimum fraction
  // length still pads: 1.3 with increment 0.5 and at least two digits gives "1.50".
  if (increment && *increment > 0) {
    int minimumFraction = precision && precision->kind == NumberFormatPrecision::Kind::integerAndFractionLength
                              ? precision->minimumFractionLength
                              : 0;
    formatter = formatter.precision(Precision::increment(*increment).withMinFraction(minimumFraction));
  } else if (precision && precision->kind == NumberFormatPrecision::Kind::significantDigits) {
    formatter = formatter.precision(
        Precision::minMaxSignificantDigits(precision->minimumSignificantDigits, precision->maximumSignificantDigits));
  } else if (precision) {
    formatter =
        formatter.precision(Precision::minMaxFraction(precision->minimumFractionLength, precision->maximumFractionLength));
  } else {
    formatter = formatter.precision(Precision::maxFraction(defaultMaximumFractionDigits));
  }
  if (precision && precision->kind == NumberFormatPrecision::Kind::integerAndFractionLength) {
    // Also applies together with an increment. A minimum of 4 writes 7 as "0007"; a maximum of 2
    // drops the leading digits of 1234 and leaves "34".
    IntegerWidth width = IntegerWidth::zeroFillTo(precision->minimumIntegerLength);
    if (precision->maximumIntegerLength) width = width.truncateAt(*precision->maximumIntegerLength);
    formatter = formatter.integerWidth(width);
  }
  // This locale gives ASCII digits, "-" and ".", which `formatFloating` looks for.
  return formatter.locale(icu::Locale("en_US_POSIX"));
}

/// Whether the last kept digit moves one step away from zero when the digits
/// after it are dropped. `above` and `tie` say how the dropped digits
/// compare with half a step; `odd` is the parity of the last kept digit.
bool roundsAwayFromZero(FloatingPointRoundingRule rule, bool negative, bool above, bool tie, bool odd) {
  // The caller asks just when something non-zero was dropped, so the directed rules can decide by
  // sign alone: `up` moves 1.2 to 2 but leaves -1.2 at -1.
  switch (rule) {
    case FloatingPointRoundingRule::toNearestOrAwayFromZero:
      return above || tie;
    case FloatingPointRoundingRule::toNearestOrEven:
      return above || (tie && odd);
    case FloatingPointRoundingRule::up:
      return !negative;
    case FloatingPointRoundingRule::down:
      return negative;
    case FloatingPointRoundingRule::towardZero:
      return false;
    case FloatingPointRoundingRule::awayFromZero:
      return true;
  }
  return above || (tie && odd);
}

/// `plainDigits` for the styles without precision and increment, without a
/// formatter: the shortest decimal that reads back as `value` (which is what
/// the number formatter starts from too), rounded by the rule to
/// `defaultMaximumFractionDigits`, trailing fraction zeros dropped. Gives the
/// same text as the formatter for every finite value.
std::string plainDigitsOfShortest(double value, FloatingPointRoundingRule rule) {
  constexpr int fractionDigits = defaultMaximumFractionDigits;
  // Taken from the sign bit, so negative zero yields "-0."; `formatFloating` removes that sign
  // later.
  const bool negative = std::signbit(value);
  char shortest[32];
  auto written = std::to_chars(shortest, shortest + sizeof shortest, std::fabs(value), std::chars_format::scientific);
  std::string_view text(shortest, static_cast<std::size_t>(written.ptr - shortest));
  // "d.ddde+xx": the significant digits and the power of ten of the first.
  std::size_t e = text.find('e');
  char digitBuffer[32];
  std::size_t digitCount = 0;
  digitBuffer[digitCount++] = text[0];
  // Starts at 2 to skip the point. For a single digit such as "5e+00" the "e" is at index 1 and
  // the loop does not run.
  for (std::size_t i = 2; i < e; ++i) digitBuffer[digitCount++] = text[i];
  std::string_view digits(digitBuffer, digitCount);
  int exponent = 0;
  const char* exponentStart = text.data() + e + 1;
  // `std::from_chars` does not accept a leading plus sign.
  if (*exponentStart == '+') ++exponentStart;
  std::from_chars(exponentStart, text.data() + text.size(), exponent);

  // `kept` holds the digits of |value| * 10^fractionDigits, cut after the last kept digit.
  std::string kept;
  bool dropped = false;
  bool above = false;
  bool tie = false;
  auto compareWithHalf = [&](std::string_view rest) {
    dropped = true;
    if (rest.front() > '5') {
      above = true;
    } else if (rest.front() == '5') {
      // The shortest digits end in a non-zero digit.
      (rest.size() > 1 ? above : tie) = true;
    }
  };
  // How many significant digits survive. For 12.3456789 the exponent is 1, so 8 digits stay:
  // "12345678" is kept, and the dropped "9" rounds it up to 12.345679.
  const long long keep = static_cast<long long>(exponent) + 1 + fractionDigits;
  if (digits == "0") {
    kept = "0";
  } else if (keep >= static_cast<long long>(digits.size())) {
    // Nothing is dropped; zeros fill up to the sixth fraction digit, so 1e21 becomes a 1 followed
    // by 27 zeros.
    kept = digits;
    kept.append(static_cast<std::size_t>(keep) - digits.size(), '0');
  } else if (keep > 0) {
    kept = digits.substr(0, static_cast<std::size_t>(keep));
    compareWithHalf(digits.substr(static_cast<std::size_t>(keep)));
  } else {
    // The value is smaller than one step of 10^-6. For 5e-7 `keep` is 0 and its digit is an exact
    // tie; for 4e-8 `keep` is -1, which is below half a step whatever the digits are.
    kept = "0";
    if (keep == 0) {
      compareWithHalf(digits);
    } else {
      dropped = true;  // below half a step
    }
  }
  // Adds one step with a carry from the right. 9.9999999 keeps "9999999", which turns into zeros
  // and gains a leading 1, and so ends up as 10.
  if (dropped && roundsAwayFromZero(rule, negative, above, tie, (kept.back() - '0') % 2 == 1)) {
    std::size_t i = kept.size();
    for (;;) {
      --i;
      if (kept[i] != '9') {
        ++kept[i];
        break;
      }
      kept[i] = '0';
      if (i == 0) {
        kept.insert(kept.begin(), '1');
        break;
      }
    }
  }
  // Split into integer and fraction digits; the fraction loses its trailing zeros.
  std::string_view all(kept);
  std::string_view integer = "0";
  std::size_t leadingZeros = 0;
  std::string_view fraction;
  // The last six digits are the fraction. When there are no more than six, the integer part is "0"
  // and the gap is filled: "1234" gets two leading zeros and reads 0.001234.
  if (all.size() > static_cast<std::size_t>(fractionDigits)) {
    integer = all.substr(0, all.size() - fractionDigits);
    fraction = all.substr(all.size() - fractionDigits);
  } else {
    leadingZeros = fractionDigits - all.size();
    fraction = all;
  }
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  // Without fraction digits the filling zeros must go too, or zero would read "0.00000".
  if (fraction.empty()) leadingZeros = 0;
  std::string out;
  out.reserve(integer.size() + fractionDigits + 2);
  if (negative) out += '-';
  out += integer;
  // Written even when no fraction follows, as the ICU formatter does; `formatFloating` decides
  // whether a separator is shown.
  out += '.';
  out.append(leadingZeros, '0');
  out += fraction;
  return out;
}

/// The plain digits of `value` ("-1234.50" style, always with a "."), made
/// by a shared formatter for the rule, increment and precision.
std::string plainDigits(double value, const detail::FloatingStyleFields& style) {
  // ICU is needed just for a precision or a positive increment. An increment of zero or less
  // counts as none, here as in `makeFormatter` and `formatFloating`.
  if (!style.precision && !(style.roundingIncrement && *style.roundingIncrement > 0)) {
    return plainDigitsOfShortest(value, style.roundingRule);
  }
  UErrorCode status = U_ZERO_ERROR;
  std::string out;
  makeFormatter(style.roundingRule, style.roundingIncrement, style.precision)
      .formatDouble(value, status)
      .toString(status)
      .toUTF8String(out);
  return out;
}

void appendGroupedFromRight(std::string& out, std::string_view digits, std::uint8_t size, std::string_view separator) {
  // Zero means no grouping and must leave before the remainder below divides by it.
  if (size == 0) {
    out += digits;
    return;
  }
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A separator goes where the number of digits left is a multiple of `size`: "1234567" by 3
    // gives "1,234,567". The test on `i` keeps "123456" from starting with one.
    if (i > 0 && (digits.size() - i) % size == 0) out += separator;
    out += digits[i];
  }
}

// ---------------------------------------------------------------- dates

struct LocalTime {
  long long year;
  int month;
  int day;
  int hour;
  int minute;
  int second;
  double fraction;  // of the second, 0 <= f < 1
  // Seconds east of UTC, negative to the west.
  long offsetSeconds;
};

/// Days since 1970-01-01 to a proleptic Gregorian date.
void civilFromDays(long long days, long long& year, int& month, int& day) {
  // Moves the origin to 1 March of year 0. With years starting in March the leap day is the last
  // day of a year, so the lengths of the other months follow one formula.
  days += 719468;
  // An era is 400 years or 146097 days. Division truncates toward zero, so negative counts are
  // shifted first to round down.
  long long era = (days >= 0 ? days : days - 146096) / 146097;
  long long dayOfEra = days - era * 146097;
  long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Months counted from March: 0 is March, 9 is December, 10 and 11 are January and February. For
  // day 0 this is 10 with day 1, that is 1 January 1970.
  long long mp = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close the March-based year, so they belong to the next calendar year.
  year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

long localOffset(std::time_t seconds) {
  // tzset() re-reads the zone (TZ, or the zone file when it changed), so a
  // change is followed; its answer is kept for the rest of the same second
  // under the same TZ, which spares a file check per log line.
  struct Cached {
    std::time_t second = -1;
    std::string zone;
    bool zoneSet = false;
    long offset = 0;
  };
  thread_local Cached cached;
  const char* zone = std::getenv("TZ");
  bool zoneSet = zone != nullptr;
  // An unset TZ and an empty one are told apart, and the text is compared just when TZ is set.
  if (cached.second == seconds && cached.zoneSet == zoneSet && (!zoneSet || cached.zone == zone)) return cached.offset;
  tzset();
  std::tm local{};
  // If the conversion fails, the time is treated as UTC.
  long offset = localtime_r(&seconds, &local) == nullptr ? 0 : local.tm_gmtoff;
  cached.second = seconds;
  cached.zoneSet = zoneSet;
  cached.zone = zoneSet ? zone : "";
  cached.offset = offset;
  return offset;
}

LocalTime localTime(platform::Date date) {
  double since1970 = date.timeIntervalSince1970();
  // Rounding down keeps the fraction in range before 1970 too: -0.25 becomes second -1 with
  // fraction 0.75.
  double whole = std::floor(since1970);
  double fraction = since1970 - whole;
  // Absorb representation error just below a whole millisecond.
  double milliseconds = std::floor(fraction * 1000.0 + 1e-6);
  // A fraction such as 0.9999999999 counts as the next full second. Moving it here, before the
  // split, lets the carry reach minutes, hours and the date.
  if (milliseconds >= 1000) {
    whole += 1;
    fraction = 0;
  } else {
    // Lifts a fraction like 0.12299999999 to 0.123, so that cutting it to milliseconds later does
    // not show 122.
    fraction = std::max(fraction, milliseconds / 1000.0);
  }
  auto seconds = static_cast<long long>(whole);
  LocalTime t{};
  t.offsetSeconds = localOffset(static_cast<std::time_t>(seconds));
  long long local = seconds + t.offsetSeconds;
  // Division rounded down, so the second of the day is never negative: local second -1 is day -1
  // at 23:59:59.
  long long days = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
  long long secondOfDay = local - days * 86400;
  civilFromDays(days, t.year, t.month, t.day);
  t.hour = static_cast<int>(secondOfDay / 3600);
  t.minute = static_cast<int>(secondOfDay % 3600 / 60);
  t.second = static_cast<int>(secondOfDay % 60);
  t.fraction = fraction;
  return t;
}

// The width counts digits without the sign, so -5 at width 2 gives "-05". Longer numbers are never
// cut.
void appendPadded(std::string& out, long long value, int width) {
  if (value < 0) out += '-';
  // Negating as unsigned also works for the smallest `long long`, whose magnitude does not fit the
  // signed type.
  auto magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  char digits[24];
  auto written = std::to_chars(digits, digits + sizeof digits, magnitude);
  auto count = static_cast<int>(written.ptr - digits);
  if (count < width) out.append(static_cast<std::size_t>(width - count), '0');
  out.append(digits, written.ptr);
}

void appendFraction(std::string& out, double fraction, int digits) {
  static constexpr long long scales[] = {1, 10, 100, 1000, 10000};
  long long scale = scales[std::clamp(digits, 0, 4)];
  // Digits are cut, not rounded: 0.9876 with three digits gives 987. The small addend makes up for
  // products that fall just short of a whole number.
  auto scaled = static_cast<long long>(std::floor(fraction * static_cast<double>(scale) + 1e-6));
  // The limit keeps that addend from producing one digit too many, such as 1000 for three digits.
  appendPadded(out, std::min(scaled, scale - 1), digits);
}

// Writes hours and minutes without a colon: 19800 seconds give "+0530" and -12600 give "-0330".
// Zero takes a plus, and leftover seconds are not shown.
void appendOffset(std::string& out, long offsetSeconds) {
  out += offsetSeconds < 0 ? '-' : '+';
  long magnitude = std::labs(offsetSeconds);
  appendPadded(out, magnitude / 3600, 2);
  appendPadded(out, magnitude % 3600 / 60, 2);
}

}  // namespace

std::string_view rawValue(FloatingPointRoundingRule rule) {
  for (const auto& [value, name] : roundingRuleNames) {
    if (value == rule) return name;
  }
  return "toNearestOrEven";
}

// The match is exact, including case; an unknown name gives no value, which `decodeFloatingStyle`
// reports as an error.
std::optional<FloatingPointRoundingRule> roundingRuleFromRaw(std::string_view raw) {
  for (const auto& [value, name] : roundingRuleNames) {
    if (name == raw) return value;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- precision

NumberFormatPrecision NumberFormatPrecision::significantDigits(int minimum, int maximum) {
  NumberFormatPrecision p;
  p.kind = Kind::significantDigits;
  // 999 is the most digits ICU accepts in a precision.
  p.minimumSignificantDigits = std::clamp(minimum, 1, 999);
  // The lower bound is the minimum as just clamped, so minimum <= maximum holds for any input: (5,
  // 3) becomes (5, 5).
  p.maximumSignificantDigits = std::clamp(maximum, p.minimumSignificantDigits, 999);
  return p;
}

NumberFormatPrecision NumberFormatPrecision::fractionLength(int minimum, int maximum) {
  // At least one integer digit keeps the zero in "0.5"; the integer part has no upper limit.
  return integerAndFractionLength(1, std::nullopt, minimum, maximum);
}

NumberFormatPrecision NumberFormatPrecision::integerAndFractionLength(int integerMinimum,
                                                                      std::optional<int> integerMaximum,
                                                                      int fractionMinimum, int fractionMaximum) {
  NumberFormatPrecision p;
  p.kind = Kind::integerAndFractionLength;
  p.minimumIntegerLength = std::clamp(integerMinimum, 0, 999);
  // An absent maximum stays absent, which means that no leading digits are cut.
  if (integerMaximum) p.maximumIntegerLength = std::clamp(*integerMaximum, p.minimumIntegerLength, 999);
  p.minimumFractionLength = std::clamp(fractionMinimum, 0, 999);
  p.maximumFractionLength = std::clamp(fractionMaximum, p.minimumFractionLength, 999);
  return p;
}

void NumberFormatPrecision::encode(platform::Encoder& encoder) const {
  auto c = encoder.container<AnyCodingKey>();
  // The kind itself is not written; `decode` tells the two apart by the keys present.
  if (kind == Kind::significantDigits) {
    c.encode(minimumSignificantDigits, "minimumSignificantDigits");
    c.encode(maximumSignificantDigits, "maximumSignificantDigits");
  } else {
    c.encode(minimumIntegerLength, "minimumIntegerLength");
    c.encodeIfPresent(maximumIntegerLength, "maximumIntegerLength");
    c.encode(minimumFractionLength, "minimumFractionLength");
    c.encode(maximumFractionLength, "maximumFractionLength");
  }
}

NumberFormatPrecision NumberFormatPrecision::decode(platform::Decoder& decoder) {
  auto c = decoder.container<AnyCodingKey>();
  // Both branches go through the factory functions, so decoded numbers obey the same limits as
  // those given in code.
  if (c.contains("minimumSignificantDigits")) {
    return significantDigits(c.decode<int>("minimumSignificantDigits"), c.decode<int>("maximumSignificantDigits"));
  }
  return integerAndFractionLength(c.decode<int>("minimumIntegerLength"), c.decodeIfPresent<int>("maximumIntegerLength"),
                                  c.decode<int>("minimumFractionLength"), c.decode<int>("maximumFractionLength"));
}

namespace detail {

// 2 to 36 is what the digit table in `formatInteger` can express: 0 becomes 2 and 64 becomes 36.
std::uint8_t clampedRadix(std::uint8_t radix) {
  Clamp<int> clamped(radix, ClosedRange(2, 36));
  return static_cast<std::uint8_t>(clamped.wrappedValue());
}

// Takes sign and magnitude apart, so the smallest 64-bit integer needs no special case. Digits are
// made from the lowest up, right to left into a buffer, then copied out with separators.
std::string formatInteger(std::uint64_t magnitude, bool negative, const IntegerStyleFields& style) {
  static constexpr char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // Radix 2 needs the most room, 64 digits for a 64-bit value.
  char buffer[72];
  char* end = buffer + sizeof buffer;
  char* p = end;
  // The styles keep a clamped radix; clamped again here without the wrapper's cost.
  const unsigned radix = std::clamp<unsigned>(style.radix, 2, 36);
  // The body runs at least once, so zero yields the digit "0".
  do {
    *--p = digits[magnitude % radix];
    magnitude /= radix;
  } while (magnitude != 0);
  // Written once into storage of the final length.
  const auto count = static_cast<std::size_t>(end - p);
  const std::size_t size = style.groupSize;
  const std::string& separator = style.groupSeparator;
  // No separator stands before the first digit, hence the minus one: six digits in threes need one
  // separator, seven need two.
  const std::size_t separators = size == 0 ? 0 : (count - 1) / size;
  std::string out((negative ? 1 : 0) + count + separators * separator.size(), '\0');
  char* o = out.data();
  if (negative) *o++ = '-';
  for (std::size_t i = 0; i < count; ++i) {
    // This test must place exactly as many separators as were counted above, because the writes go
    // through a raw pointer into a string of that size.
    if (size != 0 && i > 0 && (count - i) % size == 0) {
      separator.copy(o, separator.size());
      o += separator.size();
    }
    *o++ = p[i];
  }
  return out;
}

namespace {

/// Below this magnitude two decimals with at most six fraction digits never
/// read back as the same double (its spacing stays under 10^-6), and
/// |value| * 10^6 is an integer a double holds exactly.
constexpr double shortFractionLimit = 2147483648.0;  // 2^31

/// `formatFloating` for a style without precision and increment when the
/// shortest decimal of `value` has at most six fraction digits and
/// |value| < 2^31 (most logged numbers): that decimal is then M / 10^6 for
/// the integer M nearest |value| * 10^6, and it needs no rounding. Absent
/// when `value` is not such a number.
std::optional<std::string> formatShortFraction(double value, const FloatingStyleFields& style) {
  constexpr std::int64_t scale = 1'000'000;
  static_assert(defaultMaximumFractionDigits == 6, "the scale has one zero per fraction digit");
  const double magnitude = std::fabs(value);
  // Written as a negated comparison so that NaN is turned away as well.
  if (!(magnitude < shortFractionLimit)) return std::nullopt;
  // 12.5 scales to 12500000, which divides back to 12.5 and is accepted. 0.1234567 scales to
  // 123457, which reads back as 0.123457, so that value takes the general path.
  const std::int64_t scaled = std::llround(magnitude * static_cast<double>(scale));
  // M / 10^6 reads back as `value` (the division is correctly rounded), and
  // no other decimal of six fraction digits does.
  if (static_cast<double>(scaled) / static_cast<double>(scale) != magnitude) return std::nullopt;
  char integerDigits[24];
  auto integerEnd = std::to_chars(integerDigits, integerDigits + sizeof integerDigits, scaled / scale).ptr;
  char fractionDigits[defaultMaximumFractionDigits];
  std::int64_t fraction = scaled % scale;
  std::size_t fractionCount = 0;
  if (fraction != 0) {
    fractionCount = defaultMaximumFractionDigits;
    // Filled from the last digit to keep leading zeros: for 0.05 the six digits are "050000",
    // which are then trimmed to "05".
    for (std::size_t i = fractionCount; i-- > 0; fraction /= 10) fractionDigits[i] = static_cast<char>('0' + fraction % 10);
    while (fractionDigits[fractionCount - 1] == '0') --fractionCount;
  }
  std::string out;
  const auto integerCount = static_cast<std::size_t>(integerEnd - integerDigits);
  out.reserve(1 + (integerCount + fractionCount) * (1 + style.groupSeparator.size()) + style.decimalSeparator.size());
  // Zero is written without a sign.
  if (std::signbit(value) && scaled != 0) out += '-';
  appendGroupedFromRight(out, std::string_view(integerDigits, integerCount), style.groupSize, style.groupSeparator);
  if (fractionCount > 0) {
    out += style.decimalSeparator;
    for (std::size_t i = 0; i < fractionCount; ++i) {
      if (style.groupSize > 0 && i > 0 && i % style.groupSize == 0) out += style.groupSeparator;
      out += fractionDigits[i];
    }
  }
  return out;
}

}  // namespace

// NaN and infinities get fixed texts first, because the digit code below handles finite values.
// The remaining steps split the plain digits at the point and put them back together with the
// style's separators.
std::string formatFloating(double value, const FloatingStyleFields& style) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-\u221E" : "\u221E";
  // The shortcut never rounds, so the rounding rule does not matter there; a precision or an
  // increment rules it out.
  if (!style.precision && !(style.roundingIncrement && *style.roundingIncrement > 0)) {
    if (auto text = formatShortFraction(value, style)) return std::move(*text);
  }
  std::string plain = plainDigits(value, style);
  bool negative = !plain.empty() && plain[0] == '-';
  std::string_view digits(plain);
  if (negative) digits.remove_prefix(1);
  std::size_t dot = digits.find('.');
  std::string_view integerDigits = digits.substr(0, dot);
  std::string_view fractionDigits = dot == std::string_view::npos ? std::string_view{} : digits.substr(dot + 1);

  const bool nonZeroFraction = fractionDigits.find_first_not_of('0') != std::string_view::npos;
  // The grouped integer digits read "0" exactly when the digits are "0".
  const bool showsZero = !nonZeroFraction && integerDigits == "0";
  std::string out;
  out.reserve(plain.size() * (1 + style.groupSeparator.size()) + style.decimalSeparator.size());
  // A negative value that rounds to zero loses its sign: under the nearest rules -0.0000001
  // arrives here as "-0." and leaves as "0".
  if (negative && !showsZero) out += '-';
  appendGroupedFromRight(out, integerDigits, style.groupSize, style.groupSeparator);
  // Without a precision a zero fraction is dropped and 2 reads "2"; with at least two fraction
  // digits asked for, it reads "2.00".
  if (nonZeroFraction || style.precision) {
    out += style.decimalSeparator;
    for (std::size_t i = 0; i < fractionDigits.size(); ++i) {
      // Fraction groups are counted from the point rightwards, unlike the integer part: 1234.56789
      // in threes gives "1,234.567,89".
      if (style.groupSize > 0 && i > 0 && i % style.groupSize == 0) out += style.groupSeparator;
      out += fractionDigits[i];
    }
  }
  return out;
}

namespace {
std::string decodeOneCharacter(platform::KeyedDecodingContainer<AnyCodingKey>& c, const char* key) {
  auto text = c.decode<std::string>(key);
  if (characterCount(text) != 1) {
    // The key is added to the container's path so the error points at the offending entry.
    auto path = c.codingPath();
    path.push_back(AnyCodingKey(key));
    throw platform::DecodingError::dataCorrupted({path, "Expected a single character"});
  }
  return text;
}
}  // namespace

// The key names must stay the same as those read in `decodeIntegerStyle`.
void encodeIntegerStyle(platform::Encoder& encoder, const IntegerStyleFields& style) {
  auto c = encoder.container<AnyCodingKey>();
  c.encode(style.groupSeparator, "groupSeparator");
  c.encode(style.groupSize, "groupSize");
  c.encode(style.radix, "radix");
}

IntegerStyleFields decodeIntegerStyle(platform::Decoder& decoder) {
  auto c = decoder.container<AnyCodingKey>();
  IntegerStyleFields style;
  style.groupSeparator = decodeOneCharacter(c, "groupSeparator");
  style.groupSize = c.decode<std::uint8_t>("groupSize");
  // Clamped on the way in, since encoded data may hold any 8-bit value.
  style.radix = clampedRadix(c.decode<std::uint8_t>("radix"));
  return style;
}

void encodeFloatingStyle(platform::Encoder& encoder, const FloatingStyleFields& style) {
  auto c = encoder.container<AnyCodingKey>();
  c.encode(style.decimalSeparator, "decimalSeparator");
  c.encode(style.groupSeparator, "groupSeparator");
  c.encode(style.groupSize, "groupSize");
  // Stored by name rather than by number, so reordering the enumeration leaves encoded styles
  // readable.
  c.encode(std::string(rawValue(style.roundingRule)), "roundingRule");
  c.encodeIfPresent(style.roundingIncrement, "roundingIncrement");
  c.encodeIfPresent(style.precision, "precision");
}

FloatingStyleFields decodeFloatingStyle(platform::Decoder& decoder) {
  auto c = decoder.container<AnyCodingKey>();
  FloatingStyleFields style;
  style.decimalSeparator = c.decode<std::string>("decimalSeparator");
  style.groupSeparator = decodeOneCharacter(c, "groupSeparator");
  style.groupSize = c.decode<std::uint8_t>("groupSize");
  auto rule = roundingRuleFromRaw(c.decode<std::string>("roundingRule"));
  // An unknown name is an error and not a silent fallback to some default rule.
  if (!rule) {
    auto path = c.codingPath();
    path.push_back(AnyCodingKey("roundingRule"));
    throw platform::DecodingError::dataCorrupted({path, "Unknown rounding rule"});
  }
  style.roundingRule = *rule;
  style.roundingIncrement = c.decodeIfPresent<double>("roundingIncrement");
  style.precision = c.decodeIfPresent<NumberFormatPrecision>("precision");
  return style;
}

// Order matters in this mix, so swapped values of group size and radix usually hash differently.
std::size_t hashFields(const IntegerStyleFields& style) {
  std::size_t seed = std::hash<std::string>{}(style.groupSeparator);
  seed = seed * 31 + style.groupSize;
  return seed * 31 + style.radix;
}

std::size_t hashFields(const FloatingStyleFields& style) {
  std::size_t seed = std::hash<std::string>{}(style.decimalSeparator);
  seed = seed * 31 + std::hash<std::string>{}(style.groupSeparator);
  seed = seed * 31 + style.groupSize;
  seed = seed * 31 + static_cast<std::size_t>(style.roundingRule);
  // Optional parts enter the hash just when present.
  if (style.roundingIncrement) seed = seed * 31 + std::hash<double>{}(*style.roundingIncrement);
  if (style.precision) {
    const auto& p = *style.precision;
    for (int v : {static_cast<int>(p.kind), p.minimumSignificantDigits, p.maximumSignificantDigits,
                  p.minimumIntegerLength, p.maximumIntegerLength.value_or(-1), p.minimumFractionLength,
                  p.maximumFractionLength}) {
      seed = seed * 31 + static_cast<std::size_t>(v);
    }
  }
  return seed;
}

}  // namespace detail

// ---------------------------------------------------------------- dates

std::string LogDateFormat::format(platform::Date date) const {
  LocalTime t = localTime(date);
  std::string out;  // the time of day alone fits without an allocation
  if (kind_ != Kind::time) out.reserve(32);
  auto appendTime = [&](char separator, int fractionDigits) {
    appendPadded(out, t.hour, 2);
    out += separator;
    appendPadded(out, t.minute, 2);
    out += separator;
    appendPadded(out, t.second, 2);
    if (fractionDigits > 0) {
      out += '.';
      appendFraction(out, t.fraction, fractionDigits);
    }
  };
  auto appendDate = [&](int yearWidth) {
    appendPadded(out, t.year, yearWidth);
    out += '-';
    appendPadded(out, t.month, 2);
    out += '-';
    appendPadded(out, t.day, 2);
  };
  switch (kind_) {
    case Kind::time:
      appendTime(':', 3);
      break;
    case Kind::dateTime:
      appendDate(1);
      out += ' ';
      appendTime(':', 3);
      out += ' ';
      appendOffset(out, t.offsetSeconds);
      break;
    case Kind::header:
      appendDate(4);
      out += ' ';
      appendTime(':', 4);
      out += ' ';
      appendOffset(out, t.offsetSeconds);
      break;
    case Kind::fileName:
      appendDate(1);
      out += ' ';
      appendTime('.', 0);
      appendOffset(out, t.offsetSeconds);
      break;
  }
  return out;
}

std::string DoubleFormatter::format(double value) const {
  static const auto formatter = icu::number::NumberFormatter::with()
                                    .grouping(UNUM_GROUPING_OFF)
                                    .precision(icu::number::Precision::minMaxFraction(0, 3))
                                    .integerWidth(icu::number::IntegerWidth::zeroFillTo(1))
                                    .roundingMode(UNUM_ROUND_HALFEVEN)
                                    .locale(icu::Locale("en", "US"));
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-\u221E" : "\u221E";
  UErrorCode status = U_ZERO_ERROR;
  std::string out;
  formatter.formatDouble(value, status).toString(status).toUTF8String(out);
  return out;
}

}  // namespace pelmora::Log
