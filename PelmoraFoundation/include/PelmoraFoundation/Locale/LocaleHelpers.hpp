#pragma once
// Locale conveniences: the POSIX locale, a BCP 47 identifier that states
// every user setting of a locale, a short language-region text, the user's
// first preferred language, and the symbols of a locale's preferred units.
// Nothing here fails.

#include <optional>
#include <string>
#include <vector>

#include "Platform/Values/Locale.hpp"

namespace pelmora::Locale {

/// The locale "en_US_POSIX", made once.
const platform::Locale& posix();

/// The first preferred language with its first "-" turned into "_"
/// ("zh-Hans-CN" gives "zh_Hans-CN"); nothing without preferred languages.
std::optional<std::string> preferredIdentifier();
/// The part of `preferredIdentifier` before the first "_".
std::optional<std::string> preferredLanguageCode();
/// The part of `preferredIdentifier` after the last "_" (the language code
/// itself when there is no "_").
std::optional<std::string> preferredRegionCode();

/// The same three for a given list of preferred languages.
std::optional<std::string> preferredIdentifier(const std::vector<std::string>& preferredLanguages);
std::optional<std::string> preferredLanguageCode(const std::vector<std::string>& preferredLanguages);
std::optional<std::string> preferredRegionCode(const std::vector<std::string>& preferredLanguages);

}  // namespace pelmora::Locale

namespace pelmora {

/// The locale's BCP 47 identifier with these Unicode extension keywords
/// filled in where the identifier leaves them out: "ca" (the locale's
/// calendar), "fw" (first weekday), "hc" (hour cycle), "tz" (the system's
/// current time zone, whatever the locale), "ms" (measurement system), "co"
/// (collation, "standard" by default) and "cu" (currency, when the locale has
/// a region). Settings the identifier states stay as they are; the numbering
/// system is not filled in. The web view host hands this to pages.
std::string bcp47IdentifierForRuntime(const platform::Locale& locale);

/// "<language code>-<region code>", with "Unknown Language" and "Unknown
/// Region" for what the locale lacks ("en-Unknown Region").
std::string string(const platform::Locale& locale);

/// Symbols of the locale's preferred units of mass ("kg", "lb"),
/// temperature ("°C", "°F") and length ("m", "ft").
std::string unitMassSymbol(const platform::Locale& locale);
std::string unitTemperatureSymbol(const platform::Locale& locale);
std::string unitLengthSymbol(const platform::Locale& locale);

}  // namespace pelmora
