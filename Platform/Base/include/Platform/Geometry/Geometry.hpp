#pragma once
// Points, sizes, rectangles and edge insets in a floating-point coordinate
// space, as window and view code passes them around. Plain values; no
// coordinate system is implied.

#include <cmath>
#include <cstddef>
#include <functional>

namespace platform {

using CGFloat = double;

struct CGPoint {
  CGFloat x = 0;
  CGFloat y = 0;

  static constexpr CGPoint zero() { return {}; }
  friend constexpr bool operator==(const CGPoint&, const CGPoint&) = default;
};

struct CGSize {
  CGFloat width = 0;
  CGFloat height = 0;

  static constexpr CGSize zero() { return {}; }
  friend constexpr bool operator==(const CGSize&, const CGSize&) = default;
};

/// A rectangle as stored: an origin and a size whose width or height may be
/// negative. The measuring functions work on the standardised rectangle.
struct CGRect {
  CGPoint origin;
  CGSize size;

  constexpr CGRect() = default;
  constexpr CGRect(CGPoint origin, CGSize size) : origin(origin), size(size) {}
  constexpr CGRect(CGFloat x, CGFloat y, CGFloat width, CGFloat height)
      : origin{x, y}, size{width, height} {}

  static constexpr CGRect zero() { return {}; }

  /// The same rectangle with a non-negative width and height.
  CGRect standardized() const {
    CGRect r = *this;
    if (r.size.width < 0) {
      r.origin.x += r.size.width;
      r.size.width = -r.size.width;
    }
    if (r.size.height < 0) {
      r.origin.y += r.size.height;
      r.size.height = -r.size.height;
    }
    return r;
  }
  CGFloat width() const { return std::fabs(size.width); }
  CGFloat height() const { return std::fabs(size.height); }
  CGFloat minX() const { return standardized().origin.x; }
  CGFloat minY() const { return standardized().origin.y; }
  CGFloat maxX() const { return minX() + width(); }
  CGFloat maxY() const { return minY() + height(); }
  bool isEmpty() const { return size.width == 0 || size.height == 0; }

  friend constexpr bool operator==(const CGRect&, const CGRect&) = default;
};

/// Distances inward from each edge of a rectangle.
struct NSEdgeInsets {
  CGFloat top = 0;
  CGFloat left = 0;
  CGFloat bottom = 0;
  CGFloat right = 0;

  friend constexpr bool operator==(const NSEdgeInsets&, const NSEdgeInsets&) = default;
};

namespace detail {
inline std::size_t combineHash(std::size_t seed, double value) {
  return seed ^ (std::hash<double>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}
}  // namespace detail

}  // namespace platform

template <>
struct std::hash<platform::CGPoint> {
  std::size_t operator()(const platform::CGPoint& p) const noexcept {
    return platform::detail::combineHash(platform::detail::combineHash(0, p.x), p.y);
  }
};
template <>
struct std::hash<platform::CGSize> {
  std::size_t operator()(const platform::CGSize& s) const noexcept {
    return platform::detail::combineHash(platform::detail::combineHash(0, s.width), s.height);
  }
};
template <>
struct std::hash<platform::CGRect> {
  std::size_t operator()(const platform::CGRect& r) const noexcept {
    std::size_t seed = std::hash<platform::CGPoint>{}(r.origin);
    seed = platform::detail::combineHash(seed, r.size.width);
    return platform::detail::combineHash(seed, r.size.height);
  }
};
template <>
struct std::hash<platform::NSEdgeInsets> {
  std::size_t operator()(const platform::NSEdgeInsets& e) const noexcept {
    std::size_t seed = 0;
    for (double v : {e.top, e.left, e.bottom, e.right}) seed = platform::detail::combineHash(seed, v);
    return seed;
  }
};
