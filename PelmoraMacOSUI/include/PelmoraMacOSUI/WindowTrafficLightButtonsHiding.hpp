#pragma once
// Windows whose title-bar buttons are never laid out by the system. Once
// `Window::unsafeSwizzle_NSThemeFrame_updateButtons()` has run, the theme
// frame's "_updateButtons" does nothing for a window whose class adopts
// `TrafficLightButtonsHiding` and runs as before for every other window.
// Adopting is what counts; the property is for the window's own use.

#include "PelmoraMacOSUI/WindowCustomizableCornerRadius.hpp"

namespace pelmora {

class TrafficLightButtonsHiding {
 public:
  virtual ~TrafficLightButtonsHiding() = default;
  /// Whether the window means its buttons to stay hidden.
  virtual bool hidesTrafficLightButtons() const { return true; }
};

}  // namespace pelmora
