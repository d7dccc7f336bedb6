/*
 * Creates, places, splits and compares rectangles. Aspect-ratio functions get their size from
 * geometry::aspectSize and then place it, either centred in a given rectangle or around the old
 * centre. Placement functions generally move the origin and carry the stored size over, while
 * measurements go through the accessors such as minX() and width(). Apart from round, fit and
 * fill, which change their argument, the functions return a new rectangle.
 */
#include "PelmoraFoundation/Geometry/CGRectLayout.hpp"

#include <algorithm>
#include <cmath>
#include <source_location>

#include "Geometry/GeometryText.hpp"

namespace pelmora {
namespace {

using platform::CGFloat;

CGFloat midX(const platform::CGRect& r) { return r.minX() + r.width() * 0.5; }
CGFloat midY(const platform::CGRect& r) { return r.minY() + r.height() * 0.5; }

/// The common part of two rectangles, when they overlap with some area.
std::optional<platform::CGRect> intersection(const platform::CGRect& a, const platform::CGRect& b) {
  const CGFloat minX = std::max(a.minX(), b.minX());
  const CGFloat maxX = std::min(a.maxX(), b.maxX());
  const CGFloat minY = std::max(a.minY(), b.minY());
  const CGFloat maxY = std::min(a.maxY(), b.maxY());
  // Rectangles that merely touch share no area and give nothing. Writing the tests negated also
  // sends NaN edges this way.
  if (!(minX < maxX) || !(minY < maxY)) return std::nullopt;
  return platform::CGRect(minX, minY, maxX - minX, maxY - minY);
}

// Takes the centre as plain numbers, so callers can compute it from a rectangle they are about to
// overwrite.
platform::CGRect centredAround(CGFloat centerX, CGFloat centerY, platform::CGSize size) {
  return {centerX - size.width * 0.5, centerY - size.height * 0.5, size.width, size.height};
}

}  // namespace

namespace CGRect {

platform::CGRect fromList(std::initializer_list<CGFloat> numbers) {
  const CGFloat* n = numbers.begin();
  // The count decides the meaning: one number is a square at the origin, two are a size at the
  // origin, three are a position and a square's side, and from four on the first four are used as
  // x, y, width and height.
  switch (numbers.size()) {
    case 0: return {};
    case 1: return {0, 0, n[0], n[0]};
    case 2: return {0, 0, n[0], n[1]};
    case 3: return {n[0], n[1], n[2], n[2]};
    default: return {n[0], n[1], n[2], n[3]};
  }
}

platform::CGRect fromSize(platform::CGSize size) { return {0, 0, size.width, size.height}; }

platform::CGRect fromRect(const platform::CGRect& rect, platform::CGSize size) {
  return {rect.origin.x + (rect.size.width - size.width) * 0.5, rect.origin.y + (rect.size.height - size.height),
          size.width, size.height};
}

platform::CGRect fromCenter(platform::CGPoint center, platform::CGSize size) {
  return centredAround(center.x, center.y, size);
}

namespace {

// Centres the computed size on the rectangle. For (0, 0, 200, 100) and ratio 1, fitting gives (50,
// 0, 100, 100); filling gives (0, -50, 200, 200), spilling over evenly above and below.
platform::CGRect aspectRect(double ratio, const platform::CGRect& rect, bool fill) {
  const auto size = geometry::aspectSize(ratio, rect.size, fill);
  return {rect.origin.x + (rect.size.width - size.width) * 0.5, rect.origin.y + (rect.size.height - size.height) * 0.5,
          size.width, size.height};
}

}  // namespace

platform::CGRect fromAspectRatio(double ratio, const platform::CGRect& fitting) {
  return aspectRect(ratio, fitting, false);
}

platform::CGRect fromAspectRatioFilling(double ratio, const platform::CGRect& filling) {
  return aspectRect(ratio, filling, true);
}

std::optional<platform::CGRect> fromString(std::string_view text) {
  auto numbers = geometry::parseFields<4>(text);
  if (!numbers) {
    geometry::warnUnparsed("Failed to parse CGRect from string", text,
                           Log::SourceCodeLocation("PelmoraFoundation/CGRect", "init(_:)",
                                                   std::source_location::current().line(), 0));
    return std::nullopt;
  }
  return platform::CGRect((*numbers)[0], (*numbers)[1], (*numbers)[2], (*numbers)[3]);
}

}  // namespace CGRect

std::string description(const platform::CGRect& rect) {
  return "{" + geometry::formatNumber(rect.origin.x) + ", " + geometry::formatNumber(rect.origin.y) + ", " +
         geometry::formatNumber(rect.size.width) + ", " + geometry::formatNumber(rect.size.height) + "}";
}

CGFloat area(const platform::CGRect& rect) { return rect.width() * rect.height(); }

platform::CGPoint center(const platform::CGRect& rect) { return {midX(rect), midY(rect)}; }

// Divides the shared area by the mean of the two areas, giving a fraction from 0 to 1 rather than
// a percentage, the same whichever rectangle comes first. Two 10 by 10 squares shifted by 5 along
// x share 50 of a mean 100, so 0.5; a 10 by 10 square inside a 20 by 20 one gives 100 / 250 = 0.4.
double intersectionPercentage(const platform::CGRect& rect, const platform::CGRect& other) {
  auto common = intersection(rect, other);
  // Returning early also keeps two empty rectangles from reaching a division by zero.
  if (!common) return 0;
  return common->width() * common->height() / ((other.width() * other.height() + rect.width() * rect.height()) * 0.5);
}

// Origin and size are rounded independently, so the far edge is not itself rounded: to nearest, x
// 0.4 and width 1.4 become 0 and 1, putting the edge at 1 although it was at 1.8.
void round(platform::CGRect& rect, platform::FloatingPointRoundingRule rule) {
  round(rect.origin, rule);
  round(rect.size, rule);
}

platform::CGRect rounded(const platform::CGRect& rect, platform::FloatingPointRoundingRule rule) {
  platform::CGRect copy = rect;
  round(copy, rule);
  return copy;
}

platform::CGRect scaledProportionally(const platform::CGRect& rect, const platform::CGRect& from,
                                      const platform::CGRect& to) {
  // Without an extent in both directions there is no scale, so the result is a zero rectangle and
  // the origin is dropped too.
  if (from.width() == 0 || from.height() == 0) return {};
  // Only the size scales; the origin stays. Fractions are cut towards zero, so width 10 taken from
  // 30 to 100 is 33.3 and becomes 33.
  return {rect.origin.x, rect.origin.y, std::trunc(rect.width() / from.width() * to.width()),
          std::trunc(rect.height() / from.height() * to.height())};
}

platform::CGRect offsetBy(const platform::CGRect& rect, CGFloat dx, CGFloat dy) {
  return {rect.origin.x + dx, rect.origin.y + dy, rect.size.width, rect.size.height};
}

// Keeps the position relative to a reference that moved: if it goes from (10, 10) to (50, 30), a
// rectangle at (15, 12) lands at (55, 32).
platform::CGRect offset(const platform::CGRect& rect, const platform::CGRect& from, const platform::CGRect& to) {
  return offsetBy(rect, to.minX() - from.minX(), to.minY() - from.minY());
}

// A rectangle larger than its container gets a negative share and sticks out equally on both
// sides.
platform::CGRect centered(const platform::CGRect& rect, const platform::CGRect& in) {
  return {in.minX() + (in.width() - rect.width()) * 0.5, in.minY() + (in.height() - rect.height()) * 0.5,
          rect.size.width, rect.size.height};
}

platform::CGRect centeredHorizontally(const platform::CGRect& rect, const platform::CGRect& in) {
  return {in.minX() + (in.width() - rect.width()) * 0.5, rect.origin.y, rect.size.width, rect.size.height};
}

platform::CGRect centeredVertically(const platform::CGRect& rect, const platform::CGRect& in) {
  return {rect.origin.x, in.minY() + (in.height() - rect.height()) * 0.5, rect.size.width, rect.size.height};
}

// Cuts at a coordinate, not at a distance. The first rectangle of the pair is the piece touching
// the named edge and the second is the rest. For x from 0 to 100 cut at 30, minXEdge gives 0 to 30
// first and 30 to 100 second; maxXEdge gives the same pieces in the opposite order.
std::pair<platform::CGRect, platform::CGRect> divided(const platform::CGRect& rect, CGFloat atPosition,
                                                      CGRectEdge from) {
  // Standardizing makes the extents non-negative, which std::clamp below needs for its upper
  // bound.
  const auto r = rect.standardized();
  const bool alongX = from == CGRectEdge::minXEdge || from == CGRectEdge::maxXEdge;
  CGFloat amount = 0;
  switch (from) {
    case CGRectEdge::minXEdge: amount = atPosition - r.minX(); break;
    case CGRectEdge::minYEdge: amount = atPosition - r.minY(); break;
    case CGRectEdge::maxXEdge: amount = r.maxX() - atPosition; break;
    case CGRectEdge::maxYEdge: amount = r.maxY() - atPosition; break;
  }
  const CGFloat extent = alongX ? r.width() : r.height();
  // A position outside the rectangle leaves one piece with no extent: 150 from minXEdge on 0 to
  // 100 gives the whole first and a zero-width rest at 100.
  amount = std::clamp(amount, CGFloat(0), extent);
  const CGFloat rest = extent - amount;
  switch (from) {
    case CGRectEdge::minXEdge:
      return {{r.minX(), r.minY(), amount, r.height()}, {r.minX() + amount, r.minY(), rest, r.height()}};
    case CGRectEdge::maxXEdge:
      return {{r.maxX() - amount, r.minY(), amount, r.height()}, {r.minX(), r.minY(), rest, r.height()}};
    case CGRectEdge::minYEdge:
      return {{r.minX(), r.minY(), r.width(), amount}, {r.minX(), r.minY() + amount, r.width(), rest}};
    case CGRectEdge::maxYEdge:
      return {{r.minX(), r.maxY() - amount, r.width(), amount}, {r.minX(), r.minY(), r.width(), rest}};
  }
  // Reached only for a value that is none of the enumerators; the whole rectangle then counts as
  // the first piece.
  return {r, {}};
}

void fit(platform::CGRect& rect, platform::CGSize into) {
  const auto size = geometry::aspectSize(rect.size.width / rect.size.height, into, false);
  // The target supplies a size but no position, so the old centre is kept: (0, 0, 50, 25) into 100
  // by 100 becomes (-25, -12.5, 100, 50).
  rect = centredAround(midX(rect), midY(rect), size);
}

platform::CGRect fitting(const platform::CGRect& rect, platform::CGSize into) {
  platform::CGRect copy = rect;
  fit(copy, into);
  return copy;
}

void fill(platform::CGRect& rect, platform::CGSize over) {
  const auto size = geometry::aspectSize(rect.size.width / rect.size.height, over, true);
  // Same centring as fit, but the new size covers the target instead of staying inside it.
  rect = centredAround(midX(rect), midY(rect), size);
}

platform::CGRect filling(const platform::CGRect& rect, platform::CGSize over) {
  platform::CGRect copy = rect;
  fill(copy, over);
  return copy;
}

// Moves the rectangle inside the bounds and shrinks it only where it is too large. The axes are
// handled separately, so one may shrink while the other just moves.
platform::CGRect clamped(const platform::CGRect& rect, const platform::CGRect& to) {
  // One axis: the position and extent of `rect` along it inside the bounds.
  auto axis = [](CGFloat position, CGFloat storedExtent, CGFloat min, CGFloat max, CGFloat extent, CGFloat boundsMin,
                 CGFloat boundsMax, CGFloat boundsExtent) -> std::pair<CGFloat, CGFloat> {
    // Must come first: once the extent is known to fit, moving to one bound cannot push the
    // opposite side past the other.
    if (extent > boundsExtent) return {boundsMin, boundsExtent};
    if (min < boundsMin) return {boundsMin, storedExtent};
    // With bounds 0 to 100, a rectangle from 90 to 120 is moved back to 70 and keeps its 30.
    if (max > boundsMax) return {boundsMax - extent, storedExtent};
    return {position, storedExtent};
  };
  const auto [x, width] = axis(rect.origin.x, rect.size.width, rect.minX(), rect.maxX(), rect.width(), to.minX(),
                               to.maxX(), to.width());
  const auto [y, height] = axis(rect.origin.y, rect.size.height, rect.minY(), rect.maxY(), rect.height(), to.minY(),
                                to.maxY(), to.height());
  return {x, y, width, height};
}

// The bottom inset moves the origin, so y is taken to grow upwards. Insets of top 10, bottom 20
// and 5 on each side turn (0, 0, 100, 100) into (5, 20, 90, 70). Nothing stops insets larger than
// the rectangle from giving a negative size.
platform::CGRect insetBy(const platform::CGRect& rect, const platform::NSEdgeInsets& insets) {
  return {rect.origin.x + insets.left, rect.origin.y + insets.bottom, rect.size.width - (insets.left + insets.right),
          rect.size.height - (insets.top + insets.bottom)};
}

}  // namespace pelmora
