/*
 * Works out what kind of app the process is from its bundle identifier and resources, and derives
 * a display name, app folders and a fallback identifier. Detection checks the main app's
 * identifiers first, lets the resources decide for the other known families, and treats anything
 * else as the main app. The overloads without arguments ask for the main bundle on each call and
 * pass its values to the overloads that take them, so no result is kept here.
 */
#include "TovelRuntimeCore/AppModel/TovelAppPaths.hpp"

#include <string_view>
#include <system_error>

#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Foundation/FileManager.hpp"

namespace tovel {
namespace {

constexpr std::string_view mainAppIdentifier = "app.tovel.macos.main";

bool startsWith(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::optional<std::string> mainBundleIdentifier() {
  const auto bundle = platform::Bundle::main();
  return bundle ? bundle->bundleIdentifier() : std::nullopt;
}

std::optional<std::filesystem::path> mainBundleResources() {
  const auto bundle = platform::Bundle::main();
  if (!bundle) return std::nullopt;
  return std::filesystem::path(bundle->resourcePath());
}

/// A template or product identifier: a real "tovel-runtime" entry (anything
/// but a symbolic link) makes the process a store app.
TovelAppKind resourceTest(const std::optional<std::filesystem::path>& resources) {
  if (!resources) return TovelAppKind::templateHost;
  const auto entry = *resources / "tovel-runtime";
  if (!platform::FileManager::fileExists(entry)) return TovelAppKind::templateHost;
  // The entry can vanish after the existence check; a system error from reading its attributes
  // then counts as a template host instead of escaping to the caller.
  try {
    const auto attributes = platform::FileManager::attributesOfItem(entry);
    if (attributes.type == platform::FileType::symbolicLink) return TovelAppKind::templateHost;
    return TovelAppKind::bundledStoreApp;
  } catch (const std::system_error&) {
    return TovelAppKind::templateHost;
  }
}

}  // namespace

bool TovelAppPaths::isTemplateIdentifier(const std::string& id) {
  return id == "app.tovel.macos.template" || startsWith(id, "app.tovel.macos.template.") ||
         contains(id, "pelvo-template") || contains(id, "tovel-template");
}

TovelAppKindDetection TovelAppPaths::detectKind(const std::optional<std::string>& bundleIdentifier,
                                                const std::optional<std::filesystem::path>& resources) {
  // A missing identifier becomes the empty string, which matches no test below and so ends as the
  // main app with a false flag.
  const std::string id = bundleIdentifier.value_or(std::string());
  // Must come before the broader "app.tovel.macos." test: "app.tovel.macos.main.x" matches both,
  // and there its resources would decide the kind.
  if (id == mainAppIdentifier || startsWith(id, "app.tovel.macos.main.") ||
      startsWith(id, "com.pelmora.tovel.macos") || startsWith(id, "com.pelmora.pelvo.macos")) {
    return {TovelAppKind::mainApp, true};
  }
  if (isTemplateIdentifier(id) || startsWith(id, "app.tovel.macos.") || startsWith(id, "com.pelmora.tovel.") ||
      startsWith(id, "com.pelmora.pelvo.")) {
    return {resourceTest(resources), false};
  }
  return {TovelAppKind::mainApp, false};
}

TovelAppKindDetection TovelAppPaths::detectKind() {
  return detectKind(mainBundleIdentifier(), mainBundleResources());
}

TovelAppKind TovelAppPaths::kind() { return detectKind().kind; }

std::string TovelAppPaths::flavorDisplayName() {
  switch (pelmora::BuildFlavor::current().caseValue()) {
    case pelmora::BuildFlavor::Case::development:
      return "Tovel (Development)";
    case pelmora::BuildFlavor::Case::internal:
    case pelmora::BuildFlavor::Case::staging:
      return "Tovel (Internal)";
    case pelmora::BuildFlavor::Case::production:
      break;
  }
  return "Tovel";
}

// Both folders are built from the flavor's name without checking that they exist, the system-wide
// one first.
std::vector<std::filesystem::path> TovelAppPaths::bundledAppsDirectories() {
  const std::string name = flavorDisplayName();
  return {std::filesystem::path("/Applications") / name,
          platform::FileManager::homeDirectory() / "Applications" / name};
}

std::string TovelAppPaths::fallbackAppIdentifier(const std::optional<std::string>& bundleIdentifier) {
  if (!bundleIdentifier) return "unknown";
  const std::string_view id = *bundleIdentifier;
  std::size_t start = 0;
  // Skips three dot-separated pieces so that the fourth is kept: "com.pelmora.tovel.macos.x" gives
  // "macos". With fewer than three dots the whole identifier comes back, and one ending at its
  // third dot gives an empty string.
  for (int piece = 0; piece < 3; ++piece) {
    const auto dot = id.find('.', start);
    if (dot == std::string_view::npos) return std::string(id);
    start = dot + 1;
  }
  const auto end = id.find('.', start);
  return std::string(id.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

std::string TovelAppPaths::fallbackAppIdentifier() { return fallbackAppIdentifier(mainBundleIdentifier()); }

}  // namespace tovel
