#pragma once
// Popups on GTK: a tracked popup (`Menu::popUp`) shows as a GtkMenu built
// from its model, at its point on the screen (a point in a view is taken
// through the view's window to the screen). The item a user activates is
// chosen at once, with the GDK event that activated it; a popup closed any
// other way (Escape, a click elsewhere, its window unmapped) is dismissed
// on the next turn, after GTK's activation of a chosen item, which comes
// after the menu's "deactivate". A popup ended by the model (a script, a
// cancel) is popped down. The positioning item is selected when the menu
// opens; GTK places the menu's top left at the point. The menu is at least
// its minimum width wide (GtkMenus.hpp).
//
// Without a display the popup is not presented, and the model dismisses
// it as the headless tracker does.
//
// Private to PlatformGtk. Main thread only.

#include <gtk/gtk.h>

namespace platform {
class MenuTrackingSession;
}

namespace platform::gtk {

/// Installs the popup presenter. Main thread, after GTK started.
void installGtkMenuTracking();

/// The GtkMenu showing `session`'s popup, or null (for tests).
GtkWidget* gtkMenuFor(const MenuTrackingSession& session);

}  // namespace platform::gtk
