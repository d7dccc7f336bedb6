#pragma once
// An image as JPEG data at a chosen quality.

#include <optional>

#include "Platform/Image/Image.hpp"
#include "Platform/Values/Data.hpp"

namespace tovel {

/// The image's bitmap written as JPEG with `compressionFactor` (0 the
/// smallest file, 1 the best quality; values outside are taken as the nearer
/// end). Alpha is dropped. Nothing when the image has no bitmap or the JPEG
/// cannot be written.
std::optional<platform::Data> jpegData(const platform::Image& image, double compressionFactor);

}  // namespace tovel
