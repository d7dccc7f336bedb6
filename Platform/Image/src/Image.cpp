/*
 * Turns image bytes and files into bitmaps or sizes, and keeps two process-wide tables of images
 * by name. Bytes are recognised by their signature: the bitmap formats go to the pixbuf codec,
 * while an icon container yields just its size, so that image has no bitmap. A file is first read
 * whole under a size limit and then takes the same path as bytes in memory. Each table has its own
 * mutex, held while it is searched or changed, and lookups hand out copies.
 */
#include "Platform/Image/Image.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <map>
#include <mutex>
#include <vector>

#include "IconContainer.hpp"
#include "PixbufCodec.hpp"
#include "Platform/Fatal.hpp"
#include "Platform/Image/BundleImages.hpp"
#include "Platform/Image/GraphicsContext.hpp"
#include "Platform/Text/ErrorNumberText.hpp"

namespace platform {

CGImage::CGImage(std::size_t width, std::size_t height, std::vector<std::uint8_t> rgba)
    : width_(width), height_(height), rgba_(std::move(rgba)) {
  // The limit is divided rather than the sides multiplied, because `width * height * 4` could wrap
  // around and match a short buffer. Height is tested first to avoid dividing by zero. A 2 by 1
  // image needs exactly 8 bytes, one without rows needs none. The members are read here since the
  // parameter `rgba` has been moved from.
  const bool overflows = height_ != 0 && width_ > rgba_.max_size() / 4 / height_;
  if (overflows || rgba_.size() != width_ * height_ * 4) {
    fatalError("CGImage: the pixel bytes do not match the image's size");
  }
}

ImageRep::ImageRep(std::shared_ptr<const CGImage> bitmap, CGSize size) : bitmap_(std::move(bitmap)), size_(size) {
  // With null refused here, `representationUsingType` can dereference the bitmap without a check.
  if (!bitmap_) fatalError("ImageRep: a representation needs a bitmap");
}

namespace {

/// The image in `bytes`: a decoded bitmap of one of the bitmap formats, or
/// the icon container's size.
Image decodeImage(std::span<const std::uint8_t> bytes) {
  if (const auto format = pixbuf::formatOf(bytes)) {
    auto bitmap = pixbuf::decode(bytes, *format);
    // The size is one unit per pixel, read before the move below empties `bitmap`.
    const CGSize size{static_cast<CGFloat>(bitmap->width()), static_cast<CGFloat>(bitmap->height())};
    return Image(std::move(bitmap), size);
  }
  const auto raw = std::as_bytes(bytes);
  // No representation is added on this path, so `cgImage` returns null for such an image.
  if (icns::hasMagic(raw)) return Image(icns::largestImageSize(raw));
  throw ImageError(ImageError::Kind::unknownFormat, "The data holds no image in a format this platform reads");
}

// Besides `errno` values, this takes codes `readAll` picks itself, such as `EISDIR`, where no
// system call failed.
[[noreturn]] void fileError(const std::filesystem::path& path, int error) {
  throw ImageError(ImageError::Kind::fileError,
                   "Cannot read the image file " + path.string() + ": " + errorNumberText(error), error);
}

/// The most bytes an image file may have: more than a bitmap at the pixel
/// cap needs (16-bit RGBA, uncompressed) and a margin for its metadata.
constexpr std::uint64_t maximumImageFileBytes = maximumDecodedPixels * 8 + (1u << 20);

/// The bytes of the regular image file at `path`, opened once and checked on
/// that descriptor: a named pipe would block the reader, a device or a huge
/// file would never end or fill the memory.
std::vector<std::uint8_t> readAll(const std::filesystem::path& path) {
  // `O_NONBLOCK` lets the open of a pipe return without a writer, so the type check below is
  // reached. `O_NOCTTY` keeps a terminal from becoming the controlling one, and `O_CLOEXEC` keeps
  // the descriptor out of programs started meanwhile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) fileError(path, errno);
  // Closes the descriptor on every way out, the throws of `fileError` included. Those receive
  // `errno` by value before the close runs, so it cannot change the reported error.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct stat info {};
  if (::fstat(fd, &info) != 0) fileError(path, errno);
  // Opening a directory for reading succeeds, so it has to be turned away here.
  if (S_ISDIR(info.st_mode)) fileError(path, EISDIR);
  if (!S_ISREG(info.st_mode)) fileError(path, EINVAL);
  if (static_cast<std::uint64_t>(info.st_size) > maximumImageFileBytes) fileError(path, EFBIG);

  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[65536];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0) {
      // A signal interrupted the read before it delivered bytes; trying again loses nothing.
      if (errno == EINTR) continue;
      fileError(path, errno);
    }
    if (count == 0) break;
    // A file that grows while it is read stops at the limit too.
    if (bytes.size() + static_cast<std::size_t>(count) > maximumImageFileBytes) fileError(path, EFBIG);
    bytes.insert(bytes.end(), buffer, buffer + count);
  }
  return bytes;
}

