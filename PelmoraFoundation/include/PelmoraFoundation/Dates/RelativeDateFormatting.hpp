#pragma once
// Dates as short texts relative to now, in the style of a message list:
// "Just now", "5 minutes ago", "3h", "1 day ago", a weekday and day within
// the week, a month and day within the year, a year (or month and year)
// beyond. The fixed texts are English; dates are written with the presets
// of DateFormatPresets.hpp, which follow the user's locale.

#include <memory>
#include <string>
#include <string_view>

#include "Platform/Values/Date.hpp"
#include "Platform/Values/DateFormatter.hpp"

namespace pelmora::DateFormatter {

/// Medium date and time styles with relative day words ("Today, 2:05 PM").
std::unique_ptr<platform::DateFormatter> relativeFullDate();
/// A formatter writing the relative text. `isShort` asks for "now", "5m",
/// "3h" and "1d"; `showsYearOnly` writes a date of another year at least 90
/// days away as its year alone instead of month and year. Its reading gives
/// no date.
std::unique_ptr<platform::DateFormatter> relativeDate(bool isShort, bool showsYearOnly);
/// `relativeDate(true, true)`.
std::unique_ptr<platform::DateFormatter> relativeShortDate();
/// `relativeDate(false, true)`.
std::unique_ptr<platform::DateFormatter> relativeCompactDate();

}  // namespace pelmora::DateFormatter

namespace pelmora {

/// "Today", "Yesterday", else `relativeDateTimeString(date, "Now")`.
std::string relativeDateString(platform::Date date);

/// `nowString` within a minute of now; the dashed date ("2026-02-23") more
/// than seven days away; otherwise the locale's relative wording ("3 days
/// ago", "in 2 hours").
std::string relativeDateTimeString(platform::Date date, std::string_view nowString);

}  // namespace pelmora
