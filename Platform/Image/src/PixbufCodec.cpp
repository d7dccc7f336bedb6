#include "PixbufCodec.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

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

/// The size a loader read from the image's header.
struct HeaderSize {
  gint width = 0;
  gint height = 0;

  bool tooLarge() const {
    return width > 0 && height > 0 &&
           static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > maximumDecodedPixels;
  }
};

[[noreturn]] void tooLarge(Format format, const HeaderSize& size) {
  throw ImageError(ImageError::Kind::tooLarge, "The " + std::string(displayName(format)) + " image is " +
                                                   std::to_string(size.width) + " by " +
                                                   std::to_string(size.height) + " pixels, more than " +
                                                   std::to_string(maximumDecodedPixels) + " pixels");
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

std::shared_ptr<const CGImage> decode(std::span<const std::uint8_t> bytes, Format format) {
  const std::lock_guard guard(lock());
  HeaderSize header;  // outlives the loader, which writes it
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
  // so an image claiming a huge size costs no memory.
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(+[](GdkPixbufLoader* self, gint width, gint height,
                                                                  gpointer data) {
                     auto* size = static_cast<HeaderSize*>(data);
                     size->width = width;
                     size->height = height;
                     if (size->tooLarge()) gdk_pixbuf_loader_set_size(self, 0, 0);
                   }),
                   &header);
  // A loader that fails a write has closed itself; one that took every byte
  // must be closed to finish the image, which reports data cut short.
  if (!gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), &rawError)) {
    error.reset(rawError);
    if (header.tooLarge()) tooLarge(format, header);
    corrupt(format, messageOf(error.get()));
  }
  if (!gdk_pixbuf_loader_close(loader.get(), &rawError)) {
    error.reset(rawError);
    if (header.tooLarge()) tooLarge(format, header);
    corrupt(format, messageOf(error.get()));
  }
  if (header.tooLarge()) tooLarge(format, header);
  const GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (image == nullptr) corrupt(format, "it holds no image");
  return bitmapOf(image, format);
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
