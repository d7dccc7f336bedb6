#include "PixbufCodec.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <utility>

namespace platform::pixbuf {

std::mutex& lock() {
  static std::mutex lock;
  return lock;
}

namespace {

struct Signature {
  Format format;
  std::string_view bytes;
};

constexpr std::array<Signature, 6> signatures{{
    {Format::png, std::string_view("\x89PNG\r\n\x1a\n", 8)},
    {Format::jpeg, std::string_view("\xff\xd8\xff", 3)},
    {Format::tiff, std::string_view("II*\0", 4)},
    {Format::tiff, std::string_view("MM\0*", 4)},
    {Format::gif, std::string_view("GIF8", 4)},
    {Format::ico, std::string_view("\0\0\1\0", 4)},
}};

const char* loaderName(Format format) {
  switch (format) {
    case Format::png: return "png";
    case Format::jpeg: return "jpeg";
    case Format::tiff: return "tiff";
    case Format::gif: return "gif";
    case Format::ico: return "ico";
  }
  return "";
}

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPointer = std::unique_ptr<GError, ErrorFree>;

struct ObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
template <typename T>
using ObjectPointer = std::unique_ptr<T, ObjectUnref>;

std::string messageOf(const GError* error) {
  return error != nullptr && error->message != nullptr ? error->message : "no reason given";
}

[[noreturn]] void corrupt(Format format, const std::string& reason) {
  throw ImageError(ImageError::Kind::corruptData,
                   "The " + std::string(displayName(format)) + " data is corrupt: " + reason);
}

/// What a loader reads of the image's header and what it is asked to make
/// of it. The pixel cap counts the pixels the decoder will allocate: the
/// header's size for the formats decoded whole, the reduced size for a JPEG
/// read as a thumbnail.
struct LoadPlan {
  LoadPlan(Format format, std::size_t maximumSide) : format(format), maximumSide(maximumSide) {}

  Format format;
  /// The longest side asked for; 0 for the image at its own size.
  std::size_t maximumSide;

  // From the header.
  gint width = 0;
  gint height = 0;
  // Filled in with the header.
  std::uint64_t decodedWidth = 0;
  std::uint64_t decodedHeight = 0;
  /// The size the loader scales the decoded pixels to, when it does.
  std::optional<std::pair<gint, gint>> scaledSize;

  bool tooLarge() const { return decodedWidth * decodedHeight > maximumDecodedPixels; }

