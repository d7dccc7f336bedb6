/*
 * Turns the user's keychain search list into clean paths and back, and sets up the folder that
 * holds the local signing keychains. Reading runs the `security` tool and splits its output into
 * unquoted paths; writing hands a complete list back to the same tool. In between, lists are
 * compared by normalised path, and a local signing keychain counts as the same entry under both of
 * its file endings. No state is kept between calls, so a caller changes the list by reading it,
 * filtering or extending the result, and writing the whole of it.
 */
#include "LocalCodeSigning/KeychainSearchList.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <source_location>
#include <system_error>

#include "LocalCodeSigning/CommandRunner.hpp"
#include "PelmoraFoundation/Text/StringHelpers.hpp"
#include "PelmoraLog/Error/PelmoraError.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/PrivateRuntimeFolder.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"

namespace tovel::LocalCodeSigning {
namespace keychainsearchlist {

namespace Log = pelmora::Log;

constexpr std::string_view sourceFile = "TovelRuntimeCore/LocalCodeSigning";
constexpr double securityTimeLimitSeconds = 60;
constexpr std::string_view productionKeychainName = "tovel-local-signing";
constexpr std::string_view flavorKeychainPrefix = "tovel-local-signing-";
constexpr std::string_view shortEnding = ".keychain";
constexpr std::string_view longEnding = ".keychain-db";

// The default argument is evaluated where `at` is called, so the recorded line is the caller's; a
// helper that wants its own caller's line has to pass `where` on, as `failFolder` does.
Log::SourceCodeLocation at(std::string_view function, std::source_location where = std::source_location::current()) {
  return Log::SourceCodeLocation(sourceFile, function, where.line(), where.column());
}

/// Trimmed, and without one pair of double quotes around the whole.
std::string unquoted(std::string_view text) {
  std::string trimmed = pelmora::trimmingWhitespacesAndNewlines(text);
  // The size check keeps a lone double quote from counting as both the opening and the closing
  // one; such text is returned as it is.
  if (trimmed.size() >= 2 && trimmed.front() == '"' && trimmed.back() == '"') {
    return trimmed.substr(1, trimmed.size() - 2);
  }
  return trimmed;
}

/// The last component of a file path; trailing "/" belong to no component.
std::string_view lastPathComponent(std::string_view path) {
  const std::size_t end = path.find_last_not_of('/');
  // A path made only of slashes gives "/", and an empty path stays empty.
  if (end == std::string_view::npos) return path.empty() ? path : path.substr(0, 1);
  const std::string_view withoutSlashes = path.substr(0, end + 1);
  const std::size_t slash = withoutSlashes.rfind('/');
  return slash == std::string_view::npos ? withoutSlashes : withoutSlashes.substr(slash + 1);
}

// The production name must match exactly, while a flavor name needs only the prefix with its final
// hyphen: "tovel-local-signing-staging.keychain-db" matches, "tovel-local-signing2.keychain" does
// not. Case matters.
bool isLocalSigningKeychainName(std::string_view name) {
  for (const std::string_view ending : {shortEnding, longEnding}) {
    if (!name.ends_with(ending)) continue;
    const std::string_view stem = name.substr(0, name.size() - ending.size());
    if (stem == productionKeychainName) return true;
    if (name.starts_with(flavorKeychainPrefix)) return true;
  }
  return false;
}

std::string errnoText(int code) { return std::error_code(code, std::generic_category()).message(); }

[[noreturn]] void failFolder(std::string message, std::source_location where = std::source_location::current()) {
  throw pelmora::CommonError(Log::Domains::app, Log::Message(std::move(message)), {},
                             at("ensureLocalKeychainsFolder()", where));
}

/// Makes the folder with mode 0700 unless something is there already.
void makePrivateFolder(const std::filesystem::path& folder) {
  // EEXIST says only that the name is taken, perhaps by a file or by a folder with another mode,
  // so the caller still has to check what is there.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    failFolder("Cannot create the local keychain folder " + folder.string() + ": " + errnoText(errno));
  }
}

}  // namespace keychainsearchlist

std::string normalizedKeychainPath(std::string_view path) {
  std::string normalized = keychainsearchlist::unquoted(path);
  if (normalized.starts_with("~/")) {
    std::string home = platform::FileManager::homeDirectory().string();
    while (!home.empty() && home.back() == '/') home.pop_back();
    // `substr(1)` drops the "~" and keeps its slash, which is why the home path loses its trailing
    // ones: "/Users/me/" and "~/a.keychain" give "/Users/me/a.keychain". A bare "~" or "~name/" is
    // left unexpanded.
    normalized = home + normalized.substr(1);
  }
  return normalized;
}

std::vector<std::string> parseKeychainSearchList(std::string_view text) {
  std::vector<std::string> paths;
  std::size_t start = 0;
  // With `<=`, a text ending in a newline yields one last empty line, which is skipped like other
  // blank ones; after the final line `start` is size + 1 and the loop ends.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string path = keychainsearchlist::unquoted(text.substr(start, end - start));
    if (!path.empty()) paths.push_back(std::move(path));
    start = end + 1;
  }
  return paths;
}

