/*
 * Picks the current locale from the environment and uses ICU to split an identifier into language,
 * script and region.
 */
#include "Platform/Foundation/Locale.hpp"

#include <unicode/locid.h>

#include <cstdlib>

namespace platform {

namespace {

// ICU returns an empty string for a part the identifier lacks; this turns it into nullopt.
std::optional<std::string> nonEmpty(const char* text) {
  if (!text || !*text) return std::nullopt;
  return std::string(text);
}

icu::Locale icuLocale(const std::string& identifier) {
  return icu::Locale::createCanonical(identifier.c_str());
}

}  // namespace

Locale Locale::current() {
  std::string value;
  // The first variable that is set and not empty wins.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* text = std::getenv(name);
    if (text && *text) {
      value = text;
      break;
    }
  }
  // Drops encoding and modifier: "de_DE.UTF-8" becomes "de_DE", and "C.UTF-8" becomes "C", handled
  // below.
  value = value.substr(0, value.find_first_of(".@"));
  if (value.empty() || value == "C" || value == "POSIX") return Locale("en_US_POSIX");
  return Locale(value);
}

std::optional<std::string> Locale::languageCode() const { return nonEmpty(icuLocale(identifier_).getLanguage()); }

std::optional<std::string> Locale::scriptCode() const { return nonEmpty(icuLocale(identifier_).getScript()); }

std::optional<std::string> Locale::regionCode() const { return nonEmpty(icuLocale(identifier_).getCountry()); }

}  // namespace platform
