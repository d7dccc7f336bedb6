/*
 * Implements a calendar value made of an identifier, a locale and a time zone, along with the week
 * rules that follow from them. The rules come from ICU when the calendar is constructed and again
 * whenever the locale is set, and the setters can then override them one at a time. One table
 * translates identifiers to names and back, and the same names tell ICU which calendar to create.
 */
#include "Platform/Foundation/Calendar.hpp"

#include <unicode/calendar.h>
#include <unicode/locid.h>

#include <array>
#include <memory>

namespace platform {

namespace {

struct Name {
  Calendar::Identifier identifier;
  std::string_view name;  // also ICU's calendar type
};

// Each name must be one ICU accepts as a calendar keyword, since it is passed on unchanged when
// the week rules are looked up.
constexpr std::array<Name, 16> kNames = {{
    {Calendar::Identifier::gregorian, "gregorian"},
    {Calendar::Identifier::buddhist, "buddhist"},
    {Calendar::Identifier::chinese, "chinese"},
    {Calendar::Identifier::coptic, "coptic"},
    {Calendar::Identifier::ethiopicAmeteMihret, "ethiopic"},
    {Calendar::Identifier::ethiopicAmeteAlem, "ethiopic-amete-alem"},
    {Calendar::Identifier::hebrew, "hebrew"},
    {Calendar::Identifier::iso8601, "iso8601"},
    {Calendar::Identifier::indian, "indian"},
    {Calendar::Identifier::islamic, "islamic"},
    {Calendar::Identifier::islamicCivil, "islamic-civil"},
    {Calendar::Identifier::japanese, "japanese"},
    {Calendar::Identifier::persian, "persian"},
    {Calendar::Identifier::republicOfChina, "roc"},
    {Calendar::Identifier::islamicTabular, "islamic-tbla"},
    {Calendar::Identifier::islamicUmmAlQura, "islamic-umalqura"},
}};

}  // namespace

std::string_view Calendar::identifierName(Identifier identifier) {
  for (const auto& entry : kNames) {
    if (entry.identifier == identifier) return entry.name;
  }
  // An identifier that is not in the table is named as Gregorian, while the reverse lookup reports
  // an unknown name as nullopt.
  return "gregorian";
}

std::optional<Calendar::Identifier> Calendar::identifierFromName(std::string_view name) {
  for (const auto& entry : kNames) {
    if (entry.name == name) return entry.identifier;
  }
  return std::nullopt;
}

Calendar::Calendar(Identifier identifier) : Calendar(identifier, Locale::current(), TimeZone::current()) {}

Calendar::Calendar(Identifier identifier, Locale locale, TimeZone timeZone)
    : identifier_(identifier), locale_(std::move(locale)), timeZone_(std::move(timeZone)) {
  adoptLocaleWeekRules();
}

// The identifier is Gregorian whatever calendar the current locale prefers; only the locale and
// time zone follow the settings.
Calendar Calendar::current() { return Calendar(Identifier::gregorian, Locale::current(), TimeZone::current()); }

void Calendar::adoptLocaleWeekRules() {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale = icu::Locale::createCanonical(locale_.identifier().c_str());
  // The keyword selects the calendar system for createInstance. A string_view need not end in a
  // null, so the name is copied to a string first.
  locale.setKeywordValue("calendar", std::string(identifierName(identifier_)).c_str(), status);
  std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(locale, status));
  // ICU calls do nothing once status holds a failure, so this check covers the keyword call too.
  // On failure the week starts on day 1, Sunday, and a first week needs one day.
  if (U_FAILURE(status) || !calendar) {
    firstWeekday_ = 1;
    minimumDaysInFirstWeek_ = 1;
    return;
  }
  // ICU counts from Sunday as 1 to Saturday as 7. A German locale gives 2, Monday, and a minimum
  // of 4 days.
  firstWeekday_ = static_cast<int>(calendar->getFirstDayOfWeek(status));
  minimumDaysInFirstWeek_ = calendar->getMinimalDaysInFirstWeek();
  if (U_FAILURE(status) || firstWeekday_ < 1 || firstWeekday_ > 7) firstWeekday_ = 1;
}

void Calendar::setLocale(Locale locale) {
  locale_ = std::move(locale);
  // This replaces values set by setFirstWeekday and setMinimumDaysInFirstWeek, so set the locale
  // before them.
  adoptLocaleWeekRules();
}

void Calendar::setFirstWeekday(int weekday) {
  // Values outside 1 to 7 are ignored and the earlier setting stays.
  if (weekday >= 1 && weekday <= 7) firstWeekday_ = weekday;
}

void Calendar::setMinimumDaysInFirstWeek(int days) {
  if (days >= 1 && days <= 7) minimumDaysInFirstWeek_ = days;
}

}  // namespace platform
