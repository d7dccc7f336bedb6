#pragma once
// Images as window and view code hands them around: a bitmap (`CGImage`,
// 8-bit RGBA rows) and an image with a size in points that draws a bitmap
// (`Image`).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/Geometry/Geometry.hpp"

namespace platform {

/// A bitmap of `width` by `height` pixels, 4 bytes (RGBA) each, rows top first.
class CGImage {
 public:
  /// Stops the process when `rgba` does not hold width * height * 4 bytes.
  CGImage(std::size_t width, std::size_t height, std::vector<std::uint8_t> rgba);

  std::size_t width() const { return width_; }
  std::size_t height() const { return height_; }
  const std::vector<std::uint8_t>& rgba() const { return rgba_; }

 private:
  std::size_t width_;
  std::size_t height_;
  std::vector<std::uint8_t> rgba_;
};

class Image {
 public:
  /// An image of `size` points drawing `bitmap`.
  Image(std::shared_ptr<const CGImage> bitmap, CGSize size) : bitmap_(std::move(bitmap)), size_(size) {}

  CGSize size() const { return size_; }
  /// The bitmap the image draws, or null when it has none.
  std::shared_ptr<const CGImage> cgImage() const { return bitmap_; }

 private:
  std::shared_ptr<const CGImage> bitmap_;
  CGSize size_;
};

}  // namespace platform
