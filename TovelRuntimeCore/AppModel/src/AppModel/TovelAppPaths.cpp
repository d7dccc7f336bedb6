/*
 * Works out which kind of app the process is from its bundle identifier and resources, and derives
 * from that kind where the runtime is read, where data is written and which package.json files may
 * describe the app. The main bundle feeds detectKind(), whose kind selects the branches in
 * runtimeRootFor() and writableRootFor(); both roots then shape the candidate list that
 * canonicalAppIdentifier() searches. Nothing is kept between calls here, so a new query runs the
 * detection again. Asking for a writable root may create folders, so queries that look read-only
 * can still touch the disk.
 */
#include "TovelRuntimeCore/AppModel/TovelAppPaths.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <system_error>


#include <boost/json.hpp>

#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "PelmoraLog/Error/AnyError.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "TovelRuntimeCore/AppModel/AppModelFiles.hpp"
#include "TovelRuntimeCore/AppModel/AppModelText.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Foundation/JSONSerialization.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/AppModel/TovelProjectLayout.hpp"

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
  // Without a main bundle there are no resources to look in, and resourceTest() then answers
  // templateHost.
  if (!bundle) return std::nullopt;
  return std::filesystem::path(bundle->resourcePath());
}

/// A template or product identifier: a real "tovel-runtime" entry (anything
/// but a symbolic link) makes the process a store app.
TovelAppKind resourceTest(const std::optional<std::filesystem::path>& resources) {
  if (!resources) return TovelAppKind::templateHost;
  const auto entry = *resources / "tovel-runtime";
  if (!platform::FileManager::fileExists(entry)) return TovelAppKind::templateHost;
  try {
    const auto attributes = platform::FileManager::attributesOfItem(entry);
    if (attributes.type == platform::FileType::symbolicLink) return TovelAppKind::templateHost;
    return TovelAppKind::bundledStoreApp;
  } catch (const std::system_error&) {
    // An entry that disappears or cannot be inspected after the existence test counts as absent,
    // so detection still gives an answer.
    return TovelAppKind::templateHost;
  }
}

}  // namespace

bool TovelAppPaths::isTemplateIdentifier(const std::string& id) {
  // These two tests respect the dot boundary: "app.tovel.macos.template.x" is a template
  // identifier, "app.tovel.macos.templates" is not. The two after them match anywhere in the text,
  // whatever the prefix.
  return id == "app.tovel.macos.template" || startsWith(id, "app.tovel.macos.template.") ||
         contains(id, "pelvo-template") || contains(id, "tovel-template");
}

