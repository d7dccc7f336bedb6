#include "Gtk/GtkScreensX11.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <string_view>

namespace platform::gtk {

std::optional<std::uint32_t> randrOutputOfMonitor(GdkMonitor* monitor) {
  if (!GDK_IS_X11_MONITOR(monitor)) return std::nullopt;
  const XID output = gdk_x11_monitor_get_output(monitor);
  if (output == None) return std::nullopt;
  return static_cast<std::uint32_t>(output);
}

bool isWorkAreaChange(GdkDisplay* display, const void* xevent) {
  const auto* event = static_cast<const XEvent*>(xevent);
  if (event->type != PropertyNotify || !GDK_IS_X11_DISPLAY(display)) return false;
  const gchar* name = gdk_x11_get_xatom_name_for_display(display, event->xproperty.atom);
  const std::string_view atom = name != nullptr ? name : "";
  return atom == "_NET_WORKAREA" || atom.starts_with("_GTK_WORKAREAS_D");
}

}  // namespace platform::gtk
