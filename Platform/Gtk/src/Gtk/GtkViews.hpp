#pragma once
// Views on GTK: each GtkWindow holds one view container, which places the
// widgets of the window's native-widget views (`NativeWidgetView`) at their
// views' rectangles, shown while neither the view nor an ancestor is hidden,
// and draws the other views as their cached display draws them (the
// background colours of their layers): the views before the first native
// widget in tree order beneath the widgets, the views after it in an overlay
// above them (which lets the pointer through).
//
// Changes reach the container through the installed `ViewObserver`; a
// window's widgets are placed again at most once per tick of its frame
// clock. A native widget's handle is a `GtkWidget*`, kept alive by whoever
// made it: the container holds it only while it shows it.
//
// Main thread only. Private to the GTK backend and its tests.

#include <gtk/gtk.h>

namespace platform {
class Window;
}

namespace platform::gtk {

/// Makes the view container of `window`'s GtkWindow (the widget to add to it).
GtkWidget* makeViewContainer(Window& window);

/// Takes the views' widgets out of `container` (made by
/// `makeViewContainer`) before it is destroyed.
void releaseNativeWidgets(GtkWidget* container);

/// Asks for the window's views to be placed and drawn again at its next
/// frame; nothing for a window without a container.
void viewsNeedLayout(const Window& window);

/// Installs the view observer. Main thread, after GTK started.
void installGtkViews();

/// The native widget shown by a view container that `widget` is or lies
/// in; null when it is in none.
GtkWidget* nativeWidgetContaining(GtkWidget* widget);
/// Whether `widget` is or lies in a view container.
bool inViewContainer(GtkWidget* widget);

/// How many layout passes the container of `window` has made (for tests).
unsigned viewLayoutPasses(const Window& window);

}  // namespace platform::gtk
