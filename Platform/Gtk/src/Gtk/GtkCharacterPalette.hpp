#pragma once
// The character palette on GTK: GTK's emoji chooser, opened for the text
// field that has the keyboard focus in the active window (a GtkEntry or a
// GtkTextView, as its own "insert-emoji" key binding opens it); the chosen
// character goes into that field. Elsewhere, a web view's page among them,
// there is no chooser to open and nothing is shown.
//
// The GTK application system shows it for the application's
// orderFrontCharacterPalette.
//
// Private to PlatformGtk. Main thread only.

#include <gtk/gtk.h>

namespace platform::gtk {

/// Opens the emoji chooser for the focused text field; the field, or null
/// when there is none to open it for.
GtkWidget* showGtkCharacterPalette();

}  // namespace platform::gtk
