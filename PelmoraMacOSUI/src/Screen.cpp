#include "PelmoraMacOSUI/Screen.hpp"

#include "PelmoraMacOSUtils/System/AppProcessInfo.hpp"
#include "Platform/Windowing/Window.hpp"

namespace pelmora {

bool mouseInRect(platform::CGPoint point, const platform::CGRect& rect) {
  return point.x >= rect.minX() && point.x < rect.maxX() && point.y > rect.minY() && point.y <= rect.maxY();
}

std::shared_ptr<platform::Screen> screenContainingTopLeftCorner(const platform::Window& window) {
  const platform::CGRect frame = window.frame();
  const platform::CGPoint corner{frame.minX(), frame.maxY()};
  for (const auto& screen : platform::Screen::screens()) {
    if (mouseInRect(corner, screen->frame())) return screen;
  }
  return nullptr;
}

platform::CGRect safeAreaFrame(const platform::Screen& screen) {
  platform::CGRect frame = screen.frame();
  if (AppProcessInfo::isDisplaySafeAreaCompatibilityEnabled()) {
    frame.size.height -= screen.safeAreaInsets().top;
  }
  return frame;
}

}  // namespace pelmora
