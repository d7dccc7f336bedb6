#pragma once
// The few X11 questions the screens ask, answered in a file of their own:
// Xlib's macros (None, Success, Status, ...) must not meet our headers, so
// that file is compiled apart from the library's other sources.

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>

namespace platform::gtk {

/// The RandR output showing `monitor`; none when it has none or is no X11 monitor.
std::optional<std::uint32_t> randrOutputOfMonitor(GdkMonitor* monitor);

/// Whether `xevent` (an XEvent a GDK filter got) tells that the work area
/// published on the root window changed.
bool isWorkAreaChange(GdkDisplay* display, const void* xevent);

}  // namespace platform::gtk
