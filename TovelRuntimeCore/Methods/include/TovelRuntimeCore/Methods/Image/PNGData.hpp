#pragma once
// An image as PNG data, by way of its TIFF form.

#include <optional>
#include <string>

#include "Platform/Image/Image.hpp"
#include "Platform/Values/Data.hpp"

namespace tovel {

/// The image's TIFF representation read back into a bitmap and written as
/// PNG (no properties). Nothing when the image has no bitmap, or the TIFF
/// cannot be read or the PNG written.
std::optional<platform::Data> pngData(const platform::Image& image);

/// PNG bytes as a "data:image/png;base64," URL.
std::string pngDataURL(const platform::Data& png);

}  // namespace tovel