TovelAppKindDetection TovelAppPaths::detectKind(const std::optional<std::string>& bundleIdentifier,
                                                const std::optional<std::filesystem::path>& resources) {
  const std::string id = bundleIdentifier.value_or(std::string());
  // The main-app tests have to run before the wider ones below, which would match the same
  // identifiers: "app.tovel.macos.main.helper" also starts with "app.tovel.macos.". By contrast,
  // "app.tovel.macos.mainframe" fails here for want of the dot and is judged by its resources. A
  // missing identifier matches neither group and ends as mainApp with the flag off.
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
  // Internal and staging builds share a name, and with it the folders that
  // bundledAppsDirectories() builds.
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

std::vector<std::filesystem::path> TovelAppPaths::bundledAppsDirectories() {
  const std::string name = flavorDisplayName();
  // The system-wide folder comes first, then the one in the home folder. Neither is checked for
  // existence or created.
  return {std::filesystem::path("/Applications") / name,
          platform::FileManager::homeDirectory() / "Applications" / name};
}

// Takes the fourth dot-separated piece: "app.tovel.macos.notes.beta" gives "notes", the three
// passes of the loop having moved `start` past "app.", "tovel." and "macos.". An identifier with
// fewer than three dots, such as "app.tovel", is returned whole.
std::string TovelAppPaths::fallbackAppIdentifier(const std::optional<std::string>& bundleIdentifier) {
  if (!bundleIdentifier) return "unknown";
  const std::string_view id = *bundleIdentifier;
  std::size_t start = 0;
  for (int piece = 0; piece < 3; ++piece) {
    const auto dot = id.find('.', start);
    if (dot == std::string_view::npos) return std::string(id);
    start = dot + 1;
  }
  const auto end = id.find('.', start);
  return std::string(id.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

std::string TovelAppPaths::fallbackAppIdentifier() { return fallbackAppIdentifier(mainBundleIdentifier()); }

namespace {

namespace fs = std::filesystem;

using appmodel::itemExists;
using appmodel::withoutTrailingSeparators;

/// The path with its last component removed.
fs::path deletingLastComponent(const fs::path& path) {
  // The separators go first because parent_path() of "/a/b/" is "/a/b", not "/a".
  return fs::path(withoutTrailingSeparators(path)).parent_path();
}

fs::path appDataFolder() {
  return platform::FileManager::userDirectory(platform::SearchPathDirectory::applicationSupport) /
         pelmora::ReverseDNS::current().rawValue();
}

// Gives a path only when something exists there. A store app and the main app look only inside
// their own resources; a template host also tries the project folder that its bundle sits in.
std::optional<fs::path> runtimeRootFor(TovelAppKind kind) {
  const auto bundle = platform::Bundle::main();
  std::optional<fs::path> entry;
  if (bundle) {
    const fs::path resources = bundle->resourcePath();
    entry = resources / (kind == TovelAppKind::mainApp ? "main-app" : "tovel-runtime");
  }
  switch (kind) {
    case TovelAppKind::templateHost: {
      if (entry && itemExists(*entry)) {
        fs::path resolved = platform::FileManager::resolvingSymlinksInPath(entry->string());
        // A link whose target is gone falls back to the unresolved entry, so the caller still gets
        // the path inside the resources.
        return itemExists(resolved) ? resolved : *entry;
      }
      if (!bundle) return std::nullopt;
      // The bundle is taken to lie directly in its project: for "/P/My.app" the project is "/P".
      const auto project = deletingLastComponent(bundle->bundlePath());
      auto runtime = TovelProjectLayout::runtimeDirectory(project);
      // runtimeDirectory() returns a path even when neither of its folder names exists, so the
      // result has to be tested here.
      if (itemExists(runtime)) return runtime;
      return std::nullopt;
    }
    case TovelAppKind::bundledStoreApp:
    case TovelAppKind::mainApp:
      if (entry && itemExists(*entry)) return entry;
      return std::nullopt;
  }
  return std::nullopt;
}

// A store app writes below the application support folder instead of inside its bundle:
// "app.tovel.macos.notes" gets "bundled-apps/notes" there. The other kinds write straight into the
// runtime root and use a data folder only when there is none.
fs::path writableRootFor(TovelAppKind kind) {
  switch (kind) {
    case TovelAppKind::bundledStoreApp: {
      // Only the data folder is created here; the app's own folder below it is left to whoever
      // writes there.
      const auto data = TovelAppPaths::ensureDirectory(appDataFolder());
      // The identifier is appended as text, so a "/" in it can only add
      // folders below "bundled-apps", never replace the path.
      return fs::path(withoutTrailingSeparators(data) + "/bundled-apps/" + TovelAppPaths::fallbackAppIdentifier());
    }
    case TovelAppKind::templateHost:
    case TovelAppKind::mainApp:
      break;
  }
  if (auto runtime = runtimeRootFor(kind)) return *runtime;
  const auto data = TovelAppPaths::ensureDirectory(appDataFolder());
  return TovelAppPaths::ensureDirectory(data / (kind == TovelAppKind::mainApp ? "main-app" : "tovel-app-template"));
}

}  // namespace

// Returns the very reference it was given, so a caller that passes a temporary must copy the
// result within the same expression. The callers here do, by initialising a `const auto` or
// returning by value.
const std::filesystem::path& TovelAppPaths::ensureDirectory(const std::filesystem::path& directory) {
  try {
    platform::FileManager::createDirectory(directory, true);
  } catch (const std::exception&) {
    // The caller's own file operation reports the problem.
  }
  return directory;
}

std::optional<std::filesystem::path> TovelAppPaths::bundledRoot() { return runtimeRootFor(kind()); }

std::optional<std::filesystem::path> TovelAppPaths::runtimeRoot() { return bundledRoot(); }

std::filesystem::path TovelAppPaths::writableRoot() { return writableRootFor(kind()); }

std::filesystem::path TovelAppPaths::userDataRoot() { return ensureDirectory(appDataFolder()); }

std::optional<std::filesystem::path> TovelAppPaths::debugRoot() { return std::nullopt; }

std::optional<std::filesystem::path> TovelAppPaths::devServerHostFile() {
  const auto runtime = runtimeRoot();
  if (!runtime) return std::nullopt;
  auto file = *runtime / ".devserverhost";
  if (!itemExists(file)) return std::nullopt;
  return file;
}

std::vector<std::filesystem::path> TovelAppPaths::runtimeManifestCandidateURLs() {
  // Both roots are derived from one detected kind, so they cannot disagree about which app this
  // is.
  const auto currentKind = kind();
  const auto runtime = runtimeRootFor(currentKind);
  const auto writable = writableRootFor(currentKind);
  const auto writableParent = deletingLastComponent(writable);

  std::vector<fs::path> candidates;
  // The order is a ranking, since readers of this list stop at the first manifest they can use:
  // the runtime's own comes before the writable root's, and the source folders beside the writable
  // root come last.
  if (runtime) candidates.push_back(*runtime / "package.json");
  candidates.push_back(writable / "package.json");
  candidates.push_back(writableParent / "sources" / "package.json");
  candidates.push_back(writableParent / ".tovel-sources" / "package.json");

  std::vector<fs::path> unique;
  // When the writable root is the runtime root, the first two candidates are equal and four
  // entries become three. Paths are compared in normalised form but kept as first spelled.
  for (auto& candidate : candidates) {
    const auto text = candidate.lexically_normal().string();
    const bool seen = std::any_of(unique.begin(), unique.end(),
                                  [&](const fs::path& earlier) { return earlier.lexically_normal().string() == text; });
    if (!seen) unique.push_back(std::move(candidate));
  }
  return unique;
}

// Moves on to the next candidate when a manifest is unreadable, is not an object or has no usable
// "id"; the bundle identifier answers only when all of them fail.
std::string TovelAppPaths::canonicalAppIdentifier() {
  for (const auto& candidate : runtimeManifestCandidateURLs()) {
    // A missing candidate is normal, so it is passed over before the read and causes no warning.
    if (!itemExists(candidate)) continue;
    boost::json::value manifest;
    try {
      manifest = platform::JSONSerialization::jsonObject(platform::FileManager::contentsOfFile(candidate));
    } catch (const std::exception&) {
      const auto path = candidate.string();
      pelmora::logger::warning(pelmora::Log::Domains::app, "Failed to read runtime app identifier from package.json",
                               {.underlying = pelmora::AnyError::current(),
                                .submit = pelmora::Log::Submission(false),
                                .event = [&](pelmora::Log::MessageEvent& event) {
                                  event.metadata["manifestPath"] = path;
                                }});
      continue;
    }
    const auto* object = manifest.if_object();
    if (!object) continue;
    const auto* id = object->if_contains("id");
    if (!id || !id->is_string()) continue;
    const auto value = appmodel::trimmedWhitespace(std::string_view(id->get_string()));
    if (!value.empty()) return std::string(value);
  }
  return fallbackAppIdentifier();
}

}  // namespace tovel
