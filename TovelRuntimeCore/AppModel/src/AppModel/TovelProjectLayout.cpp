/*
 * Finds a project's runtime and sources folders, each of which may carry a current or a legacy
 * name. Both lookups go through resolve(), which asks the supplied existence test, and the name
 * predicates accept the same pairs of names.
 */
#include "TovelRuntimeCore/AppModel/TovelProjectLayout.hpp"

#include "Platform/Foundation/FileManager.hpp"

namespace tovel {
namespace {

std::filesystem::path resolve(const std::filesystem::path& project, std::string_view current,
                              std::string_view legacy, TovelProjectLayout::ExistenceTest exists) {
  auto currentURL = project / current;
  // The current name wins when both folders exist. With neither, the current path is still
  // returned, so a result does not prove that the folder is there.
  if (exists(currentURL)) return currentURL;
  auto legacyURL = project / legacy;
  if (exists(legacyURL)) return legacyURL;
  return currentURL;
}

}  // namespace

bool TovelProjectLayout::defaultExists(const std::filesystem::path& path) {
  return platform::FileManager::fileExists(path);
}

std::filesystem::path TovelProjectLayout::runtimeDirectory(const std::filesystem::path& project,
                                                           ExistenceTest exists) {
  return resolve(project, runtimeDirName, legacyRuntimeDirName, exists);
}

std::filesystem::path TovelProjectLayout::sourcesDirectory(const std::filesystem::path& project,
                                                           ExistenceTest exists) {
  return resolve(project, sourcesDirName, legacySourcesDirName, exists);
}

bool TovelProjectLayout::isRuntimeDirName(std::string_view name) noexcept {
  return name == runtimeDirName || name == legacyRuntimeDirName;
}

bool TovelProjectLayout::isSourcesDirName(std::string_view name) noexcept {
  return name == sourcesDirName || name == legacySourcesDirName;
}

}  // namespace tovel