/// The images given a name, by name.
struct NamedImages {
  std::mutex lock;
  // `std::less<>` allows a search by `std::string_view` without building a string.
  std::map<std::string, Image, std::less<>> images;
};

NamedImages& namedImages() {
  // Built on the first call, which the language makes safe between threads.
  static NamedImages table;
  return table;
}

/// The system's symbol images, by symbol name.
NamedImages& systemSymbols() {
  static NamedImages table;
  return table;
}

}  // namespace

ImageRep ImageRep::withData(std::span<const std::uint8_t> bytes) {
  // An icon container is refused here, unlike in `Image::withData`, since a representation must
  // have pixels.
  const auto format = pixbuf::formatOf(bytes);
  if (!format) {
    throw ImageError(ImageError::Kind::unknownFormat, "The data holds no bitmap in a format this platform reads");
  }
  auto bitmap = pixbuf::decode(bytes, *format);
  const CGSize size{static_cast<CGFloat>(bitmap->width()), static_cast<CGFloat>(bitmap->height())};
  return ImageRep(std::move(bitmap), size);
}

ImageRep ImageRep::thumbnailWithData(std::span<const std::uint8_t> bytes, std::size_t maximumPixelSize) {
  const auto format = pixbuf::formatOf(bytes);
  if (!format) {
    throw ImageError(ImageError::Kind::unknownFormat, "The data holds no bitmap in a format this platform reads");
  }
  auto bitmap = pixbuf::thumbnail(bytes, *format, maximumPixelSize);
  // This is the reduced size: a 4000 by 3000 image with a maximum of 100 gives 100 by 75.
  const CGSize size{static_cast<CGFloat>(bitmap->width()), static_cast<CGFloat>(bitmap->height())};
  return ImageRep(std::move(bitmap), size);
}

std::optional<std::string_view> bitmapMIMEType(std::span<const std::uint8_t> bytes) {
  const auto format = pixbuf::formatOf(bytes);
  if (!format) return std::nullopt;
  return pixbuf::mimeType(*format);
}

Data ImageRep::representationUsingType(BitmapImageFileType type,
                                       const BitmapRepresentationProperties& properties) const {
  return pixbuf::encode(*bitmap_, type, properties);
}

Image::Image(CGSize size) : size_(size) {}

Image::Image(std::shared_ptr<const CGImage> bitmap, CGSize size) : size_(size) {
  // A null bitmap leaves an image with a size and no representations.
  if (bitmap) representations_.emplace_back(std::move(bitmap), size);
}

Image Image::contentsOfFile(const std::filesystem::path& path) {
  const auto bytes = readAll(path);
  try {
    return decodeImage(bytes);
  } catch (const ImageError& error) {
    // `unknownFormat` also arises when the signature is known but the system has no loader for it.
    // That case falls through to the message below, which keeps the loader's reason.
    if (error.kind() == ImageError::Kind::unknownFormat && !pixbuf::formatOf(bytes)) {
      throw ImageError(error.kind(), "The file " + path.string() + " holds no image in a format this platform reads");
    }
    throw ImageError(error.kind(), "Cannot read the image file " + path.string() + ": " + error.what());
  }
}

Image Image::withData(std::span<const std::uint8_t> bytes) { return decodeImage(bytes); }

