/*
 * Implements the value objects: null, booleans, numbers, strings, dates and data. Numbers of
 * different kinds are first reduced to one exact value, from which both equality and hash are
 * taken, so that the two agree. Conversions to narrower number types clamp to the target range
 * instead of making an out-of-range cast. Dates are printed as UTC calendar text computed here,
 * without a time zone library.
 */
#include "Platform/CoreFoundation/CFValues.hpp"

#include "Platform/HashCombine.hpp"
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {

// The exact value of a number: an integer when it has one (floating-point
// values that are whole and within 64-bit range count as integers), else the
// double itself.
struct ExactValue {
  // When set, `integer` decides and `real` is not compared. 128 bits hold the full signed and
  // unsigned 64-bit ranges in one type.
  bool isInteger;
  __int128 integer;
  double real;
};

}  // namespace

// ---------------------------------------------------------------- null, boolean

const CFNullRef& kCFNull() {
  // One shared object, allocated on first use and not destroyed, so it can still be used during
  // exit. The two booleans work the same way.
  static const CFNullRef* instance = new CFNullRef(new CFNull());
  return *instance;
}

const CFBooleanRef& CFBoolean::get(bool value) {
  static const CFBooleanRef* yes = new CFBooleanRef(new CFBoolean(true));
  static const CFBooleanRef* no = new CFBooleanRef(new CFBoolean(false));
  return value ? *yes : *no;
}

// ---------------------------------------------------------------- number

namespace {

ExactValue exactValue(CFNumberType type, std::int64_t i, std::uint64_t u, double d) {
  switch (type) {
    case CFNumberType::sInt8:
    case CFNumberType::sInt16:
    case CFNumberType::sInt32:
    case CFNumberType::sInt64:
      return {true, i, 0};
    case CFNumberType::uInt8:
    case CFNumberType::uInt16:
    case CFNumberType::uInt32:
    case CFNumberType::uInt64:
      return {true, static_cast<__int128>(u), 0};
    case CFNumberType::float32:
    case CFNumberType::float64:
      break;
  }
  // 2^64 and -2^63 bound the values every integer kind can hold.
  if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 && d < 18446744073709551616.0) {
    // A whole double joins the integers, so 1.0 equals integer 1 and -0.0 equals 0. The range test
    // must come first, as the cast is defined only for values that fit.
    return {true, static_cast<__int128>(d), d};
  }
  return {false, 0, d};
}

}  // namespace

CFNumberRef CFNumber::fromNumberOrBoolean(const CFTypeRef& object) {
  if (auto number = cfCast<CFNumber>(object)) return number;
  // True becomes the number 1 and false 0; an object of another type gives null.
  if (auto boolean = cfCast<CFBoolean>(object)) return create<std::int64_t>(boolean->value() ? 1 : 0);
  return nullptr;
}

bool CFNumber::isEqual(const CFType& other) const {
  const auto& o = static_cast<const CFNumber&>(other);
  auto a = exactValue(type_, i_, u_, d_);
  auto b = exactValue(o.type_, o.i_, o.u_, o.d_);
  // An integer and a fraction, infinity or NaN can never be equal. Integers are compared exactly,
  // so 2^53 + 1 stays different from the double 2^53.
  if (a.isInteger != b.isInteger) return false;
  if (a.isInteger) return a.integer == b.integer;
  if (std::isnan(a.real) && std::isnan(b.real)) return true;  // keeps equality reflexive
  return a.real == b.real;
}

std::size_t CFNumber::hash() const {
  auto v = exactValue(type_, i_, u_, d_);
  if (v.isInteger) {
    auto bits = static_cast<unsigned __int128>(v.integer);
    // The upper half takes part because -1 and 2^64 - 1 share the same lower 64 bits.
    return hashCombine(std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(bits)),
               static_cast<std::size_t>(static_cast<std::uint64_t>(bits >> 64)));
  }
  // All NaNs compare equal here, so they need one common hash whatever their bits.
  if (std::isnan(v.real)) return 0x7ff8;
  return std::hash<double>{}(v.real);
}

std::string CFNumber::description() const {
  char buffer[64];
  std::to_chars_result result{};
  switch (type_) {
    case CFNumberType::float32:
      // Printed as a float, to_chars finds the shortest text that reads back as the same float:
      // 0.1f gives 0.1, where its double value would show many more digits.
      result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(d_));
      break;
    case CFNumberType::float64:
      result = std::to_chars(buffer, buffer + sizeof buffer, d_);
      break;
    default:
      if (isSignedType()) {
        result = std::to_chars(buffer, buffer + sizeof buffer, i_);
      } else {
        result = std::to_chars(buffer, buffer + sizeof buffer, u_);
      }
  }
  return std::string(buffer, result.ptr);
}

