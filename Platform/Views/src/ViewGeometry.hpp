#pragma once
// Rectangle helpers shared by views and layers.

#include <algorithm>

#include "Platform/Geometry/Geometry.hpp"
#include "Platform/Views/Autoresizing.hpp"

namespace platform::views {

inline bool containsPoint(const CGRect& rect, CGPoint p) {
  return p.x >= rect.minX() && p.x < rect.maxX() && p.y >= rect.minY() && p.y < rect.maxY();
}

/// The overlap of two rectangles; a zero rectangle when they do not overlap.
inline CGRect intersection(const CGRect& a, const CGRect& b) {
  CGFloat x0 = std::max(a.minX(), b.minX());
  CGFloat y0 = std::max(a.minY(), b.minY());
  CGFloat x1 = std::min(a.maxX(), b.maxX());
  CGFloat y1 = std::min(a.maxY(), b.maxY());
  if (x1 <= x0 || y1 <= y0) return CGRect::zero();
  return CGRect(x0, y0, x1 - x0, y1 - y0);
}

/// `frame` after its superview (superlayer) changed size from `oldSize` to
/// `newSize`, as `mask` asks: each axis's change is shared evenly among its
/// flexible parts. Sizes are not clamped, so growing back restores a frame.
inline CGRect autoresized(CGRect frame, AutoresizingMask mask, CGSize oldSize, CGSize newSize) {
  auto resizeAxis = [mask](CGFloat& position, CGFloat& length, CGFloat delta, AutoresizingMask minMargin,
                           AutoresizingMask size, AutoresizingMask maxMargin) {
    bool flexMin = contains(mask, minMargin);
    bool flexSize = contains(mask, size);
    int flexible = int(flexMin) + int(flexSize) + int(contains(mask, maxMargin));
    if (delta == 0 || flexible == 0) return;
    CGFloat share = delta / flexible;
    if (flexMin) position += share;
    if (flexSize) length += share;
  };
  resizeAxis(frame.origin.x, frame.size.width, newSize.width - oldSize.width, AutoresizingMask::minXMargin,
             AutoresizingMask::widthSizable, AutoresizingMask::maxXMargin);
  resizeAxis(frame.origin.y, frame.size.height, newSize.height - oldSize.height, AutoresizingMask::minYMargin,
             AutoresizingMask::heightSizable, AutoresizingMask::maxYMargin);
  return frame;
}

}  // namespace platform::views