Image Image::withSize(CGSize size, bool flipped, DrawingHandler handler) {
  Image image(size);
  // An empty handler leaves `handler_` null, which `runDrawingHandler` reports as failure. Copies
  // of the image share one handler object.
  if (handler) image.handler_ = std::make_shared<const DrawingHandler>(std::move(handler));
  image.flipped_ = flipped;
  return image;
}

std::optional<Image> Image::named(std::string_view name) {
  {
    auto& table = namedImages();
    const std::lock_guard guard(table.lock);
    // A name given with `setName` wins over a resource of the main bundle. The copy is made under
    // the lock, which is released before the bundle is searched.
    if (const auto found = table.images.find(name); found != table.images.end()) return found->second;
  }
  const auto main = Bundle::main();
  return main ? imageForResource(*main, name) : std::nullopt;
}

std::optional<Image> Image::systemSymbol(std::string_view name, std::optional<std::string> accessibilityDescription) {
  std::optional<Image> symbol;
  {
    auto& table = systemSymbols();
    const std::lock_guard guard(table.lock);
    const auto found = table.images.find(name);
    if (found == table.images.end()) return std::nullopt;
    symbol = found->second;
  }
  // These changes touch the copy alone. The name is cleared directly because `setName` would also
  // erase that name from the table of named images.
  symbol->name_.reset();
  symbol->setTemplate(true);
  symbol->setAccessibilityDescription(std::move(accessibilityDescription));
  return symbol;
}

void Image::setSystemSymbol(std::string name, std::optional<Image> image) {
  auto& table = systemSymbols();
  const std::lock_guard guard(table.lock);
  if (image) {
    table.images.insert_or_assign(std::move(name), std::move(*image));
  } else {
    table.images.erase(name);
  }
}

void Image::setName(std::optional<std::string> name) {
  // An empty name counts as no name.
  if (name && name->empty()) name.reset();
  auto& table = namedImages();
  const std::lock_guard guard(table.lock);
  if (name_ && name_ != name) table.images.erase(*name_);
  // The name is set before the image is copied into the table, so the entry carries it too. An
  // entry already under that name is replaced.
  name_ = std::move(name);
  if (name_) table.images.insert_or_assign(*name_, *this);
}

std::shared_ptr<const CGImage> Image::cgImage() const {
  const ImageRep* best = nullptr;
  const auto area = [](const ImageRep& rep) { return rep.pixelsWide() * rep.pixelsHigh(); };
  const auto covers = [this](const ImageRep& rep) {
    return static_cast<CGFloat>(rep.pixelsWide()) >= size_.width &&
           static_cast<CGFloat>(rep.pixelsHigh()) >= size_.height;
  };
  // Prefers the smallest bitmap that covers the image's size, else the largest; ties keep the
  // earlier one. For a size of 16 by 16 and squares of 8, 32 and 16 pixels, 32 replaces 8 because
  // it covers, then 16 replaces 32 because it is smaller. For a size of 64 none covers and 32
  // wins.
  for (const auto& rep : representations_) {
    if (best == nullptr) {
      best = &rep;
    } else if (covers(rep) != covers(*best)) {
      if (covers(rep)) best = &rep;
    } else if (covers(rep) ? area(rep) < area(*best) : area(rep) > area(*best)) {
      best = &rep;
    }
  }
  return best != nullptr ? best->cgImage() : nullptr;
}

Data Image::tiffRepresentation() const {
  const auto bitmap = cgImage();
  // Images made from a size or a drawing handler end here; the handler is not run to produce
  // pixels.
  if (!bitmap) throw ImageError(ImageError::Kind::noBitmap, "The image has no bitmap to write");
  return pixbuf::encode(*bitmap, BitmapImageFileType::tiff, {});
}

void Image::draw(CGRect destination, CGRect source, CompositingOperation operation, CGFloat opacity) const {
  // Without a current context the call does nothing.
  if (auto* context = GraphicsContext::current()) context->drawImage(*this, destination, source, operation, opacity);
}

bool Image::runDrawingHandler(CGRect destination) const { return handler_ && (*handler_)(destination); }

}  // namespace platform
