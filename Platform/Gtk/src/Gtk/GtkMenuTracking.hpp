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
// Whoever makes a menu pop up on another's behalf may say how its next
// popup shows: at a point of the root window given from outside (a tray
// host's click), or shown by someone else altogether (a tray host showing
// the menu it reads on the bus). A popup shown elsewhere opens no GTK menu:
// it tracks until that one ends it (`isPopupShownElsewhere` tells it apart).
//
// Private to PlatformGtk. Main thread only.

#include <gtk/gtk.h>

#include <memory>

namespace platform {
class Menu;
class MenuTrackingSession;
}  // namespace platform

namespace platform::gtk {

/// Installs the popup presenter. Main thread, after GTK started.
void installGtkMenuTracking();

/// The GtkMenu showing `session`'s popup, or null (for tests).
GtkWidget* gtkMenuFor(const MenuTrackingSession& session);

/// The next popup of `menu` opens with its top left at `at`, in the root
/// window's coordinates.
void presentNextPopupAt(const std::shared_ptr<Menu>& menu, GdkPoint at);
/// The next popup of `menu` is shown by someone else.
void presentNextPopupElsewhere(const std::shared_ptr<Menu>& menu);
/// Drops what was asked for the next popup of `menu`, if it has not opened.
void forgetNextPopup(const Menu& menu);
/// Whether a popup of `menu` tracks now, shown by someone else.
bool isPopupShownElsewhere(const Menu& menu);

}  // namespace platform::gtk
