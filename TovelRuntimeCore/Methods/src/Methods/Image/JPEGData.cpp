/*
 * Encodes an image as JPEG at its size in points, passing the compression factor on as given; a
 * missing bitmap or an encoder error gives no data.
 */
#include "TovelRuntimeCore/Methods/Image/JPEGData.hpp"

namespace tovel {

std::optional<platform::Data> jpegData(const platform::Image& image, double compressionFactor) {
  auto bitmap = image.cgImage();
  if (!bitmap) return std::nullopt;
  try {
    const platform::ImageRep rep(std::move(bitmap), image.size());
    return rep.representationUsingType(platform::BitmapImageFileType::jpeg,
                                       platform::BitmapRepresentationProperties{compressionFactor});
  } catch (const platform::ImageError&) {
    return std::nullopt;
  }
}

}  // namespace tovel
