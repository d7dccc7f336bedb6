#pragma once
// The application's main menu in GTK windows. A window whose style gives it
// a title band (titled, without full-size content, not in full screen) shows
// the main menu as a GtkMenuBar in that band: the top `Window::titleBarHeight`
// logical pixels of its client area, over the view container, whose layout
// it leaves as it is (the content view starts below the band). The bar's
// titles follow the model (a new main menu, items added, removed, renamed,
// hidden), each title's menu is built from the model when it opens, key
// equivalents are shown and matched by the model (Menu.hpp), never by GTK.
//
// The desktop's menu-bar key (GTK's "gtk-menu-bar-accel" setting, F10 by
// default) opens the bar's first menu in a window with a bar; in a window
// without one it pops the main menu up as a GtkMenu at the window's top left.
// The window takes the key before its widgets and event handlers do.
//
// Main thread only. Private to the GTK backend and its tests.

#include <gtk/gtk.h>

namespace platform {
class Window;
}

namespace platform::gtk {

/// Installs the menu observer that keeps the bars' titles current. Main
/// thread, after GTK started.
void installGtkMainMenu();

/// Gives `gtkWindow` (showing `window`, with the view container `content`)
/// the main menu's bar when the window's style has a title band, and takes
/// it away when it has none; the first call also lets the window take the
/// menu-bar key. Called after each change of the window's style.
void updateMainMenuBar(const Window& window, GtkWindow* gtkWindow, GtkWidget* content);

/// The main menu's bar `window` shows, or null.
GtkWidget* mainMenuBarFor(const Window& window);

/// The main menu popped up by the menu-bar key while it is open, or null.
GtkWidget* poppedUpMainMenu();

}  // namespace platform::gtk
