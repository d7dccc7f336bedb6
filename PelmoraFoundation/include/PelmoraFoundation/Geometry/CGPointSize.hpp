#pragma once
// Points and sizes: construction from lists and single numbers, a fixed text
// form and its parse, rounding, arithmetic, and the aspect-ratio fitting
// and filling that windows and views use.
//
// The text form is "{a, b}" with each number written in English (United
// States) notation without grouping and with at most three fraction digits
// ("{1440, 900}", "{0.5, -2.25}"). A size or rectangle text that does not
// parse is logged as a warning under the foundation domain.

#include <concepts>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "Platform/Values/FloatingPointRoundingRule.hpp"
#include "Platform/Geometry/Geometry.hpp"

namespace pelmora::geometry {

/// Any integer (128-bit ones included, through floating point) or floating-point number.
template <class T>
concept Number = std::is_arithmetic_v<T> || std::same_as<T, __int128> || std::same_as<T, unsigned __int128>;

/// The largest size of aspect ratio `ratio` inside `size` (`fill` false), or
/// the smallest that covers it (`fill` true); zero when `size` is.
platform::CGSize aspectSize(double ratio, platform::CGSize size, bool fill);

}  // namespace pelmora::geometry

namespace pelmora::CGPoint {

/// Empty: (0, 0); one number v: (v, v); two or more: the first two.
platform::CGPoint fromList(std::initializer_list<platform::CGFloat> numbers);
template <geometry::Number T>
platform::CGPoint fromValue(T value) {
  return {static_cast<platform::CGFloat>(value), static_cast<platform::CGFloat>(value)};
}
/// The point a "{x, y}" text names; nothing (and nothing logged) when it names none.
std::optional<platform::CGPoint> fromString(std::string_view text);

}  // namespace pelmora::CGPoint

namespace pelmora::CGSize {

platform::CGSize fromList(std::initializer_list<platform::CGFloat> numbers);
template <geometry::Number T>
platform::CGSize fromValue(T value) {
  return {static_cast<platform::CGFloat>(value), static_cast<platform::CGFloat>(value)};
}
/// The size a "{width, height}" text names; nothing, with a warning, when it names none.
std::optional<platform::CGSize> fromString(std::string_view text);
/// The largest size of aspect ratio `ratio` inside `size`.
platform::CGSize fromAspectRatio(double ratio, platform::CGSize fitting);
/// The smallest size of aspect ratio `ratio` that covers `size`.
platform::CGSize fromAspectRatioFilling(double ratio, platform::CGSize filling);

}  // namespace pelmora::CGSize

namespace pelmora {

std::string description(platform::CGPoint point);
std::string description(platform::CGSize size);

void round(platform::CGPoint& point,
           platform::FloatingPointRoundingRule rule = platform::FloatingPointRoundingRule::toNearestOrAwayFromZero);
void round(platform::CGSize& size,
           platform::FloatingPointRoundingRule rule = platform::FloatingPointRoundingRule::toNearestOrAwayFromZero);
platform::CGPoint rounded(platform::CGPoint point, platform::FloatingPointRoundingRule rule =
                                                       platform::FloatingPointRoundingRule::toNearestOrAwayFromZero);
platform::CGSize rounded(platform::CGSize size, platform::FloatingPointRoundingRule rule =
                                                    platform::FloatingPointRoundingRule::toNearestOrAwayFromZero);

/// (x, maxY(r) - y): the point in a frame whose y axis points the other way.
platform::CGPoint flipped(platform::CGPoint point, const platform::CGRect& in);
/// The Euclidean distance.
platform::CGFloat distance(platform::CGPoint point, platform::CGPoint to);
platform::CGPoint offset(platform::CGPoint point, platform::CGFloat dx, platform::CGFloat dy);
platform::CGPoint offset(platform::CGPoint point, platform::CGPoint by);

/// width / height, unguarded.
double aspectRatio(platform::CGSize size);
/// Width or height is 0.
bool isEmpty(platform::CGSize size);
/// The largest size of this size's aspect ratio inside `into`.
void fit(platform::CGSize& size, platform::CGSize into);
platform::CGSize fitting(platform::CGSize size, platform::CGSize into);
/// The smallest size of this size's aspect ratio that covers `over`.
void fill(platform::CGSize& size, platform::CGSize over);
platform::CGSize filling(platform::CGSize size, platform::CGSize over);

/// A copy of `value` changed by `body`.
template <class Value, class Body>
  requires std::is_invocable_v<Body&, Value&>
Value configure(Value value, Body&& body) {
  body(value);
  return value;
}

}  // namespace pelmora

namespace platform {

inline CGPoint operator+(CGPoint a, CGPoint b) { return {a.x + b.x, a.y + b.y}; }
inline CGPoint operator-(CGPoint a, CGPoint b) { return {a.x - b.x, a.y - b.y}; }
inline CGPoint& operator+=(CGPoint& a, CGPoint b) { return a = a + b; }
inline CGPoint& operator-=(CGPoint& a, CGPoint b) { return a = a - b; }
inline CGSize operator+(CGSize a, CGSize b) { return {a.width + b.width, a.height + b.height}; }
inline CGSize operator-(CGSize a, CGSize b) { return {a.width - b.width, a.height - b.height}; }
inline CGSize& operator+=(CGSize& a, CGSize b) { return a = a + b; }
inline CGSize& operator-=(CGSize& a, CGSize b) { return a = a - b; }
inline CGSize operator*(CGFloat factor, CGSize size) { return {factor * size.width, factor * size.height}; }

}  // namespace platform
