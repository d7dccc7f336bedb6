/*
 * Derives language identifiers from the user's preferences, spells out a locale's effective
 * settings as a BCP 47 identifier, and finds the unit symbols that a locale prefers. The
 * preference functions come in pairs: one takes a list, and the other passes it the user's current
 * list. The unit functions each give a metric base unit to one ICU helper.
 */
#include "PelmoraFoundation/Locale/LocaleHelpers.hpp"

#include <unicode/measunit.h>
#include <unicode/numberformatter.h>
#include <unicode/uloc.h>

#include <array>

#include "Platform/Foundation/PreferredLanguages.hpp"
#include "Platform/Values/TimeZone.hpp"
#include "Platform/Text/Ascii.hpp"

namespace pelmora {
namespace Locale {

const platform::Locale& posix() {
  static const platform::Locale locale("en_US_POSIX");
  return locale;
}

std::optional<std::string> preferredIdentifier(const std::vector<std::string>& preferredLanguages) {
  if (preferredLanguages.empty()) return std::nullopt;
  std::string identifier = preferredLanguages.front();
  // The dash becomes an underscore, so "en-US" turns into "en_US" and can be cut by
  // piecesAtUnderscores.
  if (auto dash = identifier.find('-'); dash != std::string::npos) identifier[dash] = '_';
  return identifier;
}

namespace {

std::vector<std::string> piecesAtUnderscores(const std::string& identifier) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  // The bound includes size() so that the last piece is handled; `start` then becomes size() + 1
  // and ends the loop. Empty pieces are dropped, so "en__US" gives "en" and "US", and "_" gives
  // nothing.
  while (start <= identifier.size()) {
    auto end = identifier.find('_', start);
    if (end == std::string::npos) end = identifier.size();
    if (end > start) pieces.push_back(identifier.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

}  // namespace

std::optional<std::string> preferredLanguageCode(const std::vector<std::string>& preferredLanguages) {
  auto identifier = preferredIdentifier(preferredLanguages);
  if (!identifier) return std::nullopt;
  auto pieces = piecesAtUnderscores(*identifier);
  // An identifier that is empty or made only of underscores has no pieces, and front() on an empty
  // vector would be undefined.
  if (pieces.empty()) return std::nullopt;
  return pieces.front();
}

std::optional<std::string> preferredRegionCode(const std::vector<std::string>& preferredLanguages) {
  auto identifier = preferredIdentifier(preferredLanguages);
  if (!identifier) return std::nullopt;
  auto pieces = piecesAtUnderscores(*identifier);
  if (pieces.empty()) return std::nullopt;
  return pieces.back();
}

std::optional<std::string> preferredIdentifier() { return preferredIdentifier(platform::userPreferredLanguages()); }

std::optional<std::string> preferredLanguageCode() {
  return preferredLanguageCode(platform::userPreferredLanguages());
}

std::optional<std::string> preferredRegionCode() { return preferredRegionCode(platform::userPreferredLanguages()); }

}  // namespace Locale

namespace {

// Sunday comes first, to match weekday numbers that count from 1 for Sunday.
constexpr std::array<const char*, 7> kWeekdays = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

std::string hourCycleType(platform::Locale::HourCycle cycle) {
  switch (cycle) {
    case platform::Locale::HourCycle::zeroToEleven: return "h11";
    case platform::Locale::HourCycle::oneToTwelve: return "h12";
    case platform::Locale::HourCycle::oneToTwentyFour: return "h24";
    // The 0 to 23 cycle leaves the switch and shares the final return, which also covers an
    // unlisted value.
    case platform::Locale::HourCycle::zeroToTwentyThree: break;
  }
  return "h23";
}

std::string measurementSystemType(platform::Locale::MeasurementSystem system) {
  switch (system) {
    case platform::Locale::MeasurementSystem::us: return "ussystem";
    case platform::Locale::MeasurementSystem::uk: return "uksystem";
    case platform::Locale::MeasurementSystem::metric: break;
  }
  return "metric";
}

template <class Make>
void fill(std::optional<std::string>& field, Make&& make) {
  // A value already set in the components wins, and `make` isn't called for it. `make` may itself
  // return an empty optional, which leaves the field unset.
  if (!field) field = make();
}

/// The symbol of the unit ICU prefers for `locale` when it writes one
/// `unit` in general use, as English writes that unit's short form.
std::string preferredUnitSymbol(const platform::Locale& locale, const icu::MeasureUnit& unit) {
  namespace number = icu::number;
  UErrorCode status = U_ZERO_ERROR;
  const auto icuLocale = icu::Locale::forLanguageTag(locale.bcp47Identifier(), status);
  // The usage makes ICU convert to the unit customary in the locale, so for US English a kilogram
  // comes out in pounds. Only the chosen unit matters here, not the converted amount.
  auto preferred = number::NumberFormatter::withLocale(icuLocale).unit(unit).usage("default").formatDouble(1, status);
  auto output = preferred.getOutputUnit(status);
  if (U_FAILURE(status)) output = unit;
  // ICU calls do nothing when handed a failed status, so it must be cleared before the second
  // formatting, which then uses the original unit.
  status = U_ZERO_ERROR;
  auto written = number::NumberFormatter::withLocale(icu::Locale::getEnglish())
                     .unit(output)
                     .unitWidth(UNUM_UNIT_WIDTH_SHORT)
                     .formatDouble(1, status);
  const auto text = written.toString(status);
  icu::ConstrainedFieldPosition position;
  // Restricting the search to the unit field leaves out the number and the spacing, so "1 kg"
  // yields "kg". If formatting fails or the field isn't found, the symbol stays empty.
  position.constrainField(UFIELD_CATEGORY_NUMBER, UNUM_MEASURE_UNIT_FIELD);
  std::string symbol;
  if (U_SUCCESS(status) && written.nextPosition(position, status)) {
    text.tempSubStringBetween(position.getStart(), position.getLimit()).toUTF8String(symbol);
  }
  return symbol;
}

}  // namespace

std::string bcp47IdentifierForRuntime(const platform::Locale& locale) {
  auto components = locale.components();
  fill(components.calendar, [&]() -> std::optional<std::string> {
    const auto name = locale.calendarIdentifier();
    // ICU's older calendar names differ from the BCP 47 types, for example "gregorian" and
    // "gregory". A null result means that ICU has no mapping, and the name is kept as it is.
    const char* type = uloc_toUnicodeLocaleType("ca", name.c_str());
    return type ? std::string(type) : name;
  });
  // Weekday numbers start at 1, so 2 reads index 1, "mon". A number outside 1 to 7 would read past
  // the table.
  fill(components.firstDayOfWeek, [&] { return std::string(kWeekdays[static_cast<std::size_t>(locale.firstWeekday() - 1)]); });
  fill(components.hourCycle, [&] { return hourCycleType(locale.hourCycle()); });
  // The time zone comes from the running system and not from the locale, so the same locale can
  // give different identifiers on different devices.
  fill(components.timeZone, [] { return platform::TimeZone::current().identifier(); });
  fill(components.measurementSystem, [&] { return measurementSystemType(locale.measurementSystem()); });
  fill(components.region, [&] { return locale.regionCode(); });
  fill(components.subdivision, [&] { return locale.subdivision(); });
  fill(components.variant, [&] { return locale.variantCode(); });
  fill(components.collation, [&] { return locale.collation(); });
  fill(components.currency, [&]() -> std::optional<std::string> {
    auto code = locale.currencyCode();
    // The code is lowercased for use as an extension value, "USD" to "usd"; a locale without a
    // currency leaves the field unset.
    return code ? std::optional(platform::asciiLowercased(*code)) : std::nullopt;
  });
  return platform::Locale(components).bcp47Identifier();
}

std::string string(const platform::Locale& locale) {
  // The placeholders keep the result non-empty, so this is text to show and not an identifier to
  // parse back.
  return locale.languageCode().value_or("Unknown Language") + "-" + locale.regionCode().value_or("Unknown Region");
}

std::string unitMassSymbol(const platform::Locale& locale) {
  return preferredUnitSymbol(locale, icu::MeasureUnit::getKilogram());
}

std::string unitTemperatureSymbol(const platform::Locale& locale) {
  return preferredUnitSymbol(locale, icu::MeasureUnit::getCelsius());
}

std::string unitLengthSymbol(const platform::Locale& locale) {
  return preferredUnitSymbol(locale, icu::MeasureUnit::getMeter());
}

}  // namespace pelmora
