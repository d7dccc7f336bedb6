#pragma once
// Pixels that are really drawn: a bitmap canvas into which bitmaps are
// scaled and composited, and what an image file's header tells before any
// pixel is decoded.
//
//   BitmapContext canvas(64, 64);                       // transparent
//   canvas.draw(*image.cgImage(), CGRect(0, 16, 64, 32));  // scaled, source-over
//   auto bitmap = canvas.makeImage();
//
// Safe from any thread; one context is not to be drawn into from two threads
// at once.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Geometry/Geometry.hpp"
#include "Platform/Image/Image.hpp"

namespace platform {

class BitmapContext {
 public:
  /// A canvas of `pixelsWide` by `pixelsHigh` RGBA pixels, cleared to
  /// transparent. Stops the process when a side is 0 or either is larger
  /// than `maximumSide`.
  BitmapContext(std::size_t pixelsWide, std::size_t pixelsHigh);

  /// The largest side a canvas may have.
  static constexpr std::size_t maximumSide = 1 << 14;

  std::size_t pixelsWide() const { return width_; }
  std::size_t pixelsHigh() const { return height_; }

  /// Draws `bitmap` scaled into `rect` (in pixels, origin at the top left)
  /// over what the canvas holds (source-over, full opacity), filtered
  /// smoothly. The parts of `rect` outside the canvas are left out; an empty
  /// rectangle or bitmap draws nothing.
  void draw(const CGImage& bitmap, CGRect rect);

  /// The canvas's pixels as they are now (colour values not premultiplied).
  std::shared_ptr<const CGImage> makeImage() const;

 private:
  std::size_t width_;
  std::size_t height_;
  std::vector<std::uint8_t> pixels_;
};

/// The size of the image in a bitmap file, read from its header.
struct ImageFileInfo {
  std::size_t pixelsWide = 0;
  std::size_t pixelsHigh = 0;

  std::uint64_t pixelCount() const { return static_cast<std::uint64_t>(pixelsWide) * pixelsHigh; }
};

/// The size of the image in the regular file at `path` when it begins like
/// a bitmap format `Image` decodes (PNG, JPEG, TIFF, GIF, ICO), read from the
/// header only; nothing when the file cannot be read or is no regular file,
/// holds another format or its header is broken.
std::optional<ImageFileInfo> imageFileInfo(const std::filesystem::path& path);

/// The text of the first "tEXt" chunk named `keyword` in the PNG `bytes`;
/// nothing when there is none or the bytes are not a PNG. Latin-1 text is
/// given as UTF-8.
std::optional<std::string> pngTextValue(std::span<const std::uint8_t> bytes, std::string_view keyword);

}  // namespace platform
