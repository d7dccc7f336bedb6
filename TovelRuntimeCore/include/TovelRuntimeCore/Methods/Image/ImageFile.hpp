#pragma once
// Reading an image file named by a caller.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "Platform/Image/Image.hpp"

namespace tovel {

/// The largest image file read: more than a bitmap at the decoder's pixel
/// cap needs (16-bit RGBA, uncompressed) and a margin for its metadata.
inline constexpr std::uintmax_t maximumImageFileBytes = platform::maximumDecodedPixels * 8 + (1u << 20);

/// The image in the regular file at `path` (following symbolic links).
/// Nothing when it is missing, no regular file (a folder, a named pipe or a
/// device, which would block or never end), larger than
/// `maximumImageFileBytes`, unreadable, no image, or a bitmap past the
/// decoder's pixel cap.
std::optional<platform::Image> imageFromFile(const std::filesystem::path& path);

}  // namespace tovel
