#pragma once
// Windows on GTK: one GtkWindow per model window (`Window`), whose client
// area is the model's frame (the window manager's decorations lie outside
// it), following the model's state; what the window manager and the user do
// to it comes back to the model through `WindowSystemEvents`.
//
// Coordinates: the model's frames have their origin at the bottom left of
// the primary monitor, y up, in logical pixels; X11's at the top left of the
// root window, y down. X11 positions and sizes are 16-bit: a frame beyond
// them is clamped, a zero size shows as 1 x 1.
//
// Main thread only. This header is private to the GTK backend and its tests.

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/Geometry/Geometry.hpp"

namespace platform {
class Window;
}

namespace platform::gtk {

/// A rectangle in X11 root coordinates, as sent to the X server.
struct XRect {
  int x = 0;
  int y = 0;
  int width = 1;
  int height = 1;
  friend bool operator==(const XRect&, const XRect&) = default;
};

/// The primary monitor's rectangle in root coordinates (the first monitor's
/// when none is primary; the root window's when no monitor is left).
GdkRectangle primaryMonitorArea();
/// The rule of `primaryMonitorArea`: the monitor numbered `primary` (-1:
/// none is), else the first, else the root window's area, else `lastKnown`.
GdkRectangle primaryAreaAmong(const std::vector<GdkRectangle>& monitors, int primary,
                              std::optional<GdkRectangle> root, GdkRectangle lastKnown);
/// The model frame `frame` in root coordinates, clamped to what X11 takes.
XRect xRectForFrame(CGRect frame, const GdkRectangle& primary);
/// The model frame a client area at `rect` stands for.
CGRect frameForXRect(const XRect& rect, const GdkRectangle& primary);
/// Where the pointer is, in the model's screen coordinates (origin at the
/// primary monitor's bottom left, y up); the origin without a display.
CGPoint pointerScreenLocation();

/// Installs the GTK window backend. Main thread, after GTK started.
void installGtkWindows();

/// The GtkWindow showing `window`, or null when it has none (yet).
GtkWindow* gtkWindowFor(const Window& window);
/// The X11 window id of `window`'s GtkWindow; 0 while it is not realized.
unsigned long xWindowFor(const Window& window);
/// The model window a GtkWindow shows, or null.
std::shared_ptr<Window> modelWindowFor(GtkWindow* window);
/// Raises `window` and asks for the focus for it as of now. GTK asks as of
/// the user's last input in the program, which the X server (without a
/// window manager) refuses once the focus has moved since; the program's own
/// requests (activation, a key window it chose) are made now.
void presentNow(GtkWindow* window);

/// How long after the last user move or resize the live interaction ends.
inline constexpr unsigned liveInteractionEndMilliseconds = 200;

}  // namespace platform::gtk