  /// Works out, from the header's size, what the loader will decode and
  /// whether it scales.
  void plan(gint headerWidth, gint headerHeight) {
    width = headerWidth;
    height = headerHeight;
    if (width <= 0 || height <= 0) return;  // the loader reports the fault
    const auto w = static_cast<std::uint64_t>(width);
    const auto h = static_cast<std::uint64_t>(height);
    decodedWidth = w;
    decodedHeight = h;
    const std::uint64_t longer = std::max(w, h);
    if (maximumSide == 0 || longer <= maximumSide) return;
    // The longer side becomes `maximumSide`, the other keeps the aspect
    // (rounded, at least one pixel).
    const std::uint64_t side = maximumSide;
    const auto shorter = std::max<std::uint64_t>(1, (std::min(w, h) * side * 2 + longer) / (2 * longer));
    const auto targetWidth = w >= h ? side : shorter;
    const auto targetHeight = w >= h ? shorter : side;
    scaledSize = std::pair{static_cast<gint>(targetWidth), static_cast<gint>(targetHeight)};
    if (format != Format::jpeg) return;
    // The JPEG loader decodes at the smallest of the scales 1/2, 1/4 and
    // 1/8 whose size (rounded up) still covers the size asked for.
    for (std::uint64_t denominator = 2; denominator <= 8; denominator *= 2) {
      const std::uint64_t reducedWidth = (w + denominator - 1) / denominator;
      const std::uint64_t reducedHeight = (h + denominator - 1) / denominator;
      if (reducedWidth < targetWidth || reducedHeight < targetHeight) break;
      decodedWidth = reducedWidth;
      decodedHeight = reducedHeight;
    }
  }
};

[[noreturn]] void tooLarge(const LoadPlan& plan) {
  std::string message = "The " + std::string(displayName(plan.format)) + " image is " + std::to_string(plan.width) +
                        " by " + std::to_string(plan.height) + " pixels, more than " +
                        std::to_string(maximumDecodedPixels) + " pixels";
  if (plan.decodedWidth != static_cast<std::uint64_t>(plan.width) ||
      plan.decodedHeight != static_cast<std::uint64_t>(plan.height)) {
    message += " even when decoded at " + std::to_string(plan.decodedWidth) + " by " +
               std::to_string(plan.decodedHeight);
  }
  throw ImageError(ImageError::Kind::tooLarge, message);
}

/// Whether the JPEG in `bytes` reaches its end marker. The JPEG loader
/// finishes a file cut short with grey rows instead of failing; a file that
/// stops inside its image is cut short. The segments are walked by their
/// lengths, the scans' coded data searched for the next marker (0xFF not
/// followed by a stuffed zero, a restart marker or another 0xFF); bytes the
/// decoder skips between segments are skipped here too.
bool jpegReachesItsEnd(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* data = bytes.data();
  const std::size_t size = bytes.size();
  std::size_t at = 2;  // after the start marker
  while (at < size) {
    const auto* mark = static_cast<const std::uint8_t*>(std::memchr(data + at, 0xff, size - at));
    if (mark == nullptr) return false;
    at = static_cast<std::size_t>(mark - data);
    while (at < size && data[at] == 0xff) ++at;  // fill bytes
    if (at >= size) return false;
    const std::uint8_t marker = data[at++];
    if (marker == 0xd9) return true;
    if (marker == 0x00 || (marker >= 0xd0 && marker <= 0xd7) || marker == 0x01) continue;  // no segment
    if (size - at < 2) return false;
    const std::size_t length = (std::size_t{data[at]} << 8) | data[at + 1];
    if (length < 2) return false;
    at += length;  // a scan's coded data follows its header
  }
  return false;
}

/// Divides the alpha back out of `count` RGBA pixels. The TIFF reader hands
/// over libtiff's RGBA pixels, which are premultiplied whatever the file
/// holds, as if they were not: translucent pixels would come out darker.
void unpremultiply(std::uint8_t* pixels, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, pixels += 4) {
    const unsigned alpha = pixels[3];
    if (alpha == 0 || alpha == 255) continue;
    for (int c = 0; c < 3; ++c) {
      pixels[c] = static_cast<std::uint8_t>(std::min(255u, (pixels[c] * 255u + alpha / 2) / alpha));
    }
  }
}

/// The pixels of `pixbuf` as RGBA rows without padding.
std::shared_ptr<const CGImage> bitmapOf(const GdkPixbuf* pixbuf, Format format) {
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int rowstride = gdk_pixbuf_get_rowstride(pixbuf);
  if (width <= 0 || height <= 0) {
    corrupt(format, "the image is " + std::to_string(width) + " by " + std::to_string(height) + " pixels");
  }
  if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
      (channels != 3 && channels != 4)) {
    corrupt(format, "the decoder gave pixels in an unexpected layout");
  }
  const auto columns = static_cast<std::size_t>(width);
  const auto rows = static_cast<std::size_t>(height);
  std::vector<std::uint8_t> rgba(columns * rows * 4);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  for (std::size_t y = 0; y < rows; ++y) {
    const guint8* in = pixels + y * static_cast<std::size_t>(rowstride);
    std::uint8_t* out = rgba.data() + y * columns * 4;
    if (channels == 4) {
      std::memcpy(out, in, columns * 4);
      if (format == Format::tiff) unpremultiply(out, columns);
      continue;
    }
    for (std::size_t x = 0; x < columns; ++x, in += 3, out += 4) {
      out[0] = in[0];
      out[1] = in[1];
      out[2] = in[2];
      out[3] = 0xff;
    }
  }
  return std::make_shared<const CGImage>(columns, rows, std::move(rgba));
}

}  // namespace

std::optional<Format> formatOf(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  for (const auto& signature : signatures) {
    if (text.starts_with(signature.bytes)) return signature.format;
  }
  return std::nullopt;
}

std::string_view displayName(Format format) {
  switch (format) {
    case Format::png: return "PNG";
    case Format::jpeg: return "JPEG";
    case Format::tiff: return "TIFF";
    case Format::gif: return "GIF";
    case Format::ico: return "ICO";
  }
  return "image";
}

