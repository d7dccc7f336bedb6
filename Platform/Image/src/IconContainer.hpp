#pragma once
// The icon container (".icns") reader behind `Image`.

#include <cstddef>
#include <span>
#include <string>

#include "Platform/Geometry/Geometry.hpp"

namespace platform::icns {

/// Whether `bytes` begin with the container's magic "icns".
bool hasMagic(std::span<const std::byte> bytes);

/// The pixel size of the largest image entry of the container in `bytes`.
/// Throws `ImageError` (`corruptData`) when the header or an entry is
/// malformed or cut short, or when no entry holds an image.
CGSize largestImageSize(std::span<const std::byte> bytes);

}  // namespace platform::icns
