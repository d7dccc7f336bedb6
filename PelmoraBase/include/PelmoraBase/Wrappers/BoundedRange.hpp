#pragma once
// The three bounded range kinds (closed, from a lower bound, up to an upper
// bound) and the clamp operation they share.

#include <concepts>
#include <utility>

namespace pelmora {

/// A range over a comparable bound type that can clamp a value into itself.
template <class R>
concept BoundedRangeExpression = requires(const R& range, const typename R::Bound& value) {
  { range.clamp(value) } -> std::convertible_to<typename R::Bound>;
  { range.contains(value) } -> std::convertible_to<bool>;
};

// Only "less than" and then "greater than" are asked, so a value that is
// neither (a floating-point NaN) comes back unchanged.

/// lower...upper, both included.
template <class T>
struct ClosedRange {
  using Bound = T;
  T lowerBound;
  T upperBound;

  T clamp(const T& value) const {
    if (value < lowerBound) return lowerBound;
    if (value > upperBound) return upperBound;
    return value;
  }
  bool contains(const T& value) const { return !(value < lowerBound) && !(upperBound < value); }
};

/// lower..., upward without end.
template <class T>
struct PartialRangeFrom {
  using Bound = T;
  T lowerBound;

  T clamp(const T& value) const {
    if (value < lowerBound) return lowerBound;
    return value;
  }
  bool contains(const T& value) const { return !(value < lowerBound); }
};

/// ...upper, the upper bound included.
template <class T>
struct PartialRangeThrough {
  using Bound = T;
  T upperBound;

  T clamp(const T& value) const {
    if (value > upperBound) return upperBound;
    return value;
  }
  bool contains(const T& value) const { return !(upperBound < value); }
};

template <class T>
ClosedRange(T, T) -> ClosedRange<T>;
template <class T>
PartialRangeFrom(T) -> PartialRangeFrom<T>;
template <class T>
PartialRangeThrough(T) -> PartialRangeThrough<T>;

/// The range's clamp of `value`.
template <BoundedRangeExpression R>
typename R::Bound clamped(const typename R::Bound& value, const R& range) {
  return range.clamp(value);
}

}  // namespace pelmora
