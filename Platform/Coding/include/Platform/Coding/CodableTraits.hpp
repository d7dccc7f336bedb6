#pragma once
// How values take part in coding.
//
// A type codes itself through `CodingTraits<T>`. By default that calls the
// type's own members:
//
//     void encode(platform::Encoder& encoder) const;
//     static T decode(platform::Decoder& decoder);
//
// A plain record or an enumeration described with Boost.Describe needs
// neither: it takes the coded form derived from its description
// (DescribedCoding.hpp).
//
// Specialise `CodingTraits<T>` (static `encode(const T&, Encoder&)` and
// `decode(Decoder&)`) for types you cannot change. A type
// that codes with a configuration has the members
// `encode(Encoder&, const C&) const` and `static T decode(Decoder&, const C&)`.
//
// Primitives (bool, texts, every integer width, float, double) are coded by
// the coders directly. Special types (dates, data and the extended kinds
// below) are offered to the coder first; a coder that does not take one
// directly lets the value code itself.

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace platform {

class Encoder;
class Decoder;
class Date;
class Data;
class URL;
class Locale;
class TimeZone;
class Calendar;
class CharacterSet;
class CFRunLoopTimer;
class CFNull;

template <class T>
struct CodingTraits {
  static void encode(const T& value, Encoder& encoder)
    requires requires { value.encode(encoder); }
  {
    value.encode(encoder);
  }
  static T decode(Decoder& decoder)
    requires requires {
      { T::decode(decoder) } -> std::convertible_to<T>;
    }
  {
    return T::decode(decoder);
  }
};

/// A type with a coded form of its own (through `CodingTraits`).
template <class T>
concept SelfEncodable = requires(const T& value, Encoder& encoder) { CodingTraits<T>::encode(value, encoder); };

template <class T>
concept SelfDecodable = requires(Decoder& decoder) {
  { CodingTraits<T>::decode(decoder) } -> std::convertible_to<T>;
};

template <class T, class C>
concept EncodableWithConfiguration = requires(const T& value, Encoder& encoder, const C& configuration) {
  value.encode(encoder, configuration);
};

template <class T, class C>
concept DecodableWithConfiguration = requires(Decoder& decoder, const C& configuration) {
  { T::decode(decoder, configuration) } -> std::convertible_to<T>;
};

/// The types a coder may take directly instead of letting them code
/// themselves. Which of them a coder takes is the coder's choice.
enum class SpecialCodingKind {
  none,
  date,
  data,
  url,
  locale,
  timeZone,
  calendar,
  characterSet,
  timer,
  null,
};

/// Maps a type to its special kind; each kind belongs to exactly one type.
/// The timer and null kinds are the property-list timer and null objects.
template <class T>
struct SpecialCodingType {
  static constexpr SpecialCodingKind kind = SpecialCodingKind::none;
};

#define PLATFORM_SPECIAL_CODING_TYPE(Type, Kind)                  \
  template <>                                                     \
  struct SpecialCodingType<Type> {                                \
    static constexpr SpecialCodingKind kind = SpecialCodingKind::Kind; \
  };
PLATFORM_SPECIAL_CODING_TYPE(Date, date)
PLATFORM_SPECIAL_CODING_TYPE(Data, data)
PLATFORM_SPECIAL_CODING_TYPE(URL, url)
PLATFORM_SPECIAL_CODING_TYPE(Locale, locale)
PLATFORM_SPECIAL_CODING_TYPE(TimeZone, timeZone)
PLATFORM_SPECIAL_CODING_TYPE(Calendar, calendar)
PLATFORM_SPECIAL_CODING_TYPE(CharacterSet, characterSet)
PLATFORM_SPECIAL_CODING_TYPE(std::shared_ptr<CFRunLoopTimer>, timer)
PLATFORM_SPECIAL_CODING_TYPE(std::shared_ptr<CFNull>, null)
#undef PLATFORM_SPECIAL_CODING_TYPE

template <class T>
inline constexpr SpecialCodingKind specialCodingKind = SpecialCodingType<std::remove_cvref_t<T>>::kind;

/// A special type a coder may take directly even when it has no coded form
/// of its own (a timer object, the null object, a character set).
template <class T>
concept SpecialCodable = specialCodingKind<T> != SpecialCodingKind::none;

/// What coders accept: a type with a coded form of its own, or a special
/// type (which a coder may take directly; if it does not, coding fails).
template <class T>
concept Encodable = SelfEncodable<T> || SpecialCodable<T>;

template <class T>
concept Decodable = SelfDecodable<T> || SpecialCodable<T>;

/// The coded forms of the special types that have one, for coders that do
/// not take them directly. Declared here, beside their kinds, so that every
/// use sees the same choice.
///  - `Date`: one double, the seconds since the reference date;
///  - `Data`: an unkeyed container of its bytes (unsigned 8-bit numbers);
///  - `URL`: a keyed container, "relative" (its text);
///  - `Locale`, `TimeZone`: a keyed container, "identifier";
///  - `Calendar`: a keyed container, "identifier" (its name, "gregorian"),
///    "locale", "timeZone", "firstWeekday", "minimumDaysInFirstWeek".
/// Character sets, timer objects and the null object have none: a coder
/// takes them directly or fails.
#define PLATFORM_SPECIAL_CODING_TRAITS(Type)        \
  template <>                                       \
  struct CodingTraits<Type> {                       \
    static void encode(const Type& value, Encoder& encoder); \
    static Type decode(Decoder& decoder);           \
  };
PLATFORM_SPECIAL_CODING_TRAITS(Date)
PLATFORM_SPECIAL_CODING_TRAITS(Data)
PLATFORM_SPECIAL_CODING_TRAITS(URL)
PLATFORM_SPECIAL_CODING_TRAITS(Locale)
PLATFORM_SPECIAL_CODING_TRAITS(TimeZone)
PLATFORM_SPECIAL_CODING_TRAITS(Calendar)
#undef PLATFORM_SPECIAL_CODING_TRAITS

namespace detail {

/// `coder.codingPath()`, looked up when `Dependent` is known (the coders
/// are declared after the code that calls this).
template <class Dependent, class Coder>
auto codingPathOf(Coder& coder) {
  return coder.codingPath();
}

template <class T>
struct PrimitiveFor {
  using type = void;
};
template <>
struct PrimitiveFor<bool> {
  using type = bool;
};
template <>
struct PrimitiveFor<float> {
  using type = float;
};
template <>
struct PrimitiveFor<double> {
  using type = double;
};
template <>
struct PrimitiveFor<std::string> {
  using type = std::string;
};

template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
           !std::is_same_v<T, wchar_t> && !std::is_same_v<T, char8_t> && !std::is_same_v<T, char16_t> &&
           !std::is_same_v<T, char32_t> && sizeof(T) <= 8)
struct PrimitiveFor<T> {
  using type = std::conditional_t<
      std::is_signed_v<T>,
      std::conditional_t<sizeof(T) == 1, std::int8_t,
                         std::conditional_t<sizeof(T) == 2, std::int16_t,
                                            std::conditional_t<sizeof(T) == 4, std::int32_t, std::int64_t>>>,
      std::conditional_t<sizeof(T) == 1, std::uint8_t,
                         std::conditional_t<sizeof(T) == 2, std::uint16_t,
                                            std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>>;
};

}  // namespace detail

/// The primitive a C++ type is coded as (`long long` as the 64-bit integer,
/// and so on), or void when the type is no primitive.
template <class T>
using CodingPrimitive = typename detail::PrimitiveFor<std::remove_cvref_t<T>>::type;

template <class T>
concept PrimitiveCodable = !std::is_void_v<CodingPrimitive<T>>;

/// Texts that encode as a string primitive without being `std::string`.
template <class T>
concept TextLike = !PrimitiveCodable<T> && std::is_convertible_v<const T&, std::string_view>;

}  // namespace platform
