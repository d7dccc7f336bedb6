#pragma once
// An image stretched to a size in pixels.

#include <cstdint>
#include <optional>
#include <string_view>

#include "Platform/Image/Image.hpp"

namespace tovel {

/// `image`'s bitmap stretched (aspect ratio not kept) to `width` by `height`
/// pixels, as an image of that many points. `quality` names the
/// interpolation, compared exactly: "better" medium, "best" high, anything
/// else ("good", absent) low. Nothing when the image has no bitmap or no
/// canvas of that size may be made (a side below 1, or more pixels than the
/// decoder reads).
std::optional<platform::Image> resizedImage(const platform::Image& image, std::int64_t width, std::int64_t height,
                                            std::optional<std::string_view> quality);

}  // namespace tovel
