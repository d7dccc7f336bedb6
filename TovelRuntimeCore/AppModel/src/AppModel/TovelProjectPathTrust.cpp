/*
 * Sorts a path into one of three answers: rejected, usable only after confirmation, or trusted.
 * The path is trimmed, standardised and resolved through its symbolic links first, so the later
 * checks compare real locations. It must then look like a project, sit directly under a managed
 * root and, when the options ask for it, be tied to a store app by links in both directions. A
 * path that looks like a project but fails a later check needs confirmation; it is not rejected.
 */
#include "TovelRuntimeCore/AppModel/TovelProjectPathTrust.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include "TovelRuntimeCore/AppModel/AppModelFiles.hpp"
#include "PelmoraFoundation/Text/StringHelpers.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "TovelRuntimeCore/AppModel/ProjectPathText.hpp"
#include "TovelRuntimeCore/AppModel/TovelAppPaths.hpp"
#include "TovelRuntimeCore/AppModel/TovelProjectLayout.hpp"

namespace tovel {
namespace {

namespace fs = std::filesystem;

using appmodel::droppingOneTrailingSlash;
using appmodel::isSameOrInside;
using appmodel::itemExists;
using appmodel::standardizedPath;

/// The names of a project's sources and runtime folders, in the order
/// recognition tries them.
constexpr std::array<std::string_view, 4> projectPartNames{
    TovelProjectLayout::runtimeDirName, TovelProjectLayout::legacyRuntimeDirName, TovelProjectLayout::sourcesDirName,
    TovelProjectLayout::legacySourcesDirName};

bool isProjectPartName(std::string_view name) {
  return std::find(projectPartNames.begin(), projectPartNames.end(), name) != projectPartNames.end();
}

/// The path standardised and, when something exists there, with its
/// symbolic links resolved.
std::string resolvedPath(std::string_view path) {
  auto standardized = standardizedPath(path);
  // A missing path comes back as plain standardised text, so roots and link targets that do not
  // exist can still be compared.
  if (!itemExists(standardized)) return standardized;
  return standardizedPath(platform::FileManager::resolvingSymlinksInPath(standardized));
}

// filename() is empty for a path that ends in a slash: "/a/b" gives "b", but "/a/b/" gives "".
std::string lastComponent(const std::string& path) { return fs::path(path).filename().string(); }

std::string deletingLastComponent(const std::string& path) { return fs::path(path).parent_path().string(); }

/// A project folder holds a package.json in one of its four part folders;
/// a part folder holds one itself.
bool isProjectDirectory(const std::string& path) {
  const fs::path folder(path);
  // A folder that bears a part name is judged by its own package.json alone; part folders inside
  // it are not tried.
  if (isProjectPartName(lastComponent(path))) return itemExists(folder / "package.json");
  return std::any_of(projectPartNames.begin(), projectPartNames.end(),
                     [&](std::string_view name) { return itemExists(folder / name / "package.json"); });
}

/// Where the symbolic link at `link` points, resolved, a relative target
/// taken from `base`; nothing when `link` is no readable link.
std::optional<std::string> resolvedLinkTarget(const fs::path& link, const fs::path& base) {
  std::error_code error;
  const auto destination = fs::read_symlink(link, error);
  if (error) return std::nullopt;
  // A link in "/p" that stores "x/y" becomes "/p/x/y"; without the base, the text would count from
  // the process's working directory.
  return resolvedPath((destination.is_absolute() ? destination : base / destination).string());
}

bool isSymbolicLink(const fs::path& path) {
  try {
    return platform::FileManager::attributesOfItem(path).type == platform::FileType::symbolicLink;
  } catch (const std::exception&) {
    // An item whose attributes cannot be read counts as no link, so the caller skips it and goes
    // on.
    return false;
  }
}

/// Whether the project holds an "*.app" link into a store-app folder whose
/// app's "tovel-runtime" entry links back into the project.
bool hasManagedProjectEvidence(const std::string& project, const std::vector<fs::path>& storeFolders) {
  // The link targets compared below are resolved, so the project and the stores must be too, or a
  // folder reached through a link would not match.
  const std::string projectPath(droppingOneTrailingSlash(resolvedPath(project)));
  std::vector<std::string> stores;
  for (const auto& folder : storeFolders) stores.emplace_back(droppingOneTrailingSlash(resolvedPath(folder.string())));

  std::error_code error;
  fs::directory_iterator entries(project, error);
  if (error) return false;
  // A failed increment turns the iterator into the end, so a listing that breaks off before a
  // match gives false.
  for (const auto end = fs::directory_iterator(); entries != end; entries.increment(error)) {
    const auto entry = entries->path();
    if (entry.extension() != ".app" || !isSymbolicLink(entry)) continue;
    const auto app = resolvedLinkTarget(entry, project);
    if (!app) continue;
    // With no store folders this is false for every link, and the project has no evidence.
    const bool installed =
        std::any_of(stores.begin(), stores.end(), [&](const std::string& store) { return isSameOrInside(*app, store); });
    if (!installed) continue;
    // The entry is looked up in the resolved app, and a relative target counts from Resources, the
    // folder that holds the link.
    const auto resources = fs::path(*app) / "Contents" / "Resources";
    const auto runtime = resolvedLinkTarget(resources / "tovel-runtime", resources);
    if (runtime && isSameOrInside(*runtime, projectPath)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> TovelProjectPathTrust::normalizeProjectPath(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  const auto trimmed = pelmora::trimmingWhitespacesAndNewlines(*path);
  if (trimmed.empty() || trimmed == "/") return std::nullopt;
  return standardizedPath(trimmed);
}

TovelProjectPathTrust::Decision TovelProjectPathTrust::evaluate(const std::optional<std::string>& path,
                                                                const Options& options) {
  const auto normalized = normalizeProjectPath(path);
  if (!normalized) return Decision::rejected(std::string(missingOrInvalidPathReason));
  const auto resolved = resolvedPath(*normalized);
  if (!isProjectDirectory(resolved)) return Decision::rejected(std::string(notAProjectReason));

  // The option replaces only the first root; the legacy and pending relocation roots are consulted
  // either way.
  std::vector<fs::path> roots{
      options.managedAppsDirectory ? *options.managedAppsDirectory : TovelAppPaths::projectsDirectory(),
      TovelAppPaths::legacyAppsDirectory()};
  for (auto& root : TovelAppPaths::pendingRelocationRootDirectories()) roots.push_back(std::move(root));

  std::optional<std::string> managedRoot;
  for (const auto& root : roots) {
    // The first root that contains the path is kept, and the parent check below uses that one
    // alone.
    std::string candidate(droppingOneTrailingSlash(resolvedPath(root.string())));
    if (isSameOrInside(resolved, candidate)) {
      managedRoot = std::move(candidate);
      break;
    }
  }
  if (!managedRoot) return Decision::confirmationRequired(resolved);

  const auto project = isProjectPartName(lastComponent(resolved)) ? deletingLastComponent(resolved) : resolved;
  // Lying somewhere below the root is not enough: with root "/r", the project "/r/a" passes, as
  // does a part folder directly in it, while "/r/g/a" needs confirmation.
  if (droppingOneTrailingSlash(deletingLastComponent(project)) != *managedRoot) {
    return Decision::confirmationRequired(resolved);
  }
  if (options.requireManagedProjectEvidence) {
    const auto storeFolders = options.bundledAppsDirectories ? *options.bundledAppsDirectories
                                                             : TovelAppPaths::bundledAppsDirectories();
    if (!hasManagedProjectEvidence(project, storeFolders)) return Decision::confirmationRequired(resolved);
  }
  return Decision::trusted(resolved);
}

TovelProjectPathTrust::Decision TovelProjectPathTrust::evaluate(const std::optional<std::string>& path) {
  return evaluate(path, Options{});
}

}  // namespace tovel
