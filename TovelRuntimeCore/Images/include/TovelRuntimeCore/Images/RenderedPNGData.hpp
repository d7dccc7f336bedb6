#pragma once
// An image drawn at a given size as PNG data.

#include <optional>

#include "Platform/Image/Image.hpp"
#include "Platform/Values/Data.hpp"

namespace tovel {

/// `image` drawn aspect-fit and centred (scaled by the smaller of
/// width ÷ image width and height ÷ image height; over the whole canvas when
/// the image has no size) on a transparent RGBA canvas of `width` by `height`
/// points at `scaleFactor` pixels a point, as PNG, sampled with high
/// interpolation. The canvas's pixel sides are width × scale and
/// height × scale, each rounded to the nearest whole number. Nothing when a
/// side is not positive (or not finite), the canvas would be larger than a
/// bitmap may be (Platform/Graphics/ImageContext.hpp: more pixels than the
/// decoder reads), or the image has no bitmap to draw.
std::optional<platform::Data> renderedPNGData(const platform::Image& image, double width, double height,
                                              double scaleFactor);

}  // namespace tovel
