#pragma once
// How values take part in coding.
//
// A type codes itself through `CodingTraits<T>`. By default that calls the
// type's own members:
//
//     void encode(platform::Encoder& encoder) const;
//     static T decode(platform::Decoder& decoder);
//
// Specialise `CodingTraits<T>` (static `encode(const T&, Encoder&)` and
// `decode(Decoder&)`) for enumerations and types you cannot change. A type
// that codes with a configuration has the members
// `encode(Encoder&, const C&) const` and `static T decode(Decoder&, const C&)`.
//
// Primitives (bool, texts, every integer width, float, double) are coded by
// the coders directly. Special types (dates, data and the extended kinds
// below) are offered to the coder first; a coder that does not take one
// directly lets the value code itself.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace platform {

class Encoder;
class Decoder;
class Date;
class Data;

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

template <class T>
concept Encodable = requires(const T& value, Encoder& encoder) { CodingTraits<T>::encode(value, encoder); };

template <class T>
concept Decodable = requires(Decoder& decoder) {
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

/// Maps a type to its special kind. Each kind belongs to exactly one type;
/// the extended kinds are declared next to the types they name.
template <class T>
struct SpecialCodingType {
  static constexpr SpecialCodingKind kind = SpecialCodingKind::none;
};
template <>
struct SpecialCodingType<Date> {
  static constexpr SpecialCodingKind kind = SpecialCodingKind::date;
};
template <>
struct SpecialCodingType<Data> {
  static constexpr SpecialCodingKind kind = SpecialCodingKind::data;
};

template <class T>
inline constexpr SpecialCodingKind specialCodingKind = SpecialCodingType<std::remove_cvref_t<T>>::kind;

namespace detail {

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
