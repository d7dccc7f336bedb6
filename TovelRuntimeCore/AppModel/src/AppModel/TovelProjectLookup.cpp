// The project roots (the configured projects root, the legacy apps folder and
// the earlier roots still waiting for their projects to be moved) and the
// lookup of an app's project folder in them.

#include <array>
#include <atomic>
#include <system_error>

#include <boost/json.hpp>

#include "TovelRuntimeCore/AppModel/AppModelFiles.hpp"
#include "PelmoraFoundation/Text/StringHelpers.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Foundation/JSONSerialization.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "TovelRuntimeCore/AppModel/ProjectPathText.hpp"
#include "TovelRuntimeCore/AppModel/TovelAppPaths.hpp"
#include "TovelRuntimeCore/AppModel/TovelProjectLayout.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"

namespace tovel {
namespace {

namespace fs = std::filesystem;

using appmodel::itemExists;
using appmodel::standardizedPath;

/// The home folder's standard subfolders, which are never a projects root.
constexpr std::array<std::string_view, 8> protectedHomeFolders{
    "Library", "Desktop", "Documents", "Downloads", "Movies", "Music", "Pictures", "Public"};

/// Set (before the record is written) once an unsafe projects root was logged.
std::atomic<bool> unsafeProjectsRootLogged{false};

std::optional<std::string> configuredString(std::string_view key) {
  // A stored value of another type fails the cast and is treated like a missing one.
  const auto value = platform::cfCast<platform::CFString>(platform::UserDefaults::standard()->objectForKey(key));
  if (!value) return std::nullopt;
  return value->string();
}

/// The strings of an array of strings; empty for anything else, including
/// an array with a non-string element.
std::vector<std::string> configuredStrings(std::string_view key) {
  const auto array = platform::cfCast<platform::CFArray>(platform::UserDefaults::standard()->objectForKey(key));
  if (!array) return {};
  std::vector<std::string> strings;
  strings.reserve(array->count());
  for (const auto& element : array->values()) {
    const auto text = platform::cfCast<platform::CFString>(element);
    if (!text) return {};
    strings.push_back(text->string());
  }
  return strings;
}

/// The trimmed string member `key` of `object`, or nothing when it is
/// missing, not a string or blank.
std::optional<std::string> trimmedMember(const boost::json::object& object, std::string_view key) {
  const auto* member = object.if_contains(key);
  if (!member || !member->is_string()) return std::nullopt;
  auto value = pelmora::trimmingWhitespacesAndNewlines(std::string_view(member->get_string()));
  if (value.empty()) return std::nullopt;
  return value;
}

/// The app identifier recorded in one manifest, when it is consistent.
std::optional<std::string> recordedAppId(const fs::path& manifest) {
  boost::json::value json;
  // A manifest that cannot be read or parsed counts as having no record, so a lookup can go on to
  // other folders.
  try {
    json = platform::JSONSerialization::jsonObject(platform::FileManager::contentsOfFile(manifest));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const auto* object = json.if_object();
  if (!object) return std::nullopt;
  const auto* tovel = object->if_contains("tovel");
  if (!tovel || !tovel->is_object()) return std::nullopt;
  auto appId = trimmedMember(tovel->get_object(), "appId");
  const auto id = trimmedMember(*object, "id");
  if (!appId || !id) return std::nullopt;
  if (!appId->ends_with("-" + *id)) return std::nullopt;
  return appId;
}

/// The names of the visible entries of `directory`; none when it cannot be listed.
std::vector<std::string> visibleEntryNames(const fs::path& directory) {
  std::vector<std::string> names;
  std::error_code error;
  // The error-code overloads keep an unreadable folder from throwing. An error in mid-listing also
  // ends the loop, and the check after it drops the partial list.
  fs::directory_iterator entries(directory, error);
  if (error) return {};
  for (const auto end = fs::directory_iterator(); entries != end; entries.increment(error)) {
    auto name = entries->path().filename().string();
    if (!name.starts_with('.')) names.push_back(std::move(name));
  }
  if (error) return {};
  return names;
}

}  // namespace

// The identifier is appended to a root as a single folder name. A "/" could add levels or, in
// front, replace the root altogether; ".." would climb out of it, and a NUL would cut the path
// short in system calls.
bool TovelAppPaths::isValidAppIdentifierPathComponent(std::string_view appId) noexcept {
  return !appId.empty() && appId != "." && appId != ".." && appId.find('/') == std::string_view::npos &&
         appId.find('\0') == std::string_view::npos;
}

// Returns nothing for a blank or relative path, for "/", and for the home folder, its ancestors
// and its standard subfolders.
std::optional<std::filesystem::path> TovelAppPaths::validatedProjectsRoot(std::string_view configured) {
  const auto trimmed = pelmora::trimmingWhitespacesAndNewlines(configured);
  if (trimmed.empty()) return std::nullopt;
  const auto expanded = appmodel::expandingTilde(trimmed);
  if (!expanded.starts_with('/')) return std::nullopt;
  // The tests below compare text, so the candidate and the home folder are both brought to the
  // same standard form first.
  const auto candidate = standardizedPath(expanded);
  if (candidate == "/") return std::nullopt;

  const auto home = standardizedPath(platform::FileManager::homeDirectory().string());
  if (candidate == home) return std::nullopt;
  // Refuses ancestors of the home folder: for "/Users/me" that includes "/Users". The added "/"
  // stops "/Users/m" from matching as well.
  if (home.starts_with(candidate + "/")) return std::nullopt;
  // Avoids a doubled separator when the home folder is "/" itself.
  const std::string homePrefix = home == "/" ? home : home + "/";
  for (const auto folder : protectedHomeFolders) {
    // Only the folder itself is refused; "Documents/Tovel" below the home folder is accepted.
    if (candidate == homePrefix + std::string(folder)) return std::nullopt;
  }
  return fs::path(candidate);
}

// An unset or blank setting quietly means the legacy folder. A setting that is present but refused
// leads there too, with an error in the log.
std::filesystem::path TovelAppPaths::projectsDirectory() {
  const auto configured = configuredString(TovelProjectLayout::projectsRootUserDefaultsKey).value_or("");
  if (pelmora::trimmingWhitespacesAndNewlines(configured).empty()) return legacyAppsDirectory();
  if (auto root = validatedProjectsRoot(configured)) return *root;
  // exchange() returns the earlier value, so just one caller in the process logs, even when
  // several threads arrive together.
  if (!unsafeProjectsRootLogged.exchange(true)) {
    pelmora::logger::error(pelmora::Log::Domains::app,
                           "TovelAppPaths: refusing an unsafe TovelProjectsRoot; using legacy apps dir",
                           {.event = [&](pelmora::Log::MessageEvent& event) {
                             event.metadata["configured"] = configured;
                           }});
  }
  return legacyAppsDirectory();
}

std::filesystem::path TovelAppPaths::legacyAppsDirectory() { return ensureDirectory(userDataRoot() / "apps"); }

// Entries that validatedProjectsRoot() refuses are left out without a log entry.
std::vector<std::filesystem::path> TovelAppPaths::pendingRelocationRootDirectories() {
  std::vector<fs::path> roots;
  for (const auto& configured : configuredStrings(TovelProjectLayout::pendingRelocationRootsUserDefaultsKey)) {
    if (auto root = validatedProjectsRoot(configured)) roots.push_back(std::move(*root));
  }
  return roots;
}

std::vector<std::filesystem::path> TovelAppPaths::allProjectRootDirectories() {
  // The order decides which root projectDirectory() searches first. Without a configured root, the
  // first two entries are the same folder.
  std::vector<fs::path> roots{projectsDirectory(), legacyAppsDirectory()};
  for (auto& root : pendingRelocationRootDirectories()) roots.push_back(std::move(root));
  return roots;
}

std::optional<std::string> TovelAppPaths::persistedProjectAppId(const std::filesystem::path& project) {
  // The runtime folder's manifest is asked first; the sources folder's counts only when that one
  // holds no consistent record.
  for (const auto& folder :
       {TovelProjectLayout::runtimeDirectory(project), TovelProjectLayout::sourcesDirectory(project)}) {
    if (auto appId = recordedAppId(folder / "package.json")) return appId;
  }
  return std::nullopt;
}

// Goes through the roots in order and returns the first that has exactly one claimant. A root with
// several is logged and passed over, since nothing tells which of them is meant.
std::optional<std::filesystem::path> TovelAppPaths::projectDirectory(std::string_view appId) {
  if (!isValidAppIdentifierPathComponent(appId)) return std::nullopt;
  for (const auto& root : allProjectRootDirectories()) {
    std::vector<fs::path> matches;
    const auto direct = root / appId;
    if (itemExists(direct)) {
      const auto recorded = persistedProjectAppId(direct);
      // A folder named after the app counts even without a record, but not when its manifest
      // records another app.
      if (!recorded || *recorded == appId) matches.push_back(direct);
    }
    for (const auto& name : visibleEntryNames(root)) {
      // The folder of that name was judged above; taking it again would make one project look like
      // two.
      if (name == appId) continue;
      const auto entry = root / name;
      // A folder under another name needs a matching record, so a renamed project is still found.
      // An absent record never equals the identifier.
      if (persistedProjectAppId(entry) == appId) matches.push_back(entry);
    }
    if (matches.size() == 1) return matches.front();
    if (matches.size() > 1) {
      const auto rootPath = root.string();
      pelmora::logger::error(pelmora::Log::Domains::app,
                             "TovelAppPaths: app id claimed by multiple directories; skipping root",
                             {.event = [&](pelmora::Log::MessageEvent& event) {
                               event.metadata["appId"] = std::string(appId);
                               event.metadata["root"] = rootPath;
                             }});
    }
  }
  // With no match, this is the path the project would have in the current root, so callers must
  // not take it as proof that the folder exists. Nothing is returned only for an invalid
  // identifier.
  return projectsDirectory() / appId;
}

}  // namespace tovel
