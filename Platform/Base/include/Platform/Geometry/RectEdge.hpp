#pragma once
// The edges of a rectangle, as a popover or a sharing picker prefers to
// point at one of them.

#include <cstdint>

namespace platform {

/// An edge of a rectangle (the values the platform gives them).
enum class RectEdge : std::int64_t { minX = 0, minY = 1, maxX = 2, maxY = 3 };

}  // namespace platform
