#pragma once
// Popovers with a corner radius of their own. A popover type that wants one
// adopts `Popover::CustomizableCornerRadius`; once
// `Popover::unsafeSwizzle_NSPopoverFrame()` has run, the system's popover
// frame view asks every popover it draws and masks those that give a radius
// with a rounded rectangle inside the arrow band. The others, detached
// popovers, and anything the private interfaces do not answer keep the
// system's shape.
//
// The frame view is the private class "NSPopoverFrame" of the object
// runtime (Platform/Runtime/ObjectRuntime.hpp), whose method
// "_copyFrameMaskPathInRect:" (argument: the rectangle as `CGRect`; receiver:
// the frame view as a `std::shared_ptr<platform::View>`; answer: a
// `platform::BezierPath` the caller keeps) the exchange replaces. A system
// without them keeps its popovers as they are; the exchange logs why it was
// skipped.
//
// Used on the main thread.

#include <optional>
#include <string_view>

#include "Platform/Geometry/Geometry.hpp"
#include "Platform/Image/GraphicsContext.hpp"
#include "Platform/Views/Popover.hpp"

namespace pelmora {

struct Popover {
  Popover() = delete;

  /// Adopted by popover types (subclasses of `platform::Popover`) that want
  /// their own corner radius.
  class CustomizableCornerRadius {
   public:
    virtual ~CustomizableCornerRadius() = default;
    /// The radius in points; none: the system's shape.
    virtual std::optional<platform::CGFloat> cornerRadius() const = 0;
  };

  /// The selector that holds the replacement mask path before the exchange
  /// and the system's implementation after it (a method of "NSView").
  static constexpr std::string_view maskPathSelector = "pelmora_NSPopover_copyFrameMaskPathInRect:";
  /// The arrow height used when the frame view does not tell its own.
  static constexpr platform::CGFloat defaultArrowHeight = 13;

  /// Exchanges the popover frame's mask path for the replacement, once per
  /// process; later calls do nothing.
  static void unsafeSwizzle_NSPopoverFrame();

  /// The replacement's shape: `rect` inset by `arrowHeight` on every side,
  /// its width and height each raised to at least twice the arrow height,
  /// with both corner radii `cornerRadius`.
  static platform::BezierPath roundedMaskPath(platform::CGRect rect, platform::CGFloat arrowHeight,
                                              platform::CGFloat cornerRadius);
};

}  // namespace pelmora
