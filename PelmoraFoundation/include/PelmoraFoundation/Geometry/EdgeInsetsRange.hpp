#pragma once
// Edge insets and location-and-length ranges.

#include <initializer_list>
#include <source_location>

#include "PelmoraFoundation/Geometry/CGPointSize.hpp"
#include "Platform/CoreFoundation/CFRange.hpp"
#include "Platform/Geometry/Geometry.hpp"
#include "Platform/Geometry/Range.hpp"

namespace pelmora::NSEdgeInsets {

/// All four edges `value`.
template <geometry::Number T>
platform::NSEdgeInsets fromValue(T value) {
  const auto v = static_cast<platform::CGFloat>(value);
  return {v, v, v, v};
}
/// Top and bottom `vertical`, left and right `horizontal`.
platform::NSEdgeInsets fromHorizontalVertical(platform::CGFloat horizontal, platform::CGFloat vertical);
platform::NSEdgeInsets zero();

}  // namespace pelmora::NSEdgeInsets

namespace pelmora::CFRange {

/// Exactly two integers, location and length; any other count is a
/// programming error.
platform::CFRange fromList(std::initializer_list<platform::CFIndex> integers,
                           std::source_location where = std::source_location::current());
/// Location = lower bound, length = upper bound - lower bound.
platform::CFRange fromRange(const platform::Range<platform::CFIndex>& range);

}  // namespace pelmora::CFRange

namespace pelmora {

/// left + right.
platform::CGFloat horizontal(const platform::NSEdgeInsets& insets);
/// top + bottom.
platform::CGFloat vertical(const platform::NSEdgeInsets& insets);
/// Every edge negated.
platform::NSEdgeInsets inversed(const platform::NSEdgeInsets& insets);

}  // namespace pelmora

namespace platform {

inline NSEdgeInsets operator+(const NSEdgeInsets& a, const NSEdgeInsets& b) {
  return {a.top + b.top, a.left + b.left, a.bottom + b.bottom, a.right + b.right};
}
inline NSEdgeInsets operator-(const NSEdgeInsets& a, const NSEdgeInsets& b) {
  return {a.top - b.top, a.left - b.left, a.bottom - b.bottom, a.right - b.right};
}
inline NSEdgeInsets& operator+=(NSEdgeInsets& a, const NSEdgeInsets& b) { return a = a + b; }

}  // namespace platform
