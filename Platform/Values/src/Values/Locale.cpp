/*
 * Answers questions about a locale from a stored identifier or, when auto-updating, from the
 * environment read again at each call. An answer starts by parsing the identifier into an ICU
 * locale; what its Unicode extension states comes before ICU's data for the language and region,
 * and where ICU fails the result is a fixed default or empty. The components constructor and
 * components() translate between the identifier and its separate parts.
 */
#include "Platform/Values/Locale.hpp"

#include <unicode/calendar.h>
#include <unicode/dtptngen.h>
#include <unicode/localebuilder.h>
#include <unicode/locid.h>
#include <unicode/ucurr.h>
#include <unicode/uloc.h>
#include <unicode/ulocdata.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Values/ICUSupport.hpp"
#include "Platform/Text/Ascii.hpp"

namespace platform {

namespace {

std::optional<std::string> nonEmpty(const char* text) {
  if (!text || !*text) return std::nullopt;
  return std::string(text);
}

/// The Unicode extension value the locale states for `key` ("ca", "hc").
std::optional<std::string> keyword(const icu::Locale& locale, const char* key) {
  UErrorCode status = U_ZERO_ERROR;
  auto value = locale.getUnicodeKeywordValue<std::string>(key, status);
  // A key the locale does not state may show as a failure or as an empty value; both mean absent.
  if (U_FAILURE(status) || value.empty()) return std::nullopt;
  return value;
}

// In ICU's weekday order, so index + 1 is the weekday number: "sun" is 1, "mon" is 2.
constexpr std::array<const char*, 7> kWeekdays = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

struct HourCycleName {
  Locale::HourCycle cycle;
  const char* name;
};
constexpr std::array<HourCycleName, 4> kHourCycles = {{
    {Locale::HourCycle::zeroToEleven, "h11"},
    {Locale::HourCycle::oneToTwelve, "h12"},
    {Locale::HourCycle::zeroToTwentyThree, "h23"},
    {Locale::HourCycle::oneToTwentyFour, "h24"},
}};

}  // namespace

// The builder keeps the first error until build(), so the setters need no checks; one ill-formed
// part leaves the whole identifier empty.
Locale::Locale(const Components& components) {
  icu::LocaleBuilder builder;
  builder.setLanguage(components.languageCode.value_or(""));
  builder.setScript(components.script.value_or(""));
  builder.setRegion(components.region.value_or(""));
  builder.setVariant(components.variant.value_or(""));
  auto put = [&](const char* key, const std::optional<std::string>& value) {
    if (value && !value->empty()) builder.setUnicodeLocaleKeyword(key, *value);
  };
  put("sd", components.subdivision);
  put("ca", components.calendar);
  put("fw", components.firstDayOfWeek);
  put("hc", components.hourCycle);
  if (components.timeZone) {
    // The extension takes short zone names: "America/New_York" is stored as "usnyc". A name for
    // which ICU has no such form is left out, so that it does not spoil the build.
    if (const char* type = uloc_toUnicodeLocaleType("tz", components.timeZone->c_str())) put("tz", std::string(type));
  }
  put("ms", components.measurementSystem);
  put("co", components.collation);
  put("cu", components.currency);
  put("nu", components.numberingSystem);
  UErrorCode status = U_ZERO_ERROR;
  auto locale = builder.build(status);
  identifier_ = U_SUCCESS(status) ? locale.getName() : "";
}

Locale Locale::current() {
  std::string value;
  // The first variable that is set and not empty wins, in the order of precedence POSIX gives
  // them.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* text = std::getenv(name);
    if (text && *text) {
      value = text;
      break;
    }
  }
  // "de_DE.UTF-8@euro" becomes "de_DE", and "C.UTF-8" becomes "C", which the next line maps to
  // en_US_POSIX.
  value = value.substr(0, value.find_first_of(".@"));
  if (value.empty() || value == "C" || value == "POSIX") return Locale("en_US_POSIX");
  return Locale(value);
}

Locale Locale::autoupdatingCurrent() {
  // identifier_ stays empty here; identifier() asks current() instead at each call, so a changed
  // environment shows at once.
  Locale locale{std::string()};
  locale.autoupdating_ = true;
  return locale;
}

std::string Locale::identifier() const { return autoupdating_ ? current().identifier_ : identifier_; }

std::string Locale::bcp47Identifier() const {
  UErrorCode status = U_ZERO_ERROR;
  auto tag = icu_support::locale(identifier()).toLanguageTag<std::string>(status);
  return U_SUCCESS(status) ? tag : "und";
}

std::optional<std::string> Locale::languageCode() const { return nonEmpty(icu_support::locale(identifier()).getLanguage()); }

std::optional<std::string> Locale::scriptCode() const { return nonEmpty(icu_support::locale(identifier()).getScript()); }

std::optional<std::string> Locale::regionCode() const { return nonEmpty(icu_support::locale(identifier()).getCountry()); }

std::optional<std::string> Locale::variantCode() const { return nonEmpty(icu_support::locale(identifier()).getVariant()); }

std::optional<std::string> Locale::subdivision() const { return keyword(icu_support::locale(identifier()), "sd"); }

std::string Locale::calendarIdentifier() const {
  UErrorCode status = U_ZERO_ERROR;
  // Asking a calendar object covers a stated "ca" as well as the region's default, such as
  // "buddhist" for th_TH.
  std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(icu_support::locale(identifier()), status));
  if (U_FAILURE(status) || !calendar) return "gregorian";
  return calendar->getType();
}

