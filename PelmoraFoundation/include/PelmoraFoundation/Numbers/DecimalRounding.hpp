#pragma once
// A decimal's double value and its rounding to a number of fraction digits
// under a rounding rule.

#include <cstdint>
#include <source_location>

#include "Platform/Values/Decimal.hpp"
#include "Platform/Values/FloatingPointRoundingRule.hpp"

namespace pelmora {

/// The nearest double.
double doubleValue(const platform::Decimal& value);

/// `value` rounded to `precision` digits after the decimal point (a
/// negative precision rounds to tens, hundreds, ...). `towardZero` and
/// `awayFromZero` round down or up by the sign. A rule outside the six is
/// logged as a warning under the foundation domain and leaves the value
/// unchanged.
platform::Decimal rounded(const platform::Decimal& value, platform::FloatingPointRoundingRule rule,
                          std::int64_t precision);

}  // namespace pelmora
