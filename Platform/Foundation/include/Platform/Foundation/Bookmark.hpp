#pragma once
// Bookmarks: a file URL kept as data, to find the item again later.
//
//   platform::Data data = platform::bookmarkData(url, platform::BookmarkCreationOptions::withSecurityScope);
//   platform::URL again = platform::urlByResolvingBookmarkData(data);
//
// A bookmark is an opaque, versioned record of the item's absolute path:
// the magic "TVBK", a version byte (1), an options byte, the path's length
// as 4 bytes little-endian, then the path's bytes. Only an item that exists
// can be bookmarked. The security-scope option is recorded but grants
// nothing: on Linux access to a file is the user's, not the application's,
// so there is no scope to carry.

#include <cstdint>

#include "Platform/Values/Data.hpp"
#include "Platform/Values/URL.hpp"

namespace platform {

enum class BookmarkCreationOptions : std::uint8_t {
  none = 0,
  /// Asks for a bookmark that reopens access to the item later.
  withSecurityScope = 1,
};

/// Cocoa's code for reading an item that does not exist.
inline constexpr std::int64_t NSFileReadNoSuchFileError = 260;
/// Cocoa's code for data that is not a bookmark, or of an unknown version.
inline constexpr std::int64_t NSFileReadCorruptFileError = 259;

/// The bookmark of the item at file URL `url`. Throws `platform::Error`
/// (NSCocoaErrorDomain, `NSFileReadNoSuchFileError`, with the path under
/// NSFilePath) when nothing exists there or `url` is no file URL.
Data bookmarkData(const URL& url, BookmarkCreationOptions options = BookmarkCreationOptions::none);

/// The file URL that `bookmark` records. Throws `platform::Error`:
/// `NSFileReadCorruptFileError` for data that is not a bookmark of a known
/// version, `NSFileReadNoSuchFileError` when its item no longer exists.
URL urlByResolvingBookmarkData(const Data& bookmark);

}  // namespace platform
