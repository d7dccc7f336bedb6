#pragma once
// Images as raw RGBA bytes: width × height pixels of red, green, blue and
// alpha, 8 bits each, colour values premultiplied by alpha, rows from the
// top down with no padding (width × height × 4 bytes in all).

#include <cstdint>
#include <optional>
#include <span>

#include "Platform/Image/Image.hpp"
#include "Platform/Values/Data.hpp"

namespace tovel {

/// The raw RGBA bytes of `image`'s bitmap; nothing when it has none.
std::optional<platform::Data> rgbaBitmapData(const platform::Image& image);

/// The image of `width` by `height` pixels (and as many points) in raw RGBA
/// `bytes`. Nothing when `bytes` holds fewer than width × height × 4 bytes,
/// a side is below 1, or the size has more pixels than the decoder reads;
/// bytes past the pixels are ignored.
std::optional<platform::Image> imageFromRGBA(std::span<const std::uint8_t> bytes, std::int64_t width,
                                             std::int64_t height);

}  // namespace tovel