bool CFNumber::boolValue() const {
  // NaN differs from 0 and therefore counts as true.
  if (isFloatType()) return d_ != 0;
  return isSignedType() ? i_ != 0 : u_ != 0;
}

std::int64_t CFNumber::saturate(double d, std::int64_t min, std::int64_t max) {
  if (std::isnan(d)) return 0;
  // min is -2^k and max + 1 is 2^k: both exact as doubles.
  double lower = static_cast<double>(min);
  // The bound comes from `min` because the largest 64-bit integer has no exact double. For -128 to
  // 127 it is 128: 127.9 truncates to 127, 128 clamps to 127, and -3.7 gives -3. NaN gives 0.
  double upper = -lower;
  if (d <= lower) return min;
  if (d >= upper) return max;
  return static_cast<std::int64_t>(d);
}

std::uint64_t CFNumber::saturateUnsigned(double d, std::uint64_t max) {
  if (std::isnan(d) || d <= 0) return 0;
  // max + 1 is 2^k, exact as a double.
  double upper = static_cast<double>(max / 2 + 1) * 2.0;
  // For a `max` of 255 the bound is (127 + 1) * 2 = 256, so 255.9 still truncates to 255. Halving
  // first avoids max + 1 wrapping to 0 for 64 bits.
  if (d >= upper) return max;
  return static_cast<std::uint64_t>(d);
}

float CFNumber::narrowToFloat(double d) {
  constexpr double largest = std::numeric_limits<float>::max();
  if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
  if (d > largest || d < -largest) {
    // Beyond half a unit above the largest float, rounding gives infinity.
    constexpr double overflow = 0x1.ffffffp127;
    // Values just above the largest float round back to it; from the halfway point on they become
    // infinity. Infinite input ends here as well and keeps its sign.
    float limit = std::fabs(d) >= overflow ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::max();
    return d > 0 ? limit : -limit;
  }
  return static_cast<float>(d);
}

// ---------------------------------------------------------------- string

bool CFString::isEqual(const CFType& other) const { return text_ == static_cast<const CFString&>(other).text_; }

// Must agree with the hash the dictionary index uses for plain text, or lookups by text would miss
// string keys.
std::size_t CFString::hash() const { return std::hash<std::string_view>{}(text_); }

std::shared_ptr<CFString> CFString::create(std::string text) { return std::make_shared<CFString>(std::move(text)); }

// ---------------------------------------------------------------- date

bool CFDate::isEqual(const CFType& other) const { return date_ == static_cast<const CFDate&>(other).date_; }

std::size_t CFDate::hash() const { return std::hash<Date>{}(date_); }

std::string CFDate::description() const {
  // Rounds down, so half a second before 1970 becomes -1 and not 0.
  double seconds = std::floor(date_.timeIntervalSince1970());
  // Beyond a few hundred million years the calendar text means nothing.
  if (!std::isfinite(seconds) || std::fabs(seconds) > 1e16) {
    // Such values print as seconds since the reference date. The limit also keeps the integer cast
    // below in range.
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, date_.timeIntervalSinceReferenceDate());
    return std::string(buffer, result.ptr) + " s";
  }
  auto total = static_cast<std::int64_t>(seconds);
  std::int64_t days = total / 86400;
  std::int64_t rest = total % 86400;
  // Division truncates toward zero, so times before 1970 leave a negative rest. For -1, days 0 and
  // rest -1 become -1 and 86399, which prints 1969-12-31 23:59:59.
  if (rest < 0) {
    rest += 86400;
    days -= 1;
  }
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  std::int64_t z = days + 719468;
  // Eras are 400-year cycles of 146097 days, counted from 1 March of year 0; the adjustment makes
  // negative days round down. Starting years in March puts the leap day last.
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  // Months count from March as 0. Day 0 gives day-of-year 306 and `mp` 10, hence 1 January.
  std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the year begun the previous March, so day 0 turns 1969 into
  // 1970.
  if (m <= 2) y += 1;
  char buffer[80];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld +0000", static_cast<long long>(y),
                static_cast<long long>(m), static_cast<long long>(d), static_cast<long long>(rest / 3600),
                static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
  return buffer;
}

// ---------------------------------------------------------------- data

bool CFData::isEqual(const CFType& other) const { return data_ == static_cast<const CFData&>(other).data_; }

std::size_t CFData::hash() const { return std::hash<Data>{}(data_); }

std::string CFData::description() const { return "<" + data_.hexEncodedString() + ">"; }

}  // namespace platform
