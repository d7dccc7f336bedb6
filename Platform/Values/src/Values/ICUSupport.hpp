#pragma once
// ICU objects for our locale, time zone and calendar values, shared by the
// sources that compute or format with them.

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <cmath>
#include <memory>
#include <string>
#include <string_view>

#include "Platform/Values/Calendar.hpp"
#include "Platform/Values/Date.hpp"
#include "Platform/Values/Locale.hpp"
#include "Platform/Values/TimeZone.hpp"

namespace platform::icu_support {

/// A language tag ("zh-Hant-TW", "en-US-u-ca-japanese") is read as one;
/// anything else ("en_US", "en_US@calendar=japanese") in ICU's own form.
icu::Locale locale(const std::string& identifier);
inline icu::Locale locale(const Locale& value) { return locale(value.identifier()); }

/// The ICU zone of `zone`: for a database name, the rules of the system's
/// tz database (see ZoneInfo.hpp), else ICU's own zone of that name.
std::unique_ptr<icu::TimeZone> timeZone(const TimeZone& zone);
/// "UTC", "GMT" or "GMT+hhmm"-style names of fixed offsets.
bool isFixedOffsetName(std::string_view identifier);

/// An ICU calendar with the system, locale, zone and week rules of
/// `calendar` (resolved now when it is auto-updating), set to `date`.
std::unique_ptr<icu::Calendar> calendar(const Calendar& calendar, Date date = Date());

/// Milliseconds since 1970, rounded to the microsecond: a date keeps about
/// seven decimal places of a second, so 09.123 may be stored as 09.12299999,
/// which must still write as 123 milliseconds.
inline UDate toUDate(Date date) { return std::round(date.timeIntervalSince1970() * 1.0e6) / 1000.0; }
inline Date fromUDate(UDate milliseconds) { return Date::fromTimeIntervalSince1970(milliseconds / 1000.0); }

std::string utf8(const icu::UnicodeString& text);

}  // namespace platform::icu_support
