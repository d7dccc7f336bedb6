#pragma once
// A two-dimensional affine transform, as layers carry it: a point (x, y)
// maps to (a x + c y + tx, b x + d y + ty).

#include "Platform/Geometry/Geometry.hpp"

namespace platform {

struct CGAffineTransform {
  CGFloat a = 1;
  CGFloat b = 0;
  CGFloat c = 0;
  CGFloat d = 1;
  CGFloat tx = 0;
  CGFloat ty = 0;

  static constexpr CGAffineTransform identity() { return {}; }
  static constexpr CGAffineTransform makeTranslation(CGFloat x, CGFloat y) { return {1, 0, 0, 1, x, y}; }
  static constexpr CGAffineTransform makeScale(CGFloat sx, CGFloat sy) { return {sx, 0, 0, sy, 0, 0}; }
  /// A rotation by `angle` radians (counter-clockwise in a y-up space).
  static CGAffineTransform makeRotation(CGFloat angle) {
    return {std::cos(angle), std::sin(angle), -std::sin(angle), std::cos(angle), 0, 0};
  }

  bool isIdentity() const { return *this == identity(); }
  /// This transform followed by `other`.
  constexpr CGAffineTransform concatenating(const CGAffineTransform& other) const {
    return {a * other.a + b * other.c,          a * other.b + b * other.d,
            c * other.a + d * other.c,          c * other.b + d * other.d,
            tx * other.a + ty * other.c + other.tx, tx * other.b + ty * other.d + other.ty};
  }
  constexpr CGPoint apply(CGPoint p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
  /// The smallest rectangle holding the four transformed corners of `r`.
  CGRect apply(const CGRect& r) const;

  friend constexpr bool operator==(const CGAffineTransform&, const CGAffineTransform&) = default;
};

}  // namespace platform
