/*
 * Takes over a buffer of RGBA pixels after checking its size.
 */
#include "Platform/Windowing/Image.hpp"

#include "Platform/Fatal.hpp"

namespace platform {

CGImage::CGImage(std::size_t width, std::size_t height, std::vector<std::uint8_t> rgba)
    : width_(width), height_(height), rgba_(std::move(rgba)) {
  // Four bytes a pixel: 2 by 3 needs 24.
  if (rgba_.size() != width_ * height_ * 4) fatalError("CGImage: the pixel bytes do not match the image's size");
}

}  // namespace platform
