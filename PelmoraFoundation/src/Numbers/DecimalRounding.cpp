/*
 * Rounds decimals at a given digit position by mapping the platform's rounding rules onto the
 * decimal type's own modes.
 */
#include "PelmoraFoundation/Numbers/DecimalRounding.hpp"

#include <algorithm>
#include <limits>

#include "PelmoraFoundation/Log/FoundationLogDomain.hpp"
#include "PelmoraLog/Log/Logger.hpp"

namespace pelmora {

double doubleValue(const platform::Decimal& value) { return value.doubleValue(); }

platform::Decimal rounded(const platform::Decimal& value, platform::FloatingPointRoundingRule rule,
                          std::int64_t precision) {
  using Rule = platform::FloatingPointRoundingRule;
  using Mode = platform::Decimal::RoundingMode;
  // Zero counts as not positive, which is fine because either mode leaves it zero.
  const bool positive = !value.isNegative() && !value.isZero();
  Mode mode;
  switch (rule) {
    case Rule::toNearestOrAwayFromZero: mode = Mode::plain; break;
    case Rule::toNearestOrEven: mode = Mode::bankers; break;
    case Rule::up: mode = Mode::up; break;
    case Rule::down: mode = Mode::down; break;
    // Mode::down and Mode::up follow the number line, so the sign decides which one leads toward
    // zero: at precision 0, -2.5 takes up and gives -2, while 2.5 takes down and gives 2.
    case Rule::towardZero: mode = positive ? Mode::down : Mode::up; break;
    case Rule::awayFromZero: mode = positive ? Mode::up : Mode::down; break;
    default:
      logger::warning(Log::Domains::foundation, "Unsupported decimal rounding mode",
                      {.submit = Log::Submission(false)},
                      Log::SourceCodeLocation("PelmoraFoundation/Decimal", "rounded(_:precision:)",
                                              std::source_location::current().line(), 0));
      // An unknown rule hands the value back unrounded after the warning.
      return value;
  }
  // A decimal holds at most 38 digits with exponents far below these bounds.
  const auto scale = static_cast<int>(std::clamp<std::int64_t>(precision, -1000, 1000));
  platform::Decimal result;
  (void)platform::decimalRound(result, value, scale, mode);
  return result;
}

}  // namespace pelmora
