#pragma once
// Menu icons given by HTTP or HTTPS URLs, fetched and read off the main
// actor; the item gets the image when it is ready.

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

/// Logs the warning of an icon that gave no image.
void logMenuIconFailure(const std::string& source);

}  // namespace tovel
