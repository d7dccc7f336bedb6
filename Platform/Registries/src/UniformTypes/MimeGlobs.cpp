/*
 * Answers which MIME types a file-name extension has, from the "mime/globs2" files in the XDG data
 * folders. A lookup lists the folders, takes a signature of their globs files and compares it with
 * that of the cached table. When they differ, the files are parsed again, merged with the more
 * important folders first and sorted by weight. The extension is then matched against each glob in
 * that order. The table is shared by the whole process and is read and replaced only under its
 * mutex.
 */
#include "UniformTypes/MimeGlobs.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <tuple>

#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Text/Ascii.hpp"

namespace platform::mime {
namespace {

constexpr std::string_view kGlobsFile = "mime/globs2";
constexpr std::string_view kNoGlobs = "__NOGLOBS__";
constexpr std::string_view kCaseSensitiveFlag = "cs";
constexpr std::string_view kExtensionPrefix = "*.";

// The parts are views into `text`, which must outlive them. Separators are not collapsed: "a::b"
// gives "a", "" and "b", and an empty text gives one empty part, so the result is never empty.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// Accepts 0 to 100 in at most three digits, so "050" is 50 while "101" and "-1" give nothing. The
// length limit also keeps the sum from overflowing.
std::optional<int> parseWeight(std::string_view text) {
  if (text.empty() || text.size() > 3) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (!isAsciiDigit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > 100) return std::nullopt;
  return value;
}

// Requires exactly one "/" with something on both sides, and no space, control character or DEL.
bool isMimeType(std::string_view text) {
  std::size_t slash = text.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == text.size()) return false;
  if (text.find('/', slash + 1) != std::string_view::npos) return false;
  return std::none_of(text.begin(), text.end(), [](char c) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would count
    // as control characters.
    auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7F;
  });
}

bool charactersEqual(char a, char b, bool caseSensitive) {
  return caseSensitive ? a == b : asciiLower(a) == asciiLower(b);
}

/// Matches the bracket expression starting at `pattern[start]` ("[") against
/// `c`. Gives the index after the closing "]", or npos when the expression is
/// not closed (the "[" is then an ordinary character).
std::size_t matchBracket(std::string_view pattern, std::size_t start, char c, bool caseSensitive, bool& matched) {
  // For "[!0-9]" and "5", the "!" sets `negated`, the range 0-9 sets `found`, and the result is 6
  // with `matched` false.
  std::size_t i = start + 1;
  bool negated = false;
  if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
    negated = true;
    ++i;
  }
  bool found = false;
  bool first = true;
  // A "]" in first place is a member of the set, not its end, so "[]a]" matches "]" or "a".
  while (i < pattern.size() && (pattern[i] != ']' || first)) {
    first = false;
    char low = pattern[i];
    char high = low;
    // A "-" just before the closing "]" is no range but an ordinary member, as in "[a-]".
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      high = pattern[i + 2];
      i += 3;
    } else {
      i += 1;
    }
    auto inRange = [&](char candidate) {
      auto value = static_cast<unsigned char>(candidate);
      return value >= static_cast<unsigned char>(low) && value <= static_cast<unsigned char>(high);
    };
    // A range cannot be folded as a whole, so both cases of `c` are tried: "q" is found in "[A-Z]"
    // through "Q".
    if (inRange(c) || (!caseSensitive && (inRange(asciiLower(c)) || inRange(asciiUpper(c))))) found = true;
  }
  // `matched` is left untouched here; callers must look at the returned index first.
  if (i >= pattern.size()) return std::string_view::npos;
  matched = found != negated;
  return i + 1;
}

/// What identifies the content of the globs files: their paths and, for those
/// that exist, device, inode, size and times of last change.
using Signature = std::vector<std::tuple<std::string, bool, dev_t, ino_t, off_t, long, long, long, long>>;

Signature signatureOf(const std::vector<std::filesystem::path>& files) {
  Signature signature;
  signature.reserve(files.size());
  for (const auto& file : files) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
      // An absent file still gets an entry, so its later creation changes the signature.
      signature.emplace_back(file.string(), false, 0, 0, 0, 0, 0, 0, 0);
    } else {
      // The time of status change is included because it moves even when a tool sets the
      // modification time back.
      signature.emplace_back(file.string(), true, info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec,
                             info.st_mtim.tv_nsec, info.st_ctim.tv_sec, info.st_ctim.tv_nsec);
    }
  }
  return signature;
}

std::optional<std::string> readFile(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) return std::nullopt;
  std::ostringstream contents;
  contents << stream.rdbuf();
  // An empty file sets the fail bit of `contents`, not the bad bit of `stream`, and so gives an
  // empty string, not a failure.
  if (stream.bad()) return std::nullopt;
  return std::move(contents).str();
}

/// The globs of all folders, merged and ordered best first.
std::vector<ExtensionGlob> loadGlobs(const std::vector<std::filesystem::path>& files) {
  std::vector<ExtensionGlob> merged;
  std::set<std::string, std::less<>> dropped;
  for (const auto& file : files) {
    std::optional<std::string> text = readFile(file);
    if (!text) continue;
    GlobsFile parsed = parseGlobs2(*text);
    for (auto& glob : parsed.globs) {
      if (!dropped.contains(glob.mimeType)) merged.push_back(std::move(glob));
    }
    // Merged only after the file's own globs were taken, so a "__NOGLOBS__" line drops the type's
    // globs from later files but not those beside it.
    dropped.merge(parsed.noGlobs);
  }
  // The sort must be stable: among equal weights the order of folders and lines decides which type
  // comes first.
  std::stable_sort(merged.begin(), merged.end(),
                   [](const ExtensionGlob& a, const ExtensionGlob& b) { return a.weight > b.weight; });
  return merged;
}

