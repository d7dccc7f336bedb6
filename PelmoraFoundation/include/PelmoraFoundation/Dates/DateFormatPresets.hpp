#pragma once
// The system's named date formats. Each preset builds a new style value at
// every call.
//
// Locale-aware presets (`DateFormatStyle`) use the auto-updating current
// locale, calendar and time zone, so they follow the user's settings when a
// date is written. Fixed patterns (`DateVerbatimFormatStyle`) take the
// user's calendar as it is when the preset is built; "en_US_POSIX" gives
// English names and Western digits whatever the user's settings.
// `pelLogTimestamp` writes the same text for an instant everywhere (UTC,
// ISO 8601 calendar).

#include "Platform/Values/DateFormatStyle.hpp"

namespace pelmora::DateFormatStyle {

platform::DateFormatStyle pelDate();                  // weekday, day, month name, year
platform::DateFormatStyle pelDateMedium();            // day, abbreviated month, year
platform::DateFormatStyle pelDateMediumTimeShort();
platform::DateFormatStyle pelDateTimeShort();
platform::DateFormatStyle pelDateTime();
platform::DateFormatStyle pelTimeShort();
platform::DateFormatStyle pelWeekdayDayMonthShort();  // EEE d MMM
platform::DateFormatStyle pelWeekdayDayMonthYear();   // EEEEEE d MMM yy
platform::DateFormatStyle pelDayMonthShort();         // d MMM
platform::DateFormatStyle pelDayMonth();              // d MMMM
platform::DateFormatStyle pelDayTwoDigits();          // dd
platform::DateFormatStyle pelWeekdayShort();          // EEE
platform::DateFormatStyle pelWeekday();               // EEEE
platform::DateFormatStyle pelMonth();                 // MMMM
platform::DateFormatStyle pelMonthShort();            // MMM
platform::DateFormatStyle pelMonthShortDay();         // MMM d
platform::DateFormatStyle pelMonthShortYear();        // MMM y
platform::DateFormatStyle pelMonthShortDayYear();     // MMM d y
platform::DateFormatStyle pelWeekdayShortDay();       // EEE d
platform::DateFormatStyle pelWeekOfYear();            // w
platform::DateFormatStyle pelYear();                  // y

}  // namespace pelmora::DateFormatStyle

namespace pelmora::DateVerbatimFormatStyle {

platform::DateVerbatimFormatStyle pelDashedYearMonthDate();       // 2026-03-03
platform::DateVerbatimFormatStyle pelDottedHoursMinutesSeconds();  // 14.05.09
platform::DateVerbatimFormatStyle pelDashedDateDottedTime();       // 2026-03-03 14.05.09
platform::DateVerbatimFormatStyle pelTimeWeekdayDate();            // 14:05 on Tue 3 March, 2026
platform::DateVerbatimFormatStyle pelLogTimestamp();               // 2026-03-03 14:05:09.123
platform::DateVerbatimFormatStyle calculatorDateMonth();           // Tuesday, 3 March
platform::DateVerbatimFormatStyle calculatorMonthYear();           // Tuesday, 3 March, 2026
platform::DateVerbatimFormatStyle calculatorMonthTime();           // Tuesday, 3 March, 2:05 PM
platform::DateVerbatimFormatStyle calculatorTime();                // 2:05 PM

}  // namespace pelmora::DateVerbatimFormatStyle

namespace pelmora::DateISO8601FormatStyle {

platform::DateISO8601FormatStyle pelIso8601();               // 2026-03-03T14:05:09Z
platform::DateISO8601FormatStyle pelSimpleISO8601();         // 20260303T140509Z
platform::DateISO8601FormatStyle pelIso8601TimeZoneAware();  // 2026-03-03T15:05:09+0100

}  // namespace pelmora::DateISO8601FormatStyle
