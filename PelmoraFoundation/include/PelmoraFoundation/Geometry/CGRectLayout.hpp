#pragma once
// Rectangles: construction, the text form "{x, y, w, h}" and its parse,
// rounding, and the layout formulas of windows and views (centring,
// aspect-ratio fitting and filling, clamping, dividing, scaling between
// frames, insetting). Coordinates follow the y-up convention: maxY is the
// top edge. Measures (minX, width, ...) treat negative sizes as their
// magnitude, as `platform::CGRect`'s accessors do.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "PelmoraFoundation/Geometry/CGPointSize.hpp"
#include "Platform/Geometry/Geometry.hpp"

namespace pelmora {

/// The edge a rectangle is divided from.
enum class CGRectEdge { minXEdge, minYEdge, maxXEdge, maxYEdge };

}  // namespace pelmora

namespace pelmora::CGRect {

/// Empty: zero; one v: (0, 0, v, v); two a, b: (0, 0, a, b); three a, b, c:
/// (a, b, c, c); four or more: the first four as x, y, w, h.
platform::CGRect fromList(std::initializer_list<platform::CGFloat> numbers);
/// (0, 0, w, h).
platform::CGRect fromSize(platform::CGSize size);
/// A rectangle of `size` centred horizontally in `rect` with its top edge on
/// `rect`'s top edge.
platform::CGRect fromRect(const platform::CGRect& rect, platform::CGSize size);
platform::CGRect fromCenter(platform::CGPoint center, platform::CGSize size);
/// The largest rectangle of aspect ratio `ratio` centred in `rect`.
platform::CGRect fromAspectRatio(double ratio, const platform::CGRect& fitting);
/// The smallest rectangle of aspect ratio `ratio` centred on `rect` that covers it.
platform::CGRect fromAspectRatioFilling(double ratio, const platform::CGRect& filling);
/// The rectangle a "{x, y, w, h}" text names; nothing, with a warning, when it names none.
std::optional<platform::CGRect> fromString(std::string_view text);

}  // namespace pelmora::CGRect

namespace pelmora {

std::string description(const platform::CGRect& rect);
/// width × height.
platform::CGFloat area(const platform::CGRect& rect);
/// (midX, midY).
platform::CGPoint center(const platform::CGRect& rect);
/// The intersection's area over the mean of both areas: 1 for equal
/// rectangles, 0 when they do not intersect.
double intersectionPercentage(const platform::CGRect& rect, const platform::CGRect& other);

void round(platform::CGRect& rect,
           platform::FloatingPointRoundingRule rule = platform::FloatingPointRoundingRule::toNearestOrAwayFromZero);
platform::CGRect rounded(const platform::CGRect& rect, platform::FloatingPointRoundingRule rule =
                                                           platform::FloatingPointRoundingRule::toNearestOrAwayFromZero);

/// The size scaled by the ratio of the frames' sizes (truncated); the
/// origin stays. Zero when `from` has no width or height.
platform::CGRect scaledProportionally(const platform::CGRect& rect, const platform::CGRect& from,
                                      const platform::CGRect& to);
platform::CGRect offsetBy(const platform::CGRect& rect, platform::CGFloat dx, platform::CGFloat dy);
/// Moved by the distance between the frames' minimum corners.
platform::CGRect offset(const platform::CGRect& rect, const platform::CGRect& from, const platform::CGRect& to);
platform::CGRect centered(const platform::CGRect& rect, const platform::CGRect& in);
platform::CGRect centeredHorizontally(const platform::CGRect& rect, const platform::CGRect& in);
platform::CGRect centeredVertically(const platform::CGRect& rect, const platform::CGRect& in);
/// (slice, remainder), cut at the absolute coordinate `atPosition`.
std::pair<platform::CGRect, platform::CGRect> divided(const platform::CGRect& rect, platform::CGFloat atPosition,
                                                      CGRectEdge from);
/// Of the rectangle's own aspect ratio, the largest size inside `into`,
/// centred on the rectangle's centre.
void fit(platform::CGRect& rect, platform::CGSize into);
platform::CGRect fitting(const platform::CGRect& rect, platform::CGSize into);
/// The smallest size covering `over`, centred on the rectangle's centre.
void fill(platform::CGRect& rect, platform::CGSize over);
platform::CGRect filling(const platform::CGRect& rect, platform::CGSize over);
/// Moved (and, when larger, shrunk) into `to`, each axis by itself.
platform::CGRect clamped(const platform::CGRect& rect, const platform::CGRect& to);
/// (x + left, y + bottom, w - (left + right), h - (top + bottom)).
platform::CGRect insetBy(const platform::CGRect& rect, const platform::NSEdgeInsets& insets);

}  // namespace pelmora
