#pragma once
// The coding framework in one include: encoders and decoders with their
// containers, coding keys and paths, user info, the coding errors, and the
// coded forms of dates, data, URLs, locales, time zones, calendars and the
// standard containers.
//
// A type becomes codable with two members (or a `CodingTraits` specialisation):
//
//     struct Point {
//       enum class Keys { x, y };
//       friend std::span<const platform::CodingKeyEntry<Keys>> codingKeyTable(Keys) {
//         static constexpr platform::CodingKeyEntry<Keys> keys[] = {{Keys::x, "x"}, {Keys::y, "y"}};
//         return keys;
//       }
//       double x = 0, y = 0;
//       void encode(platform::Encoder& encoder) const {
//         auto c = encoder.container<Keys>();
//         c.encode(x, Keys::x);
//         c.encode(y, Keys::y);
//       }
//       static Point decode(platform::Decoder& decoder) {
//         auto c = decoder.container<Keys>();
//         return {c.decode<double>(Keys::x), c.decode<double>(Keys::y)};
//       }
//     };
//
// or keyed by plain texts through `AnyCodingKey`:
// `encoder.container<platform::AnyCodingKey>().encode(x, "x")`.
//
// A plain record or an enumeration with raw text needs neither: described
// with Boost.Describe, it takes the coded form derived from its description
// (DescribedCoding.hpp):
//
//     struct Point { double x = 0, y = 0; };
//     BOOST_DESCRIBE_STRUCT(Point, (), (x, y))
//
// A coder implements `Encoder` / `Decoder` and the container interfaces
// (`KeyedEncodingContainerProtocol`, `UnkeyedEncodingContainer`,
// `SingleValueEncodingContainer` and their decoding counterparts; one class
// may implement several). Primitives arrive at their own overloads; every
// other value arrives as an `EncodableValue` (to encode) or a `DecodeTarget`
// (to fill): the coder takes a special value itself (`special()`, `as<T>()`,
// `set(value)`) or hands the value a nested encoder or decoder
// (`value.encode(encoder)`, `target.decode(decoder)`). `CodingPathLink`
// keeps paths as shared chains that are spelled out only when asked for.

#include "Platform/Coding/CodableTraits.hpp"
#include "Platform/Coding/CodingError.hpp"
#include "Platform/Coding/CodingKey.hpp"
#include "Platform/Coding/CodingUserInfo.hpp"
#include "Platform/Coding/Decoder.hpp"
#include "Platform/Coding/DescribedCoding.hpp"
#include "Platform/Coding/Encoder.hpp"
#include "Platform/Coding/StandardCoding.hpp"
#include "Platform/Coding/TypeName.hpp"
#include "Platform/Values/Data.hpp"
#include "Platform/Values/Date.hpp"
