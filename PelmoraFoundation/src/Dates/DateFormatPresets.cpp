/*
 * Builds the shared date styles in three families: component styles, verbatim patterns and ISO
 * 8601 styles. Each function makes a fresh value from constants and keeps no state, so callers may
 * alter their copy freely. The component styles name the fields and their widths without fixing a
 * locale here. The verbatim ones spell out the whole text and go through one of two helpers that
 * decide whose locale applies, except the log timestamp, which pins its zone and calendar as well.
 */
#include "PelmoraFoundation/Dates/DateFormatPresets.hpp"

namespace pelmora {
namespace DateFormatStyle {
namespace {

using Style = platform::DateFormatStyle;
using DateStyle = Style::DateStyle;
using TimeStyle = Style::TimeStyle;

}  // namespace

Style pelDate() { return Style(DateStyle::complete, TimeStyle::omitted); }
Style pelDateMedium() { return Style(DateStyle::abbreviated, TimeStyle::omitted); }
Style pelDateMediumTimeShort() { return Style(DateStyle::abbreviated, TimeStyle::shortened); }
Style pelDateTimeShort() { return Style(DateStyle::complete, TimeStyle::shortened); }
Style pelDateTime() { return Style(DateStyle::complete, TimeStyle::standard); }
// Passes no date style at all, where the presets above pass one and omit the time instead.
Style pelTimeShort() { return Style(std::nullopt, TimeStyle::shortened); }

Style pelWeekdayDayMonthShort() {
  return Style().weekday(Style::Weekday::abbreviated()).day(Style::Day::defaultDigits()).month(Style::Month::abbreviated());
}
Style pelWeekdayDayMonthYear() {
  // The year is padded to two digits here, while the other presets with a year use its default
  // digits.
  return Style()
      .weekday(Style::Weekday::short_())
      .day(Style::Day::defaultDigits())
      .month(Style::Month::abbreviated())
      .year(Style::Year::padded(2));
}
Style pelDayMonthShort() { return Style().day(Style::Day::defaultDigits()).month(Style::Month::abbreviated()); }
Style pelDayMonth() { return Style().day(Style::Day::defaultDigits()).month(Style::Month::wide()); }
Style pelDayTwoDigits() { return Style().day(Style::Day::twoDigits()); }
Style pelWeekdayShort() { return Style().weekday(Style::Weekday::abbreviated()); }
Style pelWeekday() { return Style().weekday(Style::Weekday::wide()); }
Style pelMonth() { return Style().month(Style::Month::wide()); }
Style pelMonthShort() { return Style().month(Style::Month::abbreviated()); }
Style pelMonthShortDay() { return Style().month(Style::Month::abbreviated()).day(Style::Day::defaultDigits()); }
Style pelMonthShortYear() { return Style().month(Style::Month::abbreviated()).year(Style::Year::defaultDigits()); }
Style pelMonthShortDayYear() {
  return Style().month(Style::Month::abbreviated()).day(Style::Day::defaultDigits()).year(Style::Year::defaultDigits());
}
Style pelWeekdayShortDay() { return Style().weekday(Style::Weekday::abbreviated()).day(Style::Day::defaultDigits()); }
Style pelWeekOfYear() { return Style().week(Style::Week::defaultDigits()); }
Style pelYear() { return Style().year(Style::Year::defaultDigits()); }

}  // namespace DateFormatStyle

namespace DateVerbatimFormatStyle {
namespace {

using Verbatim = platform::DateVerbatimFormatStyle;

// The fixed POSIX locale keeps month and weekday names and the 24-hour clock independent of the
// user's language and clock settings.
constexpr const char* kPOSIX = "en_US_POSIX";

// Only the locale is pinned. The time zone and calendar still come from the user, so the same
// instant can give different text on two machines.
Verbatim posix(const char* pattern) {
  return Verbatim(pattern, platform::Locale(kPOSIX), platform::TimeZone::autoupdatingCurrent(),
                  platform::Calendar::current());
}

// For text shown to the user: names such as the weekday in "EEEE" come out in the user's language,
// though the order and punctuation stay those of the pattern.
Verbatim userLocale(const char* pattern) {
  return Verbatim(pattern, platform::Locale::autoupdatingCurrent(), platform::TimeZone::autoupdatingCurrent(),
                  platform::Calendar::current());
}

}  // namespace

Verbatim pelDashedYearMonthDate() { return posix("y-MM-dd"); }
Verbatim pelDottedHoursMinutesSeconds() { return posix("HH.mm.ss"); }
Verbatim pelDashedDateDottedTime() { return posix("y-MM-dd HH.mm.ss"); }
// The quotes make "on" literal text rather than pattern letters, as in "14:07 on Tue 5 March,
// 2024".
Verbatim pelTimeWeekdayDate() { return posix("HH:mm 'on' EEE d MMMM, y"); }

// Fixes locale, zone and calendar together, so log lines from different machines compare directly
// and, with the largest unit first, sort by time as plain text.
Verbatim pelLogTimestamp() {
  // Throws std::bad_optional_access should the platform not know the identifier.
  auto utc = platform::TimeZone::fromIdentifier("UTC").value();
  return Verbatim("y-MM-dd HH:mm:ss.SSS", platform::Locale(kPOSIX), utc,
                  platform::Calendar(platform::Calendar::Identifier::iso8601, platform::Locale(kPOSIX), utc));
}

Verbatim calculatorDateMonth() { return userLocale("EEEE, d MMMM"); }
Verbatim calculatorMonthYear() { return userLocale("EEEE, d MMMM, y"); }
Verbatim calculatorMonthTime() { return userLocale("EEEE, d MMMM, h:mm aaaa"); }
Verbatim calculatorTime() { return userLocale("h:mm aaaa"); }

}  // namespace DateVerbatimFormatStyle

namespace DateISO8601FormatStyle {

platform::DateISO8601FormatStyle pelIso8601() { return {}; }

// Drops the separators inside the date, the time and the zone offset, so a date reads 20240305
// rather than 2024-03-05.
platform::DateISO8601FormatStyle pelSimpleISO8601() {
  platform::DateISO8601FormatStyle style;
  style.dateSeparator = platform::DateISO8601FormatStyle::DateSeparator::omitted;
  style.timeSeparator = platform::DateISO8601FormatStyle::TimeSeparator::omitted;
  style.timeZoneSeparator = platform::DateISO8601FormatStyle::TimeZoneSeparator::omitted;
  return style;
}

platform::DateISO8601FormatStyle pelIso8601TimeZoneAware() {
  platform::DateISO8601FormatStyle style;
  // Replaces the style's default zone with the user's, so the clock time written is local.
  style.timeZone = platform::TimeZone::autoupdatingCurrent();
  return style;
}

}  // namespace DateISO8601FormatStyle
}  // namespace pelmora
