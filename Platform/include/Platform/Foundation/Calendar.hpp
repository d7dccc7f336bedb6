#pragma once
// A calendar value: a calendar system with the locale, time zone, first
// weekday and minimum days of the first week it reckons with. Calendar data
// comes from ICU.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/Locale.hpp"
#include "Platform/Foundation/TimeZone.hpp"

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

  /// The identifier's name ("gregorian", "islamic-civil", "roc", ...).
  static std::string_view identifierName(Identifier identifier);
  static std::optional<Identifier> identifierFromName(std::string_view name);

  /// A calendar of `identifier` for the current locale and time zone, with
  /// the locale's first weekday and minimum days of the first week.
  explicit Calendar(Identifier identifier);

  /// The user's calendar, made afresh on every call: the Gregorian
  /// calendar for the current locale and time zone (the environment names
  /// no other calendar system).
  static Calendar current();

  Identifier identifier() const { return identifier_; }
  const Locale& locale() const { return locale_; }
  const TimeZone& timeZone() const { return timeZone_; }
  /// 1 is Sunday, 7 is Saturday.
  int firstWeekday() const { return firstWeekday_; }
  int minimumDaysInFirstWeek() const { return minimumDaysInFirstWeek_; }

  /// Changing the locale resets the first weekday and minimum days to that
  /// locale's.
  void setLocale(Locale locale);
  void setTimeZone(TimeZone timeZone) { timeZone_ = std::move(timeZone); }
  /// Values outside 1...7 are ignored (by both setters).
  void setFirstWeekday(int weekday);
  void setMinimumDaysInFirstWeek(int days);

  friend bool operator==(const Calendar&, const Calendar&) = default;

 private:
  Calendar(Identifier identifier, Locale locale, TimeZone timeZone);
  void adoptLocaleWeekRules();

  Identifier identifier_;
  Locale locale_;
  TimeZone timeZone_;
  int firstWeekday_ = 1;
  int minimumDaysInFirstWeek_ = 1;
};

}  // namespace platform

template <>
struct std::hash<platform::Calendar> {
  std::size_t operator()(const platform::Calendar& calendar) const noexcept {
    return std::hash<int>{}(static_cast<int>(calendar.identifier())) ^
           (std::hash<std::string>{}(calendar.timeZone().identifier()) << 1);
  }
};
