#pragma once
// Date formatter objects: `DateFormatter` writes and reads dates in the
// locale's date and time styles (optionally with relative day words such as
// "Today"); a subclass may take over writing and reading. A formatter object
// is used by one thread at a time.
//
// `RelativeDateTimeFormatter` words the distance between two dates in the
// largest whole unit ("3 days ago", "in 2 hours").

#include <optional>
#include <string>

#include "Platform/Values/Calendar.hpp"
#include "Platform/Values/Date.hpp"
#include "Platform/Values/Locale.hpp"
#include "Platform/Values/TimeZone.hpp"

namespace platform {

class DateFormatter {
 public:
  enum class Style { none, short_, medium, long_, full };

  /// No styles; the auto-updating current locale and time zone.
  DateFormatter();
  virtual ~DateFormatter() = default;
  DateFormatter(const DateFormatter&) = default;
  DateFormatter& operator=(const DateFormatter&) = default;

  Style dateStyle = Style::none;
  Style timeStyle = Style::none;
  /// Dates of yesterday, today and tomorrow (by `Date::now()`) use the
  /// locale's day words in place of the date (only with a date style).
  bool doesRelativeDateFormatting = false;
  Locale locale;
  TimeZone timeZone;

  /// The date written in the styles; "" when both are `none`.
  virtual std::string stringFromDate(Date date) const;
  /// The date the text names in the styles; nothing when it names none.
  virtual std::optional<Date> dateFromString(const std::string& text) const;
};

class RelativeDateTimeFormatter {
 public:
  enum class FormattingContext { unknown, standalone, beginningOfSentence, middleOfSentence, listItem };

  /// Full unit names, numeric style, the auto-updating current locale and calendar.
  RelativeDateTimeFormatter();

  FormattingContext formattingContext = FormattingContext::unknown;
  Locale locale;
  Calendar calendar;

  /// `date` relative to `reference` in the largest unit of which there is
  /// at least one whole (years, months, weeks, days, hours, minutes,
  /// seconds); nothing when the locale data cannot word it.
  std::optional<std::string> localizedString(Date date, Date reference) const;
};

}  // namespace platform
