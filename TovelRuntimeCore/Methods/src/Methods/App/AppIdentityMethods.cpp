/*
 * Answers questions about what the app is and where it lives: name, version, URL scheme, folders,
 * file icons, locale, languages, build flavor and packaging. The values come from the main bundle
 * and its info dictionary, the platform's folder and locale services and PelmoraBase, and are
 * looked up anew on each call. Only the table that maps path names to functions is kept between
 * calls. Where the platform has no value the helpers mostly give an empty string or a default, so
 * the errors thrown explicitly here concern parameters.
 */
#include "TovelRuntimeCore/Methods/App/AppIdentityMethods.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "PelmoraFoundation/Text/StringHelpers.hpp"
#include "Platform/Application/Workspace.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Foundation/PreferredLanguages.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"
#include "Platform/Values/Locale.hpp"
#include "TovelRuntimeCore/Methods/Image/SerializedNativeImage.hpp"

namespace tovel {
namespace appidentity {

namespace fs = std::filesystem;

// Folder name for userData, sessionData and crashDumps when the main bundle has no identifier. The
// logs use the other fallback, so in that case they lie outside the userData folder.
constexpr std::string_view userDataFallbackIdentifier = "app.tovel.macos.app";
constexpr std::string_view logsFallbackIdentifier = "com.tovel.app";
constexpr std::string_view defaultVersion = "0.0.0";

// Null stands for a missing bundle as well as a missing dictionary, and infoString and
// firstURLScheme both test for it.
platform::CFDictionaryRef mainInfo() {
  const auto bundle = platform::Bundle::main();
  return bundle ? bundle->infoDictionary() : nullptr;
}

// A value that is not a string counts as missing, so a number under the key gives none. An empty
// string is returned as found.
std::optional<std::string> infoString(const platform::CFDictionaryRef& info, std::string_view key) {
  if (!info) return std::nullopt;
  if (const auto text = platform::cfCast<platform::CFString>(info->get(key))) return text->string();
  return std::nullopt;
}

/// A folder as the methods answer it: without a trailing "/".
std::string folderText(const fs::path& folder) {
  // The loop below stops at one character, so the root "/" survives while "/data/x//" becomes
  // "/data/x".
  std::string text = folder.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

/// The user's first folder of `kind`; none when the desktop has none.
std::optional<fs::path> standardFolder(platform::SearchPathDirectory kind) {
  auto folders = platform::FileManager::urls(kind);
  if (folders.empty()) return std::nullopt;
  // The list is a local copy, so its first entry can be moved out.
  return std::move(folders.front());
}

/// The standard folder as text, "" when there is none.
std::string standardFolderText(platform::SearchPathDirectory kind) {
  const auto folder = standardFolder(kind);
  return folder ? folderText(*folder) : std::string();
}

/// The main bundle's identifier, else `fallback` (an empty identifier makes
/// no folder name either).
std::string bundleIdentifierOr(std::string_view fallback) {
  const auto bundle = platform::Bundle::main();
  auto identifier = bundle ? bundle->bundleIdentifier() : std::nullopt;
  if (!identifier || identifier->empty()) return std::string(fallback);
  return *identifier;
}

/// Application Support followed by `components`; "" without it.
std::string inApplicationSupport(const std::vector<std::string>& components) {
  auto folder = standardFolder(platform::SearchPathDirectory::applicationSupport);
  if (!folder) return {};
  fs::path path = fs::path(folderText(*folder));
  // Components must be relative: appending an absolute path with `/=` would discard the folder
  // built so far.
  for (const auto& component : components) path /= component;
  return path.string();
}

std::string executablePath() {
  const auto bundle = platform::Bundle::main();
  if (!bundle) return {};
  return bundle->executablePath().value_or(std::string());
}

std::string bundlePath() {
  const auto bundle = platform::Bundle::main();
  return bundle ? bundle->bundlePath() : std::string();
}

using PathAnswer = std::function<std::string()>;

// The table holds functions instead of finished strings, so a path is worked out when it is asked
// for, and only that one. It is built once, on the first call. Names are case-sensitive, and
// userData and sessionData answer the same folder.
const std::map<std::string, PathAnswer, std::less<>>& pathAnswers() {
  using Kind = platform::SearchPathDirectory;
  static const std::map<std::string, PathAnswer, std::less<>> answers = {
      {"home", [] { return folderText(platform::FileManager::homeDirectory()); }},
      {"appData", [] { return standardFolderText(Kind::applicationSupport); }},
      {"userData", [] { return inApplicationSupport({bundleIdentifierOr(userDataFallbackIdentifier)}); }},
      {"sessionData", [] { return inApplicationSupport({bundleIdentifierOr(userDataFallbackIdentifier)}); }},
      // As the system gives it, a trailing "/" included.
      {"temp", [] { return platform::FileManager::userDirectory(Kind::temporary).string(); }},
      {"exe", [] { return executablePath(); }},
      {"module", [] { return bundlePath(); }},
      {"desktop", [] { return standardFolderText(Kind::desktop); }},
      {"documents", [] { return standardFolderText(Kind::documents); }},
      {"downloads", [] { return standardFolderText(Kind::downloads); }},
      {"music", [] { return standardFolderText(Kind::music); }},
      {"pictures", [] { return standardFolderText(Kind::pictures); }},
      {"videos", [] { return standardFolderText(Kind::movies); }},
      {"logs", [] { return inApplicationSupport({bundleIdentifierOr(logsFallbackIdentifier), "Logs"}); }},
      {"crashDumps",
       [] { return inApplicationSupport({bundleIdentifierOr(userDataFallbackIdentifier), "Crashpad"}); }},
      {"cache", [] { return standardFolderText(Kind::caches); }},
      {"sharedUserData", [] { return inApplicationSupport({pelmora::ReverseDNS::mainApp().rawValue()}); }},
  };
  return answers;
}

/// The first scheme of the URL types that is not blank, as written.
std::string firstURLScheme() {
  const auto info = mainInfo();
  if (!info) return {};
  const auto types = platform::cfCast<platform::CFArray>(info->get("CFBundleURLTypes"));
  if (!types) return {};
  std::vector<platform::CFDictionaryRef> entries;
  // The whole list is checked before any entry is searched: a single element that is not a
  // dictionary gives "", even when an earlier entry holds a usable scheme.
  for (const auto& element : *types) {
    auto entry = platform::cfCast<platform::CFDictionary>(element);
    if (!entry) return {};  // not a list of dictionaries
    entries.push_back(std::move(entry));
  }
  for (const auto& entry : entries) {
    const auto schemes = platform::cfCast<platform::CFArray>(entry->get("CFBundleURLSchemes"));
    if (!schemes) continue;
    std::vector<std::string> texts;
    // Within one entry the schemes also count as a whole, but a failure only skips that entry: for
    // ["abc", 5] the search goes on with the next one.
    bool allTexts = true;
    for (const auto& element : *schemes) {
      const auto text = platform::cfCast<platform::CFString>(element);
      if (!text) {
        allTexts = false;
        break;
      }
      texts.push_back(text->string());
    }
    if (!allTexts) continue;
    for (const auto& scheme : texts) {
      // Trimming serves the blank test alone. From [" ", " abc"] the answer is " abc", with its
      // space.
      if (!pelmora::trimmingWhitespacesAndNewlines(scheme).empty()) return scheme;
    }
  }
  return {};
}

/// The icon side in points a `size` parameter asks for.
double iconPoints(const std::optional<std::string>& size) {
  // The words are matched exactly; no size, or any other text, gives 32.
  if (size == "small") return 16;
  if (size == "large") return 128;
  return 32;
}

}  // namespace appidentity

platform::Async<boost::json::value> AppGetNameMethod::perform(const boost::json::object*) {
  const auto info = appidentity::mainInfo();
  // The bundle name comes before the display name, and the process name serves when neither is a
  // string. Only presence is tested, so an empty bundle name is still the answer.
  if (auto name = appidentity::infoString(info, "CFBundleName")) co_return boost::json::string(*name);
  if (auto name = appidentity::infoString(info, "CFBundleDisplayName")) co_return boost::json::string(*name);
  co_return boost::json::string(platform::ProcessInfo::processName());
}

platform::Async<boost::json::value> AppSetNameMethod::perform(const boost::json::object*) { co_return true; }

platform::Async<boost::json::value> AppGetVersionMethod::perform(const boost::json::object*) {
  const auto version = appidentity::infoString(appidentity::mainInfo(), "CFBundleShortVersionString");
  // The default stands in when the key is missing or does not hold a string.
  co_return boost::json::string(version.value_or(std::string(appidentity::defaultVersion)));
}

platform::Async<boost::json::value> AppGetUrlSchemeMethod::perform(const boost::json::object*) {
  co_return boost::json::string(appidentity::firstURLScheme());
}

platform::Async<boost::json::value> AppGetPathMethod::perform(const boost::json::object* params) {
  const std::string name = appparams::required<appparams::string>(params, "name");
  const auto& answers = appidentity::pathAnswers();
  // The lookup comes before any folder work, and an unknown name is an error, whereas a known name
  // whose folder is unavailable answers "".
  const auto answer = answers.find(name);
  if (answer == answers.end()) throw NativeMethodError::invalidParams("Unknown path name: " + name);
  co_return boost::json::string(answer->second());
}

platform::Async<boost::json::value> AppGetFileIconMethod::perform(const boost::json::object* params) {
  const std::string path = appparams::required<appparams::string>(params, "path");
  // This is a side in points. The icon is fetched at twice that side to match the larger of the
  // two scales passed below: "small" is 16 points, so a 32 pixel icon is requested. Adding a
  // larger scale means raising the factor 2 as well.
  const double points = appidentity::iconPoints(appparams::string(params, "size"));
  // The theme's icon nearest to the largest rendering.
  const platform::Image icon =
      platform::Workspace::shared().iconForFile(path, static_cast<std::size_t>(points) * 2);
  co_return serializedNativeImage(&icon, {1, 2}, points, points);
}

platform::Async<boost::json::value> AppGetLocaleMethod::perform(const boost::json::object*) {
  co_return boost::json::string(platform::Locale::current().identifier());
}

platform::Async<boost::json::value> AppGetLocaleCountryCodeMethod::perform(const boost::json::object*) {
  // A locale without a region answers "" instead of null.
  co_return boost::json::string(platform::Locale::current().regionCode().value_or(std::string()));
}

platform::Async<boost::json::value> AppGetSystemLocaleMethod::perform(const boost::json::object*) {
  std::string identifier = platform::Locale::current().identifier();
  // Turns underscores into hyphens, so "en_US" is answered as "en-US". AppGetLocaleMethod gives
  // the same identifier unchanged.
  for (char& c : identifier) {
    if (c == '_') c = '-';
  }
  co_return boost::json::string(identifier);
}

platform::Async<boost::json::value> AppGetPreferredSystemLanguagesMethod::perform(const boost::json::object*) {
  boost::json::array languages;
  // The platform's order is kept in the answer; each text is moved, as the list is not used again.
  for (auto& language : platform::userPreferredLanguages()) languages.emplace_back(std::move(language));
  co_return languages;
}

platform::Async<boost::json::value> AppGetBuildFlavorMethod::perform(const boost::json::object*) {
  // The flavor is read once, so that the name and the three flags describe the same value.
  const pelmora::BuildFlavor flavor = pelmora::BuildFlavor::current();
  co_return boost::json::object{{"flavor", flavor.rawValue()},
                                {"isDevelopment", flavor.isDevelopment()},
                                {"isInternal", flavor.isInternal()},
                                {"isProduction", flavor.isProduction()}};
}

platform::Async<boost::json::value> AppIsPackagedMethod::perform(const boost::json::object*) {
  const std::string path = appidentity::bundlePath();
  // This is a plain text test on the bundle path. "/Applications/" may stand anywhere in it, so an
  // Applications folder inside a home folder counts too, and an empty path answers false.
  co_return path.find("/Applications/") != std::string::npos || path.find(".app/") != std::string::npos;
}

}  // namespace tovel
