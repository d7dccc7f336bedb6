#pragma once
// Screen lookups the window-placing code shares. Each call reads the
// installed screen list afresh (`platform::Screen::screens()`, the primary
// screen first); nothing is cached. Coordinates are global screen
// coordinates: origin at the primary screen's bottom-left corner, y up.
//
// Used on the main thread.

#include <memory>

#include "Platform/Events/Screen.hpp"
#include "Platform/Geometry/Geometry.hpp"

namespace platform {
class Window;
}

namespace pelmora {

/// Whether `point` lies in `rect` as the pointer's location is tested
/// against a screen: x from minX (inclusive) to maxX (exclusive), y from
/// minY (exclusive) to maxY (inclusive).
bool mouseInRect(platform::CGPoint point, const platform::CGRect& rect);

/// The first screen of the screen list whose frame holds the window's
/// top-left corner (frame minX, frame maxY) by `mouseInRect`; null when none
/// does.
std::shared_ptr<platform::Screen> screenContainingTopLeftCorner(const platform::Window& window);

/// The screen's frame; while the process runs in the display safe-area
/// compatibility mode (`AppProcessInfo::isDisplaySafeAreaCompatibilityEnabled`),
/// the same frame with its height reduced by the top safe-area inset (the
/// origin stays), leaving out the band at the top of the display.
platform::CGRect safeAreaFrame(const platform::Screen& screen);

}  // namespace pelmora
