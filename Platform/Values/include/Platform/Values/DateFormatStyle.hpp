#pragma once
// Date format styles: values that describe how to write a date and write it.
//
// - `DateFormatStyle`: locale-aware. Date and time styles and requested fields
//   become a skeleton; the locale's pattern for that skeleton decides order
//   and separators.
// - `DateVerbatimFormatStyle`: a fixed LDML pattern ("y-MM-dd HH:mm"); the
//   locale only names weekdays, months and day periods.
// - `DateISO8601FormatStyle`: ISO 8601 text with chosen separators, and its
//   parse.
// Locale, time zone and calendar may be the auto-updating current values:
// they are then read when a date is written.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Values/Calendar.hpp"
#include "Platform/Values/Date.hpp"
#include "Platform/Values/Locale.hpp"
#include "Platform/Values/TimeZone.hpp"

namespace platform {

class DateFormatStyle {
 public:
  enum class DateStyle { omitted, numeric, abbreviated, long_, complete };
  enum class TimeStyle { omitted, shortened, standard, complete };
  enum class CapitalizationContext { unknown, standalone, beginningOfSentence, middleOfSentence, listItem };

  /// A field and its width, as LDML skeleton letters.
  struct Symbol {
    std::string skeleton;
  };
  struct Weekday : Symbol {
    static Weekday abbreviated() { return {{"EEE"}}; }
    static Weekday wide() { return {{"EEEE"}}; }
    static Weekday narrow() { return {{"EEEEE"}}; }
    static Weekday short_() { return {{"EEEEEE"}}; }
  };
  struct Day : Symbol {
    static Day defaultDigits() { return {{"d"}}; }
    static Day twoDigits() { return {{"dd"}}; }
  };
  struct Month : Symbol {
    static Month defaultDigits() { return {{"M"}}; }
    static Month twoDigits() { return {{"MM"}}; }
    static Month abbreviated() { return {{"MMM"}}; }
    static Month wide() { return {{"MMMM"}}; }
  };
  struct Year : Symbol {
    static Year defaultDigits() { return {{"y"}}; }
    /// The year field of `length` letters ("yy": the two low-order digits).
    static Year padded(int length) { return {{std::string(static_cast<std::size_t>(length < 1 ? 1 : length), 'y')}}; }
  };
  struct Week : Symbol {
    static Week defaultDigits() { return {{"w"}}; }
    static Week twoDigits() { return {{"ww"}}; }
  };
  struct Hour : Symbol {
    /// The locale's clock, with the day period where it uses a 12-hour clock.
    static Hour defaultDigits() { return {{"j"}}; }
    static Hour twoDigits() { return {{"jj"}}; }
  };
  struct Minute : Symbol {
    static Minute defaultDigits() { return {{"m"}}; }
    static Minute twoDigits() { return {{"mm"}}; }
  };
  struct Second : Symbol {
    static Second defaultDigits() { return {{"s"}}; }
    static Second twoDigits() { return {{"ss"}}; }
  };

  /// No styles, no fields; the auto-updating current locale, calendar and time zone.
  DateFormatStyle();
  DateFormatStyle(std::optional<DateStyle> date, std::optional<TimeStyle> time);

  DateFormatStyle weekday(const Weekday& width) const { return with(0, width); }
  DateFormatStyle day(const Day& width) const { return with(1, width); }
  DateFormatStyle month(const Month& width) const { return with(2, width); }
  DateFormatStyle year(const Year& width) const { return with(3, width); }
  DateFormatStyle week(const Week& width) const { return with(4, width); }
  DateFormatStyle hour(const Hour& width) const { return with(5, width); }
  DateFormatStyle minute(const Minute& width) const { return with(6, width); }
  DateFormatStyle second(const Second& width) const { return with(7, width); }

  std::optional<DateStyle> dateStyle;
  std::optional<TimeStyle> timeStyle;
  Locale locale;
  Calendar calendar;
  TimeZone timeZone;
  CapitalizationContext capitalizationContext = CapitalizationContext::unknown;

  /// The skeleton of the styles and fields ("yMMMMEEEEd").
  std::string skeleton() const;
  /// The locale's pattern for the skeleton ("EEEE, MMMM d, y").
  std::string pattern() const;
  std::string format(Date date) const;

 private:
  DateFormatStyle with(int order, const Symbol& symbol) const;
  std::map<int, std::string> fields_;  // in field order: weekday, day, month, year, week, hour, minute, second
};

class DateVerbatimFormatStyle {
 public:
  /// `pattern` is written as it stands; without a locale, names come from
  /// ICU's root locale.
  DateVerbatimFormatStyle(std::string pattern, std::optional<Locale> locale, TimeZone timeZone, Calendar calendar);

  const std::string& pattern() const { return pattern_; }
  const std::optional<Locale>& locale() const { return locale_; }
  const TimeZone& timeZone() const { return timeZone_; }
  const Calendar& calendar() const { return calendar_; }

  std::string format(Date date) const;

 private:
  std::string pattern_;
  std::optional<Locale> locale_;
  TimeZone timeZone_;
  Calendar calendar_;
};

/// ISO 8601: full date, time and time zone, whole seconds unless asked for
/// milliseconds. A zero offset is "Z", any other "+hhmm" (or "+hh:mm").
/// Every date whose year in the style's time zone is 0 to 9999 is written
/// (the four-digit years `parse` reads); any other date gives the empty text.
/// Days before 15 October 1582 are Julian, as in the platform's Gregorian
/// calendar (the distant past is 0001-01-01T00:00:00Z).
class DateISO8601FormatStyle {
 public:
  enum class DateSeparator { dash, omitted };
  enum class DateTimeSeparator { standard, space };  // "T" or " "
  enum class TimeSeparator { colon, omitted };
  enum class TimeZoneSeparator { colon, omitted };

  DateISO8601FormatStyle() = default;

  DateSeparator dateSeparator = DateSeparator::dash;
  DateTimeSeparator dateTimeSeparator = DateTimeSeparator::standard;
  TimeSeparator timeSeparator = TimeSeparator::colon;
  TimeZoneSeparator timeZoneSeparator = TimeZoneSeparator::omitted;
  bool includingFractionalSeconds = false;
  TimeZone timeZone = TimeZone::fromIdentifier("UTC").value();

  std::string format(Date date) const;
  /// Reads the form `format` writes with these separators; also with a
  /// fraction of a second of any length and an offset "Z", "+hh",
  /// "+hhmm" or "+hh:mm". Nothing for any other text.
  std::optional<Date> parse(std::string_view text) const;
};

}  // namespace platform
