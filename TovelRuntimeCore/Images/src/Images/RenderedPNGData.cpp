/*
 * Draws an image's bitmap onto a fresh canvas and encodes the result as PNG. Layout is worked out
 * in points and converted to whole canvas pixels only at the draw call.
 */
#include "TovelRuntimeCore/Images/RenderedPNGData.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Platform/Graphics/ImageContext.hpp"

namespace tovel {

std::optional<platform::Data> renderedPNGData(const platform::Image& image, double width, double height,
                                              double scaleFactor) {
  const double pixelsWide = std::round(width * scaleFactor);
  const double pixelsHigh = std::round(height * scaleFactor);
  // Far past any canvas the side is refused before it is cast.
  constexpr double limit = static_cast<double>(std::numeric_limits<std::int32_t>::max());
  // The negated comparisons also refuse NaN, which a plain "< 1" would let through; a side of 0.4
  // pixels rounds to 0 and is refused too.
  if (!(pixelsWide >= 1) || !(pixelsHigh >= 1) || pixelsWide > limit || pixelsHigh > limit) return std::nullopt;
  const auto bitmap = image.cgImage();
  if (!bitmap) return std::nullopt;
  auto canvas = platform::ImageContext::make(static_cast<std::int64_t>(pixelsWide), static_cast<std::int64_t>(pixelsHigh));
  if (!canvas) return std::nullopt;
  canvas->setInterpolationQuality(platform::InterpolationQuality::high);

  // The drawn rectangle in points, then in the canvas's pixels.
  platform::CGRect drawn(0, 0, width, height);
  const platform::CGSize size = image.size();
  if (size.width > 0 && size.height > 0) {
    // A 200 by 100 image in a 100 by 100 area gets min(0.5, 1) = 0.5, so it is drawn 100 by 50
    // with 25 points left above and below.
    const double factor = std::min(width / size.width, height / size.height);
    const double drawnWidth = size.width * factor;
    const double drawnHeight = size.height * factor;
    drawn = platform::CGRect((width - drawnWidth) / 2, (height - drawnHeight) / 2, drawnWidth, drawnHeight);
  }
  // Uses the rounded side, not scaleFactor, so a full-width drawing meets the canvas edge exactly:
  // 10.3 points at scale 1 make 10 pixels, a ratio of 10 / 10.3.
  const double xScale = pixelsWide / width;
  const double yScale = pixelsHigh / height;
  canvas->draw(*bitmap, platform::CGRect(drawn.origin.x * xScale, drawn.origin.y * yScale, drawn.size.width * xScale,
                                         drawn.size.height * yScale));
  try {
    const platform::ImageRep rendered(canvas->makeImage(), platform::CGSize{width, height});
    return rendered.representationUsingType(platform::BitmapImageFileType::png);
  } catch (const platform::ImageError&) {
    return std::nullopt;
  }
}

}  // namespace tovel