int Locale::firstWeekday() const {
  const auto locale = icu_support::locale(identifier());
  if (auto stated = keyword(locale, "fw")) {
    auto found = std::find(kWeekdays.begin(), kWeekdays.end(), *stated);
    // "mon" is at index 1, so the result is 2. A stated value that is not in the table falls
    // through to the locale's calendar.
    if (found != kWeekdays.end()) return static_cast<int>(found - kWeekdays.begin()) + 1;
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(locale, status));
  if (U_FAILURE(status) || !calendar) return 1;
  const int weekday = static_cast<int>(calendar->getFirstDayOfWeek(status));
  // The result stays within 1 to 7, with 1, Sunday, as the fallback.
  return U_SUCCESS(status) && weekday >= 1 && weekday <= 7 ? weekday : 1;
}

Locale::HourCycle Locale::hourCycle() const {
  const auto locale = icu_support::locale(identifier());
  if (auto stated = keyword(locale, "hc")) {
    for (const auto& entry : kHourCycles) {
      if (*stated == entry.name) return entry.cycle;
    }
  }
  // Making a pattern generator loads the locale's calendar data, which costs
  // far more than every other question here; its answer depends on the
  // locale alone, so it is kept per locale name.
  static std::mutex cacheMutex;
  // Keyed by the full name, keywords included. Both accesses take the lock, but the generator is
  // made without it, so two threads may do the same work; emplace then keeps the first of two
  // equal answers.
  static std::map<std::string, HourCycle, std::less<>> cache;
  const std::string name = locale.getName();
  {
    std::lock_guard lock(cacheMutex);
    if (auto found = cache.find(name); found != cache.end()) return found->second;
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(locale, status));
  // Failures return without being cached, so a later call tries again.
  if (U_FAILURE(status) || !generator) return HourCycle::zeroToTwentyThree;
  HourCycle cycle = HourCycle::zeroToTwentyThree;
  switch (generator->getDefaultHourCycle(status)) {
    case UDAT_HOUR_CYCLE_11: cycle = HourCycle::zeroToEleven; break;
    case UDAT_HOUR_CYCLE_12: cycle = HourCycle::oneToTwelve; break;
    case UDAT_HOUR_CYCLE_24: cycle = HourCycle::oneToTwentyFour; break;
    case UDAT_HOUR_CYCLE_23: break;
  }
  if (U_FAILURE(status)) return HourCycle::zeroToTwentyThree;
  std::lock_guard lock(cacheMutex);
  cache.emplace(name, cycle);
  return cycle;
}

Locale::MeasurementSystem Locale::measurementSystem() const {
  const auto locale = icu_support::locale(identifier());
  if (auto stated = keyword(locale, "ms")) {
    if (*stated == "ussystem") return MeasurementSystem::us;
    if (*stated == "uksystem") return MeasurementSystem::uk;
    if (*stated == "metric") return MeasurementSystem::metric;
  }
  // Without a recognised stated system the region decides, and whatever is neither US nor UK
  // counts as metric.
  UErrorCode status = U_ZERO_ERROR;
  const auto system = ulocdata_getMeasurementSystem(locale.getName(), &status);
  if (U_FAILURE(status)) return MeasurementSystem::metric;
  if (system == UMS_US) return MeasurementSystem::us;
  if (system == UMS_UK) return MeasurementSystem::uk;
  return MeasurementSystem::metric;
}

std::string Locale::collation() const { return keyword(icu_support::locale(identifier()), "co").value_or("standard"); }

std::optional<std::string> Locale::currencyCode() const {
  const auto locale = icu_support::locale(identifier());
  if (auto stated = keyword(locale, "cu")) {
    // Extension values are lower case, currency codes upper: "eur" becomes "EUR".
    return asciiUppercased(*stated);
  }
  // ICU's currency follows the region, so a locale such as "de" has none.
  if (!*locale.getCountry()) return std::nullopt;
  // Room for three letters and the terminator; the codes are ASCII, so the narrowing below loses
  // nothing.
  UChar buffer[4] = {};
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = ucurr_forLocale(locale.getName(), buffer, 4, &status);
  if (U_FAILURE(status) || length != 3) return std::nullopt;
  std::string code;
  for (int i = 0; i < 3; ++i) code.push_back(static_cast<char>(buffer[i]));
  return code;
}

// Reports only what the identifier states, without the defaults that hourCycle() or firstWeekday()
// would fill in: "en_US" has no hour cycle here, though hourCycle() gives one.
Locale::Components Locale::components() const {
  const auto locale = icu_support::locale(identifier());
  Components components;
  components.languageCode = nonEmpty(locale.getLanguage());
  components.script = nonEmpty(locale.getScript());
  components.region = nonEmpty(locale.getCountry());
  components.variant = nonEmpty(locale.getVariant());
  components.subdivision = keyword(locale, "sd");
  components.calendar = keyword(locale, "ca");
  components.firstDayOfWeek = keyword(locale, "fw");
  components.hourCycle = keyword(locale, "hc");
  if (auto zone = keyword(locale, "tz")) {
    // Undoes the constructor's mapping, "usnyc" back to "America/New_York"; a name ICU cannot map
    // is kept as it is.
    const char* legacy = uloc_toLegacyType("tz", zone->c_str());
    components.timeZone = legacy ? std::string(legacy) : *zone;
  }
  components.measurementSystem = keyword(locale, "ms");
  components.collation = keyword(locale, "co");
  components.currency = keyword(locale, "cu");
  components.numberingSystem = keyword(locale, "nu");
  return components;
}

}  // namespace platform
