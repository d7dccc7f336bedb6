/*
 * Finds an image resource in a bundle by name and loads it: a known image extension in the name is
 * used as given, otherwise the known extensions are tried in turn.
 */
#include "Platform/Image/BundleImages.hpp"

#include <array>
#include <string>

#include "Platform/Text/Ascii.hpp"

namespace platform {
namespace {

// The order is the search order: for a bare "logo" with both logo.png and logo.icns present, the
// PNG is taken.
constexpr std::array<std::string_view, 8> imageExtensions{"png", "tiff", "tif", "jpg", "jpeg", "gif", "ico", "icns"};

/// The extension of `name` when it is one of the image extensions (in any case).
std::optional<std::string_view> imageExtensionOf(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const auto extension = name.substr(dot + 1);
  for (const auto known : imageExtensions) {
    if (extension.size() == known.size() && asciiLowercased(extension) == known) return extension;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Image> imageForResource(const Bundle& bundle, std::string_view name) {
  if (name.empty()) return std::nullopt;
  std::optional<std::string> path;
  if (const auto extension = imageExtensionOf(name)) {
    // "Logo.PNG" is looked up as "Logo" with extension "PNG", its case kept; the 1 drops the dot.
    path = bundle.pathForResource(name.substr(0, name.size() - extension->size() - 1), *extension);
  } else {
    for (const auto extension : imageExtensions) {
      path = bundle.pathForResource(name, extension);
      if (path) break;
    }
  }
  if (!path) return std::nullopt;
  return Image::contentsOfFile(*path);
}

}  // namespace platform