namespace {

/// Runs `bytes` through the loader of `format` as `plan` says: the image at
/// its own size, or scaled down (a JPEG decoded at a reduced scale) and
/// turned upright.
std::shared_ptr<const CGImage> load(std::span<const std::uint8_t> bytes, LoadPlan& plan) {
  const Format format = plan.format;
  const std::lock_guard guard(lock());
  GError* rawError = nullptr;
  ObjectPointer<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type(loaderName(format), &rawError));
  ErrorPointer error(rawError);
  if (!loader) {
    throw ImageError(ImageError::Kind::unknownFormat, "This system has no reader for " +
                                                          std::string(displayName(format)) +
                                                          " images: " + messageOf(error.get()));
  }
  // Every loader announces the size from the header before it allocates
  // the pixels. Asking for a size of nothing there makes it give up at once,
  // so an image claiming a huge size costs no memory; a size smaller than
  // the header's makes the loader scale (the JPEG one decodes at a reduced
  // scale first).
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(+[](GdkPixbufLoader* self, gint width, gint height,
                                                                  gpointer data) {
                     auto* plan = static_cast<LoadPlan*>(data);
                     plan->plan(width, height);
                     if (plan->tooLarge()) {
                       gdk_pixbuf_loader_set_size(self, 0, 0);
                     } else if (plan->scaledSize) {
                       gdk_pixbuf_loader_set_size(self, plan->scaledSize->first, plan->scaledSize->second);
                     }
                   }),
                   &plan);
  // A loader that fails a write has closed itself; one that took every byte
  // must be closed to finish the image, which reports data cut short.
  if (!gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), &rawError)) {
    error.reset(rawError);
    if (plan.tooLarge()) tooLarge(plan);
    corrupt(format, messageOf(error.get()));
  }
  if (!gdk_pixbuf_loader_close(loader.get(), &rawError)) {
    error.reset(rawError);
    if (plan.tooLarge()) tooLarge(plan);
    corrupt(format, messageOf(error.get()));
  }
  if (plan.tooLarge()) tooLarge(plan);
  if (format == Format::jpeg && !jpegReachesItsEnd(bytes)) corrupt(format, "the data ends inside the image");
  GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (image == nullptr) corrupt(format, "it holds no image");
  if (plan.maximumSide == 0) return bitmapOf(image, format);
  // The orientation the file records (EXIF, or the TIFF tag), 1 to 8; the
  // scaled image keeps the loader's options.
  const ObjectPointer<GdkPixbuf> upright(gdk_pixbuf_apply_embedded_orientation(image));
  if (!upright) throw std::bad_alloc();
  return bitmapOf(upright.get(), format);
}

}  // namespace

std::string_view mimeType(Format format) {
  switch (format) {
    case Format::png: return "image/png";
    case Format::jpeg: return "image/jpeg";
    case Format::tiff: return "image/tiff";
    case Format::gif: return "image/gif";
    case Format::ico: return "image/vnd.microsoft.icon";
  }
  return "application/octet-stream";
}

std::shared_ptr<const CGImage> decode(std::span<const std::uint8_t> bytes, Format format) {
  LoadPlan plan(format, 0);
  return load(bytes, plan);
}

std::shared_ptr<const CGImage> thumbnail(std::span<const std::uint8_t> bytes, Format format,
                                         std::size_t maximumSide) {
  LoadPlan plan(format, std::max<std::size_t>(maximumSide, 1));
  return load(bytes, plan);
}

Data encode(const CGImage& bitmap, BitmapImageFileType type, const BitmapRepresentationProperties& properties) {
  if (bitmap.width() == 0 || bitmap.height() == 0) {
    throw ImageError(ImageError::Kind::emptyImage, "Cannot write an image of " + std::to_string(bitmap.width()) +
                                                       " by " + std::to_string(bitmap.height()) + " pixels");
  }
  if (bitmap.width() > static_cast<std::size_t>(INT_MAX / 4) || bitmap.height() > static_cast<std::size_t>(INT_MAX)) {
    throw ImageError(ImageError::Kind::encodingFailed, "Cannot write an image of " + std::to_string(bitmap.width()) +
                                                           " by " + std::to_string(bitmap.height()) +
                                                           " pixels: it is too large");
  }
  const char* typeName = type == BitmapImageFileType::png    ? "png"
                         : type == BitmapImageFileType::jpeg ? "jpeg"
                                                             : "tiff";
  const char* shownName = type == BitmapImageFileType::png    ? "PNG"
                          : type == BitmapImageFileType::jpeg ? "JPEG"
                                                              : "TIFF";
  std::string quality;
  if (type == BitmapImageFileType::jpeg && properties.compressionFactor && !std::isnan(*properties.compressionFactor)) {
    quality = std::to_string(std::lround(std::clamp(*properties.compressionFactor, 0.0, 1.0) * 100));
  }

  const std::lock_guard guard(lock());
  // The pixbuf reads the caller's bytes in place; gdk-pixbuf only reads them.
  ObjectPointer<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(
      bitmap.rgba().data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(bitmap.width()),
      static_cast<int>(bitmap.height()), static_cast<int>(bitmap.width() * 4), nullptr, nullptr));
  if (!pixbuf) throw ImageError(ImageError::Kind::encodingFailed, "Cannot hand the bitmap to the encoder");

  gchar* buffer = nullptr;
  gsize size = 0;
  GError* rawError = nullptr;
  const gboolean saved =
      quality.empty()
          ? gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, typeName, &rawError, nullptr)
          : gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, typeName, &rawError, "quality", quality.c_str(),
                                      nullptr);
  ErrorPointer error(rawError);
  if (!saved) {
    g_free(buffer);
    throw ImageError(ImageError::Kind::encodingFailed, std::string("Cannot write the image as ") + shownName + ": " +
                                                           messageOf(error.get()));
  }
  Data data(buffer, size);
  g_free(buffer);
  return data;
}

}  // namespace platform::pixbuf
