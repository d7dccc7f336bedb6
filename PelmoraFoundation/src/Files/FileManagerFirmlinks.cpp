/*
 * Translates paths between the place the user sees and the matching place on the data volume,
 * using pairs read from the system's firmlinks file. Text is checked as UTF-8, split into lines,
 * and each line into a source and a destination; bad lines are skipped. The free functions all go
 * through one table loaded on first use, and the direction argument picks which side of a pair is
 * matched and which is substituted. An unreadable file leaves the table empty, so paths come back
 * unchanged. The existence checks resolve symlinks first and do not use the table.
 */
#include "PelmoraFoundation/Files/FileManagerFirmlinks.hpp"

#include <unicode/uchar.h>

#include <fstream>
#include <iterator>

#include "Files/FirmlinkTable.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Unicode/UTF8.hpp"

namespace pelmora::FileManager {
namespace {

constexpr std::string_view firmlinksFile = "/usr/share/firmlinks";
constexpr std::string_view dataVolume = "/System/Volumes/Data";

// Covers the Unicode line breaks as well as "\n". A "\r\n" pair counts as two breaks, and the
// empty piece between them is dropped by the splitter.
bool isLineBreak(char32_t c) {
  return c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

/// The pieces of `text` between separators, without the empty ones.
template <class IsSeparator>
std::vector<std::string_view> splitDroppingEmpty(std::string_view text, IsSeparator isSeparator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  auto take = [&](std::size_t end) {
    if (end > start) pieces.push_back(text.substr(start, end - start));
  };
  platform::utf8::forEachScalar(text, [&](char32_t c, std::size_t begin, std::size_t end) {
    if (isSeparator(c)) {
      take(begin);
      start = end;
    }
    return true;
  });
  // The last piece has no separator after it, so it is taken here.
  take(text.size());
  return pieces;
}

std::string_view trimmingWhiteSpace(std::string_view text) {
  // Starting with first at the end and last at 0 marks "nothing found": text that is all white
  // space, or empty, keeps first >= last and gives an empty view.
  std::size_t first = text.size();
  std::size_t last = 0;
  platform::utf8::forEachScalar(text, [&](char32_t c, std::size_t begin, std::size_t end) {
    if (!u_isUWhiteSpace(static_cast<UChar32>(c))) {
      first = std::min(first, begin);
      last = end;
    }
    return true;
  });
  return first >= last ? std::string_view() : text.substr(first, last - first);
}

std::optional<Firmlink> parseLine(std::string_view line) {
  // Empty pieces are dropped, so several tabs in a row separate fields just as one does.
  auto fields = splitDroppingEmpty(line, [](char32_t c) { return c == U'\t'; });
  if (fields.size() != 2) return std::nullopt;
  for (auto& field : fields) {
    field = trimmingWhiteSpace(field);
    if (field.empty()) return std::nullopt;
    // Removes one trailing slash so that map can test for the component boundary itself. The
    // length check keeps a lone "/" from becoming empty.
    if (field.size() >= 2 && field.back() == '/') field.remove_suffix(1);
  }
  std::string destination(dataVolume);
  // Destinations may be written relative to the data volume: "Users" and "/Users" both become
  // "/System/Volumes/Data/Users".
  if (fields[1].front() != '/') destination += '/';
  destination += fields[1];
  return Firmlink{std::string(fields[0]), std::move(destination)};
}

}  // namespace

FirmlinkTable FirmlinkTable::parse(std::string_view text) {
  FirmlinkTable table;
  if (!platform::utf8::isValid(text)) return table;
  for (auto line : splitDroppingEmpty(text, isLineBreak)) {
    if (auto firmlink = parseLine(line)) table.firmlinks_.push_back(std::move(*firmlink));
  }
  return table;
}

FirmlinkTable FirmlinkTable::load(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return {};
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return {};
  return parse(text);
}

const FirmlinkTable& FirmlinkTable::shared() {
  // The file is read once per process, so later changes to it are not noticed.
  static const FirmlinkTable table = load(std::filesystem::path(firmlinksFile));
  return table;
}

std::string FirmlinkTable::map(std::string_view path, Direction direction) const {
  for (const auto& firmlink : firmlinks_) {
    const bool forward = direction == Direction::toDestination;
    const std::string& from = forward ? firmlink.source : firmlink.destination;
    const std::string& to = forward ? firmlink.destination : firmlink.source;
    if (!path.starts_with(from)) continue;
    if (path.size() == from.size()) return to;
    // A prefix counts only when it ends at a component boundary. With source "/Users",
    // "/Users/ann" maps to "/System/Volumes/Data/Users/ann", while "/Users2" fails this test and
    // the search goes on to the next firmlink.
    if (path[from.size()] == '/') return to + std::string(path.substr(from.size()));
  }
  return std::string(path);
}

platform::URL FirmlinkTable::map(const platform::URL& url, Direction direction) const {
  // Other schemes have no place in the file system, so they pass through untouched.
  if (!url.isFileURL()) return url;
  return platform::URL::fileURLWithPath(map(url.decodedPath(), direction),
                                        platform::URL::DirectoryHint::inferFromPath);
}

platform::URL firmlink(const platform::URL& url) {
  return FirmlinkTable::shared().map(url, FirmlinkTable::Direction::toDestination);
}

std::string firmlink(std::string_view path) {
  return FirmlinkTable::shared().map(path, FirmlinkTable::Direction::toDestination);
}

platform::URL resolvingFirmlink(const platform::URL& url) {
  return FirmlinkTable::shared().map(url, FirmlinkTable::Direction::toSource);
}

std::string resolvingFirmlink(std::string_view path) {
  return FirmlinkTable::shared().map(path, FirmlinkTable::Direction::toSource);
}

std::string resolvingSymlinks(std::string_view path) {
  return platform::FileManager::resolvingSymlinksInPath(path);
}

bool fileExists(const platform::URL& url) {
  if (!url.isFileURL()) return false;
  return platform::FileManager::fileExists(resolvingSymlinks(url.decodedPath()));
}

bool directoryExists(const platform::URL& url) {
  if (!url.isFileURL()) return false;
  bool isDirectory = false;
  // The flag is read only after the call has filled it, which the left-to-right order of &&
  // ensures.
  return platform::FileManager::fileExists(resolvingSymlinks(url.decodedPath()), &isDirectory) && isDirectory;
}

}  // namespace pelmora::FileManager
