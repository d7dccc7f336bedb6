/*
 * Converts between images and premultiplied RGBA bytes: reading draws the bitmap on a canvas of
 * equal pixel size, writing builds a bitmap from the bytes.
 */
#include "TovelRuntimeCore/Methods/Image/RGBABitmapData.hpp"

#include "Platform/Graphics/ImageContext.hpp"

namespace tovel {

std::optional<platform::Data> rgbaBitmapData(const platform::Image& image) {
  const auto bitmap = image.cgImage();
  if (!bitmap) return std::nullopt;
  const auto width = static_cast<std::int64_t>(bitmap->width());
  const auto height = static_cast<std::int64_t>(bitmap->height());
  auto canvas = platform::ImageContext::make(width, height);
  if (!canvas) return std::nullopt;
  // Drawn at its own size, so nothing is scaled; the canvas supplies the premultiplied layout.
  canvas->draw(*bitmap, platform::CGRect(0, 0, static_cast<platform::CGFloat>(width),
                                         static_cast<platform::CGFloat>(height)));
  return platform::Data(canvas->premultipliedRGBA());
}

std::optional<platform::Image> imageFromRGBA(std::span<const std::uint8_t> bytes, std::int64_t width,
                                             std::int64_t height) {
  auto bitmap = platform::ImageContext::imageFromPremultipliedRGBA(bytes, width, height);
  if (!bitmap) return std::nullopt;
  // One point for each pixel; width and height were accepted with the bytes above.
  return platform::Image(std::move(bitmap),
                         platform::CGSize{static_cast<platform::CGFloat>(width), static_cast<platform::CGFloat>(height)});
}

}  // namespace tovel
