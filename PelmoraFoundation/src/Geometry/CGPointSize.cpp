/*
 * Creates, prints, rounds and scales points and sizes. Aspect-ratio work for sizes meets in
 * aspectSize, which takes a width-to-height ratio and a box and either fits inside the box or
 * covers it. Most operations come as a pair, one changing its argument and one working on a
 * by-value copy through the first.
 */
#include "PelmoraFoundation/Geometry/CGPointSize.hpp"

#include <cmath>
#include <source_location>

#include "Geometry/GeometryText.hpp"

namespace pelmora {

namespace geometry {

// Keeps one side of the box and derives the other from the ratio. For a 200 by 100 box and ratio
// 1, fitting keeps the height and gives 100 by 100, while filling keeps the width and gives 200 by
// 200.
platform::CGSize aspectSize(double ratio, platform::CGSize size, bool fill) {
  // A box without width or height has no usable ratio, so the result is a zero size.
  if (size.width == 0 || size.height == 0) return {};
  const double own = size.width / size.height;
  const platform::CGSize matchingHeight{ratio * size.height, size.height};
  const platform::CGSize matchingWidth{size.width, size.width / ratio};
  // A ratio below the box's own is narrower than the box, so height is the limiting side when
  // fitting and width when filling; above it the roles swap.
  if (ratio < own) return fill ? matchingWidth : matchingHeight;
  if (ratio > own) return fill ? matchingHeight : matchingWidth;
  // Equal ratios return the box exactly, without rounding error. A NaN ratio also fails both
  // comparisons and ends here.
  return size;
}

}  // namespace geometry

namespace CGPoint {

// One number serves for both coordinates, and numbers after the second are ignored.
platform::CGPoint fromList(std::initializer_list<platform::CGFloat> numbers) {
  if (numbers.size() == 0) return {};
  if (numbers.size() == 1) return {*numbers.begin(), *numbers.begin()};
  return {numbers.begin()[0], numbers.begin()[1]};
}

std::optional<platform::CGPoint> fromString(std::string_view text) {
  auto numbers = geometry::parseFields<2>(text);
  if (!numbers) return std::nullopt;
  return platform::CGPoint{(*numbers)[0], (*numbers)[1]};
}

}  // namespace CGPoint

namespace CGSize {

platform::CGSize fromList(std::initializer_list<platform::CGFloat> numbers) {
  // Borrows the point's rules, so one number gives a square size.
  const auto point = CGPoint::fromList(numbers);
  return {point.x, point.y};
}

std::optional<platform::CGSize> fromString(std::string_view text) {
  auto numbers = geometry::parseFields<2>(text);
  if (!numbers) {
    geometry::warnUnparsed("Failed to parse CGSize from string", text,
                           Log::SourceCodeLocation("PelmoraFoundation/CGSize", "init(_:)",
                                                   std::source_location::current().line(), 0));
    return std::nullopt;
  }
  return platform::CGSize{(*numbers)[0], (*numbers)[1]};
}

platform::CGSize fromAspectRatio(double ratio, platform::CGSize fitting) {
  return geometry::aspectSize(ratio, fitting, false);
}

platform::CGSize fromAspectRatioFilling(double ratio, platform::CGSize filling) {
  return geometry::aspectSize(ratio, filling, true);
}

}  // namespace CGSize

std::string description(platform::CGPoint point) {
  return "{" + geometry::formatNumber(point.x) + ", " + geometry::formatNumber(point.y) + "}";
}

std::string description(platform::CGSize size) {
  return "{" + geometry::formatNumber(size.width) + ", " + geometry::formatNumber(size.height) + "}";
}

void round(platform::CGPoint& point, platform::FloatingPointRoundingRule rule) {
  point = {platform::rounded(point.x, rule), platform::rounded(point.y, rule)};
}

void round(platform::CGSize& size, platform::FloatingPointRoundingRule rule) {
  size = {platform::rounded(size.width, rule), platform::rounded(size.height, rule)};
}

platform::CGPoint rounded(platform::CGPoint point, platform::FloatingPointRoundingRule rule) {
  round(point, rule);
  return point;
}

platform::CGSize rounded(platform::CGSize size, platform::FloatingPointRoundingRule rule) {
  round(size, rule);
  return size;
}

// Mirrors y against the rectangle's far edge: with maxY 100, y 30 becomes 70, and a second flip
// restores it.
platform::CGPoint flipped(platform::CGPoint point, const platform::CGRect& in) { return {point.x, in.maxY() - point.y}; }

platform::CGFloat distance(platform::CGPoint point, platform::CGPoint to) {
  // hypot avoids the overflow that squaring large differences could cause.
  return std::hypot(to.x - point.x, to.y - point.y);
}

platform::CGPoint offset(platform::CGPoint point, platform::CGFloat dx, platform::CGFloat dy) {
  return point + platform::CGPoint{dx, dy};
}

platform::CGPoint offset(platform::CGPoint point, platform::CGPoint by) { return point + by; }

// Not guarded against a zero height, where floating-point division gives infinity or NaN.
double aspectRatio(platform::CGSize size) { return size.width / size.height; }

bool isEmpty(platform::CGSize size) { return size.width == 0 || size.height == 0; }

// Only the ratio of the old size survives, so small sizes grow too: 50 by 25 into 100 by 100
// becomes 100 by 50.
void fit(platform::CGSize& size, platform::CGSize into) { size = geometry::aspectSize(aspectRatio(size), into, false); }

platform::CGSize fitting(platform::CGSize size, platform::CGSize into) {
  fit(size, into);
  return size;
}

// For the same 50 by 25 over 100 by 100, the result is 200 by 100, which spills over in width.
void fill(platform::CGSize& size, platform::CGSize over) { size = geometry::aspectSize(aspectRatio(size), over, true); }

platform::CGSize filling(platform::CGSize size, platform::CGSize over) {
  fill(size, over);
  return size;
}

}  // namespace pelmora
