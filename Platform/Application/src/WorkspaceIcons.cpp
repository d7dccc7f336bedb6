// File icons from the icon theme in use (see Workspace.hpp).

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "Platform/Application/Workspace.hpp"
#include "Platform/Image/BitmapContext.hpp"
#include "Platform/UniformTypes/UniformType.hpp"
#include "WorkspaceTools.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Used when the settings name no usable theme.
constexpr std::string_view defaultThemeName = "Adwaita";
// Searched last, after the theme in use and everything it inherits.
constexpr std::string_view baseThemeName = "hicolor";
constexpr std::string_view folderMIMEType = "inode/directory";
constexpr std::string_view unknownMIMEType = "application/octet-stream";
constexpr std::string_view genericFileIcon = "text-x-generic";
constexpr std::string_view genericFolderIcon = "folder";
constexpr std::string_view unknownIcon = "unknown";
// The size in points given to returned images, whatever pixel size was asked for: the pixel size
// only steers which bitmap is picked.
constexpr CGSize iconPointSize{32, 32};

using workspace::trimmed;

// An empty file gives empty text; nothing is returned only when the file cannot be opened.
std::optional<std::string> readText(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) return std::nullopt;
  std::ostringstream text;
  text << stream.rdbuf();
  return text.str();
}

/// A key file ("[Section]", "key=value", "#" comments): section, then key,
/// then value.
using KeyFile = std::map<std::string, std::map<std::string, std::string>>;

// Keys before the first header go under an empty section name, a section that appears twice is
// merged, and of a repeated key the last value wins.
KeyFile parseKeyFile(std::string_view text) {
  KeyFile file;
  std::string section;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = std::string(line.substr(1, line.size() - 2));
      continue;
    }
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    // Only the first equals sign separates, so "a = b=c" stores "b=c" under "a".
    file[section].insert_or_assign(std::string(trimmed(line.substr(0, equals))),
                                   std::string(trimmed(line.substr(equals + 1))));
  }
  return file;
}

// Empty items are dropped and the others trimmed: "a,, b" gives "a" and "b".
std::vector<std::string> splitList(std::string_view text, char separator) {
  std::vector<std::string> items;
  while (!text.empty()) {
    const auto end = text.find(separator);
    const std::string_view item = trimmed(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!item.empty()) items.emplace_back(item);
  }
  return items;
}

int integerOr(const std::map<std::string, std::string>& section, const std::string& key, int fallback) {
  const auto found = section.find(key);
  if (found == section.end()) return fallback;
  int value = 0;
  const auto& text = found->second;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number that fits: "48" gives 48, while "48px" or an overflowing
  // number gives the fallback.
  return error == std::errc() && end == text.data() + text.size() ? value : fallback;
}

