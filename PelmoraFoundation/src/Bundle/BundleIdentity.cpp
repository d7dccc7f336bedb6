/*
 * Works out what a bundle is called, which version it has and how it was launched, from its URL
 * and info dictionaries. Names come from a chain of sources: a localized table decoded into one of
 * two records, then dictionary keys, then, for most of the names, the file name. Both records
 * share one walk over the table. A table that cannot be read counts as having no name, so the next
 * source takes over.
 */
#include "PelmoraFoundation/Bundle/BundleIdentity.hpp"

#include <array>
#include <exception>
#include <string_view>
#include <vector>

#include "Bundle/BundleExtensions.hpp"
#include "PelmoraBase/Extensions/Text.hpp"
#include "PelmoraBase/Values/CodingIndex.hpp"
#include "PelmoraBase/Values/JointSequence.hpp"
#include "Platform/Coding/Codable.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Foundation/PreferredLanguages.hpp"
#include "Platform/Foundation/PropertyListDecoder.hpp"
#include "Platform/Foundation/UserDefaults.hpp"

namespace pelmora {

namespace {

using platform::CFTypeRef;

constexpr std::string_view kDisplayNameKey = "CFBundleDisplayName";
constexpr std::string_view kNameKey = "CFBundleName";

// ---------------------------------------------------------------- info dictionary reads

std::optional<std::string> stringValue(const platform::CFDictionaryRef& dictionary, std::string_view key) {
  // A missing dictionary or a value that is not a text gives nothing. An empty text is passed on:
  // the version readers below keep it, while nonEmptyString refuses it.
  if (!dictionary) return std::nullopt;
  if (auto text = platform::cfCast<platform::CFString>(dictionary->get(key))) return text->string();
  return std::nullopt;
}

std::optional<std::string> nonEmptyString(const platform::CFDictionaryRef& dictionary, std::string_view key) {
  auto text = stringValue(dictionary, key);
  if (!text || text->empty()) return std::nullopt;
  return text;
}

std::string fileName(const platform::Bundle& bundle) {
  const platform::URL url = bundle.bundleURL();
  std::string name = url.lastPathComponent();
  const std::string extension = url.pathExtension();
  // The extra 1 is the dot: "Foo.app" has 7 bytes, less 3, less 1, which leaves "Foo". Without an
  // extension there is no dot to cut, hence the test.
  if (!extension.empty()) name.resize(name.size() - extension.size() - 1);
  return name;
}

// ---------------------------------------------------------------- the localized name table

/// The system-wide language list: the global domain's "AppleLanguages" when
/// it is a list of texts, else the user's preferred languages.
std::vector<std::string> systemLanguages() {
  // Asking the global domain by name passes over a language list set for this app alone.
  auto global = platform::UserDefaults::standard()->persistentDomainForName(platform::UserDefaults::globalDomain);
  if (global) {
    if (auto list = platform::cfCast<platform::CFArray>(global->get("AppleLanguages"))) {
      std::vector<std::string> languages;
      // One element that is not a text voids the whole list, while an empty list passes and is
      // returned empty.
      bool allTexts = true;
      for (const auto& element : *list) {
        auto text = platform::cfCast<platform::CFString>(element);
        if (!text) {
          allTexts = false;
          break;
        }
        languages.push_back(text->string());
      }
      if (allTexts) return languages;
    }
  }
  return platform::preferredLanguages();
}

using Table = platform::KeyedDecodingContainer<CodingIndex>;

/// The walk over a table's localizations: the first non-empty display name
/// ends it; the first bundle name met is the fallback.
struct NameWalk {
  // Set at most once, by the first localization that has a bundle name but no usable display name;
  // finish reads it after the walk.
  std::optional<std::string> fallback;

  /// The display name of `localization`, when it has a non-empty one.
  std::optional<std::string> visit(Table& table, const std::string& localization) {
    const CodingIndex key(localization);
    if (!table.contains(key)) return std::nullopt;
    std::optional<Table> entry;
    // Only the failure to open the entry is caught. A DecodingError from the reads further down
    // leaves the walk, and nameFromTable then drops the table as a whole.
    try {
      entry.emplace(table.nestedContainer<CodingIndex>(key));
    } catch (const platform::DecodingError&) {
      return std::nullopt;  // not a dictionary
    }
    auto display = entry->decodeIfPresent<std::string>(CodingIndex(kDisplayNameKey));
    if (display && !display->empty()) return display;
    // Kept only as a fallback, so a later display name still wins: with German holding just the
    // bundle name "Rechner" and English the display name "Calculator", the walk gives
    // "Calculator".
    if (!fallback) fallback = entry->decodeIfPresent<std::string>(CodingIndex(kNameKey));
    return std::nullopt;
  }

