/*
 * Converts an image to PNG by way of its TIFF form; an ImageError at any step gives nullopt, while
 * other exceptions pass through.
 */
#include "TovelRuntimeCore/Methods/Image/PNGData.hpp"

#include <span>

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

}  // namespace tovel
