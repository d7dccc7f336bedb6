#pragma once
// Pages and the backend give screen positions from the top-left corner of
// one reference screen, y growing downward; windows are placed in the
// platform's coordinates (origin at the bottom left of the primary display,
// y up). The reference screen is the main display's, whatever window is
// asked about:
//
//   const platform::CGRect reference = referenceScreenFrame(window.get());
//   const platform::CGPoint origin{reference.minX() + x, reference.maxY() - y - height};
//
// Main actor only.

#include "Platform/Geometry/Geometry.hpp"
#include "Platform/Windowing/Window.hpp"

namespace tovel {

/// The frame, in platform coordinates, of the screen showing the main
/// display (the first listed screen whose "NSScreenNumber" is the main
/// display's number); without one, `window`'s screen, else the main screen,
/// else the first screen, else the zero rectangle.
platform::CGRect referenceScreenFrame(const platform::Window* window);

}  // namespace tovel
