#pragma once
// The user's preferred languages and the choice of localizations by them.
//
// The languages come from the environment in gettext's order: the entries of
// $LANGUAGE (a colon-separated list; ignored, as gettext does, while the
// locale is "C" or "POSIX"), then the locale of the first non-empty of
// $LC_ALL, $LC_MESSAGES, $LANG. POSIX locale names become language tags
// ("de_DE.UTF-8" -> "de-DE", "sr_RS@latin" -> "sr-Latn-RS"); duplicates are
// dropped. Without any usable entry the list is {"en"}.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

/// The user's preferred languages as language tags, most preferred first.
std::vector<std::string> preferredLanguages();

/// The preferred languages the user chose for apps, most preferred first:
/// the texts of the "AppleLanguages" user default (read through the
/// standard store, so an app's own value comes before the global domain's),
/// else `preferredLanguages()`.
std::vector<std::string> userPreferredLanguages();

/// "de_DE.UTF-8@euro" -> "de-DE"; nothing for "C", "POSIX" and empty names.
std::optional<std::string> languageTagFromPosixLocale(std::string_view name);

/// The localizations out of `localizations` to use for a user who prefers
/// `preferences` (most preferred first): for each preference in turn, the
/// localization equal to it (case and "_" / "-" ignored), else the nearest
/// one by dropping the preference's last subtags ("zh-Hant-TW" -> "zh-Hant"
/// -> "zh"), else the first of the same language; each localization appears
/// once, in the order of the preferences it answers. When no preference
/// matches, `fallback` if it is among the localizations, else the first
/// localization. Empty only when `localizations` is.
std::vector<std::string> preferredLocalizations(const std::vector<std::string>& localizations,
                                                const std::vector<std::string>& preferences,
                                                std::optional<std::string> fallback = std::nullopt);

}  // namespace platform
