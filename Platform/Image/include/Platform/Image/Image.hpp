#pragma once
// The platform's one image type: a size in points, the representations that
// hold its pixels, and how it is drawn (template flag, cap insets, resizing
// mode, or a drawing handler run on demand).
//
// Formats read, from a file or from bytes: PNG, JPEG, TIFF, GIF and ICO
// (decoded into a bitmap), and the icon container (".icns"), whose size comes
// from its structure and whose pixels are not decoded. The format is told by
// the bytes, never by a file's extension. A GIF gives its first frame, an ICO
// the largest image it holds. Bytes in no readable format, bytes that break
// their format (truncated ones included), bitmaps of more than
// `maximumDecodedPixels` (told by their header, before any pixel is
// decoded) and unreadable files fail with an `ImageError` that says why.
//
// A thumbnail read (`ImageRep::thumbnailWithData`) turns the image upright
// and scales it down while it decodes.
//
// Bitmaps are written as PNG, JPEG or TIFF (`ImageRep::representationUsingType`,
// `Image::tiffRepresentation`).
//
// Decoding and encoding are safe from any thread. An `Image` is a value: a
// copy has its own size, flags and name and shares the representations,
// which are immutable. One `Image` is not to be changed from two threads at
// once.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Geometry/Geometry.hpp"
#include "Platform/Values/Data.hpp"

namespace platform {

/// Bitmaps with more pixels than this are not decoded: the decoder reads
/// the size from the header and refuses the image before it allocates.
inline constexpr std::uint64_t maximumDecodedPixels = 64'000'000;

class ImageError : public std::runtime_error {
 public:
  enum class Kind : std::uint8_t {
    /// The file cannot be read; `errorNumber()` says why.
    fileError,
    /// The bytes are in no image format this platform reads.
    unknownFormat,
    /// The bytes begin like a known format but break its structure.
    corruptData,
    /// The image to write has no bitmap (an image drawn by a handler, an
    /// icon container, an image without representations).
    noBitmap,
    /// The bitmap to write is zero pixels wide or high.
    emptyImage,
    /// The encoder could not write the bitmap.
    encodingFailed,
    /// The bitmap has more than `maximumDecodedPixels` pixels.
    tooLarge,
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

/// A bitmap of `width` by `height` pixels, 4 bytes (RGBA) each, rows top
/// first, colour values not premultiplied by alpha.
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

/// The MIME type of the bitmap format `bytes` begin with ("image/png",
/// "image/jpeg", "image/tiff", "image/gif" or "image/vnd.microsoft.icon"),
/// told by its signature alone; nothing for any other bytes.
std::optional<std::string_view> bitmapMIMEType(std::span<const std::uint8_t> bytes);

/// The file formats a bitmap is written in.
enum class BitmapImageFileType : std::uint8_t { png, jpeg, tiff };

/// Settings for writing a bitmap.
struct BitmapRepresentationProperties {
  /// JPEG only: 0 (smallest file) to 1 (best quality); values outside are
  /// taken as the nearer end. Absent (or not a number): the encoder's
  /// default quality.
  std::optional<double> compressionFactor;
};

/// How drawn pixels combine with those already in the destination.
enum class CompositingOperation : std::uint8_t {
  clear,
  copy,
  sourceOver,
  sourceIn,
  sourceOut,
  sourceAtop,
  destinationOver,
  destinationIn,
  destinationOut,
  destinationAtop,
  exclusiveOr,
  plusDarker,
  plusLighter,
};

/// One rendering of an image: a bitmap and the size in points it covers.
class ImageRep {
 public:
  ImageRep(std::shared_ptr<const CGImage> bitmap, CGSize size);

  /// The bitmap decoded from `bytes` (PNG, JPEG, TIFF, GIF or ICO), its size
  /// in points equal to its size in pixels. Throws `ImageError` (`unknownFormat`,
  /// `corruptData`).
  static ImageRep withData(std::span<const std::uint8_t> bytes);
  /// A thumbnail of the bitmap in `bytes` (PNG, JPEG, TIFF, GIF or ICO):
  /// turned upright by the orientation the file records (its EXIF or TIFF
  /// orientation, 1 to 8) and scaled down, aspect kept, so that its longer
  /// side is at most `maximumPixelSize` pixels (0 counts as 1); a smaller
  /// image keeps its size. A JPEG is decoded at the smallest of the reduced
  /// scales 1/2, 1/4 and 1/8 that still covers that size, so the pixel cap
  /// (`maximumDecodedPixels`) counts its reduced size; other formats are
  /// decoded whole and the cap counts the header's size. Its size in points
  /// equals its size in pixels. Throws `ImageError` (`unknownFormat`,
  /// `corruptData`, `tooLarge`).
  static ImageRep thumbnailWithData(std::span<const std::uint8_t> bytes, std::size_t maximumPixelSize);

  std::size_t pixelsWide() const { return bitmap_->width(); }
  std::size_t pixelsHigh() const { return bitmap_->height(); }
  CGSize size() const { return size_; }
  const std::shared_ptr<const CGImage>& cgImage() const { return bitmap_; }

  /// The bitmap written in `type`. Throws `ImageError` (`emptyImage`,
  /// `encodingFailed`).
  Data representationUsingType(BitmapImageFileType type, const BitmapRepresentationProperties& properties = {}) const;

