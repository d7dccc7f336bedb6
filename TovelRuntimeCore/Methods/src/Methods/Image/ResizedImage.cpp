/*
 * Draws an image's bitmap into a new canvas of exactly the requested size, stretching it if the
 * proportions differ, and returns nothing when the image has no bitmap or no canvas can be made.
 */
#include "TovelRuntimeCore/Methods/Image/ResizedImage.hpp"

#include "Platform/Graphics/ImageContext.hpp"

namespace tovel {

std::optional<platform::Image> resizedImage(const platform::Image& image, std::int64_t width, std::int64_t height,
                                            std::optional<std::string_view> quality) {
  const auto bitmap = image.cgImage();
  if (!bitmap) return std::nullopt;
  auto canvas = platform::ImageContext::make(width, height);
  if (!canvas) return std::nullopt;
  // A missing or unrecognised quality matches neither test below and stays at low.
  auto interpolation = platform::InterpolationQuality::low;
  if (quality == "better") interpolation = platform::InterpolationQuality::medium;
  if (quality == "best") interpolation = platform::InterpolationQuality::high;
  canvas->setInterpolationQuality(interpolation);
  const platform::CGSize size{static_cast<platform::CGFloat>(width), static_cast<platform::CGFloat>(height)};
  canvas->draw(*bitmap, platform::CGRect(0, 0, size.width, size.height));
  return platform::Image(canvas->makeImage(), size);
}

}  // namespace tovel
