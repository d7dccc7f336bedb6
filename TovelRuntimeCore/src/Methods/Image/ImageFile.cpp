/*
 * Loads an image only from a regular file within the size limit; anything else, or a failed read,
 * gives nullopt.
 */
#include "TovelRuntimeCore/Methods/Image/ImageFile.hpp"

#include <sys/stat.h>

#include <exception>

namespace tovel {

std::optional<platform::Image> imageFromFile(const std::filesystem::path& path) {
  struct stat attributes {};
  if (::stat(path.c_str(), &attributes) != 0 || !S_ISREG(attributes.st_mode)) return std::nullopt;
  // Checked before loading, so an oversized file is never read.
  if (static_cast<std::uintmax_t>(attributes.st_size) > maximumImageFileBytes) return std::nullopt;
  try {
    return platform::Image::contentsOfFile(path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace tovel
