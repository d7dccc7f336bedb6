#pragma once
// Circle images drawn on demand, and the system's symbol images.
//
// Main thread only.

#include <optional>
#include <string_view>

#include "Platform/Color/Color.hpp"
#include "Platform/Geometry/Geometry.hpp"
#include "Platform/Image/Image.hpp"

namespace pelmora {

/// An image 2 * `radius` points square, drawn on demand: `fillColor` fills
/// an oval inset by `padding` (so padding shrinks the circle inside an image
/// of unchanged size), using the current context's compositing operation;
/// when `borderWidth` is above 0 and a `borderColor` is given, a border of
/// `borderWidth` runs along the inside of the oval. A `resizable` image
/// stretches between cap insets of `radius` on every side; `templated`
/// makes it a template image.
platform::Image makeCircle(platform::CGFloat radius, const platform::Color& fillColor,
                           const std::optional<platform::Color>& borderColor, platform::CGFloat borderWidth,
                           platform::NSEdgeInsets padding, bool resizable, bool templated);

/// The system's symbol image `name`, described by the name itself; nothing
/// when the system has no such symbol.
std::optional<platform::Image> symbol(std::string_view name);
/// The same as `symbol`.
std::optional<platform::Image> imageWithSystemSymbolName(std::string_view name);

}  // namespace pelmora
