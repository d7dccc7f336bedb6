#pragma once
// The platform's one image type: a picture read from a file, and its size.
//
// Recognised today: the icon container (".icns"): a header with the magic
// "icns" and the total length, then typed entries of one representation
// each (four-character type, length including the entry's own header, data).
// Its size comes from the entry types; pixels are not decoded. A file in any
// other format, or one that breaks the container's structure (a truncated
// file included), fails to load with an `ImageError` that says why.
//
// An `Image` is a value whose copies share one immutable picture. Window and
// view code also makes images of a size in points from a bitmap (`CGImage`,
// 8-bit RGBA rows).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Geometry/Geometry.hpp"

namespace platform {

class ImageError : public std::runtime_error {
 public:
  enum class Kind : std::uint8_t {
    /// The file cannot be read; `errorNumber()` says why.
    fileError,
    /// The bytes are in no image format this platform reads.
    unknownFormat,
    /// The bytes begin like a known format but break its structure.
    corruptData,
  };

  ImageError(Kind kind, const std::string& message, int errorNumber = 0)
      : std::runtime_error(message), kind_(kind), errorNumber_(errorNumber) {}

  Kind kind() const { return kind_; }
  /// The system error number of a `fileError`, else 0.
  int errorNumber() const { return errorNumber_; }

 private:
  Kind kind_;
  int errorNumber_;
};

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
  /// Reads the image in the file at `path`. Throws `ImageError` when the file
  /// cannot be read or holds no readable image.
  static Image contentsOfFile(const std::filesystem::path& path);
  /// An image of `size` points drawing `bitmap`.
  Image(std::shared_ptr<const CGImage> bitmap, CGSize size);

  /// The size in points of an image made from a bitmap; for an image read
  /// from a file, the size of its largest representation, in pixels.
  CGSize size() const;
  /// The bitmap the image draws, or null when it has none (an image read
  /// from a file is not decoded).
  std::shared_ptr<const CGImage> cgImage() const;

 private:
  struct Storage;
  explicit Image(std::shared_ptr<const Storage> storage) : storage_(std::move(storage)) {}

  std::shared_ptr<const Storage> storage_;
};

}  // namespace platform
