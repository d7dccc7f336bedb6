#pragma once
// The ways of rounding a number to a whole number (or, for decimals, to a
// number of fraction digits).

#include <cmath>

namespace platform {

enum class FloatingPointRoundingRule {
  toNearestOrAwayFromZero,  // a tie goes away from zero
  toNearestOrEven,          // a tie goes to the even neighbour
  up,                       // toward positive infinity
  down,                     // toward negative infinity
  towardZero,
  awayFromZero,
};

/// `value` rounded to a whole number by `rule`; an unknown rule leaves it as it is.
inline double rounded(double value, FloatingPointRoundingRule rule) {
  switch (rule) {
    case FloatingPointRoundingRule::toNearestOrAwayFromZero: return std::round(value);
    case FloatingPointRoundingRule::toNearestOrEven: {
      const double floor = std::floor(value);
      const double difference = value - floor;
      if (difference < 0.5) return floor;
      if (difference > 0.5) return floor + 1;
      return std::fmod(floor, 2.0) == 0 ? floor : floor + 1;
    }
    case FloatingPointRoundingRule::up: return std::ceil(value);
    case FloatingPointRoundingRule::down: return std::floor(value);
    case FloatingPointRoundingRule::towardZero: return std::trunc(value);
    case FloatingPointRoundingRule::awayFromZero: return value < 0 ? std::floor(value) : std::ceil(value);
  }
  return value;
}

}  // namespace platform
