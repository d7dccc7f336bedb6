#pragma once
// The GTK side of each desktop facility, installed once GTK has started.
// Each facility has its own installer, defined in its own file; the list in
// GtkBackends.cpp calls them in order.

namespace platform::gtk {

/// Installs every facility's GTK backend. Main thread, after GTK started.
void installGtkBackends();

}  // namespace platform::gtk
