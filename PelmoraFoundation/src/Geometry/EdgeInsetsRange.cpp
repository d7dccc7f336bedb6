/*
 * Builds edge insets and index ranges from shorter inputs, and reduces insets to totals per axis
 * or to their negation. The functions are pure and keep no state, and only the list form of a
 * range checks its input.
 */
#include "PelmoraFoundation/Geometry/EdgeInsetsRange.hpp"

#include "Platform/Fatal.hpp"

namespace pelmora {

namespace NSEdgeInsets {

platform::NSEdgeInsets fromHorizontalVertical(platform::CGFloat horizontal, platform::CGFloat vertical) {
  // The order is top, left, bottom, right, so (8, 2) becomes {2, 8, 2, 8}.
  return {vertical, horizontal, vertical, horizontal};
}

platform::NSEdgeInsets zero() { return {}; }

}  // namespace NSEdgeInsets

namespace CFRange {

platform::CFRange fromList(std::initializer_list<platform::CFIndex> integers, std::source_location where) {
  // The size check must come first, because the next line reads two elements.
  platform::precondition(integers.size() == 2, "A range is made of exactly two integers: location and length", where);
  return {integers.begin()[0], integers.begin()[1]};
}

platform::CFRange fromRange(const platform::Range<platform::CFIndex>& range) {
  // Bounds become start and length: 3 up to 8 gives {3, 5}.
  return {range.lowerBound, range.upperBound - range.lowerBound};
}

}  // namespace CFRange

platform::CGFloat horizontal(const platform::NSEdgeInsets& insets) { return insets.left + insets.right; }

platform::CGFloat vertical(const platform::NSEdgeInsets& insets) { return insets.top + insets.bottom; }

platform::NSEdgeInsets inversed(const platform::NSEdgeInsets& insets) {
  return {-insets.top, -insets.left, -insets.bottom, -insets.right};
}

}  // namespace pelmora
