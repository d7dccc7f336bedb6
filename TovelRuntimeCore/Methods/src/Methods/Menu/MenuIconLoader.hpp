#pragma once
// Menu icons given by HTTP or HTTPS URLs or by local files, fetched and read
// off the main actor; the item gets the image when it is ready.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Color/Color.hpp"
#include "Platform/Values/URL.hpp"

namespace platform {
class MenuItem;
}

namespace tovel {

/// Downloads `url` in the background (within the limits of
/// RemoteImageDownload.hpp); when it holds an image, `item` (if it
/// still exists) gets it as a 16 by 16 point image with the template flag
/// `isTemplate`, tinted with `tint` when given. A failure logs "Failed to
/// load menu icon: " followed by `source`. Main actor.
void loadRemoteMenuIcon(const std::shared_ptr<platform::MenuItem>& item, platform::URL url, std::string source,
                        bool isTemplate, std::optional<platform::Color> tint);

/// Reads the image file `file` in the background (with `imageFromFile`, so
/// that a named pipe, a device or a huge file gives nothing at once); when
/// it holds an image, `item` (if it still exists) gets it as
/// `loadRemoteMenuIcon` gives it. A failure logs as there when
/// `logsFailure`. Main actor.
void loadMenuIconFile(const std::shared_ptr<platform::MenuItem>& item, std::filesystem::path file, std::string source,
                      bool isTemplate, std::optional<platform::Color> tint, bool logsFailure = true);

/// Logs the warning of an icon that gave no image.
void logMenuIconFailure(const std::string& source);

}  // namespace tovel
