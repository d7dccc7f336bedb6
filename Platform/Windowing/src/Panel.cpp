/*
 * A window that hides on deactivation and can float above normal windows.
 */
#include "Platform/Windowing/Panel.hpp"

namespace platform {

Panel::Panel(CGRect contentRect, WindowStyleMask style, BackingStoreType backing, bool defer)
    : Window(contentRect, style, backing, defer) {
  setHidesOnDeactivate(true);
}

void Panel::setFloatingPanel(bool floating) {
  floatingPanel_ = floating;
  // Turning floating off sets level 0, whatever level was set before.
  setLevel(floating ? NSFloatingWindowLevel : NSNormalWindowLevel);
}

bool Panel::canBecomeKeyWindow() const {
  // The flag lets even a borderless panel become key.
  return Window::canBecomeKeyWindow() || contains(styleMask(), WindowStyleMask::nonactivatingPanel);
}

}  // namespace platform
