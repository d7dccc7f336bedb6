#pragma once
// The scalar kinds of the object model: null, boolean, number, string, date
// and data. None of them changes after it is made.

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "Platform/CoreFoundation/CFType.hpp"
#include "Platform/Values/Data.hpp"
#include "Platform/Values/Date.hpp"

namespace platform {

// ---------------------------------------------------------------- null

/// The null object: one shared instance stands for an absent value inside
/// collections and coders.
class CFNull final : public CFType {
 public:
  static constexpr CFTypeID kTypeID = cf_type_id::null;
  CFTypeID typeID() const override { return kTypeID; }
  std::string description() const override { return "<null>"; }

  CFNull(const CFNull&) = delete;

 private:
  CFNull() = default;
  friend const std::shared_ptr<CFNull>& kCFNull();
};
using CFNullRef = std::shared_ptr<CFNull>;

/// The one null object.
const CFNullRef& kCFNull();
constexpr CFTypeID CFNullGetTypeID() { return CFNull::kTypeID; }

// ---------------------------------------------------------------- boolean

/// A boolean: exactly two shared instances exist. A boolean is not a number
/// (its type identifier differs); readers that accept both make it 1 or 0.
class CFBoolean final : public CFType {
 public:
  static constexpr CFTypeID kTypeID = cf_type_id::boolean;
  CFTypeID typeID() const override { return kTypeID; }
  std::string description() const override { return value_ ? "true" : "false"; }

  bool value() const { return value_; }
  /// The shared instance for `value`.
  static const std::shared_ptr<CFBoolean>& get(bool value);

  CFBoolean(const CFBoolean&) = delete;

 private:
  explicit CFBoolean(bool value) : value_(value) {}
  bool value_;
};
using CFBooleanRef = std::shared_ptr<CFBoolean>;

inline const CFBooleanRef& kCFBooleanTrue() { return CFBoolean::get(true); }
inline const CFBooleanRef& kCFBooleanFalse() { return CFBoolean::get(false); }
constexpr CFTypeID CFBooleanGetTypeID() { return CFBoolean::kTypeID; }

// ---------------------------------------------------------------- number

/// How a number was made.
enum class CFNumberType { sInt8, sInt16, sInt32, sInt64, uInt8, uInt16, uInt32, uInt64, float32, float64 };

class CFNumber;
using CFNumberRef = std::shared_ptr<CFNumber>;

/// A number that keeps the width and signedness (or floating-point kind) it
/// was made with. Every accessor answers for every number, converting without
/// a range check:
/// - integer to integer: the low bits of the two's-complement value (300 read
///   as 8 bits is 44, -1 read as unsigned 64 bits is the largest value);
/// - integer to floating point: the nearest representable value;
/// - floating point to integer: toward zero, saturating at the target's
///   limits, NaN reads as 0 (so no read is ever undefined behaviour);
/// - double to float: the nearest float, beyond the float range +/-infinity.
/// Equality compares mathematical values, whatever the kinds (1 == 1.0,
/// int8 -1 != uint64 max).
class CFNumber final : public CFType {
 public:
  static constexpr CFTypeID kTypeID = cf_type_id::number;
  CFTypeID typeID() const override { return kTypeID; }
  bool isEqual(const CFType& other) const override;
  std::size_t hash() const override;
  std::string description() const override;

  /// A number of the kind that matches `T` (its width and signedness, or
  /// float / double). `bool` is not a number: use `CFBoolean`.
  template <class T>
    requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
  static CFNumberRef create(T value);

  /// The number itself, a boolean made into the integer 1 or 0 (a new 64-bit
  /// signed number), or empty for any other object.
  static CFNumberRef fromNumberOrBoolean(const CFTypeRef& object);

  CFNumberType type() const { return type_; }
  bool isFloatType() const { return type_ == CFNumberType::float32 || type_ == CFNumberType::float64; }

  std::int8_t charValue() const { return value<std::int8_t>(); }
  std::int16_t shortValue() const { return value<std::int16_t>(); }
  std::int32_t intValue() const { return value<std::int32_t>(); }
  std::int64_t longLongValue() const { return value<std::int64_t>(); }
  std::int64_t integerValue() const { return value<std::int64_t>(); }
  std::uint8_t unsignedCharValue() const { return value<std::uint8_t>(); }
  std::uint16_t unsignedShortValue() const { return value<std::uint16_t>(); }
  std::uint32_t unsignedIntValue() const { return value<std::uint32_t>(); }
  std::uint64_t unsignedLongLongValue() const { return value<std::uint64_t>(); }
  std::uint64_t unsignedIntegerValue() const { return value<std::uint64_t>(); }
  float floatValue() const { return value<float>(); }
  double doubleValue() const { return value<double>(); }
  /// Non-zero is true (NaN included).
  bool boolValue() const;

  /// The value read as `T` by the rules above.
  template <class T>
    requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
  T value() const;

  /// Prefer `create`; public for `std::make_shared`.
  struct Storage {
    CFNumberType type;
    std::int64_t i = 0;   // signed kinds
    std::uint64_t u = 0;  // unsigned kinds
    double d = 0;         // float kinds (a float is stored exactly as double)
  };
  explicit CFNumber(Storage s) : type_(s.type), i_(s.i), u_(s.u), d_(s.d) {}

