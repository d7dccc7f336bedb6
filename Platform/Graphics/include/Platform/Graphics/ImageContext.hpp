#pragma once
// A bitmap canvas drawn with cairo: bitmaps scaled into rectangles with a
// chosen interpolation, clipped to rounded rectangles, read back as a bitmap
// or as raw premultiplied RGBA.
//
//   auto canvas = ImageContext::make(64, 32);             // transparent; null when too large
//   canvas->setInterpolationQuality(InterpolationQuality::high);
//   canvas->clipToRoundedRect(CGRect(4, 4, 56, 24), 6);
//   canvas->draw(*image.cgImage(), CGRect(4, 4, 56, 24)); // stretched, source-over
//   auto bitmap = canvas->makeImage();
//
// Coordinates are pixels with the origin at the top left. Every canvas is
// made through `make`, which refuses sizes past `allowsSize` before anything
// is allocated. Safe from any thread; one canvas is drawn from one thread at
// a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Platform/Geometry/Geometry.hpp"

namespace platform {

class CGImage;

/// How a scaled bitmap's pixels are sampled: `low` takes the nearest
/// pixel, `medium` blends the neighbours, `high` filters with the most care
/// (and costs the most).
enum class InterpolationQuality : std::uint8_t { low, medium, high };

class ImageContext {
 public:
  /// The largest side cairo draws.
  static constexpr std::uint64_t maximumSide = 32767;

  /// Whether a canvas of `width` by `height` pixels may be made: each side
  /// from 1 to `maximumSide`, and no more pixels than the image decoder
  /// reads (`maximumDecodedPixels`).
  static bool allowsSize(std::int64_t width, std::int64_t height);

  /// A transparent canvas; null when `allowsSize` refuses the size or the
  /// memory cannot be had.
  static std::unique_ptr<ImageContext> make(std::int64_t width, std::int64_t height);

  ~ImageContext();
  ImageContext(const ImageContext&) = delete;
  ImageContext& operator=(const ImageContext&) = delete;

  std::size_t pixelsWide() const { return width_; }
  std::size_t pixelsHigh() const { return height_; }

  /// For the bitmaps drawn from now on; `medium` at first.
  void setInterpolationQuality(InterpolationQuality quality) { quality_ = quality; }

  /// Limits what is drawn from now on to the rounded rectangle `rect` with
  /// circular corners of `radius` (at most half the shorter side), joined by
  /// straight sides; non-zero winding.
  void clipToRoundedRect(CGRect rect, CGFloat radius);

  /// Draws `bitmap` stretched into `rect` over what the canvas holds
  /// (source-over, full opacity). An empty rectangle or bitmap draws nothing.
  void draw(const CGImage& bitmap, CGRect rect);

  /// The canvas's pixels as a bitmap (colour values not premultiplied).
  std::shared_ptr<const CGImage> makeImage() const;

  /// The canvas's pixels as raw RGBA: red, green, blue, alpha, colour values
  /// premultiplied by alpha, rows top first, width × 4 bytes a row.
  std::vector<std::uint8_t> premultipliedRGBA() const;

  /// The bitmap of raw premultiplied RGBA `bytes` (as `premultipliedRGBA`
  /// gives them) of `width` by `height` pixels; null when `allowsSize`
  /// refuses the size or `bytes` holds fewer than width × height × 4 bytes
  /// (bytes past them are ignored).
  static std::shared_ptr<const CGImage> imageFromPremultipliedRGBA(std::span<const std::uint8_t> bytes,
                                                                   std::int64_t width, std::int64_t height);

 private:
  struct Surface;
  ImageContext(std::size_t width, std::size_t height, std::unique_ptr<Surface> surface);

  std::size_t width_;
  std::size_t height_;
  std::unique_ptr<Surface> surface_;
  InterpolationQuality quality_ = InterpolationQuality::medium;
};

}  // namespace platform
