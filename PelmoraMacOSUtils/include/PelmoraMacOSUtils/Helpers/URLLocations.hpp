#pragma once
// Well-known locations: the app's caches folder, a few file locations and
// the maker's web pages; and two questions about where a file lives.

#include <optional>
#include <string_view>

#include "Platform/Values/URL.hpp"

namespace pelmora {

namespace URLLocation {

/// The current user's caches folder with the app's reverse-DNS identity
/// appended as a folder. The identity must have been set at start-up.
platform::URL pelmoraCachesDirectory();

/// File locations, by path.
enum class File { systemApps, userApps, hidutil };
/// "/Applications", "~/Applications", "/usr/bin/hdiutil".
std::string_view rawValue(File file);
/// The file URL of the location, a folder when the path says so; "~" is the
/// current user's home folder.
platform::URL url(File file);

/// The maker's web pages.
enum class Web { manual, troubleshooting, newsletter, community, feedback, x, youTube };
std::string_view rawValue(Web page);
platform::URL url(Web page);

}  // namespace URLLocation

/// Whether a path component of `url` is "AppTranslocation" (where the
/// system runs apps it moved aside).
bool isAppTranslocated(const platform::URL& url);
/// Whether the volume holding `url`'s file is read-only; nothing when that
/// cannot be found out.
std::optional<bool> isOnReadOnlyVolume(const platform::URL& url);

}  // namespace pelmora
