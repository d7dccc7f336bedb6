#pragma once
// A locale value, named by its identifier ("en_US", "de-CH", "en_US_POSIX",
// "en_US@calendar=japanese", "en-US-u-hc-h23"). Locale data (codes,
// calendar, week, hour cycle, measurement system, currency) comes from ICU;
// settings the identifier states itself take precedence over that data.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class TimeZone;

class Locale {
 public:
  enum class HourCycle {
    zeroToEleven,       // h11
    oneToTwelve,        // h12
    zeroToTwentyThree,  // h23
    oneToTwentyFour,    // h24
  };

  enum class MeasurementSystem { metric, us, uk };

  /// The parts of a locale. Codes and settings that are absent are not
  /// stated (the locale data decides them). Setting values are Unicode
  /// locale types as in language tags ("gregory", "h23", "usd"); `timeZone`
  /// is a zone identifier ("Europe/Berlin").
  struct Components {
    std::optional<std::string> languageCode;
    std::optional<std::string> script;
    std::optional<std::string> region;
    std::optional<std::string> variant;
    std::optional<std::string> subdivision;      // "sd"
    std::optional<std::string> calendar;         // "ca"
    std::optional<std::string> firstDayOfWeek;   // "fw": "sun" ... "sat"
    std::optional<std::string> hourCycle;        // "hc"
    std::optional<std::string> timeZone;         // "tz", as a zone identifier
    std::optional<std::string> measurementSystem;  // "ms": "metric", "ussystem", "uksystem"
    std::optional<std::string> collation;        // "co"
    std::optional<std::string> currency;         // "cu"
    std::optional<std::string> numberingSystem;  // "nu"
    friend bool operator==(const Components&, const Components&) = default;
  };

  /// The locale with `identifier`, kept as given.
  explicit Locale(std::string identifier) : identifier_(std::move(identifier)) {}
  /// The locale of `components`; its identifier is in ICU's form
  /// ("en_US@calendar=gregorian;hours=h12").
  explicit Locale(const Components& components);

  /// The user's locale, read afresh from the environment on every call: the
  /// first non-empty of LC_ALL, LC_MESSAGES and LANG, without its codeset
  /// and modifier ("de_DE.UTF-8@euro" gives "de_DE"); "C", "POSIX" or
  /// nothing give "en_US_POSIX".
  static Locale current();
  /// A locale that is the user's locale at every use: each question it is
  /// asked reads `current()` again.
  static Locale autoupdatingCurrent();
  bool isAutoupdating() const { return autoupdating_; }

  std::string identifier() const;
  /// The identifier as a BCP 47 language tag ("en-US-u-ca-gregory").
  std::string bcp47Identifier() const;

  /// The language code ("en"), nullopt when the identifier names none.
  std::optional<std::string> languageCode() const;
  /// The script code ("Hant"), nullopt when the identifier names none.
  std::optional<std::string> scriptCode() const;
  /// The region code ("US"), nullopt when the identifier names none.
  std::optional<std::string> regionCode() const;
  std::optional<std::string> variantCode() const;
  /// The subdivision the identifier states ("usca"), else nullopt.
  std::optional<std::string> subdivision() const;

  /// The calendar system ("gregorian", "japanese", as `Calendar` names them).
  std::string calendarIdentifier() const;
  /// 1 is Sunday, 7 is Saturday.
  int firstWeekday() const;
  HourCycle hourCycle() const;
  MeasurementSystem measurementSystem() const;
  /// The collation the identifier states, else "standard".
  std::string collation() const;
  /// The ISO 4217 code ("USD"); nullopt for a locale without a region.
  std::optional<std::string> currencyCode() const;

  /// Language, script, region and variant of the identifier, and the
  /// settings it states explicitly; nothing the locale data would supply.
  Components components() const;

  friend bool operator==(const Locale&, const Locale&) = default;

 private:
  std::string identifier_;
  bool autoupdating_ = false;
};

}  // namespace platform

template <>
struct std::hash<platform::Locale> {
  std::size_t operator()(const platform::Locale& locale) const noexcept {
    return locale.isAutoupdating() ? 1 : std::hash<std::string>{}(locale.identifier());
  }
};