// `signature` describes the files `globs` was loaded from and is empty before the first load.
// `mutex` guards both.
struct Cache {
  std::mutex mutex;
  std::optional<Signature> signature;
  std::vector<ExtensionGlob> globs;
};

Cache& cache() {
  static auto* instance = new Cache;  // alive for the whole process
  return *instance;
}

// Relative paths are ignored as if the variable were not set.
std::optional<std::filesystem::path> absoluteDirectory(const char* value) {
  if (value == nullptr || *value == '\0' || *value != '/') return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace

// Reads lines of the form weight:type:glob[:flags]. "50:text/x-csrc:*.c:cs" gives weight 50,
// pattern "c" and caseSensitive true. Fields after the flags are ignored.
GlobsFile parseGlobs2(std::string_view text) {
  GlobsFile result;
  for (std::string_view line : split(text, '\n')) {
    if (line.empty() || line.front() == '#') continue;
    std::vector<std::string_view> fields = split(line, ':');
    std::optional<int> weight = fields.size() >= 3 ? parseWeight(fields[0]) : std::nullopt;
    if (!weight || !isMimeType(fields[1]) || fields[2].empty()) {
      ++result.skippedLines;
      continue;
    }
    std::string_view mimeType = fields[1];
    std::string_view glob = fields[2];
    if (glob == kNoGlobs) {
      result.noGlobs.emplace(mimeType);
      continue;
    }
    // Globs such as "makefile" or "*" are well formed but describe no extension, so they are
    // passed over without counting as skipped lines.
    if (!glob.starts_with(kExtensionPrefix) || glob.size() == kExtensionPrefix.size()) continue;
    bool caseSensitive = false;
    if (fields.size() >= 4) {
      for (std::string_view flag : split(fields[3], ',')) {
        if (flag == kCaseSensitiveFlag) caseSensitive = true;
      }
    }
    result.globs.push_back(ExtensionGlob{*weight, std::string(mimeType),
                                         std::string(glob.substr(kExtensionPrefix.size())), caseSensitive});
  }
  return result;
}

// On a mismatch the last "*" takes one more character and matching resumes behind it; earlier
// stars need no second try. With "*ab" and "aab", the star first takes nothing, "b" fails against
// the second "a", the star then takes one "a" and the rest matches.
bool globMatches(std::string_view pattern, std::string_view text, bool caseSensitive) {
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t starPattern = std::string_view::npos;
  std::size_t starText = 0;
  while (t < text.size()) {
    if (p < pattern.size()) {
      char c = pattern[p];
      if (c == '*') {
        starPattern = p++;
        starText = t;
        continue;
      }
      if (c == '?') {
        ++p;
        ++t;
        continue;
      }
      if (c == '[') {
        bool matched = false;
        std::size_t next = matchBracket(pattern, p, text[t], caseSensitive, matched);
        if (next != std::string_view::npos) {
          if (matched) {
            p = next;
            ++t;
            continue;
          }
        } else if (charactersEqual(c, text[t], caseSensitive)) {
          ++p;
          ++t;
          continue;
        }
      } else if (charactersEqual(c, text[t], caseSensitive)) {
        ++p;
        ++t;
        continue;
      }
    }
    // With no star seen yet, nothing can absorb the mismatch.
    if (starPattern == std::string_view::npos) return false;
    p = starPattern + 1;
    t = ++starText;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::vector<std::filesystem::path> dataDirectories() {
  std::vector<std::filesystem::path> folders;
  if (auto home = absoluteDirectory(std::getenv("XDG_DATA_HOME"))) {
    folders.push_back(*home);
  } else {
    folders.push_back(FileManager::homeDirectory() / ".local" / "share");
  }
  const char* list = std::getenv("XDG_DATA_DIRS");
  std::string_view dirs = (list != nullptr && *list != '\0') ? std::string_view(list) : "/usr/local/share/:/usr/share/";
  for (std::string_view entry : split(dirs, ':')) {
    if (entry.empty() || entry.front() != '/') continue;
    folders.emplace_back(entry);
  }
  return folders;
}

std::vector<std::string> mimeTypesForExtension(std::string_view extension) {
  std::vector<std::filesystem::path> files;
  for (const auto& folder : dataDirectories()) files.push_back(folder / kGlobsFile);
  // Taken before the files are read: if one changes in between, the stored signature is already
  // out of date and the next call loads again.
  Signature signature = signatureOf(files);

  Cache& state = cache();
  std::lock_guard lock(state.mutex);
  if (state.signature != signature) {
    state.globs = loadGlobs(files);
    // Stored after the load, so that a load that throws is tried again by the next call.
    state.signature = std::move(signature);
  }
  std::vector<std::string> matches;
  for (const auto& glob : state.globs) {
    if (globMatches(glob.pattern, extension, glob.caseSensitive)) matches.push_back(glob.mimeType);
  }
  return matches;
}

}  // namespace platform::mime
