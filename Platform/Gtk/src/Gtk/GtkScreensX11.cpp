#include "Gtk/GtkScreensX11.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>

#include <memory>
#include <string_view>

namespace platform::gtk {

std::optional<std::uint32_t> randrOutputOfMonitor(GdkMonitor* monitor) {
  if (!GDK_IS_X11_MONITOR(monitor)) return std::nullopt;
  const XID output = gdk_x11_monitor_get_output(monitor);
  if (output == None) return std::nullopt;
  return static_cast<std::uint32_t>(output);
}

namespace {

/// RandR's counter-clockwise turn as clockwise degrees.
double clockwiseDegrees(Rotation rotation) {
  switch (rotation & (RR_Rotate_0 | RR_Rotate_90 | RR_Rotate_180 | RR_Rotate_270)) {
    case RR_Rotate_90:
      return 270;
    case RR_Rotate_180:
      return 180;
    case RR_Rotate_270:
      return 90;
    default:
      return 0;
  }
}

/// The bytes of the output's property `name`, at most `longs` 32-bit units;
/// empty without it.
std::string outputBytes(Display* display, RROutput output, const char* name, long longs) {
  const Atom property = XInternAtom(display, name, True);
  if (property == None) return {};
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  const int status = XRRGetOutputProperty(display, output, property, 0, longs, False, False, AnyPropertyType, &type,
                                          &format, &count, &remaining, &data);
  const std::unique_ptr<unsigned char, int (*)(void*)> held(data, XFree);
  if (status != Success || data == nullptr || format != 8) return {};
  return std::string(reinterpret_cast<const char*>(data), count);
}

std::string outputEdidName(Display* display, RROutput output) {
  // The base block (128 bytes) holds the descriptors.
  const std::string edid = outputBytes(display, output, "EDID", 32);
  return edidMonitorName(reinterpret_cast<const unsigned char*>(edid.data()), edid.size());
}

}  // namespace

std::string edidMonitorName(const unsigned char* edid, std::size_t length) {
  // Four 18-byte descriptors from byte 54; a display descriptor starts with
  // three zero bytes, its tag at byte 3 and its text (up to 13 bytes, ended
  // by a line feed and padded with spaces) at byte 5.
  constexpr std::size_t firstDescriptor = 54;
  constexpr std::size_t descriptorLength = 18;
  for (std::size_t index = 0; index < 4; ++index) {
    const std::size_t at = firstDescriptor + index * descriptorLength;
    if (at + descriptorLength > length) break;
    const unsigned char* descriptor = edid + at;
    if (descriptor[0] != 0 || descriptor[1] != 0 || descriptor[2] != 0 || descriptor[3] != 0xFC) continue;
    std::string name;
    for (std::size_t i = 5; i < descriptorLength && descriptor[i] != '\n'; ++i) {
      // Printable ASCII only: the text is the monitor's own.
      if (descriptor[i] >= 0x20 && descriptor[i] < 0x7F) name.push_back(static_cast<char>(descriptor[i]));
    }
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
  }
  return {};
}

std::optional<RandrOutputDetails> randrOutputDetails(GdkMonitor* monitor) {
  if (!GDK_IS_X11_MONITOR(monitor)) return std::nullopt;
  const RROutput output = gdk_x11_monitor_get_output(monitor);
  if (output == None) return std::nullopt;
  GdkDisplay* gdkDisplay = gdk_monitor_get_display(monitor);
  Display* display = GDK_DISPLAY_XDISPLAY(gdkDisplay);
  RandrOutputDetails details;
  // The output may go while we ask: its errors are not the program's.
  gdk_x11_display_error_trap_push(gdkDisplay);
  if (XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display))) {
    if (XRROutputInfo* info = XRRGetOutputInfo(display, resources, output)) {
      details.connector.assign(info->name, static_cast<std::size_t>(info->nameLen));
      if (info->crtc != None) {
        if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, info->crtc)) {
          details.rotation = clockwiseDegrees(crtc->rotation);
          XRRFreeCrtcInfo(crtc);
        }
      }
      XRRFreeOutputInfo(info);
    }
    XRRFreeScreenResources(resources);
  }
  details.edidName = outputEdidName(display, output);
  // A profile's header and tag table come first; 1 MiB holds any real one.
  details.iccProfile = outputBytes(display, output, "_ICC_PROFILE", 256 * 1024);
  gdk_x11_display_error_trap_pop_ignored(gdkDisplay);
  return details;
}

bool isWorkAreaChange(GdkDisplay* display, const void* xevent) {
  const auto* event = static_cast<const XEvent*>(xevent);
  if (event->type != PropertyNotify || !GDK_IS_X11_DISPLAY(display)) return false;
  const gchar* name = gdk_x11_get_xatom_name_for_display(display, event->xproperty.atom);
  const std::string_view atom = name != nullptr ? name : "";
  return atom == "_NET_WORKAREA" || atom.starts_with("_GTK_WORKAREAS_D");
}

}  // namespace platform::gtk
