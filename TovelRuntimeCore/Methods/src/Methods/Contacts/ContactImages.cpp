#include "TovelRuntimeCore/Methods/Contacts/ContactImages.hpp"

#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "Platform/Image/Image.hpp"

namespace tovel {
namespace {

/// `bitmap` drawn over opaque white: every pixel opaque, a translucent one
/// blended with white by its alpha.
std::shared_ptr<const platform::CGImage> overWhite(const platform::CGImage& bitmap) {
  std::vector<std::uint8_t> rgba(bitmap.rgba());
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    const unsigned alpha = rgba[i + 3];
    if (alpha == 255) continue;
    for (std::size_t c = 0; c < 3; ++c) {
      rgba[i + c] = static_cast<std::uint8_t>((rgba[i + c] * alpha + 255 * (255 - alpha) + 127) / 255);
    }
    rgba[i + 3] = 255;
  }
  return std::make_shared<const platform::CGImage>(bitmap.width(), bitmap.height(), std::move(rgba));
}

}  // namespace

std::optional<platform::Data> normalizedContactImageData(std::span<const std::uint8_t> bytes) {
  try {
    std::shared_ptr<const platform::CGImage> opaque;
    {
      const auto thumbnail = platform::ImageRep::thumbnailWithData(bytes, contactImageMaximumPixelSize);
      if (thumbnail.pixelsWide() == 0 || thumbnail.pixelsHigh() == 0) return std::nullopt;
      opaque = overWhite(*thumbnail.cgImage());
    }
    const platform::CGSize size{static_cast<platform::CGFloat>(opaque->width()),
                                static_cast<platform::CGFloat>(opaque->height())};
    const platform::ImageRep rep(std::move(opaque), size);
    return rep.representationUsingType(platform::BitmapImageFileType::jpeg,
                                       platform::BitmapRepresentationProperties{contactImageJPEGQuality});
  } catch (const platform::ImageError&) {
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::string contactImageMIMEType(std::span<const std::uint8_t> bytes) {
  if (const auto type = platform::bitmapMIMEType(bytes)) return std::string(*type);
  return "application/octet-stream";
}

}  // namespace tovel
