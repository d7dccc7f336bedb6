/*
 * Draws bitmaps onto an RGBA canvas through gdk-pixbuf, and reads two facts out of image files
 * without decoding them: the pixel size and a PNG text value. The canvas owns its pixel buffer. A
 * draw wraps that buffer and the source in short-lived pixbufs that borrow the bytes, and
 * makeImage copies the buffer out, so later draws leave images made earlier unchanged. The size
 * query checks the signature before gdk-pixbuf gets the path, while the text lookup walks the PNG
 * chunks by itself.
 */
#include "Platform/Image/BitmapContext.hpp"

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "PixbufCodec.hpp"
#include "Platform/Fatal.hpp"

namespace platform {
namespace {

struct ObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
using PixbufPointer = std::unique_ptr<GdkPixbuf, ObjectUnref>;

/// A pixbuf over `pixels` (RGBA rows without padding), which it reads and,
/// through gdk-pixbuf's compositing, writes in place.
PixbufPointer wrap(const std::uint8_t* pixels, std::size_t width, std::size_t height) {
  // The null destroy function leaves the bytes with the caller, who must keep them alive longer
  // than the pixbuf. A row is width * 4 bytes and must fit an int, which the limits in the
  // constructor and in `draw` ensure.
  return PixbufPointer(gdk_pixbuf_new_from_data(pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(width),
                                                static_cast<int>(height), static_cast<int>(width * 4), nullptr,
                                                nullptr));
}

std::uint32_t bigEndian32(const std::uint8_t* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
         std::uint32_t{bytes[3]};
}

std::string latin1ToUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out.push_back(c);
    } else {
      // A Latin-1 byte equals its Unicode code point, so 0x80 to 0xFF take two UTF-8 bytes: 0xE9
      // becomes 0xC3 0xA9.
      out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return out;
}

}  // namespace

BitmapContext::BitmapContext(std::size_t pixelsWide, std::size_t pixelsHigh)
    : width_(pixelsWide), height_(pixelsHigh) {
  // At 16384 by 16384 pixels the buffer takes 1 GiB, and a row of 65536 bytes is far inside the
  // int range `wrap` casts to.
  if (width_ == 0 || height_ == 0 || width_ > maximumSide || height_ > maximumSide) {
    fatalError("BitmapContext: a canvas side must be from 1 to 16384 pixels");
  }
  // All zero bytes make each pixel fully transparent.
  pixels_.assign(width_ * height_ * 4, 0);
}

void BitmapContext::draw(const CGImage& bitmap, CGRect rect) {
  // Written as !(x > 0), the tests also turn away a NaN side. A bitmap side of zero would become a
  // divisor in the scales below.
  if (bitmap.width() == 0 || bitmap.height() == 0 || !(rect.size.width > 0) || !(rect.size.height > 0)) return;
  if (bitmap.width() > static_cast<std::size_t>(INT32_MAX / 4) || bitmap.height() > static_cast<std::size_t>(INT32_MAX)) {
    return;  // more than gdk-pixbuf can address; no decoder here makes one
  }
  // The whole pixels the rectangle touches, within the canvas.
  const double left = std::max(0.0, std::floor(rect.origin.x));
  const double top = std::max(0.0, std::floor(rect.origin.y));
  // For x 2.5 and width 3 the columns run from floor(2.5) = 2 to ceil(5.5) = 6, so four columns
  // are touched.
  const double right = std::min(static_cast<double>(width_), std::ceil(rect.origin.x + rect.size.width));
  const double bottom = std::min(static_cast<double>(height_), std::ceil(rect.origin.y + rect.size.height));
  // A rectangle wholly off the canvas ends here: at x 120 on a canvas 100 wide, left is 120 and
  // right 100.
  if (!(right > left) || !(bottom > top)) return;

  const auto source = wrap(bitmap.rgba().data(), bitmap.width(), bitmap.height());
  const auto destination = wrap(pixels_.data(), width_, height_);
  if (!source || !destination) return;
  // Offset and scale come from the unclipped rectangle, so clipping crops the picture instead of
  // squeezing it. A bitmap 100 wide drawn 50 wide at x -10 has scale 0.5, and canvas column 0
  // shows its column 20.
  gdk_pixbuf_composite(source.get(), destination.get(), static_cast<int>(left), static_cast<int>(top),
                       static_cast<int>(right - left), static_cast<int>(bottom - top), rect.origin.x, rect.origin.y,
                       rect.size.width / static_cast<double>(bitmap.width()),
                       rect.size.height / static_cast<double>(bitmap.height()), GDK_INTERP_BILINEAR, 255);
}

std::shared_ptr<const CGImage> BitmapContext::makeImage() const {
  return std::make_shared<const CGImage>(width_, height_, pixels_);
}

std::optional<ImageFileInfo> imageFileInfo(const std::filesystem::path& path) {
  // The signature first: only files of the formats `Image` decodes go to
  // gdk-pixbuf, whose other loaders (vector images among them) would read far
  // more than a header.
  std::array<std::uint8_t, 16> head{};
  {
    // Not blocking: a named pipe or a device would wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat attributes {};
    // The check is made on the open descriptor, so it holds for the very file whose bytes are read
    // next.
    if (::fstat(fd, &attributes) != 0 || !S_ISREG(attributes.st_mode)) {
      ::close(fd);
      return std::nullopt;
    }
    const ssize_t count = ::read(fd, head.data(), head.size());
    ::close(fd);
    if (count <= 0) return std::nullopt;
    // A file shorter than 16 bytes is judged by the bytes it has, not by the zeros that fill the
    // rest of `head`.
    if (!pixbuf::formatOf(std::span(head.data(), static_cast<std::size_t>(count)))) return std::nullopt;
  }
  int width = 0;
  int height = 0;
  {
    const std::lock_guard guard(pixbuf::lock());
    // The returned format belongs to gdk-pixbuf and is not to be freed; only its being null
    // matters here.
    if (gdk_pixbuf_get_file_info(path.c_str(), &width, &height) == nullptr) return std::nullopt;
  }
  if (width <= 0 || height <= 0) return std::nullopt;
  return ImageFileInfo{static_cast<std::size_t>(width), static_cast<std::size_t>(height)};
}

std::optional<std::string> pngTextValue(std::span<const std::uint8_t> bytes, std::string_view keyword) {
  constexpr std::string_view signature("\x89PNG\r\n\x1a\n", 8);
  if (bytes.size() < signature.size() ||
      std::memcmp(bytes.data(), signature.data(), signature.size()) != 0) {
    return std::nullopt;
  }
  std::size_t at = signature.size();
  // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, 12 bytes besides the
  // data. The CRC is not checked. The length test below keeps `at` within the bytes, so this
  // subtraction cannot wrap.
  while (bytes.size() - at >= 12) {
    const std::uint32_t length = bigEndian32(bytes.data() + at);
    const std::string_view type(reinterpret_cast<const char*>(bytes.data() + at + 4), 4);
    if (length > bytes.size() - at - 12) return std::nullopt;  // cut short
    const std::string_view data(reinterpret_cast<const char*>(bytes.data() + at + 8), length);
    if (type == "IEND") return std::nullopt;
    if (type == "tEXt") {
      // The data is the keyword, a zero byte, then the text. The first chunk with exactly this
      // keyword answers, and one without a zero byte is passed over.
      const auto zero = data.find('\0');
      if (zero != std::string_view::npos && data.substr(0, zero) == keyword) {
        return latin1ToUTF8(data.substr(zero + 1));
      }
    }
    at += 12 + length;
  }
  return std::nullopt;
}

}  // namespace platform
