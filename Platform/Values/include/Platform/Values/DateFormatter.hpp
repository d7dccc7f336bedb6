#pragma once
// Date formatter objects: `DateFormatter` writes and reads dates in a fixed
// ICU pattern ("yyyy-MM-dd'T'HH:mm:ss") or in the locale's date and time
// styles (optionally with relative day words such as "Today"); a subclass may
// take over writing and reading. A formatter object is used by one thread at
// a time.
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

  /// No format and no styles; the auto-updating current locale and time
  /// zone; the Gregorian calendar; lenient reading.
  DateFormatter();
  virtual ~DateFormatter() = default;
  DateFormatter(const DateFormatter&) = default;
  DateFormatter& operator=(const DateFormatter&) = default;

  Style dateStyle = Style::none;
  Style timeStyle = Style::none;
  /// Dates of yesterday, today and tomorrow (by `Date::now()`) use the
  /// locale's day words in place of the date (only with a date style).
  bool doesRelativeDateFormatting = false;
  /// A fixed ICU date pattern; when not empty it is used in place of the
  /// styles. Month and day names come from `locale` (use "en_US_POSIX" for
  /// text that programs read).
  std::string dateFormat;
  /// Lenient reading accepts what ICU can make sense of ("2025-02-30" is
  /// 2 March). Strict reading (false) takes only text the formatter itself
  /// would write for the date it names: the whole text matches the pattern,
  /// no field is out of its range, a wall-clock time skipped by a
  /// daylight-saving change names no date, and one that happens twice names
  /// the earlier instant.
  bool isLenient = true;
  Locale locale;
  TimeZone timeZone;
  /// The calendar system and week rules the dates are reckoned in; the
  /// formatter's own locale and time zone stand in for the calendar's.
  Calendar calendar;

  /// The date written in the format or the styles; "" when there is no
  /// format and both styles are `none` (or the format is not a pattern).
  virtual std::string stringFromDate(Date date) const;
  /// The date the text names in the format or the styles; nothing when it
  /// names none.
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
