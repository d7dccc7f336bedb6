// The user's named folders from the user-dirs file (see FileManager.hpp).

#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/FileManager.hpp"

namespace platform {
namespace userdirs {

constexpr std::string_view fileName = "user-dirs.dirs";
constexpr std::string_view homeVariable = "$HOME";

/// The key naming `directory` in the file ("XDG_DESKTOP_DIR"); empty for
/// the base kinds.
std::string_view keyFor(SearchPathDirectory directory) {
  // There is no default case, so a compiler that warns on unhandled enumerators points here when a
  // kind is added. The base kinds fall out of the switch to the empty key, which `namedFolder` and
  // `urls` test for.
  switch (directory) {
    case SearchPathDirectory::desktop: return "XDG_DESKTOP_DIR";
    case SearchPathDirectory::documents: return "XDG_DOCUMENTS_DIR";
    case SearchPathDirectory::downloads: return "XDG_DOWNLOAD_DIR";
    case SearchPathDirectory::music: return "XDG_MUSIC_DIR";
    case SearchPathDirectory::pictures: return "XDG_PICTURES_DIR";
    case SearchPathDirectory::movies: return "XDG_VIDEOS_DIR";
    case SearchPathDirectory::applicationSupport:
    case SearchPathDirectory::caches:
    case SearchPathDirectory::logs:
    case SearchPathDirectory::preferences:
    case SearchPathDirectory::temporary:
      break;
  }
  return {};
}

std::string_view skippingBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

/// The folder one line assigns to `key`, when it does so in a form the file
/// allows.
std::optional<std::filesystem::path> folderAssigned(std::string_view line, std::string_view key) {
  line = skippingBlanks(line);
  // Comment lines and other keys end here; a longer name that begins with `key` ends at the '='
  // test below.
  if (!line.starts_with(key)) return std::nullopt;
  line = skippingBlanks(line.substr(key.size()));
  if (!line.starts_with('=')) return std::nullopt;
  line = skippingBlanks(line.substr(1));
  if (!line.starts_with('"')) return std::nullopt;
  line.remove_prefix(1);

  std::string value;
  bool closed = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    // A backslash makes the next character plain, so an escaped quote goes into the value instead
    // of ending it. Text after the closing quote is ignored.
    if (line[i] == '\\' && i + 1 < line.size()) {
      value += line[++i];
    } else if (line[i] == '"') {
      closed = true;
      break;
    } else {
      value += line[i];
    }
  }
  if (!closed) return std::nullopt;

  std::string path;
  // With the home folder /home/a, "$HOME/Music" gives /home/a/Music, and "$HOME/" gives /home/a
  // once the trailing slash is dropped. Other relative values are refused.
  if (value.starts_with(homeVariable)) {
    const std::string_view rest = std::string_view(value).substr(homeVariable.size());
    if (!rest.empty() && rest.front() != '/') return std::nullopt;  // "$HOMEWORK" names no folder
    const std::string home = FileManager::homeDirectory().string();
    if (home.empty()) return std::nullopt;  // no home folder to be relative to
    path = home + std::string(rest);
  } else if (value.starts_with('/')) {
    path = value;
  } else {
    return std::nullopt;
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return std::filesystem::path(path);
}

std::optional<std::filesystem::path> namedFolder(SearchPathDirectory directory) {
  const std::string_view key = keyFor(directory);
  if (key.empty()) return std::nullopt;
  std::ifstream file(FileManager::userDirectory(SearchPathDirectory::preferences) / fileName);
  if (!file) return std::nullopt;
  std::optional<std::filesystem::path> folder;
  std::string line;
  // Reads to the end because the last valid assignment wins, as it would in a shell; a later
  // malformed line leaves the earlier folder in place.
  while (std::getline(file, line)) {
    if (auto assigned = folderAssigned(line, key)) folder = std::move(assigned);
  }
  return folder;
}

}  // namespace userdirs

// Base kinds come straight from `userDirectory`; a named kind comes from the file, and the list is
// empty when the file assigns it no usable folder, so callers must not take a first element for
// granted.
std::vector<std::filesystem::path> FileManager::urls(SearchPathDirectory directory) {
  if (userdirs::keyFor(directory).empty()) return {userDirectory(directory)};
  if (auto folder = userdirs::namedFolder(directory)) return {std::move(*folder)};
  return {};
}

}  // namespace platform
