/*
 * Works out which languages the user wants and which of the available localizations serve them
 * best. The wishes come from the user default if it holds usable entries, and otherwise from the
 * POSIX locale variables, rewritten as language tags. Matching compares lower-case, hyphenated
 * forms of the tags but returns the localizations in the caller's own spelling.
 */
#include "Platform/Foundation/PreferredLanguages.hpp"

#include <algorithm>
#include <cstdlib>

#include "Platform/CoreFoundation/CFCollections.hpp"
#include "Platform/Foundation/UserDefaults.hpp"

namespace platform {
namespace {

/// The user default that lists the preferred languages, most preferred first.
constexpr std::string_view kPreferredLanguagesKey = "AppleLanguages";

// Makes tags comparable: "pt_BR" becomes "pt-br". Only ASCII letters change, whatever the C
// locale.
std::string normalized(std::string_view tag) {
  std::string out(tag);
  for (auto& c : out) {
    if (c == '_') c = '-';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Without a hyphen the whole tag is returned. The result is a view into the argument, which must
// outlive it.
std::string_view languageOf(std::string_view normalizedTag) {
  return normalizedTag.substr(0, normalizedTag.find('-'));
}

// A variable set to an empty string counts as unset, so an empty LC_ALL lets LANG take effect.
const char* environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

}  // namespace

// Builds language, script and region in that order: "sr_RS.UTF-8@latin" gives "sr-Latn-RS". Names
// without a language, such as "C.UTF-8" or an empty one, give nullopt.
std::optional<std::string> languageTagFromPosixLocale(std::string_view name) {
  const auto at = name.find('@');
  const std::string_view modifier = at == std::string_view::npos ? std::string_view{} : name.substr(at + 1);
  // Cuts at whichever of "@" and "." comes first; when neither occurs, both finds are npos and the
  // name stays whole.
  name = name.substr(0, std::min(name.find('@'), name.find('.')));
  if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;
  const auto underscore = name.find('_');
  std::string tag(name.substr(0, underscore));
  if (modifier == "latin") tag += "-Latn";
  if (modifier == "cyrillic") tag += "-Cyrl";
  // The length test keeps a name such as "en_" from ending in a bare hyphen.
  if (underscore != std::string_view::npos && underscore + 1 < name.size()) {
    tag.push_back('-');
    tag.append(name.substr(underscore + 1));
  }
  return tag;
}

std::vector<std::string> preferredLanguages() {
  const char* locale = nullptr;
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if ((locale = environmentValue(variable))) break;
  }
  const auto localeTag = locale ? languageTagFromPosixLocale(locale) : std::nullopt;

  std::vector<std::string> result;
  auto add = [&](std::optional<std::string> tag) {
    if (tag && std::find(result.begin(), result.end(), *tag) == result.end()) result.push_back(std::move(*tag));
  };
  // LANGUAGE counts only when the locale itself names a language, so it is ignored under the C
  // locale. With LANG=fr_FR and LANGUAGE=de:en the result is de, en, fr-FR.
  if (const char* list = environmentValue("LANGUAGE"); list && localeTag) {
    std::string_view rest(list);
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      add(languageTagFromPosixLocale(rest.substr(0, colon)));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  add(localeTag);
  // Guarantees callers at least one language.
  if (result.empty()) result.emplace_back("en");
  return result;
}

std::vector<std::string> preferredLocalizations(const std::vector<std::string>& localizations,
                                                const std::vector<std::string>& preferences,
                                                std::optional<std::string> fallback) {
  std::vector<std::string> keys;
  keys.reserve(localizations.size());
  for (const auto& localization : localizations) keys.push_back(normalized(localization));

  std::vector<std::string> result;
  auto take = [&](std::size_t index) {
    // Two preferences can lead to the same localization, which is then listed once, at its first
    // position.
    if (std::find(result.begin(), result.end(), localizations[index]) == result.end()) {
      result.push_back(localizations[index]);
    }
  };
  auto findExact = [&](std::string_view key) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == key) return i;
    }
    return std::nullopt;
  };

  for (const auto& preference : preferences) {
    std::string key = normalized(preference);
    if (key.empty()) continue;
    std::optional<std::size_t> match;
    // Shortens the tag from the right until something matches: "zh-Hant-TW" tries zh-hant-tw, then
    // zh-hant, then zh. A prefix without a hyphen becomes empty, which ends the loop.
    for (std::string prefix = key; !match && !prefix.empty();) {
      match = findExact(prefix);
      const auto dash = prefix.rfind('-');
      prefix = dash == std::string::npos ? std::string() : prefix.substr(0, dash);
    }
    // Last resort for this preference: the first localization of the same language, so "pt-PT"
    // accepts "pt-BR" when neither pt-PT nor pt exists.
    for (std::size_t i = 0; !match && i < keys.size(); ++i) {
      if (languageOf(keys[i]) == languageOf(key)) match = i;
    }
    if (match) take(*match);
  }
  // The fallback matters only when no preference matched; if it is missing or not available, the
  // first localization is taken. The result is thus empty only when there are no localizations.
  if (result.empty() && !localizations.empty()) {
    const auto chosen = fallback ? findExact(normalized(*fallback)) : std::nullopt;
    take(chosen.value_or(0));
  }
  return result;
}

std::vector<std::string> userPreferredLanguages() {
  std::vector<std::string> languages;
  if (auto list = cfCast<CFArray>(UserDefaults::standard()->objectForKey(kPreferredLanguagesKey))) {
    for (const auto& entry : *list) {
      if (auto text = cfCast<CFString>(entry); text && !text->string().empty()) languages.push_back(text->string());
    }
  }
  // A list with no non-empty text entries counts as absent.
  return languages.empty() ? preferredLanguages() : languages;
}

}  // namespace platform
