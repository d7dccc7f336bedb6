#pragma once
// Small text helpers shared by the logging library's sources.

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

namespace pelmora::Log::detail {

/// The shortest decimal text that reads back as `value`; an integral value
/// keeps a decimal point and one zero ("2.0"); "nan", "inf", "-inf" as such.
std::string shortestDecimal(double value);

}  // namespace pelmora::Log::detail
