/*
 * Turns a file URL into a small block of bytes and back again. The block holds a fixed header
 * followed by the path, and resolving it checks the header, the length and that an item still
 * exists there. Since only the path is stored, an item that was moved is not found again.
 */
#include "Platform/Foundation/Bookmark.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Values/Error.hpp"

namespace platform {
namespace {

constexpr std::array<std::uint8_t, 4> bookmarkMagic{'T', 'V', 'B', 'K'};
constexpr std::uint8_t bookmarkVersion = 1;
// Magic, then one byte each for version and options, then four for the path length: 10 bytes in
// all.
constexpr std::size_t bookmarkHeaderSize = bookmarkMagic.size() + 2 + 4;

// lstat does not follow a final symbolic link, so a link whose target is gone still counts as
// existing.
bool itemExists(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

std::string lastComponent(std::string_view path) {
  const auto slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

Error noSuchItem(const std::string& path) {
  return Error(std::string(NSCocoaErrorDomain), NSFileReadNoSuchFileError,
               {{std::string(NSLocalizedDescriptionKey),
                 "The file \u201C" + lastComponent(path) + "\u201D couldn\u2019t be opened because there is no such file."},
                {std::string(NSFilePathErrorKey), path}});
}

Error notABookmark() {
  return Error(std::string(NSCocoaErrorDomain), NSFileReadCorruptFileError,
               {{std::string(NSLocalizedDescriptionKey),
                 "The file couldn\u2019t be opened because it isn\u2019t in the correct format."}});
}

}  // namespace

// A URL that is not a file URL throws the same error as a missing file, with the full URL text in
// place of a path.
Data bookmarkData(const URL& url, BookmarkCreationOptions options) {
  const std::string path = url.isFileURL() ? url.path() : url.absoluteString();
  if (!url.isFileURL() || path.empty() || !itemExists(path)) throw noSuchItem(path);
  std::vector<std::uint8_t> bytes(bookmarkMagic.begin(), bookmarkMagic.end());
  bytes.push_back(bookmarkVersion);
  bytes.push_back(static_cast<std::uint8_t>(options));
  const auto length = static_cast<std::uint32_t>(path.size());
  // The length goes lowest byte first, whatever the machine's byte order: 300 is stored as 44, 1,
  // 0, 0.
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(length >> shift));
  bytes.insert(bytes.end(), path.begin(), path.end());
  return Data(bytes.data(), bytes.size());
}

URL urlByResolvingBookmarkData(const Data& bookmark) {
  const auto bytes = bookmark.bytes();
  // The size test must come first, since the tests after it read bytes of the header.
  if (bytes.size() < bookmarkHeaderSize || !std::equal(bookmarkMagic.begin(), bookmarkMagic.end(), bytes.begin()) ||
      bytes[4] != bookmarkVersion) {
    throw notABookmark();
  }
  std::uint32_t length = 0;
  for (int index = 0; index < 4; ++index) length |= static_cast<std::uint32_t>(bytes[6 + index]) << (8 * index);
  // The path must fill the rest exactly, so both a cut-off block and one with extra bytes at the
  // end are rejected.
  if (bytes.size() - bookmarkHeaderSize != length) throw notABookmark();
  const std::string path(reinterpret_cast<const char*>(bytes.data()) + bookmarkHeaderSize, length);
  if (!itemExists(path)) throw noSuchItem(path);
  return URL::fileURLWithPath(path);
}

}  // namespace platform