 private:
  std::shared_ptr<const CGImage> bitmap_;
  CGSize size_;
};

class Image {
 public:
  /// Draws the image into the current graphics context
  /// (`GraphicsContext::current()`) within the given rectangle; answers
  /// whether it drew.
  using DrawingHandler = std::function<bool(CGRect destination)>;

  /// How the part between the cap insets fills a larger rectangle.
  enum class ResizingMode : std::uint8_t { tile, stretch };

  /// Reads the image in the file at `path`. Throws `ImageError` when the file
  /// cannot be read or holds no readable image; the message names the file.
  /// Only a regular file is read (`EINVAL` for a named pipe or a device,
  /// which would block or never end), of at most the bytes a bitmap at the
  /// pixel cap needs and 1 MiB (`EFBIG`).
  static Image contentsOfFile(const std::filesystem::path& path);
  /// Reads the image in `bytes`. Throws `ImageError` when they hold no
  /// readable image.
  static Image withData(std::span<const std::uint8_t> bytes);
  /// An image of `size` points drawn on demand by `handler`, with the origin
  /// at the top left when `flipped`. It has no representations and no bitmap.
  static Image withSize(CGSize size, bool flipped, DrawingHandler handler);
  /// The image called `name`: the one last given that name with `setName`,
  /// else the image resource `name` of the main bundle (see
  /// Platform/Image/BundleImages.hpp), else nothing. Throws `ImageError` when
  /// the resource exists but is not a readable image.
  static std::optional<Image> named(std::string_view name);

  /// The system's symbol image `name`, a template image described by
  /// `accessibilityDescription`; nothing when the system has no such symbol.
  /// The symbols are those a desktop backend supplies
  /// (`setSystemSymbol`); a session without one has none.
  static std::optional<Image> systemSymbol(std::string_view name,
                                           std::optional<std::string> accessibilityDescription);
  /// Makes `image` the system's symbol `name` (none: the system has no such
  /// symbol any more). For desktop backends and tests.
  static void setSystemSymbol(std::string name, std::optional<Image> image);

  /// An image of `size` points without representations.
  explicit Image(CGSize size);
  /// An image of `size` points drawing `bitmap`.
  Image(std::shared_ptr<const CGImage> bitmap, CGSize size);

  /// The size in points. For an image read from a file or bytes, the size in
  /// pixels of the bitmap (or of the icon container's largest entry).
  CGSize size() const { return size_; }
  void setSize(CGSize size) { size_ = size; }

  const std::vector<ImageRep>& representations() const { return representations_; }
  /// Adds `rep` (shared with every image that holds it).
  void addRepresentation(ImageRep rep) { representations_.push_back(std::move(rep)); }

  /// The bitmap the image draws at its own size: of the representations, the
  /// smallest that covers the size in pixels (one pixel a point), else the
  /// largest; null when the image has no representation.
  std::shared_ptr<const CGImage> cgImage() const;

  /// The bitmap of `cgImage()` written as TIFF. Throws `ImageError`
  /// (`noBitmap` when there is none, `emptyImage`, `encodingFailed`).
  Data tiffRepresentation() const;

  /// Whether the image is a mask the system tints (only its alpha counts).
  bool isTemplate() const { return template_; }
  void setTemplate(bool isTemplate) { template_ = isTemplate; }

  /// The edges kept unscaled when the image fills a larger rectangle.
  NSEdgeInsets capInsets() const { return capInsets_; }
  void setCapInsets(NSEdgeInsets insets) { capInsets_ = insets; }
  /// Default: `tile`.
  ResizingMode resizingMode() const { return resizingMode_; }
  void setResizingMode(ResizingMode mode) { resizingMode_ = mode; }

  /// The name the image was given, if any.
  const std::optional<std::string>& name() const { return name_; }
  /// Names the image and registers it, as it is now, under `name` for
  /// `named` (replacing the image registered before under that name). An
  /// image that had another name gives it up; an empty name only removes it.
  void setName(std::optional<std::string> name);

  /// What the image shows, for assistive technologies.
  const std::optional<std::string>& accessibilityDescription() const { return accessibilityDescription_; }
  void setAccessibilityDescription(std::optional<std::string> text) { accessibilityDescription_ = std::move(text); }

  /// Whether the image is drawn by a handler, and whether that draws flipped.
  bool hasDrawingHandler() const { return handler_ != nullptr; }
  bool isFlipped() const { return flipped_; }
  /// Draws the part `source` of the image (in its points; an empty
  /// rectangle stands for the whole image) into `destination` of the current
  /// graphics context, with `operation` at `opacity` (0 to 1). Without a
  /// current context nothing is drawn.
  void draw(CGRect destination, CGRect source, CompositingOperation operation, CGFloat opacity) const;

  /// Runs the drawing handler with `destination` into the current graphics
  /// context; answers its result, or false when the image has no handler.
  bool runDrawingHandler(CGRect destination) const;

 private:
  CGSize size_;
  std::vector<ImageRep> representations_;
  std::shared_ptr<const DrawingHandler> handler_;
  bool flipped_ = false;
  bool template_ = false;
  NSEdgeInsets capInsets_;
  ResizingMode resizingMode_ = ResizingMode::tile;
  std::optional<std::string> name_;
  std::optional<std::string> accessibilityDescription_;
};

}  // namespace platform
