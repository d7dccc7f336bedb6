#pragma once
// The few X11 questions the screens ask, answered in a file of their own:
// Xlib's macros (None, Success, Status, ...) must not meet our headers, so
// that file is compiled apart from the library's other sources.

#include <gtk/gtk.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace platform::gtk {

/// The RandR output showing `monitor`; none when it has none or is no X11 monitor.
std::optional<std::uint32_t> randrOutputOfMonitor(GdkMonitor* monitor);

/// What RandR tells of the output showing a monitor.
struct RandrOutputDetails {
  /// The output's connector ("eDP-1", "HDMI-1").
  std::string connector;
  /// How far the picture is turned, clockwise in degrees (RandR counts
  /// counter-clockwise).
  double rotation = 0;
  /// The name the monitor gives itself in its EDID; empty without one.
  std::string edidName;
  /// The ICC profile a colour manager set on the output; empty without one.
  std::string iccProfile;
};

/// The details of the RandR output showing `monitor`; none when it has none
/// or is no X11 monitor.
std::optional<RandrOutputDetails> randrOutputDetails(GdkMonitor* monitor);

/// The monitor name of an EDID block (its 0xFC descriptor, trimmed); empty
/// when it has none.
std::string edidMonitorName(const unsigned char* edid, std::size_t length);

/// Whether `xevent` (an XEvent a GDK filter got) tells that the work area
/// published on the root window changed.
bool isWorkAreaChange(GdkDisplay* display, const void* xevent);

}  // namespace platform::gtk