std::vector<std::string> readUserKeychainSearchList(std::string_view context) {
  // A failed run throws here. Output that is not valid UTF-8 arrives as empty text and so gives an
  // empty list.
  const CommandResult result =
      runCommand(toolPath("security"), {"list-keychains", "-d", "user"},
                 std::string(context) + ": reading keychain search list", false,
                 keychainsearchlist::securityTimeLimitSeconds);
  return parseKeychainSearchList(result.stdout);
}

bool isLocalSigningKeychainPath(std::string_view path) {
  const std::string normalized = normalizedKeychainPath(path);
  return keychainsearchlist::isLocalSigningKeychainName(keychainsearchlist::lastPathComponent(normalized));
}

std::set<std::string> matchingKeychainPathForms(std::string_view path) {
  const std::string normalized = normalizedKeychainPath(path);
  std::set<std::string> forms{normalized};
  if (!isLocalSigningKeychainPath(normalized)) return forms;
  if (normalized.ends_with(keychainsearchlist::longEnding)) {
    // Cutting three characters removes "-db": "tovel-local-signing.keychain-db" also yields
    // "tovel-local-signing.keychain". Other keychains have returned above with their single form.
    forms.insert(normalized.substr(0, normalized.size() - 3));
  } else if (normalized.ends_with(keychainsearchlist::shortEnding)) {
    forms.insert(normalized + "-db");
  }
  return forms;
}

std::vector<std::string> cleanedLocalSigningKeychains(const std::vector<std::string>& list,
                                                      const std::string& keychainPath) {
  const std::set<std::string> forms = matchingKeychainPathForms(keychainPath);
  std::vector<std::string> kept;
  std::set<std::string> seen;
  for (const std::string& entry : list) {
    std::string normalized = normalizedKeychainPath(entry);
    // The insert comes last because it both tests for a repeat and records the path; the first
    // occurrence wins, which keeps the list's order.
    if (normalized.empty() || forms.contains(normalized) || !seen.insert(normalized).second) continue;
    kept.push_back(std::move(normalized));
  }
  return kept;
}

// Unlike `cleanedLocalSigningKeychains`, this keeps the signing keychains, and the two endings of
// one keychain count as different entries.
std::vector<std::string> deduplicatedKeychainSearchList(const std::vector<std::string>& list) {
  std::vector<std::string> kept;
  std::set<std::string> seen;
  for (const std::string& entry : list) {
    std::string normalized = normalizedKeychainPath(entry);
    if (normalized.empty() || !seen.insert(normalized).second) continue;
    kept.push_back(std::move(normalized));
  }
  return kept;
}

void writeUserKeychainSearchList(const std::vector<std::string>& list, std::string_view context) {
  namespace Log = pelmora::Log;
  if (list.empty()) {
    // The system's list is never replaced by an empty one.
    pelmora::logger::warning(Log::Domains::app,
                             Log::Message(std::string(context) + ": refusing to write an empty user keychain search list"),
                             {.submit = Log::Submission(false)},
                             keychainsearchlist::at("writeUserKeychainSearchList(_:context:)"));
    return;
  }
  // `-s` replaces the whole search list, so a keychain absent from `list` drops off it. Each path
  // is an argument of its own and no shell is involved, so spaces need no quoting.
  std::vector<std::string> arguments{"list-keychains", "-d", "user", "-s"};
  arguments.insert(arguments.end(), list.begin(), list.end());
  runCommand(toolPath("security"), arguments, context, false, keychainsearchlist::securityTimeLimitSeconds);
}

std::filesystem::path localKeychainsFolder() {
  return platform::FileManager::userDirectory(platform::SearchPathDirectory::applicationSupport) / "tovel-keychain" /
         "keychains";
}

std::filesystem::path ensureLocalKeychainsFolder() {
  using keychainsearchlist::failFolder;
  const std::filesystem::path folder = localKeychainsFolder();
  // Two levels up from "tovel-keychain/keychains" is the application support folder, which is
  // shared with other programs and therefore not made private here.
  const std::filesystem::path dataFolder = folder.parent_path().parent_path();
  std::error_code failure;
  if (!std::filesystem::is_directory(dataFolder, failure)) {
    // Missing parents of the data folder get the usual mode; the folders of
    // the keychain's own get 0700.
    std::filesystem::create_directories(dataFolder, failure);
    if (failure) failFolder("Cannot create the local keychain folder " + folder.string() + ": " + failure.message());
  }
  // The outer folder must come first, since `mkdir` creates a single level and fails when the
  // parent is missing.
  keychainsearchlist::makePrivateFolder(folder.parent_path());
  keychainsearchlist::makePrivateFolder(folder);
  // Checked on every call, because a folder that already existed was accepted above without a look
  // at it; a reported fault becomes the error's text.
  if (auto fault = platform::privateFolderFault(folder, "local keychain folder")) failFolder(*fault);
  return folder;
}

}  // namespace tovel::LocalCodeSigning
