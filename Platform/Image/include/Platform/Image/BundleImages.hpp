#pragma once
// Image resources of a bundle, found by name.
//
// A name without one of the image extensions below is looked up with each of
// them in turn: "png", "tiff", "tif", "jpg", "jpeg", "gif", "ico", "icns"; a
// name with one of them is looked up as it is. Resources are searched where
// `Bundle::pathForResource` searches them (the resources folder, then the
// preferred localizations' folders).

#include <optional>
#include <string_view>

#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Image/Image.hpp"

namespace platform {

/// The image resource `name` of `bundle`, or nothing when the bundle has no
/// such resource. Throws `ImageError` when the resource is not a readable
/// image.
std::optional<Image> imageForResource(const Bundle& bundle, std::string_view name);

}  // namespace platform
