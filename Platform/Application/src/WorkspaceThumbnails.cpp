// File thumbnails: the freedesktop thumbnail cache, else the file's own
// pixels scaled down, else the file's icon (see Workspace.hpp).

#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Platform/Application/Workspace.hpp"
#include "Platform/Image/BitmapContext.hpp"
#include "Platform/Values/Error.hpp"
#include "WorkspaceTools.hpp"
#include "Platform/Values/Data.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

struct CacheFolder {
  const char* name;
  double size;
};
/// The cache's folders by the size of their thumbnails, smallest first.
constexpr std::array<CacheFolder, 4> cacheFolders{{
    {"normal", 128}, {"large", 256}, {"x-large", 512}, {"xx-large", 1024}}};
constexpr std::string_view modificationTimeKey = "Thumb::MTime";
/// More than a bitmap file needs for a pixel (16-bit RGBA, uncompressed).
constexpr std::uintmax_t maximumBytesPerPixel = 8;
/// Cached thumbnails are small; a larger file there is not one.
constexpr std::uintmax_t maximumCachedFileBytes = 16 * 1024 * 1024;

/// The file's URI as the thumbnail cache names it: "file://" and the path,
/// every byte escaped but letters, digits and "-_.!~*'()/&=:@+$,".
std::string fileURI(const std::string& path) {
  constexpr std::string_view kept = "-_.!~*'()/&=:@+$,";
  constexpr char hex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    const bool letterOrDigit = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9');
    if (letterOrDigit || kept.find(c) != std::string_view::npos) {
      uri.push_back(c);
    } else {
      uri.push_back('%');
      uri.push_back(hex[byte >> 4]);
      uri.push_back(hex[byte & 0xF]);
    }
  }
  return uri;
}

std::string md5Hex(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_md5(), nullptr) != 1) return {};
  return Data(digest.data(), length).hexEncodedString();
}

/// `bitmap` scaled down to fit `maxWidth` by `maxHeight` pixels; as it is
/// when it fits.
std::shared_ptr<const CGImage> fitted(std::shared_ptr<const CGImage> bitmap, double maxWidth, double maxHeight) {
  const auto width = static_cast<double>(bitmap->width());
  const auto height = static_cast<double>(bitmap->height());
  if (width <= maxWidth && height <= maxHeight) return bitmap;
  const double factor = std::min(maxWidth / width, maxHeight / height);
  const auto side = [](double value) {
    return static_cast<std::size_t>(std::clamp(std::round(value), 1.0, static_cast<double>(BitmapContext::maximumSide)));
  };
  BitmapContext canvas(side(width * factor), side(height * factor));
  canvas.draw(*bitmap, CGRect(0, 0, static_cast<CGFloat>(canvas.pixelsWide()), static_cast<CGFloat>(canvas.pixelsHigh())));
  return canvas.makeImage();
}

/// The bitmap in the image file at `path`, decoded only when its header
/// shows a bitmap of at most the allowed number of pixels in a file no larger
/// than such pixels need (the whole file is read to decode it).
std::shared_ptr<const CGImage> decodedWithinLimit(const fs::path& path) {
  const auto info = imageFileInfo(path);
  if (!info || info->pixelCount() > maximumDecodedPixels) return nullptr;
  std::error_code error;
  const auto bytes = fs::file_size(path, error);
  if (error || bytes > info->pixelCount() * maximumBytesPerPixel + 1024 * 1024) return nullptr;
  try {
    return Image::contentsOfFile(path).cgImage();
  } catch (const ImageError&) {
    return nullptr;
  }
}

/// The cached thumbnail in `file` when it was made from the file's present
/// content (its recorded modification time is `modified`).
std::shared_ptr<const CGImage> cachedThumbnail(const fs::path& file, std::int64_t modified) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  if (error || size > maximumCachedFileBytes) return nullptr;
  const auto info = imageFileInfo(file);
  if (!info || info->pixelCount() > maximumDecodedPixels) return nullptr;
  std::ifstream stream(file, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  const auto recorded = pngTextValue(bytes, modificationTimeKey);
  if (!recorded) return nullptr;
  std::int64_t value = 0;
  const auto [end, parseError] = std::from_chars(recorded->data(), recorded->data() + recorded->size(), value);
  if (parseError != std::errc() || end != recorded->data() + recorded->size() || value != modified) return nullptr;
  try {
    return Image::withData(bytes).cgImage();
  } catch (const ImageError&) {
    return nullptr;
  }
}

Image imageOf(std::shared_ptr<const CGImage> bitmap, CGFloat scale) {
  const CGSize points{static_cast<CGFloat>(bitmap->width()) / scale, static_cast<CGFloat>(bitmap->height()) / scale};
  return Image(std::move(bitmap), points);
}

}  // namespace

FileThumbnail Workspace::thumbnailForFile(const std::filesystem::path& path, CGSize size, CGFloat scale,
                                          bool allowsStandIns) const {
  if (!(scale > 0) || !std::isfinite(scale)) scale = 1;
  const double maxWidth = std::max(1.0, std::round(size.width * scale));
  const double maxHeight = std::max(1.0, std::round(size.height * scale));
  const double side = std::max(maxWidth, maxHeight);

  struct stat attributes {};
  if (::stat(path.c_str(), &attributes) != 0) throw Error::posix(errno);

  if (S_ISREG(attributes.st_mode)) {
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    const auto cache = workspace::cacheHome();
    const std::string name = error ? std::string() : md5Hex(fileURI(absolute.lexically_normal().string())) + ".png";
    const auto cached = [&](const CacheFolder& folder) -> std::shared_ptr<const CGImage> {
      if (!cache || name.empty()) return nullptr;
      return cachedThumbnail(*cache / "thumbnails" / folder.name / name, attributes.st_mtim.tv_sec);
    };
    // A cached one of the asked size or larger, the file's own pixels, then
    // a smaller cached one.
    for (const auto& folder : cacheFolders) {
      if (folder.size < side) continue;
      if (auto bitmap = cached(folder)) return {FileThumbnail::Kind::thumbnail, imageOf(fitted(bitmap, maxWidth, maxHeight), scale)};
    }
    if (auto bitmap = decodedWithinLimit(path)) {
      return {FileThumbnail::Kind::thumbnail, imageOf(fitted(bitmap, maxWidth, maxHeight), scale)};
    }
    for (auto folder = cacheFolders.rbegin(); allowsStandIns && folder != cacheFolders.rend(); ++folder) {
      if (folder->size >= side) continue;
      if (auto bitmap = cached(*folder)) {
        return {FileThumbnail::Kind::lowQualityThumbnail, imageOf(fitted(bitmap, maxWidth, maxHeight), scale)};
      }
    }
  }
  if (allowsStandIns) {
    return {FileThumbnail::Kind::icon, iconForFile(path, static_cast<std::size_t>(side))};
  }
  UserInfo info;
  info.set(std::string(NSLocalizedDescriptionKey), "No thumbnail can be made for " + path.string());
  info.set(std::string(NSFilePathErrorKey), path.string());
  throw Error(std::string(WorkspaceThumbnailErrorDomain), 1, std::move(info));
}

}  // namespace platform
