#pragma once
// Images given by HTTP or HTTPS URLs (menu icons, message box icons): one
// download with one set of limits, then the platform's decoder with its
// pixel cap.

#include <cstdint>
#include <optional>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/Image/Image.hpp"
#include "Platform/Values/URL.hpp"

namespace tovel {

/// The longest a remote image's download may take, and the most bytes it
/// may bring.
inline constexpr double remoteImageDownloadTimeout = 10;
inline constexpr std::uint64_t remoteImageDownloadByteLimit = 10ull * 1024 * 1024;

/// Downloads `url` on an ephemeral session within those limits and decodes
/// the body; none when the download fails, the status is not 2xx, the body
/// is too large or no image the decoder reads. Never throws. Await it off
/// the main actor: the decoding runs where it is awaited.
platform::Async<std::optional<platform::Image>> downloadRemoteImage(platform::URL url);

}  // namespace tovel
