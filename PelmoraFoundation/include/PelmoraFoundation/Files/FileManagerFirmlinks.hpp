#pragma once
// Paths as the user sees them versus the same places on the data volume
// ("/Users/me" versus "/System/Volumes/Data/Users/me"), after the system's
// firmlinks list "/usr/share/firmlinks", read once per process. Linux has no
// firmlinks: without that file every mapping returns its input.
//
// Also symbolic-link resolution of path strings and existence tests on file
// URLs. Nothing here throws.

#include <string>
#include <string_view>

#include "Platform/Values/URL.hpp"

namespace pelmora::FileManager {

/// A file URL's path mapped from the user's view to the data volume; any other URL unchanged.
platform::URL firmlink(const platform::URL& url);
/// `path` mapped from the user's view to the data volume.
std::string firmlink(std::string_view path);

/// A file URL's path mapped from the data volume back to the user's view; any other URL unchanged.
platform::URL resolvingFirmlink(const platform::URL& url);
/// `path` mapped from the data volume back to the user's view.
std::string resolvingFirmlink(std::string_view path);

/// `path` with its symbolic links resolved; the input itself when nothing resolves.
std::string resolvingSymlinks(std::string_view path);

/// Whether an item of any kind exists at a file URL (links resolved); false for other URLs.
bool fileExists(const platform::URL& url);
/// Whether a directory exists at a file URL (links resolved); false for other URLs.
bool directoryExists(const platform::URL& url);

}  // namespace pelmora::FileManager
