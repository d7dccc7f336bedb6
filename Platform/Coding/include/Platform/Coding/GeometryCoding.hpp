#pragma once
// The standard coded forms of points, sizes and rectangles: a point is the
// unkeyed pair [x, y], a size [width, height], a rectangle the pair of its
// origin and its size, [[x, y], [width, height]]. Each number is a double.

#include "Platform/Coding/Decoder.hpp"
#include "Platform/Coding/Encoder.hpp"
#include "Platform/Geometry/Geometry.hpp"

namespace platform {

namespace detail {

inline void encodePair(Encoder& encoder, double first, double second) {
  auto container = encoder.unkeyedContainer();
  container->encode(first);
  container->encode(second);
}

template <class Pair>
Pair decodePair(Decoder& decoder) {
  auto container = decoder.unkeyedContainer();
  const double first = container->template decode<double>();
  const double second = container->template decode<double>();
  return Pair{first, second};
}

}  // namespace detail

template <>
struct CodingTraits<CGPoint> {
  static void encode(const CGPoint& value, Encoder& encoder) { detail::encodePair(encoder, value.x, value.y); }
  static CGPoint decode(Decoder& decoder) { return detail::decodePair<CGPoint>(decoder); }
};

template <>
struct CodingTraits<CGSize> {
  static void encode(const CGSize& value, Encoder& encoder) {
    detail::encodePair(encoder, value.width, value.height);
  }
  static CGSize decode(Decoder& decoder) { return detail::decodePair<CGSize>(decoder); }
};

template <>
struct CodingTraits<CGRect> {
  static void encode(const CGRect& value, Encoder& encoder) {
    auto container = encoder.unkeyedContainer();
    container->encode(value.origin);
    container->encode(value.size);
  }
  static CGRect decode(Decoder& decoder) {
    auto container = decoder.unkeyedContainer();
    const auto origin = container->template decode<CGPoint>();
    const auto size = container->template decode<CGSize>();
    return CGRect(origin, size);
  }
};

}  // namespace platform
