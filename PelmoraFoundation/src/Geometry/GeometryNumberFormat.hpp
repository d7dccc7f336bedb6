#pragma once
// The number format of geometry texts: English (United States), no grouping,
// at least one integer digit, up to three fraction digits. Made once.

#include <optional>
#include <string>
#include <string_view>

namespace pelmora::geometry {

/// 1440 -> "1440", 0.5 -> "0.5", 1.23456 -> "1.235".
std::string formatNumber(double value);
/// The number `text` writes; white space around it is allowed, anything else
/// after it is not.
std::optional<double> parseNumber(std::string_view text);

}  // namespace pelmora::geometry
