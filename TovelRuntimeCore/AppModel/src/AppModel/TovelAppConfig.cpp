/*
 * Builds the app's configuration from package.json and app-icon.icns in one folder, the bundled
 * root when there is one, else the writable root. Loading passes the manifest through one
 * extractor per setting and reads the icon separately, so trouble with one file leaves the other's
 * values intact. A file that is missing or cannot be decoded is logged and leaves its defaults in
 * place instead of failing the load. The toolbar style conversions stand apart from this path.
 */
#include "TovelRuntimeCore/AppModel/TovelAppConfig.hpp"

#include <exception>
#include <filesystem>
#include <source_location>

#include <boost/json.hpp>

#include "TovelRuntimeCore/AppModel/AppModelFiles.hpp"
#include "TovelRuntimeCore/AppModel/AppModelText.hpp"
#include "PelmoraLog/Error/AnyError.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Foundation/JSONSerialization.hpp"
#include "TovelRuntimeCore/AppModel/TovelAppPaths.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"

namespace tovel {

std::string_view rawValue(ToolbarStyle style) {
  switch (style) {
    case ToolbarStyle::none:
      return "none";
    case ToolbarStyle::unified:
      return "unified";
    case ToolbarStyle::unifiedCompact:
      return "unifiedCompact";
  }
  // Reached only by a value outside the enumerators. With no default case in the switch, compilers
  // can warn when a new style is not handled.
  return "unified";
}

// Searches the styles by their rawValue text, so the spellings are kept in one place. The match is
// exact: "unifiedCompact" is found, "unifiedcompact" yields nothing. A new style must also be in
// allToolbarStyles to be found here.
std::optional<ToolbarStyle> toolbarStyleFromRaw(std::string_view raw) {
  for (const auto style : allToolbarStyles) {
    if (rawValue(style) == raw) return style;
  }
  return std::nullopt;
}

// The style none has no number, so callers must handle an absent result.
std::optional<std::int64_t> nsToolbarStyle(ToolbarStyle style) {
  switch (style) {
    case ToolbarStyle::none:
      return std::nullopt;
    case ToolbarStyle::unified:
      return 3;
    case ToolbarStyle::unifiedCompact:
      return 4;
  }
  return std::nullopt;
}

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
namespace logger = pelmora::logger;
using pelmora::Log::Domains::app;

constexpr std::string_view sourceFile = "TovelRuntimeCore/TovelAppConfig";

/// The records of each step carry the step's name.
pelmora::Log::SourceCodeLocation at(std::string_view function,
                                    std::source_location where = std::source_location::current()) {
  // The default argument is evaluated where at() is called, so a record carries the line of the
  // logging step and not of this helper.
  return pelmora::Log::SourceCodeLocation(sourceFile, function, where.line(), where.column());
}

/// What package.json yields; its defaults are those of the whole
/// configuration.
struct PackageConfiguration {
  std::optional<std::string> version;
  std::optional<std::string> displayName;
  std::optional<platform::CGSize> windowSize;
  ToolbarStyle toolbarStyle = ToolbarStyle::unified;
  // Stays true when package.json is missing or unreadable, so such an app counts as local.
  bool isLocalApp = true;
};

fs::path resolveConfigurationURL() {
  if (auto bundled = TovelAppPaths::bundledRoot()) return *bundled;
  logger::warning(app, "Falling back to writable runtime directory for configuration", {},
                  at("resolveConfigurationURL()"));
  return TovelAppPaths::writableRoot();
}

/// A non-empty string member, or nothing.
std::optional<std::string> nonEmptyString(const json::object& object, std::string_view key) {
  // The type test must come before get_string, which requires a string value. A member that is
  // missing, of another type or empty gives the same answer, which lets callers move on to their
  // next source. Blank text such as " " still passes.
  const auto* value = object.if_contains(key);
  if (!value || !value->is_string() || value->get_string().empty()) return std::nullopt;
  return std::string(value->get_string());
}

std::optional<std::string> extractVersion(const json::object& manifest) {
  const auto* value = manifest.if_contains("version");
  // Trimming serves only the blank test; the version is returned as written, so " 1.2 " keeps its
  // spaces while "  " counts as no version.
  if (value && value->is_string() && !appmodel::trimmedWhitespace(value->get_string()).empty()) {
    std::string version(value->get_string());
    logger::debug(app, {"Found app version in package.json: ", version}, {}, at("extractVersion(from:)"));
    return version;
  }
  logger::debug(app, "No version found in package.json", {}, at("extractVersion(from:)"));
  return std::nullopt;
}

// The first non-empty name wins, in the order productName, appConfig.displayName, top-level
// displayName. With productName "" and an appConfig displayName of "Notes", the result is "Notes".
std::optional<std::string> extractDisplayName(const json::object& manifest) {
  if (auto name = nonEmptyString(manifest, "productName")) {
    logger::debug(app, {"Found productName in package.json: ", *name}, {}, at("extractDisplayName(from:)"));
    return name;
  }
  // An appConfig that is not an object is passed over, and the search goes on to the top-level
  // name.
  if (const auto* appConfig = manifest.if_contains("appConfig"); appConfig && appConfig->is_object()) {
    if (auto name = nonEmptyString(appConfig->get_object(), "displayName")) {
      logger::debug(app, {"Found displayName in appConfig: ", *name}, {}, at("extractDisplayName(from:)"));
      return name;
    }
  }
  if (auto name = nonEmptyString(manifest, "displayName")) {
    logger::debug(app, {"Found displayName in legacy format: ", *name}, {}, at("extractDisplayName(from:)"));
    return name;
  }
  logger::debug(app, "No displayName found in package.json", {}, at("extractDisplayName(from:)"));
  return std::nullopt;
}

// Only a non-empty string storeAppId at the top level marks a store app; an empty string or a
// number leaves the app local.
bool extractIsLocalApp(const json::object& manifest) {
  if (auto storeAppId = nonEmptyString(manifest, "storeAppId")) {
    logger::debug(app, {"Found storeAppId at root: ", *storeAppId, " - not a local app"}, {},
                  at("extractIsLocalApp(from:)"));
    return false;
  }
  logger::debug(app, "No storeAppId found - this is a local app", {}, at("extractIsLocalApp(from:)"));
  return true;
}

PackageConfiguration loadPackageConfiguration(const fs::path& manifestFile) {
  // A missing manifest is an ordinary case and is logged at debug level; the warnings below are
  // for a file that exists but cannot be used.
  if (!appmodel::itemExists(manifestFile)) {
    logger::debug(app, {"No package.json found at: ", manifestFile.string()}, {},
                  at("loadPackageConfiguration(from:)"));
    return {};
  }
  json::value manifest;
  try {
    // Reading and parsing share one handler, so a failure of either ends in the defaults.
    manifest = platform::JSONSerialization::jsonObject(platform::FileManager::contentsOfFile(manifestFile));
  } catch (const std::exception&) {
    logger::warning(app, "Failed to read package.json", {.underlying = pelmora::AnyError::current()},
                    at("loadPackageConfiguration(from:)"));
    return {};
  }
  // Valid JSON may still be an array or another non-object value, for which this pointer is null.
  // It points into manifest, which must outlive its use.
  const auto* object = manifest.if_object();
  if (!object) {
    logger::warning(app, "Invalid JSON format in package.json", {}, at("loadPackageConfiguration(from:)"));
    return {};
  }
  PackageConfiguration configuration;
  // Each setting is extracted on its own, so a missing version does not cost the app its display
  // name.
  configuration.version = extractVersion(*object);
  configuration.displayName = extractDisplayName(*object);
  configuration.isLocalApp = extractIsLocalApp(*object);
  return configuration;
}

// No icon is an accepted result: both an absent file and one that fails to decode return nothing,
// and only the second is logged as a warning.
std::optional<platform::Image> loadAppIcon(const fs::path& iconFile) {
  if (!appmodel::itemExists(iconFile)) {
    logger::debug(app, {"No app-icon.icns found at: ", iconFile.string()}, {}, at("loadAppIcon(from:)"));
    return std::nullopt;
  }
  try {
    auto image = platform::Image::contentsOfFile(iconFile);
    logger::info(app, {"Loaded custom app icon from: ", iconFile.string()}, {}, at("loadAppIcon(from:)"));
    return image;
  } catch (const std::exception&) {
    // The image's error says what is wrong with the file.
    logger::warning(app, "Failed to load image from app-icon.icns", {.underlying = pelmora::AnyError::current()},
                    at("loadAppIcon(from:)"));
    return std::nullopt;
  }
}

}  // namespace

TovelAppConfig TovelAppConfig::load() {
  // Resolved once, so that the manifest and the icon come from the same folder.
  const auto directory = resolveConfigurationURL();
  logger::debug(app, {"Loading TovelAppConfig from: ", directory.string()}, {}, at("load()"));
  auto package = loadPackageConfiguration(directory / "package.json");
  auto icon = loadAppIcon(directory / "app-icon.icns");
  return TovelAppConfig{.version = std::move(package.version),
                        .displayName = std::move(package.displayName),
                        .windowSize = package.windowSize,
                        .appIcon = std::move(icon),
                        .toolbarStyle = package.toolbarStyle,
                        .isLocalApp = package.isLocalApp};
}

}  // namespace tovel
