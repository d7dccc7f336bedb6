/*
 * Reads an image file under a size limit, either on the calling thread or on the blocking pool,
 * with failures and exceptions reduced to an empty optional.
 */
#include "TovelRuntimeCore/Images/ImageFile.hpp"

#include <exception>
#include <utility>

#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Foundation/FileManager.hpp"

namespace tovel {

std::optional<platform::Image> imageFromFile(const std::filesystem::path& path) {
  if (path.empty()) return std::nullopt;
  try {
    const auto bytes = platform::FileManager::contentsOfRegularFile(path, maximumImageFileBytes);
    if (!bytes) return std::nullopt;
    return platform::Image::withData(bytes->bytes());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

platform::Async<std::optional<platform::Image>> loadImageFile(std::filesystem::path path) {
  // The path is moved into the closure, which therefore owns it while the pool runs the read.
  auto reading = platform::performBlocking([path = std::move(path)] { return imageFromFile(path); });
  std::optional<platform::Image> image = co_await reading;
  co_return image;
}

}  // namespace tovel
