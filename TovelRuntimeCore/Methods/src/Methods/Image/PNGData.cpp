/*
 * Encodes an image as PNG by way of its TIFF form, and wraps PNG bytes as a data URL; an image
 * error at any step gives no data.
 */
#include "TovelRuntimeCore/Methods/Image/PNGData.hpp"

#include <span>
#include <string_view>

namespace tovel {

std::optional<platform::Data> pngData(const platform::Image& image) {
  try {
    const platform::Data tiff = image.tiffRepresentation();
    const auto rep = platform::ImageRep::withData(tiff.bytes());
    return rep.representationUsingType(platform::BitmapImageFileType::png);
  } catch (const platform::ImageError&) {
    return std::nullopt;
  }
}

std::string pngDataURL(const platform::Data& png) {
  constexpr std::string_view prefix = "data:image/png;base64,";
  return std::string(prefix) + png.base64EncodedString();
}

}  // namespace tovel
