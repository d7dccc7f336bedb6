#pragma once
// A calendar value: a calendar system with the locale, time zone, first
// weekday and minimum days of the first week it reckons with, and the date
// arithmetic it does with them. Calendar data and arithmetic come from ICU.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Values/Date.hpp"
#include "Platform/Values/Locale.hpp"
#include "Platform/Values/TimeZone.hpp"

namespace platform {

class Calendar {
 public:
  enum class Identifier {
    gregorian,
    buddhist,
    chinese,
    coptic,
    ethiopicAmeteMihret,
    ethiopicAmeteAlem,
    hebrew,
    iso8601,
    indian,
    islamic,
    islamicCivil,
    japanese,
    persian,
    republicOfChina,
    islamicTabular,
    islamicUmmAlQura,
  };

  /// The units of calendar arithmetic.
  enum class Component { year, month, day, hour, minute, second, weekday, weekOfYear };

  /// What to do when a wall-clock time does not exist on the day asked for
  /// (it falls into a daylight-saving gap).
  enum class MatchingPolicy {
    nextTime,  // take the first existing time after the gap
    strict,    // give no date
  };
  /// Which one to take when a wall-clock time happens twice.
  enum class RepeatedTimePolicy { first, last };

  /// A span of time: from `start`, `duration` seconds long.
  struct DateInterval {
    Date start;
    double duration = 0;
    Date end() const { return start.addingTimeInterval(duration); }
    friend bool operator==(const DateInterval&, const DateInterval&) = default;
  };

  /// The identifier's name ("gregorian", "islamic-civil", "roc", ...).
  static std::string_view identifierName(Identifier identifier);
  static std::optional<Identifier> identifierFromName(std::string_view name);

  /// A calendar of `identifier` for the current locale and time zone, with
  /// the locale's first weekday and minimum days of the first week.
  explicit Calendar(Identifier identifier);
  Calendar(Identifier identifier, Locale locale, TimeZone timeZone);

  /// The user's calendar, made afresh on every call: the Gregorian
  /// calendar for the current locale and time zone (the environment names
  /// no other calendar system).
  static Calendar current();
  /// A calendar that is `current()` at every use: the user's locale, time
  /// zone and week rules at the moment of each question.
  static Calendar autoupdatingCurrent();
  bool isAutoupdating() const { return autoupdating_; }

  Identifier identifier() const { return identifier_; }
  const Locale& locale() const { return locale_; }
  const TimeZone& timeZone() const { return timeZone_; }
  /// 1 is Sunday, 7 is Saturday.
  int firstWeekday() const;
  int minimumDaysInFirstWeek() const;

  /// Changing the locale resets the first weekday and minimum days to that
  /// locale's.
  void setLocale(Locale locale);
  void setTimeZone(TimeZone timeZone) { timeZone_ = std::move(timeZone); }
  /// Values outside 1...7 are ignored (by both setters).
  void setFirstWeekday(int weekday);
  void setMinimumDaysInFirstWeek(int days);

  // Arithmetic. Dates are read in the calendar's time zone.

  /// The value of `component` at `date` (months count from 1, weekdays from
  /// 1 for Sunday, hours 0...23).
  int component(Component component, Date date) const;
  /// The interval of `component` that holds `date`: the day from its first
  /// instant, the week from the start of its first weekday, ...
  std::optional<DateInterval> dateInterval(Component component, Date date) const;
  /// The first instant of the day of `date`.
  Date startOfDay(Date date) const;
  /// `date` moved by `value` units of `component`; with `wrapping` the
  /// larger units stay as they are.
  std::optional<Date> dateByAdding(Component component, int value, Date date, bool wrapping = false) const;
  /// Whether both dates lie in the same interval of `granularity`.
  bool isDate(Date date, Date equalTo, Component granularity) const;
  bool isDateInSameDay(Date date, Date other) const { return isDate(date, other, Component::day); }
  bool isDateInToday(Date date) const;
  bool isDateInTomorrow(Date date) const;
  bool isDateInYesterday(Date date) const;
  /// Whole units of `component` from `from` to `to`, truncated toward zero.
  std::optional<int> difference(Component component, Date from, Date to) const;
  /// The instant of the day of `date` at hour:minute:second.
  std::optional<Date> dateBySettingHour(int hour, int minute, int second, Date date, MatchingPolicy matchingPolicy,
                                        RepeatedTimePolicy repeatedTimePolicy) const;

  friend bool operator==(const Calendar&, const Calendar&) = default;

 private:
  void adoptLocaleWeekRules();
  /// The calendar the arithmetic uses: this one, or the current one for an
  /// auto-updating calendar.
  Calendar resolved() const { return autoupdating_ ? current() : *this; }

  Identifier identifier_;
  Locale locale_;
  TimeZone timeZone_;
  int firstWeekday_ = 1;
  int minimumDaysInFirstWeek_ = 1;
  bool autoupdating_ = false;
};

}  // namespace platform

template <>
struct std::hash<platform::Calendar> {
  std::size_t operator()(const platform::Calendar& calendar) const noexcept {
    return std::hash<int>{}(static_cast<int>(calendar.identifier())) ^
           (std::hash<platform::TimeZone>{}(calendar.timeZone()) << 1);
  }
};