 private:
  bool isSignedType() const {
    return type_ == CFNumberType::sInt8 || type_ == CFNumberType::sInt16 || type_ == CFNumberType::sInt32 ||
           type_ == CFNumberType::sInt64;
  }
  static std::int64_t saturate(double d, std::int64_t min, std::int64_t max);
  static std::uint64_t saturateUnsigned(double d, std::uint64_t max);
  static float narrowToFloat(double d);

  CFNumberType type_;
  std::int64_t i_;
  std::uint64_t u_;
  double d_;
};

constexpr CFTypeID CFNumberGetTypeID() { return CFNumber::kTypeID; }

template <class T>
  requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
CFNumberRef CFNumber::create(T value) {
  Storage s{};
  if constexpr (std::is_floating_point_v<T>) {
    static_assert(sizeof(T) <= sizeof(double), "long double is not a number kind");
    s.type = sizeof(T) == sizeof(float) ? CFNumberType::float32 : CFNumberType::float64;
    s.d = static_cast<double>(value);
  } else if constexpr (std::is_signed_v<T>) {
    s.type = sizeof(T) == 1   ? CFNumberType::sInt8
             : sizeof(T) == 2 ? CFNumberType::sInt16
             : sizeof(T) == 4 ? CFNumberType::sInt32
                              : CFNumberType::sInt64;
    s.i = static_cast<std::int64_t>(value);
  } else {
    s.type = sizeof(T) == 1   ? CFNumberType::uInt8
             : sizeof(T) == 2 ? CFNumberType::uInt16
             : sizeof(T) == 4 ? CFNumberType::uInt32
                              : CFNumberType::uInt64;
    s.u = static_cast<std::uint64_t>(value);
  }
  return std::make_shared<CFNumber>(s);
}

template <class T>
  requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
T CFNumber::value() const {
  if constexpr (std::is_floating_point_v<T>) {
    double wide = isFloatType() ? d_ : isSignedType() ? static_cast<double>(i_) : static_cast<double>(u_);
    if constexpr (std::is_same_v<T, float>) {
      return narrowToFloat(wide);
    } else {
      return static_cast<T>(wide);
    }
  } else if (isFloatType()) {
    if constexpr (std::is_signed_v<T>) {
      return static_cast<T>(
          saturate(d_, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
    } else {
      return static_cast<T>(saturateUnsigned(d_, std::numeric_limits<T>::max()));
    }
  } else {
    // Integer to integer keeps the low bits (well defined since C++20).
    return isSignedType() ? static_cast<T>(i_) : static_cast<T>(u_);
  }
}

// ---------------------------------------------------------------- string

/// A text, stored as UTF-8. Equality compares the code units exactly (no
/// Unicode normalisation).
class CFString final : public CFType {
 public:
  static constexpr CFTypeID kTypeID = cf_type_id::string;
  CFTypeID typeID() const override { return kTypeID; }
  bool isEqual(const CFType& other) const override;
  /// Equals `std::hash<std::string_view>` of the text, so dictionaries can
  /// look string keys up without making an object.
  std::size_t hash() const override;
  std::string description() const override { return text_; }

  static std::shared_ptr<CFString> create(std::string text);
  static std::shared_ptr<CFString> create(std::string_view text) { return create(std::string(text)); }
  static std::shared_ptr<CFString> create(const char* text) { return create(std::string(text)); }

  const std::string& string() const { return text_; }
  std::string_view view() const { return text_; }

  explicit CFString(std::string text) : text_(std::move(text)) {}

 private:
  std::string text_;
};
using CFStringRef = std::shared_ptr<CFString>;
constexpr CFTypeID CFStringGetTypeID() { return CFString::kTypeID; }

// ---------------------------------------------------------------- date

/// An instant: seconds since 2001-01-01 00:00:00 UTC.
class CFDate final : public CFType {
 public:
  static constexpr CFTypeID kTypeID = cf_type_id::date;
  CFTypeID typeID() const override { return kTypeID; }
  bool isEqual(const CFType& other) const override;
  std::size_t hash() const override;
  /// "2001-01-01 00:00:00 +0000" (UTC, whole seconds).
  std::string description() const override;

  static std::shared_ptr<CFDate> create(Date date) { return std::make_shared<CFDate>(date); }

  Date date() const { return date_; }
  double absoluteTime() const { return date_.timeIntervalSinceReferenceDate(); }

  explicit CFDate(Date date) : date_(date) {}

 private:
  Date date_;
};
using CFDateRef = std::shared_ptr<CFDate>;
constexpr CFTypeID CFDateGetTypeID() { return CFDate::kTypeID; }

// ---------------------------------------------------------------- data

/// A byte buffer.
class CFData final : public CFType {
 public:
  static constexpr CFTypeID kTypeID = cf_type_id::data;
  CFTypeID typeID() const override { return kTypeID; }
  bool isEqual(const CFType& other) const override;
  std::size_t hash() const override;
  /// "<0a1b2c>": the bytes in hexadecimal.
  std::string description() const override;

  static std::shared_ptr<CFData> create(Data data) { return std::make_shared<CFData>(std::move(data)); }

  const Data& data() const { return data_; }

  explicit CFData(Data data) : data_(std::move(data)) {}

 private:
  Data data_;
};
using CFDataRef = std::shared_ptr<CFData>;
constexpr CFTypeID CFDataGetTypeID() { return CFData::kTypeID; }

}  // namespace platform