  // Call this only after the last candidate has been visited; before that a display name could
  // still turn up.
  std::string finish(const platform::Decoder& decoder, const char* missing) {
    if (fallback) return *fallback;
    throw platform::DecodingError::valueNotFound<std::string>({decoder.codingPath(), missing});
  }
};

/// The name in the user's preferred localization.
struct LocalizedInfoPlist {
  std::string name;

  static LocalizedInfoPlist decode(platform::Decoder& decoder) {
    auto table = decoder.container<CodingIndex>();
    std::vector<std::string> keys;
    for (const auto& key : table.allKeys()) keys.push_back(key.stringValue());
    NameWalk walk;
    for (const auto& localization : platform::Bundle::preferredLocalizationsFrom(keys, systemLanguages())) {
      if (auto name = walk.visit(table, localization)) return {std::move(*name)};
    }
    return {walk.finish(decoder, "Localized display name not found in Info dictionary")};
  }
};

/// The English name.
struct EnglishName {
  std::string name;

  static EnglishName decode(platform::Decoder& decoder) {
    auto table = decoder.container<CodingIndex>();
    // Joins three fixed keys with the table's "en_" keys, such as "en_AU"; a key like "en-AU" is
    // not met. "en_US" and "en_GB" can come up twice, which changes nothing: by the second visit
    // the fallback is set or the entry has no name to give.
    JointSequence<std::string> candidates({"en", "en_US", "en_GB"}, [&table] {
      std::vector<std::string> regional;
      for (const auto& key : table.allKeys()) {
        if (key.stringValue().starts_with("en_")) regional.push_back(key.stringValue());
      }
      return regional;
    });
    NameWalk walk;
    while (auto localization = candidates.next()) {
      if (auto name = walk.visit(table, *localization)) return {std::move(*name)};
    }
    return {walk.finish(decoder, "English locale not found for Info dictionary")};
  }
};

/// The name `Record` reads from the bundle's table; nothing when there is
/// no table or it does not give one.
template <class Record>
std::optional<std::string> nameFromTable(const platform::Bundle& bundle) {
  auto url = bundle.urlForResource("InfoPlist", "loctable");
  if (!url) return std::nullopt;
  try {
    platform::Data contents = platform::FileManager::contentsOfFile(url->path());
    return platform::PropertyListDecoder().decode<Record>(contents).name;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string pathExtensionOf(std::string_view text) {
  auto slash = text.rfind('/');
  std::string_view last = slash == std::string_view::npos ? text : text.substr(slash + 1);
  auto dot = last.rfind('.');
  // "Foo.app" gives "app"; ".app" alone, "Foo." and a text without a dot give nothing. Only the
  // part after the last "/" counts, so a dot in a directory name is not taken.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == last.size()) return {};
  return std::string(last.substr(dot + 1));
}

}  // namespace

std::string bundle_identity::removingBundleExtensions(std::string name) {
  // Each extension is tried once, in this order: "Foo.appex.app" loses both and becomes "Foo",
  // while "Foo.app.appex" loses only ".appex". A match means there is a dot with at least one byte
  // before it, so the resize cannot run below zero.
  for (std::string_view extension : {"app", "appex", "prefPane"}) {
    if (pathExtensionOf(name) == extension && characterCount(name) > extension.size()) {
      name.resize(name.size() - extension.size() - 1);
    }
  }
  return name;
}

// ---------------------------------------------------------------- names

std::optional<std::string> displayName(const platform::Bundle& bundle) {
  return nonEmptyString(bundle.infoDictionary(), kDisplayNameKey);
}

std::optional<std::string> mainBundleDisplayName() {
  const auto bundle = platform::Bundle::main();
  return bundle ? displayName(*bundle) : std::nullopt;
}

std::string bundleName(const platform::Bundle& bundle) {
  return nonEmptyString(bundle.infoDictionary(), kNameKey).value_or(fileName(bundle));
}

std::string canonicalName(const platform::Bundle& bundle) { return fileName(bundle); }

std::string localizedInfoPlistName(const platform::Bundle& bundle) {
  if (auto name = nameFromTable<LocalizedInfoPlist>(bundle)) return *name;
  const auto localized = bundle.localizedInfoDictionary();
  const auto info = bundle.infoDictionary();
  // The key ranks above the dictionary: an unlocalized display name beats a localized bundle name.
  // The file name at the end means there is an answer even when no key has one.
  if (auto name = nonEmptyString(localized, kDisplayNameKey)) return *name;
  if (auto name = nonEmptyString(info, kDisplayNameKey)) return *name;
  if (auto name = nonEmptyString(localized, kNameKey)) return *name;
  if (auto name = nonEmptyString(info, kNameKey)) return *name;
  return fileName(bundle);
}

std::optional<std::string> enInfoPlistName(const platform::Bundle& bundle) {
  if (auto name = nameFromTable<EnglishName>(bundle)) return name;
  // The localized dictionary is left out, because it may be in a language other than English. No
  // file name follows either, so the result can be nothing.
  const auto info = bundle.infoDictionary();
  if (auto name = nonEmptyString(info, kDisplayNameKey)) return name;
  return nonEmptyString(info, kNameKey);
}

std::string preferredDisplayName(const platform::Bundle& bundle) {
  // The desktop keeps no display names of its own for bundles, so the name
  // is always worked out from the bundle.
  const std::string file = fileName(bundle);
  std::optional<std::string> candidate;
  if (file.find("Creator Studio") != std::string::npos) {
    auto info = bundle.infoDictionary();
    auto alternates = info ? platform::cfCast<platform::CFArray>(info->get("CFBundleAlternateNames")) : nullptr;
    if (alternates && !alternates->empty()) {
      bool allTexts = true;
      // Every element must be a text though only the first is used; otherwise the ordinary choice
      // below decides.
      for (const auto& element : *alternates) allTexts = allTexts && platform::cfCast<platform::CFString>(element);
      if (allTexts) candidate = platform::cfCast<platform::CFString>(alternates->at(0))->string();
    }
  }
  if (!candidate) {
    std::string localized = localizedInfoPlistName(bundle);
    // The localized name wins only where it differs from the bundle name. If both are "Foo" and
    // the file is "Foo Beta.app", the result is "Foo Beta"; with the localized name "Bar" it is
    // "Bar".
    candidate = bundleName(bundle) != localized ? std::move(localized) : file;
  }
  return bundle_identity::removingBundleExtensions(std::move(*candidate));
}

std::string sanitizedPath(const platform::Bundle& bundle) {
  return std::string(trimmingTrailingSlash(bundle.bundleURL().decodedPath()));
}

// ---------------------------------------------------------------- versions

std::optional<std::string> versionString(const platform::Bundle& bundle) {
  return stringValue(bundle.infoDictionary(), "CFBundleShortVersionString");
}

std::optional<std::string> buildNumberString(const platform::Bundle& bundle) {
  return stringValue(bundle.infoDictionary(), "CFBundleVersion");
}

std::optional<std::string> sdkName(const platform::Bundle& bundle) {
  return stringValue(bundle.infoDictionary(), "DTSDKName");
}

std::optional<Version> version(const platform::Bundle& bundle) {
  auto text = versionString(bundle);
  return text ? Version::parse(*text) : std::nullopt;
}

std::optional<BuildNumber> buildNumber(const platform::Bundle& bundle) {
  auto text = buildNumberString(bundle);
  return text ? BuildNumber::parse(*text) : std::nullopt;
}

// ---------------------------------------------------------------- launch situation

bool isRunningTranslocated(const platform::Bundle& bundle) {
  // The name must be a whole path component; "MyAppTranslocation" does not count.
  for (const auto& component : bundle.bundleURL().pathComponents()) {
    if (component == "AppTranslocation") return true;
  }
  return false;
}

bool isRunningOnReadOnlyVolume(const platform::Bundle& bundle) {
  try {
    return platform::FileManager::attributesOfFileSystem(bundle.bundlePath()).isReadOnly;
  } catch (const std::exception&) {
    // A volume that cannot be asked counts as writable.
    return false;
  }
}

bool allowsXAppleSystemPreferencesURLScheme(const platform::Bundle& bundle) {
  // The flag sits two dictionaries deep; a missing or wrongly typed value at any level means
  // false.
  auto attributes = platform::cfCast<platform::CFDictionary>(bundle.objectForInfoDictionaryKey("EXAppExtensionAttributes"));
  if (!attributes) return false;
  auto settings = platform::cfCast<platform::CFDictionary>(attributes->get("SettingsExtensionAttributes"));
  if (!settings) return false;
  auto allows = platform::cfCast<platform::CFBoolean>(settings->get("allowsXAppleSystemPreferencesURLScheme"));
  return allows && allows->value();
}

}  // namespace pelmora
