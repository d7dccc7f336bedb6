#pragma once
// Windows that choose the corner radius of their own frame.
//
// A titled window's frame is drawn by the system's private view class
// "NSThemeFrame" (reached through the object runtime,
// Platform/Runtime/ObjectRuntime.hpp). Once
// `Window::unsafeSwizzle_NSThemeFrame_cornerRadius()` has run, the frame's
// corner-radius getter asks the frame view's window: a window that adopts
// `CustomizableCornerRadius` and gives a radius gets that radius, every
// other window (and a frame view in no window) the system's own.
//
// The getter that is replaced depends on the platform feature level
// (`platform::ProcessInfo::operatingSystemVersion()`):
// "_getCachedDefaultWindowCornerRadius" from 27.0.0 on,
// "_cornerRadius" below. The receiver of the frame's methods is the frame
// view as a `std::shared_ptr<platform::View>`; the answer a `CGFloat`.
//
// The application class installs the exchange once at launch, before any
// window exists. A system without the private names keeps its radius; the
// exchange logs why it was skipped. Used on the main thread.

#include <optional>
#include <string_view>

#include "Platform/Geometry/Geometry.hpp"

namespace pelmora {

/// Adopted by window classes that give their frame a corner radius.
class CustomizableCornerRadius {
 public:
  virtual ~CustomizableCornerRadius() = default;
  /// The radius in points; none: the system's.
  virtual std::optional<platform::CGFloat> cornerRadius() const = 0;
};

/// The toolkit's process-wide changes of window frames (see also
/// WindowTrafficLightButtonsHiding.hpp, WindowRTLFlipping.hpp and
/// WindowSharesParentFirstResponder.hpp).
struct Window {
  Window() = delete;

  using CustomizableCornerRadius = pelmora::CustomizableCornerRadius;

  /// The "NSView" selector of the replacement getter; after the exchange it
  /// runs the system's getter.
  static constexpr std::string_view cornerRadiusSelector = "pelmora_NSThemeFrame_cornerRadius";

  /// Exchanges the theme frame's corner-radius getter for the replacement,
  /// once per process; later calls (also after a failed attempt) do nothing.
  static void unsafeSwizzle_NSThemeFrame_cornerRadius();

  /// Exchanges the theme frame's button update for one that does nothing
  /// for windows adopting `TrafficLightButtonsHiding`, once per process.
  static void unsafeSwizzle_NSThemeFrame_updateButtons();

  /// Exchanges the theme frame's right-to-left test of the title-bar
  /// buttons for one that always answers false, once per process.
  static void unsafeSwizzle_NSThemeFrame_disableRTLFlipping();
};

}  // namespace pelmora