/// A name that stays one path component.
bool isPlainName(std::string_view name) {
  // Names come from settings and data files and are joined into paths. Refusing slashes and a
  // leading dot, and with it "..", keeps them inside the folder they are joined to.
  return !name.empty() && name.front() != '.' && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// ---------------------------------------------------------------- MIME types

/// The MIME type of the file named `name`: of its longest extension the
/// database knows ("a.tar.gz": "tar.gz", then "gz").
std::string mimeTypeOfFileNamed(std::string_view name) {
  // The search starts at the second character, so the leading dot of ".bashrc" does not begin an
  // extension. An extension whose type has no MIME type does not end the search; the next shorter
  // one is tried.
  for (auto dot = name.find('.', 1); dot != std::string_view::npos; dot = name.find('.', dot + 1)) {
    if (auto type = UniformType::withFilenameExtension(name.substr(dot + 1))) {
      if (auto mimeType = type->preferredMIMEType()) return *mimeType;
    }
  }
  return std::string(unknownMIMEType);
}

/// The value for `mimeType` in the "type:value" file `name` of the MIME-info
/// database, the more important data folder first.
std::optional<std::string> mimeTable(std::string_view name, std::string_view mimeType) {
  // A folder whose table lacks the type does not end the search; only a line with a value does.
  for (const auto& folder : workspace::dataFolders()) {
    const auto text = readText(folder / "mime" / name);
    if (!text) continue;
    std::string_view rest = *text;
    while (!rest.empty()) {
      const auto end = rest.find('\n');
      const std::string_view line = trimmed(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      // Splits at the last colon, so the value itself cannot contain one.
      const auto colon = line.rfind(':');
      if (colon != std::string_view::npos && line.substr(0, colon) == mimeType && colon + 1 < line.size()) {
        return std::string(line.substr(colon + 1));
      }
    }
  }
  return std::nullopt;
}

/// The icon names to try for `mimeType`, best first.
std::vector<std::string> iconNames(const std::string& mimeType, bool isFolder) {
  std::vector<std::string> names;
  // Keeps the first place of a repeated name and drops names that could not be a single file name.
  const auto add = [&](std::string name) {
    if (isPlainName(name) && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  };
  // For "application/pdf" with no table entries the list is "application-pdf",
  // "application-x-generic", "text-x-generic", "unknown". For a folder it is "inode-directory",
  // "inode-x-generic", "folder", "unknown".
  if (auto icon = mimeTable("icons", mimeType)) {
    add(*icon);
  } else {
    std::string name = mimeType;
    std::replace(name.begin(), name.end(), '/', '-');
    add(std::move(name));
  }
  if (auto generic = mimeTable("generic-icons", mimeType)) {
    add(*generic);
  } else {
    add(mimeType.substr(0, mimeType.find('/')) + "-x-generic");
  }
  add(std::string(isFolder ? genericFolderIcon : genericFileIcon));
  add(std::string(unknownIcon));
  return names;
}

// ---------------------------------------------------------------- themes

struct ThemeDirectory {
  // Fixed serves exactly its size, scalable the range from minSize to maxSize, and threshold the
  // sizes within `threshold` of its own.
  enum class Type { fixed, scalable, threshold };
  std::string path;
  int size = 0;
  int scale = 1;
  Type type = Type::threshold;
  int minSize = 0;
  int maxSize = 0;
  int threshold = 2;

  // The scale must be equal, and sizes are compared before scaling. A threshold directory of size
  // 48 and threshold 2 serves 46 to 50.
  bool matches(int iconSize, int iconScale) const {
    if (scale != iconScale) return false;
    switch (type) {
      case Type::fixed: return size == iconSize;
      case Type::scalable: return minSize <= iconSize && iconSize <= maxSize;
      case Type::threshold: return size - threshold <= iconSize && iconSize <= size + threshold;
    }
    return false;
  }

  // How many real pixels the directory is off, for use when none matches. A fixed 16 at scale 2
  // holds 32 pixels, so it is 16 away from a wanted 48 at scale 1. The result can be 0 without a
  // match: a scalable 8 to 64 at scale 2 covers 16 to 128 pixels, yet its scale differs.
  long distance(int iconSize, int iconScale) const {
    const long wanted = static_cast<long>(iconSize) * iconScale;
    const auto outside = [&](long low, long high) {
      if (wanted < low) return low - wanted;
      if (wanted > high) return wanted - high;
      return 0L;
    };
    switch (type) {
      case Type::fixed: return std::labs(static_cast<long>(size) * scale - wanted);
      case Type::scalable: return outside(static_cast<long>(minSize) * scale, static_cast<long>(maxSize) * scale);
      case Type::threshold:
        return outside(static_cast<long>(size - threshold) * scale, static_cast<long>(size + threshold) * scale);
    }
    return std::numeric_limits<long>::max();
  }
};

struct Theme {
  std::string name;
  std::vector<ThemeDirectory> directories;
  std::vector<std::string> parents;
};

/// The folders themes live in, most important first.
std::vector<fs::path> iconFolders() {
  std::vector<fs::path> folders;
  const auto data = workspace::dataFolders();
  if (!data.empty()) folders.push_back(data.front() / "icons");
  // The home folder's own icons rank just behind the first data folder and ahead of the rest. A
  // relative HOME is ignored, as it would depend on the working directory.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    folders.push_back(fs::path(home) / ".icons");
  }
  for (std::size_t i = 1; i < data.size(); ++i) folders.push_back(data[i] / "icons");
  return folders;
}

// The first folder with a readable index describes the theme, even if that index turns out to have
// no header and the theme is given up. The images may still be spread over all folders, which
// lookupIcon searches.
std::optional<Theme> loadTheme(const std::string& name, const std::vector<fs::path>& folders) {
  for (const auto& folder : folders) {
    const auto text = readText(folder / name / "index.theme");
    if (!text) continue;
    const KeyFile file = parseKeyFile(*text);
    const auto header = file.find("Icon Theme");
    if (header == file.end()) return std::nullopt;
    Theme theme;
    theme.name = name;
    const auto& keys = header->second;
    if (auto found = keys.find("Inherits"); found != keys.end()) theme.parents = splitList(found->second, ',');
    std::vector<std::string> names;
    for (const char* key : {"Directories", "ScaledDirectories"}) {
      if (auto found = keys.find(key); found != keys.end()) {
        for (auto& entry : splitList(found->second, ',')) names.push_back(std::move(entry));
      }
    }
    for (const auto& directoryName : names) {
      const auto section = file.find(directoryName);
      // A listed directory without a section has no known size. One containing ".." is refused
      // because its name becomes part of a path.
      if (section == file.end() || directoryName.find("..") != std::string::npos) continue;
      ThemeDirectory directory;
      directory.path = directoryName;
      directory.size = integerOr(section->second, "Size", 0);
      // A missing or malformed size arrives here as 0.
      if (directory.size <= 0) continue;
      directory.scale = std::max(1, integerOr(section->second, "Scale", 1));
      const auto type = section->second.find("Type");
      if (type != section->second.end() && type->second == "Fixed") directory.type = ThemeDirectory::Type::fixed;
      if (type != section->second.end() && type->second == "Scalable") directory.type = ThemeDirectory::Type::scalable;
      // Without limits of its own, a scalable directory of size 48 matches 48 only.
      directory.minSize = integerOr(section->second, "MinSize", directory.size);
      directory.maxSize = integerOr(section->second, "MaxSize", directory.size);
      directory.threshold = integerOr(section->second, "Threshold", 2);
      theme.directories.push_back(std::move(directory));
    }
    return theme;
  }
  return std::nullopt;
}

/// The name of the icon theme in use.
std::string themeInUse() {
  // Any missing piece, from the folder to the key, or a name that is no plain component leads to
  // the default theme.
  if (auto config = workspace::configHome()) {
    if (auto text = readText(*config / "gtk-3.0" / "settings.ini")) {
      const KeyFile file = parseKeyFile(*text);
      if (auto section = file.find("Settings"); section != file.end()) {
        if (auto name = section->second.find("gtk-icon-theme-name");
            name != section->second.end() && isPlainName(name->second)) {
          return name->second;
        }
      }
    }
  }
  return std::string(defaultThemeName);
}

/// The themes to search in order: the theme in use, what it inherits (depth
/// first), then the base theme.
std::vector<Theme> themeChain(const std::vector<fs::path>& folders) {
  std::vector<Theme> chain;
  std::set<std::string> seen;
  // The lambda receives itself as an argument in order to recurse. The set of seen names ends
  // inheritance cycles, and the base theme is passed over so that it comes once, at the end. If A
  // inherits B and C, and B inherits D, the order is A, B, D, C, base.
  const auto visit = [&](auto& self, const std::string& name) -> void {
    if (!isPlainName(name) || !seen.insert(name).second || name == baseThemeName) return;
    auto theme = loadTheme(name, folders);
    if (!theme) return;
    // Copied first, because the theme is moved into the chain before its parents are visited.
    const auto parents = theme->parents;
    chain.push_back(std::move(*theme));
    for (const auto& parent : parents) self(self, parent);
  };
  visit(visit, themeInUse());
  if (auto base = loadTheme(std::string(baseThemeName), folders)) chain.push_back(std::move(*base));
  return chain;
}

/// The file of icon `name` in `theme` nearest to `size` pixels.
std::optional<fs::path> lookupIcon(const Theme& theme, const std::string& name,
                                   int size, const std::vector<fs::path>& folders) {
  std::optional<fs::path> closest;
  long closestDistance = std::numeric_limits<long>::max();
  std::error_code error;
  for (const auto& directory : theme.directories) {
    // The directory order of the theme comes before the folder order, so an earlier matching
    // directory wins even if its file lies in a less important folder.
    for (const auto& folder : folders) {
      fs::path file = folder / theme.name / directory.path / (name + ".png");
      if (!fs::is_regular_file(file, error)) continue;
      // A match ends the search at once. Otherwise the nearest file is kept, and on equal distance
      // the one found first stays.
      if (directory.matches(size, 1)) return file;
      const long distance = directory.distance(size, 1);
      if (distance < closestDistance) {
        closestDistance = distance;
        closest = std::move(file);
      }
    }
  }
  return closest;
}

/// The readable bitmap in `file`, if any.
std::shared_ptr<const CGImage> bitmapIn(const fs::path& file) {
  const auto info = imageFileInfo(file);
  // The pixel count is checked before decoding, so an oversized image costs no memory for its
  // bitmap.
  if (!info || info->pixelCount() > maximumDecodedPixels) return nullptr;
  try {
    return Image::contentsOfFile(file).cgImage();
  } catch (const ImageError&) {
    // A damaged file counts as no icon, which lets iconForFile go on to the next candidate.
    return nullptr;
  }
}

}  // namespace

// Tries every name in one theme before moving to the next, so a generic icon of the theme in use
// beats an exact one of an inherited theme and the look stays uniform. Themes and tables are read
// from disk again on each call.
Image Workspace::iconForFile(const std::filesystem::path& path, std::size_t pixelSize) const {
  std::error_code error;
  const bool isFolder = fs::is_directory(path, error);
  const std::string mimeType = isFolder ? std::string(folderMIMEType) : mimeTypeOfFileNamed(path.filename().string());
  const auto names = iconNames(mimeType, isFolder);
  // The limits keep the value within int and above zero: 0 becomes 1 and 10000 becomes 4096.
  const int size = static_cast<int>(std::clamp<std::size_t>(pixelSize, 1, 4096));

  const auto folders = iconFolders();
  for (const auto& theme : themeChain(folders)) {
    for (const auto& name : names) {
      if (auto file = lookupIcon(theme, name, size, folders)) {
        // If the chosen file cannot be decoded, the search continues with the next name, not with
        // another size of the same icon.
        if (auto bitmap = bitmapIn(*file)) return Image(std::move(bitmap), iconPointSize);
      }
    }
  }
  // Icons outside any theme.
  for (const auto& folder : workspace::dataFolders()) {
    for (const auto& name : names) {
      if (auto bitmap = bitmapIn(folder / "pixmaps" / (name + ".png"))) return Image(std::move(bitmap), iconPointSize);
    }
  }
  // Callers get an image of the usual point size even when no icon was found.
  return Image(iconPointSize);
}

}  // namespace platform
