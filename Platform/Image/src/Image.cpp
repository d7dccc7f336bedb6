#include "Platform/Image/Image.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <vector>

#include "IconContainer.hpp"
#include "Platform/Fatal.hpp"
#include "Platform/Text/ErrorNumberText.hpp"

namespace platform {

struct Image::Storage {
  CGSize size;
  std::shared_ptr<const CGImage> bitmap;
};

CGImage::CGImage(std::size_t width, std::size_t height, std::vector<std::uint8_t> rgba)
    : width_(width), height_(height), rgba_(std::move(rgba)) {
  if (rgba_.size() != width_ * height_ * 4) fatalError("CGImage: the pixel bytes do not match the image's size");
}

Image::Image(std::shared_ptr<const CGImage> bitmap, CGSize size)
    : storage_(std::make_shared<const Storage>(Storage{size, std::move(bitmap)})) {}

namespace {

[[noreturn]] void fileError(const std::filesystem::path& path, int error) {
  throw ImageError(ImageError::Kind::fileError,
                   "Cannot read the image file " + path.string() + ": " + errorNumberText(error), error);
}

std::vector<std::byte> readAll(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fileError(path, errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct stat info {};
  if (::fstat(fd, &info) != 0) fileError(path, errno);
  if (S_ISDIR(info.st_mode)) fileError(path, EISDIR);

  std::vector<std::byte> bytes;
  std::byte buffer[65536];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      fileError(path, errno);
    }
    if (count == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + count);
  }
  return bytes;
}

}  // namespace

Image Image::contentsOfFile(const std::filesystem::path& path) {
  const auto bytes = readAll(path);
  if (!icns::hasMagic(bytes)) {
    throw ImageError(ImageError::Kind::unknownFormat,
                     "The file " + path.string() + " holds no image in a format this platform reads");
  }
  try {
    return Image(std::make_shared<const Storage>(Storage{icns::largestImageSize(bytes), nullptr}));
  } catch (const ImageError& error) {
    throw ImageError(error.kind(), "Cannot read the image file " + path.string() + ": " + error.what());
  }
}

CGSize Image::size() const { return storage_->size; }

std::shared_ptr<const CGImage> Image::cgImage() const { return storage_->bitmap; }

}  // namespace platform
