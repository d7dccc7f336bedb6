/*
 * Builds ICU locales, zones and calendars from the platform's own values; calendar() joins the
 * other two and hands back null on failure, which callers must check.
 */
#include "Values/ICUSupport.hpp"

#include <unicode/unistr.h>

#include "Values/ZoneInfo.hpp"

namespace platform::icu_support {

icu::Locale locale(const std::string& identifier) {
  // An identifier with "_" or "@" is in ICU's form even if it has a hyphen; a plain "en" or a tag
  // that fails to parse takes the canonical route too.
  const bool looksLikeTag = identifier.find('-') != std::string::npos &&
                            identifier.find_first_of("_@") == std::string::npos;
  if (looksLikeTag) {
    UErrorCode status = U_ZERO_ERROR;
    auto result = icu::Locale::forLanguageTag(identifier, status);
    if (U_SUCCESS(status) && !result.isBogus()) return result;
  }
  return icu::Locale::createCanonical(identifier.c_str());
}

std::unique_ptr<icu::TimeZone> timeZone(const TimeZone& zone) {
  const std::string identifier = zone.identifier();
  if (!isFixedOffsetName(identifier)) {
    if (auto system = zoneinfo::systemZone(identifier)) return system;
  }
  return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(identifier)));
}

bool isFixedOffsetName(std::string_view identifier) {
  // The size test has to precede identifier[3], which "GMT" alone does not have.
  return identifier == "UTC" || (identifier.substr(0, 3) == "GMT" && (identifier.size() == 3 || identifier[3] == '+' ||
                                                                       identifier[3] == '-'));
}

std::unique_ptr<icu::Calendar> calendar(const Calendar& value, Date date) {
  // Resolved once, so that all settings below come from the same calendar.
  const Calendar resolved = value.isAutoupdating() ? Calendar::current() : value;
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale withSystem = locale(resolved.locale());
  withSystem.setKeywordValue("calendar", std::string(Calendar::identifierName(resolved.identifier())).c_str(), status);
  // createInstance adopts the zone, also when it fails, hence release(). A failure left in status
  // by the keyword above makes it give up at once, so one check covers both.
  std::unique_ptr<icu::Calendar> result(
      icu::Calendar::createInstance(timeZone(resolved.timeZone()).release(), withSystem, status));
  if (U_FAILURE(status) || !result) return nullptr;
  // The value's own week rules replace those ICU took from the locale.
  result->setFirstDayOfWeek(static_cast<UCalendarDaysOfWeek>(resolved.firstWeekday()));
  result->setMinimalDaysInFirstWeek(static_cast<uint8_t>(resolved.minimumDaysInFirstWeek()));
  result->setTime(toUDate(date), status);
  return U_SUCCESS(status) ? std::move(result) : nullptr;
}

std::string utf8(const icu::UnicodeString& text) {
  std::string result;
  text.toUTF8String(result);
  return result;
}

}  // namespace platform::icu_support
